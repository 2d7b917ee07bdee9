// Engine exceptions.
//
// Every error the engine raises is an EqxBaseException or a class derived
// from it. An exception carries an engine error code (qxllError.h), the
// raiser's text, named custom values, the operating-system error number where
// one applies, and an optional tree of typed values (the exception data).
//
// Two signs travel inside texts:
//   "<[!þOrgþ!>"                 stands where the code's own message goes;
//   "<[--!þ" name=value "þ!--]>"  a custom value, cut out of the text into the
//                                 exception's custom infos when it is created.
//
// Code that fails by returning an error code leaves a specific text for the
// exception eventually raised for that code in the thread's last-error slot
// (qxSetMessage); the next code-only constructor for the same code on the same
// thread takes it, and every constructor empties it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/errors/qxllError.h"
#include "engine/ll/text/qxllText.h"

class IqxExceptionDataContainer;

// The in-band signs ("þ" is U+00FE).
inline constexpr std::u16string_view qxCodeMessagePlaceholder = u"<[!\u00FEOrg\u00FE!>";
inline constexpr std::u16string_view qxCustomInfoOpen = u"<[--!\u00FE";
inline constexpr std::u16string_view qxCustomInfoClose = u"\u00FE!--]>";

// "<[--!þ" + name + "=" + value + "þ!--]>".
std::u16string qxCustomInfoTag(std::u16string_view name, std::u16string_view value);

// A text that came through a code page without "þ" (1250 among them: a
// statement's reply message) holds its signs with "?" in the place of each
// "þ"; this puts the signs back, so that an exception made of the text cuts
// its custom values out again.
std::u16string qxRestoreInBandSigns(std::u16string text);

// An ordered list of name=value lines; names match without regard to case.
class TqxCustomInfos {
public:
    size_t Count() const { return lines_.size(); }
    const std::u16string& Line(size_t index) const { return lines_[index]; }
    std::u16string Name(size_t index) const;
    std::u16string ValueFromIndex(size_t index) const;
    // -1 when absent.
    int IndexOfName(std::u16string_view name) const;
    // Empty when absent.
    std::u16string Value(std::u16string_view name) const;
    // Overwrites the line of an existing name, else appends.
    void SetValue(std::u16string_view name, std::u16string_view value);
    void Delete(size_t index);

private:
    std::vector<std::u16string> lines_;
};

class IqxBaseException {
public:
    virtual uint32_t GetErrorCode() const = 0;

protected:
    ~IqxBaseException() = default;
};

class IqxException : public IqxBaseException {
public:
    virtual std::u16string GetErrorString() const = 0;
    virtual std::u16string GetProcessedErrorString() const = 0;
    virtual bool GetExtendedMsg() const = 0;
    virtual uint32_t GetOSError() const = 0;
    // Created on first use.
    virtual TqxCustomInfos& GetCustomInfos() = 0;
    // nullptr when no custom info was ever set.
    virtual const TqxCustomInfos* CustomInfosOrNull() const = 0;
    // Created on first use: an empty container named "ExceptionData".
    virtual std::shared_ptr<IqxExceptionDataContainer> GetExceptionData() = 0;

protected:
    ~IqxException() = default;
};

// What an operating-system error exception is built from (see
// qxCreateOSErrorException).
struct TqxOSErrorInit {
    uint32_t code;
    std::u16string_view action;
    int osError;
};

namespace qx_detail {
inline std::string fmtArg(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}
inline std::string fmtArg(const std::u16string& s) {
    return qxUtf16ToUtf8(s);
}
inline std::string fmtArg(const char16_t* s) {
    return qxUtf16ToUtf8(s);
}
template <class T>
T fmtArg(T v) {
    static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T>,
                  "format arguments are numbers, UTF-8 or wide texts");
    return v;
}
inline const char* fmtPass(const std::string& s) {
    return s.c_str();
}
template <class T>
T fmtPass(T v) {
    return v;
}
} // namespace qx_detail

// printf-style format (UTF-8) with arguments that may also be wide texts.
template <class... Args>
std::u16string qxFormat(const char* format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0)
        return qxUtf8ToUtf16(format);
    else
        return qxFmt(format, qx_detail::fmtPass(qx_detail::fmtArg(args))...);
}

class EqxBaseException : public std::exception, public IqxException {
public:
    // (code): takes the thread's last-error text when it was left for this
    // same code; otherwise holds the code alone.
    explicit EqxBaseException(uint32_t code);
    // (code, text)
    EqxBaseException(uint32_t code, std::u16string_view text);
    // (code, resource string)
    EqxBaseException(uint32_t code, const TqxResString& res);
    // (code, format, arguments)
    template <class... Args>
    EqxBaseException(uint32_t code, const char* format, const Args&... args) {
        Init(code, qxFormat(format, args...), true);
    }
    // (code, resource format, arguments)
    template <class... Args>
    EqxBaseException(uint32_t code, const TqxResString& format, const Args&... args) {
        Init(code, qxFormat(qxUtf16ToUtf8(qxLoadResString(format)).c_str(), args...), true);
    }
    // (text): no code.
    explicit EqxBaseException(std::u16string_view text);
    // (resource string): no code.
    explicit EqxBaseException(const TqxResString& res);
    // (format, arguments): no code.
    template <class... Args>
    explicit EqxBaseException(const char* format, const Args&... args) {
        Init(0, qxFormat(format, args...), true);
    }
    // (resource format, arguments): no code.
    template <class... Args>
    EqxBaseException(const TqxResString& format, const Args&... args) {
        Init(0, qxFormat(qxUtf16ToUtf8(qxLoadResString(format)).c_str(), args...), true);
    }
    // An operating-system error exception (qxCreateOSErrorException).
    explicit EqxBaseException(const TqxOSErrorInit& init);

    EqxBaseException(const EqxBaseException&) = default;
    EqxBaseException& operator=(const EqxBaseException&) = default;
    ~EqxBaseException() override = default;

    // The full message as UTF-8.
    const char* what() const noexcept override { return what_.c_str(); }
    // The full message: "Orbelle: <text> [$<hex code>/<code>]" or
    // "Orbelle: <text> [no error code]".
    const std::u16string& Message() const { return message_; }

    uint32_t GetErrorCode() const override { return beErrorCode; }
    std::u16string GetErrorString() const override { return beErrorString; }
    std::u16string GetProcessedErrorString() const override;
    bool GetExtendedMsg() const override { return beExtendedMsg; }
    uint32_t GetOSError() const override { return beOSError; }
    TqxCustomInfos& GetCustomInfos() override;
    const TqxCustomInfos* CustomInfosOrNull() const override {
        return beCustomInfos ? &*beCustomInfos : nullptr;
    }
    std::shared_ptr<IqxExceptionDataContainer> GetExceptionData() override;
    // nullptr while no exception data exists.
    const std::shared_ptr<IqxExceptionDataContainer>& ExceptionDataOrNull() const {
        return beExceptionData;
    }
    // The text form of the exception data that arrived in a "$ExceptionData$"
    // custom value; empty when none. The exception-data tree is read from it;
    // a text that cannot be read leaves the exception without data.
    const std::u16string& ExceptionDataText() const { return beExceptionDataText; }

    // The message of a code (qxErrorCodeMessage).
    virtual std::u16string GetErrorCodeMessage(uint32_t code) const;

    // The calling thread's last-error slot. Each qxSetMessage stores the code
    // and its text and returns the code.
    static uint32_t qxSetMessage(uint32_t code, std::u16string_view text);
    static uint32_t qxSetMessage(uint32_t code, const TqxResString& res);
    template <class... Args>
    static uint32_t qxSetMessage(uint32_t code, const char* format, const Args&... args) {
        return qxSetMessage(code, std::u16string_view(qxFormat(format, args...)));
    }
    template <class... Args>
    static uint32_t qxSetMessage(uint32_t code, const TqxResString& format, const Args&... args) {
        return qxSetMessage(code, std::u16string_view(qxFormat(
                                      qxUtf16ToUtf8(qxLoadResString(format)).c_str(), args...)));
    }
    static void SetLastConvertedException(uint32_t code, std::u16string_view text);
    static void GetLastConvertedException(uint32_t& code, std::u16string& text);

protected:
    uint32_t beErrorCode = 0;
    std::u16string beErrorString;
    bool beExtendedMsg = false;
    std::optional<TqxCustomInfos> beCustomInfos;
    uint32_t beOSError = 0;
    std::shared_ptr<IqxExceptionDataContainer> beExceptionData;
    std::u16string beExceptionDataText;

private:
    // Cuts every custom-information tag out of text into infos.
    static void CutTags(std::u16string& text, std::optional<TqxCustomInfos>& infos);
    // Cuts the tags out of text, fills the fields, builds the message and
    // empties the thread's last-error text.
    void Init(uint32_t code, std::u16string text, bool extended);

    std::u16string message_;
    std::string what_;
};

// Declares an engine exception class with every constructor of its base.
#define QX_DECLARE_EXCEPTION(Name, Base)                                                           \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
    }

// Raises EqxBaseException(code) unless code is 0.
void qxRaiseOnError(uint32_t code);

// Creates, and does not raise, an exception of class E for the calling
// thread's last operating-system error (errno), with the action text naming
// the failing place and code (qxeOSError when 0).
template <class E = EqxBaseException>
E qxCreateOSErrorException(uint32_t code, std::u16string_view action) {
    const int osError = errno;
    return E(TqxOSErrorInit{code, action, osError});
}
template <class E = EqxBaseException>
E qxCreateOSErrorExceptionRes(uint32_t code, const TqxResString& action) {
    const int osError = errno;
    const std::u16string text = qxLoadResString(action);
    return E(TqxOSErrorInit{code, text, osError});
}
template <class E = EqxBaseException, class... Args>
E qxCreateOSErrorExceptionFmt(uint32_t code, const char* format, const Args&... args) {
    const int osError = errno;
    const std::u16string text = qxFormat(format, args...);
    return E(TqxOSErrorInit{code, text, osError});
}
template <class E = EqxBaseException, class... Args>
E qxCreateOSErrorExceptionResFmt(uint32_t code, const TqxResString& format, const Args&... args) {
    const int osError = errno;
    const std::u16string text = qxFormat(qxUtf16ToUtf8(qxLoadResString(format)).c_str(), args...);
    return E(TqxOSErrorInit{code, text, osError});
}

// Raise an EqxBaseException for errno with the given action and code.
[[noreturn]] void qxRaiseLastOSError(std::u16string_view action, uint32_t code = 0);
[[noreturn]] void qxRaiseLastOSErrorRes(const TqxResString& action, uint32_t code = 0);
// Action "[unknown]", code 0.
[[noreturn]] void qxRaiseLastOSErrorUnknown();
// Raises qxRaiseLastOSError(action, 0) when condition is false; else returns it.
bool qxCheck(bool condition, std::u16string_view action);
bool qxCheckRes(bool condition, const TqxResString& action);

// The system's text for an errno value.
std::u16string qxOSErrorText(int osError);
