/*
 * Tests the files descriptor through its public methods, on the list of a fresh dictionary or on
 * loose lists without a parent. Editing tests compare the resulting order of extensions and the
 * exact announcements a listener has recorded. Failing calls run through engineError, which hands
 * back code and message as a pair, and several tests then check that the list has not changed. The
 * streaming tests use both a saved list and a body written by hand, since the latter can hold
 * values that the setters refuse.
 */
#include "engine/sd/descriptors/qxsdFileDescriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdFileDescriptor_test {

// Gives every test the file list of its own dictionary, which already contains the base file, so
// the first file a test adds gets number 1.
class FilesDescriptor : public TqxDictionaryTest {
protected:
    // Returns the extensions in list order and checks on the way that each number equals its
    // index, so every comparison of the order also tests the renumbering.
    std::vector<std::u16string> extensions() const {
        std::vector<std::u16string> out;
        for (int32_t i = 0; i < files.FileCount(); ++i) {
            EXPECT_EQ(files.File(i)->Number(), i);
            out.push_back(files.File(i)->Extension());
        }
        return out;
    }
    TqxFilesDescriptor& files = *dictionary.FilesDescriptor();
};

TEST_F(FilesDescriptor, ANewDictionaryHasTheBaseFile) {
    ASSERT_EQ(files.FileCount(), 1);
    EXPECT_EQ(files.File(0)->Extension(), u"");
    EXPECT_EQ(files.File(0)->Description(), u"Data/DataDict File");
    EXPECT_EQ(files.File(0)->GetBlockSizeBytes(), 4096u);
    EXPECT_EQ(files.File(0)->InitialSize(), 4);
    EXPECT_EQ(files.File(0)->GrowSize(), 1);
    EXPECT_EQ(files.File(0)->GetUsableBlockSize(), 4096u);
    // The empty extension is a valid key for the lookup and finds the base file.
    EXPECT_EQ(dictionary.GetFileFromExt(u""), 0);
}

TEST_F(FilesDescriptor, ExtensionsAreChecked) {
    TqxFilesDescriptor loose(nullptr);
    // An empty list takes only the base file, so even a well-formed extension is refused.
    EXPECT_EQ(
        engineError([&] { loose.AddFile(u"idx", qxbs4k, u""); }),
        std::make_pair(qxeInvalidFileExtension, std::string("Invalid file extension: \"idx\"")));
    loose.AddFile(u"", qxbs4k, u"base");
    // A second empty extension is reported as invalid and not as duplicated, because the name rule
    // runs before the search for duplicates.
    EXPECT_EQ(engineError([&] { loose.AddFile(u"", qxbs4k, u""); }).first, qxeInvalidFileExtension);
    EXPECT_EQ(engineError([&] { loose.AddFile(u"a/b", qxbs4k, u""); }).first,
              qxeInvalidFileExtension);
    loose.AddFile(u"Idx", qxbs8k, u"indices");
    // Idx and IDX clash because the lookup ignores case; the message shows the spelling that was
    // passed in.
    EXPECT_EQ(engineError([&] { loose.AddFile(u"IDX", qxbs4k, u""); }),
              std::make_pair(qxeNameNotUnique, std::string("Duplicated file extension: \"IDX\"")));
    EXPECT_EQ(loose.GetFileFromExt(u"idx"), 1);
    EXPECT_EQ(loose.GetFileFromExt(u"blb"), -1);
    // The extension is acceptable here, so the error comes from the block size.
    EXPECT_EQ(engineError([&] { loose.AddFile(u"big", qxbs4M, u""); }).first, qxeInvalidDescriptor);
}

TEST_F(FilesDescriptor, BlockSizesByByteCount) {
    TqxFileDescriptor* file = files.File(0);
    file->SetBlockSizeBytes(16384);
    EXPECT_EQ(file->BlockSize(), qxbs16k);
    EXPECT_EQ(
        engineError([&] { file->SetBlockSizeBytes(4194304); }),
        std::make_pair(qxeInvalidDescriptor, std::string("4194304 is not a valid BlockSize")));
    EXPECT_EQ(engineError([&] { file->SetBlockSizeBytes(5000); }).second,
              "5000 is not a valid BlockSize");
    // Both refused sizes have left the earlier 16384 in place.
    EXPECT_EQ(file->BlockSize(), qxbs16k);
}

TEST_F(FilesDescriptor, InsertingRenumbersAndNotifies) {
    using Call = TqxNumberListener::Call;
    files.AddFile(u"a", qxbs4k, u"");
    files.AddFile(u"b", qxbs4k, u"");
    TqxNumberListener listener(&dictionary, TqxNumberListener::nlFiles);
    files.InsertFileAt(1, u"x", qxbs8k, u"");
    EXPECT_EQ(extensions(), (std::vector<std::u16string>{u"", u"x", u"a", u"b"}));
    // One insertion gives exactly one announcement before and one after the change, with -1 for
    // the missing old number.
    EXPECT_EQ(listener.calls, (std::vector<Call>{{true, -1, 1}, {false, -1, 1}}));
    // The list holds four files, so position 4 is just behind the last one and still allowed.
    // Afterwards there are five, and 6 is the first position out of bounds.
    files.InsertFileAt(4, u"end", qxbs4k, u"");
    EXPECT_EQ(extensions().back(), u"end");
    EXPECT_EQ(engineError([&] { files.InsertFileAt(6, u"far", qxbs4k, u""); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Index out of bounds: 6")));
}

TEST_F(FilesDescriptor, TheBaseFileKeepsPositionZero) {
    files.AddFile(u"a", qxbs4k, u"");
    TqxNumberListener listener(&dictionary, TqxNumberListener::nlFiles);
    // Inserting at 0 would make the base file file 1.
    EXPECT_EQ(engineError([&] { files.InsertFileAt(0, u"", qxbs4k, u""); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Index out of bounds: 0")));
    EXPECT_EQ(engineError([&] { files.InsertFileAt(0, u"z", qxbs4k, u""); }).first,
              qxeInvalidDescriptorNumber);
    EXPECT_EQ(extensions(), (std::vector<std::u16string>{u"", u"a"}));
    // The position is checked before the first announcement, so refused insertions leave the
    // listener without a call.
    EXPECT_TRUE(listener.calls.empty());
    // Into an empty list, position 0 is the base file.
    TqxFilesDescriptor fresh(nullptr);
    fresh.InsertFileAt(0, u"", qxbs4k, u"base");
    EXPECT_EQ(fresh.FileCount(), 1);
    EXPECT_EQ(engineError([&] {
                  TqxFilesDescriptor other(nullptr);
                  other.InsertFileAt(0, u"ext", qxbs4k, u"");
              }).first,
              qxeInvalidFileExtension);
}

TEST_F(FilesDescriptor, MovingRemovingAndRenaming) {
    using Call = TqxNumberListener::Call;
    files.AddFile(u"a", qxbs4k, u"");
    files.AddFile(u"b", qxbs4k, u"");
    files.AddFile(u"c", qxbs4k, u"");
    TqxNumberListener listener(&dictionary, TqxNumberListener::nlFiles);
    // c goes from 3 to 1, which pushes a to 2 and b to 3.
    files.MoveFile(3, 1);
    EXPECT_EQ(extensions(), (std::vector<std::u16string>{u"", u"c", u"a", u"b"}));
    EXPECT_EQ(listener.calls, (std::vector<Call>{{true, 3, 1}, {false, 3, 1}}));
    EXPECT_EQ(engineError([&] { files.MoveFile(0, 1); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Index out of bounds: 0")));
    EXPECT_EQ(engineError([&] { files.MoveFile(1, 4); }).second, "Index out of bounds: 4");
    listener.calls.clear();
    // A move onto the same position is no change and must not be announced.
    files.MoveFile(2, 2);
    EXPECT_TRUE(listener.calls.empty());
    // A file in use refuses its removal.
    listener.refuse = 2;
    // The listener throws at the first announcement, before the file is taken out, so all four
    // files remain.
    EXPECT_EQ(engineError([&] { files.RemoveFile(2); }).first, qxeObjectInUse);
    EXPECT_EQ(files.FileCount(), 4);
    // Announcements use -1 for a missing number and otherwise real file numbers, so -2 matches
    // none and the removal goes through.
    listener.refuse = -2;
    files.RemoveFile(2);
    EXPECT_EQ(extensions(), (std::vector<std::u16string>{u"", u"c", u"b"}));
    EXPECT_EQ(listener.calls, (std::vector<Call>{{true, 2, -1}, {false, 2, -1}}));
    // Only three files are left, so 7 is outside the list and is ignored without an error.
    files.RemoveFile(7);
    EXPECT_EQ(
        engineError([&] { files.RemoveFile(0); }),
        std::make_pair(qxeObjectInUse, std::string("Cannot remove the base file descriptor")));
    // Changing only the case finds the file itself, which is allowed; B on the next rename finds
    // file 2, named b, and is refused.
    files.RenameFile(1, u"C");
    EXPECT_EQ(files.File(1)->Extension(), u"C");
    EXPECT_EQ(engineError([&] { files.RenameFile(1, u"B"); }).first, qxeNameNotUnique);
    EXPECT_EQ(engineError([&] { files.RenameFile(3, u"x"); }).second, "Index out of bounds: 3");
    files.RenameFile_2(u"b", u"blb");
    EXPECT_EQ(files.GetFileFromExt(u"BLB"), 2);
    // The lookup gives -1 for an unknown extension, and that number appears in the message.
    EXPECT_EQ(engineError([&] { files.RenameFile_2(u"none", u"x"); }).second,
              "Index out of bounds: -1");
}

TEST_F(FilesDescriptor, ValidityAndEquality) {
    TqxFilesDescriptor empty(nullptr);
    EXPECT_EQ(engineError([&] { empty.CheckValid(false); }),
              std::make_pair(qxeInvalidRecordStructure,
                             std::string("FilesDescriptor requires a minimum of one file")));
    files.AddFile(u"a", qxbs4k, u"");
    files.CheckValid(false);
    TqxDataDictionary other;
    other.FilesDescriptor()->AddFile(u"a", qxbs4k, u"");
    EXPECT_TRUE(files.IsEqual(*other.FilesDescriptor()));
    // Everything else is the same in both lists, so this one grow size must be enough to make them
    // unequal.
    other.FilesDescriptor()->File(1)->SetGrowSize(8);
    EXPECT_FALSE(files.IsEqual(*other.FilesDescriptor()));
}

TEST_F(FilesDescriptor, StreamsItsFiles) {
    files.AddFile(u"idx", qxbs16k, u"indices")->SetInitialSize(32);
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        files.SaveToWriter(writer, qxEngineVersion);
        // This refused save uses the same writer as the good one. It must write nothing, or the
        // stream would no longer hold just the one list.
        EXPECT_EQ(
            engineError([&] { files.SaveToWriter(writer, qxVersionDictionaryTree - 1); }).first,
            qxeIncompatibleVersion);
    }
    stream.SetPosition(0);
    TqxDataDictionary copy;
    {
        TqxReader reader(stream);
        // The copy starts with a base file of its own. Loading has to drop it first, otherwise the
        // copy would end up with three files and not equal the original.
        copy.FilesDescriptor()->LoadFromReader(reader);
    }
    EXPECT_TRUE(copy.FilesDescriptor()->IsEqual(files));
    EXPECT_EQ(copy.FilesDescriptor()->File(1)->BlockSize(), qxbs16k);
}

// A files body whose first file names an extension, and a second file with
// the given block size.
void writeFilesBody(TqxWriter& writer, int64_t blockBytes, const char16_t* className) {
    // Writes the item head that stands before the list's body and again before each file's body.
    // Its fields must follow the order in which TqxDictionaryItem reads them.
    auto head = [&] {
        writer.WriteInteger(3);
        writer.WriteListBegin();
        writer.WriteListEnd();
        writer.WriteInteger(0);
        writer.WriteString(u"");
    };
    // Writes one file entry: class name and extension first, then the head, then the body with an
    // empty description, the block size, initial size 4 and grow size 1.
    auto file = [&](const char16_t* ext, int64_t bytes) {
        writer.WriteString(className);
        writer.WriteString(ext);
        head();
        writer.WriteInteger(1);
        writer.WriteString(u"");
        writer.WriteInteger(bytes);
        writer.WriteInteger(4);
        writer.WriteInteger(1);
    };
    head();
    writer.WriteInteger(1);
    writer.WriteInteger(2);
    // The base file is given an extension on purpose, which loading has to ignore.
    file(u"dat", 4096);
    file(u"blb", blockBytes);
}

TEST_F(FilesDescriptor, ReadsTheBaseFileWithoutExtension) {
    // A code of 0 stands for a load that must succeed; otherwise code and text must both match.
    // The bad block size is only in the second file, while the unknown class name is used for both
    // and so fails at the first.
    struct Case {
        int64_t blockBytes;
        const char16_t* className;
        uint32_t code;
        std::string text;
    } cases[] = {
        {8192, u"TqxFileDescriptor", 0, ""},
        {4194304, u"TqxFileDescriptor", qxeInvalidDescriptor, "4194304 is not a valid BlockSize"},
        {8192, u"TqxOddFile", qxeUnsupportedDescriptor,
         "FileDescriptor class is not supported: TqxOddFile"},
    };
    for (const Case& c : cases) {
        TqxMemoryStream stream;
        {
            TqxWriter writer(stream);
            writeFilesBody(writer, c.blockBytes, c.className);
        }
        stream.SetPosition(0);
        TqxDataDictionary target;
        TqxReader reader(stream);
        const auto error = engineError([&] { target.FilesDescriptor()->LoadFromReader(reader); });
        if (c.code == 0) {
            EXPECT_EQ(error.first, 0u) << error.second;
            // Stops the test when the count is wrong, since File(1) below does no range check.
            ASSERT_EQ(target.FilesDescriptor()->FileCount(), 2);
            EXPECT_EQ(target.FilesDescriptor()->File(0)->Extension(), u"");
            EXPECT_EQ(target.FilesDescriptor()->File(1)->Extension(), u"blb");
        } else {
            EXPECT_EQ(error, std::make_pair(c.code, c.text));
        }
    }
}

} // namespace qxsdFileDescriptor_test
