#include "engine/sql/front/qxsqlBlock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlSetPasswords.h"
#include "engine/sql/front/qxsqlTestNodes.h"

namespace qxsqlBlock_test {

// What the statements and the database of a test did, in order.
std::vector<std::string> gJournal;

// A statement that writes its text to the journal when it runs.
class TRunStatement : public TStubStatement<TqxSqlRootNode> {
    QX_CLASS(TRunStatement, TqxSqlRootNode)
public:
    using TStubStatement::TStubStatement;
    // The words are searched in lower case, so the keywords BEGIN and START of a script do not set
    // one off. The journal entry comes first: a statement that throws still shows as run, while
    // one that was not reached leaves no entry.
    int32_t Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t& RecordsRead,
                    int32_t& RowsAffected) override {
        gJournal.push_back("run " + text_);
        if (text_.find("fail") != std::string::npos)
            throw EqxInternalSQLException(u"failed");
        // Acts like a statement that opens an explicit transaction and leaves it open; the real
        // database is not touched.
        if (text_.find("begin") != std::string::npos)
            Context->FDataBase->FExplicitTransInProgress = true;
        if (text_.find("leave") != std::string::npos)
            Context->Break();
        // The two counts differ so that a swap shows. The statements' Execute has records read
        // before rows affected, the script block's has them the other way round.
        RecordsRead = 3;
        RowsAffected = 2;
        // 5 stands for a non-zero result code that stops a run without an exception.
        return text_.find("stop") != std::string::npos ? 5 : 0;
    }
    bool IsDDLStatement() override { return ddl_; }
    // Asks the running block to unbind the statements before this one; Unbind below records which
    // were reached and in what order.
    bool NeedsUnbinding() override { return text_.find("rebind") != std::string::npos; }
    void Unbind() override { gJournal.push_back("unbind " + text_); }
    std::u16string ToString() const override { return qxUtf8ToUtf16(text_); }
    // Compares the text and leaves out ddl_ and steps_, so two statements compiled from the same
    // source in different scripts are equal.
    bool Equals(const TqxSqlNode* ANode) const override {
        auto* other = dynamic_cast<const TRunStatement*>(ANode);
        return other && other->text_ == text_;
    }
    // A source of another class is refused before anything is changed. steps_ is not copied, so a
    // copy's count of rewrite steps is its own.
    void Assign(const TqxSqlNode& Source) override {
        auto* source = dynamic_cast<const TRunStatement*>(&Source);
        if (!source)
            RaiseNotCompatible(Source);
        text_ = source->text_;
        ddl_ = source->ddl_;
    }
    // "simplify" in the text: two rewrite steps.
    bool Simplify() override {
        // The limit of two steps lets a loop that simplifies until nothing changes come to an end:
        // "t" becomes "t'", then "t''", and the third call answers false.
        if (text_.find("simplify") == std::string::npos || steps_ == 2)
            return false;
        text_ += "'";
        // Counts the step and answers true in one go, since the count is above 0 after the
        // increment.
        return ++steps_ > 0;
    }
    // Reads in the order SaveToStream writes: the text, then the data definition flag. A change to
    // one needs the same change in the other.
    void LoadFromStream(TqxSqlPSMReader& Stream) override {
        text_ = u8(Stream.ReadLString());
        ddl_ = Stream.ReadBool();
    }
    void SaveToStream(TqxSqlPSMWriter& Stream) const override {
        Stream.WriteLString(qxUtf8ToUtf16(text_));
        Stream.WriteBool(ddl_);
    }

    // The source text of the statement, which is also its behaviour, its printed form and its
    // identity in Equals.
    std::string text_;
    // What IsDDLStatement answers; set by the builder from its template argument.
    bool ddl_ = false;
    // Rewrite steps done so far, from 0 to 2.
    int steps_ = 0;
};

// The transaction statements, as the block tells them apart.
class TqxSqlBeginTransaction : public TRunStatement {
    QX_CLASS(TqxSqlBeginTransaction, TRunStatement)
public:
    using TRunStatement::TRunStatement;
};
class TqxSqlCommitTransaction : public TRunStatement {
    QX_CLASS(TqxSqlCommitTransaction, TRunStatement)
public:
    using TRunStatement::TRunStatement;
};

// A TRY statement, as statement blocks inside one see it.
class TqxSqlTRY : public TRunStatement {
    QX_CLASS(TqxSqlTRY, TRunStatement)
public:
    using TRunStatement::TRunStatement;
};

// The statement's view of an engine database: each transaction operation
// goes to the database and into the journal.
class TFakeDatabase : public TqxSqlDatabaseProxy {
public:
    // The flags go into the journal as words, so a plain start reads "start" and an ATOMIC block's
    // reads "start no-more-nested". The snapshot flag alone is passed on to the database, which
    // really starts a transaction, so its own transaction state follows what the block asked for.
    uint32_t StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested) override {
        gJournal.push_back(std::string("start") + (aSnapShot ? " snapshot" : "") +
                           (aNoMoreNested ? " no-more-nested" : "") +
                           (aForceNested ? " forced" : ""));
        return sdpDatabase->TransactionStart(false, aSnapShot);
    }
    // Makes the same database call as a plain start without a snapshot; the journal entry is what
    // tells the two apart.
    void StartNestedTransaction() override {
        gJournal.push_back("start nested");
        sdpDatabase->TransactionStart(false, false);
    }
    void Commit() override {
        gJournal.push_back("commit");
        sdpDatabase->TransactionCommit();
    }
    // Recorded as "rollback", the word the expected journals use for an abort.
    void AbortTransaction() override {
        gJournal.push_back("rollback");
        sdpDatabase->TransactionRollback();
    }
    // Leaves an entry and does nothing else, enough to prove that the clean-up after an exception
    // took place and came before the rollback.
    void ClearTempTables() override { gJournal.push_back("clear temporary tables"); }
    // One entry per password in list order; an empty list leaves none.
    void AddPasswords(const std::vector<std::u16string>& aList) override {
        for (const std::u16string& password : aList)
            gJournal.push_back("add " + u8(password));
    }
    void RemovePasswords(const std::vector<std::u16string>& aList) override {
        for (const std::u16string& password : aList)
            gJournal.push_back("remove " + u8(password));
    }
    void RemoveAllPasswords() override { gJournal.push_back("remove all"); }
    // Whatever the name, the answer is this proxy, so statements that name a database stay in the
    // same journal.
    TqxSqlDatabaseProxy* GetDatabase(std::u16string_view) override { return this; }
    std::u16string GetUser() override { return u""; }
    TqxVariant LastAutoincValue() override { return TqxNull{}; }
};

// Stands in for the driver's prepared statement that owns a script block. It hands out the two
// pointers the fixture sets and frees neither.
class TOwner : public IqxSqlScriptOwner {
public:
    TqxAbstractStatement* Statement() override { return statement_; }
    TqxSqlDatabaseProxy* DatabaseProxy() override { return database_; }

    TqxAbstractStatement* statement_ = nullptr;
    TqxSqlDatabaseProxy* database_ = nullptr;
};

// A session that keeps table passwords.
class TPasswordSession : public TqxTestSession {
    QX_CLASS(TPasswordSession, TqxTestSession)
public:
    using TqxTestSession::TqxTestSession;
    // The entries start with "session", which separates passwords applied to the session directly
    // from those that go through the proxy. The result 0 reports success to the caller.
    uint32_t PasswordAdd(std::u16string_view aPassword) override {
        gJournal.push_back("session add " + u8(aPassword));
        return 0;
    }
    uint32_t PasswordRemove(std::u16string_view aPassword) override {
        gJournal.push_back("session remove " + u8(aPassword));
        return 0;
    }
    uint32_t PasswordRemoveAll() override {
        gJournal.push_back("session remove all");
        return 0;
    }
};

// DECLARE of the test: the names read over, the data type built as values
// (kept in gDeclared), the default or the cursor's query read over; no node.
TqxSqlDataTypeValues gDeclared;
// Follows the grammar's choice codes by hand: step over DECLARE, read names until the list code is
// 0, then take code 0 as a data type with an optional default and another code as a cursor.
// Returning nullptr leaves the script without a statement for it.
TqxSqlRootNode* readDeclare(TqxSQLParser& aParser, TqxSqlNode*) {
    aParser.StepToken();
    int32_t state = 0;
    // The state variable carries the position in the list from call to call, so it has to live
    // outside the loop. "DECLARE a, b AUTOINC(100, 5)" passes both names here and leaves the
    // parser at the data type.
    for (int32_t code = aParser.ReadListCode(state); code != 0; code = aParser.ReadListCode(state))
        aParser.StepToken();
    if (aParser.ReadCode() == 0) {
        gDeclared = aParser.BuildDataType();
        // Code 1 means a DEFAULT follows. Its value is skipped by rule so that the parser stands
        // at the end of the statement.
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            aParser.SkipRule(grDefaultValue);
        }
    } else {
        // Two tokens lie between the cursor's name and its query.
        aParser.StepToken();
        aParser.StepToken();
        aParser.SkipRule(grSelect);
    }
    return nullptr;
}

// Gives the text from token aFirst to the one before the current token, so it must be called after
// the statement's rule was skipped. The separating ";" is not part of it, as in "SELECT a FROM t".
std::string sourceOf(TqxSQLParser& aParser, int32_t aFirst) {
    return u8(aParser.Extract(aFirst, aParser.TokenPosition() - 1));
}

// Builders of the test: a query, a CREATE (data definition) and the
// transaction statements become run statements with their source text.
template <TqxSqlRule Rule, class Node, bool Ddl>
TqxSqlRootNode* buildRun(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // Taken before the rule is skipped, because skipping moves the parser to the token after the
    // statement.
    const int32_t first = aParser.TokenPosition();
    aParser.SkipRule(Rule);
    // Made after SkipRule, so an exception while skipping leaves no node behind. The caller takes
    // over the pointer.
    auto* node = new Node(aParent);
    node->text_ = sourceOf(aParser, first);
    node->ddl_ = Ddl;
    return node;
}

// Joins a real test database, the journaling proxy around it and the parser's builders. Database
// work passes through database_, and owner_ is attached by the tests that use options.
class SqlScript : public TqxServerTest {
protected:
    void SetUp() override {
        registerTestNodeClasses();
        // The proxy works on a database opened by the base fixture, so transaction state and
        // options are real and only the journal is added.
        database_.sdpDatabase = OpenDatabase();
        TqxAbstractStatement* statement = nullptr;
        ASSERT_EQ(database_.sdpDatabase->StatementAlloc(statement, 0), 0u);
        owner_.statement_ = statement;
        owner_.database_ = &database_;
        // Builders are registered by statement kind: 4 for CREATE, 8 for queries, 10 for DECLARE,
        // 19 and 20 for starting and committing a transaction. CREATE is the one marked as data
        // definition.
        TqxSQLParser::SetStatementBuilder(4, buildRun<grCreateStatement, TRunStatement, true>);
        TqxSQLParser::SetStatementBuilder(8, buildRun<grTableExp, TRunStatement, false>);
        TqxSQLParser::SetStatementBuilder(10, readDeclare);
        TqxSQLParser::SetStatementBuilder(
            19, buildRun<grStartTransaction, TqxSqlBeginTransaction, false>);
        TqxSQLParser::SetStatementBuilder(
            20, buildRun<grCommitStatement, TqxSqlCommitTransaction, false>);
        gJournal.clear();
        // A run checks the thread's time-out: none here.
        TimeoutSet(0, true);
    }
    void TearDown() override {
        // The builders are static in the parser and would otherwise stay for whatever parses next,
        // so the list must name the same kinds as SetUp.
        for (int32_t kind : {4, 8, 10, 19, 20})
            TqxSQLParser::SetStatementBuilder(kind, nullptr);
        // Must come before the count below: the scripts own the nodes, and a count above 0
        // afterwards means that a node was leaked.
        scripts_.clear();
        EXPECT_EQ(gLiveTestNodes, 0);
    }

    // Scans, parses and compiles; the text and tokens stay with the fixture.
    // Every script compiled stays until the test ends.
    TqxSqlBlock& Compile(const std::string& aText) {
        // The entry joins the list before anything can fail. When Compile of the parser throws, it
        // stays there with a null block, and the text and tokens parser_ was given are still
        // alive.
        scripts_.push_back(std::make_unique<TScript>());
        TScript& script = *scripts_.back();
        script.text = qxUtf8ToUtf16(aText);
        TqxSQLTokenizer tokenizer;
        EXPECT_TRUE(
            tokenizer.Tokenize(script.text.data(), script.text.size(), false, script.tokens));
        // Replaces the parser of the script before. It is a member, not a local, so that a test
        // can still look at RootNode after an exception left this method.
        parser_ = std::make_unique<TqxSQLParser>(script.tokens.get());
        // Parse checks the syntax and builds no statements; a failure prints the syntax error with
        // the found token. Compile then calls the builders.
        EXPECT_TRUE(parser_->Parse())
            << qxUtf16ToUtf8(qxSqlSyntaxErrorText(*parser_, TqxSqlSyntaxErrorForm::WithFoundToken));
        parser_->Compile();
        // The script takes the block from the parser, whose RootNode is null from here on.
        script.block = std::move(parser_->RootNode);
        return *script.block;
    }

    // Runs the script; the journal holds what happened.
    int32_t Run(TqxSqlBlock& aBlock, int32_t* aRowsAffected = nullptr,
                int32_t* aRecordsRead = nullptr) {
        // A context made anew for each run, so that scopes or a break from an earlier run cannot
        // reach this one.
        TqxSqlContext context(&database_, TqxDateTime{}, nullptr);
        bool live = false;
        TqxAbstractCursor* cursor = nullptr;
        // -1 is no possible count, so a run that leaves a count unset shows. If Execute throws,
        // the caller's variables keep their old values.
        int32_t affected = -1;
        int32_t read = -1;
        const int32_t result = aBlock.Execute(&context, live, cursor, affected, read);
        if (aRowsAffected)
            *aRowsAffected = affected;
        if (aRecordsRead)
            *aRecordsRead = read;
        return result;
    }

    std::vector<std::string> LogLines(const TqxSqlBlock& aBlock) {
        std::vector<std::string> lines;
        // Without logging there is no list and the answer is empty. Otherwise the first 9
        // characters of a line, such as "[000000] ", are cut off because the number in them may
        // vary from run to run.
        if (aBlock.FLogList)
            for (int32_t i = 0; i < aBlock.FLogList->Count(); ++i)
                lines.push_back(u8(aBlock.FLogList->Strings(i)).substr(9));
        return lines;
    }

    // The order of the fields matters: members are destroyed from last to first, so the block goes
    // before the tokens it points into (its time-out and option switches keep token pointers), and
    // the tokens go before the text.
    struct TScript {
        std::u16string text;
        std::unique_ptr<TTokenList> tokens;
        std::unique_ptr<TqxSqlBlock> block;
    };
    TFakeDatabase database_;
    TOwner owner_;
    // Held by pointer, so a script's text and the block reference Compile returned stay in place
    // when the list grows.
    std::vector<std::unique_ptr<TScript>> scripts_;
    std::unique_ptr<TqxSQLParser> parser_;
};

using Journal = std::vector<std::string>;


TEST_F(SqlScript, SwitchesAtTheHeadAndBeforeStatementsSetTheBlockAndTheStatements) {
    // Switching verbose off leaves logging on, so the log has just the version line.
    TqxSqlBlock& block = Compile("#L+ #V- SELECT 1 FROM t");
    EXPECT_TRUE(block.FLogging);
    EXPECT_FALSE(block.FVerboseLogging);
    ASSERT_EQ(block.GetCount(), 1);
    EXPECT_EQ(LogLines(block), Journal{"Engine version: 4.0005 (Linux x86-64)"});
    EXPECT_EQ(u8(block.FLogList->Strings(0)).substr(0, 9), "[000000] ");

    // Verbose alone turns logging on too. A script of switches without a statement is valid and
    // has a count of 0.
    TqxSqlBlock& verbose = Compile("#V+ #T 1500");
    EXPECT_TRUE(verbose.FLogging);
    EXPECT_TRUE(verbose.FVerboseLogging);
    EXPECT_EQ(LogLines(verbose), (Journal{"Engine version: 4.0005 (Linux x86-64)", "Verbose=ON"}));
    EXPECT_EQ(u8(TokenText(verbose.FTimeoutStr)), "1500");
    EXPECT_EQ(verbose.GetCount(), 0);

    // The switches keep tokens, not converted values: the quotes of 'x' are still there, and an
    // option written without "=" has a null value.
    TqxSqlBlock& options = Compile("#OPT::grp::item='x' #OPT::session::other SELECT a FROM t");
    ASSERT_TRUE(options.Switches);
    ASSERT_EQ(options.Switches->size(), 2u);
    EXPECT_EQ(u8(TokenText((*options.Switches)[0]->FSwitchGroup)), "grp");
    EXPECT_EQ(u8(TokenText((*options.Switches)[0]->FSwitchName)), "item");
    EXPECT_EQ(u8(TokenText((*options.Switches)[0]->FSwitchValue)), "'x'");
    EXPECT_EQ((*options.Switches)[1]->FSwitchValue, nullptr);

    // Switches before a statement belong to that statement alone, and the last one of a kind wins:
    // "#I- #I+" gives indexes on. The third statement has none and shows the defaults: indexes and
    // simplification on, blob copying off.
    TqxSqlBlock& prefixed = Compile("#I- #S- SELECT a FROM t; #B+ #I- #I+ SELECT b FROM t; "
                                    "SELECT c FROM t");
    ASSERT_EQ(prefixed.GetCount(), 3);
    const struct {
        bool useIndexes, allowSimplification, copyBlobs;
    } flags[] = {{false, false, false}, {true, true, true}, {true, true, false}};
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(prefixed.GetStatement(i)->FUseIndexes, flags[i].useIndexes);
        EXPECT_EQ(prefixed.GetStatement(i)->FAllowSimplification, flags[i].allowSimplification);
        EXPECT_EQ(prefixed.GetStatement(i)->FCopyBlobs, flags[i].copyBlobs);
    }
}

TEST_F(SqlScript, EmptyStatementsBlocksAndStatementsWithoutEffect) {
    // Empty statements between separators, and ENABLE or DISABLE of triggers and functions, add
    // nothing to the block.
    for (const char* text : {"", ";", ";;", "ENABLE TRIGGER ALL", "; DISABLE FUNCTION f;"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Compile(text).GetCount(), 0);
    }
    TqxSqlBlock& block =
        Compile("BEGIN SELECT a FROM t; BEGIN ATOMIC SELECT b FROM t; END; END; SELECT c FROM t");
    ASSERT_EQ(block.GetCount(), 2);
    auto* outer = dynamic_cast<TqxSqlStatementBlock*>(block.GetStatement(0));
    ASSERT_NE(outer, nullptr);
    EXPECT_FALSE(outer->FAtomic);
    ASSERT_EQ(outer->GetCount(), 2);
    auto* inner = dynamic_cast<TqxSqlStatementBlock*>(outer->GetStatement(1));
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->FAtomic);
    // BEGIN, ATOMIC and END are not printed. The inner block gives "SELECT b FROM t; ", the outer
    // one puts "; " after it, and the script puts ";" after the outer block, hence the run of
    // separators.
    EXPECT_EQ(u8(block.ToString()), "SELECT a FROM t; SELECT b FROM t; ; ;SELECT c FROM t;");
}

TEST_F(SqlScript, SetPasswordsIsBuiltWithItsModeAndPasswords) {
    struct TCase {
        const char* text;
        TqxSqlSetPasswordsMode mode;
        const char* printed;
    };
    // The mode follows from the form: no list removes everything, a bare list replaces, and ADD or
    // REMOVE changes what is there. The printed form has no blank before the first password.
    const TCase cases[] = {
        {"SET PASSWORDS", spRemoveAll, "SET PASSWORDS"},
        {"SET PASSWORDS 'a', 'b'", spReplaceWithList, "SET PASSWORDS'a', 'b'"},
        {"SET PASSWORDS ADD 'a', 'b'", spAddList, "SET PASSWORDS ADD'a', 'b'"},
        {"SET PASSWORDS REMOVE 'it''s'", spRemoveList, "SET PASSWORDS REMOVE'it''''s'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        TqxSqlBlock& block = Compile(c.text);
        ASSERT_EQ(block.GetCount(), 1);
        auto* node = dynamic_cast<TqxSqlSetPasswords*>(block.GetStatement(0));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->FMode, c.mode);
        EXPECT_EQ(u8(node->ToString()), c.printed);

        // The stream keeps mode and passwords.
        TqxMemoryStream stream;
        TqxSqlPSMWriter(stream).WriteNode(node);
        TqxStaticMemoryStream image(stream.Memory(), stream.Size());
        TqxSqlPSMReader reader(image);
        // ReadNode hands over a node without a parent, so the test has to free it.
        std::unique_ptr<TqxSqlNode> copy(reader.ReadNode(nullptr));
        EXPECT_TRUE(copy->Equals(node));
    }
    // Binding applies the mode through the proxy; at the head of a script the
    // driver applies it to the session directly.
    TqxSqlBlock& block = Compile("SET PASSWORDS 'a', 'b'");
    // Replacing means that everything is removed before the new passwords go in, in list order.
    block.BindDatabase(&database_, nullptr);
    EXPECT_EQ(gJournal, (Journal{"remove all", "add a", "add b"}));
    auto* session = TqxAbstractServerObject::Create<TPasswordSession>(
        static_cast<TqxBaseServerEngine*>(engine.get()), 0u, u"user", u"", u"direct");
    TqxAbstractDatabase* database = nullptr;
    ASSERT_EQ(session->DatabaseOpen(database, u"Name", u"Cards", nullptr, omReadWrite, smShared, 0),
              0u);
    // Drops what binding wrote, so the comparison below sees the direct path alone.
    gJournal.clear();
    dynamic_cast<TqxSqlSetPasswords*>(block.GetStatement(0))->ExecuteDirect(database);
    // The database goes before the session that opened it.
    TqxAbstractServerObject::Free(database);
    TqxAbstractServerObject::Free(session);
    EXPECT_EQ(gJournal, (Journal{"session remove all", "session add a", "session add b"}));
}

TEST_F(SqlScript, AStatementKindWithoutBuilderFailsCompileAndFreesWhatWasBuilt) {
    // The failure comes late on purpose: a finished SELECT and a half-built nested block exist
    // when INSERT, which has no builder here, is reached.
    const std::u16string text =
        u"SELECT a FROM t; BEGIN SELECT b FROM t; INSERT INTO t VALUES (1); END";
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Tokenize(text.data(), text.size(), false, tokens));
    TqxSQLParser parser(tokens.get());
    // The syntax is right, so Parse succeeds; the missing builder shows when the statements are
    // built.
    ASSERT_TRUE(parser.Parse());
    const auto [code, message] = engineError([&] { parser.Compile(); });
    EXPECT_EQ(message, "Error in statement: Method not implemented:BuildInsertStatement");
    EXPECT_EQ(parser.RootNode, nullptr);
    // Counted while the parser still lives, so the nodes were freed by the failing Compile and not
    // by the parser's destructor.
    EXPECT_EQ(gLiveTestNodes, 0);
}

TEST_F(SqlScript, NumbersReadFromTokensMustFitTheirValues) {
    struct TCase {
        const char* text;
        const char* error;
    };
    // The values sit where a narrowing would hide them: 4294967306 cut to 32 bits is 10,
    // 4294967296 is 0, 2147483648 is one above the largest int32_t, and the twenty nines do not
    // fit 64 bits either. Positions count from 1, so the number in "#T 4294967306" is at 4.
    const TCase cases[] = {
        {"#T 4294967306", "Number out of range: 4294967306 at line 1, pos 4"},
        {"#T 2147483648", "Number out of range: 2147483648 at line 1, pos 4"},
        {"DECLARE v VARCHAR(4294967306)", "Number out of range: 4294967306 at line 1, pos 19"},
        {"DECLARE v NUMERIC(10, 99999999999999999999)",
         "Number out of range: 99999999999999999999 at line 1, pos 23"},
        {"DECLARE v AUTOINC(1, 2147483648)", "Number out of range: 2147483648 at line 1, pos 22"},
        {"DECLARE v CHAR(2) CODEPAGE 4294967296",
         "Number out of range: 4294967296 at line 1, pos 28"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [code, message] = engineError([&] { Compile(c.text); });
        EXPECT_EQ(message, c.error);
        // The exception left the helper before it took the block, so the parser is asked: it kept
        // no partly built script.
        EXPECT_EQ(parser_->RootNode, nullptr);
    }
    // The largest int32_t is still accepted.
    EXPECT_EQ(u8(TokenText(Compile("#T 2147483647").FTimeoutStr)), "2147483647");
}

TEST_F(SqlScript, DataTypesGiveTheirFieldTypeSizeAndDecimals) {
    struct TCase {
        const char* type;
        TqxFieldType fieldType;
        int32_t size, decimals;
    };
    // For strings Decimals tells fixed length (1, as for CHAR and NCHAR) from varying (0), and a
    // missing length counts as 1. Large objects drop a written length, so TEXT(5000) has size 0.
    // NUMERIC without numbers is 16 digits with 0 decimals, and the single number of FLOAT(6) goes
    // to Decimals, not to Size.
    const TCase cases[] = {
        {"VARCHAR", qxtNullString, 1, 0},
        {"CHAR(10)", qxtNullString, 10, 1},
        {"CHARACTER VARYING(10)", qxtNullString, 10, 0},
        {"NULLSTRING(7)", qxtNullString, 7, 0},
        {"SHORTSTRING", qxtShortString, 1, 0},
        {"SINGLECHAR", qxtChar, 1, 1},
        {"TEXT(5000)", qxtBlobMemo, 0, 0},
        {"CHARACTER LARGE OBJECT", qxtBlobMemo, 0, 0},
        {"NCHAR(4)", qxtWideString, 4, 1},
        {"NCHAR VARYING(4)", qxtWideString, 4, 0},
        {"NVARCHAR(20)", qxtWideString, 20, 0},
        {"NATIONAL CHAR(3)", qxtWideString, 3, 1},
        {"NATIONAL CHARACTER VARYING(3)", qxtWideString, 3, 0},
        {"NCLOB(9)", qxtBlobWideMemo, 0, 0},
        {"NSINGLECHAR", qxtWideChar, 1, 1},
        {"NUMERIC", qxtBCD, 16, 0},
        {"NUMERIC(10)", qxtBCD, 10, 0},
        {"DECIMAL(10,2)", qxtBCD, 10, 2},
        {"MONEY", qxtCurrency, 16, 4},
        {"FLOAT", qxtSingle, 0, 0},
        {"FLOAT(6)", qxtSingle, 0, 6},
        {"REAL", qxtDouble, 0, 0},
        {"DOUBLE PRECISION", qxtDouble, 0, 0},
        {"TINYINT", qxtByte, 0, 0},
        {"SHORTINT", qxtInt8, 0, 0},
        {"BIGINT", qxtInt64, 0, 0},
        {"BYTEARRAY(16)", qxtByteArray, 16, 0},
        {"BINARY LARGE OBJECT", qxtBlob, 0, 0},
        {"IMAGE", qxtBlobGraphic, 0, 0},
        {"TIMESTAMP", qxtDateTime, 0, 0},
        {"TIME", qxtTime, 0, 0},
        {"BOOLEAN", qxtBoolean, 0, 0},
        {"RECREV", qxtRecRev, 0, 0},
        {"GUID", qxtGuid, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.type);
        // The DEFAULT makes the reading stop exactly at the end of the type; a type that took a
        // token too many or too few would fail here.
        Compile(std::string("DECLARE v ") + c.type + " DEFAULT NULL");
        EXPECT_EQ(gDeclared.FieldType, c.fieldType);
        EXPECT_EQ(gDeclared.Size, c.size);
        EXPECT_EQ(gDeclared.Decimals, c.decimals);
    }
    // The two numbers of AUTOINC are the start value and the step.
    Compile("DECLARE a, b AUTOINC(100, 5)");
    EXPECT_EQ(gDeclared.FieldType, qxtAutoInc);
    EXPECT_EQ(gDeclared.IncStart, 100);
    EXPECT_EQ(gDeclared.IncStep, 5);
    // Just the comparison flags that are written become true, and HasCompareFlags tells that there
    // were some.
    Compile("DECLARE v VARCHAR(20) CHARACTER SET 'x' COLLATE 'y' IGNORE NONSPACE USE STRING SORT");
    EXPECT_EQ(u8(TokenText(gDeclared.CharacterSet)), "'x'");
    EXPECT_EQ(u8(TokenText(gDeclared.CollationName)), "'y'");
    EXPECT_TRUE(gDeclared.HasCompareFlags);
    EXPECT_TRUE(gDeclared.CompareFlags.IgnoreNonSpace);
    EXPECT_TRUE(gDeclared.CompareFlags.UseStringSort);
    EXPECT_FALSE(gDeclared.CompareFlags.IgnoreKanaType);
    Compile("DECLARE v NCHAR(2) LOCALE 1045 IGNORE KANA TYPE IGNORE WIDTH");
    EXPECT_EQ(gDeclared.Locale, 1045);
    EXPECT_TRUE(gDeclared.CompareFlags.IgnoreKanaType);
    EXPECT_TRUE(gDeclared.CompareFlags.IgnoreWidth);
    Compile("DECLARE v CHAR CODEPAGE 1250");
    EXPECT_EQ(gDeclared.CodePage, 1250);
    // The result is assigned whole for each declaration, so the flags of the one before do not
    // linger.
    EXPECT_FALSE(gDeclared.HasCompareFlags);
}

TEST_F(SqlScript, DataDefinitionAfterStartTransactionIsRefusedBeforeAnythingRuns) {
    // The count goes 0, then 1 at START TRANSACTION, so CREATE is refused. The first SELECT would
    // be harmless but has not run either, because the check covers the script before its first
    // statement.
    TqxSqlBlock& block = Compile("SELECT a FROM t; START TRANSACTION; CREATE TABLE t (a INTEGER)");
    const auto [code, message] = engineError([&] { Run(block); });
    EXPECT_EQ(message, "DDL statements cannot execute while a transaction is active");
    EXPECT_EQ(gJournal, Journal{});

    // Back to depth 0 after COMMIT.
    gJournal.clear();
    // Here the count is back from 1 to 0 when CREATE is reached.
    Run(Compile("START TRANSACTION; COMMIT; CREATE TABLE t (a INTEGER)"));
    EXPECT_EQ(gJournal,
              (Journal{"run START TRANSACTION", "run COMMIT", "run CREATE TABLE t (a INTEGER)"}));

    // A transaction the database already runs counts too.
    database_.sdpDatabase->TransactionStart(false, false);
    gJournal.clear();
    EXPECT_EQ(engineError([&] { Run(Compile("CREATE TABLE t (a INTEGER)")); }).second,
              "DDL statements cannot execute while a transaction is active");
    EXPECT_EQ(gJournal, Journal{});
}

TEST_F(SqlScript, AutoCommitOnDdlCommitsBeforeTheDefinitionAndStartsAgainAfterIt) {
    // The option is the statement's, or inherited from its database.
    database_.sdpDatabase->TransactionStart(false, false);
    for (const char* value : {"1", "yes", "0", ""}) {
        SCOPED_TRACE(value);
        TqxSqlBlock& block =
            Compile("START TRANSACTION; CREATE TABLE t (a INTEGER); SELECT a FROM t");
        // The option is looked up through the owner, so the block must have one before it runs.
        block.FOwnerStatement = &owner_;
        // "1" is set on the statement itself; the other values are set on the database and reach
        // the statement by inheritance.
        TqxExtendableServerObject* holder =
            value[0] == '1' ? static_cast<TqxExtendableServerObject*>(owner_.statement_)
                            : database_.sdpDatabase;
        // An option left on the statement by the first round would hide the database's value in
        // the later ones.
        owner_.statement_->esoOptionClear(u"AUTOCOMMITONDDL");
        holder->esoOptionSet(u"AUTOCOMMITONDDL", qxUtf8ToUtf16(value));
        gJournal.clear();
        // "0" and the empty value count as off, so the refusal stays.
        if (value[0] == '0' || value[0] == '\0') {
            EXPECT_EQ(engineError([&] { Run(block); }).second,
                      "DDL statements cannot execute while a transaction is active");
            continue;
        }
        EXPECT_EQ(Run(block), 0);
        // The commit stands directly before CREATE and the start directly after it, so the SELECT
        // runs in the new transaction.
        EXPECT_EQ(gJournal,
                  (Journal{"run START TRANSACTION", "commit", "run CREATE TABLE t (a INTEGER)",
                           "start", "run SELECT a FROM t"}));
    }
}

TEST_F(SqlScript, ARunStopsAtANonZeroResultAndCleansUpAfterAnException) {
    int32_t affected = 0;
    int32_t read = 0;
    // The result 5 of the second statement ends the script and becomes its result. The counts are
    // the last run statement's own, 2 and 3, not the sums 4 and 6.
    EXPECT_EQ(
        Run(Compile("SELECT a FROM t; SELECT stop FROM t; SELECT c FROM t"), &affected, &read), 5);
    // No clean-up entries: a non-zero result is not an exception.
    EXPECT_EQ(gJournal, (Journal{"run SELECT a FROM t", "run SELECT stop FROM t"}));
    EXPECT_EQ(affected, 2);
    EXPECT_EQ(read, 3);

    gJournal.clear();
    // Set by hand to act as an explicit transaction in progress; without it the clean-up would
    // drop the temporary tables and leave out the rollback.
    database_.FExplicitTransInProgress = true;
    TqxSqlBlock& failing = Compile("SELECT fail FROM t; SELECT c FROM t");
    EXPECT_EQ(engineError([&] { Run(failing); }).second, "failed");
    EXPECT_EQ(gJournal, (Journal{"run SELECT fail FROM t", "clear temporary tables", "rollback"}));
    EXPECT_FALSE(database_.FExplicitTransInProgress);
    // The lock container is released in every case.
    EXPECT_EQ(failing.snLockContainer->UseCount(), 0);

    // An empty script runs nothing and gives 0 with both counts 0.
    affected = read = -1;
    EXPECT_EQ(Run(Compile(""), &affected, &read), 0);
    EXPECT_EQ(affected, 0);
    EXPECT_EQ(read, 0);
}

TEST_F(SqlScript, TheTimeOutSwitchSetsTheThreadsDeadlineForTheRun) {
    // A script runs inside its statement's public operation, whose nesting
    // keeps the deadline through the engine operations the run makes.
    TimeoutNestEnter();
    Run(Compile("#T 60000 SELECT a FROM t"));
    // A range, because time passes between setting the deadline and asking for the rest.
    EXPECT_GT(TimeoutRemaining(), 1u);
    EXPECT_LE(TimeoutRemaining(), 60000u);
    // 0 is no time limit, replacing the deadline before.
    Run(Compile("#T 0 SELECT a FROM t"));
    EXPECT_EQ(TimeoutRemaining(), 0u);
    TimeoutNestLeave();
}

TEST_F(SqlScript, ARunTimesOutOrIsCancelledBeforeTheNextStatement) {
    TqxSqlBlock& block = Compile("SELECT a FROM t; SELECT b FROM t");
    // Set before the run, so the check before the first statement already stops it and neither
    // SELECT runs.
    TimeoutCancelFlag()->store(true);
    const auto [code, message] = engineError([&] { Run(block); });
    // Reset at once, before the expectations, because the flag belongs to the thread and would
    // cancel later runs too.
    TimeoutCancelFlag()->store(false);
    EXPECT_EQ(code, qxeTimedOut);
    // The time-out takes the same way out as an exception of a statement. No explicit transaction
    // is in progress, so there is no rollback.
    EXPECT_EQ(gJournal, Journal{"clear temporary tables"});
}

TEST_F(SqlScript, TheLogHasFourLinesPerStatementAndVerboseSimplificationLines) {
    TqxSqlBlock& block = Compile("#L+ SELECT a FROM t; SELECT b FROM t");
    Run(block);
    const Journal lines = LogLines(block);
    // One version line and two statements of four lines: a rule of "=", the text, the counts and
    // the elapsed time. The second statement's text is therefore at 2 + 4 = 6.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[1], std::string(62, '='));
    EXPECT_EQ(lines[2], "Executing SELECT a FROM t;");
    EXPECT_EQ(lines[3], "Rows read:3 Affected:2");
    // Just the start of the line is compared, since the time differs from run to run.
    EXPECT_EQ(lines[4].rfind("Elapsed time (ms):", 0), 0u);
    EXPECT_EQ(lines[6], "Executing SELECT b FROM t;");
    // Two blanks a level; never below the first level.
    block.Indent();
    block.Indent();
    block.LogNormal(u"x");
    block.Outdent();
    block.Outdent();
    block.Outdent();
    block.LogNormal(u"y");
    block.LogVerbose(u"not verbose");
    // "y" is still the last line: the verbose text was dropped because verbose logging is off.
    EXPECT_EQ(LogLines(block).back(), "y");
    EXPECT_EQ(LogLines(block)[9], "    x");

    TqxSqlBlock& verbose = Compile("#V+ SELECT simplify FROM t; SELECT b FROM t; #S- SELECT "
                                   "simplify FROM u");
    // The first SELECT changes in two loops, from "t" to "t'" and then "t''", and a pass without
    // change ends it. The second has nothing to change, and the third is left out because of its
    // #S-.
    EXPECT_TRUE(verbose.Simplify());
    EXPECT_EQ(LogLines(verbose),
              (Journal{"Engine version: 4.0005 (Linux x86-64)", "Verbose=ON", " ", " ",
                       "Simplifying: SELECT simplify FROM t;", "Simplification Loop 1",
                       "New form:SELECT simplify FROM t';", " ", "Simplification Loop 2",
                       "New form:SELECT simplify FROM t'';", " ", " ",
                       "Simplifying: SELECT b FROM t;", "  no change", " ", " "}));
    EXPECT_EQ(u8(verbose.GetStatement(2)->ToString()), "SELECT simplify FROM u");
    // The statement's two steps are used up, so a second call finds nothing to do.
    EXPECT_FALSE(verbose.Simplify());
}

TEST_F(SqlScript, OptionSwitchesSetAndClearOptionsOfTheirOwners) {
    // The four owners an option can have. Their names are matched without regard to case, and the
    // quotes around a value are not part of what is stored.
    TqxSqlBlock& block = Compile("#OPT::Session::X='1' #OPT::statement::Y='a''b' "
                                 "#OPT::DATABASE::Z='2' #OPT::transcontext::W='3' SELECT a FROM t");
    block.FOwnerStatement = &owner_;
    Run(block);
    std::u16string value;
    EXPECT_EQ(session->esoOptionGet(u"X", value), 0u);
    EXPECT_EQ(u8(value), "1");
    EXPECT_EQ(owner_.statement_->esoOptionGet(u"Y", value), 0u);
    EXPECT_EQ(u8(value), "a''b");
    EXPECT_EQ(database_.sdpDatabase->esoOptionGet(u"Z", value), 0u);
    EXPECT_EQ(u8(value), "2");
    EXPECT_EQ(database_.sdpDatabase->TransContext()->esoOptionGet(u"W", value), 0u);
    EXPECT_EQ(u8(value), "3");

    // A switch without a value removes the option, so getting it afterwards gives a non-zero code.
    TqxSqlBlock& clearing = Compile("#OPT::session::X SELECT a FROM t");
    clearing.FOwnerStatement = &owner_;
    Run(clearing);
    EXPECT_NE(session->esoOptionGet(u"X", value), 0u);

    TqxSqlBlock& wrong = Compile("#OPT::grp::X='1' SELECT a FROM t");
    gJournal.clear();
    const auto [code, message] = engineError([&] { Run(wrong); });
    EXPECT_EQ(code, qxeObjectNotFound);
    EXPECT_EQ(message, "\"grp\" is not a valid option owner");
    // An unknown owner stops the script before its first statement and before the clean-up could
    // have anything to do: the journal is empty.
    EXPECT_EQ(gJournal, Journal{});
}

TEST_F(SqlScript, ParametersAreCheckedAgainstTheMarkersOfTheScript) {
    // Made without a parser; the calls of IncParmCount below play the "?" markers.
    TqxSqlBlock block(nullptr);
    EXPECT_EQ(
        engineError([&] { block.SetParameter(0, TqxVariant(1), 0, nullptr, qxtInt32); }).second,
        "Error: Attempt to set parameter on non-parameterized query");
    block.IncParmCount();
    block.IncParmCount();
    // With markers but no value set yet, asking for the pointer gives nullptr, while asking for
    // the value raises an error.
    EXPECT_EQ(block.GetParmPtr(0), nullptr);
    EXPECT_EQ(engineError([&] { block.GetParameter(0, 0); }).second,
              "Error: Attempt to get parameter on non-parameterized query");
    // Two markers allow 0 and 1, so -1 and 2 are the nearest values outside.
    for (int32_t index : {-1, 2, 1000000}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(engineError([&] {
                      block.SetParameter(index, TqxVariant(1), 0, nullptr, qxtInt32);
                  }).second,
                  "Error: Parameter index " + std::to_string(index) + " out of range");
    }
    // The field type is kept as given, beside the value and not derived from it: a 32-bit integer
    // is held as qxtInt16.
    block.SetParameter(1, TqxVariant(int32_t(42)), 0, nullptr, qxtInt16);
    EXPECT_EQ(block.GetParameter(1, 0).AsInteger(), 42);
    EXPECT_EQ(block.GetParameterFieldType(1), qxtInt16);
    // Now that a value was set, the index is what is refused; before, the same call failed for
    // want of parameters.
    EXPECT_EQ(engineError([&] { block.GetParameter(2, 0); }).second,
              "Error: Parameter index 2 out of range");
    EXPECT_EQ(engineError([&] { block.GetParmPtr(-1); }).second,
              "Error: Parameter index -1 out of range");
}

TEST_F(SqlScript, StatementBlocksRunInScopesWithAtomicTransactions) {
    TqxSqlBlock& block = Compile("BEGIN ATOMIC SELECT a FROM t; SELECT b FROM t; END");
    auto* body = dynamic_cast<TqxSqlStatementBlock*>(block.GetStatement(0));
    ASSERT_NE(body, nullptr);
    // The body is run directly, without the script around it, so the test makes the context itself
    // and can look at its scopes afterwards.
    TqxSqlContext context(&database_, TqxDateTime{}, nullptr);
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t read = 0;
    int32_t affected = 0;
    // The counts stand in the statements' order here, records read first, unlike in Run.
    EXPECT_EQ(body->Execute(&context, live, cursor, read, affected), 0);
    // One transaction spans both statements and asks that no further ones be nested in it.
    EXPECT_EQ(gJournal, (Journal{"start no-more-nested", "run SELECT a FROM t",
                                 "run SELECT b FROM t", "commit"}));
    EXPECT_FALSE(database_.FExplicitTransInProgress);
    // The list of scopes may not exist or may be empty; either way the block took its own scope
    // off again.
    EXPECT_FALSE(context.FExecScopes && !context.FExecScopes->empty());

    // An ATOMIC block must own its transaction, so one that is already explicit makes it refuse.
    database_.FExplicitTransInProgress = true;
    EXPECT_EQ(engineError([&] { body->Execute(&context, live, cursor, read, affected); }).second,
              "Error on ATOMIC request. Explicit transaction already in progress - nested "
              "transactions are not supported");

    // Blocks compare, clone and stream by their statements.
    TqxSqlBlock& other = Compile("BEGIN ATOMIC SELECT a FROM t; SELECT b FROM t; END");
    // The two blocks come from separate compilations; equality rests on their content, not on
    // shared nodes.
    EXPECT_TRUE(other.GetStatement(0)->Equals(body));
    std::unique_ptr<TqxSqlNode> clone(body->Clone(nullptr));
    EXPECT_TRUE(clone->Equals(body));
    TqxSqlStatementBlock shorter(nullptr);
    EXPECT_FALSE(shorter.Equals(body));
}

TEST_F(SqlScript, BlocksStreamTheirStatementsAndAtomicFlag) {
    TqxSqlBlock script(nullptr);
    auto* block = new TqxSqlStatementBlock(&script);
    block->FAtomic = true;
    block->AddStatement(new TqxTestPlainStatement(block));
    // Ignored, so the block read back has 2 statements and not 3.
    block->AddStatement(nullptr);
    block->AddStatement(new TqxTestPlainStatement(block));
    script.AddStatement(block);
    script.AddStatement(new TqxTestPlainStatement(&script));
    TqxMemoryStream stream;
    TqxSqlPSMWriter(stream).WriteNode(&script);
    TqxStaticMemoryStream image(stream.Memory(), stream.Size());
    TqxSqlPSMReader reader(image);
    std::unique_ptr<TqxSqlNode> copy(reader.ReadNode(nullptr));
    // A view into the copy, which keeps the ownership. The cast shows that the stream restored the
    // class of the node, not just its statements.
    auto* read = dynamic_cast<TqxSqlBlock*>(copy.get());
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->Equals(&script));
    ASSERT_EQ(read->GetCount(), 2);
    auto* readBlock = dynamic_cast<TqxSqlStatementBlock*>(read->GetStatement(0));
    ASSERT_NE(readBlock, nullptr);
    EXPECT_TRUE(readBlock->FAtomic);
    EXPECT_EQ(readBlock->GetCount(), 2);
    EXPECT_EQ(read->GetLastStatement(), read->GetStatement(1));
}

TEST_F(SqlScript, NestedBlocksInsideTryRunEachStatementInANestedTransaction) {
    // Builds a block by hand below the given parent. The parent is what matters: a block below a
    // TRY runs its statements in nested transactions, one without a parent does not.
    const auto body = [](TqxSqlNode* aParent, std::initializer_list<const char*> aTexts) {
        auto* block = new TqxSqlStatementBlock(aParent);
        for (const char* text : aTexts) {
            auto* statement = new TRunStatement(block);
            statement->text_ = text;
            block->AddStatement(statement);
        }
        return block;
    };
    TqxSqlTRY guarded(nullptr);
    TqxSqlContext context(&database_, TqxDateTime{}, nullptr);
    // No script runs around these blocks, so the main scope is pushed by hand; the last pop of the
    // test takes it off.
    context.PushExecScope(std::make_unique<TqxSqlExecScope>(estMainBlock));
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t read = 0;
    int32_t affected = 0;

    // Statement "a" is committed on its own before "stop" starts. The result 5 rolls back that
    // statement's transaction alone, and "c" is not reached.
    TqxSqlStatementBlock* block = body(&guarded, {"a", "stop", "c"});
    EXPECT_EQ(block->Execute(&context, live, cursor, read, affected), 5);
    EXPECT_EQ(gJournal,
              (Journal{"start nested", "run a", "commit", "start nested", "run stop", "rollback"}));

    gJournal.clear();
    // An exception also rolls back the nested transaction, then passes on to the caller.
    block = body(&guarded, {"fail", "c"});
    EXPECT_EQ(engineError([&] { block->Execute(&context, live, cursor, read, affected); }).second,
              "failed");
    EXPECT_EQ(gJournal, (Journal{"start nested", "run fail", "rollback"}));

    // Outside a TRY, no nested transactions; a block may not leave a
    // transaction of its statements open.
    gJournal.clear();
    TqxSqlStatementBlock* plain = body(nullptr, {"a", "begin"});
    // The block has no parent, so the test owns it.
    std::unique_ptr<TqxSqlStatementBlock> owned(plain);
    EXPECT_EQ(engineError([&] { plain->Execute(&context, live, cursor, read, affected); }).second,
              "A transaction started with BEGIN TRANSACTION must be explicitly committed or "
              "rolled back");
    EXPECT_EQ(gJournal, (Journal{"run a", "run begin"}));
    // The "begin" statement left the flag set; it must be off before the next block runs.
    database_.FExplicitTransInProgress = false;

    // LEAVE breaks the scopes up to the loop: here the block's and the
    // main one, so the statements after it do not run.
    gJournal.clear();
    // Gives LEAVE a loop to aim at. The break reaches the block's scope as well, so "c" does not
    // run, yet the result is 0 because a LEAVE is no failure.
    context.PushExecScope(std::make_unique<TqxSqlExecScope>(estLoop));
    std::unique_ptr<TqxSqlStatementBlock> leaving(body(nullptr, {"a", "leave", "c"}));
    EXPECT_EQ(leaving->Execute(&context, live, cursor, read, affected), 0);
    EXPECT_EQ(gJournal, (Journal{"run a", "run leave"}));
    // The block has taken its own scope off, and the loop's still carries the break for whoever
    // runs the loop.
    EXPECT_TRUE(context.BreakCalled());
    // Takes off the loop's scope and then the main one, the reverse of how they were pushed.
    context.PopExecScope();
    context.PopExecScope();
}

TEST_F(SqlScript, AStatementThatNeedsUnbindingUnbindsTheEarlierOnesNearestFirst) {
    // The third statement asks for unbinding, so the block goes back from the second to the first
    // just before running it. The first two run undisturbed because neither asks.
    Run(Compile("SELECT a FROM t; SELECT b FROM t; SELECT rebind FROM t"));
    EXPECT_EQ(gJournal,
              (Journal{"run SELECT a FROM t", "run SELECT b FROM t", "unbind SELECT b FROM t",
                       "unbind SELECT a FROM t", "run SELECT rebind FROM t"}));
}

} // namespace qxsqlBlock_test
