/*
 * Turns a table's validation descriptors into run-time checks and applies them to raw record
 * buffers. CreateFor builds list engines, whose constructors create one sub-engine per descriptor
 * that applies at the given side. A validation call then flows from the handler to a list engine,
 * which finds the field bytes, and on to each sub-engine, which returns quietly or throws. Classes
 * are looked up by name, so qxRegisterValidationEngineClasses has to run before the first handler
 * is built. CHECK constraints also depend on the process-wide statement class, which is read while
 * their engine is being constructed.
 */
#include "engine/sd/keys/qxsdValidationEngine.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"

namespace {

// Shared by the whole process and null while no SQL engine is installed. A CHECK engine reads it
// once, in its constructor, so a later install or uninstall does not affect engines that already
// exist.
std::atomic<TqxSqlCheckStatementClass> gStatementClass{nullptr};

// The class name with every "Descriptor" (any case) read as "Engine".
std::u16string engineNameFor(std::u16string_view aClassName) {
    std::u16string name(aClassName);
    const std::u16string_view from = u"descriptor";
    // The bound is recomputed on each pass because a replacement shortens the name by four
    // characters. "TqxMinMaxValidationDescriptor" has 29 characters and matches at 19; the result
    // "TqxMinMaxValidationEngine" has 25, so the loop ends. A name shorter than ten characters is
    // returned unchanged.
    for (size_t pos = 0; pos + from.size() <= name.size();) {
        if (qxSameNameIC(std::u16string_view(name).substr(pos, from.size()), from)) {
            name.replace(pos, from.size(), u"Engine");
            // Steps over the six characters of "Engine" just written, so the search goes on behind
            // the replacement.
            pos += 6;
        } else {
            ++pos;
        }
    }
    return name;
}

// Being noreturn, this lets callers use the class pointer right after their null and abstract test
// without an else branch.
[[noreturn]] void unknownEngine(std::u16string_view aKind, std::u16string_view aName) {
    throw EqxBaseValidationsEngineException(qxeSubEngineNotSupported, "Unknown %s engine: \"%s\"",
                                            aKind, aName);
}

bool isBlob(TqxFieldType aType) {
    return aType == qxtBlob || aType == qxtBlobMemo || aType == qxtBlobGraphic ||
           aType == qxtBlobWideMemo;
}

// The field's bytes in the record, nullptr for a missing record or a null field.
const uint8_t* fieldData(const TqxFieldsDescriptor& aFields, int32_t aField,
                         const uint8_t* aRecord) {
    // The record test has to come first, since the null flag is read from the record itself. The
    // result points into the caller's buffer and is valid just as long as that buffer.
    if (aRecord == nullptr || aFields.IsRecordFieldNull(aField, aRecord))
        return nullptr;
    return aRecord + aFields.Field(aField)->Offset();
}

// The key-field engine of a validation's key field; a validation never
// checked (CheckValid adds the key field) has none and raises 8712.
template <class E>
std::unique_ptr<TqxCompositeKeyFieldEngine> keyFieldEngineFor(TqxKeyFieldDescriptor* aKeyField) {
    // The exception class is a template parameter so that the failure carries the type of the
    // engine being constructed, although no engine object exists yet to raise it.
    if (aKeyField == nullptr)
        throw E(qxeObjectNotFound, "No related Descriptor of type %s could be found",
                TqxKeyFieldDescriptor::StaticClass().ClassName());
    return TqxCompositeKeyFieldEngine::CreateEngine(*aKeyField);
}

// A bound as the engine compares it: empty, or exactly the field's length
// (a bound made before the field changed is cut or zero-padded, so that no
// comparison reads past it).
std::vector<uint8_t> boundForField(const std::vector<uint8_t>& aBound, int32_t aFieldLength) {
    // Empty means "no bound" and must stay empty, because the min/max check skips a bound by
    // testing empty().
    if (aBound.empty())
        return {};
    // A negative length is raised to 0 before the cast, which would otherwise turn it into a huge
    // size. With a field length of 8, a 4-byte bound gets four zero bytes appended; with a length
    // of 2, its first two bytes are kept.
    std::vector<uint8_t> bound(size_t(std::max(aFieldLength, 0)), 0);
    std::copy_n(aBound.begin(), std::min(aBound.size(), bound.size()), bound.begin());
    return bound;
}

} // namespace

// ---- Statement ------------------------------------------------------------------------

void qxInstallSqlCheckStatementClass(TqxSqlCheckStatementClass aClass) {
    gStatementClass.store(aClass);
}

void qxUninstallSqlCheckStatementClass(TqxSqlCheckStatementClass aClass) {
    // Clears the pointer in one atomic step if it still equals aClass. If A was installed and then
    // replaced by B, uninstalling A leaves B in place. On a mismatch the exchange writes the
    // current value into aClass, which is a by-value parameter, so the caller sees nothing of it.
    gStatementClass.compare_exchange_strong(aClass, nullptr);
}

TqxSqlCheckStatementClass qxSqlCheckStatementClass() {
    return gStatementClass.load();
}

TqxBaseSqlCheckStatement::TqxBaseSqlCheckStatement(TqxFieldsDescriptor* aFields,
                                                   TqxFieldDescriptor* aField, TqxObject* aCursor,
                                                   std::u16string_view aSqlText)
    : bscsFieldsDescriptor(aFields), bscsFieldDescriptor(aField), bscsCursor(aCursor),
      bscsSqlText(aSqlText) {
    // A record validation has no field, so these members keep their defaults, such as -1 for the
    // index.
    if (aField != nullptr) {
        bscsFieldIndex = aField->Number();
        bscsFieldSize = aField->Length();
        bscsFieldType = aField->Type();
        bscsFieldCodepage = aField->UsedStorageCodePage();
        bscsFieldUnits = aField->Units();
        bscsFieldDecPl = aField->Decimals();
    }
}

// Fallback for statements that cannot read BLOBs. A subclass whose CanReadBlobs returns true
// overrides this as well, or its BLOB columns read as Null.
TqxVariant TqxBaseSqlCheckStatement::GetBlobValue(TqxFieldDescriptor*, bool, int64_t) {
    return TqxVariant::Null();
}

bool TqxBaseSqlCheckStatement::ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                                             const uint8_t* aNewField, const uint8_t* aNewRecord) {
    // The pointers are borrowed for this one evaluation, and GetValue reads them while Evaluate
    // runs. One statement therefore cannot serve two evaluations at once, nor a nested one,
    // because the inner call would clear the pointers of the outer.
    bscsOldField = aOldField;
    bscsOldRecord = aOldRecord;
    bscsNewField = aNewField;
    bscsNewRecord = aNewRecord;
    bool result;
    try {
        result = Evaluate();
    } catch (...) {
        // The exception ends here, so the caller cannot tell an expression that failed to evaluate
        // from one that was false; both reject the record.
        result = false;
    }
    // Reached after success and after an exception alike, so no pointer to a caller's buffer
    // outlives the call.
    bscsOldField = bscsOldRecord = bscsNewField = bscsNewRecord = nullptr;
    return result;
}

TqxBaseSqlCheckStatement::TqxResolvedName
TqxBaseSqlCheckStatement::ResolveName(std::u16string_view aName) {
    TqxResolvedName resolved;
    // Names compare without regard to case, as the SQL engine upper-cases them.
    TqxFieldDescriptor* field = nullptr;
    // NEW and OLD are tested before the column names, so in a field validation they hide columns
    // of the same name. In a record validation there is no field descriptor, and both words are
    // looked up as ordinary columns.
    const bool isNew = qxSameNameIC(aName, u"NEW");
    if (bscsFieldDescriptor != nullptr && (isNew || qxSameNameIC(aName, u"OLD"))) {
        field = bscsFieldDescriptor;
        resolved.Number = isNew ? qxSqlCheckNewField : qxSqlCheckOldField;
    } else {
        // The length test requires at least one character after the prefix; a bare "OLD$" is
        // looked up as a column name. If Price is field 3, "OLD$Price" resolves to 3 + 65536 =
        // 65539 and "Price" to 3.
        const bool old = aName.size() > 4 && qxSameNameIC(aName.substr(0, 4), u"OLD$");
        const int32_t number =
            bscsFieldsDescriptor->GetFieldFromName(old ? aName.substr(4) : aName);
        if (number < 0)
            return resolved;
        field = bscsFieldsDescriptor->Field(number);
        resolved.Number = old ? number + qxSqlCheckOldOffset : number;
    }
    // Applies to NEW and OLD too, so the number set above has to be taken back to -1. The type and
    // the other attributes then keep their defaults.
    if (isBlob(field->Type()) && !CanReadBlobs()) {
        resolved.Number = -1;
        return resolved;
    }
    resolved.Type = field->Type();
    resolved.Decimals = field->Decimals();
    resolved.Units = field->Units();
    resolved.Locale = field->UsedLocaleDescriptor();
    return resolved;
}

TqxVariant TqxBaseSqlCheckStatement::GetValue(int32_t aNumber) {
    if (aNumber < 0)
        return TqxVariant::Null();
    // Undoes the numbering of ResolveName: 65539 becomes old field 3, and 131071 becomes 65535
    // with old set, the old value of the field under validation. This works as long as real field
    // numbers stay below 65535.
    const bool old = aNumber >= qxSqlCheckOldOffset;
    const int32_t number = old ? aNumber - qxSqlCheckOldOffset : aNumber;
    TqxFieldDescriptor* field;
    const uint8_t* data;
    // Must precede the range check, because 65535 is a marker and not an index into the field
    // list. In a record validation the field descriptor is null here, and the test further down
    // returns Null.
    if (number == qxSqlCheckNewField) {
        field = bscsFieldDescriptor;
        data = old ? bscsOldField : bscsNewField;
    } else {
        // Numbers past the field list give Null instead of reaching Field().
        if (number >= bscsFieldsDescriptor->FieldCount())
            return TqxVariant::Null();
        field = bscsFieldsDescriptor->Field(number);
        data = fieldData(*bscsFieldsDescriptor, number, old ? bscsOldRecord : bscsNewRecord);
    }
    if (field == nullptr || data == nullptr)
        return TqxVariant::Null();
    if (isBlob(field->Type())) {
        // A BLOB column holds a 64-bit number in the record, low byte first: the bytes 05 01
        // followed by six zeros give 261. Reading it bywise makes the result independent of
        // alignment and host byte order, and the cast before the shift is needed because an int
        // cannot be shifted by 32 or more.
        uint64_t blob = 0;
        for (int i = 0; i < 8; ++i)
            blob |= uint64_t(data[i]) << (8 * i);
        return GetBlobValue(field, old, int64_t(blob));
    }
    return qxFieldBufferToVariant(field->Type(), field->UsedStorageCodePage(), field->Units(),
                                  field->Length(), data, field->Decimals());
}

// ---- Sub-engines ------------------------------------------------------------------------

TqxBaseValidationEngine::TqxBaseValidationEngine(TqxBaseValidationsEngine* aParent,
                                                 TqxBaseFieldValidationDescriptor* aDescriptor,
                                                 TqxObject* aCursor)
    : bveParent(aParent), bveDescriptor(aDescriptor),
      bveName(aDescriptor ? aDescriptor->Name() : std::u16string()), bveCursor(aCursor) {}

TqxBaseFieldValidationEngine::TqxBaseFieldValidationEngine(
    TqxBaseValidationsEngine* aParent, TqxBaseFieldValidationDescriptor* aDescriptor,
    TqxObject* aCursor)
    : TqxBaseValidationEngine(aParent, aDescriptor, aCursor) {
    // The parent is usually still in its constructor when this runs. TqxFieldValidationsEngine
    // creates its sub-engines in the constructor body, when its field descriptor is already set
    // and its FieldDescriptor override is in effect. For a record list the name stays empty.
    if (aParent != nullptr && aParent->FieldDescriptor() != nullptr)
        bfvFieldName = aParent->FieldDescriptor()->Name();
}

std::u16string TqxBaseFieldValidationEngine::GetMessageText() const {
    return std::u16string(qxCodeMessagePlaceholder);
}

void TqxBaseFieldValidationEngine::RaiseException(uint32_t aErrorCode,
                                                  const std::u16string& aText) const {
    throw EqxBaseFieldValidationEngineException(aErrorCode, aText);
}

void TqxBaseFieldValidationEngine::RaiseValidationError(uint32_t aErrorCode) const {
    // Both GetMessageText and RaiseException are virtual, so a derived engine can change the
    // ending of the text and the exception class while the wording stays here.
    const std::u16string text = qxFormat("Field validation \"%s\" for field \"%s\" failed: %s",
                                         bveName, bfvFieldName, GetMessageText());
    RaiseException(aErrorCode, text);
    // Every engine class raises its own exception; this only satisfies the
    // compiler, which cannot see that through the virtual call.
    throw EqxBaseFieldValidationEngineException(aErrorCode, text);
}

void TqxBaseFieldsValidationEngine::RaiseValidationError(uint32_t aErrorCode) const {
    // A check of this kind can also sit in a single field's list, and then the message names that
    // field. The base method does not return, so the record wording below is used just for record
    // lists.
    if (bveParent != nullptr && bveParent->FieldDescriptor() != nullptr)
        TqxBaseFieldValidationEngine::RaiseValidationError(aErrorCode);
    const std::u16string text =
        qxFormat("Fields validation \"%s\" failed: %s", bveName, GetMessageText());
    RaiseException(aErrorCode, text);
    throw EqxBaseFieldsValidationEngineException(aErrorCode, text);
}

TqxNotNullValidationEngine::TqxNotNullValidationEngine(
    TqxBaseValidationsEngine* aParent, TqxBaseFieldValidationDescriptor* aDescriptor,
    TqxObject* aCursor)
    : TqxBaseFieldValidationEngine(aParent, aDescriptor, aCursor) {
    // The list engine creates this check for a required field without a descriptor, which would
    // leave the name empty in messages. The fixed name also replaces that of a descriptor, if
    // there is one.
    bveName = u"$required";
}

void TqxNotNullValidationEngine::ValidateField(const uint8_t*, const uint8_t*,
                                               const uint8_t* aNewField, const uint8_t*) {
    // A missing new record and a null field both arrive as nullptr, so this check expects to be
    // called with a new record.
    if (aNewField == nullptr)
        RaiseValidationError(qxeFieldValueRequired);
}

void TqxNotNullValidationEngine::RaiseException(uint32_t aErrorCode,
                                                const std::u16string& aText) const {
    throw EqxNotNullValidationEngineException(aErrorCode, aText);
}

// The initialisers depend on each other: the key-field engine needs the descriptor, and the bounds
// need the engine's field length. Members are initialised in the order of their declaration in the
// class, so that order must not be changed. The descriptor must be non-null and of the min/max
// class, as the cast does not check it.
TqxMinMaxValidationEngine::TqxMinMaxValidationEngine(TqxBaseValidationsEngine* aParent,
                                                     TqxBaseFieldValidationDescriptor* aDescriptor,
                                                     TqxObject* aCursor)
    : TqxBaseFieldValidationEngine(aParent, aDescriptor, aCursor),
      mmveMinMaxDescriptor(static_cast<TqxMinMaxValidationDescriptor*>(aDescriptor)),
      mmveKeyFieldEngine(
          keyFieldEngineFor<EqxMinMaxValidationEngineException>(mmveMinMaxDescriptor->KeyField())),
      mmveMin(boundForField(mmveMinMaxDescriptor->Min(), mmveKeyFieldEngine->FieldLength())),
      mmveMax(boundForField(mmveMinMaxDescriptor->Max(), mmveKeyFieldEngine->FieldLength())) {}

// Defined here because the header just forward-declares TqxCompositeKeyFieldEngine, and unique_ptr
// needs the complete type to delete it.
TqxMinMaxValidationEngine::~TqxMinMaxValidationEngine() = default;

void TqxMinMaxValidationEngine::ValidateField(const uint8_t*, const uint8_t*,
                                              const uint8_t* aNewField, const uint8_t*) {
    if (aNewField == nullptr)
        return;
    // Both bounds are inclusive: with 10 and 20, the values 10 and 20 pass, 9 raises the minimum
    // error and 21 the maximum error. The minimum is tested first and its error ends the call.
    if (!mmveMin.empty() && mmveKeyFieldEngine->CompareFieldDirect(aNewField, mmveMin.data()) < 0)
        RaiseValidationError(qxeMinimumValidityFailed);
    if (!mmveMax.empty() && mmveKeyFieldEngine->CompareFieldDirect(aNewField, mmveMax.data()) > 0)
        RaiseValidationError(qxeMaximumValidityFailed);
}

void TqxMinMaxValidationEngine::RaiseException(uint32_t aErrorCode,
                                               const std::u16string& aText) const {
    throw EqxMinMaxValidationEngineException(aErrorCode, aText);
}

TqxNoChangeValidationEngine::TqxNoChangeValidationEngine(
    TqxBaseValidationsEngine* aParent, TqxBaseFieldValidationDescriptor* aDescriptor,
    TqxObject* aCursor)
    : TqxBaseFieldValidationEngine(aParent, aDescriptor, aCursor),
      ncveNoChangeDescriptor(static_cast<TqxNoChangeValidationDescriptor*>(aDescriptor)),
      ncveKeyFieldEngine(keyFieldEngineFor<EqxNoChangeValidationEngineException>(
          ncveNoChangeDescriptor->KeyField())) {}

TqxNoChangeValidationEngine::~TqxNoChangeValidationEngine() = default;

void TqxNoChangeValidationEngine::ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                                                const uint8_t* aNewField,
                                                const uint8_t* aNewRecord) {
    // A null old field passes as well, so a value may be filled in later: null to 5 is accepted,
    // and from then on 5 to 6 or 5 to null is refused.
    if (aOldRecord == nullptr || aNewRecord == nullptr || aOldField == nullptr)
        return;
    // The null test must come first, as the comparison reads the bytes of both values. Storing the
    // same value again compares as 0 and passes.
    if (aNewField == nullptr || ncveKeyFieldEngine->CompareFieldDirect(aNewField, aOldField) != 0)
        RaiseValidationError(qxeFieldReadOnly);
}

void TqxNoChangeValidationEngine::RaiseException(uint32_t aErrorCode,
                                                 const std::u16string& aText) const {
    throw EqxNoChangeValidationEngineException(aErrorCode, aText);
}

TqxSqlCheckValidationEngine::TqxSqlCheckValidationEngine(
    TqxBaseValidationsEngine* aParent, TqxBaseFieldValidationDescriptor* aDescriptor,
    TqxObject* aCursor)
    : TqxBaseFieldsValidationEngine(aParent, aDescriptor, aCursor),
      scveSqlCheckDescriptor(static_cast<TqxSqlCheckValidationDescriptor*>(aDescriptor)) {
    // Without an installed class the statement stays empty and construction still succeeds. The
    // error is thus put off until a record is actually validated, and a handler can be built for a
    // table with CHECK constraints even when no SQL engine is present.
    if (const TqxSqlCheckStatementClass statementClass = qxSqlCheckStatementClass())
        scveSqlCheckStatement = statementClass(aParent ? aParent->FieldsDescriptor() : nullptr,
                                               aParent ? aParent->FieldDescriptor() : nullptr,
                                               aCursor, scveSqlCheckDescriptor->Constraint());
}

TqxSqlCheckValidationEngine::~TqxSqlCheckValidationEngine() = default;

std::u16string TqxSqlCheckValidationEngine::GetMessageText() const {
    if (!scveSqlCheckDescriptor->ErrorMessage().empty())
        return scveSqlCheckDescriptor->ErrorMessage();
    return TqxBaseFieldsValidationEngine::GetMessageText();
}

void TqxSqlCheckValidationEngine::RaiseException(uint32_t aErrorCode,
                                                 const std::u16string& aText) const {
    throw EqxSqlCheckValidationEngineException(aErrorCode, aText);
}

void TqxSqlCheckValidationEngine::ValidateField(const uint8_t* aOldField, const uint8_t* aOldRecord,
                                                const uint8_t* aNewField,
                                                const uint8_t* aNewRecord) {
    // Thrown directly instead of through RaiseValidationError, so that the text reports the absent
    // SQL engine and not the constraint's own message.
    if (!scveSqlCheckStatement)
        throw EqxSqlCheckValidationEngineException(
            qxeCapabilityNotSupported, u"Evaluation of CHECK constraint requires an SQL engine");
    // An expression that raised while being evaluated also ends up here, with the same code and
    // message as one that was false.
    if (!scveSqlCheckStatement->ValidateField(aOldField, aOldRecord, aNewField, aNewRecord))
        RaiseValidationError(qxeExpressionValidityFailed);
}

void TqxSqlCheckValidationEngine::ValidateRecord(const uint8_t* aOldRecord,
                                                 const uint8_t* aNewRecord) {
    // A record check has no field of its own, so both field pointers are null and the expression
    // takes its values from the two records by column name.
    ValidateField(nullptr, aOldRecord, nullptr, aNewRecord);
}

// ---- List engines -----------------------------------------------------------------------

std::unique_ptr<TqxBaseValidationEngine>
TqxBaseValidationsEngine::CreateSubEngine(TqxBaseFieldValidationDescriptor* aDescriptor,
                                          TqxObject* aCursor) {
    // The descriptor's class alone decides which engine is made: TqxSqlCheckValidationDescriptor
    // leads to TqxSqlCheckValidationEngine. A new kind of validation therefore needs matching
    // class names and a registered engine.
    const std::u16string name = engineNameFor(aDescriptor->ClassName());
    const auto* cls = FindEngineClass<TqxBaseValidationEngine>(name);
    if (cls == nullptr || cls->IsAbstract())
        unknownEngine(u"Validation", name);
    // The new engine keeps a plain pointer to this list engine. That holds because the list engine
    // owns its sub-engines and outlives them.
    return cls->Create(this, aDescriptor, aCursor);
}

// The field number is accepted and ignored, because list engines are created through one class
// reference with a common parameter list.
TqxFieldsValidationsEngine::TqxFieldsValidationsEngine(TqxFieldsDescriptor* aFields, int32_t,
                                                       TqxApplyAt aPlace, TqxObject* aCursor)
    : TqxBaseValidationsEngine(aFields), veFieldsValidationsDescriptor(aFields->Validations()) {
    if (veFieldsValidationsDescriptor == nullptr)
        return;
    for (int32_t i = 0; i < veFieldsValidationsDescriptor->ValidationCount(); ++i) {
        TqxBaseFieldValidationDescriptor* d = veFieldsValidationsDescriptor->Validation(i);
        // Checks meant for the other side are left out here once, so validation itself never tests
        // the side. If none remain, HasEngines is false and the handler drops this engine.
        if (d->GetApplyAt().Contains(aPlace))
            veEngines.push_back(CreateSubEngine(d, aCursor));
    }
}

TqxFieldsValidationsEngine::~TqxFieldsValidationsEngine() = default;

void TqxFieldsValidationsEngine::ValidateRecord(const uint8_t* aOldRecord,
                                                const uint8_t* aNewRecord) {
    // An engine that checks single fields has no ValidateRecord, so the cast yields null and it is
    // passed over without an error.
    for (const auto& engine : veEngines)
        if (auto* record = dynamic_cast<TqxBaseFieldsValidationEngine*>(engine.get()))
            record->ValidateRecord(aOldRecord, aNewRecord);
}

TqxFieldValidationsEngine::TqxFieldValidationsEngine(TqxFieldsDescriptor* aFields, int32_t aField,
                                                     TqxApplyAt aPlace, TqxObject* aCursor)
    : TqxBaseValidationsEngine(aFields), veFieldDescriptor(aFields->Field(aField)),
      veFieldIndex(aField), veFieldValidationsDescriptor(veFieldDescriptor->Validations()) {
    // The required check is added on the server side alone and comes first, so a missing value is
    // reported before any listed validation runs. No descriptor stands behind it, hence the
    // nullptr.
    if (veFieldDescriptor->Required() && aPlace == aaServer)
        veEngines.push_back(std::make_unique<TqxNotNullValidationEngine>(this, nullptr, aCursor));
    if (veFieldValidationsDescriptor == nullptr)
        return;
    for (int32_t i = 0; i < veFieldValidationsDescriptor->ValidationCount(); ++i) {
        TqxBaseFieldValidationDescriptor* d = veFieldValidationsDescriptor->Validation(i);
        if (d->GetApplyAt().Contains(aPlace))
            veEngines.push_back(CreateSubEngine(d, aCursor));
    }
}

TqxFieldValidationsEngine::~TqxFieldValidationsEngine() = default;

void TqxFieldValidationsEngine::ValidateRecord(const uint8_t* aOldRecord,
                                               const uint8_t* aNewRecord) {
    // Both pointers are worked out once and shared by the checks below; each is null if its record
    // is missing or the field is null there.
    const uint8_t* oldField = fieldData(*bveFieldsDescriptor, veFieldIndex, aOldRecord);
    const uint8_t* newField = fieldData(*bveFieldsDescriptor, veFieldIndex, aNewRecord);
    // The cast is unchecked, while CreateSubEngine guarantees no more than a
    // TqxBaseValidationEngine. An engine used in a field's list must therefore derive from
    // TqxBaseFieldValidationEngine. CHECK engines do, and are called with the field pointers here.
    for (const auto& engine : veEngines)
        static_cast<TqxBaseFieldValidationEngine*>(engine.get())
            ->ValidateField(oldField, aOldRecord, newField, aNewRecord);
}

// ---- Handler ----------------------------------------------------------------------------

TqxValidationsHandler::~TqxValidationsHandler() = default;

std::unique_ptr<TqxValidationsHandler>
TqxValidationsHandler::CreateFor(TqxFieldsDescriptor* aFields, TqxApplyAt aPlace,
                                 TqxObject* aCursor) {
    auto handler = std::make_unique<TqxValidationsHandler>(aFields);
    // One slot per field, null until an engine is found, so ValidateField can index by field
    // number directly.
    handler->vhEnginesByIndex.assign(size_t(aFields->FieldCount()), nullptr);
    if (TqxFieldsValidationsDescriptor* list = aFields->Validations()) {
        // The class found for the record list is remembered on the fields descriptor, which saves
        // the name lookup for later handlers. An empty cache, or one holding another kind of
        // class, gives null and leads to the lookup.
        const auto* cls = dynamic_cast<const TqxBaseValidationsEngine::ClassRefType*>(
            aFields->CachedEngineClass());
        if (cls == nullptr) {
            const std::u16string name = engineNameFor(list->ClassName());
            cls = TqxBaseRegisterableEngine::FindEngineClass<TqxBaseValidationsEngine>(name);
            if (cls == nullptr || cls->IsAbstract())
                unknownEngine(u"Validations", name);
            // Stored after the null and abstract test, so an unusable class does not enter the
            // cache.
            aFields->SetCachedEngineClass(cls);
        }
        auto engine = cls->Create(aFields, -1, aPlace, aCursor);
        if (engine->HasEngines()) {
            // The plain pointer is taken before the move. Moving the unique_ptr does not move the
            // engine, so the pointer stays valid while vhEngines owns it.
            handler->vhFieldsEngine = engine.get();
            handler->vhEngines.push_back(std::move(engine));
        }
    }
    for (int32_t i = 0; i < aFields->FieldCount(); ++i) {
        TqxFieldDescriptor* field = aFields->Field(i);
        const TqxBaseValidationsEngine::ClassRefType* cls = nullptr;
        if (TqxFieldValidationsDescriptor* list = field->Validations()) {
            const std::u16string name = engineNameFor(list->ClassName());
            cls = TqxBaseRegisterableEngine::FindEngineClass<TqxBaseValidationsEngine>(name);
            if (cls == nullptr || cls->IsAbstract())
                unknownEngine(u"Validations", name);
        } else if (field->Required()) {
            // A required field without a list still needs an engine to hold its not-null check. On
            // the client that engine comes out empty and is discarded below.
            cls = &TqxFieldValidationsEngine::StaticClass();
        } else {
            continue;
        }
        auto engine = cls->Create(aFields, i, aPlace, aCursor);
        if (!engine->HasEngines())
            continue;
        // On the server, with field 0 required, field 1 unchecked and field 2 carrying a
        // server-side min/max, the slots become engine, null, engine, and vhEngines gains two
        // entries.
        handler->vhEnginesByIndex[size_t(i)] = engine.get();
        handler->vhEngines.push_back(std::move(engine));
    }
    // Callers have to test for null before validating; it spares them a handler that would do
    // nothing.
    if (handler->vhEngines.empty())
        return nullptr;
    return handler;
}

void TqxValidationsHandler::ValidateRecord(const uint8_t* aOldRecord, const uint8_t* aNewRecord) {
    // The record engine, if there is one, was added first, so record checks run before the fields,
    // which follow in ascending number. The first failing check throws and ends the run, so one
    // error is reported at a time.
    for (const auto& engine : vhEngines)
        engine->ValidateRecord(aOldRecord, aNewRecord);
}

void TqxValidationsHandler::ValidateField(const uint8_t* aOldRecord, const uint8_t* aNewRecord,
                                          int32_t aField) {
    // Stays null for a field without checks, a number out of range, or -1 without record checks;
    // the call then does nothing.
    TqxBaseValidationsEngine* engine = nullptr;
    if (aField == -1)
        engine = vhFieldsEngine;
    else if (aField >= 0 && size_t(aField) < vhEnginesByIndex.size())
        engine = vhEnginesByIndex[size_t(aField)];
    if (engine != nullptr)
        engine->ValidateRecord(aOldRecord, aNewRecord);
}

void qxRegisterValidationEngineClasses() {
    // Repeated or concurrent calls register the classes once. Only concrete engines are listed, as
    // the lookups refuse abstract ones; an engine missing from the registry makes CreateFor throw
    // for a descriptor that needs it.
    static std::once_flag once;
    std::call_once(once, [] {
        TqxRegisterableClasses::Register(TqxFieldsValidationsEngine::StaticClass());
        TqxRegisterableClasses::Register(TqxFieldValidationsEngine::StaticClass());
        TqxRegisterableClasses::Register(TqxMinMaxValidationEngine::StaticClass());
        TqxRegisterableClasses::Register(TqxNoChangeValidationEngine::StaticClass());
        TqxRegisterableClasses::Register(TqxNotNullValidationEngine::StaticClass());
        TqxRegisterableClasses::Register(TqxSqlCheckValidationEngine::StaticClass());
    });
}
