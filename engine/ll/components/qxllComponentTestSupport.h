// Components for the tests of the component units: a log that keeps its
// entries, a state component that records its steps, a dependent that vetoes.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ll/components/qxllComponentLog.h"
#include "engine/ll/components/qxllStateComponent.h"
#include "engine/ll/text/qxllText.h"

namespace qxll_test {

inline std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

// A log that keeps its entries as "number/priority/category: text".
class TTestLog : public TqxBaseLog {
    QX_CLASS(TTestLog, TqxBaseLog)
public:
    using TqxBaseLog::TqxBaseLog;
    std::vector<std::string> entries;

    void WriteBlock(std::u16string_view S, const void*, size_t len,
                    const TqxLogEntryInfo& i) override {
        Add(u8(S) + " [" + std::to_string(len) + " bytes]", i);
    }
    void WriteString(std::u16string_view m, const TqxLogEntryInfo& i) override { Add(u8(m), i); }
    void WriteStrings(std::span<const std::u16string> ms, const TqxLogEntryInfo& i) override {
        for (const auto& m : ms)
            Add(u8(m), i);
    }
    void WriteLogData(const IqxLogData& d) override { Add(u8(d.GetMessage()), d.GetInfo()); }

private:
    void Add(std::string text, const TqxLogEntryInfo& i) {
        entries.push_back(std::to_string(i.MsgNumber) + "/" + std::to_string(i.Priority) + "/" +
                          u8(i.Category) + ": " + text);
    }
};

// A state component that records its steps and can be told to fail in one.
class TTestState : public TqxStateComponent {
    QX_CLASS(TTestState, TqxStateComponent)
public:
    TTestState(TqxComponent_BCB* aOwner, std::vector<std::string>* journal = nullptr)
        : TqxStateComponent(aOwner), journal_(journal) {}

    std::string failIn;
    TqxStateComponent* dependsOn = nullptr;
    bool showsUptime = false;

    bool DependsOn(TqxComponent* c) const override { return c == dependsOn; }
    bool ShowsUptime() const override { return showsUptime; }

protected:
    void DoInitialize() override { Step("initialize"); }
    void DoDeactivate() override { Step("deactivate"); }
    void DoStart() override { Step("start"); }
    void DoStop() override { Step("stop"); }

private:
    void Step(const std::string& step) {
        if (journal_)
            journal_->push_back(u8(Name()) + "." + step);
        if (failIn == step)
            throw EqxBaseException(qxeInvalidFieldName, qxUtf8ToUtf16(step + " failed"));
    }
    std::vector<std::string>* journal_;
};

// A dependent that vetoes state changes announced to it.
class TVeto : public TqxComponent {
    QX_CLASS(TVeto, TqxComponent)
public:
    using TqxComponent::TqxComponent;
    int announcements = 0;
    void ProcessNotification(TqxComponent* s, uint8_t n, const void* d) override {
        if (n == qxcnStateChanging) {
            ++announcements;
            throw EqxAbortStateChange();
        }
        TqxComponent::ProcessNotification(s, n, d);
    }
};

template <class T, class... Args>
TqxOwnedComponent<T> make(std::u16string_view name, Args&&... args) {
    TqxOwnedComponent<T> c(new T(nullptr, std::forward<Args>(args)...));
    c->SetName(name);
    return c;
}

} // namespace qxll_test
