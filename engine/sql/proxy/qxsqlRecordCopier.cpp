/*
 * Carries a record from source to target buffers, deciding as much as possible while the field
 * pairs are registered so that little is left to do per record. Add sorts a pair by table kind,
 * BLOB handling and type, and either makes a field copier or parks the pair while a move of the
 * whole record is still possible. The first Execute settles that question for good and later calls
 * follow its answer. The field copiers share one record layout: data at the field's offset, null
 * bitmap right after the logical record length. They hold fixed addresses into the target buffer
 * but ask the source table for its buffer on each run.
 */
#include "engine/sql/proxy/qxsqlRecordCopier.h"

#include <algorithm>
#include <cstring>

#include "engine/mappers/qxsdFieldMapperBase.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace {

// Raised by copier constructors that are handed a pair they cannot hold. The throw leaves Add
// before anything is appended to the copier list.
[[noreturn]] void qxrcAssertionFailure() {
    throw EqxInternalSQLException("Assertion failure");
}

// The null bit of field n: bit (n & 7) of byte n >> 3 from the bitmap (the
// bitmap's little-endian 32-bit words put it there).
inline bool qxrcIsNull(const uint8_t* aBitmap, int32_t aField) {
    // Field 10, for example, is bit 2 of byte 1: 10 >> 3 is 1 and 10 & 7 is 2.
    return (aBitmap[aField >> 3] >> (aField & 7)) & 1;
}

// Changes one bit and keeps the other seven of the byte, which belong to neighbouring fields. For
// field 10 the mask is 4.
inline void qxrcSetNull(uint8_t* aBitmap, int32_t aField, bool aNull) {
    if (aNull)
        aBitmap[aField >> 3] = uint8_t(aBitmap[aField >> 3] | (1u << (aField & 7)));
    else
        aBitmap[aField >> 3] = uint8_t(aBitmap[aField >> 3] & ~(1u << (aField & 7)));
}

// The 256-bit set of the narrow forms: field numbers above 255 never count
// as null and are never written (Add gives them none).
inline bool qxrcIsNullNarrow(const uint8_t* aBitmap, int32_t aField) {
    return aField <= 255 && qxrcIsNull(aBitmap, aField);
}

inline void qxrcSetNullNarrow(uint8_t* aBitmap, int32_t aField, bool aNull) {
    if (aField <= 255)
        qxrcSetNull(aBitmap, aField, aNull);
}

// Picks a fixed move size for the simple types, so that the blit copier can use a constant byte
// count. A type not listed falls to ctOther and moves the length in its descriptor, which is what
// texts of varying field length need.
TqxSqlCopyType qxrcCopyType(TqxFieldType aType) {
    switch (aType) {
    case qxtBoolean:
    case qxtChar:
    case qxtByte:
    case qxtInt8:
        return ct1;
    case qxtWideChar:
    case qxtWord16:
    case qxtInt16:
        return ct2;
    case qxtDouble:
    case qxtCurrency:
    case qxtDateTime:
        return ct8;
    case qxtExtended:
        return ct10;
    case qxtWord32:
    case qxtInt32:
    case qxtAutoInc:
    case qxtSingle:
    case qxtDate:
    case qxtTime:
    case qxtRecRev:
        return ct4;
    default:
        return ctOther;
    }
}

} // namespace

// Add asks this for pairs with a meta table on either side. A calculated field is refused because
// a blit reads the record buffer, whereas such a field has to be asked for its value; a refused
// pair goes to TqxSqlCalcFieldCopier.
bool qxSqlFieldProxiesBlitCompatible(TqxSqlServerFieldProxy* aField1,
                                     TqxSqlServerFieldProxy* aField2) {
    return aField1->RealType() == aField2->RealType() &&
           aField1->GetPhysicalSize() == aField2->GetPhysicalSize() &&
           !aField1->FCalculatedField && !aField2->FCalculatedField;
}

// ---- TqxSqlRecordCopier ------------------------------------------------------

TqxSqlRecordCopier::TqxSqlRecordCopier(bool aCopyBlobs, bool aIsView)
    : FCopyBlobs(aCopyBlobs), IsView(aIsView) {}

TqxSqlRecordCopier::~TqxSqlRecordCopier() = default;

// Makes three decisions in turn: which copier suits the pair, whether the pairs so far still form
// a whole record, and whether the copier is made now or parked. Copiers end up in the list in the
// order of the Add calls.
void TqxSqlRecordCopier::Add(TqxSqlServerFieldProxy* aSource, TqxSqlServerFieldProxy* aTarget) {
    TqxSqlServerTableProxy* sourceTable = aSource->OwnerTable();
    TqxSqlServerTableProxy* targetTable = aTarget->OwnerTable();
    const bool narrow = aSource->Index() <= 255 && aTarget->Index() <= 255;
    std::unique_ptr<TqxSqlAbstractFieldCopier> copier;
    bool blitPair = false;
    // A converting copier, made below or when needed.
    bool converting = false;
    // One meta table on either side rules out the block move for the whole copier, including pairs
    // added earlier; those are then made by MakePending.
    if (sourceTable->FIsMetaTable || targetTable->FIsMetaTable) {
        CantBlit = true;
        if (qxSqlFieldProxiesBlitCompatible(aSource, aTarget)) {
            switch (aSource->RealType()) {
            case qxtBlob:
            case qxtBlobGraphic:
                if (FCopyBlobs)
                    copier = std::make_unique<TqxSqlBLOBFieldCopier>(aSource, aTarget);
                else
                    copier = std::make_unique<TqxSqlBLOBFieldRefCopier>(aSource, aTarget, IsView);
                break;
            // Memo BLOBs are copied by content here even when FCopyBlobs is off, unlike the two
            // BLOB types above.
            case qxtBlobMemo:
            case qxtBlobWideMemo:
                copier = std::make_unique<TqxSqlBLOBFieldCopier>(aSource, aTarget);
                break;
            default:
                if (narrow)
                    copier = std::make_unique<TqxSqlNarrowBlitFieldCopier>(aSource, aTarget);
                else
                    copier = std::make_unique<TqxSqlBlitFieldCopier>(aSource, aTarget);
            }
        } else
            copier = std::make_unique<TqxSqlCalcFieldCopier>(aSource, aTarget);
    } else {
        // The switch is sticky: once a source with a meta table base is seen, later pairs of this
        // copier are copied by value too. Copiers already made keep their kind.
        if (!FCopyBlobs && sourceTable->HasMetaTableBase())
            FCopyBlobs = true;
        // A reference is made only for a BLOB source in the target's own database, with FCopyBlobs
        // off, and, where the source table is temporary, only if the field is itself a BLOB
        // reference. One failing condition is enough to copy by value.
        const bool byValue = FCopyBlobs || sourceTable->Database() != targetTable->Database() ||
                             !qxSqlIsBlobType(aSource->RealType()) ||
                             (sourceTable->FIsTemp && !aSource->GetIsBlobRef());
        if (byValue) {
            const TqxFieldType target = aTarget->RealType();
            // Non-zero decimals on a text target mark it as blank-padded here. A source that is
            // not a text takes the ordinary converting copier.
            const bool padded = aTarget->GetDecimals() != 0 &&
                                (target == qxtNullString || target == qxtShortString ||
                                 target == qxtWideString) &&
                                qxSqlIsStringType(aSource->RealType());
            if (padded)
                copier = std::make_unique<TqxSqlPaddedTextFieldCopier>(aSource, aTarget);
            else
                converting = true;
            // A BLOB pair cannot be part of a block move, since the record holds the BLOB's number
            // and not its contents. A padded pair cannot either, because the block would carry the
            // trailing blanks along.
            const bool blobs =
                qxSqlIsBlobType(aSource->RealType()) || qxSqlIsBlobType(aTarget->RealType());
            FContainsBLOBFields = FContainsBLOBFields || blobs;
            blitPair = !blobs && !padded;
        } else {
            copier = std::make_unique<TqxSqlBLOBFieldRefCopier>(aSource, aTarget, IsView);
            CantBlit = true;
        }
    }
    // Whole records stay possible while the pairs come in field order from
    // 0, of one source and one target, with the same type and size.
    if (FPairCount++ == 0) {
        // The first pair fixes the two tables that later pairs must match and that Execute moves
        // between.
        FirstSource = sourceTable;
        FirstTarget = targetTable;
    }
    // LastIndex is the field number expected next on both sides. The pairs 0-0 and 1-1 raise it to
    // 2; a following 2-3 fails the test, and CanBlit then stays false for the life of the copier.
    if (CanBlit && blitPair && !CantBlit && aSource->Index() == LastIndex &&
        aTarget->Index() == LastIndex && aSource->RealType() == aTarget->RealType() &&
        aSource->GetSize() == aTarget->GetSize() && sourceTable == FirstSource &&
        targetTable == FirstTarget)
        ++LastIndex;
    else
        CanBlit = false;
    // No mapper is looked up for a parked pair, so a record that does move whole never pays for
    // one.
    if (CanBlit && converting) {
        FPending.push_back({aSource, aTarget, narrow});
        return;
    }
    // Reached when the block move is out of the question. The parked pairs must be made before
    // this one is appended, or the copiers would run out of the order in which the pairs were
    // added.
    MakePending();
    if (converting)
        copier = narrow ? std::make_unique<TqxSqlNarrowMapFieldCopier>(aSource, aTarget)
                        : std::make_unique<TqxSqlMapFieldCopier>(aSource, aTarget);
    FFieldCopierList.push_back(std::move(copier));
}

// Called by Add at the first pair that breaks the sequence and by the first Execute when the
// records differ. Clearing the list makes a second call do nothing.
void TqxSqlRecordCopier::MakePending() {
    if (FPending.empty())
        return;
    FFieldCopierList.reserve(FFieldCopierList.size() + FPending.size());
    for (const TPending& pair : FPending)
        FFieldCopierList.push_back(
            pair.narrow ? std::make_unique<TqxSqlNarrowMapFieldCopier>(pair.source, pair.target)
                        : std::make_unique<TqxSqlMapFieldCopier>(pair.source, pair.target));
    FPending.clear();
}

// The choice between block and field copies is made once, on the first call, so pairs and
// PreventBlit have to come before it.
void TqxSqlRecordCopier::Execute() {
    if (!FInitialized) {
        // The sequence must also reach the last field. With three fields, the pairs 0-0, 1-1 and
        // 2-2 leave LastIndex at 3 and the record moves whole; with only the first two it is 2,
        // and the parked pairs get their copiers instead. Equal record lengths keep the block
        // within the target's record.
        if (FPairCount > 0 && CanBlit && !CantBlit &&
            FirstSource->RecordLen() == FirstTarget->RecordLen() &&
            LastIndex == FirstSource->FieldCount())
            RecLen = FirstSource->RecordLen();
        else
            MakePending();
        FInitialized = true;
    }
    if (RecLen > 0) {
        std::memmove(FirstTarget->RecordBuffer(), FirstSource->RecordBuffer(), size_t(RecLen));
        return;
    }
    for (auto& copier : FFieldCopierList)
        copier->Execute();
}

// ---- Map copiers ---------------------------------------------------------------

TqxSqlMapFieldCopier::TqxSqlMapFieldCopier(TqxSqlServerFieldProxy* aSource,
                                           TqxSqlServerFieldProxy* aTarget)
    : FSIx(aSource->Index()), FTIx(aTarget->Index()), FSourceTable(aSource->OwnerTable()),
      FSFD(aSource->Descriptor()), FTFD(aTarget->Descriptor()) {
    // These addresses are computed once and never refreshed, so a target buffer that moves would
    // leave them dangling. For the source only offsets are kept, and its buffer is fetched at each
    // Execute.
    TqxSqlServerTableProxy* target = aTarget->OwnerTable();
    FTRecBufNull = target->RecordBuffer() + target->FieldsDescriptor().GetLogicalRecordLength();
    FTRecBufData = target->RecordBuffer() + FTFD->Offset();
    FSBaseRecordLength = FSourceTable->FieldsDescriptor().GetLogicalRecordLength();
    FSOffset = FSFD->Offset();
    FMapperDesc =
        std::make_unique<TqxFieldMapperDescriptor>(FSFD->Name(), FTFD->Name(), dlaFail);
    TqxMappingMethod method;
    // The mapper and its descriptor stay members, so they live as long as the code and data
    // pointers taken from the method below.
    FBaseFieldMapper = TqxBaseFieldMapper::CreateMapper(*FSFD, FSourceTable->GetCursor(), *FTFD,
                                                        target->GetCursor(), FMapperDesc.get(),
                                                        method);
    // A pair without a conversion fails here, while the copier is being built, and not at the
    // first record.
    if (!method.Assigned())
        throw EqxSqlMapFieldCopierException(
            qxeInvalidFieldTransformation,
            u"No conversion from " + FSFD->Name() + u" to " + FTFD->Name());
    FMapperCode = method.Code;
    FMapperData = method.Data;
}

// Defined here, where the mapper classes are complete; the header only forward-declares them, and
// the unique_ptr members need the full types to delete them.
TqxSqlMapFieldCopier::~TqxSqlMapFieldCopier() = default;

void TqxSqlMapFieldCopier::Execute() {
    const uint8_t* source = FSourceTable->RecordBuffer();
    // A null source sets the target's null bit and leaves its data bytes as they were, so readers
    // must check the bit first.
    if (qxrcIsNull(source + FSBaseRecordLength, FSIx)) {
        qxrcSetNull(FTRecBufNull, FTIx, true);
        return;
    }
    // The bit is cleared before the mapper runs, because the buffer may still hold the null of the
    // previous record.
    qxrcSetNull(FTRecBufNull, FTIx, false);
    const uint32_t code = FMapperCode(FMapperData, source + FSOffset, FTRecBufData);
    // Result 0 means converted and 1 means the converted value is null, which sets the bit again.
    // Other results are engine error codes and are thrown, with the target field left marked as
    // not null.
    if (code == 1)
        qxrcSetNull(FTRecBufNull, FTIx, true);
    else if (code != 0)
        throw EqxSqlMapFieldCopierException(code);
}

// Follows the steps of the base method with the 255-limited bit helpers. Add chooses it only when
// both field numbers are at most 255, so the limit does not suppress a bit there.
void TqxSqlNarrowMapFieldCopier::Execute() {
    const uint8_t* source = FSourceTable->RecordBuffer();
    if (qxrcIsNullNarrow(source + FSBaseRecordLength, FSIx)) {
        qxrcSetNullNarrow(FTRecBufNull, FTIx, true);
        return;
    }
    qxrcSetNullNarrow(FTRecBufNull, FTIx, false);
    const uint32_t code = FMapperCode(FMapperData, source + FSOffset, FTRecBufData);
    if (code == 1)
        qxrcSetNullNarrow(FTRecBufNull, FTIx, true);
    else if (code != 0)
        throw EqxSqlMapFieldCopierException(code);
}

TqxSqlPaddedTextFieldCopier::TqxSqlPaddedTextFieldCopier(TqxSqlServerFieldProxy* aSource,
                                                         TqxSqlServerFieldProxy* aTarget)
    : TqxSqlMapFieldCopier(aSource, aTarget), FTargetType(aTarget->RealType()),
      FTargetLength(FTFD->Length()) {}

// Lets the base method convert and set the null bit, then trims the result in place in the target
// buffer. A text of blanks only becomes an empty text, not a null.
void TqxSqlPaddedTextFieldCopier::Execute() {
    TqxSqlMapFieldCopier::Execute();
    if (qxrcIsNull(FTRecBufNull, FTIx))
        return;
    uint8_t* data = FTRecBufData;
    switch (FTargetType) {
    case qxtShortString: {
        // Byte 0 holds the length and the characters start at byte 1, so a field of 21 bytes has
        // room for 20. The length is capped to that before it is used as an index. "ab" with three
        // blanks goes from 5 to 2; the bytes behind the new length stay.
        uint8_t length = std::min<uint8_t>(data[0], uint8_t(std::max(FTargetLength - 1, 0)));
        while (length > 0 && data[length] == ' ')
            --length;
        data[0] = length;
        break;
    }
    case qxtNullString: {
        size_t length = 0;
        // The text may fill the field without a closing zero, so the field length bounds the
        // search as well.
        while (length < size_t(FTargetLength) && data[length] != 0)
            ++length;
        // Blanks are overwritten with zeros because the first zero is what ends the text. "ab"
        // with two blanks has length 4; bytes 3 and 2 are cleared and the length is 2.
        while (length > 0 && data[length - 1] == ' ')
            data[--length] = 0;
        break;
    }
    default: { // WideString: UTF-16 units
        size_t length = 0;
        // The field length is in bytes, two to a unit, and a unit counts as the end only if both
        // its bytes are zero.
        const size_t units = size_t(FTargetLength) / 2;
        while (length < units && (data[2 * length] != 0 || data[2 * length + 1] != 0))
            ++length;
        // The low byte comes first, so a blank is the byte pair 32, 0. For "a" and two blanks the
        // length goes from 3 to 1 and bytes 5 down to 2 are cleared.
        while (length > 0 && data[2 * length - 2] == ' ' && data[2 * length - 1] == 0) {
            --length;
            data[2 * length] = data[2 * length + 1] = 0;
        }
        break;
    }
    }
}

// ---- Blit copiers ----------------------------------------------------------------

TqxSqlBlitFieldCopier::TqxSqlBlitFieldCopier(TqxSqlServerFieldProxy* aSource,
                                             TqxSqlServerFieldProxy* aTarget)
    : FSIx(aSource->Index()), FTIx(aTarget->Index()), FSourceTable(aSource->OwnerTable()),
      FSFD(aSource->Descriptor()), FTFD(aTarget->Descriptor()) {
    // Raw bytes mean the same on both sides only if type and length agree. The copy takes its size
    // from the source, so a shorter target would be overrun.
    if (FSFD->Type() != FTFD->Type() || FSFD->Length() != FTFD->Length())
        qxrcAssertionFailure();
    TqxSqlServerTableProxy* target = aTarget->OwnerTable();
    FTRecBufNull = target->RecordBuffer() + target->FieldsDescriptor().GetLogicalRecordLength();
    FTRecBufData = target->RecordBuffer() + FTFD->Offset();
    FSBaseRecordLength = FSourceTable->FieldsDescriptor().GetLogicalRecordLength();
    FSOffset = FSFD->Offset();
    FMoveSize = FSFD->Length();
    FCopyType = qxrcCopyType(FSFD->Type());
}

void TqxSqlBlitFieldCopier::Execute() {
    const uint8_t* source = FSourceTable->RecordBuffer();
    if (qxrcIsNull(source + FSBaseRecordLength, FSIx)) {
        qxrcSetNull(FTRecBufNull, FTIx, true);
        return;
    }
    qxrcSetNull(FTRecBufNull, FTIx, false);
    const uint8_t* from = source + FSOffset;
    // The data is moved without a look at its content, which is why no error code can arise here
    // as it can with a mapper.
    switch (FCopyType) {
    case ct1:
        std::memcpy(FTRecBufData, from, 1);
        break;
    case ct2:
        std::memcpy(FTRecBufData, from, 2);
        break;
    case ct4:
        std::memcpy(FTRecBufData, from, 4);
        break;
    case ct8:
        std::memcpy(FTRecBufData, from, 8);
        break;
    case ct10:
        std::memcpy(FTRecBufData, from, 10);
        break;
    case ctOther:
        std::memcpy(FTRecBufData, from, size_t(FMoveSize));
        break;
    }
}

void TqxSqlNarrowBlitFieldCopier::Execute() {
    const uint8_t* source = FSourceTable->RecordBuffer();
    if (qxrcIsNullNarrow(source + FSBaseRecordLength, FSIx)) {
        qxrcSetNullNarrow(FTRecBufNull, FTIx, true);
        return;
    }
    qxrcSetNullNarrow(FTRecBufNull, FTIx, false);
    const uint8_t* from = source + FSOffset;
    // The copy type is not consulted here. A field of 10 bytes moves as two words and then the 2
    // bytes from offset 8; a length divisible by 4 leaves a final move of 0 bytes.
    const int32_t words = FMoveSize / 4;
    for (int32_t i = 0; i < words; ++i)
        std::memcpy(FTRecBufData + 4 * i, from + 4 * i, 4);
    std::memcpy(FTRecBufData + 4 * words, from + 4 * words, size_t(FMoveSize - 4 * words));
}

// ---- BLOB copiers ------------------------------------------------------------------

TqxSqlBLOBFieldCopier::TqxSqlBLOBFieldCopier(TqxSqlServerFieldProxy* aSource,
                                             TqxSqlServerFieldProxy* aTarget)
    : FSourceField(aSource), FTargetField(aTarget) {
    // The contents are handed over unconverted, so both fields must be of the same BLOB type.
    if (aSource->RealType() != aTarget->RealType())
        qxrcAssertionFailure();
}

void TqxSqlBLOBFieldCopier::Execute() {
    // The target always gets a BLOB of its own: whatever number its buffer
    // still holds belongs to a record posted before.
    FTargetField->SetFieldToNull();
    if (FSourceField->IsNull())
        return;
    const TqxVariant value = FSourceField->GetBlobValue();
    // A source whose value is null or empty leaves the target null, as set above, and no BLOB is
    // created for it.
    if (value.IsNull() || value.IsEmpty())
        return;
    FTargetField->SetBlobValue(value);
}

// Tries to link instead of copying, which is possible only for a temporary target. The paths that
// find no link to make fall through to a copy of the contents at the end.
void TqxSqlBLOBFieldRefCopier::Execute() {
    (void)IsView;
    FTargetField->SetFieldToNull();
    // Number 0 stands for no BLOB, and the target then stays null.
    const int64_t blob = FSourceField->GetBLOBNo();
    if (blob == 0)
        return;
    TqxSqlServerTableProxy* sourceTable = FSourceField->OwnerTable();
    TqxSqlServerTableProxy* targetTable = FTargetField->OwnerTable();
    TqxSqlAbstractCursor* sourceCursor = sourceTable->GetCursor();
    TqxSqlAbstractCursor* targetCursor = targetTable->GetCursor();
    if (targetTable->FIsTemp) {
        std::u16string linkedTable;
        int64_t linkedBlob = 0;
        std::u16string table;
        int64_t number = 0;
        bool link = true;
        // A link to a link is avoided: if BLOB 12 of the source is itself a link to BLOB 7 of
        // another table, the new link names that table and 7. The target then does not depend on
        // the table in between.
        if (sourceCursor->sbcBlobIsLink(FSourceField->Index(), blob, linkedTable, linkedBlob)) {
            table = linkedTable;
            // A link names its table, so an unnamed source cursor has nothing to link to, and a
            // table of another database is not linked either. Both cases copy the contents.
            number = linkedBlob;
        } else if (sourceCursor->IsUnnamed || sourceTable->Database() != targetTable->Database()) {
            link = false;
        } else {
            table = sourceCursor->FullName();
            number = blob;
        }
        if (link) {
            int64_t created = 0;
            const uint32_t code =
                targetCursor->sbcBlobCreateLink(FTargetField->Index(), table, number, created);
            // A failed link is an error and does not fall back to copying.
            if (code != 0)
                throw EqxSqlFieldProxyException(code);
            FTargetField->SetBLOBNo(created);
            return;
        }
    }
    const TqxVariant value = FSourceField->GetBlobValue();
    if (!value.IsNull() && !value.IsEmpty())
        FTargetField->SetBlobValue(value);
}

// Reads the source in its own field type and leaves fitting the value to the target's type to
// SetValue. Neither record buffer is touched directly, so the source may be a calculated field and
// the types may differ.
void TqxSqlCalcFieldCopier::Execute() {
    const TqxVariant value =
        FSourceField->GetValue(nullptr, false, FSourceField->FType, false);
    FTargetField->SetValue(value, false, false);
}
