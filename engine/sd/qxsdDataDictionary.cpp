/*
 * Implements the table descriptor with its constraint names, and the data dictionary that adds
 * files, a version and a read-only state. The table owns its fields descriptor and keeps a sorted
 * index of constraint names; the dictionary also owns the files descriptor and resets everything
 * to defaults in tdClear. Validation, comparison and the search for related descriptors handle a
 * class's own parts and pass the rest to the base class. qxRegisterDataDictionaryClasses registers
 * the descriptor and engine classes of these units.
 */
#include "engine/sd/qxsdDataDictionary.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/ll/qxllClasses.h"
#include "engine/ll/qxllStringList.h"
#include "engine/ll/qxllUtils.h"
#include "engine/sd/qxsdCustomDescriptor.h"
#include "engine/sd/qxsdDefaultValue.h"
#include "engine/sd/qxsdFieldsDescriptor.h"
#include "engine/sd/qxsdFileDescriptor.h"
#include "engine/sd/qxsdFilterEngineCallback.h"
#include "engine/sd/qxsdFilterEngineSQL.h"
#include "engine/sd/qxsdFilterEngineSimpleExpression.h"
#include "engine/sd/qxsdIndicesDescriptor.h"
#include "engine/sd/qxsdKeyFieldEngine.h"
#include "engine/sd/qxsdLocaleDescriptor.h"
#include "engine/sd/qxsdStorageDescriptors.h"
#include "engine/sd/qxsdTableMapperDescriptorBase.h"
#include "engine/sd/qxsdValidationEngine.h"

namespace {

std::atomic<bool> gDisable30900LocaleFixes{false};

} // namespace

bool qxDisable30900LocaleFixes() {
    // Relaxed order is enough because the flag stands alone and guards no other data.
    return gDisable30900LocaleFixes.load(std::memory_order_relaxed);
}

void qxSetDisable30900LocaleFixes(bool aValue) {
    gDisable30900LocaleFixes.store(aValue, std::memory_order_relaxed);
}

// May be called from several places and threads: the first call does the work, and calls made
// meanwhile wait until it is done.
void qxRegisterDataDictionaryClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The switch can only turn the fixes off; without it the flag keeps whatever value was set
        // before.
        if (qxCommandLineSwitch(u"Disable30900LocaleFixes"))
            qxSetDisable30900LocaleFixes(true);
        TqxRegisterableClasses::Register(TqxFileDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxFilesDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxLocaleDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxFieldDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxRefKeyDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxCompKeyDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxNoNullCompKeyDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxKeyFieldDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxTextKeyFieldDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxExtTextKeyFieldDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxIndexDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxFieldsDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseIndicesDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxMainIndicesDescriptor::StaticClass());
        qxRegisterStorageDescriptorClasses();
        qxRegisterDefaultValueClasses();
        qxRegisterValidationDescriptorClasses();
        qxRegisterValidationEngineClasses();
        qxRegisterCustomDescriptorClasses();
        qxRegisterTableMapperDescriptorClasses();
        // The filter units' classes.
        qxRegisterCallbackFilterClasses();
        qxRegisterSimpleExpressionFilterClasses();
        qxRegisterSqlFilterClasses();
        // The key-field engines, by their own names.
        qxRegisterKeyFieldEngines();
    });
}

// ---- TqxBaseTableDescriptor -----------------------------------------------------------

TqxBaseTableDescriptor::TqxBaseTableDescriptor(TqxPersistent* aParent)
    : TqxLocalizedDictionaryItem(aParent) {
    // Made with this table as its parent. For a data dictionary this runs before the derived part
    // exists, which is why that constructor numbers the children afterwards.
    tdFieldsDescriptor = std::make_unique<TqxFieldsDescriptor>(this);
}

TqxBaseTableDescriptor::~TqxBaseTableDescriptor() {
    // The parts leave while the table still answers their constraint names.
    tdFieldsDescriptor.reset();
    ldiLocaleDescriptor.reset();
    // Cleared last, because parts that are going away may still remove their names. The index
    // holds plain pointers and deletes no items.
    tdConstraints.clear();
}

int32_t TqxBaseTableDescriptor::GetFieldFromName(std::u16string_view aFieldName) const {
    return tdFieldsDescriptor->GetFieldFromName(aFieldName);
}

void TqxBaseTableDescriptor::GetConstraints(TStringList& aStrings) const {
    // The caller's list is emptied first and then filled in the index's name order.
    aStrings.Clear();
    for (const auto& [name, item] : tdConstraints)
        aStrings.AddObject(name, item);
}

TqxDictionaryItem* TqxBaseTableDescriptor::GetConstraintByName(std::u16string_view aName) const {
    const auto pos = std::lower_bound(tdConstraints.begin(), tdConstraints.end(), aName,
                                      [](const auto& entry, std::u16string_view n) {
                                          return qxCompareNamesIC(entry.first, n) < 0;
                                      });
    // The search stops at the first name not below the one wanted, which may be a different name:
    // with A and C in the index, B lands on C. Hence the second test.
    if (pos == tdConstraints.end() || !qxSameNameIC(pos->first, aName))
        return nullptr;
    return pos->second;
}

// Inserting at the place the search found keeps the index sorted, which GetConstraintByName relies
// on. A name that differs only in case counts as taken and raises 10009.
void TqxBaseTableDescriptor::diAddConstraintName(const std::u16string& aName,
                                                 TqxDictionaryItem* aItem) {
    const auto pos = std::lower_bound(tdConstraints.begin(), tdConstraints.end(), aName,
                                      [](const auto& entry, std::u16string_view n) {
                                          return qxCompareNamesIC(entry.first, n) < 0;
                                      });
    if (pos != tdConstraints.end() && qxSameNameIC(pos->first, aName))
        throw EqxBaseTableDescriptorException(10009, "Constraint name already in use: \"%s\"",
                                              aName);
    tdConstraints.insert(pos, {aName, aItem});
}

// Goes by the name alone; a name that is not in the index is ignored.
void TqxBaseTableDescriptor::diRemoveConstraintName(const std::u16string& aName,
                                                    TqxDictionaryItem*) {
    const auto pos =
        std::find_if(tdConstraints.begin(), tdConstraints.end(),
                     [&](const auto& entry) { return qxSameNameIC(entry.first, aName); });
    if (pos != tdConstraints.end())
        tdConstraints.erase(pos);
}

bool TqxBaseTableDescriptor::FindRelatedDescriptorOfType(const TqxClass& aClass,
                                                         TqxDictionaryItem*& aDescriptor,
                                                         TqxDictionaryItem* aFrom) {
    // The table answers for the fields descriptor class and its descendants itself and leaves
    // other classes to the base.
    if (aClass.InheritsFrom(TqxFieldsDescriptor::StaticClass())) {
        aDescriptor = tdFieldsDescriptor.get();
        return true;
    }
    return TqxLocalizedDictionaryItem::FindRelatedDescriptorOfType(aClass, aDescriptor, aFrom);
}

void TqxBaseTableDescriptor::CheckValid(bool aForBuild) {
    TqxLocalizedDictionaryItem::CheckValid(aForBuild);
    if (!tdFieldsDescriptor)
        throw EqxBaseTableDescriptorException(10003,
                                              u"FieldsDescriptor requires a minimum of one field");
    tdFieldsDescriptor->CheckValid(aForBuild);
}

bool TqxBaseTableDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxLocalizedDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseTableDescriptor*>(&aOther);
    return other != nullptr && tdFieldsDescriptor->IsEqual(*other->tdFieldsDescriptor);
}

// ---- TqxDataDictionary -----------------------------------------------------------------

TqxDataDictionary::TqxDataDictionary() : TqxBaseTableDescriptor(nullptr) {
    // The parts the table descriptor made before this object was complete
    // draw their identities now, in the order they were made.
    if (diChilds)
        for (TqxDictionaryItem* child : *diChilds)
            if (child->diID == 0)
                child->diID = ddNextID();
    // Must exist before Clear, since tdClear uses it without a test for null.
    ddFilesDescriptor = std::make_unique<TqxFilesDescriptor>(this);
    Clear();
}

TqxDataDictionary::~TqxDataDictionary() {
    // The files go first, while the dictionary's base part and its fields still exist. The pointer
    // is already null while the files descriptor is being destroyed.
    ddFilesDescriptor.reset();
}

void TqxDataDictionary::SetVersion(int32_t aVersion) {
    CheckReadOnly();
    // Versions 1 to 4 are accepted; 0 or 5 raises the stream error and leaves the version as it
    // was.
    if (aVersion < 1 || aVersion > 4)
        qxRaiseIncompatibleStream();
    ddVersion = aVersion;
}

void TqxDataDictionary::MakeReadOnly() {
    // The flag is set before the cache is built, so no change gets past CheckReadOnly while the
    // cache is active.
    ddReadOnly = true;
    diActivateCache();
}

void TqxDataDictionary::MakeWritable() {
    // The reverse order of MakeReadOnly: the cache goes before changes are allowed, so it cannot
    // outlive the state it was built from.
    diDeactivateCache();
    ddReadOnly = false;
}

void TqxDataDictionary::Clear() {
    CheckReadOnly();
    // Leaves a dictionary ready for use, with its first file in place.
    tdClear(false);
}

// Resets the dictionary to the defaults of a new one. Does not test the read-only state but ends
// it, so a caller that must respect that state checks first, as Clear does. With aEmptyOnly the
// files list stays empty; otherwise it gets one file with an empty extension and 4k blocks.
void TqxDataDictionary::tdClear(bool aEmptyOnly) {
    // Taken from the global flag at this moment; a later change of the flag does not reach this
    // dictionary until it is cleared again.
    ddUseByteOrderForWideString = !qxDisable30900LocaleFixes();
    ddReadOnly = false;
    ddBaseName.clear();
    tdFieldsDescriptor->Clear(true);
    ldiLocaleDescriptor.reset();
    diDeactivateCache();
    ddFilesDescriptor->Clear(false);
    ddVersion = 3;
    ddHeaderSignature = {'Q', 'X', '!', '2'};
    ddEncryptionEngine.clear();
    if (!aEmptyOnly)
        ddFilesDescriptor->AddFile(u"", qxbs4k, u"Data/DataDict File");
}

int32_t TqxDataDictionary::GetFileFromExt(std::u16string_view aFileExt) const {
    // Without a files descriptor, as during its destruction, the answer is -1.
    return ddFilesDescriptor ? ddFilesDescriptor->GetFileFromExt(aFileExt) : -1;
}

uint32_t TqxDataDictionary::UsableBlockSize(TqxBlockSize aBlockSize) const {
    return qxBlockSizeBytes(aBlockSize);
}

void TqxDataDictionary::CheckReadOnly() const {
    if (ddReadOnly)
        throw EqxDataDictionaryException(15500);
}

bool TqxDataDictionary::diRequiresPack() const {
    // True for version 1 alone, as SetVersion allows nothing lower; the default version 3 needs no
    // pack.
    return ddVersion < 2;
}

bool TqxDataDictionary::FindRelatedDescriptorOfType(const TqxClass& aClass,
                                                    TqxDictionaryItem*& aDescriptor,
                                                    TqxDictionaryItem* aFrom) {
    // Files are answered here, fields one level down in the table descriptor, and other classes
    // below that.
    if (aClass.InheritsFrom(TqxFilesDescriptor::StaticClass())) {
        aDescriptor = ddFilesDescriptor.get();
        return true;
    }
    return TqxBaseTableDescriptor::FindRelatedDescriptorOfType(aClass, aDescriptor, aFrom);
}

void TqxDataDictionary::CheckValid(bool aForBuild) {
    // The files are checked first, so an error in them is reported before one in the fields.
    ddFilesDescriptor->CheckValid(aForBuild);
    TqxBaseTableDescriptor::CheckValid(aForBuild);
}

bool TqxDataDictionary::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTableDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxDataDictionary*>(&aOther);
    // Encryption engine names are compared without regard to case. The version and the base name
    // are not compared at this level, so dictionaries that differ only there can still be equal.
    return other != nullptr && qxSameNameIC(ddEncryptionEngine, other->ddEncryptionEngine) &&
           ddFilesDescriptor->IsEqual(*other->ddFilesDescriptor);
}
