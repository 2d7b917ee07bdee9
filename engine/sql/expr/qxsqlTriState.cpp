/*
 * Works out SQL's NOT, AND and OR and turns a predicate's value into a truth value. The
 * two-operand forms look for the deciding value first and for UNKNOWN second. The span forms reach
 * the same results in one pass.
 */
#include "engine/sql/expr/qxsqlTriState.h"

#include "engine/sql/expr/qxsqlValue.h"

TqxSqlTriStateBool qxSqlTriNot(TqxSqlTriStateBool aValue) {
    switch (aValue) {
    case tsbTrue:
        return tsbFalse;
    case tsbFalse:
        return tsbTrue;
    default:
        return tsbUnknown;
    }
}

TqxSqlTriStateBool qxSqlTriAnd(TqxSqlTriStateBool aValue1, TqxSqlTriStateBool aValue2) {
    if (aValue1 == tsbFalse || aValue2 == tsbFalse)
        return tsbFalse;
    if (aValue1 == tsbUnknown || aValue2 == tsbUnknown)
        return tsbUnknown;
    return tsbTrue;
}

TqxSqlTriStateBool qxSqlTriOr(TqxSqlTriStateBool aValue1, TqxSqlTriStateBool aValue2) {
    if (aValue1 == tsbTrue || aValue2 == tsbTrue)
        return tsbTrue;
    if (aValue1 == tsbUnknown || aValue2 == tsbUnknown)
        return tsbUnknown;
    return tsbFalse;
}

TqxSqlTriStateBool qxSqlTriAndAll(std::span<const TqxSqlTriStateBool> aValues) {
    TqxSqlTriStateBool result = tsbTrue;
    for (TqxSqlTriStateBool v : aValues) {
        if (v == tsbFalse)
            return tsbFalse;
        // UNKNOWN is only remembered, because a later FALSE still decides: UNKNOWN, FALSE gives
        // FALSE.
        if (v == tsbUnknown)
            result = tsbUnknown;
    }
    return result;
}

TqxSqlTriStateBool qxSqlTriOrAll(std::span<const TqxSqlTriStateBool> aValues) {
    // Without this exit an empty list would return the scan's starting value, FALSE.
    if (aValues.empty())
        return tsbUnknown;
    TqxSqlTriStateBool result = tsbFalse;
    for (TqxSqlTriStateBool v : aValues) {
        if (v == tsbTrue)
            return tsbTrue;
        if (v == tsbUnknown)
            result = tsbUnknown;
    }
    return result;
}

TqxSqlTriStateBool qxSqlValueToTri(const TqxVariant& aValue, bool aNot) {
    // NULL has to be caught here, since qxSqlValueToBoolean raises a cast error for it.
    if (aValue.IsNull())
        return tsbUnknown;
    return qxSqlBooleanToTri(qxSqlValueToBoolean(aValue), aNot);
}
