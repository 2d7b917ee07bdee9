// The run-time library's own exception classes.
//
// A few engine routines fail the way the original's class library failed:
// list index errors, filer read and write errors, variant conversion errors,
// range errors and the plain exception with a text. They are not engine
// exceptions (they carry no engine error code); the engine boundary turns
// them into codes by their class name and message.
#pragma once

#include <exception>
#include <string>
#include <string_view>

// The plain exception with a message.
class ErtlException : public std::exception {
public:
    explicit ErtlException(std::u16string_view message);
    // printf-style format (UTF-8) with arguments.
    ErtlException(const char* format, int value);

    const char* what() const noexcept override { return what_.c_str(); }
    const std::u16string& Message() const { return message_; }
    // The class name as the original library named it ("Exception" here).
    virtual const char* ClassName() const { return "Exception"; }

private:
    std::u16string message_;
    std::string what_;
};

#define QX_DECLARE_RTL_EXCEPTION(Name, Base)                                                       \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        const char* ClassName() const override { return #Name; }                                   \
    }

QX_DECLARE_RTL_EXCEPTION(EListError, ErtlException);
QX_DECLARE_RTL_EXCEPTION(EStreamError, ErtlException);
QX_DECLARE_RTL_EXCEPTION(EFilerError, EStreamError);
QX_DECLARE_RTL_EXCEPTION(EReadError, EFilerError);
QX_DECLARE_RTL_EXCEPTION(EWriteError, EFilerError);
QX_DECLARE_RTL_EXCEPTION(EVariantError, ErtlException);
QX_DECLARE_RTL_EXCEPTION(EVariantTypeCastError, EVariantError);
QX_DECLARE_RTL_EXCEPTION(EVariantOverflowError, EVariantError);
QX_DECLARE_RTL_EXCEPTION(ERangeError, ErtlException);
QX_DECLARE_RTL_EXCEPTION(EConvertError, ErtlException);

// The library's texts.
inline constexpr char qxSListIndexError[] = "List index out of bounds (%d)";
inline constexpr char qxSListCapacityError[] = "List capacity out of bounds (%d)";
inline constexpr char qxSListCountError[] = "List count out of bounds (%d)";
inline constexpr char16_t qxSInvalidPropertyValue[] = u"Invalid property value";
inline constexpr char16_t qxSReadError[] = u"Stream read error";
inline constexpr char16_t qxSWriteError[] = u"Stream write error";
inline constexpr char16_t qxSRangeError[] = u"Range check error";
inline constexpr char16_t qxSInvalidVarCast[] = u"Invalid variant type conversion";

// Raise the filer's read and write errors.
[[noreturn]] void qxRaiseReadError();
[[noreturn]] void qxRaiseInvalidPropertyValue();
[[noreturn]] void qxRaiseWriteError();
