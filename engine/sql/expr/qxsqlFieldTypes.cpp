/*
 * Answers two questions about field types from fixed rules, with no state kept between calls:
 * which class a type belongs to, and which type results when two operands meet. The class tests
 * are the base, and the common-type functions use them to choose between the numeric rule and the
 * character table. A pair that is mixed, or in neither class, falls back on the first operand, so
 * the order of the arguments matters.
 */
#include "engine/sql/expr/qxsqlFieldTypes.h"

#include "engine/ll/errors/qxllAssert.h"
#include "engine/sql/front/qxsqlFieldProxy.h"

namespace {

// Types accepted by name on both sides of +, in addition to the enumerator range each side has. A
// type added here is allowed on the left and on the right at once.
bool isCharRangePlus(TqxFieldType aType) {
    switch (aType) {
    case qxtBlobMemo:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
    case qxtRecRev:
    case qxtBCD:
    case qxtBlobWideMemo:
    case qxtFmtBCD:
        return true;
    default:
        return false;
    }
}

// The character types in the order of the common-type table.
int stringTypeIndex(TqxFieldType aType) {
    switch (aType) {
    case qxtChar:
        return 0;
    case qxtWideChar:
        return 1;
    case qxtShortString:
        return 2;
    case qxtNullString:
        return 3;
    case qxtWideString:
        return 4;
    case qxtBlobMemo:
        return 5;
    case qxtBlobWideMemo:
        return 6;
    // The -1 is what qxSqlIsStringType tests for, so a new character type needs a case here as
    // well as a row and a column in the table.
    default:
        return -1;
    }
}

constexpr TqxFieldType NS = qxtNullString, WS = qxtWideString, SS = qxtShortString,
                       BM = qxtBlobMemo, BW = qxtBlobWideMemo;

// Row: the first operand; column: the second; both in the order of
// stringTypeIndex.
constexpr TqxFieldType kCommonString[7][7] = {
    /* Char         */ {NS, WS, NS, NS, WS, BM, BW},
    /* WideChar     */ {WS, WS, WS, WS, WS, BW, BW},
    /* ShortString  */ {SS, WS, SS, NS, WS, BM, BW},
    /* NullString   */ {NS, WS, NS, NS, WS, BM, BW},
    /* WideString   */ {WS, WS, WS, WS, WS, BW, BW},
    /* BlobMemo     */ {BM, BW, BM, BM, BW, BM, BW},
    /* BlobWideMemo */ {BW, BW, BW, BW, BW, BW, BW},
};

} // namespace

bool qxSqlIsStringType(TqxFieldType aType) {
    return stringTypeIndex(aType) >= 0;
}

bool qxSqlIsConcatType(TqxFieldType aType) {
    return qxSqlIsStringType(aType) || aType == qxtBlob || aType == qxtBlobGraphic;
}

bool qxSqlIsIntegerType(TqxFieldType aType) {
    switch (aType) {
    case qxtByte:
    case qxtWord16:
    case qxtWord32:
    case qxtInt8:
    case qxtInt16:
    case qxtInt32:
    case qxtInt64:
    case qxtAutoInc:
    case qxtRecRev:
        return true;
    default:
        return false;
    }
}

bool qxSqlIsPlainIntegerType(TqxFieldType aType) {
    switch (aType) {
    case qxtByte:
    case qxtInt8:
    case qxtWord16:
    case qxtInt16:
    case qxtInt32:
    case qxtInt64:
        return true;
    default:
        return false;
    }
}

bool qxSqlIsNumericType(TqxFieldType aType) {
    switch (aType) {
    case qxtSingle:
    case qxtDouble:
    case qxtExtended:
    case qxtCurrency:
    case qxtBCD:
    case qxtFmtBCD:
        return true;
    default:
        return qxSqlIsIntegerType(aType);
    }
}

bool qxSqlIsDateTimeType(TqxFieldType aType) {
    return aType == qxtDate || aType == qxtTime || aType == qxtDateTime;
}

// Depends on the order of the TqxFieldType enumerators: a type inserted between qxtChar and
// qxtDateTime becomes an operand of + without any change here.
bool qxSqlIsPlusLeftType(TqxFieldType aType) {
    return (aType >= qxtChar && aType <= qxtDateTime) || isCharRangePlus(aType);
}

bool qxSqlIsPlusRightType(TqxFieldType aType) {
    return (aType >= qxtChar && aType <= qxtCurrency) || isCharRangePlus(aType);
}

TqxFieldType qxSqlCommonNumericType(TqxFieldType aType1, TqxFieldType aType2) {
    const bool integer1 = qxSqlIsIntegerType(aType1), integer2 = qxSqlIsIntegerType(aType2);
    // Must come before the equality test: Int32 with Int32 gives Int64, not Int32.
    if (integer1 && integer2)
        return qxtInt64;
    if (aType1 == aType2)
        return aType1;
    if (integer2)
        return aType1;
    if (integer1)
        return aType2;
    return qxtExtended;
}

TqxFieldType qxSqlCommonStringType(TqxFieldType aType1, TqxFieldType aType2) {
    const int row = stringTypeIndex(aType1), column = stringTypeIndex(aType2);
    // Stops an index of -1 before it reaches the table.
    qxAssert(row >= 0 && column >= 0); // callers pass two character types
    return kCommonString[row][column];
}

TqxFieldType qxSqlCommonFieldType(TqxFieldType aType1, TqxFieldType aType2) {
    if (qxSqlIsNumericType(aType1) && qxSqlIsNumericType(aType2))
        return qxSqlCommonNumericType(aType1, aType2);
    if (qxSqlIsStringType(aType1) && qxSqlIsStringType(aType2))
        return qxSqlCommonStringType(aType1, aType2);
    return aType1;
}

TqxSqlFieldProxy* qxSqlWiderFieldProxy(TqxSqlFieldProxy* aField1, TqxSqlFieldProxy* aField2) {
    const TqxFieldType p = aField1->FType, q = aField2->FType;
    // Equal types must leave here, because the common type of two Int32 columns is Int64, which
    // would differ from p and select aField2.
    if (p == q)
        return aField1;
    if (qxSqlIsNumericType(p) && qxSqlIsNumericType(q))
        return qxSqlCommonNumericType(p, q) != p ? aField2 : aField1;
    if (qxSqlIsStringType(p) && qxSqlIsStringType(q))
        return qxSqlCommonStringType(p, q) != p ? aField2 : aField1;
    return aField1;
}
