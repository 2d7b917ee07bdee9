/*
 * Tests the indices list against a small real dictionary: renumbering, the default index,
 * announcements to registered items, validation, file numbers, streams and copies. The fixture
 * supplies one field, the files and an empty main list whose parent is the dictionary, so file
 * checks find the files descriptor. Errors are compared through engineError as a pair of code and
 * text. TqxIndexListener records the announcements and can refuse a removal, which shows both
 * their order and what a refusal leaves behind.
 */
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"

namespace qxsdIndicesDescriptor_test {

std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

// Runs the call and returns the code and text of the engine error it raises, or 0 and a fixed text
// when it raises none, so a missing error shows up as a failed comparison. Exceptions of other
// families pass through.
std::pair<uint32_t, std::string> engineError(const std::function<void()>& call) {
    try {
        call();
    } catch (const EqxBaseException& e) {
        return {e.GetErrorCode(), u8(e.GetErrorString())};
    }
    return {0, "(nothing raised)"};
}

// An item that holds an index number, as full-text items do: it hears of
// every renumbering, follows it, and refuses the removal of its index.
class TqxIndexListener : public TqxDictionaryItem {
    QX_CLASS(TqxIndexListener, TqxDictionaryItem)

public:
    // The default -2 equals no position, so such a listener records calls and never refuses.
    explicit TqxIndexListener(TqxPersistent* aParent, int32_t aIndex = -2)
        : TqxDictionaryItem(aParent), index(aIndex) {
        diAddIndexChangeNotify();
    }
    // Unregisters itself, so a listener has to be destroyed before the list it listens to.
    ~TqxIndexListener() override { diRemoveIndexChangeNotify(); }
    void diIndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override {
        // Recorded before the possible throw, so a refused removal is in calls as well. The index
        // member is not changed here; it stays as the test sets it.
        calls.push_back({aBefore, aOld, aNew});
        if (aBefore && aNew == -1 && aOld == index)
            throw EqxBaseException(qxeObjectInUse);
    }
    struct Call {
        bool before;
        int32_t old, now;
        // Lets whole vectors of calls be compared with EXPECT_EQ.
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    int32_t index;
};

class Indices : public ::testing::Test {
protected:
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        dictionary.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, true);
        // Becomes file 1, because the dictionary already has a file 0. Tests can therefore use
        // files 0 and 1, and 2 is the first number refused.
        dictionary.FilesDescriptor()->AddFile(u"idx", qxbs4k, u"Indices");
    }
    // Indices A, B, C on reference keys.
    void AddABC() {
        // Reference keys pass validation without fields, while the default composite key would
        // need one added first.
        for (const char16_t* name : {u"A", u"B", u"C"})
            indices.AddIndex(name, 0, idNone, u"", &TqxRefKeyDescriptor::StaticClass());
    }
    // Also checks that numbers equal positions, so a test may call it for that alone and drop the
    // result.
    std::vector<std::u16string> Names() const {
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < indices.IndexCount(); ++i) {
            EXPECT_EQ(indices.Index(i)->Number(), i);
            names.push_back(indices.Index(i)->Name());
        }
        return names;
    }

    // Declared ahead of the list, so it is built first and destroyed last; the indices stay
    // registered with its files descriptor while they live.
    TqxDataDictionary dictionary;
    TqxMainIndicesDescriptor indices{&dictionary, "Indices"};
};

TEST_F(Indices, DefaultIndexFollowsRenumbering) {
    // Each case starts with A, B, C and default 1, which is B. Removing B sends the default to -1
    // and then to 0. Moving C to 0 has old 2 > 1 and new 0 <= 1, giving 2. Inserting at 2 lies
    // behind the default and leaves 1.
    const struct {
        const char* what;
        std::function<void(TqxMainIndicesDescriptor&)> change;
        int32_t expected;
    } cases[] = {
        {"remove A", [](auto& l) { l.RemoveIndex(0); }, 0},
        {"remove B", [](auto& l) { l.RemoveIndex(u"b"); }, 0},
        {"remove C", [](auto& l) { l.RemoveIndex(2); }, 1},
        {"move C to 0", [](auto& l) { l.MoveIndex(2, 0); }, 2},
        {"move B to 2", [](auto& l) { l.MoveIndex(1, 2); }, 2},
        {"move A to 2", [](auto& l) { l.MoveIndex(0, 2); }, 0},
        {"insert at 0", [](auto& l) { l.InsertIndexAt(0, u"N", 0, false, u""); }, 2},
        {"insert at 1", [](auto& l) { l.InsertIndexAt(1, u"N", 0, false, u""); }, 2},
        {"insert at 2", [](auto& l) { l.InsertIndexAt(2, u"N", 0, false, u""); }, 1},
        {"insert at 3", [](auto& l) { l.InsertIndexAt(3, u"N", 0, false, u""); }, 1},
        {"add", [](auto& l) { l.AddIndex(u"N", 0, true, u""); }, 1},
        {"clear", [](auto& l) { l.Clear(true); }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the previous case's indices and sets the default back to -1; the first addition
        // then makes it 0.
        indices.Clear(false);
        AddABC();
        indices.SetDefaultIndex(1);
        c.change(indices);
        EXPECT_EQ(indices.DefaultIndex(), c.expected);
        Names();
    }
}

TEST_F(Indices, WritingTheDefaultIndex) {
    // With an empty list the value is not range-checked: 3 is stored as -1 and nothing is raised.
    indices.SetDefaultIndex(3);
    EXPECT_EQ(indices.DefaultIndex(), -1);
    // The addition's old position -1 equals the default -1, so the default becomes the new index
    // 0.
    indices.AddIndex(u"Z", 0, idNone, u"");
    EXPECT_EQ(indices.DefaultIndex(), 0);
    AddABC();
    // Matches A because names are compared ignoring case; the message shows the name as it was
    // passed.
    EXPECT_EQ(engineError([&] { indices.AddIndex(u"a", 0, idNone, u""); }),
              std::make_pair(qxeIndexAlreadyExists, std::string("Duplicated index name: a")));
    indices.RemoveIndex(u"Z");
    indices.SetDefaultIndex(-5);
    EXPECT_EQ(indices.DefaultIndex(), 0);
    // Three indices are left after Z is gone, so 2 is the highest number accepted.
    EXPECT_EQ(
        engineError([&] { indices.SetDefaultIndex(5); }),
        std::make_pair(qxeInvalidDescriptorNumber, std::string("Invalid default index number: 5")));
    indices.SetDefaultIndex(2);
    EXPECT_EQ(indices.DefaultIndex(), 2);
}

TEST_F(Indices, InsertMoveAndRemoveRenumber) {
    AddABC();
    indices.InsertIndexAt(1, u"N", 1, idAll, u"new");
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"A", u"N", u"B", u"C"}));
    EXPECT_EQ(indices.GetDescriptorFromName(u"n")->Dups(), idAll);
    EXPECT_EQ(indices.GetIndexFromName(u"C"), 3);
    EXPECT_EQ(indices.GetIndexFromName(u"X"), -1);
    indices.RemoveIndex(0);
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"N", u"B", u"C"}));
    indices.MoveIndex(2, 0);
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"C", u"N", u"B"}));

    // With three indices, 3 would still be a valid place to insert and 4 is the first refused. For
    // a move 3 is already outside, since the target must be an existing position.
    EXPECT_EQ(engineError([&] { indices.InsertIndexAt(4, u"X", 0, false, u""); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Index out of bounds: 4")));
    EXPECT_EQ(engineError([&] { indices.MoveIndex(0, 3); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Index out of bounds: 3")));
    EXPECT_EQ(engineError([&] { indices.AddIndex(u"X", 2, false, u""); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Invalid file number: 2")));
    EXPECT_EQ(engineError([&] { indices.AddIndex(u"a:b", 0, false, u""); }).first,
              qxeInvalidIndexName);
    // The name is checked before the position and before any announcement.
    EXPECT_EQ(engineError([&] { indices.InsertIndexAt(0, u"", 0, false, u""); }).first,
              qxeInvalidIndexName);
}

TEST_F(Indices, RegisteredItemsHearOfEveryChangeAndMayRefuse) {
    AddABC();
    indices.SetDefaultIndex(2);
    TqxIndexListener listener(&indices, 1);
    // A move onto its own position and removals outside the list return before anything is
    // announced.
    indices.MoveIndex(1, 1);
    indices.RemoveIndex(-1);
    indices.RemoveIndex(7);
    EXPECT_TRUE(listener.calls.empty());

    // The listener throws in the call before the change, so neither the list nor the default index
    // has been touched.
    EXPECT_EQ(engineError([&] { indices.RemoveIndex(1); }).first, qxeObjectInUse);
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
    EXPECT_EQ(indices.DefaultIndex(), 2);

    // The refused removal was recorded too and would spoil the next comparison.
    listener.calls.clear();
    indices.InsertIndexAt(0, u"N", 0, false, u"");
    using C = TqxIndexListener::Call;
    // The middle call comes from AddIndex, which appends N at 3; the last one follows once N has
    // been rotated to 0.
    EXPECT_EQ(listener.calls, (std::vector<C>{{true, -1, 0}, {false, -1, 3}, {false, -1, 0}}));
    listener.calls.clear();
    indices.MoveIndex(3, 1);
    EXPECT_EQ(listener.calls, (std::vector<C>{{true, 3, 1}, {false, 3, 1}}));
    // Clear announces the removal of position 1 as well, which the listener would otherwise
    // refuse.
    listener.index = -2;
    listener.calls.clear();
    indices.Clear(true);
    // Four indices give four calls before and four after, both rounds running from position 3 down
    // to 0. Entry 4 is therefore the first call after the change.
    EXPECT_EQ(listener.calls.size(), 8u);
    EXPECT_EQ(listener.calls[0], (C{true, 3, -1}));
    EXPECT_EQ(listener.calls[4], (C{false, 3, -1}));
    EXPECT_EQ(indices.DefaultIndex(), -1);
}

TEST_F(Indices, ValidityChecks) {
    EXPECT_EQ(engineError([&] { indices.CheckValid(false); }),
              std::make_pair(qxeInvalidIndexDescriptorArray,
                             std::string("IndicesDescriptor requires a minimum of one index")));
    // Adding does not enforce the limit: 256 indices are valid, the 257th is still added, and
    // CheckValid then raises.
    for (int32_t i = 0; i < qxMaxIndexCount; ++i)
        indices.AddIndex(u"I" + qxIntToStr(i), 0, idNone, u"", &TqxRefKeyDescriptor::StaticClass());
    EXPECT_NO_THROW(indices.CheckValid(false));
    indices.AddIndex(u"Extra", 0, idNone, u"", &TqxRefKeyDescriptor::StaticClass());
    EXPECT_EQ(engineError([&] { indices.CheckValid(false); }).first, qxeTooManyIndexes);

    indices.Clear(false);
    AddABC();
    indices.SetDefaultIndex(2);
    // The setter accepts the number; the missing file is noticed in CheckValid.
    indices.Index(2)->SetFileNumber(5);
    EXPECT_EQ(engineError([&] { indices.CheckValid(false); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Invalid file number: 5")));
    indices.Index(2)->SetFileNumber(1);
    // Without a key class the index gets a composite key, which has no fields yet.
    indices.InsertIndexAt(0, u"K", 0, false, u"");
    EXPECT_EQ(engineError([&] { indices.CheckValid(false); }),
              std::make_pair(qxeInvalidDescriptor,
                             std::string("Composite key requires a minimum of one field")));
    // The cast relies on K having the default key class. Field 0 is A from SetUp.
    static_cast<TqxCompKeyDescriptor*>(indices.Index(0)->KeyDescriptor())->Add(0);
    EXPECT_NO_THROW(indices.CheckValid(true));
}

TEST_F(Indices, IndexFilesFollowRenumberingAndPinTheirFile) {
    TqxFilesDescriptor& files = *dictionary.FilesDescriptor();
    files.AddFile(u"two", qxbs4k, u"");
    // Refers to file 2, which was just added as the third file.
    TqxIndexDescriptor* index = indices.AddIndex(u"A", 2, idNone, u"");
    EXPECT_EQ(index->IndexFile(), files.File(2));
    EXPECT_EQ(engineError([&] { files.RemoveFile(2); }),
              std::make_pair(qxeObjectInUse, std::string("Cannot remove file 2 because it is still "
                                                         "referenced by an index")));
    // File 1 is not used by the index and may go; the index's file moves down from 2 to 1, and the
    // insertion below moves it up again.
    files.RemoveFile(1);
    EXPECT_EQ(index->FileNumber(), 1);
    files.InsertFileAt(1, u"one", qxbs4k, u"");
    EXPECT_EQ(index->FileNumber(), 2);
    EXPECT_EQ(index->IndexFile()->Extension(), u"two");
}

TEST_F(Indices, DuplicatesRuleVersions) {
    TqxIndexDescriptor* index = indices.AddIndex(u"A", 0, idAll, u"d");
    static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor())->Add(0);
    TqxMemoryStream stream;
    {
        // The block ends the writer before the stream is read.
        TqxWriter w(stream);
        index->SaveToWriter(w, 20300);
    }
    stream.SetPosition(0);
    {
        TqxReader r(stream);
        // The first five reads step over the item head; the index body begins with the version, 1
        // for this rule.
        EXPECT_EQ(r.ReadInteger(), 3);
        r.ReadListBegin();
        r.ReadListEnd();
        r.ReadInteger();
        r.ReadString();
        EXPECT_EQ(r.ReadInteger(), 1);
        EXPECT_EQ(r.ReadString(), u"ma2uNckohgq");
        EXPECT_EQ(r.ReadString(), u"d");
        EXPECT_TRUE(r.ReadBoolean());
    }
    // A Boolean cannot express idNull, so clients below qxVersionNullKeyIndices are refused. Both
    // sides of that boundary are tried.
    index->SetDups(idNull);
    TqxMemoryStream sink;
    TqxWriter w(sink);
    EXPECT_EQ(engineError([&] { index->SaveToWriter(w, qxVersionNullKeyIndices - 1); }).first,
              qxeIncompatibleVersion);
    EXPECT_NO_THROW(index->SaveToWriter(w, qxVersionNullKeyIndices));
}

TEST_F(Indices, StreamsAndStandaloneIndices) {
    AddABC();
    TqxIndexDescriptor* keyed = indices.AddIndex(u"Keyed", 1, idNull, u"keyed index");
    static_cast<TqxCompKeyDescriptor*>(keyed->KeyDescriptor())->Add(0);
    // A value other than the default, so that equality of the copy shows the engine name went
    // through the stream.
    indices.SetIndicesEngine(u"Other");
    indices.SetDefaultIndex(3);

    TqxMemoryStream stream;
    {
        TqxWriter w(stream);
        indices.SaveToWriter(w, qxEngineVersion);
    }
    // Has the same field and file as the fixture, so the key's field 0 and file number 1 exist
    // here too.
    TqxDataDictionary other;
    other.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, true);
    other.FilesDescriptor()->AddFile(u"idx", qxbs4k, u"Indices");
    TqxMainIndicesDescriptor copy(&other, "Indices");
    stream.SetPosition(0);
    {
        TqxReader r(stream);
        copy.LoadFromReader(r);
    }
    EXPECT_TRUE(copy.IsEqual(indices));
    EXPECT_EQ(copy.DefaultIndex(), 3);
    EXPECT_EQ(copy.Index(3)->Number(), 3);
    // With the rest unchanged, the default index alone makes the lists differ.
    copy.SetDefaultIndex(0);
    EXPECT_FALSE(copy.IsEqual(indices));

    TqxMemoryStream sink;
    TqxWriter old(sink);
    EXPECT_EQ(engineError([&] { indices.SaveToWriter(old, qxVersionDictionaryTree - 1); }).first,
              qxeIncompatibleVersion);

    // The standalone form carries classes, number, name and file.
    TqxMemoryStream standalone;
    {
        TqxWriter w(standalone);
        keyed->SaveStandalone(w, qxEngineVersion);
    }
    standalone.SetPosition(0);
    TqxReader r(standalone);
    const auto loose = TqxIndexDescriptor::CreateStandaloneFromReader(r);
    // The number comes from the stream, since a standalone index has no list to take a position
    // from.
    EXPECT_EQ(loose->Number(), 3);
    EXPECT_EQ(loose->Name(), u"Keyed");
    EXPECT_EQ(loose->FileNumber(), 1);
    EXPECT_TRUE(loose->IsEqual(*keyed));
    // A stream read (not a copy) takes the stored identity.
    EXPECT_EQ(loose->ID(), keyed->ID());
}

TEST_F(Indices, ReadersRefuseUnknownClassesAndVersions) {
    // Writes an item head with an empty list, 0 and an empty string, then the body under test, and
    // returns the error that loading it raises.
    auto read = [&](const std::function<void(TqxWriter&)>& body) {
        TqxMemoryStream stream;
        {
            TqxWriter w(stream);
            w.WriteInteger(3);
            w.WriteListBegin();
            w.WriteListEnd();
            w.WriteInteger(0);
            w.WriteString(u"");
            body(w);
        }
        stream.SetPosition(0);
        TqxReader r(stream);
        return engineError([&] { indices.LoadFromReader(r); });
    };
    EXPECT_EQ(read([](TqxWriter& w) { w.WriteInteger(2); }).first, qxeIncompatibleStream);
    // The body may stop after the class name, because the reader refuses before it needs more.
    EXPECT_EQ(read([](TqxWriter& w) {
                  w.WriteInteger(1);
                  w.WriteString(u"e");
                  w.WriteInteger(1);
                  w.WriteString(u"TqxOddIndex");
              }),
              std::make_pair(qxeUnsupportedDescriptor,
                             std::string("IndexDescriptor class is not supported: TqxOddIndex")));
    EXPECT_EQ(read([](TqxWriter& w) {
                  w.WriteInteger(1);
                  w.WriteString(u"e");
                  w.WriteInteger(1);
                  w.WriteString(u"TqxIndexDescriptor");
                  w.WriteString(u"TqxOddKey");
              }),
              std::make_pair(qxeUnsupportedDescriptor,
                             std::string("KeyDescriptor class is not supported: TqxOddKey")));
    EXPECT_EQ(read([](TqxWriter& w) {
                  w.WriteInteger(1);
                  w.WriteString(u"e");
                  w.WriteInteger(-1);
              }).first,
              qxeIncompatibleStream);
}

TEST_F(Indices, CopyingAnIndexLeavesTheSourceAlone) {
    TqxDataDictionary source;
    source.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, true);
    source.FilesDescriptor()->AddFile(u"idx", qxbs4k, u"Indices");
    TqxMainIndicesDescriptor sourceIndices(&source, "Indices");
    TqxIndexDescriptor* original = sourceIndices.AddIndex(u"ById", 1, idNull, u"by id");
    // Sort direction and engine are not arguments of AddIndex, so they reach the copy through
    // Assign alone.
    static_cast<TqxCompKeyDescriptor*>(original->KeyDescriptor())->Add(0)->SetAscending(false);
    original->SetIndexEngine(u"Special");
    const int32_t sourceId = original->ID();
    const int32_t sourceKeyId = original->KeyDescriptor()->ID();

    // Takes position 0, so the copy's number 1 differs from the source's number 0.
    indices.AddIndex(u"First", 0, idNone, u"");
    TqxIndexDescriptor* copy = indices.AddIndex(*original);
    EXPECT_EQ(original->ID(), sourceId);
    EXPECT_EQ(original->KeyDescriptor()->ID(), sourceKeyId);
    EXPECT_NE(copy->ID(), sourceId);
    EXPECT_GT(copy->ID(), 0);
    EXPECT_TRUE(copy->IsEqual(*original));
    EXPECT_EQ(copy->Number(), 1);
    EXPECT_EQ(copy->IndexEngine(), u"Special");

    // A copy that cannot be read back goes again.
    TqxIndexDescriptor* broken = sourceIndices.AddIndex(u"Broken", 0, idNull, u"");
    // The constraint name is free in the source dictionary but taken in the target one, so the
    // failure comes while the copy is being assigned, after it was appended. The final count of 2
    // is First and ById.
    broken->SetConstraintName(u"Taken");
    indices.Index(0)->SetConstraintName(u"Taken");
    EXPECT_EQ(engineError([&] { indices.AddIndex(*broken); }).first, qxeNameNotUnique);
    EXPECT_EQ(indices.IndexCount(), 2);
}

} // namespace qxsdIndicesDescriptor_test
