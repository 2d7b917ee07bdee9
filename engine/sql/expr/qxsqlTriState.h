// SQL's three-valued logic: the truth tables of NOT, AND and OR, and how a
// truth value becomes a Boolean value and back.
//
//   NOT:  TRUE -> FALSE, FALSE -> TRUE, UNKNOWN -> UNKNOWN
//   AND:  FALSE when any operand is FALSE, else UNKNOWN when any is UNKNOWN,
//         else TRUE; no operand at all is TRUE
//   OR:   TRUE when any operand is TRUE, else UNKNOWN when any is UNKNOWN,
//         else FALSE; no operand at all is UNKNOWN
//
// The order of the operands never changes the result. A row qualifies only
// on TRUE; a CHECK constraint fails only on FALSE. A composite condition read
// as a value reads UNKNOWN as FALSE.
#pragma once

#include <span>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/front/qxsqlBase.h"

TqxSqlTriStateBool qxSqlTriNot(TqxSqlTriStateBool aValue);
TqxSqlTriStateBool qxSqlTriAnd(TqxSqlTriStateBool aValue1, TqxSqlTriStateBool aValue2);
TqxSqlTriStateBool qxSqlTriOr(TqxSqlTriStateBool aValue1, TqxSqlTriStateBool aValue2);
// Over any number of operands; the scan stops where the result is settled
// (AND at the first FALSE, OR at the first TRUE).
TqxSqlTriStateBool qxSqlTriAndAll(std::span<const TqxSqlTriStateBool> aValues);
TqxSqlTriStateBool qxSqlTriOrAll(std::span<const TqxSqlTriStateBool> aValues);

// A truth value read as a Boolean: only TRUE is true.
inline bool qxSqlTriToBoolean(TqxSqlTriStateBool aValue) {
    return aValue == tsbTrue;
}
// A non-NULL predicate value and the factor's NOT as a truth value.
inline TqxSqlTriStateBool qxSqlBooleanToTri(bool aValue, bool aNot) {
    return aValue != aNot ? tsbTrue : tsbFalse;
}
// A predicate's value as a truth value: NULL is UNKNOWN with or without NOT;
// any other value is read as Boolean by the value layer (which raises for a
// value that is no Boolean, number or Boolean text).
TqxSqlTriStateBool qxSqlValueToTri(const TqxVariant& aValue, bool aNot);
