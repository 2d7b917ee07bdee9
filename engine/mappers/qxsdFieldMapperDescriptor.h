// Field mappings: which source field feeds which target field when records
// of one table are converted into records of another (restructure, pack,
// backup, recovery, INSERT ... SELECT), and what to do with a value that
// does not fit the target (TqxDataLossAction).
//
// Stream form, typed values of qxllStreams:
//
//   Ident     the class name            (WriteToWriter only)
//   String    SourceName                empty: the mapping has no source
//   String    TargetName
//   String    the action's name         "dlaFail", "dlaNull" or "dlaBestFit"
//   Integer   1                         body version (SaveToWriter)
//   Boolean   ApplyDefault              (SaveToWriter)
//
// Field mappings travel between client and server, so reading one is reading
// outside input: every failure of the stream is 15498 or 15499.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllRegisterableEngine.h"

class TqxReader;
class TqxWriter;

QX_DECLARE_EXCEPTION(EqxFieldMapperDescriptorException, EqxBaseException);

// What a mapping does with a value that does not fit its target: fail the
// record, store the target's default or null, or store the nearest value the
// target can hold.
enum TqxDataLossAction : uint8_t { dlaFail, dlaNull, dlaBestFit };

// "dlaFail", "dlaNull", "dlaBestFit".
std::u16string_view qxDataLossActionName(TqxDataLossAction aAction);
// The action of a name (ignoring case); false for any other text.
bool qxDataLossActionByName(std::u16string_view aName, TqxDataLossAction& aAction);

class TqxFieldMapperDescriptor : public TqxBaseRegisterableDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxFieldMapperDescriptor, std::u16string_view,
                                    std::u16string_view, TqxDataLossAction>;
    QX_CLASS_FAMILY_ROOT(TqxFieldMapperDescriptor, TqxBaseRegisterableDescriptor)

public:
    // ApplyDefault starts false.
    TqxFieldMapperDescriptor(std::u16string_view aSourceName, std::u16string_view aTargetName,
                             TqxDataLossAction aDataLossAction);

    const std::u16string& SourceName() const { return bfcdSourceName; }
    void SetSourceName(std::u16string_view aName) { bfcdSourceName = aName; }
    const std::u16string& TargetName() const { return bfcdTargetName; }
    // Only the record mapper renames a target: it keeps its list keyed by it.
    void SetTargetName(std::u16string_view aName) { bfcdTargetName = aName; }
    TqxDataLossAction DataLossAction() const { return bfcdDataLossAction; }
    void SetDataLossAction(TqxDataLossAction aAction) { bfcdDataLossAction = aAction; }
    bool ApplyDefault() const { return bfcdApplyDefault; }
    void SetApplyDefault(bool aValue) { bfcdApplyDefault = aValue; }

    // The class's own part: Integer 1, Boolean ApplyDefault. aClientVersion
    // changes nothing in this version.
    virtual void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const;
    // A version other than 1 raises 15498.
    virtual void LoadFromReader(TqxReader& aReader);

    // The class name as an Ident, the three names, then SaveToWriter.
    void WriteToWriter(TqxWriter& aWriter, int32_t aClientVersion) const;
    // Reads a mapping written by WriteToWriter and creates it through the
    // class registered under its Ident. An unknown or abstract class raises
    // 15499 "%s class is not supported: %s" ("FieldMapperDescriptor", the
    // name); an unknown action name, a version other than 1, a stream that
    // breaks off or holds a value of another type raise 15498.
    static std::unique_ptr<TqxFieldMapperDescriptor> CreateFromReader(TqxReader& aReader);

private:
    std::u16string bfcdSourceName;
    std::u16string bfcdTargetName;
    TqxDataLossAction bfcdDataLossAction;
    bool bfcdApplyDefault = false;
};

// Registers TqxFieldMapperDescriptor in the descriptor registry under its
// class name; the second removes it.
void qxRegisterFieldMapperDescriptorClasses();
void qxUnregisterFieldMapperDescriptorClasses();
