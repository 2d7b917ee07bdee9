/*
 * Connects the generic data set logic of TqxBaseDataSet to an engine cursor, so records can be
 * opened, fetched, edited and posted through fields. OpenCursor obtains the engine cursor and
 * builds per-field mappers, and InternalOpen then lays out the record buffer and binds the fields.
 * GetRecord fills such a buffer, GetFieldData and SetFieldData convert values through the mappers,
 * and InternalPostEx sends the edited buffer back. GetActiveRecBuf chooses the buffer by the
 * current state, so field access depends on the state being right. Mappers, descriptors and the
 * engine cursor live from OpenCursor to CloseCursor.
 */
#include "engine/db/qxdbDataset.h"

#include <cstring>

#include "engine/db/qxdbMemoField.h"
#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdValidationEngine.h"

namespace {

// Texts of unequal length count as different before any case mapping is done. The upper-case
// mapping runs just when the lengths match and the exact comparison fails, so "Main" equals "MAIN"
// but not "Main2".
bool dsSameTextIC(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && (a == b || qxLCMapString(a, 0, qxLCMAP_UPPERCASE) ==
                                                  qxLCMapString(b, 0, qxLCMAP_UPPERCASE));
}

// Decides which fields hold an engine BLOB number in the record. SetFieldData, CreateBlobStream
// and AddFileBlobEx rely on it before they treat the stored eight bytes as such a number.
bool dsIsEngineBlobType(TqxFieldType aType) {
    return aType == qxtBlob || aType == qxtBlobMemo || aType == qxtBlobGraphic ||
           aType == qxtBlobWideMemo;
}

} // namespace

// ---- Construction ------------------------------------------------------------------------

TqxDataset::TqxDataset(TqxComponent_BCB* aOwner)
    : TqxBaseDataSet(aOwner), dsCursor(new TqxCursor(this)) {
    // While a form is loading, the session and alias properties may still be on their way, so the
    // defaults wait for Loaded.
    if (!Loading())
        AssignDefaultSessionAndDatabase();
}

TqxDataset::~TqxDataset() = default;

// The snapshot of old values came from the record buffer pool and is given back here, while the
// pool member still exists.
void TqxDataset::BeforeDestruction() {
    TqxBaseDataSet::BeforeDestruction();
    dsFreeOldValues();
}

// Carries out an open that was put off during loading: SetActiveRuntime and SetActiveDesigntime
// merely store their flag while Loading() is true. The session and database defaults must be in
// place before Open.
void TqxDataset::Loaded() {
    TqxBaseDataSet::Loaded();
    AssignDefaultSessionAndDatabase();
    if (Active())
        return;
    if (Designing()) {
        try {
            if (dsActiveDesigntime)
                Open();
        } catch (...) {
            // At design time a failed open is handled on the spot, so the rest of the form can
            // still load. At run time the exception reaches the caller.
            InternalHandleException();
        }
    } else if (dsActiveRuntime) {
        Open();
    }
}

// The inner cursor gets a name derived from the data set's, so "Orders" gives "Orders_Cursor".
void TqxDataset::SetName(std::u16string_view aName) {
    TqxBaseDataSet::SetName(aName);
    std::u16string cursorName(aName);
    cursorName += u"_Cursor";
    dsCursor->SetName(cursorName);
}

// Reacts to the removal of the session that was registered through FreeNotification. The data set
// is closed first, while the session pointer still stands, and then the session and database links
// are dropped so that neither dangles.
void TqxDataset::Notification(TqxComponent_BCB* aComponent, TqxOperation aOperation) {
    TqxBaseDataSet::Notification(aComponent, aOperation);
    if (aOperation != opRemove || aComponent == nullptr || aComponent != dsSession)
        return;
    try {
        Close();
    } catch (...) {
        if (!Designing())
            throw;
        InternalHandleException();
    }
    dsSession = nullptr;
    dsCursor->SetDatabase(nullptr);
}

// ---- Errors --------------------------------------------------------------------------------

void TqxDataset::dsRaise(const TqxComponent_BCB* aComponent, uint32_t aCode) const {
    throw EqxDatabaseError::qxcCreate(aComponent, aCode);
}

void TqxDataset::dsRaise(const TqxComponent_BCB* aComponent, uint32_t aCode,
                         std::u16string_view aText) const {
    // Code 0 means there is no engine error behind the message, so the exception is made from the
    // text alone.
    if (aCode == 0)
        throw EqxDatabaseError::qxcCreate(aComponent, aText);
    throw EqxDatabaseError::qxcCreate(aComponent, aCode, aText);
}

void TqxDataset::RaiseError(std::u16string_view aText) const {
    throw EqxDatabaseError::qxcCreate(this, aText);
}

void TqxDataset::RaiseFieldError(const TqxField& aField, std::u16string_view aText) const {
    throw EqxDatabaseError::qxcCreate(&aField, aText);
}

// ---- Session, database and alias -------------------------------------------------------------

void TqxDataset::AssignDefaultSessionAndDatabase() {
    // An already chosen session is kept. FreeNotification has to follow the assignment, because
    // Notification clears dsSession when the session goes away.
    if (dsSession == nullptr) {
        dsSession = TqxBaseSession::DefaultSession();
        if (dsSession)
            dsSession->FreeNotification(this);
    }
    // The default database is linked just when neither an alias nor a database has been set, so an
    // explicit choice is not overwritten.
    if (dsAliasName.empty() && dsSession && dsCursor->Database() == nullptr)
        dsCursor->SetDatabase(dsSession->DefaultDatabase());
}

// Turns the alias into a database link when it is needed, not when it is set. A link whose alias
// already matches, ignoring case, is kept; otherwise the session finds or creates a database for
// the alias.
void TqxDataset::ResolveAlias() {
    if (dsAliasName.empty() || dsSession == nullptr)
        return;
    TqxDatabase* linked = dsCursor->Database();
    if (linked && dsSameTextIC(linked->AliasName(), dsAliasName))
        return;
    dsCursor->SetDatabase(dsSession->bsFindOrCreateDatabase(dsAliasName, true));
}

TqxDatabase* TqxDataset::Database() {
    ResolveAlias();
    return dsCursor->Database();
}

// The linked database decides the session. If its session differs from the stored one, the stored
// pointer is corrected on this read and the data set registers for the new session's removal.
TqxBaseSession* TqxDataset::Session() {
    TqxDatabase* linked = dsCursor->Database();
    if (linked && linked->Session() != dsSession) {
        dsSession = linked->Session();
        if (dsSession)
            dsSession->FreeNotification(this);
    }
    return dsSession;
}

// Needs a closed data set. The session follows the database, so the two cannot disagree after the
// call.
void TqxDataset::SetDatabase(TqxDatabase* aValue) {
    CheckInactive();
    if (aValue) {
        if (aValue->Session() != dsSession) {
            dsSession = aValue->Session();
            if (dsSession)
                dsSession->FreeNotification(this);
        }
        // An implicit database is known by its alias, which is taken over. For an explicit one the
        // alias must be cleared, or the next ResolveAlias would compare against the old alias and
        // replace the database just set.
        if (aValue->Implicit())
            dsAliasName = aValue->AliasName();
        else
            dsAliasName.clear();
    } else {
        dsAliasName.clear();
    }
    dsCursor->SetDatabase(aValue);
    DataEvent(dePropertyChange, 0);
}

// Taking the session that the linked database already belongs to changes nothing for the cursor,
// so it is allowed while open. Another session requires a closed data set and, when no alias is
// set, moves the link to that session's default database.
void TqxDataset::SetSession(TqxBaseSession* aValue) {
    TqxDatabase* linked = dsCursor->Database();
    if (linked && aValue == linked->Session()) {
        if (aValue != dsSession && aValue)
            aValue->FreeNotification(this);
        dsSession = aValue;
    } else {
        CheckInactive();
        dsSession = aValue;
        if (aValue)
            aValue->FreeNotification(this);
        if (dsAliasName.empty()) {
            TqxDatabase* database = aValue ? aValue->DefaultDatabase() : nullptr;
            dsCursor->SetDatabase(database);
            dsAliasName = database && database->Implicit() ? database->AliasName() : u"";
        }
    }
    DataEvent(dePropertyChange, 0);
}

// The value is trimmed and compared ignoring case. Changing "Main" to " MAIN " is therefore no
// real change: it is stored as "MAIN" without requiring a closed data set.
void TqxDataset::SetAliasName(std::u16string_view aValue) {
    const std::u16string value = qxTrim(aValue);
    if (!dsSameTextIC(value, dsAliasName)) {
        CheckInactive();
        dsAliasName = value;
        // Dropping the link makes ResolveAlias look the new alias up on the next call of
        // Database(). An emptied alias leaves the present link as it is.
        if (!value.empty())
            dsCursor->SetDatabase(nullptr);
    } else {
        dsAliasName = value;
    }
    DataEvent(dePropertyChange, 0);
}

// ---- Properties ------------------------------------------------------------------------------

void TqxDataset::SetActiveRuntime(bool aValue) {
    dsActiveRuntime = aValue;
    if (!Loading() && !Designing())
        SetActive(aValue);
}

void TqxDataset::SetActiveDesigntime(bool aValue) {
    dsActiveDesigntime = aValue;
    if (!Loading() && Designing())
        SetActive(aValue);
}

void TqxDataset::SetActive(bool aValue) {
    // Closing an open data set goes through the first branch, so that a pending edit is cancelled
    // before the base class closes. Opening, and any change during loading, passes straight to the
    // base class.
    if (Active() && !aValue && !Loading()) {
        // InternalCancel reads this flag and then disregards a failing lock release, so that such
        // a failure does not stop the close. It has to be reset on both the normal and the
        // exception path.
        dsDeactivating = true;
        try {
            if (dsInsideScroll && IsUniDirectional()) {
                // Closed from its own scroll event: only the window goes.
                ClearBuffers();
            } else {
                if (State() == dsEdit || State() == dsInsert)
                    Cancel();
                TqxBaseDataSet::SetActive(false);
            }
        } catch (...) {
            dsDeactivating = false;
            throw;
        }
        dsDeactivating = false;
    } else {
        TqxBaseDataSet::SetActive(aValue);
    }
    // The flags are taken from Active(), not from aValue, so they record what really happened.
    if (!Loading()) {
        if (Designing())
            dsActiveDesigntime = Active();
        else
            dsActiveRuntime = Active();
    }
    dsInsideScroll = false;
}

void TqxDataset::SetTimeout(int32_t aValue) {
    dsTimeout = aValue;
    TimeoutChanged();
}

// A negative dsTimeout means "inherit": the linked database is asked first, then the session, and
// 10000 is used when there is neither. A value of 0 is a setting of its own and is returned as it
// is.
int32_t TqxDataset::EffectiveTimeout() const {
    if (dsTimeout >= 0)
        return dsTimeout;
    if (TqxDatabase* database = dsCursor->Database())
        return database->soEffectiveTimeout();
    if (dsSession)
        return dsSession->bsEffectiveTimeout();
    return 10000;
}

// Without an engine cursor there is nothing to update.
void TqxDataset::TimeoutChanged() {
    if (dsAbstractCursor)
        dsAbstractCursor->SetTimeout(uint32_t(EffectiveTimeout()));
}

void TqxDataset::SetOptions(TqxDataSetOptions aValue) {
    // The symmetric difference, so the checks look at just those options that switch on or off.
    // Going from {A, B} to {B, C} gives {A, C}.
    const TqxDataSetOptions changed = (aValue - dsOptions) + (dsOptions - aValue);
    // InternalEdit chooses the lock by this option, and posting and cancelling read it again.
    // Switching it in the middle of an edit would make those steps disagree about whether a lock
    // is held.
    if (changed.Contains(dsoOptimisticLocks) &&
        (State() == dsEdit || State() == dsInsert || State() == dsSetKey))
        RaiseError(qxSDataSetInEditingMode);
    // CreateFields looks at this option while opening, so a change on an open data set would not
    // add or remove the field.
    if (changed.Contains(dsoAddKeyAsVariantField))
        CheckInactive();
    dsOptions = aValue;
}

// On a closed data set the value is merely kept, and InternalOpen sends it when the cursor exists.
void TqxDataset::SetFilterTimeout(uint32_t aValue) {
    if (aValue == dsFilterTimeout)
        return;
    dsFilterTimeout = aValue;
    if (dsAbstractCursor)
        dsCheck(dsAbstractCursor->FilterSetTimeout(aValue));
}

// The records already buffered were fetched in the old direction, so an open data set goes back to
// its first record. An edit must be finished before that, which CheckBrowseMode sees to.
void TqxDataset::SetFlipOrder(bool aValue) {
    if (aValue == dsFlipOrder)
        return;
    CheckBrowseMode();
    dsFlipOrder = aValue;
    if (Active())
        First();
}

// The version number is stored as an integer scaled by 10000: 21305 would be printed as 2.1305,
// followed by the build description.
std::u16string TqxDataset::Version() const {
    return qxFormat("%5.4f %s", double(qxEngineVersion) / 10000.0,
                    qxUtf16ToUtf8(qxEngineBuildDescription).c_str());
}

// ---- Opening and closing ------------------------------------------------------------------------

void TqxDataset::OpenCursor(bool aInfoQuery) {
    dsCursor->Open();
    // The outcome is judged by dsAbstractCursor: if it is still null, opening stops before any
    // mapper or field is touched.
    OpenAbstractCursor();
    if (dsAbstractCursor == nullptr)
        return;
    // The mappers must exist before the fields are bound, because InternalOpen and CreateFields
    // look them up by field number.
    SetupFieldMappers();
    TqxBaseDataSet::OpenCursor(aInfoQuery);
}

// Builds parallel tables indexed by the field number, which starts at 1, while descriptors count
// from 0. With three fields the tables have four entries, entry 0 stays empty, and descriptor 0 is
// at entry 1.
void TqxDataset::SetupFieldMappers() {
    FreeFieldMappers();
    const int32_t count = dsFieldsDescriptor->FieldCount();
    dsMapperOrbelleToVcl.assign(size_t(count + 1), {});
    dsMapperVclToOrbelle.assign(size_t(count + 1), {});
    dsMapperFieldOffset.assign(size_t(count + 1), 0);
    dsMapperPlainSize.assign(size_t(count + 1), 0);
    dsMappers.assign(size_t(count + 1), nullptr);
    for (int32_t i = 0; i < count; ++i) {
        const TqxFieldDescriptor& field = *dsFieldsDescriptor->Field(i);
        // The mapper factory also fills the two conversion methods, one for each direction,
        // through its reference arguments. A method left empty makes GetFieldData report no value
        // and SetFieldData store null.
        std::unique_ptr<TqxBaseVclFieldMapper> mapper =
            TqxBaseVclFieldMapper::GetMapperForDescriptor(
                field, dsMapperOrbelleToVcl[size_t(i + 1)], dsMapperVclToOrbelle[size_t(i + 1)]);
        // dsMapperList owns the mapper and dsMappers keeps a plain pointer for lookup by number.
        // Moving the unique_ptr does not move the mapper itself, so the pointer stays valid until
        // FreeFieldMappers.
        dsMappers[size_t(i + 1)] = mapper.get();
        if (mapper)
            dsMapperList.push_back(std::move(mapper));
        dsMapperFieldOffset[size_t(i + 1)] = field.Offset();
        // A size of 0 marks a field whose value is not a plain copy; GetFieldBytes then declines
        // and the value has to go through the mapper.
        dsMapperPlainSize[size_t(i + 1)] =
            uint8_t(qxPlainCopySize(dsMapperOrbelleToVcl[size_t(i + 1)]));
    }
    int32_t recRev = -1;
    // InternalEdit uses this result to refuse optimistic locking for a table without such a field.
    dsRecRevField = dsFieldsDescriptor->HasRecRevField(recRev);
    // The cast yields null when the cursor does not offer the default value interface. Either
    // handler may be null too, which is why its users test it first.
    dsDefaultValueHandler = TqxDefaultValueHandler::CreateFor(
        dsFieldsDescriptor, aaClient, dynamic_cast<IqxDefaultValueCursor*>(dsAbstractCursor));
    dsValidationsHandler =
        TqxValidationsHandler::CreateFor(dsFieldsDescriptor, aaClient, dsAbstractCursor);
}

void TqxDataset::FreeFieldMappers() {
    dsDefaultValueHandler.reset();
    dsValidationsHandler.reset();
    dsMapperOrbelleToVcl.clear();
    dsMapperVclToOrbelle.clear();
    dsMapperFieldOffset.clear();
    dsMapperPlainSize.clear();
    dsMappers.clear();
    dsMapperList.clear();
}

// The size of a bookmark depends on the index in use, and index -1 stands when there is no table
// or no index descriptor. This must run before SetupRecordBuffers, which reserves that many bytes
// in each buffer.
void TqxDataset::UpdateBookmarkSize() {
    int32_t index = -1;
    if (dsTableDescriptor && dsTableDescriptor->IndicesDescriptor() != nullptr)
        dsCheck(dsAbstractCursor->GetIndexID(index));
    bookmarkSize_ = dsTableDescriptor ? dsTableDescriptor->BookmarkSize(index) : 24;
}

void TqxDataset::InternalInitFieldDefs() {
    FieldDefs().Clear();
    if (dsFieldsDescriptor == nullptr)
        return;
    for (int32_t i = 0; i < dsFieldsDescriptor->FieldCount(); ++i) {
        const TqxFieldDescriptor& field = *dsFieldsDescriptor->Field(i);
        TFieldType type = ftUnknown;
        uint16_t size = 0;
        TqxFieldAttributes attributes;
        TqxBaseVclFieldMapper::MapOrbelleDescriptorToVcl(field, type, size, attributes);
        // A field without a matching type gets no definition, yet the numbering goes on with i +
        // 1. If the second of three is skipped, the others keep the numbers 1 and 3, so FieldNo
        // still fits the mapper tables and descriptors.
        if (type == ftUnknown)
            continue;
        TqxFieldDef& def = FieldDefs().AddFieldDef();
        def.Name = field.Name();
        def.DataType = type;
        def.Size = size;
        def.Attributes = attributes;
        def.FieldNo = i + 1;
        def.SetRequired(field.Required());
        // Runs last because it overrides the size and the required flag set just above.
        AdjustFieldDef(def, field);
    }
    FieldDefs().SetUpdated(true);
}

void TqxDataset::AdjustFieldDef(TqxFieldDef& aFieldDef, const TqxFieldDescriptor& aDescriptor) {
    switch (aDescriptor.Type()) {
    case qxtRecRev:
        // Kept by the server: an internal calculated field (see CreateFields).
        aFieldDef.SetRequired(false);
        break;
    case qxtBCD:
    case qxtFmtBCD:
        // For these types the size of a definition means decimal places: a field with 10 units and
        // 2 decimals gets Precision 10 and Size 2, which replaces the mapped size.
        aFieldDef.Precision = aDescriptor.Units();
        aFieldDef.Size = aDescriptor.Decimals();
        break;
    default:
        break;
    }
}

// The order matters: record length and bookmark size determine the buffer layout, definitions must
// exist before fields are created or bound, and calculated field sizes are needed by
// SetupRecordBuffers. Positioning and filters come last, when the cursor and buffers are ready.
void TqxDataset::InternalOpen() {
    dsRecordLength = dsFieldsDescriptor->GetRecordLength();
    UpdateBookmarkSize();
    InternalInitFieldDefs();
    if (DefaultFields()) {
        CreateFields();
    } else {
        for (int i = 0; i < FieldCount(); ++i) {
            // Fields that were defined beforehand are matched to the table by their full name.
            // Those without a matching definition are left alone here.
            TqxField* field = Fields(i);
            if (field->FieldKind() != fkData && field->FieldKind() != fkInternalCalc)
                continue;
            const TqxFieldDef* def = FieldDefs().Find(field->FullName());
            if (def == nullptr)
                continue;
            // The table decides the length of text fields, so a length stored with the field gives
            // way to that of the definition.
            if (field->DataType() == ftString || field->DataType() == ftFixedChar ||
                field->DataType() == ftWideString)
                field->SetSize(def->Size);
            if (size_t(def->FieldNo) < dsMappers.size() && dsMappers[size_t(def->FieldNo)])
                dsMappers[size_t(def->FieldNo)]->Bind(field);
        }
    }
    BindFieldsEx(true);
    SetupRecordBuffers();
    AfterRecordLayout();
    AfterInternalOpen();
    // No record-by-record reads until block reading starts after the open.
    if (dsBlockReadSize > 0)
        dsInternalWriteOnly = true;
    // While dsInternalWriteOnly is set, this leaves the engine cursor where it is and merely
    // restarts block reading. DoAfterOpen gives the flag its lasting value.
    InternalFirst();
    // Both filters are built even when filtering is off, so they are there to be activated later.
    // ActivateFilters passes over one whose identifier stayed 0.
    dsBuildExprFilter();
    dsBuildFuncFilter();
    if (dsFilterTimeout != 500)
        dsCheck(dsAbstractCursor->FilterSetTimeout(dsFilterTimeout));
    if (Filtered())
        ActivateFilters();
}

void TqxDataset::SetupRecordBuffers() {
    // Buffers handed out earlier would have the old size and offsets, so none may be outstanding
    // when the layout changes.
    qxAssert(dsRecordBufferCount == 0);
    // A buffer holds the engine record, the bookmark, the calculated fields and five bytes of
    // record information. With a record of 100 bytes, a 24-byte bookmark and 10 bytes of
    // calculated fields, the offsets are 100, 124 and 134 and the size is 139. The last of the
    // five bytes, at offset 138, is the bookmark flag.
    dsOffsetBookmark = dsRecordLength;
    dsOffsetCalcFlds = dsOffsetBookmark + bookmarkSize_;
    dsOffsetRecInfos = dsOffsetCalcFlds + int32_t(CalcFieldsSize());
    dsRecordBufferSize = dsOffsetRecInfos + 5;
    dsRecordBufferPool = qxGetMemoryPool(uint32_t(dsRecordBufferSize));
}

// Replaces the field class for auto-increment and memo types; the base class answers for the rest.
const TqxComponent_BCB::ClassRefType* TqxDataset::GetFieldClass(TFieldType aType) {
    switch (aType) {
    case ftAutoInc:
        return &TqxUnsignedAutoIncField::StaticClass();
    case ftMemo:
    case ftWideMemo:
        return &TqxMemoField::StaticClass();
    default:
        return TqxBaseDataSet::GetFieldClass(aType);
    }
}

void TqxDataset::CreateFields() {
    TqxBaseDataSet::CreateFields();
    for (int i = 0; i < FieldCount(); ++i) {
        TqxField* field = Fields(i);
        const TqxFieldDef* def = FieldDefs().Find(field->FullName());
        if (def == nullptr)
            continue;
        // Must happen before the binding loop below. As an internal calculated field it is still
        // read from the record, but SetFieldData refuses to write it outside of dsSetKey.
        if (dsFieldsDescriptor->Field(def->FieldNo - 1)->Type() == qxtRecRev)
            field->SetFieldKind(fkInternalCalc);
    }
    if (dsOptions.Contains(dsoAddKeyAsVariantField)) {
        std::unique_ptr<TqxComponent_BCB> made = TqxKeyAsVariantField::StaticClass().Create(this);
        static_cast<TqxField*>(made.get())->SetDataSet(this);
        made.release(); // the data set owns it, as its component
    }
    // Calculated and lookup fields have no place in the engine record, so no mapper is bound even
    // if a definition happens to share the name.
    for (int i = 0; i < FieldCount(); ++i) {
        TqxField* field = Fields(i);
        const TqxFieldDef* def = FieldDefs().Find(field->FullName());
        if (def && field->FieldKind() != fkCalculated && field->FieldKind() != fkLookup &&
            size_t(def->FieldNo) < dsMappers.size() && dsMappers[size_t(def->FieldNo)])
            dsMappers[size_t(def->FieldNo)]->Bind(field);
    }
}

// The base class binds first; memo fields then get the descriptors as well. The BLOB list is
// renewed on unbinding too, since it holds plain pointers to fields.
void TqxDataset::BindFieldsEx(bool aBinding) {
    TqxBaseDataSet::BindFields(aBinding);
    if (aBinding && dsFieldsDescriptor)
        for (int i = 0; i < FieldCount(); ++i)
            if (auto* memo = dynamic_cast<TqxMemoField*>(Fields(i)))
                memo->mfBind(*dsFieldsDescriptor);
    UpdateBlobFieldList(aBinding);
}

// Collects the BLOB fields that are stored in the record. InternalPostEx and InternalCancel walk
// this list to settle the modified flags.
void TqxDataset::UpdateBlobFieldList(bool aBinding) {
    dsBlobFields.clear();
    if (!aBinding)
        return;
    for (int i = 0; i < FieldCount(); ++i)
        if (auto* blob = dynamic_cast<TqxBlobField*>(Fields(i)))
            if (blob->FieldKind() == fkData)
                dsBlobFields.push_back(blob);
}

void TqxDataset::CloseCursor() {
    // The block-read size outlives the close.
    const int blockReadSize = dsBlockReadSize;
    // The batch append state is reset first, so nothing of a batch carries over into the next
    // open.
    dsBatchAppend = 0;
    dsBatchAppendData.reset();
    dsBatchAppendSpare.reset();
    dsBatchAppendStartOffset.clear();
    dsBatchAppendRecordCount.clear();
    dsBatchAppendBlobs.clear();
    TqxBaseDataSet::CloseCursor();
    dsBlockReadStream.reset();
    dsBlockReadCount = dsBlockReadPos = 0;
    dsBlockReadEof = false;
    // Gives the saved size back after the stream and counters were cleared; DoAfterOpen starts
    // block reading again from it at the next open.
    SetBlockReadSize(blockReadSize);
    ReleaseAbstractCursor();
    FreeFieldMappers();
    // Data set and inner cursor can each start the close. If the cursor started it, it is not
    // closed a second time; if the data set did, disClosing makes ShutdownFromCursor return at
    // once when the cursor calls back. The flag is removed on failure as well, or later shutdowns
    // would be ignored.
    if (!dsInternalState.Contains(disShutdownFromCursor)) {
        dsInternalState.Include(disClosing);
        try {
            dsCursor->Close();
        } catch (...) {
            dsInternalState.Exclude(disClosing);
            throw;
        }
        dsInternalState.Exclude(disClosing);
    }
}

void TqxDataset::InternalClose() {
    AfterInternalClose();
}

// The descriptor pointers are just forgotten, not freed. The cursor pointer is set to null before
// the object is freed, so code that runs during the freeing finds no cursor instead of a dying
// one.
void TqxDataset::ReleaseAbstractCursor() {
    ds_Dictionary = nullptr;
    dsTableDescriptor = nullptr;
    dsFieldsDescriptor = nullptr;
    dsRecRevField = false;
    dsExprFilter = 0;
    dsFuncFilter = 0;
    if (TqxAbstractCursor* cursor = std::exchange(dsAbstractCursor, nullptr))
        TqxAbstractServerObject::Free(cursor);
    InvalidateLookupCursor();
}

// The way in when the inner cursor closes first. disShutdownFromCursor tells CloseCursor not to
// call back into it, and it is taken away again even when Close fails.
void TqxDataset::ShutdownFromCursor() {
    if (dsInternalState.Contains(disClosing))
        return;
    dsInternalState.Include(disShutdownFromCursor);
    try {
        Close();
    } catch (...) {
        dsInternalState.Exclude(disShutdownFromCursor);
        throw;
    }
    dsInternalState.Exclude(disShutdownFromCursor);
}

// The qualified call runs the base class check itself, bypassing any override of CheckInactive.
void TqxDataset::CursorChanging() {
    TqxBaseDataSet::CheckInactive();
}

void TqxDataset::DoAfterOpen() {
    // InternalOpen may have set this flag to hold back single reads. The user's own setting
    // returns here, before block reading starts and before the base class step runs.
    dsInternalWriteOnly = dsWriteOnly;
    if (dsBlockReadSize > 0)
        SetBlockReadSize(dsBlockReadSize);
    TqxBaseDataSet::DoAfterOpen();
}

// ---- Record buffers ------------------------------------------------------------------------

TqxRecordBuffer TqxDataset::AllocRecordBuffer() {
    // The whole buffer is zeroed, including bookmark and record information, so no data of a
    // previously used pool block shows through. The count backs the assertion in
    // SetupRecordBuffers.
    auto* buffer = static_cast<uint8_t*>(dsRecordBufferPool.Alloc());
    std::memset(buffer, 0, size_t(dsRecordBufferSize));
    ++dsRecordBufferCount;
    return buffer;
}

void TqxDataset::FreeRecordBuffer(TqxRecordBuffer& aBuffer) {
    if (aBuffer == nullptr)
        return;
    dsRecordBufferPool.Dispose(aBuffer);
    --dsRecordBufferCount;
}

void TqxDataset::dsFreeOldValues() {
    if (dsOldValuesBuffer)
        FreeRecordBuffer(dsOldValuesBuffer);
    dsOldValuesBuffer = nullptr;
}

// ---- Fetching --------------------------------------------------------------------------------

TqxGetResult TqxDataset::GetRecord(TqxRecordBuffer aBuffer, TqxGetMode aGetMode, bool aDoCheck) {
    // Block reads take their records from the batch (BlockReadNext).
    if (State() == dsBlockRead)
        return grEOF;
    // Reads one record with its bookmark and turns the engine's code into a result. The chosen
    // branch supplies the code; the shared switch at the end completes the buffer or reports the
    // boundary.
    uint32_t code;
    // The bookmark of the record read: a step reads it in the same engine
    // call; the current record asks for it after the read.
    uint32_t bookmarkCode = 0;
    if (aGetMode == gmCurrent) {
        // Nothing is read in this mode, so the current record is answered as if the cursor stood
        // before the first one.
        if (dsInternalWriteOnly) {
            code = qxeAtBeginningOfTable;
        } else if (dsCurrentRecordRead != nullptr) {
            std::memcpy(aBuffer, dsCurrentRecordRead, size_t(dsRecordLength));
            dsCurrentRecordRead = nullptr;
            code = 0;
        } else {
            code = dsAbstractCursor->RecordGet(qxltNoLock, aBuffer);
        }
        if (code == 0)
            bookmarkCode = dsAbstractCursor->GetBookmark(aBuffer + dsOffsetBookmark, bookmarkSize_);
    } else {
        const bool next = aGetMode == gmNext;
        // A flipped order turns the direction round: gmNext with dsFlipOrder set steps backward in
        // the engine, and gmPrior steps forward.
        const bool forward = next != dsFlipOrder;
        if (dsInternalWriteOnly) {
            code = next ? qxeAtEndOfTable : qxeAtBeginningOfTable;
        } else {
            // A filter timeout leads to another attempt with the same buffer unless the handler
            // asks to cancel. If it does, the timeout code falls through to the default case
            // below.
            for (;;) {
                code = dsAbstractCursor->RecordGetStep(forward, qxltNoLock, aBuffer,
                                                       aBuffer + dsOffsetBookmark, bookmarkSize_,
                                                       bookmarkCode);
                if (code != qxeFilterTimedOut || DoServerFilterTimeout())
                    break;
            }
        }
    }
    switch (code) {
    case 0:
        // The record information must be complete before calculated fields are worked out. The
        // bfCurrent flag is also what KeyAsVariant requires before it trusts the bookmark.
        qxPutLE32(aBuffer + dsOffsetRecInfos, 0);
        aBuffer[dsOffsetRecInfos + 4] = bfCurrent;
        dsCheck(bookmarkCode);
        GetCalcFields(aBuffer);
        return grOK;
    case qxeAtBeginningOfTable:
        // The engine's boundaries are exchanged for a flipped order. A gmNext that steps backward
        // and meets the beginning of the table has reached the end of the data set, hence grEOF.
        return dsFlipOrder ? grEOF : grBOF;
    case qxeAtEndOfTable:
        return dsFlipOrder ? grBOF : grEOF;
    default:
        // Some failures are raised even when the caller asked for no check: a timeout, and codes
        // whose upper part is 0x28, such as 0x2803. Others are returned as grError.
        if (aDoCheck || (code >> 8) == 0x28 || code == qxeTimedOut)
            dsRaise(this, code);
        return grError;
    }
}

// An identifier of 0 means that this filter was not built.
void TqxDataset::ActivateFilters() {
    for (TqxFilterID filter : {dsExprFilter, dsFuncFilter})
        if (filter != 0)
            dsCheck(dsAbstractCursor->FilterActivate(filter));
}

void TqxDataset::DeactivateFilters() {
    for (TqxFilterID filter : {dsExprFilter, dsFuncFilter})
        if (filter != 0)
            dsCheck(dsAbstractCursor->FilterDeactivate(filter));
}

// Returns true to give up. Without a handler the answer is false, so GetRecord goes on trying.
bool TqxDataset::DoServerFilterTimeout() {
    bool cancel = false;
    if (dsOnServerFilterTimeout)
        dsOnServerFilterTimeout(*this, cancel);
    return cancel;
}

void TqxDataset::InternalFirst() {
    // The cursor is placed at the edge and not on a record, so the following gmNext fetches the
    // first one. In flipped order that edge is the end of the table.
    if (!dsInternalWriteOnly)
        dsCheck(dsFlipOrder ? dsAbstractCursor->SetToEnd() : dsAbstractCursor->SetToBegin());
    dsRestartBlockRead();
}

void TqxDataset::InternalLast() {
    if (!dsInternalWriteOnly)
        dsCheck(dsFlipOrder ? dsAbstractCursor->SetToBegin() : dsAbstractCursor->SetToEnd());
}

// Reads the record afresh from the engine, without a lock, into the caller's memory, which must
// have room for the engine record. UpdateCursorPos comes first because the cursor may stand on
// another of the buffered records. Failures give false and no exception.
bool TqxDataset::GetCurrentRecord(uint8_t* aBuffer) {
    if (aBuffer == nullptr || IsEmpty() || dsInternalWriteOnly)
        return false;
    UpdateCursorPos();
    return dsAbstractCursor->RecordGet(qxltNoLock, aBuffer) == 0;
}

// ---- Bookmarks ------------------------------------------------------------------------------

TqxBookmarkFlag TqxDataset::GetBookmarkFlag(TqxRecordBuffer aBuffer) {
    // A record inside a block-read batch is not followed by the record information bytes, so there
    // is no flag to look at.
    if (State() == dsBlockRead)
        dsRaise(this, qxeCapabilityNotSupported, qxSBookmarkFlagInBlockRead);
    return TqxBookmarkFlag(aBuffer[dsOffsetRecInfos + 4]);
}

void TqxDataset::SetBookmarkFlag(TqxRecordBuffer aBuffer, TqxBookmarkFlag aValue) {
    if (State() == dsInactive || State() == dsBlockRead)
        return;
    aBuffer[dsOffsetRecInfos + 4] = uint8_t(aValue);
}

void TqxDataset::GetBookmarkData(TqxRecordBuffer aBuffer, void* aData) {
    std::memcpy(aData, aBuffer + dsOffsetBookmark, size_t(bookmarkSize_));
}

void TqxDataset::SetBookmarkData(TqxRecordBuffer aBuffer, const void* aData) {
    // No data means no record: the bookmark is zeroed and the flag becomes bfEOF, so KeyAsVariant
    // will not use it.
    if (aData == nullptr) {
        std::memset(aBuffer + dsOffsetBookmark, 0, size_t(bookmarkSize_));
        aBuffer[dsOffsetRecInfos + 4] = bfEOF;
        return;
    }
    std::memcpy(aBuffer + dsOffsetBookmark, aData, size_t(bookmarkSize_));
}

void TqxDataset::GetBookmarkData(TqxRecordBuffer aBuffer, TqxBookmark& aData) {
    aData.assign(aBuffer + dsOffsetBookmark, aBuffer + dsOffsetBookmark + bookmarkSize_);
}

void TqxDataset::SetBookmarkData(TqxRecordBuffer aBuffer, const TqxBookmark& aData) {
    // A bookmark of another size, an empty one included, cannot belong to the current index layout
    // and is treated as no bookmark.
    SetBookmarkData(aBuffer, aData.size() == size_t(bookmarkSize_)
                                 ? static_cast<const void*>(aData.data())
                                 : nullptr);
}

void TqxDataset::InternalGotoBookmark(const void* aBookmark) {
    if (dsInternalWriteOnly)
        return;
    if (aBookmark == nullptr)
        dsRaise(this, qxeBookmarksDoNotMatch);
    dsCheck(dsAbstractCursor->SetToBookmark(static_cast<const uint8_t*>(aBookmark), bookmarkSize_));
}

void TqxDataset::InternalGotoBookmark(const TqxBookmark& aBookmark) {
    if (dsInternalWriteOnly)
        return;
    // The size is compared before the raw bytes are handed on, since the pointer version has no
    // means of checking it and assumes bookmarkSize_ bytes.
    if (aBookmark.size() != size_t(bookmarkSize_))
        dsRaise(this, qxeBookmarksDoNotMatch);
    InternalGotoBookmark(static_cast<const void*>(aBookmark.data()));
}

// Uses the bookmark that GetRecord stored behind the engine record.
void TqxDataset::InternalSetToRecord(TqxRecordBuffer aBuffer) {
    InternalGotoBookmark(static_cast<const void*>(aBuffer + dsOffsetBookmark));
}

// An empty bookmark sorts after a filled one and two empty ones are equal, without asking the
// engine. The flipped order then reverses the sign: empty against filled gives 1 normally and -1
// when flipped.
int TqxDataset::CompareBookmarks(const TqxBookmark& aBookmark1, const TqxBookmark& aBookmark2) {
    int result;
    if (aBookmark1.empty() && aBookmark2.empty()) {
        result = 0;
    } else if (aBookmark1.empty()) {
        result = 1;
    } else if (aBookmark2.empty()) {
        result = -1;
    } else {
        CheckActive();
        int32_t relation = 0;
        // A failing comparison is an error, never an order.
        dsCheck(dsAbstractCursor->CompareBookmarks(aBookmark1.data(), aBookmark2.data(),
                                                   bookmarkSize_, relation));
        result = relation;
    }
    return dsFlipOrder ? -result : result;
}

bool TqxDataset::BookmarkValid(const TqxBookmark& aBookmark) {
    if (!Active() || aBookmark.empty() || dsInternalWriteOnly)
        return false;
    CheckBiDirectional();
    // The test below moves the engine cursor away from the active record, so the data set is told
    // beforehand that its idea of the position no longer holds. A bookmark is valid when both the
    // positioning and a read at that place succeed.
    CursorPosChanged();
    return dsAbstractCursor->SetToBookmark(aBookmark.data(), int32_t(aBookmark.size())) == 0 &&
           dsAbstractCursor->RecordGet(qxltNoLock, nullptr) == 0;
}

TqxVariant TqxDataset::KeyAsVariant() {
    // Batch records have no flag byte, so in place of the bfCurrent test the first call checks
    // that bookmarks can be used in this block read.
    if (State() == dsBlockRead) {
        dsCheckBlockReadBookmarks(qxSKeyAsVariantInBlockRead);
        const TqxRecordBuffer record = GetActiveRecBuf();
        if (record == nullptr || dsAbstractCursor == nullptr)
            return TqxVariant();
        TqxVariant value;
        dsCheck(
            dsAbstractCursor->BookmarkAsVariant(record + dsOffsetBookmark, bookmarkSize_, value));
        return value;
    }
    TqxRecordBuffer buffer = GetActiveRecBuf();
    // A buffer that is not flagged as current, such as a newly inserted record, has no usable
    // bookmark and yields an empty variant.
    if (buffer == nullptr || dsAbstractCursor == nullptr ||
        buffer[dsOffsetRecInfos + 4] != bfCurrent)
        return TqxVariant();
    TqxVariant value;
    dsCheck(dsAbstractCursor->BookmarkAsVariant(buffer + dsOffsetBookmark, bookmarkSize_, value));
    return value;
}

// ---- Record numbers and count ---------------------------------------------------------------

bool TqxDataset::IsSequenced() {
    // The null test of the cursor has to precede the engine call, which is the last of the
    // conditions.
    return !IsUniDirectional() && dsOptions.Contains(dsoRecNoSupport) && dsAbstractCursor &&
           dsAbstractCursor->RecNoSupported() == 0;
}

// Answers -1 when there is no number to give. The cursor is first moved to the active record,
// because the engine reports the number of its own position.
int TqxDataset::GetRecNo() {
    if (!Active() || !IsSequenced() || IsEmpty())
        return -1;
    UpdateCursorPos();
    int32_t number = -1;
    return dsAbstractCursor->RecNoGet(number, dsFlipOrder) == 0 ? number : -1;
}

void TqxDataset::SetRecNoValue(int aValue) {
    if (!Active() || !IsSequenced())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    // Reading and setting both pass dsFlipOrder, so a number obtained from GetRecNo leads back to
    // the same record. The buffers are refilled around the new position just when the engine
    // accepted it.
    if (dsAbstractCursor->RecNoSet(aValue, dsFlipOrder) == 0) {
        Resync({rmCenter});
        DoAfterScroll();
    }
}

int TqxDataset::GetRecordCount() {
    CheckActive();
    uint32_t count = 0;
    dsCheck(dsAbstractCursor->GetRecordCount(count, false));
    return int(count);
}

// ---- The active buffer and field values
// ------------------------------------------------------------

TqxRecordBuffer TqxDataset::GetActiveRecBuf() {
    // The single place that ties the state to a buffer; field reads and writes, BLOB access and
    // KeyAsVariant go through it. Null means that there is no record, and callers must be ready
    // for that.
    switch (State()) {
    case dsBrowse:
        return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
        return ActiveBuffer();
    case dsSetKey:
        return GetKeyRecBuf();
    case dsCalcFields:
        return CalcBuffer();
    case dsFilter:
        // A record set for filtering takes precedence over the general filter buffer.
        return dsRecordToFilter ? dsRecordToFilter : FilterBuffer();
    case dsOldValue:
        // This snapshot is made by DataEvent on entering dsEdit and is null at other times.
        return dsOldValuesBuffer;
    case dsBlockRead:
        if (IsEmpty() || !dsBlockReadStream || dsBlockReadCount == 0)
            return nullptr;
        // Each batch record is preceded by four bytes that are skipped here: at stream position
        // 200 the record starts at byte 204. The result points into the stream's memory and is
        // good until the position or the batch changes.
        return dsBlockReadStream->Memory() + dsBlockReadStream->Position() + 4;
    default:
        return nullptr;
    }
}

// Touches just the part between the bookmark and the record information.
void TqxDataset::ClearCalcFields(TqxRecordBuffer aBuffer) {
    if (CalcFieldsSize() > 0)
        std::memset(aBuffer + dsOffsetCalcFlds, 0, CalcFieldsSize());
}

// Returning false means null or no record. Passing a null aBuffer is allowed and asks whether
// there is a value without copying it.
bool TqxDataset::GetFieldData(TqxField* aField, void* aBuffer) {
    TqxRecordBuffer buffer = GetActiveRecBuf();
    if (buffer == nullptr)
        return false;
    const int fieldNo = aField->FieldNo();
    // Numbers below 1 belong to fields outside the engine record, which live in the calculated
    // part of the buffer. They can be read in the listed states only.
    if (fieldNo < 1) {
        const TqxDataSetState state = State();
        if (state != dsBrowse && state != dsEdit && state != dsInsert && state != dsCalcFields &&
            state != dsBlockRead)
            return false;
        // A batch record has no calculated fields: they were computed into
        // the temporary buffer.
        if (state == dsBlockRead)
            buffer = TempBuffer();
        return GetCalcFieldData(buffer + dsOffsetCalcFlds, *aField, aBuffer);
    }
    // Field numbers start at 1 and the descriptor counts from 0, hence fieldNo - 1 here, while the
    // mapper tables use the number directly.
    if (dsFieldsDescriptor->IsRecordFieldNullFast(fieldNo - 1, buffer))
        return false;
    const TqxVclMapperMethod& map = dsMapperOrbelleToVcl[size_t(fieldNo)];
    if (!map)
        return false;
    if (aBuffer != nullptr)
        map(buffer + dsMapperFieldOffset[size_t(fieldNo)], aBuffer);
    return true;
}

// A shortcut for text fields. The return value says whether the question was settled here; if it
// is false, the caller has to read the field another way. aPresent tells a value from null.
bool TqxDataset::GetFieldText(TqxField* aField, std::u16string& aText, bool& aPresent) {
    const int fieldNo = aField->FieldNo();
    if (fieldNo < 1 || size_t(fieldNo) >= dsMapperOrbelleToVcl.size())
        return false;
    const TqxVclMapperMethod& map = dsMapperOrbelleToVcl[size_t(fieldNo)];
    TqxRecordBuffer buffer = GetActiveRecBuf();
    if (!map || buffer == nullptr ||
        dsFieldsDescriptor->IsRecordFieldNullFast(fieldNo - 1, buffer)) {
        // As GetFieldData answers them: no value.
        aPresent = false;
        return true;
    }
    // A negative field size is raised to 0 before the conversion to size_t, which would otherwise
    // turn it into a huge length.
    aPresent = qxShortStringText(map, buffer + dsMapperFieldOffset[size_t(fieldNo)],
                                 size_t(std::max(aField->Size(), 0)), aText);
    return aPresent;
}

// Lends a pointer into the record buffer so that plain values need no copy. True with a null
// pointer means the field is null; false means that this route does not fit the field. The pointer
// must not be kept past a change of the record or buffer.
bool TqxDataset::GetFieldBytes(TqxField* aField, const uint8_t*& aData) {
    aData = nullptr;
    const int fieldNo = aField->FieldNo();
    if (fieldNo < 1 || size_t(fieldNo) >= dsMapperPlainSize.size())
        return false;
    const size_t size = dsMapperPlainSize[size_t(fieldNo)];
    // The stored size has to equal the field's own data size, or the caller would read too few or
    // too many bytes.
    if (size == 0 || size != aField->DataSize())
        return false;
    // As GetFieldData answers: no value without a record or for null.
    TqxRecordBuffer buffer = GetActiveRecBuf();
    if (buffer != nullptr && !dsFieldsDescriptor->IsRecordFieldNullFast(fieldNo - 1, buffer))
        aData = buffer + dsMapperFieldOffset[size_t(fieldNo)];
    return true;
}

void TqxDataset::SetFieldData(TqxField* aField, const void* aBuffer) {
    const TqxDataSetState state = State();
    if (!qxDataSetWriteModes.Contains(state))
        RaiseError(qxSDataSetNotInEditingMode);
    TqxRecordBuffer buffer = GetActiveRecBuf();
    if (buffer == nullptr)
        RaiseError(qxSNoActiveBuffer);
    const int fieldNo = aField->FieldNo();
    if (fieldNo < 1) {
        SetCalcFieldData(buffer + dsOffsetCalcFlds, *aField, aBuffer);
    } else {
        // Fields of the engine record cannot be written while calculated fields are being worked
        // out. A read-only field may still be set as a search key, in a filter, or while
        // dsIgnoreReadOnly is above 0. An internal calculated field accepts a value just for a
        // search key.
        if (state == dsCalcFields ||
            (aField->ReadOnly() && state != dsSetKey && state != dsFilter &&
             dsIgnoreReadOnly <= 0) ||
            (aField->FieldKind() == fkInternalCalc && state != dsSetKey))
            dsRaise(aField, qxeFieldReadOnly);
        const TqxVclMapperMethod& map = dsMapperVclToOrbelle[size_t(fieldNo)];
        if (aBuffer == nullptr || !map) {
            // Clearing a stored BLOB notes its number, so that the engine BLOB is deleted at the
            // post and not now; a cancelled edit then loses nothing. The number has to be read
            // before the next statement sets the field to null. Batch appends are excluded, since
            // their BLOBs are kept in dsBatchAppendBlobs.
            int64_t blobNr = 0;
            if (aBuffer == nullptr && (state == dsEdit || state == dsInsert) &&
                dsBatchAppend <= 0 &&
                dsIsEngineBlobType(dsFieldsDescriptor->Field(fieldNo - 1)->Type()) &&
                !dsFieldsDescriptor->IsRecordFieldNullFast(fieldNo - 1, buffer) &&
                dsGetFieldBlobNr(buffer, uint32_t(fieldNo - 1), blobNr) == 0 && blobNr != 0)
                dsClearedBlobs.emplace_back(fieldNo - 1, blobNr);
            dsFieldsDescriptor->SetRecordField(fieldNo - 1, buffer, nullptr);
            // A cleared BLOB of a batch record drops what its stream wrote.
            if (state == dsInsert && size_t(fieldNo) <= dsBatchAppendBlobs.size() &&
                dsBatchAppendBlobs[size_t(fieldNo - 1)])
                dsBatchAppendBlobs[size_t(fieldNo - 1)]->SetSize(int64_t(0));
        } else {
            // The null mark must be removed as well as the bytes written, or GetFieldData would go
            // on reporting no value.
            dsFieldsDescriptor->SetRecordFieldNull(fieldNo - 1, buffer, false);
            map(aBuffer, buffer + dsMapperFieldOffset[size_t(fieldNo)]);
        }
    }
    FieldChanged(*aField);
}

// ---- Data events and the before/after steps
// -------------------------------------------------------

void TqxDataset::DataEvent(TqxDataEvent aEvent, intptr_t aInfo) {
    // Keeps the stored active flag of the current mode in step with the state. This and the
    // bookkeeping below run even while dsIgnoreDataEvents holds back the base class event.
    if (aEvent == deUpdateState) {
        if (Designing())
            dsActiveDesigntime = Active();
        else
            dsActiveRuntime = Active();
    }
    if (!dsIgnoreDataEvents)
        TqxBaseDataSet::DataEvent(aEvent, aInfo);
    if (aEvent == deUpdateState) {
        // Takes a copy of the whole buffer on entering an edit; validation, old value reads and
        // dsKeepClearedBlobs compare with it. An existing copy is reused, and leaving the edit
        // state returns it to the pool.
        if (State() == dsEdit && ActiveBuffer() != nullptr) {
            if (dsOldValuesBuffer == nullptr)
                dsOldValuesBuffer = AllocRecordBuffer();
            std::memcpy(dsOldValuesBuffer, ActiveBuffer(), size_t(dsRecordBufferSize));
        } else {
            dsFreeOldValues();
        }
        if (State() != dsInsert)
            dsFreeBatchBlobs();
        // The list of cleared BLOBs belongs to one edit or insert and must not reach the next
        // record.
        if (State() != dsEdit && State() != dsInsert)
            dsClearedBlobs.clear();
    }
}

// Open BLOB streams form a linked list, so a null head means that there are none.
void TqxDataset::CheckNoBlobStreams() {
    if (dsBlobStreamsHead != nullptr)
        RaiseError(qxSAllBlobStreamsMustBeFreed);
}

// As in the steps that follow, the check comes before the base class call, so a still open stream
// stops the operation before its event is raised.
void TqxDataset::DoBeforeCancel() {
    CheckNoBlobStreams();
    TqxBaseDataSet::DoBeforeCancel();
}
void TqxDataset::DoBeforeClose() {
    CheckNoBlobStreams();
    TqxBaseDataSet::DoBeforeClose();
}
void TqxDataset::DoBeforeDelete() {
    CheckNoBlobStreams();
    TqxBaseDataSet::DoBeforeDelete();
}
void TqxDataset::DoBeforeEdit() {
    CheckNoBlobStreams();
    TqxBaseDataSet::DoBeforeEdit();
}
void TqxDataset::DoBeforeInsert() {
    CheckNoBlobStreams();
    TqxBaseDataSet::DoBeforeInsert();
}
void TqxDataset::DoBeforePost() {
    CheckNoBlobStreams();
    TqxBaseDataSet::DoBeforePost();
}
void TqxDataset::DoBeforeRefresh() {
    CheckNoBlobStreams();
    TqxBaseDataSet::DoBeforeRefresh();
}
void TqxDataset::DoBeforeScroll() {
    CheckNoBlobStreams();
    TqxBaseDataSet::DoBeforeScroll();
    // SetActive consults this flag to recognise a close requested from within a scroll.
    // DoAfterScroll resets it after the base class call, so a close from that event is still
    // covered.
    dsInsideScroll = true;
}
void TqxDataset::DoAfterScroll() {
    TqxBaseDataSet::DoAfterScroll();
    dsInsideScroll = false;
}

// ---- Editing ------------------------------------------------------------------------------------

void TqxDataset::InternalInitRecord(TqxRecordBuffer aBuffer) {
    // Starts from an empty record, fills in the defaults and clears the four bytes of record
    // information. The defaults must follow InitRecord, which would otherwise wipe them.
    dsFieldsDescriptor->InitRecord(aBuffer);
    if (dsDefaultValueHandler)
        dsDefaultValueHandler->SetDefaultValuesInsert(aBuffer);
    qxPutLE32(aBuffer + dsOffsetRecInfos, 0);
}

void TqxDataset::InternalEdit() {
    if (dsInternalWriteOnly)
        dsRaise(this, qxeNoCurrentRecord);
    // Optimistic editing reads without a lock and therefore needs the record revision field to
    // notice changes by others. Otherwise the record is read under a write lock. Either way the
    // active buffer is filled anew, so the edit begins with the engine's current values.
    const bool optimistic = dsOptions.Contains(dsoOptimisticLocks);
    if (optimistic && !dsRecRevField)
        dsRaise(this, qxeCapabilityNotSupported, qxSRecRevRequired);
    dsCheck(dsAbstractCursor->RecordGet(optimistic ? qxltNoLock : qxltWriteLock, ActiveBuffer()));
}

// Posts an edit or an insert, keeping the record locked if asked. Defaults come before validation
// so that they are validated too, and cleared BLOBs are deleted just before the record is written.
// Insert defaults were already set by InternalInitRecord.
void TqxDataset::InternalPostEx(bool aKeepLock) {
    CheckRequiredFields();
    TqxRecordBuffer buffer = ActiveBuffer();
    if (State() == dsEdit) {
        if (dsDefaultValueHandler)
            dsDefaultValueHandler->SetDefaultValuesModify(buffer);
        if (dsValidationsHandler)
            dsValidationsHandler->ValidateRecord(dsOldValuesBuffer, buffer);
        dsDeleteClearedBlobs();
        uint32_t code = dsAbstractCursor->RecordModify(buffer, !aKeepLock);
        // With no lock held, another user may have removed the record during the edit, so both
        // codes are reported as a deletion by someone else.
        if (dsOptions.Contains(dsoOptimisticLocks) &&
            (code == qxeRecordDeleted || code == qxeNoCurrentRecord))
            code = qxeRecordDeletedByOther;
        // The BLOB deletions have to be taken back before dsCheck reports the failure, because
        // nothing after it would run then.
        if (code != 0)
            dsKeepClearedBlobs();
        dsCheck(code);
    } else if (State() == dsInsert) {
        if (dsValidationsHandler)
            dsValidationsHandler->ValidateRecord(nullptr, buffer);
        dsDeleteClearedBlobs();
        const uint32_t code =
            dsAbstractCursor->RecordInsert(aKeepLock ? qxltWriteLock : qxltNoLock, buffer);
        if (code != 0)
            dsKeepClearedBlobs();
        dsCheck(code);
    }
    // Reached after a successful write: the deletions are final and the written BLOBs belong to
    // the stored record, so InternalCancel must not free them later.
    dsClearedBlobs.clear();
    for (TqxBlobField* field : dsBlobFields)
        field->SetModified(false);
}

void TqxDataset::dsDeleteClearedBlobs() {
    for (size_t i = 0; i < dsClearedBlobs.size(); ++i) {
        const auto [fieldNo, blobNr] = dsClearedBlobs[i];
        if (const uint32_t code = dsAbstractCursor->BlobDelete(fieldNo, blobNr)) {
            // Cuts the list down to the deletions that went through, which are the ones to take
            // back. If the third of four fails, i is 2 and the first two remain.
            dsClearedBlobs.resize(i);
            dsKeepClearedBlobs();
            dsCheck(code);
        }
    }
}

void TqxDataset::dsKeepClearedBlobs() {
    // The deletions are taken back; those of the record's stored BLOBs are
    // asked again at the next post. A BLOB this edit made is gone already.
    std::erase_if(dsClearedBlobs, [this](const std::pair<int32_t, int64_t>& aCleared) {
        dsAbstractCursor->BlobFree(aCleared.first, aCleared.second);
        int64_t stored = 0;
        // True removes the entry. During an edit an entry survives if its number is still the one
        // in the old values: with 7 stored there, a cleared 7 is kept and a cleared 9 is dropped.
        // During an insert there are no stored values, so nothing is kept.
        return State() != dsEdit || dsOldValuesBuffer == nullptr ||
               dsGetFieldBlobNr(dsOldValuesBuffer, uint32_t(aCleared.first), stored) != 0 ||
               stored != aCleared.second;
    });
}

void TqxDataset::InternalAddRecord(TqxRecordBuffer aBuffer, bool) {
    if (dsValidationsHandler)
        dsValidationsHandler->ValidateRecord(nullptr, aBuffer);
    dsCheck(dsAbstractCursor->RecordInsert(qxltNoLock, aBuffer));
}

void TqxDataset::Post() {
    // In a batch append an inserted record goes to the batch through BatchPost and skips the
    // ordinary post with its events.
    if (dsBatchAppend > 0 && State() == dsInsert)
        BatchPost();
    else
        TqxBaseDataSet::Post();
}

void TqxDataset::PostAndEdit() {
    if (dsBatchAppend > 0)
        return;
    // Lets pending input reach the record first. That may change the state, so the test for an
    // edit follows it.
    UpdateRecord();
    if (State() != dsEdit && State() != dsInsert)
        return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforePost();
    // Posts through the variant that keeps the lock, so the record stays reserved between this
    // post and the edit that continues. A failure is passed to the OnPostError handler.
    CheckOperation(static_cast<TOperation>(&TqxDataset::InternalPostKeepLock), OnPostError());
    FreeFieldBuffers();
    SetState(dsEdit);
    // Asks for exactly the posted record; the steps after it finish the post events and then run
    // those of a new edit, without InternalEdit reading the record again.
    Resync({rmExact});
    DoAfterPost();
    DoBeforeEdit();
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    DoAfterEdit();
}

void TqxDataset::InternalCancel() {
    // The cleared BLOBs were merely noted, so forgetting them leaves the stored ones untouched.
    dsClearedBlobs.clear();
    // The BLOBs the cancelled edit wrote are given up.
    if (TqxRecordBuffer buffer = ActiveBuffer())
        for (TqxBlobField* field : dsBlobFields) {
            // An unmodified field still refers to the stored BLOB, which the cancelled edit did
            // not write.
            if (!field->Modified())
                continue;
            field->SetModified(false);
            int64_t blobNr = 0;
            dsGetFieldBlobNr(buffer, uint32_t(field->FieldNo() - 1), blobNr);
            if (blobNr != 0)
                dsAbstractCursor->BlobFree(field->FieldNo() - 1, blobNr);
        }
    // Only an edit has a record lock to release; an insert is finished here.
    if (State() != dsEdit)
        return;
    uint32_t code = dsAbstractCursor->RecordLockRelease(false);
    // In optimistic mode no lock was taken, so a record that has meanwhile been deleted is no
    // reason to fail.
    if (dsOptions.Contains(dsoOptimisticLocks) &&
        (code == qxeRecordDeleted || code == qxeNoCurrentRecord))
        code = 0;
    // While closing, a failed release is disregarded so that it does not prevent the close.
    if (dsDeactivating)
        return;
    dsCheck(code);
}

void TqxDataset::InternalDelete() {
    if (dsInternalWriteOnly)
        return;
    const uint32_t code = dsAbstractCursor->RecordDelete(ActiveBuffer());
    // Codes whose upper part is 0x22, such as 0x2201, are tolerated; other failures are raised.
    if (code != 0 && (code >> 8) != 0x22)
        dsRaise(this, code);
    if (State() == dsEdit && ActiveBuffer() != nullptr)
        InternalInitRecord(ActiveBuffer());
}

// ---- BLOBs
// ----------------------------------------------------------------------------------------

void TqxDataset::dsLinkBlobStream(TqxBaseBlobStream* aStream) {
    // Appends the stream to a doubly linked list whose links are inside the streams themselves, so
    // no memory is needed. The list does not own them.
    aStream->bbsDataSetPrev = dsBlobStreamsTail;
    aStream->bbsDataSetNext = nullptr;
    if (dsBlobStreamsTail)
        dsBlobStreamsTail->bbsDataSetNext = aStream;
    else
        dsBlobStreamsHead = aStream;
    dsBlobStreamsTail = aStream;
}

// The comparisons with head and tail make this harmless for a stream that is not in the list: its
// links are null and it is neither end, so nothing changes. Clearing the links makes a second call
// harmless too.
void TqxDataset::dsUnlinkBlobStream(TqxBaseBlobStream* aStream) {
    if (aStream->bbsDataSetPrev)
        aStream->bbsDataSetPrev->bbsDataSetNext = aStream->bbsDataSetNext;
    else if (dsBlobStreamsHead == aStream)
        dsBlobStreamsHead = aStream->bbsDataSetNext;
    if (aStream->bbsDataSetNext)
        aStream->bbsDataSetNext->bbsDataSetPrev = aStream->bbsDataSetPrev;
    else if (dsBlobStreamsTail == aStream)
        dsBlobStreamsTail = aStream->bbsDataSetPrev;
    aStream->bbsDataSetPrev = aStream->bbsDataSetNext = nullptr;
}

uint32_t TqxDataset::dsGetFieldBlobNr(const uint8_t* aBuffer, uint32_t aFieldNo,
                                      int64_t& aBlobNr) const {
    bool isNull = true;
    uint8_t value[8] = {};
    dsFieldsDescriptor->GetRecordField(int32_t(aFieldNo), aBuffer, isNull, value);
    // A null field is reported as BLOB number 0, which the callers read as "no BLOB". The number
    // is stored in little-endian order whatever the platform.
    aBlobNr = isNull ? 0 : int64_t(qxGetLE64(value));
    return 0;
}

uint32_t TqxDataset::dsSetFieldBlobNr(uint8_t* aBuffer, uint32_t aFieldNo, int64_t aBlobNr) const {
    // The reverse of dsGetFieldBlobNr: number 0 is stored as null.
    if (aBlobNr == 0) {
        dsFieldsDescriptor->SetRecordField(int32_t(aFieldNo), aBuffer, nullptr);
        return 0;
    }
    uint8_t value[8];
    qxPutLE64(value, uint64_t(aBlobNr));
    dsFieldsDescriptor->SetRecordField(int32_t(aFieldNo), aBuffer, value);
    return 0;
}

// Makes sure the record has a BLOB to write to. An existing number is used; otherwise a BLOB is
// created and its number stored in the record. If creation fails, the record is unchanged and
// aBlobNr stays 0.
uint32_t TqxDataset::dsPrepareFieldBlob(uint8_t* aBuffer, uint32_t aFieldNo, int64_t& aBlobNr) {
    dsGetFieldBlobNr(aBuffer, aFieldNo, aBlobNr);
    if (aBlobNr != 0)
        return 0;
    int64_t made = 0;
    if (const uint32_t code = dsAbstractCursor->BlobCreate(int32_t(aFieldNo), made))
        return code;
    aBlobNr = made;
    return dsSetFieldBlobNr(aBuffer, aFieldNo, made);
}

uint32_t TqxDataset::dsTruncateFieldBlob(uint8_t* aBuffer, uint32_t aFieldNo, int64_t aLength) {
    int64_t blobNr = 0;
    dsGetFieldBlobNr(aBuffer, aFieldNo, blobNr);
    // A missing BLOB has length 0, so cutting it to 0 succeeds without an engine call and any
    // other length is an invalid offset.
    if (blobNr == 0)
        return aLength != 0 ? qxeInvalidBlobOffset : 0;
    return dsAbstractCursor->BlobTruncate(int32_t(aFieldNo), blobNr, uint32_t(aLength));
}

TqxBlobStreamPtr TqxDataset::CreateBlobStream(TqxField* aField, TqxBlobStreamMode aMode) {
    if (aField == nullptr)
        dsRaise(this, qxeInvalidParameter);
    CheckActive();
    if (aField->FieldKind() != fkData || aField->FieldNo() < 1 ||
        dynamic_cast<TqxBlobField*>(aField) == nullptr ||
        !dsIsEngineBlobType(dsFieldsDescriptor->Field(aField->FieldNo() - 1)->Type()))
        dsRaise(aField, qxeNotABlob);
    // The source depends on where the bytes are: in the block-read batch, in the batch being
    // appended, or in the engine. The special cases must be tested first, since the ordinary
    // stream expects an engine BLOB. Its last argument selects the old values.
    if (State() == dsBlockRead && dsBlockReadOptions.Contains(gboBlobs))
        return TqxBlobStreamPtr(new TqxBlockModeBlobStream(aField, this, aMode));
    if (State() == dsInsert && dsBatchAppend > 0)
        return TqxBlobStreamPtr(new TqxBatchAppendBlobStream(aField, this, aMode));
    return TqxBlobStreamPtr(new TqxBlobStream(aField, this, aMode, State() == dsOldValue));
}

void TqxDataset::CloseBlob(TqxField* aField) {
    // A BLOB that came with a block-read batch is no engine BLOB: its field
    // holds its place in the batch.
    if (State() == dsBlockRead && dsBlockReadOptions.Contains(gboBlobs))
        return;
    TqxRecordBuffer buffer = GetActiveRecBuf();
    if (buffer == nullptr || aField == nullptr || aField->FieldNo() < 1)
        return;
    // A BLOB the record being edited has written belongs to that record
    // until it is posted or cancelled: freeing it now would throw the
    // written bytes away (the engine deletes a BLOB created and then freed).
    if ((State() == dsEdit || State() == dsInsert) && aField->Modified())
        return;
    const uint32_t fieldNo = uint32_t(aField->FieldNo() - 1);
    int64_t blobNr = 0;
    dsGetFieldBlobNr(buffer, fieldNo, blobNr);
    if (blobNr == 0)
        return;
    const uint32_t code = dsAbstractCursor->BlobFree(int32_t(fieldNo), blobNr);
    // With this code the number in the record no longer refers to a usable BLOB, so the field is
    // set to null and the call counts as successful.
    if (code == qxeBlobModified)
        dsSetFieldBlobNr(buffer, fieldNo, 0);
    else if (code != 0)
        dsRaise(aField, code);
}

// Replaces the field's content by a BLOB that refers to a file. A wrong argument or engine failure
// is returned as a code, whereas a wrong state or a missing buffer raises an exception.
uint32_t TqxDataset::AddFileBlobEx(TqxField* aField, const char16_t* aFileName) {
    if (aFileName == nullptr)
        return qxeInvalidParameter;
    CheckActive();
    if (State() != dsEdit && State() != dsInsert)
        RaiseError(qxSDataSetNotInEditingMode);
    TqxRecordBuffer buffer = GetActiveRecBuf();
    if (buffer == nullptr)
        RaiseError(qxSNoActiveBuffer);
    if (aField == nullptr || aField->FieldKind() != fkData || aField->FieldNo() < 1 ||
        !dsIsEngineBlobType(dsFieldsDescriptor->Field(aField->FieldNo() - 1)->Type()))
        return qxeNotABlob;
    const uint32_t fieldNo = uint32_t(aField->FieldNo() - 1);
    int64_t blobNr = 0;
    dsGetFieldBlobNr(buffer, fieldNo, blobNr);
    if (blobNr != 0) {
        // The present BLOB is emptied and freed before its number is overwritten, because
        // afterwards nothing in the record would lead to it.
        if (const uint32_t code = dsAbstractCursor->BlobTruncate(int32_t(fieldNo), blobNr, 0))
            return code;
        const uint32_t code = dsAbstractCursor->BlobFree(int32_t(fieldNo), blobNr);
        if (code == qxeBlobModified)
            dsSetFieldBlobNr(buffer, fieldNo, 0);
        else if (code != 0)
            return code;
    }
    int64_t made = 0;
    if (const uint32_t code = dsAbstractCursor->BlobCreateFile(int32_t(fieldNo), aFileName, made))
        return code;
    dsSetFieldBlobNr(buffer, fieldNo, made);
    // Marked as modified, the BLOB is left alone by CloseBlob during the edit and given up by
    // InternalCancel if the edit is dropped.
    aField->SetModified(true);
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(aField));
    return 0;
}

void TqxDataset::AddFileBlob(TqxField* aField, const char16_t* aFileName) {
    // The exception names the field when there is one and the data set otherwise.
    if (const uint32_t code = AddFileBlobEx(aField, aFileName))
        dsRaise(aField ? static_cast<const TqxComponent_BCB*>(aField) : this, code);
}

// ---- Positioning, copying, locks, streams
// ----------------------------------------------------------

void TqxDataset::GotoCurrent(TqxDataset* aDataSet) {
    CheckBiDirectional();
    CheckBrowseMode();
    if (dsInternalWriteOnly)
        return;
    if (aDataSet != this) {
        // Both sides must be free of pending edits. The other cursor is first moved to its active
        // record, since it may stand on another buffered one, and then its position is taken over.
        // Cursors from different sessions are refused.
        aDataSet->CheckBrowseMode();
        if (aDataSet->Session() != Session())
            dsRaise(this, qxeCursorOfAnotherTable);
        aDataSet->UpdateCursorPos();
        dsCheck(dsAbstractCursor->SetToCursor(aDataSet->dsAbstractCursor));
    }
    DoBeforeScroll();
    Resync({rmExact, rmCenter});
    DoAfterScroll();
}

void TqxDataset::DeleteRecords() {
    CheckActive();
    // A pending edit is given up, not posted, since its record is about to be deleted.
    if (State() == dsEdit || State() == dsInsert)
        Cancel();
    CheckBiDirectional();
    CheckBrowseMode();
    if (dsInternalWriteOnly)
        return;
    DoBeforeScroll();
    dsCheck(dsAbstractCursor->DeleteRecords());
    // The old position is gone with the records, so the cursor returns to the start before the
    // buffers are refilled.
    InternalFirst();
    Resync({});
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

void TqxDataset::CopyRecords(TqxDataset* aSrcTable, bool aCopyBLOBs, uint32_t aMaxTransSize) {
    CheckActive();
    aSrcTable->CheckActive();
    CheckBiDirectional();
    CheckBrowseMode();
    aSrcTable->CheckBrowseMode();
    if (aSrcTable->Session() != Session())
        dsRaise(this, qxeDifferentSessions);
    // The source's cursor does the work with this data set's cursor as the target, which is why
    // both must be in one session. Without aCopyBLOBs the BLOB contents are not copied. The
    // buffers are then refilled so that the new records can appear.
    dsCheck(aSrcTable->dsAbstractCursor->CopyRecords(
        dsAbstractCursor, aCopyBLOBs ? qxbcmCopyFull : qxbcmNoCopy, aMaxTransSize));
    Resync({});
}

void TqxDataset::CopyRecordsEx(TqxDataset* aSrcTable, bool aCopyBLOBs, uint32_t aMaxTransSize,
                               bool aCheckValFields) {
    CheckActive();
    aSrcTable->CheckActive();
    CheckBiDirectional();
    CheckBrowseMode();
    aSrcTable->CheckBrowseMode();
    if (aSrcTable->Session() != Session())
        dsRaise(this, qxeDifferentSessions);
    // As CopyRecords, with aCheckValFields passed on to the engine as well.
    dsCheck(aSrcTable->dsAbstractCursor->CopyRecordsEx(dsAbstractCursor,
                                                       aCopyBLOBs ? qxbcmCopyFull : qxbcmNoCopy,
                                                       aMaxTransSize, aCheckValFields));
    Resync({});
}

void TqxDataset::RecordCountAsync(TqxAbstractTaskInfo*& aTaskInfo) {
    CheckActive();
    // Cleared first, so the caller does not find an old pointer if the request fails.
    aTaskInfo = nullptr;
    dsCheck(dsAbstractCursor->GetRecordCountAsync(aTaskInfo));
}

uint32_t TqxDataset::GetAutoIncValue() {
    CheckActive();
    uint32_t value = 0;
    dsCheck(dsAbstractCursor->AutoIncGet(value));
    return value;
}

void TqxDataset::SetAutoIncValue(uint32_t aValue) {
    CheckActive();
    dsCheck(dsAbstractCursor->AutoIncSet(aValue));
}

void TqxDataset::DoTableLock(TqxLockType aLockType, bool aAcquire) {
    CheckActive();
    dsCheck(aAcquire ? dsAbstractCursor->TableLockAcquire(aLockType)
                     : dsAbstractCursor->TableLockRelease(aLockType, false));
}

void TqxDataset::UnlockTableAll() {
    CheckActive();
    dsCheck(dsAbstractCursor->TableLockRelease(qxltNoLock, true));
}

TqxLockPresent TqxDataset::IsTableLocked(TqxLockType aLockType) {
    CheckActive();
    // Preset to "not at all", in case the call leaves it untouched.
    TqxLockPresent present = lpNotAtAll;
    dsCheck(dsAbstractCursor->TableIsLocked(aLockType, present));
    return present;
}

TqxLockPresent TqxDataset::IsRecordLocked() {
    CheckActive();
    CheckBiDirectional();
    if (IsEmpty())
        return lpNotAtAll;
    // The engine answers for the record its cursor stands on, so the cursor is aligned with the
    // active record first. An empty data set has no record that could be locked.
    UpdateCursorPos();
    TqxLockPresent present = lpNotAtAll;
    dsCheck(dsAbstractCursor->RecordIsLocked(qxltWriteLock, present));
    return present;
}

void TqxDataset::GetStreamList(TStringList& aStreams) {
    CheckActive();
    dsCheck(dsAbstractCursor->TableStreamGetList(aStreams));
}

void TqxDataset::WriteStream(std::u16string_view aName, TStream& aStream) {
    CheckActive();
    dsCheck(dsAbstractCursor->TableStreamWrite(aName, aStream));
}

void TqxDataset::ReadStream(std::u16string_view aName, TStream& aStream) {
    dsCheck(ReadStreamEx(aName, aStream));
}

// Returns the engine's code for callers that want to deal with a failed read themselves;
// ReadStream passes the same code to dsCheck.
uint32_t TqxDataset::ReadStreamEx(std::u16string_view aName, TStream& aStream) {
    CheckActive();
    return dsAbstractCursor->TableStreamRead(aName, aStream);
}

void TqxDataset::DeleteStream(std::u16string_view aName) {
    CheckActive();
    dsCheck(dsAbstractCursor->TableStreamDelete(aName));
}

// ---- Provider support
// ------------------------------------------------------------------------------

void TqxDataset::PSStartTransaction() {
    // Going through Database() resolves a pending alias, so the transaction starts on the right
    // database. Without a database nothing happens.
    if (TqxDatabase* database = Database())
        database->StartTransaction(false);
}

void TqxDataset::PSEndTransaction(bool aCommit) {
    if (TqxDatabase* database = Database()) {
        if (aCommit)
            database->Commit();
        else
            database->Rollback();
    }
}

bool TqxDataset::PSInTransaction() {
    TqxDatabase* database = Database();
    // The database must exist and be active before it is asked about a transaction.
    return database && database->Active() && database->InTransaction();
}

std::unique_ptr<EqxUpdateError> TqxDataset::PSGetUpdateException(const std::exception& aError,
                                                                 const EqxUpdateError* aPrevious) {
    // An engine error keeps its own code in the update error, together with the code of the
    // previous one, or 0 if there was none. Other exceptions are left to the base class.
    if (const auto* error = dynamic_cast<const EqxDatabaseError*>(&aError))
        return std::make_unique<EqxUpdateError>(*error,
                                                aPrevious ? aPrevious->UpdateErrorCode() : 0,
                                                int(error->GetErrorCode()));
    return TqxBaseDataSet::PSGetUpdateException(aError, aPrevious);
}

void TqxDataset::PSReset() {
    TqxBaseDataSet::PSReset();
    if (Active())
        First();
}
