#include "engine/db/qxdbStatementDataSet.h"

#include <memory>

#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbCursor.h"
#include "engine/db/qxdbQueryParams.h"
#include "engine/db/qxdbQueryReply.h"
#include "engine/db/qxdbQueryText.h"
#include "engine/ll/qxllStreams.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractStatement.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/text/qxsdFulltextItems.h"

TqxStatementDataSet::TqxStatementDataSet(TqxComponent_BCB* aOwner) : TqxDataset(aOwner) {}

TqxStatementDataSet::~TqxStatementDataSet() {
    sdFreeStatement();
}

void TqxStatementDataSet::sdResetCounters() {
    sdRowsAffected = -1;
    sdRecordsRead = 0;
    sdCanModify = false;
    sdExecuted = false;
}

void TqxStatementDataSet::sdStatementText(std::u16string& aText, TqxStatementType& aType) {
    GetStatementText(aText, aType);
    if (aText.empty())
        throw EqxDatabaseError::qxcCreate(this, std::u16string_view(qxSNoSqlStatement));
}

void TqxStatementDataSet::Prepare() {
    if (sdAbstractStatement != nullptr)
        return;
    CursorComponent()->Open();
    sdResetCounters();
    std::u16string text;
    TqxStatementType type = stQuery;
    sdStatementText(text, type);
    TqxAbstractDatabase* database = Database()->AbstractDatabase();
    TqxAbstractStatement* statement = nullptr;
    dsCheck(database->StatementAlloc(statement, uint32_t(EffectiveTimeout())));
    try {
        TqxMemoryStream stream;
        if (const uint32_t code = statement->Prepare(type, text, &stream); code != 0)
            qxRaiseQueryStepError(this, code, qxQueryPreparePattern, &stream);
    } catch (...) {
        TqxAbstractServerObject::Free(statement);
        throw;
    }
    sdAbstractStatement = statement;
}

void TqxStatementDataSet::Unprepare() {
    sdFreeStatement();
    if (!Active() && CursorComponent() != nullptr)
        CursorComponent()->Close();
}

void TqxStatementDataSet::sdFreeStatement() {
    if (TqxAbstractStatement* statement = std::exchange(sdAbstractStatement, nullptr))
        TqxAbstractServerObject::Free(statement);
}

void TqxStatementDataSet::SetPrepared(bool aValue) {
    if (aValue)
        Prepare();
    else
        Unprepare();
}

void TqxStatementDataSet::SetRequestLive(bool aValue) {
    if (aValue == sdRequestLive)
        return;
    CheckInactive();
    sdRequestLive = aValue;
}

void TqxStatementDataSet::OpenAbstractCursor() {
    try {
        sdRun();
    } catch (const IqxException& e) {
        if (sdLog.empty()) {
            if (const TqxCustomInfos* infos = e.CustomInfosOrNull()) {
                const std::u16string log = infos->Value(u"SqlLog");
                size_t start = 0;
                while (!log.empty() && start <= log.size()) {
                    const size_t comma = log.find(u',', start);
                    const size_t end = comma == std::u16string::npos ? log.size() : comma;
                    sdLog.emplace_back(log.substr(start, end - start));
                    start = end + 1;
                }
            }
        }
        throw;
    }
}

void TqxStatementDataSet::sdRun() {
    TqxSqlParamList list;
    sdWasPrepared = Prepared();
    bool hasOutput = false;
    TqxMemoryStream setParamsStream;
    if (sdParams.Count() > 0) {
        list = qxQueryParamList(sdParams, hasOutput);
        if (sdAbstractStatement != nullptr) {
            if (const uint32_t code = sdAbstractStatement->SetParams(list, &setParamsStream);
                code != 0)
                qxRaiseQueryStepError(this, code, qxQuerySetParamsPattern, &setParamsStream);
        }
    }
    const TqxOpenMode openMode = sdRequestLive ? omReadWrite : omReadOnly;
    TqxMemoryStream reply;
    std::unique_ptr<TqxMemoryStream> getParams;
    if (hasOutput)
        getParams = std::make_unique<TqxMemoryStream>();
    sdLog.clear();
    uint32_t code = 0;
    if (sdAbstractStatement != nullptr) {
        code = sdAbstractStatement->Exec(dsAbstractCursor, openMode, &reply);
    } else {
        std::u16string text;
        TqxStatementType type = stQuery;
        sdStatementText(text, type);
        CursorComponent()->Open();
        sdResetCounters();
        TqxMemoryStream prepareStream;
        TqxStatementExecDirectPhase phase = sedAlloc;
        code = Database()->AbstractDatabase()->StatementExecDirect(
            uint32_t(EffectiveTimeout()), type, text, &prepareStream, list, &setParamsStream,
            dsAbstractCursor, openMode, &reply, getParams.get(), phase);
        if (code != 0) {
            switch (phase) {
            case sedPrepare:
                qxRaiseQueryStepError(this, code, qxQueryPreparePattern, &prepareStream);
            case sedSetParams:
                qxRaiseQueryStepError(this, code, qxQuerySetParamsPattern, &setParamsStream);
            case sedGetParams:
                qxRaiseQueryStepError(this, code, qxQueryGetParamsPattern, getParams.get());
            case sedExec:
                break;
            default:
                dsCheck(code);
            }
        }
    }
    if (code != 0)
        qxRaiseQueryStepError(this, code, qxQueryExecPattern, &reply);
    sdExecuted = true;
    sdCanModify = false;
    // The reply follows what the step wrote before it.
    reply.SetPosition(0);
    const TqxQueryReply answer = qxReadQueryReply(reply, dsAbstractCursor != nullptr);
    if (dsAbstractCursor != nullptr) {
        ds_Dictionary = dsAbstractCursor->_Dictionary();
        dsTableDescriptor = dsAbstractCursor->TableDescriptor();
        dsFieldsDescriptor = dsTableDescriptor->FieldsDescriptor();
        int32_t recRev = -1;
        dsRecRevField = dsFieldsDescriptor->HasRecRevField(recRev);
        sdCanModify = sdRequestLive && answer.live;
        sdRowsAffected = -1;
    } else {
        ds_Dictionary = nullptr;
        dsTableDescriptor = nullptr;
        dsFieldsDescriptor = nullptr;
        sdRowsAffected = answer.rowsAffected;
    }
    sdRecordsRead = answer.recordsRead;
    sdLog = answer.log;
    if (hasOutput) {
        if (sdAbstractStatement != nullptr) {
            if (const uint32_t getCode = sdAbstractStatement->GetParams(list, getParams.get());
                getCode != 0)
                qxRaiseQueryStepError(this, getCode, qxQueryGetParamsPattern, getParams.get());
        }
        qxQueryParamOutputs(this, sdParams, list);
    }
}

void TqxStatementDataSet::sdExecute() {
    CheckInactive();
    OpenAbstractCursor();
    if (TqxAbstractCursor* cursor = std::exchange(dsAbstractCursor, nullptr)) {
        ds_Dictionary = nullptr;
        dsTableDescriptor = nullptr;
        dsFieldsDescriptor = nullptr;
        TqxAbstractServerObject::Free(cursor);
    }
    if (!sdWasPrepared)
        Unprepare();
}

void TqxStatementDataSet::ShutdownFromCursor() {
    TqxDataset::ShutdownFromCursor();
    // The cursor component is stopping already.
    if (!sdWasPrepared)
        sdFreeStatement();
}

void TqxStatementDataSet::CursorChanging() {
    TqxDataset::CursorChanging();
    sdFreeStatement();
}

bool TqxStatementDataSet::GetCanModify() {
    return Active() && sdCanModify && !sdReadOnly && !Database()->ReadOnly();
}

// ---- The query ------------------------------------------------------------------------

TqxQuery::TqxQuery(TqxComponent_BCB* aOwner) : TqxStatementDataSet(aOwner) {}

void TqxQuery::SetSQL(std::u16string_view aText) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    while (start < aText.size()) {
        size_t end = aText.find(u'\n', start);
        if (end == std::u16string_view::npos)
            end = aText.size();
        std::u16string_view line = aText.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    SetSQL(lines);
}

void TqxQuery::SetSQL(const std::vector<std::u16string>& aLines) {
    if (aLines == quSql && !quText.empty())
        return;
    Close();
    Unprepare();
    quSql = aLines;
    std::u16string text;
    for (const std::u16string& line : quSql)
        text += line + u"\r\n";
    if (quParamCheck) {
        std::vector<std::u16string> names;
        quText = qxRewriteQueryParams(text, &names);
        TqxParams fresh;
        for (const std::u16string& name : names)
            fresh.CreateParam(ftUnknown, name, ptUnknown);
        fresh.AssignValues(sdParams);
        sdParams.Assign(fresh);
    } else {
        quText = text;
    }
    if (const size_t nul = quText.find(u'\0'); nul != std::u16string::npos)
        quText.resize(nul);
}

void TqxQuery::GetStatementText(std::u16string& aText, TqxStatementType& aType) {
    aText = quText;
    aType = stQuery;
}

// ---- The database's statement services ------------------------------------------------------

std::vector<TqxVariant> TqxDatabase::ExecQuery(std::u16string_view aQuery,
                                               std::span<const TqxParamValue> aParams) {
    TqxOwnedComponent<TqxQuery> query(new TqxQuery(nullptr));
    query->SetDatabase(this);
    query->SetSQL(aQuery);
    query->Params().SetValues(aParams);
    query->ExecSQL();
    return query->Params().OutputValues();
}
