// Our side of the prepare benchmarks: one server engine with the SQL engine
// and a database in a temporary folder holding the tables the statements
// name, so that a statement is prepared as a client prepares it (scanned,
// parsed, compiled and bound to the database's tables), as SQLite's
// sqlite3_prepare_v2() binds to its schema.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_folder.h"
#include "bench/bench_server.h"
#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/errors/qxllError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractStatement.h"
#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/engine/qxsqlEngine.h"

class TSqlBenchDatabase {
public:
    // The database in <aFolder>/ours, 4 KB pages and a 64 MB cache as the
    // other SQL benchmarks give both sides.
    explicit TSqlBenchDatabase(const std::string& aFolder) : folder_(aFolder + "/ours") {
        std::filesystem::remove_all(folder_);
        benchRegisterServer();
        qxTestSetDdlBuilders();
        sql_.reset(new TqxSqlEngine(nullptr));
        sql_->SetName(u"Sql");
        server_ = std::make_unique<TBenchServer>(folder_ + "/temp", 64, 16, sql_.get());
        database_ = server_->Open(folder_);
    }
    ~TSqlBenchDatabase() {
        server_.reset();
        sql_.reset();
        std::filesystem::remove_all(folder_);
    }
    TSqlBenchDatabase(const TSqlBenchDatabase&) = delete;
    TSqlBenchDatabase& operator=(const TSqlBenchDatabase&) = delete;

    // Runs a statement (a definition); its result, if any, not read.
    void Exec(const std::u16string& aText) {
        TqxAbstractStatement* statement = nullptr;
        Check(database_->StatementAlloc(statement, 0), "allocating a statement");
        TqxMemoryStream reply;
        uint32_t code = statement->Prepare(stQuery, aText, &reply);
        if (code == 0) {
            TqxAbstractCursor* cursor = nullptr;
            code = statement->Exec(cursor, omReadOnly, &reply);
            if (cursor)
                cursor->Free();
        }
        statement->Free();
        Check(code, qxUtf16ToUtf8(aText), &reply);
    }
    // Prepares a statement (or script) as a client does and frees it; false
    // when the engine refused it.
    bool Prepare(const std::u16string& aText) {
        TqxAbstractStatement* statement = nullptr;
        if (database_->StatementAlloc(statement, 0) != 0)
            return false;
        TqxMemoryStream reply;
        const uint32_t code = statement->Prepare(stQuery, aText, &reply);
        statement->Free();
        if (code != 0)
            lastError_ = qxUtf16ToUtf8(aText.substr(0, 200)) + ": " + Message(code, reply);
        return code == 0;
    }
    // The statement and message of the last refusal of Prepare.
    const std::string& LastError() const { return lastError_; }
    TqxAbstractDatabase* Database() const { return database_; }

    // The reply's message (its length, then its text), else the code's.
    static std::string Message(uint32_t aCode, TqxMemoryStream& aReply) {
        std::string text;
        if (aReply.Size() >= 4) {
            aReply.SetPosition(0);
            int32_t length = 0;
            aReply.ReadBuffer(&length, 4);
            if (length > 0 && length < 100000) {
                text.resize(size_t(length));
                aReply.ReadBuffer(text.data(), length);
            }
        }
        if (text.empty())
            text = qxUtf16ToUtf8(qxErrorCodeMessage(aCode));
        return "engine error " + std::to_string(aCode) + " " + text;
    }
    // A failure (aCode) of aWhat raised with the reply's message.
    static void Check(uint32_t aCode, const std::string& aWhat, TqxMemoryStream* aReply = nullptr) {
        if (aCode == 0)
            return;
        TqxMemoryStream none;
        throw std::runtime_error(aWhat.substr(0, 200) + ": " + Message(aCode, aReply ? *aReply : none));
    }

private:
    std::string folder_;
    TqxOwnedComponent<TqxSqlEngine> sql_;
    std::unique_ptr<TBenchServer> server_;
    TqxAbstractDatabase* database_ = nullptr;
    std::string lastError_;
};
