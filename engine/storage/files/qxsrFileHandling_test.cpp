/*
 * Checks the checked rename and delete on real files in a temporary folder, first succeeding and
 * then failing on missing files, and checks the joining of paths and extensions on plain strings.
 */
#include "engine/storage/files/qxsrFileHandling.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllText.h"

namespace qxsrFileHandling_test {

TEST(FileHandling, DeleteAndRenameRaiseTheSystemsErrorWithTheirAction) {
    // mkdtemp overwrites the X's in place, so this must be a writable array; afterwards it holds
    // the folder's real name.
    char pattern[] = "/tmp/qxsrhandlingXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is renamed.
    std::ofstream(folder + "/a.dat") << "a";
    const std::u16string a = qxUtf8ToUtf16(folder + "/a.dat");
    const std::u16string b = qxUtf8ToUtf16(folder + "/b.dat");

    qxRenameFileChecked(a, b);
    EXPECT_TRUE(std::filesystem::exists(folder + "/b.dat"));
    qxDeleteFileChecked(b);
    EXPECT_FALSE(std::filesystem::exists(folder + "/b.dat"));

    struct Case {
        std::function<void()> run;
        uint32_t code;
        std::u16string text;
    };
    // By now a has been renamed away and b deleted, so both calls must fail with ENOENT, the 2 in
    // the texts.
    const Case cases[] = {
        {[&] { qxDeleteFileChecked(b); }, qxeFileDeleteFailed,
         u"Operating system error in DeleteFile (\"" + b +
             u"\"): No such file or directory ($2/2)"},
        {[&] { qxRenameFileChecked(a, b); }, qxeFileRenameFailed,
         u"Operating system error in RenameFile (from \"" + a + u"\" to \"" + b +
             u"\"): No such file or directory ($2/2)"},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            // Without this, a call that returns normally would skip the checks below and pass.
            ADD_FAILURE() << "no error";
        } catch (const EqxFileManagementException& e) {
            EXPECT_EQ(e.GetErrorCode(), c.code);
            EXPECT_EQ(e.GetErrorString(), c.text);
            EXPECT_EQ(e.GetOSError(), static_cast<uint32_t>(ENOENT));
        }
    }
    std::filesystem::remove_all(folder);
}

TEST(FileHandling, NamesJoinWithOneSlashAndExtensionsWithAFullStop) {
    // An empty folder adds no slash: the result stays the relative t.dat, not /t.dat.
    const std::tuple<const char16_t*, const char16_t*, const char16_t*> paths[] = {
        {u"/d", u"t.dat", u"/d/t.dat"}, {u"/d/", u"t.dat", u"/d/t.dat"}, {u"", u"t.dat", u"t.dat"}};
    for (auto [folder, name, joined] : paths)
        EXPECT_EQ(qxJoinPath(folder, name), joined);
    EXPECT_EQ(qxJoinExtension(u"s_kraje", u"dat"), u"s_kraje.dat");
}

} // namespace qxsrFileHandling_test
