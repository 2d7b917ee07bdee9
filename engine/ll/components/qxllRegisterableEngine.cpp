/*
 * Connects registerable classes with the class family they belong to, and gives persistent objects
 * their interface lookup, class entry and description. Registering, unregistering, finding and
 * listing all pass through GetList, which reaches the family's list from any class in it. The
 * engine and descriptor lookups therefore differ only in the family member the caller passes in.
 */
#include "engine/ll/components/qxllRegisterableEngine.h"

#include "engine/ll/errors/qxllAssert.h"

// Its address is the identifier. The value is never compared.
const char qxPersistentSelfInterfaceId = 0;

// On a match the caller gets this object's own address, and no reference is added here. For any
// other id the result is set to null, so result itself must point to valid storage.
int32_t TqxPersistent::QueryInterface(const void* interfaceId, void** result) {
    if (interfaceId == &qxPersistentSelfInterfaceId) {
        *result = this;
        return 0;
    }
    *result = nullptr;
    return TqxInterfacedObject::E_NOINTERFACE;
}

const TqxPersistent::ClassRefType& TqxPersistent::StaticClass() {
    // Built on the first call, so code that runs during static initialisation can use it in any
    // order.
    static const ClassRefType meta(u"TqxPersistent", nullptr,
                                   ClassRefType::FactoryFor<TqxPersistent>());
    return meta;
}

void TqxPersistent::DescribeTo(IqxSettingsWriter& aWriter) const {
    aWriter.WriteValue(u"ClassName", ClassName());
}

TqxClassFamily& TqxRegisterableClasses::GetList(const TqxClass& aClass) {
    TqxClassFamily* family = aClass.Family();
    // A class without a family cannot be registered or looked up. The check comes before the
    // pointer is dereferenced.
    qxAssert(family != nullptr);
    return *family;
}

void TqxRegisterableClasses::Register(const TqxClass& aClass, std::u16string_view aName) {
    GetList(aClass).Register(aClass, aName);
}

void TqxRegisterableClasses::Unregister(const TqxClass& aClass) {
    GetList(aClass).Unregister(aClass);
}

// Replaces every "Descriptor" in the name, in any case, with "Engine" and copies the other
// characters unchanged: "MyDescriptorX" becomes "MyEngineX". A name without that word comes back
// as it was.
std::u16string qxEngineClassNameOf(std::u16string_view aDescriptorClassName) {
    static constexpr std::u16string_view kDescriptor = u"Descriptor";
    std::u16string out;
    size_t i = 0;
    while (i < aDescriptorClassName.size()) {
        // Written as a sum because the sizes are unsigned: for a name shorter than 10 characters,
        // subtracting the length of the word would wrap round to a huge number.
        if (i + kDescriptor.size() <= aDescriptorClassName.size() &&
            qxSameNameIC(aDescriptorClassName.substr(i, kDescriptor.size()), kDescriptor)) {
            out += u"Engine";
            i += kDescriptor.size();
        } else {
            out += aDescriptorClassName[i++];
        }
    }
    return out;
}

// aFamilyMember only selects the family to search. The class returned is the one found there under
// aName and need not be related to that member more closely.
const TqxClass* TqxBaseRegisterableEngine::FindEngineClass(const TqxClass& aFamilyMember,
                                                           std::u16string_view aName) {
    return GetList(aFamilyMember).Find(aName);
}

void TqxBaseRegisterableEngine::GetRegisteredEngines(const TqxClass& aFamilyMember,
                                                     TqxClassEntries& aList, bool aIncludeAliases) {
    GetList(aFamilyMember).GetRegistered(aList, aIncludeAliases);
}

const TqxClass* TqxBaseRegisterableDescriptor::FindDescriptorClass(const TqxClass& aFamilyMember,
                                                                   std::u16string_view aName) {
    return GetList(aFamilyMember).Find(aName);
}

void TqxBaseRegisterableDescriptor::GetRegisteredDescriptors(const TqxClass& aFamilyMember,
                                                             TqxClassEntries& aList,
                                                             bool aIncludeAliases) {
    GetList(aFamilyMember).GetRegistered(aList, aIncludeAliases);
}
