/*
 * Turns a thrown object into an engine error code and a text from which the error can be raised
 * again. qxConvertException takes class name and message from qxExceptionClassAndMessage, rethrows
 * the pointer a second time to choose code and text by kind, then joins the exception's own data
 * with that of the optional source. The slot is written after the data source has run and before
 * the log entry, so a failing source leaves before the slot is set, while a failing log leaves it
 * filled.
 */
#include "engine/ll/errors/qxllConvertException.h"

#include <cxxabi.h>
#include <new>
#include <system_error>
#include <typeinfo>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/components/qxllComponentLog.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/errors/qxllExceptionData.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/components/qxllPeerVersions.h"

namespace {

constexpr TqxResString kUnexpectedObjectText{u"Unexpected exception object raised: [%s] %s"};
constexpr TqxResString kLogEntry{u"Exception Cvt: %s"};

std::u16string classAndMessageTags(std::u16string_view className, std::u16string_view message) {
    return qxCustomInfoTag(u"Exception.Class", className) +
           qxCustomInfoTag(u"Exception.Message", message);
}

// The text of an engine exception with a code: its own text and its custom
// information as tags, or nothing when it had no text of its own (a later
// raise then shows the code's message).
std::u16string engineExceptionText(const IqxException& e) {
    if (!e.GetExtendedMsg())
        return {};
    std::u16string text = e.GetErrorString();
    if (const TqxCustomInfos* infos = e.CustomInfosOrNull())
        for (size_t i = 0; i < infos->Count(); ++i) {
            text += qxCustomInfoOpen;
            text += infos->Line(i);
            text += qxCustomInfoClose;
        }
    return text;
}

} // namespace

void qxExceptionClassAndMessage(std::exception_ptr aException, std::u16string& aClassName,
                                std::u16string& aMessage) {
    try {
        std::rethrow_exception(aException);
    } catch (const EqxBaseException& e) {
        // typeid on the caught reference gives the dynamic class, so a derived exception is named
        // by its own class and not by the base that caught it.
        aClassName = qxTypeName(typeid(e));
        aMessage = e.Message();
    } catch (const std::exception& e) {
        aClassName = qxTypeName(typeid(e));
        aMessage = qxUtf8ToUtf16(e.what());
    } catch (...) {
        // The thrown type can be asked for only while a handler is active; it names objects
        // outside std::exception, such as "int" for a thrown 42.
        const std::type_info* type = abi::__cxa_current_exception_type();
        aClassName = type ? qxTypeName(*type) : std::u16string(u"?");
        aMessage.clear();
    }
}

uint32_t qxConvertException(std::exception_ptr aException, TqxBaseLog* aLog,
                            IqxExceptionData* aDataSource, uint32_t aPeerVersion) {
    std::u16string className, message;
    qxExceptionClassAndMessage(aException, className, message);

    uint32_t code = 0;
    std::u16string text;
    IqxExceptionDataContainerPtr data;
    try {
        std::rethrow_exception(aException);
    } catch (const IqxException& e) {
        // The exception's own data travels on too, as a copy: the caller may
        // still raise the exception object itself.
        if (const auto* engine = dynamic_cast<const EqxBaseException*>(&e)) {
            const auto& own = engine->ExceptionDataOrNull();
            // Writing the data as text and reading it back gives a separate container, so the
            // values added by aDataSource below never reach the exception's own. Both directions
            // run here, hence the engine's own version and not the peer's.
            if (own && own->GetCount() > 0)
                data = qxExceptionDataFromText(own->GetAsText(qxEngineVersion))->GetAsContainer();
        }
        code = e.GetErrorCode();
        if (code != 0) {
            text = engineExceptionText(e);
        } else {
            code = qxeExceptionWithoutCode;
            text = message;
        }
    } catch (const std::system_error& e) {
        code = qxeOSError;
        text = message + qxCustomInfoTag(u"OSError", qxFormat("%d", e.code().value())) +
               classAndMessageTags(className, message);
    } catch (const std::bad_alloc&) {
        // The text stays empty, so a later raise shows the message belonging to the code.
        code = qxeInsufficientMemory;
    } catch (...) {
        code = qxeUnexpectedException;
        text = qxFormat(qxUtf16ToUtf8(qxLoadResString(kUnexpectedObjectText)).c_str(), className,
                        message) +
               classAndMessageTags(className, message);
    }

    if (aDataSource) {
        if (!data)
            data = qxNewExceptionDataContainer(u"ExceptionData");
        // The source is called even when the exception brought no data; its values are added to
        // those already copied.
        aDataSource->AddExceptionData(*data);
    }
    std::u16string readableData;
    if (data && data->GetCount() > 0) {
        // Without a text of its own a later raise shows the code's message.
        if (text.empty())
            text = qxCodeMessagePlaceholder;
        // The peer's version shapes only the tag that travels in the text; the log gets the
        // ToString form instead.
        const uint32_t version = aPeerVersion != 0 ? aPeerVersion : qxCurrentClientVersion();
        text += qxCustomInfoTag(u"$ExceptionData$", data->GetAsText(version));
        readableData = data->ToString();
    }

    EqxBaseException::SetLastConvertedException(code, text);

    if (aLog) {
        // The log starts from the exception's message, not from text, so it shows neither the
        // placeholder nor the tags.
        std::u16string logText = message;
        if (!readableData.empty()) {
            logText += u"\r\n";
            logText += readableData;
        }
        TqxLogEntryInfo info;
        info.MsgNumber = code;
        info.Priority = lpError;
        aLog->WriteStringFmt(info, qxUtf16ToUtf8(qxLoadResString(kLogEntry)).c_str(), logText);
    }
    return code;
}
