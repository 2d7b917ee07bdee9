// What every file system of the layer must do alike: share modes, the
// case-insensitive scan and the durable replace, run on the POSIX one in a
// scratch folder and on the in-memory double.
#include "platform/files/qxpFaultFiles.h"
#include "platform/files/qxpPosixFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace qxpFiles_test {

// The parameter picks the file system: true for the POSIX one, false for the double. Tests reach
// it only through fs_ and build their paths from folder_, so one body serves both.
class FileSystems : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            // A writable array, because mkdtemp puts the chosen letters in place of the six X's.
            char pattern[] = "/tmp/qxpfilesXXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            folder_ = pattern;
            fs_ = std::make_unique<TqxpPosixFileSystem>();
        } else {
            folder_ = "/data";
            fs_ = std::make_unique<TqxpFaultFileSystem>();
        }
    }
    void TearDown() override {
        if (GetParam())
            std::filesystem::remove_all(folder_);
    }

    std::string path(const std::string& aName) const { return folder_ + "/" + aName; }
    std::unique_ptr<TqxpFile> open(const std::string& aName, TqxpAccess aAccess, TqxpShare aShare,
                                   TqxpCreation aCreation = TqxpCreation::OpenExisting) {
        TqxpOpenOptions options;
        options.access = aAccess;
        options.share = aShare;
        options.creation = aCreation;
        return fs_->Open(path(aName), options);
    }
    // Syncs the file and then its folder, so both the content and the name are durable before the
    // test goes on. The open asks for writing, so it is refused while a holder does not share
    // writes.
    void make(const std::string& aName, const std::string& aContent) {
        auto file =
            open(aName, TqxpAccess::Write, TqxpShare::ReadWrite, TqxpCreation::CreateAlways);
        file->WriteAt(0, aContent.data(), aContent.size());
        file->Sync();
        file->Close();
        fs_->SyncFolder(folder_);
    }
    // Shares everything, so it works beside a writer as long as that holder shares reads. Taking
    // the size first makes the exact read end right at the end of the file.
    std::string read(const std::string& aName) {
        auto file = open(aName, TqxpAccess::Read, TqxpShare::ReadWrite);
        std::string content(file->Size(), '\0');
        file->ReadExactAt(0, content.data(), content.size());
        return content;
    }

    std::string folder_;
    std::unique_ptr<TqxpFileSystem> fs_;
};

TEST_P(FileSystems, ShareModesRefuseASecondOpenerTheFirstDoesNotAllow) {
    using A = TqxpAccess;
    using S = TqxpShare;
    struct Case {
        A firstAccess;
        S firstShare;
        A secondAccess;
        S secondShare;
        bool admitted;
    };
    // An open is admitted when each side's access lies within what the other side shares. In the
    // sixth case the second opener's Read (1) fits the first's share (3), but the first's
    // ReadWrite (3) does not fit the second's share (1), so it is refused.
    const Case cases[] = {
        {A::ReadWrite, S::None, A::ReadWrite, S::None, false},          // exclusive, exclusive
        {A::ReadWrite, S::None, A::Read, S::ReadWrite, false},          // exclusive, any reader
        {A::ReadWrite, S::ReadWrite, A::ReadWrite, S::ReadWrite, true}, // shared, shared
        {A::Read, S::Read, A::Read, S::Read, true},                     // two readers sharing reads
        {A::Read, S::Read, A::ReadWrite, S::ReadWrite, false}, // writer where reads only shared
        {A::ReadWrite, S::ReadWrite, A::Read, S::Read, false}, // second denies the first's writes
        {A::Read, S::ReadWrite, A::ReadWrite, S::None, false}, // exclusive beside a reader
        {A::Write, S::Read, A::Read, S::ReadWrite, true},      // reader beside a writer allowing it
        {A::Write, S::Read, A::Write, S::ReadWrite, false},    // second writer refused
    };
    make("t.dat", "x");
    for (const Case& c : cases) {
        // The enums are cast because scoped enums do not print by themselves; the numbers are the
        // values from their declarations.
        SCOPED_TRACE(testing::Message()
                     << int(c.firstAccess) << "/" << int(c.firstShare) << " then "
                     << int(c.secondAccess) << "/" << int(c.secondShare));
        auto first = open("t.dat", c.firstAccess, c.firstShare);
        if (c.admitted) {
            // The file returned here is a temporary and closes at the end of the statement; the
            // first one closes at the end of the loop body, so the next case starts with no
            // holder.
            EXPECT_NO_THROW(open("t.dat", c.secondAccess, c.secondShare));
            continue;
        }
        // Caught by hand rather than with EXPECT_THROW, so that the error can also be checked to
        // be a sharing violation and not some other failed open.
        try {
            open("t.dat", c.secondAccess, c.secondShare);
            ADD_FAILURE() << "admitted";
        } catch (const EqxpFileError& e) {
            EXPECT_TRUE(e.IsSharingViolation()) << e.what();
        }
        // Closing the holder (and only that) gives the file free.
        first.reset();
        EXPECT_NO_THROW(open("t.dat", c.secondAccess, c.secondShare));
    }
}

TEST_P(FileSystems, ARefusedCreateAlwaysLeavesTheHoldersContent) {
    make("t.dat", "kept");
    // Shares reads but not writes: the write open below must be refused, while the read at the end
    // is still admitted beside this holder.
    auto holder = open("t.dat", TqxpAccess::ReadWrite, TqxpShare::Read);
    EXPECT_THROW(open("t.dat", TqxpAccess::Write, TqxpShare::ReadWrite, TqxpCreation::CreateAlways),
                 EqxpFileError);
    // Shows that emptying the file waits for the share check; truncating as part of the open would
    // have lost the content before the refusal.
    EXPECT_EQ(read("t.dat"), "kept");
}

TEST_P(FileSystems, FindNoCaseAnswersEveryNameEqualButForCase) {
    make("s_klasyfikacja_KBN.dat", "1");
    make("Zażółć.DAT", "2");
    // The next two names differ only in case and must exist side by side, so the scratch folder
    // has to lie on a file system that tells case apart.
    make("dwa.dat", "3");
    make("DWA.dat", "4");
    struct Case {
        const char* asked;
        std::vector<std::string> found;
    };
    // Whole names are compared, so the one without its extension finds nothing. Letters outside
    // ASCII fold too, but accents are not dropped: "zazolc.dat" does not find the accented name.
    const Case cases[] = {
        {"s_klasyfikacja_kbn.dat", {"s_klasyfikacja_KBN.dat"}},
        {"S_KLASYFIKACJA_KBN.DAT", {"s_klasyfikacja_KBN.dat"}},
        {"ZAŻÓŁĆ.dat", {"Zażółć.DAT"}},
        {"Dwa.Dat", {"DWA.dat", "dwa.dat"}},
        {"s_klasyfikacja_kbn", {}},
        {"zazolc.dat", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        std::vector<std::string> found = fs_->FindNoCase(folder_, c.asked);
        // The folder's order is not fixed, so the answers are sorted by bytes, which puts
        // "DWA.dat" before "dwa.dat".
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found);
    }
    EXPECT_TRUE(fs_->Exists(path("dwa.dat")));
    // Exists takes the name exactly as given, even though two files here differ from it only in
    // case.
    EXPECT_FALSE(fs_->Exists(path("Dwa.dat")));
}

TEST_P(FileSystems, DurableReplacePutsTheNewContentInPlaceOrLeavesTheOld) {
    make("card.saj", "old");
    {
        TqxpDurableReplace replace(*fs_, path("card.saj"), "ZLB");
        replace.File().WriteAt(0, "new content", 11);
        // Not committed: the old content stays and the new file goes.
    }
    EXPECT_EQ(read("card.saj"), "old");
    EXPECT_EQ(fs_->FindNoCase(folder_, "card.saj").size(), 1u);
    {
        TqxpDurableReplace replace(*fs_, path("card.saj"), "ZLB");
        // The new file must lie in the target's folder, since a rename cannot replace a file
        // across file systems.
        EXPECT_EQ(qxpFolderOf(replace.TempPath()), folder_);
        replace.File().WriteAt(0, "new content", 11);
        replace.Commit();
        EXPECT_FALSE(fs_->Exists(replace.TempPath()));
    }
    EXPECT_EQ(read("card.saj"), "new content");
}

INSTANTIATE_TEST_SUITE_P(PlatformFiles, FileSystems, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Posix" : "Double"; });

TEST(PlatformFiles, NamesCompareWithoutCaseByCharacter) {
    struct Case {
        const char* left;
        const char* right;
        bool same;
    };
    // Simple folding maps one character to one, so "ß" stays different from "ss". The literals
    // with \xFF are split because a hex escape would swallow the following "a" as another digit;
    // there the invalid bytes match as they are and the letters after them still fold.
    const Case cases[] = {
        {"abc.DAT", "ABC.dat", true},
        {"łódź", "ŁÓDŹ", true},
        {"ß", "ss", false},
        {"abc", "abcd", false},
        {"\xFF"
         "a",
         "\xFF"
         "A",
         true},
        {"\xFF", "\xFE", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " / " << c.right);
        EXPECT_EQ(qxpSameNameNoCase(c.left, c.right), c.same);
    }
    const std::pair<const char*, const char*> folders[] = {
        {"a/b/c", "a/b"}, {"c", "."}, {"/c", "/"}, {"/a/c", "/a"}};
    for (auto [path, folder] : folders)
        EXPECT_EQ(qxpFolderOf(path), folder) << path;
    EXPECT_EQ(qxpNameOf("a/b/c"), "c");
}

} // namespace qxpFiles_test
