// The built-in function library: ABS, ATAN, ... OPTION, the 45 names that
// are written like ordinary function calls and found through the
// process-wide internal function resolver.
//
// One class per function under 23 typed bases; the bases only fix the
// argument count and how the result type is found. One object exists per
// registered name (an alias is a second object of the same class); the
// objects are shared by every statement of the process and keep no state
// of a call. A function with arguments gives NULL as soon as an argument
// is NULL (tested in order, before any type or range check) unless it says
// otherwise.
//
// Floating-point faults (a logarithm of 0 or of a negative value, a zero
// base with a negative exponent, a negative base with a fractional one, a
// result beyond the double range) raise EqxInternalSQLException naming the
// function; a NaN or an infinity never leaves a function.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/sql/front/qxsqlAbstractFunc.h"

class TqxInternalSqlFunctionResolver;

// ---- Typed bases ------------------------------------------------------------------------------

#define QX_SQL_TYPED_BASE(Name, Base, ArgCount, ReturnTypeType, ReturnType, ReturnSize,            \
                          ReturnDecimals)                                                          \
    class Name : public Base {                                                                     \
        QX_CLASS(Name, Base)                                                                       \
    public:                                                                                        \
        explicit Name(TqxSqlNode* AParent) : Base(AParent) {                                       \
            FArgCount = ArgCount;                                                                  \
            FReturnTypeType = ReturnTypeType;                                                      \
            FReturnType = ReturnType;                                                              \
            FReturnSize = ReturnSize;                                                              \
            FReturnDecimals = ReturnDecimals;                                                      \
        }                                                                                          \
    };

QX_SQL_TYPED_BASE(TsfOneAsFirst, TqxSqlBuiltinFunc, 1, rttAsArg1x, qxtBoolean, 0, 0)
QX_SQL_TYPED_BASE(TsfTwoAsSecond, TqxSqlBuiltinFunc, 2, rttAsArg2x, qxtBoolean, 0, 0)
QX_SQL_TYPED_BASE(TsfNoneBoolean, TqxSqlBuiltinFunc, 0, rttExplicit, qxtBoolean, 0, 0)
QX_SQL_TYPED_BASE(TsfOneBoolean, TsfNoneBoolean, 1, rttExplicit, qxtBoolean, 0, 0)
QX_SQL_TYPED_BASE(TsfTwoBoolean, TsfNoneBoolean, 2, rttExplicit, qxtBoolean, 0, 0)
QX_SQL_TYPED_BASE(TsfNoneGuid, TqxSqlBuiltinFunc, 0, rttExplicit, qxtGuid, 0, 0)
QX_SQL_TYPED_BASE(TsfNoneFloat, TqxSqlBuiltinFunc, 0, rttExplicit, qxtDouble, 0, 5)
QX_SQL_TYPED_BASE(TsfOneFloat, TsfNoneFloat, 1, rttExplicit, qxtDouble, 0, 5)
QX_SQL_TYPED_BASE(TsfTwoFloat, TsfNoneFloat, 2, rttExplicit, qxtDouble, 0, 5)
QX_SQL_TYPED_BASE(TsfNoneWord32, TqxSqlBuiltinFunc, 0, rttExplicit, qxtWord32, 0, 0)
QX_SQL_TYPED_BASE(TsfNoneInt32, TqxSqlBuiltinFunc, 0, rttExplicit, qxtInt32, 0, 0)
QX_SQL_TYPED_BASE(TsfOneInt32, TsfNoneInt32, 1, rttExplicit, qxtInt32, 0, 0)
QX_SQL_TYPED_BASE(TsfNoneInt64, TqxSqlBuiltinFunc, 0, rttExplicit, qxtInt64, 0, 0)
QX_SQL_TYPED_BASE(TsfNoneString, TqxSqlBuiltinFunc, 0, rttExplicit, qxtNullString, 256, 0)
QX_SQL_TYPED_BASE(TsfOneString, TsfNoneString, 1, rttExplicit, qxtNullString, 8192, 0)
QX_SQL_TYPED_BASE(TsfTwoString, TsfNoneString, 2, rttExplicit, qxtNullString, 8192, 0)
QX_SQL_TYPED_BASE(TsfNoneChar, TqxSqlBuiltinFunc, 0, rttExplicit, qxtChar, 1, 0)
QX_SQL_TYPED_BASE(TsfOneChar, TsfNoneChar, 1, rttExplicit, qxtChar, 1, 0)
QX_SQL_TYPED_BASE(TsfNoneWChar, TqxSqlBuiltinFunc, 0, rttExplicit, qxtWideChar, 2, 0)
QX_SQL_TYPED_BASE(TsfOneWChar, TsfNoneWChar, 1, rttExplicit, qxtWideChar, 2, 0)
QX_SQL_TYPED_BASE(TsfNoneDate, TqxSqlBuiltinFunc, 0, rttExplicit, qxtDate, 1, 0)
QX_SQL_TYPED_BASE(TsfNoneTime, TqxSqlBuiltinFunc, 0, rttExplicit, qxtTime, 1, 0)
QX_SQL_TYPED_BASE(TsfNoneDateTime, TqxSqlBuiltinFunc, 0, rttExplicit, qxtDateTime, 1, 0)

#undef QX_SQL_TYPED_BASE

// ---- The functions ----------------------------------------------------------------------------

#define QX_SQL_BUILTIN(Name, Base, Extra)                                                          \
    class Name : public Base {                                                                     \
        QX_CLASS(Name, Base)                                                                       \
    public:                                                                                        \
        using Base::Base;                                                                          \
        void GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef* aOwner, TqxVariant& aResult,     \
                      TqxSqlContext* Context) override;                                            \
        Extra                                                                                      \
    };

#define QX_SQL_OPTIMIZABLE                                                                         \
    bool CanOptimizeOn() override {                                                                \
        return true;                                                                               \
    }
#define QX_SQL_SIZED                                                                               \
    int32_t CalcReturnSize(std::span<TqxSqlNode* const> aArgs, TqxSqlContext* Context) override;
#define QX_SQL_NOT_DETERMINISTIC                                                                   \
    bool IsDeterministic() override {                                                              \
        return false;                                                                              \
    }

QX_SQL_BUILTIN(TsfABS, TsfOneAsFirst, )
QX_SQL_BUILTIN(TsfARCTAN, TsfOneFloat, )
QX_SQL_BUILTIN(TsfARCTAN2, TsfTwoFloat, )
QX_SQL_BUILTIN(TsfCEILING, TsfOneAsFirst, )
QX_SQL_BUILTIN(TsfCHR, TsfOneChar, )
QX_SQL_BUILTIN(TsfCURRENTDATE, TsfNoneDate, )
QX_SQL_BUILTIN(TsfCURRENTTIME, TsfNoneTime, )
QX_SQL_BUILTIN(TsfFETCH_STATUS, TsfNoneInt32, )
QX_SQL_BUILTIN(TsfCURRENTDATETIME, TsfNoneDateTime, )
QX_SQL_BUILTIN(TsfCURRENTUSER, TsfNoneString, )
QX_SQL_BUILTIN(TsfCOS, TsfOneFloat, )
QX_SQL_BUILTIN(TsfDELETING, TsfNoneBoolean, )
QX_SQL_BUILTIN(TsfEQUIVALENT, TsfTwoBoolean, )
QX_SQL_BUILTIN(TsfEXCEPTIONMESSAGE, TsfNoneString, )
QX_SQL_BUILTIN(TsfEXP, TsfOneFloat, )
QX_SQL_BUILTIN(TsfFLOOR, TsfOneAsFirst, )
QX_SQL_BUILTIN(TsfIDENTITY, TsfNoneWord32, )
QX_SQL_BUILTIN(TsfINSERTING, TsfNoneBoolean, )
QX_SQL_BUILTIN(TsfLOG, TsfOneFloat, )
QX_SQL_BUILTIN(TsfLOWER, TsfOneAsFirst, QX_SQL_OPTIMIZABLE QX_SQL_SIZED)
QX_SQL_BUILTIN(TsfMOD, TsfTwoAsSecond, )
QX_SQL_BUILTIN(TsfNCHR, TsfOneWChar, )
QX_SQL_BUILTIN(TsfNEWGUID, TsfNoneGuid, )
QX_SQL_BUILTIN(TsfODD, TsfOneBoolean, )
QX_SQL_BUILTIN(TsfORD, TsfOneInt32, )
QX_SQL_BUILTIN(TsfPI, TsfNoneFloat, )
QX_SQL_BUILTIN(TsfPOWER, TsfTwoFloat, )
QX_SQL_BUILTIN(TsfRAND, TsfNoneFloat, )
QX_SQL_BUILTIN(TsfBROUND, TsfOneAsFirst, )
QX_SQL_BUILTIN(TsfROUND, TsfOneAsFirst, )
QX_SQL_BUILTIN(TsfROWSAFFECTED, TsfNoneInt64, QX_SQL_NOT_DETERMINISTIC)
QX_SQL_BUILTIN(TsfROWSREAD, TsfNoneInt64, QX_SQL_NOT_DETERMINISTIC)
QX_SQL_BUILTIN(TsfSIN, TsfOneFloat, )
QX_SQL_BUILTIN(TsfSQRT, TsfOneFloat, )
QX_SQL_BUILTIN(TsfTOSTRING, TsfOneString, QX_SQL_SIZED)
QX_SQL_BUILTIN(TsfTOSTRINGLEN, TsfTwoString, QX_SQL_SIZED)
QX_SQL_BUILTIN(TsfUPPER, TsfOneAsFirst, QX_SQL_OPTIMIZABLE QX_SQL_SIZED)
QX_SQL_BUILTIN(TsfUPDATING, TsfNoneBoolean, )
QX_SQL_BUILTIN(TsfOPTION, TsfOneString, QX_SQL_OPTIMIZABLE)

#undef QX_SQL_BUILTIN
#undef QX_SQL_OPTIMIZABLE
#undef QX_SQL_SIZED
#undef QX_SQL_NOT_DETERMINISTIC

// ---- Argument checks --------------------------------------------------------------------------

// Each raises EqxInternalSQLException naming aName.
// "The %s function only accepts numeric argument values": the declared
// type is no number (Byte through Currency, RecRev, BCD, FmtBCD).
void qxSqlCheckNumericArg(TqxFieldType aType, std::u16string_view aName);
// "... only accepts argument values in the INTEGER range".
void qxSqlCheckIntegerRange(const TqxVariant& aValue, std::u16string_view aName);
// "... only accepts argument values in the WORD range".
void qxSqlCheckWordRange(int64_t aValue, std::u16string_view aName);
// "The %s function does not accept 0 as an argument." for 0; below it,
// "... only accepts argument values greater or equal to zero".
void qxSqlCheckPositive(int64_t aValue, std::u16string_view aName);
// "... only accepts argument values greater or equal to zero".
void qxSqlCheckNotNegative(const TqxVariant& aValue, std::u16string_view aName);

// The display text of TOSTRING: "<null>", "[hex bytes]", a date-time by
// its declared type, else the value layer's text.
std::u16string qxSqlValueToDisplayText(const TqxVariant& aValue, TqxFieldType aType);

// Adds the 45 names to the internal resolver, in the library's order.
void qxSqlAddBuiltinFunctions(TqxInternalSqlFunctionResolver* aResolver);
// The library's registration: from now on every process-wide hub is made
// with the built-ins, and the one that exists gets them. Runs once.
void qxRegisterBuiltinFunctions();
