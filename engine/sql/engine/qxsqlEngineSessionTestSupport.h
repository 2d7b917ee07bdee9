// The SQL engine on a started server engine, with the server database
// "db" open by the alias "Main" and one statement allocated on it, for the
// tests that run SQL text through Prepare and Exec. Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/ll/errors/qxllError.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsql_engine_session_test {

class SqlEngineSessionTest : public qxsr_test::ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        SetBuilders();
        sql.reset(new TqxSqlEngine(nullptr));
        sql->SetName(u"Sql");
        engine->SetSqlEngine(sql.get());
        Start();
        ASSERT_EQ(session->AliasAdd(u"Main", Dir(), false), 0u);
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Name", u"Main", nullptr, omReadWrite, smShared,
                                        0),
                  0u);
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_EQ(database->StatementAlloc(statement, 0), 0u) << qxTestLastError().second;
    }
    void TearDown() override {
        ServerSessionTest::TearDown();
        sql.reset();
    }
    // The node builders the statements need (before the engine is made).
    virtual void SetBuilders() { qxTestSetEngineBuilders(); }

    TqxSqlServerDatabaseProxy* Proxy() {
        return qxSqlDatabaseProxyFor(database, 2048, dmPersistant);
    }
    // Prepares the script: "" when that succeeds, else the failure's text.
    std::string Prepare(std::u16string_view aText) {
        TqxMemoryStream prepared;
        if (statement->Prepare(stQuery, aText, &prepared) != 0)
            return Text(prepared);
        return std::string();
    }
    // Runs the prepared script into reply: "" when it succeeds, else the
    // failure's text (or its code's message); the cursor it hands out, if
    // any, is aCursor's (freed here without one).
    std::string Exec(TqxMemoryStream& aReply, TqxAbstractCursor** aCursor = nullptr) {
        TqxAbstractCursor* cursor = nullptr;
        const uint32_t code = statement->Exec(cursor, omReadOnly, &aReply);
        if (cursor && (code != 0 || !aCursor))
            cursor->Free();
        else if (aCursor)
            *aCursor = cursor;
        if (code == 0)
            return std::string();
        const std::string text = Text(aReply);
        return text.empty() ? qxUtf16ToUtf8(qxErrorCodeMessage(code)) : text;
    }
    // Prepares and runs the script, its cursor freed.
    std::string Run(std::u16string_view aText) {
        if (std::string failure = Prepare(aText); !failure.empty())
            return failure;
        TqxMemoryStream reply;
        return Exec(reply);
    }
    // The text at the start of a failed step's reply.
    static std::string Text(TqxMemoryStream& aStream) {
        aStream.SetPosition(0);
        int32_t length = 0;
        aStream.ReadBuffer(&length, 4);
        std::string text(size_t(std::max(length, 0)), '\0');
        if (length > 0)
            aStream.ReadBuffer(text.data(), length);
        return text;
    }
    // Whether running the script fails with a text that holds aText.
    ::testing::AssertionResult Fails(std::u16string_view aScript, std::string_view aText) {
        const std::string failure = Run(aScript);
        if (!failure.empty() && failure.find(aText) != std::string::npos)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << qxUtf16ToUtf8(aScript) << " gave \"" << failure << "\"";
    }
    // Runs the script and expects success.
    void Ok(std::u16string_view aText) {
        ASSERT_EQ(Run(aText), "") << qxUtf16ToUtf8(aText);
    }

    TqxOwnedComponent<TqxSqlEngine> sql;
    TqxServerDatabase* database = nullptr;
    TqxAbstractStatement* statement = nullptr;
};

} // namespace qxsql_engine_session_test
