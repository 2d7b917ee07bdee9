/*
 * Turns field mappings into a typed stream and back. Writing puts the class name and the three
 * header values first and then calls the virtual SaveToWriter; reading looks the class up in the
 * registry, creates it from the header and lets its virtual LoadFromReader take the rest. Both
 * sides must keep the same order, and the class has to be registered before a mapping can be read.
 */
#include "engine/mappers/qxsdFieldMapperDescriptor.h"

#include <array>

#include "engine/ll/containers/qxllStreams.h"

namespace {

// Indexed by the enum's value, so the order must follow TqxDataLossAction.
constexpr std::array<std::u16string_view, 3> kActionNames = {u"dlaFail", u"dlaNull", u"dlaBestFit"};

} // namespace

std::u16string_view qxDataLossActionName(TqxDataLossAction aAction) {
    // A value outside the enum gives an empty name, which the lookup by name does not accept.
    return size_t(aAction) < kActionNames.size() ? kActionNames[aAction] : std::u16string_view();
}

bool qxDataLossActionByName(std::u16string_view aName, TqxDataLossAction& aAction) {
    for (size_t i = 0; i < kActionNames.size(); ++i)
        if (qxSameNameIC(aName, kActionNames[i])) {
            aAction = TqxDataLossAction(i);
            return true;
        }
    // aAction keeps its old value here, so callers must test the result first.
    return false;
}

TqxFieldMapperDescriptor::TqxFieldMapperDescriptor(std::u16string_view aSourceName,
                                                   std::u16string_view aTargetName,
                                                   TqxDataLossAction aDataLossAction)
    : bfcdSourceName(aSourceName), bfcdTargetName(aTargetName),
      bfcdDataLossAction(aDataLossAction) {}

void TqxFieldMapperDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t) const {
    aWriter.WriteInteger(1);
    aWriter.WriteBoolean(bfcdApplyDefault);
}

void TqxFieldMapperDescriptor::LoadFromReader(TqxReader& aReader) {
    // The version is checked before anything else is taken from the body.
    if (aReader.ReadInteger() != 1)
        throw EqxFieldMapperDescriptorException(qxeIncompatibleStream);
    bfcdApplyDefault = aReader.ReadBoolean();
}

void TqxFieldMapperDescriptor::WriteToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    aWriter.WriteIdent(ClassName());
    aWriter.WriteString(bfcdSourceName);
    aWriter.WriteString(bfcdTargetName);
    aWriter.WriteString(qxDataLossActionName(bfcdDataLossAction));
    SaveToWriter(aWriter, aClientVersion);
}

std::unique_ptr<TqxFieldMapperDescriptor>
TqxFieldMapperDescriptor::CreateFromReader(TqxReader& aReader) {
    // The reader's own errors (a value of another type, bytes missing) mean
    // the stream is not a field mapping; the new descriptor goes with the
    // unique_ptr when its body fails.
    try {
        const std::u16string className = aReader.ReadIdent();
        const auto* cls = FindDescriptorClass<TqxFieldMapperDescriptor>(className);
        if (cls == nullptr || cls->IsAbstract())
            throw EqxFieldMapperDescriptorException(qxeUnsupportedDescriptor,
                                                    "%s class is not supported: %s",
                                                    u"FieldMapperDescriptor", className);
        const std::u16string sourceName = aReader.ReadString();
        const std::u16string targetName = aReader.ReadString();
        TqxDataLossAction action;
        if (!qxDataLossActionByName(aReader.ReadString(), action))
            throw EqxFieldMapperDescriptorException(qxeIncompatibleStream);
        // Created through the registered class, so a derived descriptor reads its own body.
        std::unique_ptr<TqxFieldMapperDescriptor> result =
            cls->Create(sourceName, targetName, action);
        result->LoadFromReader(aReader);
        return result;
    } catch (const EReadError&) {
        // Only reader errors are translated; the descriptor exceptions thrown above pass through
        // with their own codes.
        throw EqxFieldMapperDescriptorException(qxeIncompatibleStream);
    }
}

void qxRegisterFieldMapperDescriptorClasses() {
    // The lookup first makes a repeated call add no second entry.
    if (TqxFieldMapperDescriptor::FindDescriptorClass<TqxFieldMapperDescriptor>(
            TqxFieldMapperDescriptor::StaticClass().ClassName()) == nullptr)
        TqxRegisterableClasses::Register(TqxFieldMapperDescriptor::StaticClass());
}

void qxUnregisterFieldMapperDescriptorClasses() {
    TqxRegisterableClasses::Unregister(TqxFieldMapperDescriptor::StaticClass());
}
