/*
 * Checks the storage descriptors as a table's owner would use them: their defaults and class
 * families, file numbers that follow renumbering, validation, comparison, and streaming to current
 * and older forms. A fixture supplies a dictionary with three files, and the descriptors under
 * test are locals parented to it, so they are destroyed before it. Two helpers drive the stream
 * tests: one passes a descriptor through its own writer into a second one, the other hand-writes a
 * body so that old or refused forms can be loaded. Expected failures are compared by error code
 * and, where the wording matters, by message text as well.
 */
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdStorageDescriptors_test {

// Saves one descriptor for the given client version and loads the bytes into another. The target
// may already hold settings, and the client version affects only the saving side, so an old
// version shows what the loader makes of an old body.
template <class T>
void copyThrough(const T& aFrom, T& aTo, int32_t aClientVersion) {
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        aFrom.SaveToWriter(writer, aClientVersion);
    }
    // The writer is already destroyed here, so the reader starts on a finished stream even if the
    // writer holds data back until its end.
    stream.SetPosition(0);
    TqxReader reader(stream);
    aTo.LoadFromReader(reader);
}

// An item head of version 3 (no custom strings), then the given body.
template <class T>
void loadBody(T& aItem, const std::function<void(TqxWriter&)>& aBody) {
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        // LoadFromReader reads the item head before the class's own body, so these fields must
        // come first and in this order, or the body would be read from the wrong position.
        writer.WriteInteger(3);
        writer.WriteListBegin();
        writer.WriteListEnd();
        writer.WriteInteger(7);
        writer.WriteString(u"");
        aBody(writer);
    }
    stream.SetPosition(0);
    TqxReader reader(stream);
    aItem.LoadFromReader(reader);
}

// File 0 exists before SetUp adds BLB as 1 and IDX as 2, so 0 to 2 are the valid file numbers at
// the start of each test. SetUp runs once per test, so the class registration has to tolerate
// being repeated.
class StorageDescriptors : public ::testing::Test {
protected:
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        files.AddFile(u"BLB", qxbs4k, u"Blobs");
        files.AddFile(u"IDX", qxbs4k, u"Index");
    }
    TqxDataDictionary dictionary;
    // Refers into the dictionary and must stay declared after it, because members are initialised
    // in declaration order.
    TqxFilesDescriptor& files = *dictionary.FilesDescriptor();
};

TEST_F(StorageDescriptors, DefaultEnginesAndEveryFamilyMember) {
    TqxBaseRecordCompressionDescriptor compression(nullptr);
    EXPECT_EQ(u8(compression.RecordCompressionEngine()), "Smart");
    TqxHeapRecordDescriptor record(&dictionary, "rec");
    EXPECT_EQ(u8(record.RecordEngine()), "ma2uNckohgq");
    EXPECT_EQ(record.HeaderSection(), "rec");
    TqxBaseStreamDescriptor stream(&dictionary, "str");
    EXPECT_EQ(u8(stream.StreamEngine()), "ma2uNckohgq");

    struct Member {
        const TqxClass& family;
        std::u16string name;
    };
    const Member members[] = {
        {TqxBaseBlockHeapDescriptor::StaticClass(), u"TqxBaseBlockHeapDescriptor"},
        {TqxBaseHeapDescriptor::StaticClass(), u"TqxBaseHeapDescriptor"},
        {TqxBaseRecordDescriptor::StaticClass(), u"TqxBaseRecordDescriptor"},
        {TqxBaseRecordDescriptor::StaticClass(), u"TqxHeapRecordDescriptor"},
        {TqxBaseRecordCompressionDescriptor::StaticClass(), u"TqxBaseRecordCompressionDescriptor"},
        {TqxBaseBlobDescriptor::StaticClass(), u"TqxBaseBlobDescriptor"},
        {TqxBaseBlobDescriptor::StaticClass(), u"TqxHeapBlobDescriptor"},
        {TqxBaseAutoIncDescriptor::StaticClass(), u"TqxBaseAutoIncDescriptor"},
        {TqxBaseAutoIncDescriptor::StaticClass(), u"TqxAdvAutoIncDescriptor"},
        {TqxBaseStreamDescriptor::StaticClass(), u"TqxBaseStreamDescriptor"},
    };
    for (const Member& m : members) {
        // The lookup goes by family root and name, so a heap variant is found under its base class
        // and not under a root of its own.
        const TqxClass* cls = TqxBaseRegisterableDescriptor::FindDescriptorClass(m.family, m.name);
        ASSERT_NE(cls, nullptr) << u8(m.name);
        EXPECT_EQ(cls->ClassName(), m.name);
    }
    // The heap record class is registered, but in the record family; asking the BLOB family for it
    // must give nullptr, or a stream could put a record descriptor where a BLOB descriptor
    // belongs.
    EXPECT_EQ(TqxBaseRegisterableDescriptor::FindDescriptorClass(
                  TqxBaseBlobDescriptor::StaticClass(), u"TqxHeapRecordDescriptor"),
              nullptr);
}

TEST_F(StorageDescriptors, FileNumbersAreCheckedAndFollowRenumbering) {
    TqxHeapBlobDescriptor blob(&dictionary, "");
    TqxBaseRecordDescriptor record(&dictionary, "");
    TqxAdvAutoIncDescriptor autoInc(&dictionary, "");
    // With files 0 to 2, the number 3 is the first one past the end.
    EXPECT_EQ(engineError([&] { blob.SetFileNumber(3); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Invalid file number: 3")));
    EXPECT_EQ(engineError([&] { record.SetFileNumber(-1); }).first, qxeInvalidDescriptorNumber);
    blob.SetFileNumber(2);
    record.SetFileNumber(1);
    autoInc.SetFileNumber(1);

    // The refusal must come before anything changes: the file count stays 3 and the BLOB keeps its
    // number.
    EXPECT_EQ(engineError([&] { files.RemoveFile(2); }),
              std::make_pair(qxeObjectInUse, std::string("Cannot remove file 2 because it is still "
                                                         "referenced by a blob engine")));
    EXPECT_EQ(files.FileCount(), 3);
    EXPECT_EQ(blob.FileNumber(), 2);

    // Moving the record to file 0 leaves the auto-increment descriptor as the only user of file 1,
    // so the message has to name that engine.
    record.SetFileNumber(0);
    EXPECT_EQ(engineError([&] { files.RemoveFile(1); }),
              std::make_pair(qxeObjectInUse, std::string("Cannot remove file 1 because it is still "
                                                         "referenced by an autoinc engine")));
    autoInc.SetFileNumber(0);
    // Nothing uses file 1 any more. IDX moves down from 2 to 1 and the BLOB descriptor follows it.
    files.RemoveFile(1);
    EXPECT_EQ(blob.FileNumber(), 1);

    // Inserting at 1 pushes IDX back to 2, while file 0, and so the record's number, lies below
    // the change.
    files.InsertFileAt(1, u"NEW", qxbs4k, u"");
    EXPECT_EQ(blob.FileNumber(), 2);
    EXPECT_EQ(record.FileNumber(), 0);
    files.AddFile(u"LST", qxbs4k, u"");
    // The order is now 0, NEW, IDX, LST. Moving 2 to 3 swaps IDX and LST, so the BLOB goes to 3.
    files.MoveFile(2, 3);
    EXPECT_EQ(blob.FileNumber(), 3);
    // NEW goes from 1 to 3, and LST and IDX each move down one place, so a descriptor follows a
    // move even when its own file is not the one moved.
    files.MoveFile(1, 3);
    EXPECT_EQ(blob.FileNumber(), 2);

    record.SetFileNumber(1);
    EXPECT_EQ(engineError([&] { files.RemoveFile(1); }),
              std::make_pair(qxeObjectInUse, std::string("Cannot remove file 1 because it is still "
                                                         "referenced by a record engine")));
}

TEST_F(StorageDescriptors, ValidationAddsDefaultHeapsAndChecksFiles) {
    TqxHeapRecordDescriptor record(&dictionary, "");
    record.AddRecordCompressionDescriptor();
    // Validation changes the descriptor: the missing heap is added first and then checked itself,
    // which in turn adds the missing block heap.
    record.CheckValid(false);
    ASSERT_NE(record.HeapDescriptor(), nullptr);
    ASSERT_NE(record.HeapDescriptor()->BlockHeapDescriptor(), nullptr);
    TqxHeapBlobDescriptor blob(&dictionary, "");
    blob.CheckValid(false);
    ASSERT_NE(blob.HeapDescriptor(), nullptr);
    EXPECT_NE(blob.HeapDescriptor()->BlockHeapDescriptor(), nullptr);

    blob.SetFileNumber(2);
    // The removal is allowed because the record still has its default file 0 and the BLOB uses
    // file 2, which becomes 1.
    files.RemoveFile(1);
    EXPECT_EQ(blob.FileNumber(), 1);

    // The descriptors keep no read-only state of their own here; their setters and removers refuse
    // once the dictionary they belong to is read-only.
    dictionary.MakeReadOnly();
    EXPECT_EQ(engineError([&] { record.SetRecordEngine(u"X"); }).first, qxeDictionaryReadOnly);
    EXPECT_EQ(engineError([&] { record.RemoveHeapDescriptor(); }).first, qxeDictionaryReadOnly);
    dictionary.MakeWritable();
}

TEST_F(StorageDescriptors, EqualityIgnoresCaseAndHeaderSections) {
    TqxHeapRecordDescriptor a(&dictionary, "one"), b(&dictionary, "two");
    a.AddHeapDescriptor();
    b.AddHeapDescriptor();
    a.SetRecordEngine(u"ENGINE");
    b.SetRecordEngine(u"engine");
    // The two differ in header section and in the case of the engine name, and neither counts.
    EXPECT_TRUE(a.IsEqual(b));
    b.AddRecordCompressionDescriptor();
    EXPECT_FALSE(a.IsEqual(b));
    // The other side still has the default "Smart", so the lower-case name also shows that nested
    // descriptors are compared without regard to case.
    a.AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"smart");
    EXPECT_TRUE(a.IsEqual(b));
    a.HeapDescriptor()->AddBlockHeapDescriptor();
    EXPECT_FALSE(a.IsEqual(b));
    // The file number is changed before the block heap is removed again, so that at the last
    // comparison 1 against 0 is the only difference left.
    b.SetFileNumber(1);
    a.HeapDescriptor()->RemoveBlockHeapDescriptor();
    EXPECT_FALSE(a.IsEqual(b));

    TqxAdvAutoIncDescriptor x(&dictionary, ""), y(&dictionary, "");
    x.SetStep(5);
    EXPECT_FALSE(x.IsEqual(y));
    y.SetStep(5);
    EXPECT_TRUE(x.IsEqual(y));
    TqxBaseAutoIncDescriptor plain(&dictionary, "");
    // Engine and file number agree, but a plain descriptor has no initial value or step to
    // compare, so it cannot equal an advanced one.
    EXPECT_FALSE(x.IsEqual(plain));
}

TEST_F(StorageDescriptors, StreamRoundTripsAndOldClients) {
    TqxHeapRecordDescriptor record(&dictionary, "");
    record.SetRecordEngine(u"Rec");
    record.SetFileNumber(2);
    record.AddHeapDescriptor()->AddBlockHeapDescriptor()->SetBlockHeapEngine(u"BH");
    record.AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"Zip");
    TqxHeapRecordDescriptor copy(&dictionary, "");
    // The copy starts without heap or compression, so loading has to create the whole nested chain
    // from the class names in the stream.
    copyThrough(record, copy, qxEngineVersion);
    EXPECT_TRUE(copy.IsEqual(record));
    EXPECT_EQ(u8(copy.RecordCompressionDescriptor()->RecordCompressionEngine()), "Zip");

    // Below 20000: no file number and no compression part.
    TqxHeapRecordDescriptor old(&dictionary, "");
    copyThrough(record, old, qxVersionDictionaryTree - 1);
    EXPECT_EQ(old.FileNumber(), 0);
    EXPECT_EQ(old.RecordCompressionDescriptor(), nullptr);
    ASSERT_NE(old.HeapDescriptor(), nullptr);
    // The old heap body still carries the block heap flag and part, so this setting survives where
    // the file number and compression do not.
    EXPECT_EQ(u8(old.HeapDescriptor()->BlockHeapDescriptor()->BlockHeapEngine()), "BH");

    TqxHeapBlobDescriptor blob(&dictionary, ""), blobCopy(&dictionary, "");
    blob.SetFileNumber(1);
    copyThrough(blob, blobCopy, qxEngineVersion);
    EXPECT_TRUE(blobCopy.IsEqual(blob));
    // In the current version a false heap flag means no heap, and loading keeps it that way; the
    // default is left to validation.
    EXPECT_EQ(blobCopy.HeapDescriptor(), nullptr);

    TqxAdvAutoIncDescriptor autoInc(&dictionary, ""), autoIncCopy(&dictionary, "");
    autoInc.SetInitialValue(4294967295u);
    autoInc.SetStep(3);
    autoInc.SetFileNumber(2);
    copyThrough(autoInc, autoIncCopy, qxEngineVersion);
    EXPECT_TRUE(autoIncCopy.IsEqual(autoInc));
    EXPECT_EQ(autoIncCopy.InitialValue(), 4294967295u);
    // The initial value and the step are Integers of the format: 32 bits
    // however large.
    {
        autoInc.SetStep(2147483648u);
        TqxMemoryStream body;
        {
            TqxWriter writer(body);
            autoInc.SaveToWriter(writer, qxEngineVersion);
        }
        body.SetPosition(0);
        TqxReader reader(body);
        TqxBaseAutoIncDescriptor base(&dictionary, "");
        // Loading into a base descriptor consumes the item head and the auto-increment body, which
        // leaves the reader at the advanced part: its version, initial value and step.
        base.LoadFromReader(reader);
        EXPECT_EQ(reader.ReadInteger(), 2);
        // 4294967295 has all 32 bits set and reads as -1 when signed; the step 2147483648 has only
        // the top bit set and reads as INT32_MIN. The loader must turn both back into unsigned
        // values.
        EXPECT_EQ(reader.ReadInteger(), -1);
        EXPECT_EQ(reader.ReadInteger(), INT32_MIN);
    }

    TqxBaseStreamDescriptor stream(&dictionary, ""), streamCopy(&dictionary, "");
    stream.SetStreamEngine(u"S");
    copyThrough(stream, streamCopy, qxEngineVersion);
    EXPECT_TRUE(streamCopy.IsEqual(stream));
}

TEST_F(StorageDescriptors, OldBodiesAndRefusedBodies) {
    // A version-1 heap record without a heap gets the default heap, whose
    // block heap comes with validation.
    TqxHeapRecordDescriptor record(&dictionary, "");
    // Record body version 1 ends after the engine name, so the next Integer is already the heap
    // record's version and the Boolean is its heap flag.
    loadBody(record, [](TqxWriter& w) {
        w.WriteInteger(1);
        w.WriteString(u"Rec");
        w.WriteInteger(1);
        w.WriteBoolean(false);
    });
    ASSERT_NE(record.HeapDescriptor(), nullptr);
    EXPECT_EQ(record.HeapDescriptor()->BlockHeapDescriptor(), nullptr);
    record.CheckValid(false);
    EXPECT_NE(record.HeapDescriptor()->BlockHeapDescriptor(), nullptr);

    TqxAdvAutoIncDescriptor autoInc(&dictionary, "");
    loadBody(autoInc, [](TqxWriter& w) {
        w.WriteInteger(1);
        w.WriteString(u"A");
        w.WriteInteger(0);
        w.WriteInteger(1);
        w.WriteInteger(10);
        w.WriteInteger(5);
    });
    // Version 1 stores the value before the initial one: 10 plus the step 5 gives 15.
    EXPECT_EQ(autoInc.InitialValue(), 15u);
    EXPECT_EQ(autoInc.Step(), 5u);
    // The 64-bit form of earlier writers.
    loadBody(autoInc, [](TqxWriter& w) {
        w.WriteInteger(1);
        w.WriteString(u"A");
        w.WriteInteger(0);
        w.WriteInteger(2);
        w.WriteInteger(int64_t(4294967295));
        w.WriteInteger(int64_t(2147483648));
    });
    EXPECT_EQ(autoInc.InitialValue(), 4294967295u);
    EXPECT_EQ(autoInc.Step(), 2147483648u);

    const auto autoIncBody = [](int32_t version, int64_t initial, int64_t step) {
        // Captures by copy, because the returned function runs after these parameters are gone.
        return [=](TqxWriter& w) {
            w.WriteInteger(1);
            w.WriteString(u"A");
            w.WriteInteger(0);
            w.WriteInteger(version);
            w.WriteInteger(initial);
            w.WriteInteger(step);
        };
    };
    // The cases are an unlisted version, a zero initial value, a zero step, a step one above the
    // 32-bit maximum, and two version 1 sums outside 1 to 4294967295: 4294967295 + 1 is too large
    // and -1 + 1 is 0.
    for (const auto& [version, initial, step] :
         {std::tuple<int32_t, int64_t, int64_t>{3, 1, 1},
          std::tuple<int32_t, int64_t, int64_t>{2, 0, 1},
          std::tuple<int32_t, int64_t, int64_t>{2, 1, 0},
          std::tuple<int32_t, int64_t, int64_t>{2, 1, 4294967296},
          std::tuple<int32_t, int64_t, int64_t>{1, 4294967295, 1},
          std::tuple<int32_t, int64_t, int64_t>{1, -1, 1}}) {
        TqxAdvAutoIncDescriptor target(&dictionary, "");
        // The init-captures are needed because C++17 does not let a lambda capture structured
        // bindings directly.
        EXPECT_EQ(engineError([&, version = version, initial = initial, step = step] {
                      loadBody(target, autoIncBody(version, initial, step));
                  }).first,
                  qxeIncompatibleStream)
            << version << " " << initial << " " << step;
    }

    TqxBaseAutoIncDescriptor plain(&dictionary, "");
    // Version 2 is valid for record and BLOB bodies, where it adds the file number. The
    // auto-increment body has the file number in version 1 already, so 2 is refused here.
    EXPECT_EQ(engineError([&] {
                  loadBody(plain, [](TqxWriter& w) {
                      w.WriteInteger(2);
                      w.WriteString(u"A");
                      w.WriteInteger(0);
                  });
              }).first,
              qxeIncompatibleStream);

    TqxHeapBlobDescriptor blob(&dictionary, "");
    // The stream stops right after the class name, so the unknown class must be reported before
    // any of the heap's body is read. It has its own error code, distinct from that of an unlisted
    // version.
    EXPECT_EQ(engineError([&] {
                  loadBody(blob, [](TqxWriter& w) {
                      w.WriteInteger(2);
                      w.WriteString(u"B");
                      w.WriteInteger(0);
                      w.WriteInteger(2);
                      w.WriteBoolean(true);
                      w.WriteString(u"TqxNoSuchHeap");
                  });
              }),
              std::make_pair(qxeUnsupportedDescriptor,
                             std::string("HeapDescriptor class is not supported: "
                                         "TqxNoSuchHeap")));
}

} // namespace qxsdStorageDescriptors_test
