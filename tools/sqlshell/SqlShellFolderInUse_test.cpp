// Two programs on one folder: the shell program as a child holds it (a
// table with a row and a BLOB, committed fail-safe, and a journal it would
// recover), and this process, a second program, tries every road in: SQL
// through the shell's own opening, the server engine's session as cursors
// reach it, and the data-set components. Each answers the one named error,
// and nothing of the folder changes; the first program then reads and
// ends as if alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/db/qxdbBase.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "tools/sqlshell/SqlShell.h"
#include "tools/sqlshell/SqlShellChildTestSupport.h"

namespace SqlShellFolderInUse_test {

using sqlshell_test::TShellChild;

// Every file of the folder with its bytes.
std::map<std::string, std::string> folderFiles(const std::string& aFolder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(aFolder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[entry.path().filename().string()] = bytes.str();
    }
    return files;
}

TEST(SqlShellFolderInUse, ASecondProgramGetsTheNamedErrorByEveryRoadAndChangesNothing) {
    const std::string folder =
        testing::TempDir() + "qx-sqlshell-in-use-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string named = "The database folder \"" +
                              std::filesystem::canonical(folder).string() +
                              "\" is in use by another program.";
    const std::string memo(3000, 'm');

    TShellChild first(folder);
    first.Write("CREATE TABLE t (id INTEGER PRIMARY KEY, m CHARACTER LARGE OBJECT)");
    ASSERT_EQ(first.ReadBlock(), "OK 0\n");
    first.Write("INSERT INTO t VALUES (1, '" + memo + "')");
    ASSERT_EQ(first.ReadBlock(), "OK 1\n");
    // A journal left in the folder is the first program's to recover.
    { std::ofstream(folder + "/7.n$2", std::ios::binary) << "the first program's journal"; }
    const std::map<std::string, std::string> before = folderFiles(folder);
    ASSERT_TRUE(before.count("qxTrans.cfg"));

    // SQL, as a user runs the shell.
    try {
        TSqlShell second(folder, 0);
        ADD_FAILURE() << "the shell opened a folder in use";
    } catch (const ESqlShellOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "the database does not open: " + named + " (" +
                                             std::to_string(qxeCannotAccessFile) + ")");
    }

    qxServerRegisterClasses();
    TqxOwnedComponent<TqxServerEngine> engine(new TqxServerEngine(nullptr));
    engine->SetOptions({seoForceFailSafe});
    engine->SetState(qxsStarted);
    // The server engine's session, the road of the cursors.
    {
        TqxAbstractSession* session = nullptr;
        ASSERT_EQ(engine->SessionOpen(session, u"second", u"", u"test", 0), 0u);
        TqxAbstractDatabase* database = nullptr;
        EXPECT_EQ(session->DatabaseOpen(database, u"Path", qxUtf8ToUtf16(folder), nullptr,
                                        omReadOnly, smShared, 0),
                  qxeCannotAccessFile);
        EXPECT_EQ(database, nullptr);
        uint32_t code = 0;
        std::u16string text;
        EqxBaseException::GetLastConvertedException(code, text);
        EXPECT_EQ(qxUtf16ToUtf8(text), named);
        EXPECT_EQ(session->Close(), 0u);
    }
    // The data-set components.
    {
        TqxOwnedComponent<TqxComponent_BCB> owner(new TqxComponent_BCB(nullptr));
        auto* session = new TqxSession(owner.get());
        session->SetServerEngine(engine.get());
        auto* database = new TqxDatabase(owner.get());
        database->SetSession(session);
        database->SetAliasPath(qxUtf8ToUtf16(folder));
        try {
            database->Open();
            ADD_FAILURE() << "the data set's database opened a folder in use";
        } catch (const EqxDatabaseError& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeCannotAccessFile);
            // The component's name in front, as its errors say it.
            EXPECT_EQ(qxUtf16ToUtf8(e.GetProcessedErrorString()),
                      "<unnamed TqxDatabase instance>: " + named);
        }
    }
    engine->SetState(qxsInactive);
    EXPECT_TRUE(folderFiles(folder) == before) << "the second program changed the folder";

    // The first program goes on as if alone, and ends.
    first.Write("SELECT id, m FROM t");
    EXPECT_EQ(first.ReadBlock(), "1\t" + memo + "\nOK 0\n");
    const int status = first.Close();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(folderFiles(folder)["7.n$2"], "the first program's journal");
    std::filesystem::remove(folder + "/7.n$2");
    // Now the folder is free, and whole.
    {
        TSqlShell shell(folder, 0);
        std::string output;
        shell.RunBlock("SELECT id, m FROM t", [&](std::string_view aText) { output += aText; });
        EXPECT_EQ(output, "1\t" + memo + "\nOK 0\n.\n");
    }
    std::filesystem::remove_all(folder);
}

} // namespace SqlShellFolderInUse_test
