/*
 * Exercises the in-memory fault file system, first on its own and then under a durable file
 * replacement. The early tests put files in place, act on them by name or through handles, cut the
 * power or ask for a failure, and compare names, bytes and recorded events with what is expected.
 * The last test counts the steps of an undisturbed replacement and then breaks it at each of them
 * in a fresh file system.
 */
#include "platform/files/qxpFaultFiles.h"

#include <gtest/gtest.h>

namespace qxpFaultFiles_test {

// CreateAlways empties a file that exists, so callers start from no bytes.
std::unique_ptr<TqxpFile> openRW(TqxpFileSystem& aFs, const std::string& aPath,
                                 bool aWriteThrough = false) {
    TqxpOpenOptions options;
    options.access = TqxpAccess::ReadWrite;
    options.creation = TqxpCreation::CreateAlways;
    options.writeThrough = aWriteThrough;
    return aFs.Open(aPath, options);
}

TEST(FaultFiles, PowerLossKeepsWhatWasSyncedAndTearsLaterWritesAtSectorBoundaries) {
    // 2000 synced bytes of 'a', then 1500 unsynced bytes of 'b' at 100 and a
    // growth to 2100: sectors of the write end at 512, 1024, 1536, 1600.
    struct Case {
        uint64_t keep;
        size_t bEnd; // the 'b' bytes kept run from 100 to here
        size_t size;
    };
    // With keep 1 the b bytes run from 100 to 512, which is 412 of them. The size stays 2000 until
    // keep 5, because the resize is the fifth unit and was made last.
    const Case cases[] = {{0, 100, 2000},  {1, 512, 2000},  {2, 1024, 2000},
                          {3, 1536, 2000}, {4, 1600, 2000}, {5, 1600, 2100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        TqxpFaultFileSystem fs(512);
        fs.SetContent("/d/t.dat", std::string(2000, 'a'));
        TqxpOpenOptions options;
        options.access = TqxpAccess::ReadWrite;
        auto file = fs.Open("/d/t.dat", options);
        file->WriteAt(100, std::string(1500, 'b').data(), 1500);
        file->Resize(2100);
        fs.PowerLoss(c.keep);

        std::string expected(2000, 'a');
        expected.replace(100, c.bEnd - 100, std::string(c.bEnd - 100, 'b'));
        expected.resize(c.size, '\0');
        EXPECT_EQ(fs.Content("/d/t.dat"), expected);
        // The file open before the loss is dead.
        try {
            // Caught by hand rather than with EXPECT_THROW, to look at the error number as well.
            file->Size();
            ADD_FAILURE() << "a dead file answered";
        } catch (const EqxpFileError& e) {
            EXPECT_EQ(e.Errno(), EIO);
        }
    }
}

TEST(FaultFiles, AMoveNeverReplacesAnExistingName) {
    TqxpFaultFileSystem fs;
    fs.SetContent("/d/a", "A");
    fs.SetContent("/d/b", "B");
    EXPECT_THROW(fs.Move("/d/a", "/d/b"), EqxpFileError);
    EXPECT_EQ(fs.Content("/d/b"), "B");
    fs.Move("/d/a", "/d/c");
    EXPECT_EQ(fs.Names(), (std::vector<std::string>{"/d/b", "/d/c"}));
    EXPECT_EQ(fs.Content("/d/c"), "A");
}

TEST(FaultFiles, NamesSurviveAPowerLossOnlyOnceTheirFolderIsSynced) {
    TqxpFaultFileSystem fs;
    fs.SetContent("/d/old.dat", "old");
    // The handle closes at the end of this statement; its name becomes durable only with the
    // folder sync below.
    openRW(fs, "/d/synced.dat")->Sync();
    fs.SyncFolder("/d");
    auto unsynced = openRW(fs, "/d/new.dat");
    unsynced->WriteAt(0, "n", 1);
    // Syncs the bytes but not the name, so the file is still missing after the power loss. The
    // rename below is undone for the same reason.
    unsynced->Sync();
    fs.Rename("/d/old.dat", "/d/renamed.dat");
    auto through = openRW(fs, "/e/through.dat", true);
    through->WriteAt(0, "wt", 2);
    fs.SyncFolder("/e");
    fs.PowerLoss();
    EXPECT_EQ(fs.Names(),
              (std::vector<std::string>{"/d/old.dat", "/d/synced.dat", "/e/through.dat"}));
    EXPECT_EQ(fs.Content("/d/old.dat"), "old");
    // Written through: durable without a sync of its own.
    EXPECT_EQ(fs.Content("/e/through.dat"), "wt");
}

TEST(FaultFiles, RecordsEveryOperationAndFailsTheOneAskedFor) {
    TqxpFaultFileSystem fs;
    auto file = openRW(fs, "/d/t.dat");
    // Drops the event of the open, so the list compared below starts with the first write.
    fs.ClearEvents();
    fs.FailNth(TqxpFileOp::Write, 2, ENOSPC);
    fs.FailFrom(TqxpFileOp::Sync, 2);
    file->WriteAt(0, "abc", 3);
    // A gathered write is one write, failed or done as a whole.
    const TqxpSlice def[] = {{"de", 2}, {"f", 1}};
    const TqxpSlice ghi[] = {{"g", 1}, {"hi", 2}};
    try {
        file->WriteVectorAt(3, def, 2);
        ADD_FAILURE() << "the second write passed";
    } catch (const EqxpFileError& e) {
        EXPECT_EQ(e.Errno(), ENOSPC);
        EXPECT_EQ(e.ErrnoText(), "No space left on device");
    }
    // Goes to the offset the failed write aimed at; abcghi below shows that nothing of def was
    // left there.
    file->WriteVectorAt(3, ghi, 2);
    file->Sync();
    EXPECT_THROW(file->Sync(), EqxpFileError);
    EXPECT_THROW(file->Sync(), EqxpFileError);
    EXPECT_EQ(fs.Content("/d/t.dat"), "abcghi");
    EXPECT_EQ(fs.Count(TqxpFileOp::Write), 3u);

    using Op = TqxpFileOp;
    struct Seen {
        Op op;
        uint64_t offset;
        uint64_t size;
        bool failed;
    };
    const Seen expected[] = {{Op::Write, 0, 3, false}, {Op::Write, 3, 3, true},
                             {Op::Write, 3, 3, false}, {Op::Sync, 0, 0, false},
                             {Op::Sync, 0, 0, true},   {Op::Sync, 0, 0, true}};
    const auto events = fs.Events();
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].op, expected[i].op);
        EXPECT_EQ(events[i].path, "/d/t.dat");
        EXPECT_EQ(events[i].offset, expected[i].offset);
        EXPECT_EQ(events[i].size, expected[i].size);
        EXPECT_EQ(events[i].failed, expected[i].failed);
    }
}

// Runs a durable replacement of "/d/card.saj" from "old" to "new content".
void replaceCard(TqxpFileSystem& aFs) {
    TqxpDurableReplace replace(aFs, "/d/card.saj", "ZLB");
    // Two writes give a power loss a chance to fall between them and leave a part of the new
    // content.
    replace.File().WriteAt(0, "new ", 4);
    replace.File().WriteAt(4, "content", 7);
    replace.Commit();
}

TEST(FaultFiles, ADurableReplaceLeavesTheOldOrTheNewContentWholeWhateverStepFails) {
    TqxpFaultFileSystem count;
    count.SetContent("/d/card.saj", "old");
    replaceCard(count);
    // Each operation tried adds one event, so the number of events is the number of steps at which
    // the runs below can be broken.
    const size_t steps = count.Events().size();
    ASSERT_GE(steps, 6u); // create, two writes, sync, close, rename, folder sync

    for (size_t step = 1; step <= steps; ++step) {
        for (uint64_t keep : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "power lost at step " << step << ", keep " << keep);
            // With 4-byte sectors and keep 1, an unsynced new file would survive as just its first
            // 4 bytes, which the check below would report if the name already pointed to it.
            TqxpFaultFileSystem fs(4);
            fs.SetContent("/d/card.saj", "old");
            fs.PowerLossAt(step, keep);
            EXPECT_THROW(replaceCard(fs), EqxpFileError);
            const std::string after = fs.Content("/d/card.saj");
            EXPECT_TRUE(after == "old" || after == "new content") << after;
        }
        SCOPED_TRACE(testing::Message() << "failure of step " << step);
        TqxpFaultFileSystem fs;
        fs.SetContent("/d/card.saj", "old");
        const auto event = count.Events()[step - 1];
        // Picks the failure by kind, so it strikes the first operation of that kind in this run.
        // SetContent counts nothing, which leaves the counts at zero here.
        fs.FailNth(event.op, 1);
        EXPECT_THROW(replaceCard(fs), EqxpFileError);
        // Only a failed sync of the folder comes after the new content is in place.
        EXPECT_EQ(fs.Content("/d/card.saj"),
                  event.op == TqxpFileOp::SyncFolder ? "new content" : "old");
        // No file is left beside it unless its removal was what failed.
        if (event.op != TqxpFileOp::Remove) {
            EXPECT_EQ(fs.Names(), std::vector<std::string>{"/d/card.saj"});
        }
    }
}

} // namespace qxpFaultFiles_test
