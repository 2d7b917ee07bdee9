// The table component and its indexed data set on the real server engine:
// opening by file name, the current index, key searches, ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "engine/db/qxdbChainTestSupport.h"
#include "engine/db/qxdbCountingCursor.h"
#include "engine/db/qxdbTable.h"
#include "engine/db/qxdbTestSupport.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdFulltextIndexDescriptor.h"
#include "engine/sd/text/qxsdTokenFilters.h"
#include "engine/sd/text/qxsdTokenIndices.h"
#include "engine/sd/text/qxsdTokenKeys.h"
#include "engine/server/engine/qxsrServerEngine.h"

namespace qxdbTable_test {

using qxdb_test::codeOf;
using qxdb_test::messageOf;
using qxdb_test::utf8;

// The tests count on the spread of the numbers: four rows carry 1, three carry 2 and three carry
// 3, ten in all. A row added to the model changes the counts written out in the tests below.
struct TRow {
    int32_t number;
    std::u16string name;
};

// Rows of the model: a number and a Polish name, in insertion order.
const std::vector<TRow> kRows = {
    {1, u"Łukasz"}, {2, u"ala"},    {1, u"Ola"},   {3, u"łucja"}, {2, u"Łódź"},
    {1, u"Adam"},   {3, u"Zenon"},  {2, u"ćma"},   {1, u"Lech"},  {3, u"Ala"},
};

// The fixture declares a method returning this type before the type can be defined, since the
// counted table builds on a cursor class that follows the fixture.
class TCountedTable;

// Gives the tests an open database, a ready-made table and helpers that turn records into short
// texts. The tables made by a test belong to the fixture and go before the databases they point
// at.
class TableTest : public qxdb_test::TwoSessionChainTest {
protected:
    void SetUp() override {
        TwoSessionChainTest::SetUp();
        // Tables are created under a bare name and opened under a file name: the one created as
        // "osoby" is opened as "osoby.dat".
        dynamic_cast<TqxServerEngine&>(*engine).SetTableExtension(u"dat");
        qxdbInitialize();
        mine->Open();
    }
    void TearDown() override {
        // The tables hold plain pointers to the databases of the base fixture, so they must be
        // gone before the base takes those down.
        tables.clear();
        TwoSessionChainTest::TearDown();
    }
    // "osoby.dat": Nr (integer), Name (text of 30); indices ByNrName (Nr,
    // Name ignoring case; the default) and ByName (Name, with case).
    void MakeTable(const char16_t* aName = u"osoby") {
        // The dictionary is a local: it describes the table for the one CreateTable call at the
        // end and is dropped on return.
        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(1045); // Polish
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        // The order of the two fields fixes their numbers, Nr 0 and Name 1, by which the key
        // descriptors below refer to them.
        fields.AddField(u"Nr", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        // The cast holds because the key descriptor class is named in the AddIndex call; with
        // another class there it would have to change too.
        auto& both = static_cast<TqxCompKeyDescriptor&>(
            *indices->AddIndex(u"ByNrName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
        // Nr comes first in the key, so a search or a range may give the number alone and leave
        // the name out.
        both.Add(0);
        // With the case ignored in this key field, a search for "lech" finds "Lech"; several
        // searches below are written in the other letter case on purpose.
        static_cast<TqxTextKeyFieldDescriptor*>(
            both.Add(1, &TqxExtTextKeyFieldDescriptor::StaticClass()))
            ->SetIgnoreCase(true);
        auto& byName = static_cast<TqxCompKeyDescriptor&>(
            *indices->AddIndex(u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
        // The case is left significant here, in contrast to ByNrName, which lets a test tell the
        // two indices apart by searching "adam" for "Adam".
        byName.Add(1, &TqxExtTextKeyFieldDescriptor::StaticClass());
        // Index 0 is the sequential access index, so ByNrName is 1 and ByName 2. Adding another
        // index before ByNrName would shift these numbers.
        indices->SetDefaultIndex(1); // after the sequential access index
        mine->CreateTable(true, aName, u"", &dictionary, tsPersistent);
    }
    // Returns a closed table on the first session's database. The caller opens it, and may set the
    // index, master or options before that.
    TqxTable& Table(const char16_t* aName = u"osoby.dat") {
        // The component has no owner, so the vector's element alone keeps it alive.
        tables.emplace_back(new TqxTable(nullptr));
        TqxTable& table = *tables.back();
        table.SetDatabase(mine.get());
        table.SetTableName(aName);
        return table;
    }
    // The table must be open and writable. Rows go in one post at a time, in the model's order, so
    // the record order differs from both index orders.
    void Fill(TqxTable& aTable) {
        for (const TRow& row : kRows) {
            aTable.Append();
            aTable.FieldByName(u"Nr")->SetAsInteger(row.number);
            aTable.FieldByName(u"Name")->SetAsString(row.name);
            aTable.Post();
        }
    }
    // "osoby.dat" made, filled with the model's rows (unless told not to)
    // and opened through a table whose engine cursor counts its calls.
    TCountedTable& CountedTable(bool aFilled = true);
    // Forms the text "number name", for example "1 Adam", in UTF-8, so that a failed comparison
    // prints readable Polish names.
    static std::string Current(TqxTable& aTable) {
        return std::to_string(aTable.FieldByName(u"Nr")->AsInteger()) + " " +
               utf8(aTable.FieldByName(u"Name")->AsString());
    }
    // Reads the table in its current index order, within its current range and filter. It moves
    // the table and leaves it at Eof or Bof, so a test that needs a certain record must go there
    // afterwards.
    static std::vector<std::string> Walk(TqxTable& aTable, bool aForward = true) {
        std::vector<std::string> seen;
        if (aForward) {
            for (aTable.First(); !aTable.Eof(); aTable.Next())
                seen.push_back(Current(aTable));
        } else {
            // Bof rather than Eof ends the backward walk, so the result is the forward one
            // reversed, first record included.
            for (aTable.Last(); !aTable.Bof(); aTable.Prior())
                seen.push_back(Current(aTable));
        }
        return seen;
    }
    // The model's rows in the order of ByNrName: number, then the name
    // without case (Polish letters after their base letters).
    static std::vector<std::string> Model(int aFrom = 0, int aTo = 99) {
        std::vector<std::pair<int32_t, std::string>> rows;
        for (const TRow& row : kRows)
            if (row.number >= aFrom && row.number <= aTo)
                rows.emplace_back(row.number, utf8(row.name));
        std::vector<std::string> out;
        for (const auto& [number, name] : rows)
            out.push_back(std::to_string(number) + " " + name);
        return out;
    }

    // Holds owning pointers and not the components themselves, so the references given out by
    // Table stay good when the vector grows. They end with the clear.
    std::vector<TqxOwnedComponent<TqxTable>> tables;
};

// Walks through the ways to choose an index, by name and by leading fields, and checks that each
// choice replaces the other.
TEST_F(TableTest, OpensByFileNameAndSelectsIndices) {
    MakeTable();
    TqxTable& table = Table();
    table.Open();
    Fill(table);
    EXPECT_EQ(table.RecordCount(), 10);
    // The default index is in use although no name was set: the name property tells what was asked
    // for, not what the engine took.
    EXPECT_EQ(utf8(table.IndexName()), "");
    const std::vector<std::u16string> names = table.GetIndexNames();
    // The sequential access index is listed first though the dictionary did not define it, which
    // is why index counts below are one higher than the defined indices.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Sequential Access Index", u"ByNrName",
                                                  u"ByName"}));
    // Two fields, Nr and Name, show that ByNrName is the index in use.
    EXPECT_EQ(table.IndexFieldCount(), 2);

    table.SetIndexName(u"ByName");
    EXPECT_EQ(utf8(table.IndexName()), "ByName");
    EXPECT_EQ(table.IndexFieldCount(), 1);
    // In name order "Adam" comes before "Ala", so the first row is 1 Adam.
    EXPECT_EQ(Walk(table).front(), "1 Adam");

    // Clearing the field names also clears the index name set before, which brings the default
    // index back.
    table.SetIndexFieldNames(u"");
    EXPECT_EQ(utf8(table.IndexName()), "");
    EXPECT_EQ(utf8(table.IndexFieldNames()), "");
    EXPECT_EQ(table.IndexFieldCount(), 2) << "the default index";

    // Naming just the leading field is enough to pick an index. The one found is ByNrName, so the
    // field count is 2 and not the 1 that was named.
    table.SetIndexFieldNames(u"Nr");
    EXPECT_EQ(utf8(table.IndexFieldNames()), "Nr");
    EXPECT_EQ(utf8(table.IndexName()), "");
    EXPECT_EQ(table.IndexFieldCount(), 2);

    // The name is looked up at once because the table is open, and the refusal comes before the
    // old choice is given up.
    EXPECT_EQ(codeOf([&] { table.SetIndexName(u"NoSuchIndex"); }), qxeIndexDoesNotExist);
    EXPECT_EQ(utf8(table.IndexFieldNames()), "Nr") << "an unknown name changes nothing";
    table.Close();
    // On a closed table the name is kept and put to use by the next Open.
    table.SetIndexName(u"ByName");
    table.Open();
    EXPECT_EQ(utf8(table.IndexName()), "ByName");
    EXPECT_EQ(table.IndexFieldCount(), 1);
}

// A read-only engine overrides the table's own setting: the table asks for write access and is
// opened without it.
TEST_F(TableTest, ReadOnlyEngineOpensTheTableReadOnly) {
    MakeTable();
    {
        // The rows have to be written now, while the engine still accepts changes.
        TqxTable& table = Table();
        table.Open();
        Fill(table);
        table.Close();
    }
    // Everything is closed from the tables inwards to the engine, so that the option is set on an
    // engine nobody is using.
    tables.clear();
    mine->Close();
    theirs->Close();
    first->Close();
    second->Close();
    engine->Close();
    // The option belongs to the server engine and not to its abstract base; the reference cast
    // throws if the fixture ever holds another kind of engine.
    dynamic_cast<TqxServerEngine&>(*engine).SetOptions({seoReadOnly});
    // This is the one call that opens anything again, so the rest of the chain has to come up
    // through it.
    mine->Open();
    TqxTable& table = Table();
    // Before the opening the property still shows the component's own setting.
    EXPECT_FALSE(table.ReadOnly());
    table.Open();
    EXPECT_TRUE(table.ReadOnly());
    EXPECT_FALSE(table.CanModify());
    EXPECT_EQ(table.RecordCount(), 10);
    // Either call may be the one that refuses; the test asks just for some error code before the
    // change is stored.
    EXPECT_NE(codeOf([&] { table.Edit(); table.Post(); }), 0u);
    table.Close();
    // The value taken over at the opening outlasts the Close and does not fall back to the false
    // seen before.
    EXPECT_TRUE(table.ReadOnly());
}

// Here the engine accepts changes and the database component does not. The table is made first,
// since making it is a change as well.
TEST_F(TableTest, ReadOnlyDatabaseOpensTheTableReadOnly) {
    MakeTable();
    mine->Close();
    mine->SetReadOnly(true);
    mine->Open();
    TqxTable& table = Table();
    table.Open();
    EXPECT_FALSE(table.CanModify());
    // Append is refused at once, before a field could be filled in.
    EXPECT_NE(messageOf([&] { table.Append(); }), "");
}

TEST_F(TableTest, ExistsAnswersWithoutRaising) {
    // No table has been created yet, so the missing one must give false and not an exception.
    TqxTable& table = Table(u"brak.dat");
    EXPECT_FALSE(table.Exists());
    MakeTable();
    // The table is closed, so the answer comes from asking the database for the file and not from
    // the component being active.
    EXPECT_TRUE(Table().Exists());
}

// A counting cursor whose nearest search, once it has positioned, may
// answer that the filter timed out (which the engine's own SetToKey, testing
// no record filter, never does).
class TKeyCursor : public qxdb_test::TCountingCursor {
public:
    using TCountingCursor::TCountingCursor;
    // The real search runs first, so the cursor is positioned when the timeout is reported. Only a
    // success is turned into a timeout; a true error keeps its own code.
    uint32_t SetToKey(TqxSearchKeyAction aSearchAction, int32_t aFieldCount, int32_t aPartialLen,
                      bool aDirectKey, const uint8_t* aKeyData) override {
        const uint32_t code = TCountingCursor::SetToKey(aSearchAction, aFieldCount, aPartialLen,
                                                        aDirectKey, aKeyData);
        if (code == 0 && setToKeyTimesOut)
            return qxeFilterTimedOut;
        return code;
    }
    // Off at the start, so the cursor behaves as the counting one until a test switches it on.
    bool setToKeyTimesOut = false;
};

// A table whose engine cursor counts the calls of the cursor contract.
class TCountedTable : public TqxTable {
    QX_CLASS(TCountedTable, TqxTable)
public:
    explicit TCountedTable(TqxComponent_BCB* aOwner) : TqxTable(aOwner) {}
    // The same object as dsAbstractCursor under its full type, set at each opening and null before
    // the first. It gives tests the call counts and the timeout switch.
    TKeyCursor* counting = nullptr;

protected:
    void OpenAbstractCursor() override {
        // The base opens the real cursor first, since the counting one is built around it. Calls
        // made during that step are not counted.
        TqxTable::OpenAbstractCursor();
        counting = TqxAbstractServerObject::Create<TKeyCursor>(Database()->AbstractDatabase(),
                                                               dsAbstractCursor);
        // From here on the data set's calls go through the counting cursor.
        dsAbstractCursor = counting;
    }
};

TCountedTable& TableTest::CountedTable(bool aFilled) {
    MakeTable();
    if (aFilled) {
        // The rows are written through an ordinary table that is closed again, which keeps the
        // writing out of the counts.
        TqxTable& filler = Table();
        filler.Open();
        Fill(filler);
        filler.Close();
    }
    tables.emplace_back(new TCountedTable(nullptr));
    // The element was added one line above, so the cast from the base type is certain to fit.
    auto& table = static_cast<TCountedTable&>(*tables.back());
    table.SetDatabase(mine.get());
    table.SetTableName(u"osoby.dat");
    table.Open();
    return table;
}

// The names of the model's rows of a number, in the table's order.
std::vector<std::string> NamesOf(const std::vector<std::string>& aWalk, int aNumber) {
    // Filters a walk by number and strips the number, so the names come back in the order the
    // table gave them. The result for 2 starts with "ala".
    std::vector<std::string> names;
    // The space belongs to the prefix: without it, number 1 would also match a row starting with
    // "10".
    const std::string prefix = std::to_string(aNumber) + " ";
    for (const std::string& row : aWalk)
        if (row.rfind(prefix, 0) == 0)
            names.push_back(row.substr(prefix.size()));
    return names;
}

// Tries exact, partial and nearest searches. Expected places are taken from a full walk, so that
// the test does not have to spell out the Polish sort order.
TEST_F(TableTest, KeySearchesOnANumberAndAPolishText) {
    MakeTable();
    TqxTable& table = Table();
    table.Open();
    Fill(table);
    const std::vector<std::string> walk = Walk(table);
    // The index orders by number, then by name; each number holds the model's names.
    ASSERT_EQ(walk.size(), kRows.size());
    // Comparing the first character is enough as long as the numbers have one digit.
    for (size_t i = 1; i < walk.size(); ++i)
        EXPECT_LE(walk[i - 1][0], walk[i][0]) << walk[i];
    for (int number = 1; number <= 3; ++number) {
        std::vector<std::string> model;
        for (const TRow& row : kRows)
            if (row.number == number)
                model.push_back(utf8(row.name));
        std::vector<std::string> seen = NamesOf(walk, number);
        // Both lists are sorted as bytes, which checks that the same names are there without
        // saying anything about their order in the index.
        std::sort(model.begin(), model.end());
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, model) << number;
    }
    // Turns the current record into its index in the walk; a record that is not in it gives the
    // walk's size, which matches none of the expected places.
    const auto position = [&] {
        return size_t(std::find(walk.begin(), walk.end(), Current(table)) - walk.begin());
    };

    // One value matches on the first key field: the first row of that number.
    ASSERT_TRUE(table.FindKey({int32_t(2)}));
    EXPECT_EQ(Current(table), "2 " + NamesOf(walk, 2).front());
    // The model has no number 4, so the search must answer false and raise nothing.
    EXPECT_FALSE(table.FindKey({int32_t(4)}));
    EXPECT_EQ(Current(table), "2 " + NamesOf(walk, 2).front()) << "a miss does not move";
    // The name key field ignores case.
    ASSERT_TRUE(table.FindKey({int32_t(1), u"ŁUKASZ"}));
    EXPECT_EQ(Current(table), "1 Łukasz");
    ASSERT_TRUE(table.FindKey({int32_t(3), u"ŁUCJA"}));
    EXPECT_EQ(Current(table), "3 łucja");
    // A partial "Ł" finds the first name beginning with "Ł" or "ł".
    struct Partial {
        int32_t number;
        const char16_t* text;
        const char* found; // nullptr: none
    };
    // Each case searches within one number: "Ł" finds Łukasz under 1 and łucja under 3, while "Z"
    // finds nothing under 2, as Zenon has the number 3.
    for (const Partial& partial : {Partial{1, u"Ł", "1 Łukasz"}, Partial{3, u"Ł", "3 łucja"},
                                   Partial{2, u"ł", "2 Łódź"}, Partial{2, u"Z", nullptr},
                                   Partial{3, u"a", "3 Ala"}}) {
        // Partial matching applies to the last given value, the text; the number before it must
        // still be equal.
        const bool found = table.FindKey({partial.number, partial.text}, {skoPartialMatch});
        EXPECT_EQ(found, partial.found != nullptr) << utf8(partial.text) << partial.number;
        if (found && partial.found) {
            EXPECT_EQ(Current(table), partial.found);
        }
    }
    EXPECT_FALSE(table.FindKey({int32_t(3), u"Ł"})) << "without partial matching the whole name";

    // Nearest searches against the walk: equal, exclusive, backward, flipped.
    const size_t lech = size_t(std::find(walk.begin(), walk.end(), "1 Lech") - walk.begin());
    // Lech must have a neighbour on both sides, otherwise the expected places one before and one
    // after would fall outside the walk.
    ASSERT_LT(lech + 1, walk.size());
    ASSERT_GT(lech, 0u);
    // Builds the key by hand instead of calling FindNearest, as the exclusive flag can be set only
    // between SetKey and Post. The flag is written on each call, so no setting is left over from
    // the call before.
    const auto nearest = [&](bool aExclusive, bool aBackward) {
        table.SetKey();
        table.FieldByName(u"Nr")->SetAsInteger(1);
        // Written in lower case, this still counts as equal to "Lech", so the exclusive flag has
        // an equal key to skip.
        table.FieldByName(u"Name")->SetAsString(u"lech");
        table.SetKeyExclusive(aExclusive);
        table.Post();
        if (aBackward)
            table.GotoNearestBackward();
        else
            table.GotoNearest();
        return position();
    };
    EXPECT_EQ(nearest(false, false), lech);
    EXPECT_EQ(nearest(true, false), lech + 1) << "KeyExclusive skips the equal key";
    EXPECT_EQ(nearest(false, true), lech);
    // Among the names of number 1, Adam stands directly before Lech, so the exclusive backward
    // search ends there.
    EXPECT_EQ(nearest(true, true), lech - 1);
    // The places are still measured in the walk made before the flip, so "forward" in the flipped
    // order shows as a lower index.
    table.SetFlipOrder(true);
    EXPECT_EQ(nearest(false, false), lech);
    EXPECT_EQ(nearest(true, false), lech - 1) << "FlipOrder mirrors the forward answer";
    EXPECT_EQ(nearest(true, true), lech + 1);
    // The next search expects the ordinary direction again.
    table.SetFlipOrder(false);

    // A nearest search between keys lands on the next key.
    table.FindNearest({int32_t(2), u"b"});
    EXPECT_EQ(position(), size_t(std::find(walk.begin(), walk.end(),
                                           "2 " + NamesOf(walk, 2).at(1)) - walk.begin()));
}

// Key searches on a cursor whose filter times out: with a test clock that
// lets 600 ms pass on every record the filter looks at, each engine read ends
// after one record with 15444, and the data set asks again until a record
// passes, unless OnServerFilterTimeout cancels, when 15444 is raised.
TEST_F(TableTest, KeySearchesRepeatWhileTheFilterTimesOut) {
    TCountedTable& table = CountedTable();
    // This walk runs before the filter exists. It fixes the order of the four names from which the
    // read counts below are worked out.
    ASSERT_EQ(NamesOf(Walk(table), 1),
              (std::vector<std::string>{"Adam", "Lech", "Łukasz", "Ola"}));
    // Time passes only when the filter advances this clock, so the timeouts come at fixed records
    // and the test does not wait.
    TqxTestClock clock;
    // The callback captures nothing, so what it needs travels in this struct: the clock to
    // advance, the descriptor that reads the name and the one name let through.
    struct TCookie {
        TqxTestClock* clock;
        TqxFieldsDescriptor* fields;
        std::u16string passes;
    } cookie{&clock, table.FieldsDescriptor(), u"Ola"};
    TqxFilterID filter = 0;
    ASSERT_EQ(table.AbstractCursor()->FilterAddCallback(
                  &cookie,
                  [](void* aCookie, const uint8_t* aRecord) -> bool {
                      auto& self = *static_cast<TCookie*>(aCookie);
                      self.clock->Advance(600);
                      // Field 1 is Name. The record arrives as raw bytes, hence the reading
                      // through the fields descriptor.
                      return self.fields->fsdGetFieldByIndexAsVariant(aRecord, 1).AsString() ==
                             self.passes;
                  },
                  filter),
              0u);
    ASSERT_EQ(table.AbstractCursor()->FilterActivate(filter), 0u);
    TKeyCursor& cursor = *table.counting;
    // Returns the count of one call and then clears all counts, so each check covers what happened
    // since the last one. With an empty name it just clears.
    const auto calls = [&](const char* aName) {
        const int count = cursor.Calls(aName);
        cursor.calls.clear();
        return count;
    };
    calls("");

    // GotoKey: Adam, Lech and Łukasz each end a read; Ola passes.
    ASSERT_TRUE(table.FindKey({int32_t(1)}));
    EXPECT_EQ(Current(table), "1 Ola");
    EXPECT_EQ(calls("RecordGetForKey"), 4);
    // The three names of 2 time out in turn and the search still has to end with a plain "not
    // found" instead of asking forever.
    EXPECT_FALSE(table.FindKey({int32_t(2)})) << "no name of 2 passes: not found in the end";
    EXPECT_EQ(Current(table), "1 Ola");

    // GotoNearest: the search answers 15444 once it has positioned, and the
    // next (backward: prior) record is read under the same rule.
    cursor.setToKeyTimesOut = true;
    calls("");
    // The key falls between Adam and Lech, so Lech is the first record the reads meet.
    table.FindNearest({int32_t(1), u"B"});
    EXPECT_EQ(Current(table), "1 Ola");
    EXPECT_EQ(calls("RecordGetNext"), 3) << "Lech, Łukasz, then Ola";
    // The active filter looks at the cookie on each record, so the new name takes effect without
    // setting the filter up again.
    cookie.passes = u"Lech";
    table.SetKey();
    table.FieldByName(u"Nr")->SetAsInteger(1);
    // "Z" lies behind the last name of number 1, so the backward search starts from Ola and passes
    // Łukasz before it meets Lech.
    table.FieldByName(u"Name")->SetAsString(u"Z");
    table.Post();
    calls("");
    table.GotoNearestBackward();
    EXPECT_EQ(Current(table), "1 Lech");
    EXPECT_EQ(calls("RecordGetPrior"), 3) << "Ola, Łukasz, then Lech";

    // A handler that cancels: the first 15444 is raised, asked once each.
    int asked = 0;
    // The handler counts its calls, which shows that a cancel ends the repeating after a single
    // question.
    table.SetOnServerFilterTimeout([&](TqxDataset&, bool& aCancel) {
        ++asked;
        aCancel = true;
    });
    calls("");
    EXPECT_EQ(codeOf([&] { table.FindNearest({int32_t(1), u"B"}); }), qxeFilterTimedOut);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(calls("RecordGetNext"), 0) << "no read after a cancelled search";
    // With the switch off, the timeout comes again from the filter: Adam is the first record read
    // for number 1 and is not let through, so one read is enough to raise the code.
    cursor.setToKeyTimesOut = false;
    EXPECT_EQ(codeOf([&] { table.FindKey({int32_t(1)}); }), qxeFilterTimedOut);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(calls("RecordGetForKey"), 1);
}

// FindKey reads the record it finds in the search itself: one engine read
// of the record (and one of its bookmark), not a second read to resync.
TEST_F(TableTest, FindKeyReadsTheFoundRecordOnce) {
    TCountedTable& table = CountedTable();
    // Both directions are tried, since a flipped order turns the search around inside the data set
    // and could lose the saving.
    for (const bool flip : {false, true}) {
        table.SetFlipOrder(flip);
        // Cleared after the flip, so that calls caused by the flip itself do not count.
        table.counting->calls.clear();
        ASSERT_TRUE(table.FindKey({int32_t(3), u"zenon"}));
        EXPECT_EQ(Current(table), "3 Zenon");
        EXPECT_EQ(table.counting->Calls("RecordGetForKey"), 1);
        // A call here would mean that the found record was fetched a second time by its position.
        EXPECT_EQ(table.counting->Calls("RecordGet"), 0);
        EXPECT_EQ(table.counting->Calls("GetBookmark"), 1);
        // The next read of the current record asks the engine again.
        table.Refresh();
        EXPECT_EQ(Current(table), "3 Zenon");
        // The count was 0 before the Refresh, so this one read is the one the Refresh made
        // necessary.
        EXPECT_EQ(table.counting->Calls("RecordGet"), 1);
    }
}

// Follows a search key through its life: begun with SetKey, stored by Post, changed with EditKey,
// restored by Cancel.
TEST_F(TableTest, TheSetKeyStateAndItsRefusals) {
    MakeTable();
    TqxTable& table = Table();
    table.Open();
    Fill(table);
    // Asking for the exclusive flag makes sense while a key is being edited; in browse state it is
    // refused.
    EXPECT_EQ(messageOf([&] { table.KeyExclusive(); }).find("Dataset not in edit or insert mode") !=
                  std::string::npos,
              true);
    // ByName holds Name alone, so Nr is outside the key and must refuse a value in the key state.
    table.SetIndexName(u"ByName");
    table.SetKey();
    EXPECT_EQ(table.State(), dsSetKey);
    // SetKey begins with an empty key: the field reads as null although the current record has a
    // name.
    EXPECT_TRUE(table.FieldByName(u"Name")->IsNull());
    EXPECT_NE(messageOf([&] { table.FieldByName(u"Nr")->SetAsInteger(5); })
                  .find("Field 'Nr' is not indexed and cannot be modified"),
              std::string::npos);
    table.FieldByName(u"Name")->SetAsString(u"Ola");
    // In this state Post stores the key and not a record, and returns the table to browsing.
    table.Post();
    EXPECT_EQ(table.State(), dsBrowse);
    // The flag marks the buffer as holding a key that was really filled in.
    EXPECT_TRUE(table.idKeyBufferAt(0)->kbModified);
    // EditKey keeps the key; Cancel restores it.
    table.EditKey();
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "Ola");
    table.FieldByName(u"Name")->SetAsString(u"Zenon");
    table.Cancel();
    EXPECT_EQ(table.State(), dsBrowse);
    // The search uses the key as posted. Had Cancel kept the edit, it would have ended on Zenon.
    ASSERT_TRUE(table.GotoKey());
    EXPECT_EQ(Current(table), "1 Ola");
    // The index has one field, number 0, so 1 is the first number out of range.
    EXPECT_NE(messageOf([&] { table.idGetIndexField(1); }).find("Field index out of range"),
              std::string::npos);
}

TEST_F(TableTest, TheSequentialAccessIndexTakesARecordReference) {
    MakeTable();
    TqxTable& table = Table();
    table.Open();
    Fill(table);
    table.SetIndexName(u"Sequential Access Index");
    // A record next to the last one is taken, so that the First calls below really move away and a
    // search that does nothing cannot pass.
    table.Last();
    table.Prior();
    // On this index the key is the record's reference, a 64-bit number, and not a field value.
    const int64_t reference = table.KeyAsVariant().AsInt64();
    ASSERT_NE(reference, 0);
    const std::string current = Current(table);
    table.First();
    // The kind of the value decides, not its size: a 32-bit integer is refused even where the
    // reference would fit in it.
    EXPECT_NE(messageOf([&] { table.FindKey({int32_t(reference)}); })
                  .find("Invalid value for field '<RefNr>'"),
              std::string::npos);
    // The key has a single part, so two values are refused although both are of the right kind.
    EXPECT_NE(messageOf([&] { table.FindKey({int64_t(1), int64_t(2)}); })
                  .find("Invalid value for field '<RefNr>'"),
              std::string::npos);
    ASSERT_TRUE(table.FindKey({reference}));
    EXPECT_EQ(Current(table), current);
    table.First();
    // The reference written as decimal text is accepted as well and leads to the same record.
    ASSERT_TRUE(table.FindKey({TqxVariant(qxUtf8ToUtf16(std::to_string(reference)))}));
    EXPECT_EQ(Current(table), current);
}

// The token routine fills the search key of a token index (here one of the
// main indices without a full-text engine, which the server does not open
// yet: only the data set's key buffer is looked at): the UTF-16 count and
// units, cut to the key's room (a high surrogate left alone at the end
// dropped), exclusive and partial from the options; one value of a kind that
// reads as text, else the "<Token>" refusal.
TEST_F(TableTest, TheTokenIndexTakesATokenText) {
    TqxDataDictionary dictionary;
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    fields.AddField(u"ID", u"", qxtAutoInc, 0, 0, true);
    fields.AddField(u"Title", u"", qxtWideString, 40, 0, false);
    TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
    static_cast<TqxCompKeyDescriptor*>(indices.AddIndex(u"ByID", 0, idNone, u"")->KeyDescriptor())
        ->Add(0);
    auto* tokenKey = static_cast<TqxMainIndexTokenKeyDescriptor*>(
        indices.AddIndex(u"Tokens", 0, idAll, u"", &TqxMainIndexTokenKeyDescriptor::StaticClass())
            ->KeyDescriptor());
    tokenKey->SetMaxTokenSize(5);
    // Of the 16 key bytes, 2 hold the count, which leaves 14 bytes or 7 units of two bytes.
    tokenKey->SetIncludeLocation(true); // a key of 2 * 5 + 6 bytes: room for 7 units
    mine->CreateTable(true, u"tytuly", u"", &dictionary, tsPersistent);
    TqxTable& table = Table(u"tytuly.dat");
    table.Open();
    table.SetIndexName(u"Tokens");
    // The routine writes into this buffer, so a missing one must stop the test here.
    ASSERT_EQ(table.idKeyBufferAt(0) != nullptr, true);

    struct TCase {
        const char* name;
        TqxVariant value;
        TqxSetKeyOptions options;
        std::u16string units; // the key's units; empty: no key
    };
    const std::u16string high = u"\xD83D";
    // One character outside the basic plane, written as a high and a low surrogate. It takes two
    // of the seven units.
    const std::u16string pair = u"\xD83D\xDE00";
    // With "abcdef" in front, the pair has its halves on units 7 and 8: the cut keeps the first
    // half, which is then dropped, leaving six. With "abcde" in front it fills units 6 and 7 and
    // stays.
    const TCase cases[] = {
        {"text", TqxVariant(u"abc"), {}, u"abc"},
        {"as long as the room", TqxVariant(u"abcdefg"), {}, u"abcdefg"},
        {"cut to the room", TqxVariant(u"abcdefghij"), {}, u"abcdefg"},
        {"a pair cut in two", TqxVariant(u"abcdef" + pair), {}, u"abcdef"},
        {"a pair kept whole", TqxVariant(u"abcde" + pair), {}, u"abcde" + pair},
        {"a lone high surrogate", TqxVariant(high), {}, u""},
        {"an integer as its text", TqxVariant(int32_t(1234)), {}, u"1234"},
        {"exclusive and partial", TqxVariant(u"ab"), {skoExclusive, skoPartialMatch}, u"ab"},
        {"empty text", TqxVariant(u""), {}, u""},
        {"null", TqxVariant::Null(), {}, u""},
        {"empty", TqxVariant(), {}, u""},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Fills the search key directly from the values, without a search, so the buffer can be
        // read back right after.
        table.SetKeyFields(0, {}, test.options, {test.value});
        const TqxKeyBuffer& key = *table.idKeyBufferAt(0);
        // The key's bytes follow its header directly in memory.
        const auto* data = reinterpret_cast<const uint8_t*>(&key) + sizeof(TqxKeyBuffer);
        // When no units are left, the flag must be off; the buffer is shared by the cases, so a
        // key left over from the one before would show here.
        EXPECT_EQ(bool(key.kbModified), !test.units.empty());
        if (test.units.empty())
            continue;
        // The header is packed: its fields are read by value.
        EXPECT_EQ(int32_t(key.kbFieldCount), 1);
        uint16_t count = 0;
        // Copied byte by byte because the data behind a packed header need not be aligned for
        // 16-bit reads.
        std::memcpy(&count, data, sizeof count);
        std::u16string units(count, u'\0');
        std::memcpy(units.data(), data + sizeof count, count * sizeof(char16_t));
        EXPECT_EQ(units, test.units);
        EXPECT_EQ(bool(key.kbExclusive), test.options.Contains(skoExclusive));
        EXPECT_EQ(int32_t(key.kbPartialLen),
                  test.options.Contains(skoPartialMatch) ? 2147483646 : 0);
    }
    // Three refusals: a number with a fraction, which is not taken as text here, then two values,
    // then none.
    for (const TqxKeyValues& refused :
         {TqxKeyValues{TqxVariant(1.5)}, TqxKeyValues{TqxVariant(u"a"), TqxVariant(u"b")},
          TqxKeyValues{}}) {
        EXPECT_NE(messageOf([&] { table.SetKeyFields(0, {}, {}, refused); })
                      .find("Invalid value for field '<Token>'"),
                  std::string::npos);
    }
    // The values come in two lists and the limit of one value holds for their sum, so one in each
    // is already too many.
    EXPECT_NE(messageOf([&] { table.SetKeyFields(0, {TqxVariant(u"a")}, {}, {TqxVariant(u"b")}); })
                  .find("Invalid value for field '<Token>'"),
              std::string::npos)
        << "one value over both lists";
    // Neither the fills nor the refusals leave the table in the key-editing state.
    EXPECT_EQ(table.State(), dsBrowse);
}

// Counts the RangeSet calls, because sending an unchanged range again would cost a call and lose
// the current record.
TEST_F(TableTest, RangesAreSentOnlyWhenTheyChange) {
    TCountedTable& table = CountedTable();
    const std::vector<std::string> walk = Walk(table);
    // The expected rows are taken from the full walk, so they are already in index order.
    std::vector<std::string> model;
    for (const std::string& row : walk)
        if (row[0] == '2')
            model.push_back(row);
    // Both bounds give just the number, so the range holds every name under 2, three rows.
    table.SetRange({int32_t(2)}, {int32_t(2)});
    EXPECT_EQ(table.counting->Calls("RangeSet"), 1);
    EXPECT_EQ(Walk(table), model);
    std::vector<std::string> backward(model.rbegin(), model.rend());
    EXPECT_EQ(Walk(table, false), backward);
    // The second row of the range is chosen because a reset range would put the table on the first
    // one and the difference would show.
    table.First();
    table.Next();
    const std::string second = Current(table);
    table.SetRange({int32_t(2)}, {int32_t(2)});
    EXPECT_EQ(table.counting->Calls("RangeSet"), 1) << "the same bounds are not sent again";
    EXPECT_EQ(Current(table), second) << "and the data set does not move";
    // Exclusive bounds leave the bounds' own keys out.
    table.SetRange({int32_t(1)}, {int32_t(3)}, {skoExclusive});
    // The bounds differ from the last ones, so they are sent, even though without 1 and 3 the same
    // three rows remain.
    EXPECT_EQ(table.counting->Calls("RangeSet"), 2);
    EXPECT_EQ(Walk(table), model);
    table.CancelRange();
    EXPECT_EQ(Walk(table), walk);
    EXPECT_EQ(table.RecordCount(), 10);
}

// Moves a master through its records and checks that the detail shows the rows of the master's
// number, down to an empty set.
TEST_F(TableTest, ADetailFollowsItsMaster) {
    MakeTable();
    TqxTable& detail = Table();
    detail.Open();
    Fill(detail);
    detail.Close();
    // The master: a table of the numbers 1..3.
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"Nr", u"", qxtInt32, 0, 0, false);
    mine->CreateTable(true, u"numery", u"", &dictionary, tsPersistent);
    TqxTable& master = Table(u"numery.dat");
    master.Open();
    // Number 4 has no rows in the detail table and serves as the empty case.
    for (int32_t number : {1, 2, 3, 4}) {
        master.Append();
        master.FieldByName(u"Nr")->SetAsInteger(number);
        master.Post();
    }
    // A local of the test, so it is destroyed before the fixture's tables are; the link to it is
    // taken off at the end.
    TqxOwnedComponent<TqxDataSource> source(new TqxDataSource(nullptr));
    source->SetDataSet(&master);
    detail.SetMasterSource(source.get());
    // The master's Nr is matched with the leading field of the detail's current index, which is
    // ByNrName.
    detail.SetMasterFields(u"Nr");
    detail.Open();
    // Moves the detail alone; the master stays where the test has put it.
    const auto numbers = [&] {
        std::vector<int> seen;
        for (detail.First(); !detail.Eof(); detail.Next())
            seen.push_back(detail.FieldByName(u"Nr")->AsInteger());
        return seen;
    };
    master.First();
    EXPECT_EQ(numbers(), (std::vector<int>{1, 1, 1, 1}));
    master.Next();
    EXPECT_EQ(numbers(), (std::vector<int>{2, 2, 2}));
    master.Next();
    // The second Next reaches number 4.
    master.Next();
    EXPECT_TRUE(numbers().empty());
    // A new detail record starts with the master's values.
    master.Prior();
    // The master is back on 3, so the new record has its number before anything is typed into it.
    detail.Append();
    EXPECT_EQ(detail.FieldByName(u"Nr")->AsInteger(), 3);
    detail.FieldByName(u"Name")->SetAsString(u"Nowy");
    detail.Post();
    // Three rows of the model and the new one make four.
    EXPECT_EQ(numbers(), (std::vector<int>{3, 3, 3, 3}));
    EXPECT_NE(messageOf([&] {
                  // This source looks at the detail itself, which would make the table its own
                  // master.
                  TqxOwnedComponent<TqxDataSource> own(new TqxDataSource(nullptr));
                  own->SetDataSet(&detail);
                  detail.SetMasterSource(own.get());
              }).find("Circular data link"),
              std::string::npos);
    detail.SetMasterSource(nullptr);
    // Ten rows of the model and the one added above.
    EXPECT_EQ(numbers().size(), 11u) << "without the master the range is gone";
}

TEST_F(TableTest, LocateUsesAnIndexTheFieldsLead) {
    // Opened empty and filled through the counting cursor; the test looks just at the Duplicate
    // calls, so the writes do no harm to the counts.
    TCountedTable& table = CountedTable(false);
    Fill(table);
    // Name leads ByName (with case): a lookup cursor on it.
    ASSERT_TRUE(table.Locate(u"Name", TqxVariant(u"Zenon"), {}));
    EXPECT_EQ(Current(table), "3 Zenon");
    // The current index starts with Nr and is of no use for Name, so the cursor is duplicated once
    // to search by ByName while the table keeps its own index.
    EXPECT_EQ(table.counting->Calls("Duplicate"), 1);
    ASSERT_NE(table.idLookupCursor(), nullptr);
    ASSERT_TRUE(table.Locate(u"Name", TqxVariant(u"Adam"), {}));
    EXPECT_EQ(Current(table), "1 Adam");
    EXPECT_EQ(table.counting->Calls("Duplicate"), 1) << "the lookup cursor is reused";
    // ByName tells the cases apart and no option asks to ignore them, so "adam" is not "Adam".
    EXPECT_FALSE(table.Locate(u"Name", TqxVariant(u"adam"), {}));
    EXPECT_EQ(Current(table), "1 Adam") << "a miss does not move";
    // Lookup hands back the value of Nr from the row found, here 1 for Ola.
    EXPECT_EQ(table.Lookup(u"Name", TqxVariant(u"Ola"), u"Nr"), TqxVariant(int32_t(1)));
    // Nr and Name lead the current index, whose name ignores case.
    ASSERT_TRUE(table.Locate(u"Nr;Name", TqxVariant(TqxVariant::TArray{int32_t(2), u"ŁÓDŹ"}),
                             {loCaseInsensitive}));
    EXPECT_EQ(Current(table), "2 Łódź");
    // Partial matching concerns the last value: the number must be 3 and the name may go on after
    // "ł".
    ASSERT_TRUE(table.Locate(u"Nr;Name", TqxVariant(TqxVariant::TArray{int32_t(3), u"ł"}),
                             {loCaseInsensitive, loPartialKey}));
    EXPECT_EQ(Current(table), "3 łucja");
    // The count has not grown, so the searches on Nr and Name needed no further duplicate.
    EXPECT_EQ(table.counting->Calls("Duplicate"), 1);
}

TEST_F(TableTest, CreateTableFromDefinitionsAndMaintenance) {
    TqxTable& table = Table(u"nowa.dat");
    // Clears before it adds, so the definitions do not pile up when a component already has some.
    // It is used for several tables below.
    const auto define = [&](TqxTable& aTable) {
        aTable.FieldDefs().Clear();
        for (auto [name, type, size] : {std::tuple{u"Id", ftInteger, 0}, {u"Nazwa", ftString, 20},
                                        std::tuple{u"Kwota", ftFloat, 0}}) {
            TqxFieldDef& def = aTable.FieldDefs().AddFieldDef();
            def.Name = name;
            def.DataType = type;
            def.Size = uint16_t(size);
        }
        aTable.IndexDefs().Clear();
        aTable.IndexDefs().Add(u"ById", u"Id", {ixPrimary, ixUnique});
        // The option is given for the whole index, although one of its two fields is a number.
        aTable.IndexDefs().Add(u"ByNazwa", u"Nazwa;Id", {ixCaseInsensitive});
    };
    define(table);
    bool eventSeen = false;
    table.SetOnCreateTable([&](TqxTable&, TqxDataDictionary&) { eventSeen = true; });
    table.CreateTable();
    // The handler has to run during the creation, as it is the last chance to change the
    // dictionary.
    EXPECT_TRUE(eventSeen);
    EXPECT_TRUE(table.Exists());
    table.Open();
    table.AppendRecord({int32_t(1), u"Jeden", 1.5});
    EXPECT_EQ(table.FieldCount(), 3);
    EXPECT_EQ(table.FieldDefs().Items(1).Size, 20);
    table.Close();
    // Opened again it gives back the same definitions.
    TqxTable& again = Table(u"nowa.dat");
    // The new component knows nothing of the definitions above, so what Update finds comes from
    // the stored table.
    again.IndexDefs().Update();
    // The two defined indices follow the sequential access index, hence three and the numbers 1
    // and 2 below.
    ASSERT_EQ(again.IndexDefs().Count(), 3);
    const TqxIndexDef& byId = again.IndexDefs().Items(1);
    EXPECT_EQ(utf8(byId.Name()), "ById");
    EXPECT_EQ(utf8(byId.Fields()), "Id");
    EXPECT_EQ(byId.Options(), (TqxIndexOptions{ixPrimary, ixUnique}));
    const TqxIndexDef& byName = again.IndexDefs().Items(2);
    EXPECT_EQ(utf8(byName.Fields()), "Nazwa;Id");
    // Ignoring the case has a meaning for the text field alone, so Id is missing from the list.
    EXPECT_EQ(utf8(byName.CaseInsFields()), "Nazwa");
    again.Open();
    EXPECT_EQ(again.RecordCount(), 1);
    again.Close();
    // Created again it replaces the table.
    table.CreateTable();
    table.Open();
    // The row with "Jeden" is gone, so the second creation has replaced the table and not opened
    // the old one.
    EXPECT_EQ(table.RecordCount(), 0);
    table.AppendRecord({int32_t(2), u"Dwa", 2.0});
    // Emptying an open table leaves it open on an empty table.
    table.EmptyTable();
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_EQ(codeOf([&] { table.DeleteIndex(u"Brak"); }), qxeIndexDoesNotExist);
    table.Close();
    // The table is closed first, unlike in the call above, which ends with the unknown name.
    table.DeleteIndex(u"ByNazwa");
    // The sequential access index and ById remain.
    EXPECT_EQ(table.GetIndexNames().size(), 2u);
    // Errors of the definitions.
    TqxTable& bad = Table(u"zla.dat");
    define(bad);
    // The index names a field that the definitions do not have, so the creation fails and must not
    // leave a table behind.
    bad.IndexDefs().Add(u"ByNothing", u"Brak", {});
    EXPECT_EQ(codeOf([&] { bad.CreateTable(); }), uint32_t(10038));
    EXPECT_FALSE(bad.Exists()) << "a closed table whose file is missing";
    TqxTable& unnamed = Table(u"");
    define(unnamed);
    EXPECT_EQ(codeOf([&] { unnamed.CreateTable(); }), uint32_t(10039));
    table.RenameTable(u"inna.dat");
    // The component takes over the new name, so the two calls after this concern the renamed
    // table.
    EXPECT_EQ(utf8(table.TableName()), "inna.dat");
    EXPECT_TRUE(table.Exists());
    table.DeleteTable();
    EXPECT_FALSE(table.Exists());
}

TEST_F(TableTest, AddIndexOnAnOpenTableKeepsItsRangeAndRecord) {
    MakeTable();
    TqxTable& table = Table();
    table.Open();
    // One transaction around the appends saves ending one for each of the 10000 records.
    mine->StartTransaction(false);
    // The numbers run 0 to 6 in turn and the names count down from N9999 to N0, so record order
    // and name order are opposed.
    for (int32_t i = 0; i < 10000; ++i)
        table.AppendRecord({int32_t(i % 7), TqxVariant(qxUtf8ToUtf16("N" + std::to_string(9999 - i)))});
    mine->Commit();
    table.SetRange({int32_t(3)}, {int32_t(3)});
    table.FindKey({int32_t(3), u"N9995"});
    const std::string current = Current(table);
    table.AddIndex(u"ByNameDesc", u"Name", {ixDescending});
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(Current(table), current) << "back on its record";
    // The rows with number 3 are i = 3, 10, 17 up to 9999, that is 1429, and 10000 / 7 + 1 = 1428
    // + 1 gives the same.
    EXPECT_EQ(table.RecordCount(), 10000 / 7 + 1) << "and its range";
    // The sequential access index, the two from MakeTable and the new one.
    EXPECT_EQ(table.GetIndexNames().size(), 4u);
    // A unique index over duplicate names cannot be built: the table stays
    // open on its old indices.
    EXPECT_NE(codeOf([&] { table.AddIndex(u"Unique", u"Nr", {ixUnique}); }), 0u);
    EXPECT_TRUE(table.Active());
    // Still four: the index that could not be built has been dropped again.
    EXPECT_EQ(table.GetIndexNames().size(), 4u);
    EXPECT_EQ(Current(table), current);
    // The range was on the number and is removed before an index on the name is chosen.
    table.CancelRange();
    table.SetIndexName(u"ByNameDesc");
    table.First();
    // N9999 is the greatest name as text and belongs to i = 0, hence the number 0.
    EXPECT_EQ(Current(table), "0 N9999");
}

TEST_F(TableTest, StartTransactionWithNeedsActiveTables) {
    MakeTable();
    TqxTable& open = Table();
    open.Open();
    TqxTable& closed = Table();
    // The closed table is the second in the list; the message counts from 0 and calls it Table 1.
    TqxTable* both[] = {&open, &closed};
    EXPECT_NE(messageOf([&] { mine->StartTransactionWith(both, false); })
                  .find("Table 1 (osoby.dat) must be active"),
              std::string::npos);
    // The refusal comes before anything is started, so there is no transaction to end.
    EXPECT_FALSE(mine->InTransaction());
    // The caller owns the table that OpenTable returns, here already open and on the named index.
    TqxOwnedComponent<TqxTable> byName = mine->OpenTable(u"osoby.dat", u"ByName", 0);
    EXPECT_TRUE(byName->Active());
    EXPECT_EQ(utf8(byName->IndexName()), "ByName");
}

// A transaction started with open tables holds their locks from its start:
// a second session cannot write into them until it ends, and the tables see
// their own changes, kept by a commit and gone after a rollback.
TEST_F(TableTest, StartTransactionWithLocksTheOpenTablesAtOnce) {
    MakeTable(u"osoby");
    MakeTable(u"jezyki");
    TqxTable& osoby = Table();
    osoby.Open();
    Fill(osoby);
    TqxTable& jezyki = Table(u"jezyki.dat");
    jezyki.Open();
    Fill(jezyki);
    // A short timeout, so that an attempt to write into a locked table fails soon.
    theirs->SetTimeout(50);
    TqxTable& other = Table();
    other.SetDatabase(theirs.get());
    other.Open();
    // Tries one append in the other session and returns its code, 0 for success. A refused record
    // stays in the insert state, so it is cancelled to make the next attempt possible.
    const auto theirPost = [&] {
        const uint32_t code = codeOf([&] { other.AppendRecord({int32_t(9), u"Their"}); });
        if (other.State() != dsBrowse)
            other.Cancel();
        return code;
    };
    // One change in each table, an edit and a delete, so that both must be kept or taken back
    // together. An ASSERT that fails here leaves just the lambda.
    const auto change = [&] {
        ASSERT_TRUE(osoby.FindKey({int32_t(1), u"Adam"}));
        osoby.Edit();
        osoby.FieldByName(u"Name")->SetAsString(u"Adamek");
        osoby.Post();
        jezyki.First();
        jezyki.Delete();
    };
    TqxTable* both[] = {&osoby, &jezyki};

    // The rollback comes first because it restores the data; after a commit "Adam" would be gone
    // and the second round could not find it.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        mine->StartTransactionWith(both, false);
        EXPECT_TRUE(mine->InTransaction());
        EXPECT_EQ(theirPost(), qxeLockTimeout) << "the lock is held before any change";
        change();
        // The session sees its own changes before they are committed.
        EXPECT_TRUE(osoby.FindKey({int32_t(1), u"Adamek"}));
        EXPECT_EQ(jezyki.RecordCount(), 9);
        commit ? mine->Commit() : mine->Rollback();
        EXPECT_FALSE(mine->InTransaction());
        // All three tables are read anew, since the end of the transaction may have changed what
        // they show.
        osoby.Refresh();
        jezyki.Refresh();
        other.Refresh();
        EXPECT_EQ(osoby.FindKey({int32_t(1), u"Adamek"}), commit);
        EXPECT_EQ(osoby.FindKey({int32_t(1), u"Adam"}), !commit);
        // The rollback brings the deleted row back to ten; the commit leaves nine.
        EXPECT_EQ(jezyki.RecordCount(), commit ? 9 : 10);
        EXPECT_EQ(other.FindKey({int32_t(1), u"Adamek"}), commit) << "seen by the other session";
    }
    EXPECT_EQ(theirPost(), 0u) << "the locks ended with the transaction";
}

// What start-with cannot lock starts nothing: a table of another session's
// database, a table another transaction holds; a snapshot only reads.
TEST_F(TableTest, StartTransactionWithStartsNothingItCannotLock) {
    MakeTable();
    TqxTable& osoby = Table();
    osoby.Open();
    Fill(osoby);
    TqxTable& other = Table();
    other.SetDatabase(theirs.get());
    other.Open();

    // The first table alone could be locked, so the whole list must fail because of the second.
    TqxTable* foreign[] = {&osoby, &other};
    EXPECT_EQ(codeOf([&] { mine->StartTransactionWith(foreign, false); }), qxeInvalidHandle);
    EXPECT_FALSE(mine->InTransaction());

    theirs->StartTransaction(false);
    // The append, not yet committed, is what holds the lock on the table for the other session.
    other.AppendRecord({int32_t(9), u"Their"});
    mine->SetTimeout(50);
    TqxTable* mineOnly[] = {&osoby};
    EXPECT_EQ(codeOf([&] { mine->StartTransactionWith(mineOnly, false); }), qxeLockTimeout);
    EXPECT_FALSE(mine->InTransaction()) << "the failed start leaves no level behind";
    // The end of the other transaction frees the table, and the same call that failed above now
    // succeeds.
    theirs->Rollback();
    mine->StartTransactionWith(mineOnly, false);
    EXPECT_TRUE(mine->InTransaction());
    mine->Commit();

    mine->StartTransactionWith(mineOnly, true);
    // The snapshot was started without trouble; it is the first write into it that is refused.
    EXPECT_EQ(codeOf([&] { osoby.AppendRecord({int32_t(9), u"Mine"}); }), qxeTableReadOnly);
    // The refused record left the table in the insert state, which has to end before the table is
    // used further.
    osoby.Cancel();
    mine->Commit();
    // Neither the record rolled back by the other session nor the one refused here has been kept.
    EXPECT_EQ(osoby.RecordCount(), 10);
}

TEST_F(TableTest, ProviderSupportOrdersAndRestricts) {
    MakeTable();
    TqxTable& table = Table();
    table.Open();
    Fill(table);
    ASSERT_NE(table.PSGetDefaultOrder(), nullptr);
    // No index has been chosen yet, so the order falls to the table's default index.
    EXPECT_EQ(utf8(table.PSGetDefaultOrder()->Name()), "ByNrName") << "the primary one";
    table.SetIndexName(u"ByName");
    EXPECT_EQ(utf8(table.PSGetDefaultOrder()->Name()), "ByName") << "the current one";
    std::vector<std::string> names;
    // Asked without options, the list holds the defined indices and leaves out the sequential
    // access one.
    for (const TqxIndexDef* def : table.PSGetIndexDefs({}))
        names.push_back(utf8(def->Name()));
    EXPECT_EQ(names, (std::vector<std::string>{"ByNrName", "ByName"}));
    EXPECT_TRUE(table.PSGetIndexDefs({ixUnique}).empty());
    table.SetIndexName(u"ByNrName");

    TqxParams params;
    // One value for an index of two fields: it is matched to the leading one, so the range covers
    // the three rows with number 2.
    params.CreateParam(ftInteger, u"", ptInput).SetAsInteger(2);
    table.SetOptions({dsoSetKeyFieldCountForPSSetParams});
    table.PSSetParams(params);
    EXPECT_EQ(table.RecordCount(), 3) << "the key field count is that of the given values";
    TqxParams none;
    table.SetOptions({dsoKeepExistingRangeForPSSetParams});
    // No values are given here, and the option decides what that means: keep the range now, drop
    // it below.
    table.PSSetParams(none);
    EXPECT_EQ(table.RecordCount(), 3) << "the range is kept";
    table.SetOptions({});
    table.PSSetParams(none);
    // Without the option an empty list removes the range and all ten rows are back.
    EXPECT_EQ(table.RecordCount(), 10);
    TqxParams named;
    // The parameters come in the opposite order to the index fields, so they have to be matched by
    // name; taken by place, "Ala" would land in Nr.
    named.CreateParam(ftString, u"Name", ptInput).SetValue(TqxVariant(u"Ala"));
    named.CreateParam(ftInteger, u"Nr", ptInput).SetAsInteger(3);
    table.PSSetParams(named);
    EXPECT_EQ(table.RecordCount(), 1);
    EXPECT_EQ(Current(table), "3 Ala");
}

// A table with a full-text index searched by word end to end: the token
// routine's key, exact and by prefix, walks the main-index token index the
// server keeps in step with the posted records.
TEST_F(TableTest, FindKeyFindsARecordByAWordOfItsText) {
    TqxDataDictionary dictionary;
    dictionary.AddLocaleDescriptor()->SetLocale(1045);
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    fields.AddField(u"ID", u"", qxtAutoInc, 0, 0, true);
    fields.AddField(u"Title", u"", qxtWideString, 80, 0, false);
    dictionary.EnsureAutoIncDescriptor();
    // The index on ID identifies the records for the full-text index; the one on tokens takes the
    // words.
    TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
    static_cast<TqxCompKeyDescriptor*>(indices.AddIndex(u"ByID", 0, idNone, u"")->KeyDescriptor())
        ->Add(0);
    static_cast<TqxMainIndexTokenKeyDescriptor*>(
        indices.AddIndex(u"Tokens", 0, idAll, u"", &TqxMainIndexTokenKeyDescriptor::StaticClass())
            ->KeyDescriptor())
        ->SetIncludeLocation(true);
    auto* fulltext = static_cast<TqxFulltextDescriptor*>(dictionary.CustomDescsDescriptor()->AddCustom(
        u"Fulltext", &TqxFulltextDescriptor::StaticClass()));
    // The full-text index refers to ByID by its number, so that index has to be in the dictionary
    // already.
    TqxFulltextIndexDescriptor* index =
        fulltext->AddFulltextIndex(u"F", nullptr, indices.GetIndexFromName(u"ByID"));
    // Field 1 is Title, the text the words are taken from.
    index->AddFieldTokenExtractor(1, u"Title");
    // The text is first split into words, then the words are put in lower case by the table's
    // locale, so "Łódź" is stored as "łódź".
    index->AddTokenFilter(u"Split", &TqxCategorySeparatorTokenFilterDescriptor::StaticClass());
    index->AddTokenFilter(u"Lower", &TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass());
    // Ties the full-text index to the main index Tokens, which makes its words reachable by an
    // ordinary key search.
    static_cast<TqxMainIndexTokenIndexDescriptor*>(
        index->AddTokenIndex(u"Main", &TqxMainIndexTokenIndexDescriptor::StaticClass()))
        ->SetMainIndexNumber(indices.GetIndexFromName(u"Tokens"));
    mine->CreateTable(true, u"prace", u"", &dictionary, tsPersistent);
    TqxTable& table = Table(u"prace.dat");
    table.Open();
    for (const char16_t* title : {u"Łódź i okolice", u"Żółw, kot i pies", u"Kotlina Kłodzka"}) {
        table.Append();
        table.FieldByName(u"Title")->SetAsString(title);
        table.Post();
    }
    table.SetIndexName(u"Tokens");
    // Gives the title of the record found, or "-" for none, so that a hit and a miss are checked
    // in the same way.
    const auto found = [&](const char16_t* aWord, TqxSetKeyOptions aOptions = {}) {
        return table.FindKey({TqxVariant(aWord)}, aOptions)
                   ? utf8(table.FieldByName(u"Title")->AsString())
                   : std::string("-");
    };
    // Without partial matching the whole word must fit, so "Kotlina" is no answer.
    EXPECT_EQ(found(u"kot"), "Żółw, kot i pies");
    EXPECT_EQ(found(u"łódź"), "Łódź i okolice");
    EXPECT_EQ(found(u"kłodzka"), "Kotlina Kłodzka");
    EXPECT_EQ(found(u"kotl", {skoPartialMatch}), "Kotlina Kłodzka");
    EXPECT_EQ(found(u"mysz"), "-");
    // A changed title is found by its new words only.
    ASSERT_EQ(found(u"żółw"), "Żółw, kot i pies");
    // Edits the record on which the search above has left the table, so that search has to succeed
    // first.
    table.Edit();
    table.FieldByName(u"Title")->SetAsString(u"Żółw i mysz");
    table.Post();
    EXPECT_EQ(found(u"mysz"), "Żółw i mysz");
    // The word went away with the old title, and "kotlina" merely begins with it.
    EXPECT_EQ(found(u"kot"), "-");
}

// A post the referential-integrity engine refuses leaves the record in its
// insert or edit state, and the error carries the violation's text.
TEST_F(TableTest, ARefusedPostKeepsTheRecordEditedAndShowsTheViolation) {
    // "panstwa" (Nr, unique), and "miasta" whose Nr must be a country's.
    for (const char16_t* name : {u"panstwa", u"miasta"}) {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Nr", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        static_cast<TqxCompKeyDescriptor&>(
            *indices->AddIndex(u"ByNr", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor())
            .Add(0);
        // The name is a pointer, so it is compared as a text view; comparing two pointers would
        // compare addresses. The reference is added to miasta alone, whose target panstwa was
        // created in the round before.
        if (name == std::u16string_view(u"miasta")) {
            TqxReferenceDescriptor* reference =
                qxEnsureRefIntegrityDescriptor(dictionary).AddReference();
            static_cast<TqxTableTargetCursorDescriptor*>(reference->TargetCursor())
                ->SetTableName(u"panstwa");
            reference->SetTargetIndex(u"ByNr");
            // Field 0, Nr, supplies the value looked up through the target's index ByNr.
            static_cast<TqxFieldSourceDescriptor*>(reference->AddSource())->SetFieldNumber(0);
            reference->AddAction(&TqxTargetRequiredActionDescriptor::StaticClass());
        }
        mine->CreateTable(true, name, u"", &dictionary, tsPersistent);
    }
    TqxTable& countries = Table(u"panstwa.dat");
    countries.Open();
    countries.Append();
    countries.FieldByName(u"Nr")->SetAsInteger(48);
    countries.FieldByName(u"Name")->SetAsString(u"Polska");
    countries.Post();
    TqxTable& cities = Table(u"miasta.dat");
    cities.Open();
    cities.Append();
    cities.FieldByName(u"Nr")->SetAsInteger(49);
    cities.FieldByName(u"Name")->SetAsString(u"Łódź");
    const std::string violation =
        "Referential Integrity Violation. miasta(Nr) -> panstwa(Nr): Master record missing.";
    // The second Post runs only if the check fails, to print the text that came instead.
    EXPECT_NE(messageOf([&] { cities.Post(); }).find(violation), std::string::npos)
        << messageOf([&] { cities.Post(); });
    EXPECT_EQ(cities.State(), dsInsert);
    // The typed values are still there after the refusal, so the user could correct the one at
    // fault and post again.
    EXPECT_EQ(utf8(cities.FieldByName(u"Name")->AsString()), "Łódź");
    // 48 exists in panstwa, so the same record is now accepted.
    cities.FieldByName(u"Nr")->SetAsInteger(48);
    cities.Post();
    EXPECT_EQ(cities.RecordCount(), 1);
    cities.Edit();
    cities.FieldByName(u"Nr")->SetAsInteger(7);
    // An edit is held to the same rule as an insert: 7 is no number in panstwa.
    EXPECT_EQ(codeOf([&] { cities.Post(); }), qxeMasterRecordMissing);
    EXPECT_EQ(cities.State(), dsEdit);
    cities.Cancel();
    // Cancel brings back the stored value and drops the refused one.
    EXPECT_EQ(cities.FieldByName(u"Nr")->AsInteger(), 48);
}

} // namespace qxdbTable_test
