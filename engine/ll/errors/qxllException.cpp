/*
 * Builds the exceptions of the engine and the routines that raise them. The constructors lead into
 * Init, which cuts name=value tags out of the text, moves them into the custom infos, and composes
 * the final message in UTF-16 and UTF-8. A last-error slot per thread carries a text from the
 * place that reports a code to the place that throws it: qxSetMessage fills it, the constructor
 * that takes just a code reads it, and Init empties its text. OS failures take a constructor of
 * their own that records error number and action first.
 */
#include "engine/ll/errors/qxllException.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/errors/qxllExceptionData.h"
#include "engine/ll/errors/qxllInBandText.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllStrings.h"

namespace {

// The calling thread's last-error slot.
thread_local uint32_t tLastErrorCode = 0;
// Empty means that no text is waiting. Init clears this string but leaves tLastErrorCode as it is,
// so a matching code alone does not prove that a text belongs to it.
thread_local std::u16string tLastErrorText;

// The code is passed twice, for hex and for decimal: 8705 shows as [$2201/8705].
constexpr TqxResString kMessageWithCode{u"Orbelle: %s [$%X/%u]"};
constexpr TqxResString kMessageWithoutCode{u"Orbelle: %s [no error code]"};
constexpr TqxResString kOSErrorWithAction{u"Operating system error in %s: %s ($%X/%d)"};
constexpr TqxResString kOSErrorWithoutAction{u"Operating system error: %s ($%X/%d)"};
constexpr TqxResString kOSCallFailedIn{u"A call to an OS function failed in %s"};
constexpr TqxResString kOSCallFailed{u"A call to an OS function failed."};

// Takes in tab, line breaks and other characters up to U+0020, but not wider blanks such as
// U+00A0.
bool isBlankOrControl(char16_t c) {
    return c <= u' ';
}

std::u16string trim(std::u16string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlankOrControl(s[b]))
        ++b;
    while (e > b && isBlankOrControl(s[e - 1]))
        --e;
    return std::u16string(s.substr(b, e - b));
}

// Decimal text to a 32-bit number; 0 when it is not a number.
uint32_t decimalOrZero(std::u16string_view s) {
    s = std::u16string_view(s);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+'))
        negative = s[i++] == u'-';
    // Catches both empty text and a lone sign.
    if (i == s.size())
        return 0;
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < u'0' || s[i] > u'9')
            return 0;
        value = value * 10 + (s[i] - u'0');
        // Checking after each digit also keeps the 64-bit value from overflowing, since it never
        // exceeds 4294967295 * 10 + 9 before the check.
        if (value > 0xFFFFFFFFll)
            return 0;
    }
    // Negative numbers are allowed down to -2147483648 and wrap in the cast below: "-1" becomes
    // 4294967295, the same bits that a cast from int gives.
    if (negative) {
        if (value > 0x80000000ll)
            return 0;
        value = -value;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

// Repairs marks in which U+00FE was turned into a question mark. Text that happens to equal such a
// changed mark is taken for one as well.
std::u16string qxRestoreInBandSigns(std::u16string text) {
    const auto restore = [&text](std::u16string_view sign) {
        std::u16string lost(sign);
        std::replace(lost.begin(), lost.end(), u'\u00FE', u'?');
        // The exchange is one character for one, so the length stays the same and the search can
        // go on right behind the restored mark.
        for (size_t at = text.find(lost); at != std::u16string::npos;
             at = text.find(lost, at + sign.size()))
            text.replace(at, lost.size(), sign);
    };
    restore(qxCodeMessagePlaceholder);
    restore(qxCustomInfoOpen);
    restore(qxCustomInfoClose);
    return text;
}

// Writes the form that CutTags reads back. CutTags splits at the first equals sign, so the value
// may contain one but the name may not; a closing mark inside the value would end the tag early.
std::u16string qxCustomInfoTag(std::u16string_view name, std::u16string_view value) {
    std::u16string tag(qxCustomInfoOpen);
    tag += name;
    tag += u'=';
    tag += value;
    tag += qxCustomInfoClose;
    return tag;
}

// ---- TqxCustomInfos --------------------------------------------------------

std::u16string TqxCustomInfos::Name(size_t index) const {
    const auto& line = lines_[index];
    const size_t eq = line.find(u'=');
    return eq == std::u16string::npos ? line : line.substr(0, eq);
}

std::u16string TqxCustomInfos::ValueFromIndex(size_t index) const {
    const auto& line = lines_[index];
    const size_t eq = line.find(u'=');
    return eq == std::u16string::npos ? std::u16string() : line.substr(eq + 1);
}

// Lines without an equals sign are skipped, although Name returns such a line whole. With
// duplicates the first match wins.
int TqxCustomInfos::IndexOfName(std::u16string_view name) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const size_t eq = lines_[i].find(u'=');
        if (eq != std::u16string::npos &&
            qxSameTextAscii(std::u16string_view(lines_[i]).substr(0, eq), name))
            return static_cast<int>(i);
    }
    return -1;
}

// An absent name and an empty value both give an empty string; use IndexOfName to tell them apart.
std::u16string TqxCustomInfos::Value(std::u16string_view name) const {
    const int i = IndexOfName(name);
    return i < 0 ? std::u16string() : ValueFromIndex(static_cast<size_t>(i));
}

// Replaces an existing entry in place, so its index stays valid.
void TqxCustomInfos::SetValue(std::u16string_view name, std::u16string_view value) {
    std::u16string line(name);
    line += u'=';
    line += value;
    const int i = IndexOfName(name);
    if (i < 0)
        lines_.push_back(std::move(line));
    else
        lines_[static_cast<size_t>(i)] = std::move(line);
}

// The index must exist, and the entries behind it move down by one.
void TqxCustomInfos::Delete(size_t index) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

// ---- EqxBaseException ------------------------------------------------------

EqxBaseException::EqxBaseException(uint32_t code) {
    // The waiting text is used only if it was stored for this very code. Init takes its text by
    // value, so clearing the slot there does not harm the copy.
    if (tLastErrorCode == code && !tLastErrorText.empty())
        Init(code, tLastErrorText, true);
    else
        Init(code, std::u16string(), false);
}

EqxBaseException::EqxBaseException(uint32_t code, std::u16string_view text) {
    Init(code, std::u16string(text), true);
}

EqxBaseException::EqxBaseException(uint32_t code, const TqxResString& res) {
    Init(code, qxLoadResString(res), true);
}

EqxBaseException::EqxBaseException(std::u16string_view text) {
    Init(0, std::u16string(text), true);
}

EqxBaseException::EqxBaseException(const TqxResString& res) {
    Init(0, qxLoadResString(res), true);
}

EqxBaseException::EqxBaseException(const TqxOSErrorInit& init) {
    // Filled before Init runs. Init adds to these infos and reads OSError back from them, which
    // gives beOSError the same value again, also for negative numbers.
    auto& infos = GetCustomInfos();
    beOSError = static_cast<uint32_t>(init.osError);
    infos.SetValue(u"OSError", qxFormat("%d", init.osError));
    infos.SetValue(u"Action", init.action);

    // The action may itself carry tags; the message shows it without them.
    std::u16string action(init.action);
    // Tags found in the action are dropped here, but the Action entry above keeps the action as it
    // was passed.
    std::optional<TqxCustomInfos> ignored;
    CutTags(action, ignored);
    std::u16string text;
    // The wording depends on which of the two parts is known. With error 2 and action "open" the
    // text ends in ($2/2).
    if (init.osError != 0 && !action.empty())
        text = qxFormat(qxU8(qxLoadResString(kOSErrorWithAction)).c_str(), action,
                        qxOSErrorText(init.osError), init.osError, init.osError);
    else if (init.osError != 0)
        text = qxFormat(qxU8(qxLoadResString(kOSErrorWithoutAction)).c_str(),
                        qxOSErrorText(init.osError), init.osError, init.osError);
    else if (!action.empty())
        text = qxFormat(qxU8(qxLoadResString(kOSCallFailedIn)).c_str(), action);
    else
        text = qxLoadResString(kOSCallFailed);
    Init(init.code != 0 ? init.code : qxeOSError, std::move(text), true);
}

// Removes the tags from text and stores their pairs in infos, which is created only when there is
// a pair to store. A repeated name overwrites the earlier value.
void EqxBaseException::CutTags(std::u16string& text, std::optional<TqxCustomInfos>& infos) {
    // An unclosed tag runs to the end of the text.
    for (;;) {
        const size_t open = text.find(qxCustomInfoOpen);
        if (open == std::u16string::npos)
            break;
        const size_t contentStart = open + qxCustomInfoOpen.size();
        const size_t close = text.find(qxCustomInfoClose, contentStart);
        std::u16string content;
        if (close == std::u16string::npos) {
            content = text.substr(contentStart);
            text.erase(open);
        } else {
            content = text.substr(contentStart, close - contentStart);
            text.erase(open, close + qxCustomInfoClose.size() - open);
        }
        // Splitting at the first equals sign turns "a=b=c" into name a and value b=c.
        const size_t eq = content.find(u'=');
        const std::u16string name = eq == std::u16string::npos ? content : content.substr(0, eq);
        const std::u16string value =
            eq == std::u16string::npos ? std::u16string() : content.substr(eq + 1);
        // A tag with an empty name or value is still cut from the text, but leaves no entry.
        if (!name.empty() && !value.empty()) {
            if (!infos)
                infos.emplace();
            infos->SetValue(name, value);
        }
    }
}

void EqxBaseException::Init(uint32_t code, std::u16string text, bool extended) {
    beErrorCode = code;
    beExtendedMsg = extended;

    // Must come first: the steps below need the infos, and the stored text must be free of tags.
    CutTags(text, beCustomInfos);
    beErrorString = std::move(text);

    if (beCustomInfos) {
        if (beCustomInfos->IndexOfName(u"OSError") >= 0)
            beOSError = decimalOrZero(beCustomInfos->Value(u"OSError"));
        const int data = beCustomInfos->IndexOfName(u"$ExceptionData$");
        if (data >= 0) {
            beExceptionDataText = beCustomInfos->ValueFromIndex(static_cast<size_t>(data));
            // Moved out before parsing, so the entry is gone from the infos even if the parse
            // fails; the raw text stays in beExceptionDataText.
            beCustomInfos->Delete(static_cast<size_t>(data));
            // The text comes from another thread or peer; an exception under
            // construction must not turn into a different one because of it.
            try {
                beExceptionData = qxExceptionDataFromText(beExceptionDataText)->GetAsContainer();
            } catch (const EqxBaseException&) {
            } catch (const ErtlException&) {
            }
        }
    }

    const std::u16string shown = qxTrimTrailingEmptyLines(GetProcessedErrorString());
    if (code != 0)
        message_ = qxFormat(qxU8(qxLoadResString(kMessageWithCode)).c_str(), shown, code, code);
    else
        message_ = qxFormat(qxU8(qxLoadResString(kMessageWithoutCode)).c_str(), shown);
    what_ = qxUtf16ToUtf8(message_);

    // The text serves one exception. Without this, a later one with the same code would show an
    // outdated text.
    tLastErrorText.clear();
}

// Text without a placeholder is used as it is, empty text gives the message of the code, and a
// placeholder is replaced by that message.
std::u16string EqxBaseException::GetProcessedErrorString() const {
    const std::u16string t = trim(beErrorString);
    const size_t found = t.find(qxCodeMessagePlaceholder);
    // The placeholder's position counted from 1, 0 when it is absent.
    const size_t p = found == std::u16string::npos ? 0 : found + 1;
    if (p == 0 && !t.empty())
        return qxResolveLiteralChars(t);
    std::u16string result = p > 1 ? t.substr(0, p - 1) : std::u16string();
    result += GetErrorCodeMessage(beErrorCode);
    if (p > 0) {
        // Separates the message from what follows. With code 10051, "Open: ", the placeholder and
        // " Retry" give "Open: Invalid Filter. Retry".
        if (result.size() > 1 && result.back() != u'.')
            result += u'.';
        result += t.substr(found + qxCodeMessagePlaceholder.size());
    }
    return qxResolveLiteralChars(std::move(result));
}

TqxCustomInfos& EqxBaseException::GetCustomInfos() {
    if (!beCustomInfos)
        beCustomInfos.emplace();
    return *beCustomInfos;
}

// Created on first use, so it also works after a failed parse; later calls share the same
// container.
std::shared_ptr<IqxExceptionDataContainer> EqxBaseException::GetExceptionData() {
    if (!beExceptionData)
        beExceptionData = qxNewExceptionDataContainer(u"ExceptionData");
    return beExceptionData;
}

std::u16string EqxBaseException::GetErrorCodeMessage(uint32_t code) const {
    return qxErrorCodeMessage(code);
}

// Returns the code so that a caller can store the text and pass the code on in one step. A later
// call on the same thread replaces both.
uint32_t EqxBaseException::qxSetMessage(uint32_t code, std::u16string_view text) {
    tLastErrorCode = code;
    tLastErrorText.assign(text);
    return code;
}

uint32_t EqxBaseException::qxSetMessage(uint32_t code, const TqxResString& res) {
    return qxSetMessage(code, std::u16string_view(qxLoadResString(res)));
}

void EqxBaseException::SetLastConvertedException(uint32_t code, std::u16string_view text) {
    tLastErrorCode = code;
    tLastErrorText.assign(text);
}

// Reads the slot without emptying it.
void EqxBaseException::GetLastConvertedException(uint32_t& code, std::u16string& text) {
    text.clear();
    code = tLastErrorCode;
    text = tLastErrorText;
}

// ---- Raise routines --------------------------------------------------------

void qxRaiseOnError(uint32_t code) {
    // Zero means success. Otherwise the exception picks up a text stored by qxSetMessage for the
    // same code on this thread.
    if (code != 0)
        throw EqxBaseException(code);
}

void qxRaiseLastOSError(std::u16string_view action, uint32_t code) {
    throw qxCreateOSErrorException<EqxBaseException>(code, action);
}

void qxRaiseLastOSErrorRes(const TqxResString& action, uint32_t code) {
    throw qxCreateOSErrorExceptionRes<EqxBaseException>(code, action);
}

void qxRaiseLastOSErrorUnknown() {
    qxRaiseLastOSError(u"[unknown]", 0);
}

// Returns only when the condition holds, so the result is true whenever the caller sees it.
bool qxCheck(bool condition, std::u16string_view action) {
    if (!condition)
        qxRaiseLastOSError(action, 0);
    return condition;
}

bool qxCheckRes(bool condition, const TqxResString& action) {
    if (!condition)
        qxRaiseLastOSErrorRes(action, 0);
    return condition;
}

std::u16string qxOSErrorText(int osError) {
    char buffer[256];
    // The GNU strerror_r returns its text, which need not be in buffer.
    const char* text = strerror_r(osError, buffer, sizeof buffer);
    // Converted into a string of its own before buffer goes out of scope.
    return qxUtf8ToUtf16(text);
}
