// Event logs and the components that write to them.
//
// TqxBaseLog is the base of event logs (the writers are provided by concrete
// logs); a TqxLoggableComponent writes to an optional event log, linked to it
// as a mutual dependent, when its logging is switched on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/values/qxllVariant.h"

enum TqxLogPriority : uint8_t { lpDebug, lpInfo, lpWarn, lpError, lpFatal };

// The tail every log entry carries.
struct TqxLogEntryInfo {
    uint32_t MsgNumber = 0;
    TqxLogPriority Priority = lpInfo;
    std::u16string Category = u"default";
    TqxDateTime When{};            // 0: the time of writing
    int32_t WhenBias = 0x0FFFFFFF; // the time bias; 0x0FFFFFFF: the local one
};

// One log entry handed over as a whole.
class IqxLogData {
public:
    virtual std::u16string GetMessage() const = 0;
    virtual TqxLogEntryInfo GetInfo() const = 0;

protected:
    ~IqxLogData() = default;
};

// ---- TqxBaseLog --------------------------------------------------------------

// The base of event logs. The writers are provided by concrete logs.
class TqxBaseLog : public TqxRegisterableComponent {
    QX_CLASS(TqxBaseLog, TqxRegisterableComponent)
public:
    using TqxRegisterableComponent::TqxRegisterableComponent;

    // Read and written under the log's dependents lock.
    bool Enabled() const;
    virtual void SetEnabled(bool aEnabled);
    virtual void Clear() {}
    virtual void Flush() {}

    virtual void WriteBlock(std::u16string_view S, const void* Buf, size_t BufLen,
                            const TqxLogEntryInfo& aInfo) = 0;
    virtual void WriteString(std::u16string_view aMsg, const TqxLogEntryInfo& aInfo) = 0;
    template <class... Args>
    void WriteStringFmt(const TqxLogEntryInfo& aInfo, const char* aFormat, const Args&... aArgs) {
        WriteString(qxFormat(aFormat, aArgs...), aInfo);
    }
    virtual void WriteStrings(std::span<const std::u16string> Msgs,
                              const TqxLogEntryInfo& aInfo) = 0;
    virtual void WriteLogData(const IqxLogData& LogData) = 0;

protected:
    [[noreturn]] void RaiseException(uint32_t aCode,
                                     std::optional<std::u16string> aText) const override;

private:
    bool blEnabled = false;
};

// ---- TqxLoggableComponent ----------------------------------------------------

class TqxLoggableComponent : public TqxRegisterableComponent {
    QX_CLASS(TqxLoggableComponent, TqxRegisterableComponent)
public:
    using TqxRegisterableComponent::TqxRegisterableComponent;

    TqxBaseLog* EventLog() const { return lcEventLog; }
    // Unlinks the previous log and links the new one as mutual dependents.
    virtual void SetEventLog(TqxBaseLog* aLog);
    virtual bool EventLogEnabled() const { return lcLogEnabled; }
    virtual void SetEventLogEnabled(bool aEnabled) { lcLogEnabled = aEnabled; }

    // Pass the entry to the event log when logging is enabled and a log is
    // set; otherwise nothing happens.
    void lcLog(std::u16string_view aMsg, const TqxLogEntryInfo& aInfo = {});
    template <class... Args>
    void lcLogFmt(const TqxLogEntryInfo& aInfo, const char* aFormat, const Args&... aArgs) {
        if (lcLogEnabled && lcEventLog)
            lcEventLog->WriteStringFmt(aInfo, aFormat, aArgs...);
    }
    void lcLog(std::u16string_view aMsg, const void* aBuf, size_t aBufLen,
               const TqxLogEntryInfo& aInfo = {});
    void lcLogs(std::span<const std::u16string> aMsgs, const TqxLogEntryInfo& aInfo = {});

    void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                             const void* aData) override;

protected:
    [[noreturn]] void RaiseException(uint32_t aCode,
                                     std::optional<std::u16string> aText) const override;
    TqxComponentInfo* CreateComponentInfo() override;

private:
    TqxBaseLog* lcEventLog = nullptr;
    bool lcLogEnabled = false;
};
