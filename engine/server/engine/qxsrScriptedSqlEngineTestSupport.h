// A scripted SQL engine for the tests of the statement frame and of the query
// components: a TqxBaseSqlEngine linked to the real server engine, whose
// statements derive from TqxServerStatement and answer from a script instead
// of parsing SQL. A script says per step the code and message (or an
// exception carrying the statement log as "SqlLog"), and for the run either
// a cursor on a real table of the database (live or not) or a count of rows
// affected, the records read, the log lines and the output values. Scripts
// are chosen by the statement's text; other texts take the default script.
// Included by tests only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsrSqlEngineBase.h"
#include "engine/sd/abstract/qxsrServerStatement.h"

namespace qxsr_test {

struct TScriptStep {
    uint32_t code = 0;     // 0: the step succeeds
    std::string message;   // written into the step's stream on failure
    bool raise = false;    // raise the code (with "SqlLog") instead of answering it
};

struct TScript {
    TScriptStep prepare, setParams, exec, getParams;
    // A cursor on this table of the statement's database; empty: no cursor.
    std::u16string table;
    bool live = false;
    int32_t indexId = 0;
    int32_t rowsAffected = 0;
    int32_t recordsRead = 0;
    std::vector<std::string> log;
    // Bytes the run writes before its reply (as the SQL engine writes the
    // result's handle and dictionary); the position is left at the reply.
    std::string prefix;
    // Output values by parameter name; std::nullopt is a null value.
    std::map<std::u16string, std::optional<TqxByteArray>> outputs;
};

class TScriptedSqlEngine;

class TScriptedStatement : public TqxServerStatement {
    QX_CLASS(TScriptedStatement, TqxServerStatement)
public:
    TScriptedStatement(TScriptedSqlEngine* aEngine, TqxAbstractDatabase* aDatabase,
                       uint32_t aTimeout)
        : TqxServerStatement(aDatabase, aTimeout), engine_(aEngine) {}
    ~TScriptedStatement() override;

protected:
    uint32_t ssPrepare(TqxStatementType aStatementType, std::u16string_view aQueryText,
                       TStream* aStream) override;
    uint32_t ssExec(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode,
                    TStream* aStream) override;
    uint32_t ssSetParams(TqxSqlParamList& aParams, TStream* aStream) override;
    uint32_t ssGetParams(TqxSqlParamList& aParams, TStream* aStream) override;

private:
    const TScript& Script() const;
    uint32_t Step(const TScriptStep& aStep, TStream* aStream) const;

    TScriptedSqlEngine* engine_;
    std::u16string text_;
};

class TScriptedSqlEngine : public TqxBaseSqlEngine {
    QX_CLASS(TScriptedSqlEngine, TqxBaseSqlEngine)
public:
    using TqxBaseSqlEngine::TqxBaseSqlEngine;

    void PrepareShutdown() override {}
    uint32_t StatementAlloc(TqxAbstractDatabase* aDatabase, TqxAbstractStatement*& aStatement,
                            uint32_t aTimeout) override {
        aStatement =
            TqxAbstractServerObject::Create<TScriptedStatement>(this, aDatabase, aTimeout);
        ++allocated;
        ++alive;
        return 0;
    }
    const TScript& ScriptFor(const std::u16string& aText) const {
        const auto it = scripts.find(aText);
        return it == scripts.end() ? script : it->second;
    }

    TScript script;
    std::map<std::u16string, TScript> scripts;
    // What the statements were asked.
    std::vector<std::u16string> prepared;
    std::vector<TqxStatementType> preparedTypes;
    std::vector<TqxSqlParamList> paramsSet;
    std::vector<TqxOpenMode> execModes;
    std::atomic<int> allocated{0};
    std::atomic<int> alive{0};
    // Run inside ssPrepare and ssExec, before the script's answer.
    std::function<void()> onPrepare;
    std::function<void()> onExec;
};

inline TScriptedStatement::~TScriptedStatement() {
    --engine_->alive;
}

inline const TScript& TScriptedStatement::Script() const {
    return engine_->ScriptFor(text_);
}

inline uint32_t TScriptedStatement::Step(const TScriptStep& aStep, TStream* aStream) const {
    if (aStep.code == 0)
        return 0;
    if (aStep.raise) {
        std::u16string log;
        for (const std::string& line : Script().log)
            log += (log.empty() ? u"" : u",") + qxUtf8ToUtf16(line);
        throw EqxBaseException(aStep.code, qxUtf8ToUtf16(aStep.message) +
                                               qxCustomInfoTag(u"SqlLog", log));
    }
    if (aStream != nullptr) {
        const int32_t length = static_cast<int32_t>(aStep.message.size());
        aStream->WriteBuffer(&length, 4);
        aStream->WriteBuffer(aStep.message.data(), length);
    }
    return aStep.code;
}

inline uint32_t TScriptedStatement::ssPrepare(TqxStatementType aStatementType,
                                              std::u16string_view aQueryText, TStream* aStream) {
    text_ = aQueryText;
    engine_->prepared.push_back(text_);
    engine_->preparedTypes.push_back(aStatementType);
    if (engine_->onPrepare)
        engine_->onPrepare();
    return Step(Script().prepare, aStream);
}

inline uint32_t TScriptedStatement::ssSetParams(TqxSqlParamList& aParams,
                                                TStream* aStream) {
    engine_->paramsSet.push_back(aParams);
    return Step(Script().setParams, aStream);
}

inline uint32_t TScriptedStatement::ssExec(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode,
                                           TStream* aStream) {
    aCursor = nullptr;
    engine_->execModes.push_back(aOpenMode);
    if (engine_->onExec)
        engine_->onExec();
    const TScript& script = Script();
    if (const uint32_t code = Step(script.exec, aStream); code != 0)
        return code;
    auto put32 = [&](int32_t aValue) { aStream->WriteBuffer(&aValue, 4); };
    aStream->WriteBuffer(script.prefix.data(), static_cast<int32_t>(script.prefix.size()));
    const int64_t reply = aStream->Position();
    if (!script.table.empty()) {
        const TqxOpenMode mode = script.live ? aOpenMode : omReadOnly;
        if (const uint32_t code = Database()->CursorOpen(aCursor, script.table, u"", mode,
                                                         smShared, Timeout(), false);
            code != 0)
            return code;
        const uint8_t live = script.live ? 1 : 0;
        aStream->WriteBuffer(&live, 1);
        put32(script.indexId);
    } else {
        put32(script.rowsAffected);
    }
    put32(script.recordsRead);
    put32(static_cast<int32_t>(script.log.size()));
    for (const std::string& line : script.log) {
        put32(static_cast<int32_t>(line.size()));
        aStream->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
    }
    aStream->SetPosition(reply);
    return 0;
}

inline uint32_t TScriptedStatement::ssGetParams(TqxSqlParamList& aParams, TStream* aStream) {
    const TScript& script = Script();
    if (const uint32_t code = Step(script.getParams, aStream); code != 0)
        return code;
    for (TqxSqlParamDesc& param : aParams) {
        if (param.piParamType == qxptInput || param.piParamType == qxptUnknown)
            continue;
        const auto it = script.outputs.find(param.piParamName);
        param.piData = it == script.outputs.end() || !it->second ? TqxByteArray() : *it->second;
    }
    return 0;
}

} // namespace qxsr_test
