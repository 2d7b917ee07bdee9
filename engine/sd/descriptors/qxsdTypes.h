// Enumerations and small types of the data dictionary that every engine
// subsystem above the low-level library shares, and the table of field-type
// names.
//
// Every enumeration keeps its stored order: the values are written to table
// files, dictionary streams and reply streams as their ordinal numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllTypes.h"

// Field types, in stored order.
enum TqxFieldType : uint8_t {
    qxtBoolean,
    qxtChar,
    qxtWideChar,
    qxtByte,
    qxtWord16,
    qxtWord32,
    qxtInt8,
    qxtInt16,
    qxtInt32,
    qxtInt64,
    qxtAutoInc,
    qxtSingle,
    qxtDouble,
    qxtExtended,
    qxtCurrency,
    qxtDate,
    qxtTime,
    qxtDateTime,
    qxtInterval,
    qxtBlob,
    qxtBlobMemo,
    qxtBlobGraphic,
    qxtByteArray,
    qxtShortString,
    qxtNullString,
    qxtWideString,
    qxtRecRev,
    qxtGuid,
    qxtBCD,
    qxtBlobWideMemo,
    qxtFmtBCD,
};
inline constexpr int qxFieldTypeCount = 31;
using TqxFieldTypes = TqxSet<TqxFieldType, qxFieldTypeCount>;

enum TqxRecordGetBatchExOption : uint8_t { gboBlobs, gboBookmarks, gboBackwards };
using TqxRecordGetBatchExOptions = TqxSet<TqxRecordGetBatchExOption, 3>;

enum TqxOpenMode : uint8_t { omReadOnly, omWriteOnly, omReadWrite };
enum TqxShareMode : uint8_t { smExclusive, smShared, smShareRead };

enum TqxLockType : uint8_t { qxltNoLock, qxltReadLock, qxltWriteLock };
enum TqxLockPresent : uint8_t { lpNotAtAll, lpYesByUs, lpYesByAnother };

enum TqxSearchKeyAction : uint8_t {
    skaEqualFirst,
    skaGreaterEqual,
    skaGreater,
    skaEqualLast,
    skaSmallerEqual,
    skaSmaller,
    skaAnyEqual,
    skaAnyGreaterEqual,
    skaAnyGreater,
    skaAnySmallerEqual,
    skaAnySmaller,
};

enum TqxBlobCopyMode : uint8_t { qxbcmNoCopy, qxbcmCopyFull, qxbcmCreateLink };

enum TqxParamType : uint8_t { qxptUnknown, qxptInput, qxptOutput, qxptInputOutput, qxptResult };

enum TqxStatementType : uint8_t { stQuery, stStoredProcedure };

// The step a direct execution of a statement reached (or failed in).
enum TqxStatementExecDirectPhase : uint8_t {
    sedAlloc,
    sedPrepare,
    sedSetParams,
    sedExec,
    sedGetParams,
    sedFree,
};

// How long a table lives and who sees it.
enum TqxTableScope : uint8_t { tsPersistent, tsTempGlobal, tsTempDatabase, tsTempUnnamed };

enum TqxRecordCountOption : uint8_t {
    rcoTotalRecordCount,
    rcoTotalKeyCount,
    rcoRangedKeyCount,
    rcoServerFilteredKeyCount,
    rcoClientFilteredKeyCount,
};

enum TqxIndexPathPosition : uint8_t {
    ippUnknown,
    ippBof,
    ippOnCrackBefore,
    ippOnCrackAfter,
    ippOnKey,
    ippEof,
};

enum TqxClassListType : uint8_t {
    setAutoIncEngines,
    setBlobEngines,
    setIndicesEngines,
    setEncryptionEngines,
    setDefaultDescriptors,
    setValidationDescriptors,
    setRecordDescriptors,
    setRIActionDescriptors,
};

enum TqxLockResult : uint8_t {
    lrGrantedNew,
    lrGrantedExisting,
    lrConflictUnknown,
    lrConflictCursorWriteLock,
    lrConflictCursorReadLockSingle,
    lrConflictCursorReadLockMultiple,
    lrConflictCursorRecordLockSingle,
    lrConflictCursorRecordLockMultiple,
    lrConflictTransaction,
};

enum TqxLockRequestType : uint8_t { lrtRecordLock, lrtReadLock, lrtWriteLock };

enum TqxInsertOption : uint8_t { ioSetDefault, ioSetAutoInc, ioValidate };
using TqxInsertOptions = TqxSet<TqxInsertOption, 3>;

// Whether a walk goes on.
enum TqxIteratorResult : uint8_t { irContinue, irStop };
enum TqxRecordIteratorResult : uint8_t { rirContinue, rirStop };
enum TqxKeyIteratorResult : uint8_t { kirContinue, kirSkipKey, kirStop };

// Called for each record of a walk: (cookie, record reference number, the
// record buffer, valid only during the call).
using TqxRecordIterator =
    std::function<TqxRecordIteratorResult(void* aCookie, int64_t aRefNr, uint8_t* aRecord)>;
// Called for each key of a walk: (cookie, record reference number, the key).
using TqxKeyIterator =
    std::function<TqxKeyIteratorResult(void* aCookie, int64_t aRefNr, uint8_t* aKey)>;
// Takes the record reference numbers of a run of keys of a walk, in its
// order (aCount of them at aRefNrs, valid only during the call); false ends
// the walk.
using TqxRecordNumbersTaker = bool (*)(void* aTaker, const int64_t* aRefNrs, size_t aCount);

// Handles of record and key filters set on a cursor: ids from the registry of
// live engine objects, never addresses.
using TqxFilterID = uint32_t;
using TqxKeyFilterID = uint32_t;

// A growth step, 1 to 2147483647.
using TqxGrowSize = int32_t;
inline constexpr TqxGrowSize qxMinGrowSize = 1;
inline constexpr TqxGrowSize qxMaxGrowSize = 2147483647;

// Four 8-bit characters marking a block.
using TqxBlockSignature = std::array<char, 4>;

// The progress of a background task.
struct TqxTaskStatus {
    uint32_t tsStartTime = 0;    // tick count at creation
    uint32_t tsSnapshotTime = 0; // tick count of the last snapshot
    uint32_t tsTotalRecs = 0;    // the expected amount: records or blocks
    uint32_t tsRecsRead = 0;
    uint32_t tsRecsWritten = 0;
    uint32_t tsErrorCode = 0;
    uint8_t tsPercentDone = 0; // 0 to 100
    bool tsFinished = false;
    std::u16string tsErrorMessage;
};

// One SQL parameter.
struct TqxSqlParamDesc {
    std::u16string piParamName;
    TqxParamType piParamType = qxptUnknown;
    TqxFieldType piDataType = qxtBoolean;
    TqxByteArray piData; // the value in the record-buffer image of piDataType
};
using TqxSqlParamList = std::vector<TqxSqlParamDesc>;

// Field-type names: the identifier ("qxtBoolean") and the SQL type name of a
// field type; two types have a second, varying form of the SQL name
// ("CHARACTER VARYING"); the others give an empty second form.
std::u16string_view qxFieldTypeIdent(TqxFieldType type);
std::u16string_view qxFieldTypeSqlName(TqxFieldType type);
std::u16string_view qxFieldTypeSqlName2(TqxFieldType type);

// The field type of an SQL type name, ignoring case; an unknown name raises
// EqxBaseException 8712. A name shared by two types gives the first of them
// ("DECIMAL" gives qxtBCD).
TqxFieldType qxFieldTypeBySqlName(std::u16string_view name);
// The name other subsystems know it by.
inline TqxFieldType qxFieldTypeFromSqlTypeName(std::u16string_view name) {
    return qxFieldTypeBySqlName(name);
}

// The parameter direction names "IN", "OUT", "INOUT", "RESULT" of qxptInput to
// qxptResult (empty for qxptUnknown).
std::u16string_view qxParamTypeName(TqxParamType type);
// The direction of a name, ignoring case; any other name gives qxptUnknown.
TqxParamType qxParamTypeByName(std::u16string_view name);
inline TqxParamType qxParamTypeFromName(std::u16string_view name) {
    return qxParamTypeByName(name);
}
