/*
 * Runs a series of changes through a recording file system laid over the in-memory double, then
 * compares the full list of hook calls with the expected one. The double also supplies the one
 * failure and the final proof that the calls really arrived.
 */
#include "platform/files/qxpForwardFiles.h"

#include <gtest/gtest.h>

#include "platform/files/qxpFaultFiles.h"

namespace qxpForwardFiles_test {

// Writes down what its hooks are told.
class Recording final : public TqxpForwardingFileSystem {
public:
    using TqxpForwardingFileSystem::TqxpForwardingFileSystem;
    void Before(TqxpFileOp aOp, const std::string& aPath) override {
        told.push_back(std::string("before ") + qxpFileOpName(aOp) + " " + aPath);
    }
    void After(TqxpFileOp aOp, const std::string& aPath) override {
        told.push_back(std::string("after ") + qxpFileOpName(aOp) + " " + aPath);
    }
    std::vector<std::string> told;
};

TEST(ForwardFiles, EveryChangeReachesTheTargetBetweenItsHooks) {
    // Declared before the recorder, which keeps a reference to it, so it is destroyed after it.
    TqxpFaultFileSystem target;
    Recording fs(target);
    TqxpOpenOptions options;
    options.access = TqxpAccess::ReadWrite;
    options.creation = TqxpCreation::CreateAlways;
    auto file = fs.Open("/d/a", options);
    file->WriteAt(0, "abc", 3);
    const TqxpSlice slices[] = {{"de", 2}};
    // Offset 3 continues right after "abc", so the five bytes read back are "abcde".
    file->WriteVectorAt(3, slices, 1);
    file->DataSync();
    char read[5];
    file->ReadExactAt(0, read, 5);
    file->Close();
    fs.SyncFolder("/d");
    fs.Rename("/d/a", "/d/b");
    // A failed change is told before only.
    target.FailNth(TqxpFileOp::Remove, 1);
    EXPECT_THROW(fs.Remove("/d/b"), EqxpFileError);
    // The injected failure is used up by the first try, so this one succeeds; hence two "before
    // unlink" entries and a single "after".
    fs.Remove("/d/b");
    EXPECT_EQ(std::string(read, 5), "abcde");
    const std::vector<std::string> expected = {
        "before write /d/a",         "after write /d/a",         "before write /d/a",
        "after write /d/a",          "before fdatasync /d/a",    "after fdatasync /d/a",
        "before fsync of folder /d", "after fsync of folder /d", "before rename /d/a",
        "after rename /d/a",         "before unlink /d/b",       "before unlink /d/b",
        "after unlink /d/b",
    };
    // Comparing the whole list also shows that the open, the read and the close were not told.
    EXPECT_EQ(fs.told, expected);
    EXPECT_EQ(target.Count(TqxpFileOp::DataSync), 1u);
    EXPECT_TRUE(target.Names().empty());
}

} // namespace qxpForwardFiles_test
