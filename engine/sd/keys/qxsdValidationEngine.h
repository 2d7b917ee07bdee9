// Validation engines: the checks of a table's validation descriptors at run
// time.
//
// Whoever stores records (the server's table cursors, the client's data
// sets) builds a TqxValidationsHandler for the fields list, its side and its
// cursor; the handler holds one engine for the record validations and one per
// field that has validations or is required, and runs them on every insert
// (no old record) and modification. Engines are found by name: the
// descriptor's class name with "Descriptor" read as "Engine".
//
// An SQL CHECK is evaluated by a statement of the class the SQL engine
// installs at start-up; without one, a CHECK fails with 12289.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/keys/qxsdValidation.h"

class TqxCompositeKeyFieldEngine;
class TqxFieldDescriptor;
class TqxFieldsDescriptor;
class TqxLocaleDescriptor;

QX_DECLARE_EXCEPTION(EqxValidationsHandlerException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseValidationsEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseValidationEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseFieldValidationEngineException, EqxBaseValidationEngineException);
QX_DECLARE_EXCEPTION(EqxBaseFieldsValidationEngineException, EqxBaseFieldValidationEngineException);
QX_DECLARE_EXCEPTION(EqxMinMaxValidationEngineException, EqxBaseFieldValidationEngineException);
QX_DECLARE_EXCEPTION(EqxNoChangeValidationEngineException, EqxBaseFieldValidationEngineException);
QX_DECLARE_EXCEPTION(EqxNotNullValidationEngineException, EqxBaseFieldValidationEngineException);
QX_DECLARE_EXCEPTION(EqxSqlCheckValidationEngineException, EqxBaseFieldsValidationEngineException);

// ---- The SQL engine's statement -------------------------------------------------------

// Field numbers of the name resolution: the field under validation, new and
// old, and the offset of the old record's fields.
inline constexpr int32_t qxSqlCheckNewField = 65535;
inline constexpr int32_t qxSqlCheckOldField = 131071;
inline constexpr int32_t qxSqlCheckOldOffset = 65536;

class TqxBaseSqlCheckStatement : public TqxObject {
public:
    // aField nullptr for a record validation.
    TqxBaseSqlCheckStatement(TqxFieldsDescriptor* aFields, TqxFieldDescriptor* aField,
                             TqxObject* aCursor, std::u16string_view aSqlText);

    virtual bool CanReadBlobs() { return false; }
    virtual TqxVariant GetBlobValue(TqxFieldDescriptor* aField, bool aOld, int64_t aBlobNumber);
    // The expression's value for the records and fields set by ValidateField.
    virtual bool Evaluate() = 0;

    // Sets the four pointers for one evaluation; a raising evaluation counts
    // as false.
    bool ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                       const uint8_t* aNewField, const uint8_t* aNewRecord);

    struct TqxResolvedName {
        int32_t Number = -1;
        TqxFieldType Type = qxtBoolean;
        int32_t Decimals = 0;
        int32_t Units = 0;
        TqxLocaleDescriptor* Locale = nullptr;
    };
    // The column name (any case) as a field number: NEW and OLD (field
    // validations), "OLD$name" (old record, number + 65536), a field name
    // (new record); a negative number when not a field or an unreadable
    // BLOB.
    TqxResolvedName ResolveName(std::u16string_view aName);
    // The value of a resolved number in the present evaluation; Null for a
    // missing record or pointer or a null field.
    TqxVariant GetValue(int32_t aNumber);

    const std::u16string& SqlText() const { return bscsSqlText; }

protected:
    TqxFieldsDescriptor* bscsFieldsDescriptor;
    TqxFieldDescriptor* bscsFieldDescriptor;
    int32_t bscsFieldIndex = -1;
    int32_t bscsFieldSize = 0;
    TqxFieldType bscsFieldType = qxtBoolean;
    uint16_t bscsFieldCodepage = 0;
    int32_t bscsFieldUnits = 0;
    int32_t bscsFieldDecPl = 0;
    TqxObject* bscsCursor;
    std::u16string bscsSqlText;
    const uint8_t* bscsOldRecord = nullptr;
    const uint8_t* bscsOldField = nullptr;
    const uint8_t* bscsNewRecord = nullptr;
    const uint8_t* bscsNewField = nullptr;
};

using TqxSqlCheckStatementClass = std::unique_ptr<TqxBaseSqlCheckStatement> (*)(
    TqxFieldsDescriptor* aFields, TqxFieldDescriptor* aField, TqxObject* aCursor,
    std::u16string_view aSqlText);
// The SQL engine installs its statement class at start-up and clears it at
// shutdown (only when it still holds that class).
void qxInstallSqlCheckStatementClass(TqxSqlCheckStatementClass aClass);
void qxUninstallSqlCheckStatementClass(TqxSqlCheckStatementClass aClass);
TqxSqlCheckStatementClass qxSqlCheckStatementClass();

// ---- Engines ----------------------------------------------------------------------------

class TqxBaseValidationsEngine;

// One check of a list engine.
class TqxBaseValidationEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType = TqxClassOf<TqxBaseValidationEngine, TqxBaseValidationsEngine*,
                                    TqxBaseFieldValidationDescriptor*, TqxObject*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseValidationEngine, TqxBaseRegisterableEngine)

public:
    TqxBaseValidationEngine(TqxBaseValidationsEngine* aParent,
                            TqxBaseFieldValidationDescriptor* aDescriptor, TqxObject* aCursor);
    const std::u16string& Name() const { return bveName; }

protected:
    TqxBaseValidationsEngine* bveParent;
    TqxBaseFieldValidationDescriptor* bveDescriptor;
    std::u16string bveName;
    TqxObject* bveCursor;
};

class TqxBaseFieldValidationEngine : public TqxBaseValidationEngine {
    QX_CLASS(TqxBaseFieldValidationEngine, TqxBaseValidationEngine)

public:
    TqxBaseFieldValidationEngine(TqxBaseValidationsEngine* aParent,
                                 TqxBaseFieldValidationDescriptor* aDescriptor, TqxObject* aCursor);
    // aOldField/aNewField nullptr when the record is missing or the field
    // null there.
    virtual void ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                               const uint8_t* aNewField, const uint8_t* aNewRecord) = 0;

protected:
    virtual std::u16string GetMessageText() const;
    // "Field validation "name" for field "field" failed: text".
    [[noreturn]] virtual void RaiseValidationError(uint32_t aErrorCode) const;
    // Raises the engine's own exception class.
    virtual void RaiseException(uint32_t aErrorCode, const std::u16string& aText) const;
    std::u16string bfvFieldName;
};

class TqxBaseFieldsValidationEngine : public TqxBaseFieldValidationEngine {
    QX_CLASS(TqxBaseFieldsValidationEngine, TqxBaseFieldValidationEngine)

public:
    using TqxBaseFieldValidationEngine::TqxBaseFieldValidationEngine;
    virtual void ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) = 0;

protected:
    // Outside a field: "Fields validation "name" failed: text".
    [[noreturn]] void RaiseValidationError(uint32_t aErrorCode) const override;
};

class TqxNotNullValidationEngine : public TqxBaseFieldValidationEngine {
    QX_CLASS(TqxNotNullValidationEngine, TqxBaseFieldValidationEngine)

public:
    TqxNotNullValidationEngine(TqxBaseValidationsEngine* aParent,
                               TqxBaseFieldValidationDescriptor* aDescriptor, TqxObject* aCursor);
    void ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                       const uint8_t* aNewField, const uint8_t* aNewRecord) override;

protected:
    void RaiseException(uint32_t aErrorCode, const std::u16string& aText) const override;
};

// Compares the new value with the bounds through a key-field engine of the
// descriptor's key field; a null new value passes.
class TqxMinMaxValidationEngine : public TqxBaseFieldValidationEngine {
    QX_CLASS(TqxMinMaxValidationEngine, TqxBaseFieldValidationEngine)

public:
    // A descriptor without key field (never checked) raises 8712.
    TqxMinMaxValidationEngine(TqxBaseValidationsEngine* aParent,
                              TqxBaseFieldValidationDescriptor* aDescriptor, TqxObject* aCursor);
    ~TqxMinMaxValidationEngine() override;
    // Below the minimum qxeMinimumValidityFailed, above the maximum 9731.
    void ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                       const uint8_t* aNewField, const uint8_t* aNewRecord) override;

protected:
    void RaiseException(uint32_t aErrorCode, const std::u16string& aText) const override;

private:
    TqxMinMaxValidationDescriptor* mmveMinMaxDescriptor;
    std::unique_ptr<TqxCompositeKeyFieldEngine> mmveKeyFieldEngine;
    // The bounds, each empty or exactly the field's length.
    std::vector<uint8_t> mmveMin;
    std::vector<uint8_t> mmveMax;
};

// A set value may not change nor be cleared; inserts and deletes pass.
class TqxNoChangeValidationEngine : public TqxBaseFieldValidationEngine {
    QX_CLASS(TqxNoChangeValidationEngine, TqxBaseFieldValidationEngine)

public:
    // A descriptor without key field (never checked) raises 8712.
    TqxNoChangeValidationEngine(TqxBaseValidationsEngine* aParent,
                                TqxBaseFieldValidationDescriptor* aDescriptor, TqxObject* aCursor);
    ~TqxNoChangeValidationEngine() override;
    // A changed or cleared value raises 10502.
    void ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                       const uint8_t* aNewField, const uint8_t* aNewRecord) override;

protected:
    void RaiseException(uint32_t aErrorCode, const std::u16string& aText) const override;

private:
    TqxNoChangeValidationDescriptor* ncveNoChangeDescriptor;
    std::unique_ptr<TqxCompositeKeyFieldEngine> ncveKeyFieldEngine;
};

class TqxSqlCheckValidationEngine : public TqxBaseFieldsValidationEngine {
    QX_CLASS(TqxSqlCheckValidationEngine, TqxBaseFieldsValidationEngine)

public:
    // Makes the statement through the installed class, none without one.
    TqxSqlCheckValidationEngine(TqxBaseValidationsEngine* aParent,
                                TqxBaseFieldValidationDescriptor* aDescriptor, TqxObject* aCursor);
    ~TqxSqlCheckValidationEngine() override;
    void ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                       const uint8_t* aNewField, const uint8_t* aNewRecord) override;
    void ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) override;

protected:
    // The descriptor's error message when it has one.
    std::u16string GetMessageText() const override;
    void RaiseException(uint32_t aErrorCode, const std::u16string& aText) const override;

private:
    TqxSqlCheckValidationDescriptor* scveSqlCheckDescriptor;
    std::unique_ptr<TqxBaseSqlCheckStatement> scveSqlCheckStatement;
};

// A list engine: the record's or one field's checks.
class TqxBaseValidationsEngine : public TqxBaseRegisterableEngine {
public:
    // (fields, field number or -1 for the record validations, side, cursor)
    using ClassRefType =
        TqxClassOf<TqxBaseValidationsEngine, TqxFieldsDescriptor*, int32_t, TqxApplyAt, TqxObject*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseValidationsEngine, TqxBaseRegisterableEngine)

public:
    explicit TqxBaseValidationsEngine(TqxFieldsDescriptor* aFields)
        : bveFieldsDescriptor(aFields) {}
    virtual void ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) = 0;
    virtual bool HasEngines() const = 0;
    // The field the list belongs to, nullptr for the record's list.
    virtual TqxFieldDescriptor* FieldDescriptor() const { return nullptr; }
    TqxFieldsDescriptor* FieldsDescriptor() const { return bveFieldsDescriptor; }

protected:
    // Creates the sub-engine named after the descriptor's class (qxeSubEngineNotSupported).
    std::unique_ptr<TqxBaseValidationEngine>
    CreateSubEngine(TqxBaseFieldValidationDescriptor* aDescriptor, TqxObject* aCursor);
    TqxFieldsDescriptor* bveFieldsDescriptor;
};

class TqxFieldsValidationsEngine : public TqxBaseValidationsEngine {
    QX_CLASS(TqxFieldsValidationsEngine, TqxBaseValidationsEngine)

public:
    TqxFieldsValidationsEngine(TqxFieldsDescriptor* aFields, int32_t aField, TqxApplyAt aPlace,
                               TqxObject* aCursor);
    ~TqxFieldsValidationsEngine() override;
    void ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) override;
    bool HasEngines() const override { return !veEngines.empty(); }

private:
    TqxFieldsValidationsDescriptor* veFieldsValidationsDescriptor;
    std::vector<std::unique_ptr<TqxBaseValidationEngine>> veEngines;
};

class TqxFieldValidationsEngine : public TqxBaseValidationsEngine {
    QX_CLASS(TqxFieldValidationsEngine, TqxBaseValidationsEngine)

public:
    TqxFieldValidationsEngine(TqxFieldsDescriptor* aFields, int32_t aField, TqxApplyAt aPlace,
                              TqxObject* aCursor);
    ~TqxFieldValidationsEngine() override;
    void ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) override;
    bool HasEngines() const override { return !veEngines.empty(); }
    TqxFieldDescriptor* FieldDescriptor() const override { return veFieldDescriptor; }

private:
    TqxFieldDescriptor* veFieldDescriptor;
    int32_t veFieldIndex;
    TqxFieldValidationsDescriptor* veFieldValidationsDescriptor;
    std::vector<std::unique_ptr<TqxBaseValidationEngine>> veEngines;
};

class TqxValidationsHandler : public TqxObject {
public:
    explicit TqxValidationsHandler(TqxFieldsDescriptor* aFields) : vhFieldsDescriptor(aFields) {}
    ~TqxValidationsHandler() override;

    // nullptr when nothing is checked at aPlace.
    static std::unique_ptr<TqxValidationsHandler> CreateFor(TqxFieldsDescriptor* aFields,
                                                            TqxApplyAt aPlace, TqxObject* aCursor);
    // aOldRecord nullptr for an insert.
    void ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord);
    // aField -1: the record engine; else that field's engine.
    void ValidateField(const uint8_t* aOldRecord, const uint8_t* aNewRecord, int32_t aField);

private:
    TqxFieldsDescriptor* vhFieldsDescriptor;
    std::vector<std::unique_ptr<TqxBaseValidationsEngine>> vhEngines;
    TqxBaseValidationsEngine* vhFieldsEngine = nullptr;
    std::vector<TqxBaseValidationsEngine*> vhEnginesByIndex;
};

// Registers the engines under their class names.
void qxRegisterValidationEngineClasses();
