#include "engine/server/folders/qxsrServerFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "platform/files/qxpFiles.h"

namespace qxsrServerFolder_test {

using namespace qxsr_test;

constexpr int64_t kLSNLimit = int64_t{1} << 62;

class ServerFolder : public ServerSessionTest {
protected:
    std::string TransFile() const { return dir + "/qxTrans.cfg"; }
    // The LSN the transaction file holds; -1 when it is not 8 bytes.
    int64_t TransLSN() const {
        const std::string bytes = readFile(TransFile());
        if (bytes.size() != 8)
            return -1;
        return static_cast<int64_t>(qxGetLE64(reinterpret_cast<const uint8_t*>(bytes.data())));
    }
    // The folder of a database opened on the folder and closed again.
    void OpenAndClose() {
        TTestServerDatabase* database = Open(Dir());
        ASSERT_NE(database, nullptr);
        EXPECT_EQ(database->Close(), 0u);
    }
};

TEST_F(ServerFolder, AFreshFolderStartsAtOneAndGetsItsEightByteTransactionFile) {
    Start();
    OpenAndClose();
    EXPECT_EQ(NextLSN(), 1);
    EXPECT_EQ(readFile(TransFile()), le64(1));
}

// What the next LSN is when the transaction file is damaged or hostile: the
// largest trusted block-0 LSN of the table files ("qx1", any case) plus 1.
TEST_F(ServerFolder, AnUntrustedTransactionFileFallsBackToTheTableScan) {
    struct Case {
        const char* what;
        std::string transFile;
        TqxLSN next;
    };
    const Case cases[] = {
        {"9 bytes", le64(5000) + "x", 78},
        {"7 bytes", le64(5000).substr(0, 7), 78},
        {"zero", le64(0), 78},
        {"negative", le64(-1), 78},
        {"2^62: its +1 could overflow", le64(kLSNLimit), 78},
        {"the largest signed value", le64(INT64_MAX), 78},
        {"just below 2^62 is trusted", le64(kLSNLimit - 1), kLSNLimit - 1},
        {"an ordinary value is trusted", le64(5000), 5000},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        writeTableLSN(dir + "/a.qx1", 41);
        writeTableLSN(dir + "/b.QX1", 77);
        writeTableLSN(dir + "/c.txt", 1000);      // not a table
        writeTableLSN(dir + "/d.qx1", 2000, 12);  // block 0 too short
        writeTableLSN(dir + "/e.qx1", INT64_MAX); // hostile block 0
        writeTableLSN(dir + "/f.qx1", -5);        // hostile block 0
        writeFile(TransFile(), c.transFile);
        setStamp(TransFile(), localNoon());
        for (const char* table : {"/a.qx1", "/b.QX1", "/d.qx1", "/e.qx1", "/f.qx1"})
            setStamp(dir + table, localNoon());
        OpenAndClose();
        EXPECT_EQ(NextLSN(), c.next);
        EXPECT_EQ(TransLSN(), c.next) << "rewritten whole";
    }
}

// A table file changed after the transaction file was written: 10 minutes
// later leaves the file trusted; an hour or a day later does not.
TEST_F(ServerFolder, TheTrustRuleComparesPackedLocalStamps) {
    struct Case {
        const char* what;
        int64_t tableLater; // seconds
        TqxLSN next;
    };
    const Case cases[] = {
        {"the same moment", 0, 1000}, {"10 minutes later", 600, 1000}, {"1 hour later", 3600, 51},
        {"a day later", 86400, 51},   {"earlier", -86400, 1000},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        writeFile(TransFile(), le64(1000));
        writeTableLSN(dir + "/cards.qx1", 50);
        setStamp(TransFile(), localNoon());
        setStamp(dir + "/cards.qx1", localNoon(c.tableLater));
        OpenAndClose();
        EXPECT_EQ(NextLSN(), c.next);
    }
    EXPECT_TRUE(qxsrStampTrusted(INT32_MAX, INT32_MAX)) << "the margin does not wrap";
}

// The file gets the larger of what it held and what the engine already
// counted: neither an old engine counter nor an old file sends it back.
TEST_F(ServerFolder, TheTransactionFileIsWrittenWithTheLargestLSN) {
    Start();
    writeFile(TransFile(), le64(1000));
    OpenAndClose();
    EXPECT_EQ(TransLSN(), 1000) << "a fresh engine counter (1) must not overwrite 1000";
    EXPECT_EQ(NextLSN(), 1000);

    const std::string other = dir + "2";
    std::filesystem::create_directories(other);
    writeFile(other + "/qxTrans.cfg", le64(10));
    TTestServerDatabase* database = Open(qxUtf8ToUtf16(other));
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(readFile(other + "/qxTrans.cfg"), le64(1000));
    for (int i = 0; i < 5; ++i)
        Buffers().GetNextLSN();
    EXPECT_EQ(database->Close(), 0u);
    ASSERT_EQ(engine->seCloseInactiveFolders(), 0u);
    EXPECT_EQ(readFile(other + "/qxTrans.cfg"), le64(1005)) << "written again as it goes";
}

TEST_F(ServerFolder, AFolderWhoseTransactionFileCannotBeWrittenIsReadOnly) {
    Start();
    // Not a file that can be opened at all (and not held by anyone).
    std::filesystem::create_directories(TransFile());
    TTestServerDatabase* database = Open(Dir());
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->folder->ReadOnly());
    EXPECT_EQ(database->link.sfdOpenMode, omReadOnly);
    EXPECT_EQ(database->folder->TransManager().CreateJournal(9), nullptr);
    EXPECT_EQ(database->Close(), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(TransFile()));
}

// The transaction file is the folder's claim: another engine (here a plain
// opener standing for one) that holds it as a writer does, or as a reader
// does against a writer, keeps this engine out with the named error; two
// readers share it. Once the other lets go, the same engine opens the
// folder.
TEST_F(ServerFolder, AFolderAnotherProgramHoldsIsRefusedByNameUntilItLetsGo) {
    struct TCase {
        const char* name;
        TqxpAccess otherAccess;
        TqxpShare otherShare;
        bool readOnlyEngine;
        bool shared;
    };
    const TCase cases[] = {
        {"a writer holds it, this engine writes", TqxpAccess::ReadWrite, TqxpShare::None, false,
         false},
        {"a writer holds it, this engine reads", TqxpAccess::ReadWrite, TqxpShare::None, true,
         false},
        {"a reader holds it, this engine writes", TqxpAccess::Read, TqxpShare::Read, false, false},
        {"a reader holds it, this engine reads", TqxpAccess::Read, TqxpShare::Read, true, true},
    };
    const std::string expected = "The database folder \"" +
                                 std::filesystem::canonical(dir).string() +
                                 "\" is in use by another program.";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.readOnlyEngine ? TqxServerEngineOptions{seoReadOnly} : TqxServerEngineOptions{});
        writeFile(TransFile(), le64(7));
        // A leftover journal: recovered by the folder's owner only.
        writeFile(dir + "/5.n$2", "not ours");
        std::unique_ptr<TqxpFile> other =
            qxpLocalFileSystem().Open(TransFile(), {c.otherAccess, c.otherShare});
        uint32_t code = 0;
        TTestServerDatabase* database = Open(Dir(), omReadWrite, smShared, &code);
        if (c.shared) {
            ASSERT_EQ(code, 0u);
            EXPECT_TRUE(database->folder->ReadOnly());
            EXPECT_EQ(database->Close(), 0u);
        } else {
            EXPECT_EQ(database, nullptr);
            ASSERT_EQ(code, qxeCannotAccessFile);
            uint32_t lastCode = 0;
            std::u16string text;
            EqxBaseException::GetLastConvertedException(lastCode, text);
            EXPECT_EQ(lastCode, qxeCannotAccessFile);
            EXPECT_EQ(utf8(text), expected);
            // Asked again while the other still holds it: the same answer.
            EXPECT_EQ(Open(Dir(), omReadOnly, smShared, &code), nullptr);
            EXPECT_EQ(code, qxeCannotAccessFile);
        }
        EXPECT_EQ(readFile(TransFile()), le64(7));
        EXPECT_EQ(readFile(dir + "/5.n$2"), "not ours");
        other->Close();
        // The other program has gone: this engine has the folder now.
        database = Open(Dir(), omReadWrite, smShared, &code);
        ASSERT_EQ(code, 0u);
        EXPECT_EQ(database->folder->ReadOnly(), c.readOnlyEngine);
        EXPECT_EQ(database->Close(), 0u);
        std::filesystem::remove(dir + "/5.n$2");
        ASSERT_EQ(session->Close(), 0u);
        session = nullptr;
        engine->SetState(qxsInactive);
    }
}

TEST_F(ServerFolder, AnInMemoryFolderReadsAndWritesNothing) {
    Start();
    TTestServerDatabase* database = Open(u"#mem");
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->folder->InMemOnly());
    EXPECT_FALSE(database->folder->ReadOnly());
    EXPECT_EQ(database->folder->TransManager().CreateJournal(9), nullptr);
    EXPECT_EQ(database->Close(), 0u);
}

// An open table as the folder sees it; it leaves the folder when freed.
class TTestTable : public TqxServerEngineTable {
public:
    explicit TTestTable(TqxServerFolder& aFolder) : folder(aFolder) {}
    bool srtIsInactive(bool, bool, int32_t) override { return true; }
    TqxServerEngineFolder& srtFolder() override { return folder; }
    void srtFree() override { folder.sfTableUnregister(this); }
    uint32_t srtConvertException(std::exception_ptr) override { return 0; }
    TqxServerFolder& folder;
};

TEST_F(ServerFolder, TableNamesExistListAndMadeUnique) {
    Start();
    writeTableLSN(dir + "/Cards.qx1", 1);
    writeTableLSN(dir + "/##tmp.qx1", 1);
    writeTableLSN(dir + "/###glob.qx1", 1);
    writeTableLSN(dir + "/notes.txt", 1);
    TTestServerDatabase* database = Open(Dir());
    ASSERT_NE(database, nullptr);
    TqxServerFolder& folder = *database->folder;
    TTestTable persistent(folder), global(folder), own(folder);
    ASSERT_TRUE(folder.sfTableRegister(u"Łąka", &persistent));
    ASSERT_FALSE(folder.sfTableRegister(u"ŁĄKA", &global)) << "one name, folded";
    ASSERT_TRUE(folder.sfTableRegister(u"<Glob>", &global, tsTempGlobal));
    ASSERT_TRUE(folder.sfTableRegister(u"##own", &own, tsTempDatabase));

    struct Case {
        const char16_t* name;
        uint32_t code;
    };
    const Case cases[] = {
        {u"cards", 0},                   // a file, named in another case
        {u"Cards", 0},                   // named as the file is
        {u"CARDS.QX1", 0},               // the extension is dropped
        {u"ŁĄKA", 0},                    // open, folded
        {u"<Glob>", 0},                  // open for every database
        {u"##own", qxeObjectNotFound},   // open for one database only
        {u"##tmp", qxeObjectNotFound},   // a database's temporary name
        {u"###glob", qxeObjectNotFound}, // a global temporary name
        {u"<Cards>", qxeObjectNotFound}, // likewise
        {u"missing", qxeObjectNotFound},
        {u"notes", qxeObjectNotFound}, // not a table file
        {u"../db/Cards", qxeObjectNotFound},
        {u"", qxeObjectNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.name));
        EXPECT_EQ(folder.sfTableExists(c.name), c.code);
    }

    TStringList list;
    folder.sfTableGetList(list);
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.Count(); ++i)
        names.push_back(qxUtf16ToUtf8(list.Strings(i)));
    EXPECT_EQ(names, (std::vector<std::string>{"###glob", "##tmp", "<Glob>", "Cards", "Łąka"}));

    EXPECT_EQ(folder.sfTableMakeUniqueName(u"_PACK"), u"_PACK");
    writeTableLSN(dir + "/_pack.qx1", 1);
    writeTableLSN(dir + "/_PACK1.QX1", 1);
    EXPECT_EQ(folder.sfTableMakeUniqueName(u"_PACK"), u"_PACK2");
    for (TTestTable* table : {&persistent, &global, &own})
        folder.sfTableUnregister(table);
    EXPECT_EQ(folder.sfTableCount(), 0);
    EXPECT_EQ(database->Close(), 0u);
}

TEST_F(ServerFolder, UnnamedTablesAreNamedFromACounter) {
    const std::u16string first = TqxServerFolder::sfUnnamedTableName();
    const std::u16string second = TqxServerFolder::sfUnnamedTableName();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.find(u"0x"), std::u16string::npos);
}

} // namespace qxsrServerFolder_test
