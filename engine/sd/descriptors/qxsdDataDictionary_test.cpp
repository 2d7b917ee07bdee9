/*
 * Exercises the data dictionary as a tree of descriptors: a root with slots for storage parts,
 * lists of fields, indices and files, and nested tables that repeat the same structure. The tests
 * build small dictionaries, change them through the root or a nested table, and check what
 * validation, copying, comparison, renaming and freezing do to the whole tree. Expected failures
 * go through one helper that turns an engine exception into a code and a message. Classes have to
 * be registered first, which the fixture does before each of its tests and the registration tests
 * do themselves. One process-wide locale switch is shared by the tests, so the fixture turns it
 * off again after each of its own.
 */
#include "engine/sd/descriptors/qxsdDataDictionary.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdBitArrayStorageHandlers.h"
#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineCallback.h"
#include "engine/sd/keys/qxsdFilterEngineSQL.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/descriptors/qxsdTableMapperDescriptorBase.h"
#include "engine/sd/text/qxsdTokenExtractors.h"
#include "engine/sd/text/qxsdTokenIndices.h"
#include "engine/sd/text/qxsdTokenKeys.h"
#include "engine/sd/keys/qxsdValidationEngine.h"

namespace qxsdDataDictionary_test {

// Narrows UTF-16 text to UTF-8 so that it can be compared with std::string and streamed into
// failure messages.
std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

// Runs the call and folds an engine exception into a pair, so that code and message are checked in
// one comparison. An exception of another type is not caught here and reaches the test framework
// as a failure of its own.
std::pair<uint32_t, std::string> engineError(const std::function<void()>& call) {
    try {
        call();
    } catch (const EqxBaseException& e) {
        return {e.GetErrorCode(), u8(e.GetProcessedErrorString())};
    }
    // Code 0 stands for a call that raised nothing, so a missing error shows up as a readable
    // mismatch and not as a silent pass.
    return {0, "(nothing raised)"};
}

// Every item below the root, each counted once.
int32_t countItems(const TqxDictionaryItem& aItem) {
    // The root itself is left out: a root with two children, one of which has three children,
    // gives (1 + 0) + (1 + 3) = 5.
    int32_t count = 0;
    for (size_t i = 0; i < aItem.ChildCount(); ++i)
        count += 1 + countItems(*aItem.Child(i));
    return count;
}

// A nested table class of its own, made through the class reference.
class TqxTestNestedTable : public TqxNestedTableDescriptor {
    // The class adds no behaviour. It differs from its base in class identity alone, which is what
    // the tests need to see whether adding, copying and comparing nested tables respect the class.
    QX_CLASS(TqxTestNestedTable, TqxNestedTableDescriptor)

public:
    using TqxNestedTableDescriptor::TqxNestedTableDescriptor;
};

// Hears every renumbering of the table's indices.
class TqxIndexWatcher : public TqxDictionaryItem {
    QX_CLASS(TqxIndexWatcher, TqxDictionaryItem)

public:
    // Being parented in the dictionary is not enough to be told about renumbering, so the
    // constructor also signs up for the notification.
    explicit TqxIndexWatcher(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {
        diAddIndexChangeNotify();
    }
    // Undoes the registration made in the constructor. The tests declare their watchers after the
    // dictionary, so a watcher is destroyed first and signs off while the dictionary still exists.
    ~TqxIndexWatcher() override { diRemoveIndexChangeNotify(); }
    // Keeps the calls in arrival order, because the tests compare the sequence as well as the
    // content. A new number of -1 means that the index is going away.
    void diIndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override {
        heard.push_back({aBefore, aOld, aNew});
    }
    struct Change {
        bool before;
        int32_t old, now;
        // Memberwise equality lets a whole recorded history be compared with an expected list in a
        // single check.
        bool operator==(const Change&) const = default;
    };
    std::vector<Change> heard;
};

// Common ground for the dictionary tests. Registering before each test is harmless, since a
// repeated registration adds nothing.
class DataDictionary : public ::testing::Test {
protected:
    void SetUp() override { qxRegisterDataDictionaryClasses(); }
    // The switch outlives any one dictionary. Left on by one test, it would change the byte-order
    // default and the target version that later tests expect.
    void TearDown() override { qxSetDisable30900LocaleFixes(false); }
};

// Pins down what a freshly built dictionary contains, then damages it in several places and
// expects Clear to bring the same state back.
TEST_F(DataDictionary, NewDictionaryHoldsTheDefaults) {
    TqxDataDictionary d;
    EXPECT_EQ(d.Version(), 3);
    EXPECT_EQ(d.HeaderSignature(), (TqxBlockSignature{'Q', 'X', '!', '2'}));
    EXPECT_TRUE(d.BaseName().empty());
    EXPECT_TRUE(d.EncryptionEngine().empty());
    EXPECT_TRUE(d.UseByteOrderForWideString());
    EXPECT_FALSE(d.ReadOnly());
    ASSERT_NE(d.StreamDescriptor(), nullptr);
    // Class objects are compared by address, so this demands exactly this class; a derived
    // descriptor in the slot would fail the check.
    EXPECT_EQ(&d.StreamDescriptor()->ClassType(), &TqxBaseStreamDescriptor::StaticClass());
    EXPECT_EQ(d.StreamDescriptor()->StreamEngine(), u"ma2uNckohgq");
    EXPECT_EQ(d.StreamDescriptor()->HeaderSection(), "Stream");
    ASSERT_NE(d.RecordDescriptor(), nullptr);
    EXPECT_EQ(&d.RecordDescriptor()->ClassType(), &TqxBaseRecordDescriptor::StaticClass());
    EXPECT_EQ(d.RecordDescriptor()->HeaderSection(), "Record");
    ASSERT_EQ(d.FilesDescriptor()->FileCount(), 1);
    EXPECT_EQ(d.FilesDescriptor()->File(0)->Extension(), u"");
    EXPECT_EQ(d.FilesDescriptor()->File(0)->Description(), u"Data/DataDict File");
    TqxMainIndicesDescriptor* indices = d.IndicesDescriptor();
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(indices->HeaderSection(), "Indices");
    ASSERT_EQ(indices->IndexCount(), 1);
    const TqxIndexDescriptor* index = indices->Index(0);
    EXPECT_EQ(index->Name(), u"Sequential Access Index");
    EXPECT_EQ(index->Description(), u"Sequential Access Index");
    EXPECT_EQ(index->FileNumber(), 0);
    EXPECT_EQ(index->Dups(), idNone);
    EXPECT_EQ(&index->KeyDescriptor()->ClassType(), &TqxRefKeyDescriptor::StaticClass());
    EXPECT_EQ(indices->DefaultIndex(), 0);
    EXPECT_EQ(d.BlobDescriptor(), nullptr);
    EXPECT_EQ(d.AutoIncDescriptor(), nullptr);
    EXPECT_EQ(d.LocaleDescriptor(), nullptr);
    EXPECT_EQ(d.TablesDescriptor()->TableCount(), 0);
    EXPECT_EQ(d.CustomDescsDescriptor()->CustomCount(), 0);
    // A new dictionary has handed out exactly one ID for each item below the root. Adding an extra
    // default part, or using up an ID without keeping the item, would break this equality.
    EXPECT_EQ(d.CurrentID(), countItems(d));
    EXPECT_FALSE(d.RequiresPack());
    EXPECT_EQ(d.GetFileFromExt(u""), 0);
    // An unknown extension is reported as -1 and not as an error.
    EXPECT_EQ(d.GetFileFromExt(u"IDX"), -1);
    // The usable size equals the full block size for each enumerator, so no bytes are held back
    // for block headers or encryption in this dictionary.
    const std::pair<TqxBlockSize, uint32_t> usable[] = {
        {qxbs4k, 4096}, {qxbs8k, 8192}, {qxbs16k, 16384}, {qxbs32k, 32768}, {qxbs64k, 65536}};
    for (const auto& [size, bytes] : usable)
        EXPECT_EQ(d.UsableBlockSize(size), bytes);

    // Clear puts the same defaults back over a changed dictionary.
    d.SetBaseName(u"Cards");
    d.SetHeaderSignature({'Q', 'X', '!', '1'});
    d.SetEncryptionEngine(u"ma2uNckohgq");
    // With the whole indices slot removed, Clear has to create the descriptor anew and not merely
    // empty it; the later check finds one index in it again.
    d.RemoveIndicesDescriptor();
    d.TablesDescriptor()->AddTable(u"Sub");
    d.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    // Besides undoing the changed settings, this must drop the added field and nested table, so
    // both counts return to 0.
    d.Clear();
    EXPECT_TRUE(d.BaseName().empty());
    EXPECT_EQ(d.HeaderSignature(), (TqxBlockSignature{'Q', 'X', '!', '2'}));
    EXPECT_TRUE(d.EncryptionEngine().empty());
    EXPECT_EQ(d.IndicesDescriptor()->IndexCount(), 1);
    EXPECT_EQ(d.TablesDescriptor()->TableCount(), 0);
    EXPECT_EQ(d.FieldsDescriptor()->FieldCount(), 0);

    // Under the switch a new dictionary orders wide text by collation.
    qxSetDisable30900LocaleFixes(true);
    // A second dictionary is built because the first one was made while the switch was off.
    TqxDataDictionary old;
    EXPECT_FALSE(old.UseByteOrderForWideString());
}

// Covers how storage parts enter their slots, which classes a slot accepts, and how an item deep
// in the tree finds the parts of its table.
TEST_F(DataDictionary, StorageSlotsTakeTheirClassesAndSections) {
    TqxDataDictionary d;
    // Called without a class, this picks the heap variant and not the base class of the family.
    TqxBaseBlobDescriptor* blob = d.AddBlobDescriptor();
    EXPECT_EQ(&blob->ClassType(), &TqxHeapBlobDescriptor::StaticClass());
    EXPECT_EQ(blob->HeaderSection(), "Blob");
    TqxBaseAutoIncDescriptor* autoInc =
        d.AddAutoIncDescriptor(&TqxAdvAutoIncDescriptor::StaticClass());
    EXPECT_EQ(&autoInc->ClassType(), &TqxAdvAutoIncDescriptor::StaticClass());
    EXPECT_EQ(autoInc->HeaderSection(), "AutoInc");
    // The record slot was already filled by the defaults, so this call replaces the old descriptor
    // with one of the requested class.
    EXPECT_EQ(&d.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass())->ClassType(),
              &TqxHeapRecordDescriptor::StaticClass());
    // A class of another family, or an abstract one, is refused.
    EXPECT_EQ(engineError([&] { d.AddBlobDescriptor(&TqxBaseRecordDescriptor::StaticClass()); }),
              std::make_pair(qxeUnsupportedDescriptor,
                             std::string("BlobDescriptor class is not supported: "
                                         "TqxBaseRecordDescriptor")));
    // Being of the right family does not help here: the base indices class is refused with the
    // same error code as a class from another family.
    EXPECT_EQ(engineError([&] {
                  d.AddIndicesDescriptor(&TqxBaseIndicesDescriptor::StaticClass());
              }).first,
              qxeUnsupportedDescriptor);
    // Nested tables follow the same rule: the shared table base cannot be instantiated as a nested
    // table.
    EXPECT_EQ(engineError([&] {
                  d.TablesDescriptor()->AddTable(u"T", &TqxBaseTableDescriptor::StaticClass());
              }).first,
              qxeUnsupportedDescriptor);

    // Every part finds the table's parts by class, even when a slot is empty.
    TqxFieldDescriptor* field = d.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    // The search starts at the field and is answered by the table that owns it. Asking for the
    // family base or for the concrete class leads to the same object.
    EXPECT_EQ(field->FindRelated<TqxBaseBlobDescriptor>(), d.BlobDescriptor());
    EXPECT_EQ(field->FindRelated<TqxHeapBlobDescriptor>(), d.BlobDescriptor());
    EXPECT_EQ(field->FindRelated<TqxBaseRecordDescriptor>(), d.RecordDescriptor());
    EXPECT_EQ(field->FindRelated<TqxBaseAutoIncDescriptor>(), d.AutoIncDescriptor());
    EXPECT_EQ(field->FindRelated<TqxMainIndicesDescriptor>(), d.IndicesDescriptor());
    EXPECT_EQ(field->FindRelated<TqxCustomDescsDescriptor>(), d.CustomDescsDescriptor());
    EXPECT_EQ(field->FindRelated<TqxTablesDescriptor>(), d.TablesDescriptor());
    EXPECT_EQ(field->FindRelated<TqxFilesDescriptor>(), d.FilesDescriptor());
    EXPECT_EQ(field->FindRelated<TqxBaseStreamDescriptor>(), d.StreamDescriptor());
    d.RemoveBlobDescriptor();
    d.RemoveAutoIncDescriptor();
    d.RemoveRecordDescriptor();
    // The second removal meets an empty slot and must pass quietly, so callers may remove a part
    // without asking whether it is there.
    d.RemoveRecordDescriptor();
    // Starts as a non-null pointer on purpose: the later null check then proves that the lookup
    // wrote its answer. A result of true with a null item means that the question was answered and
    // the slot is empty.
    TqxDictionaryItem* found = field;
    EXPECT_TRUE(d.FindRelatedDescriptorOfType(TqxBaseBlobDescriptor::StaticClass(), found));
    EXPECT_EQ(found, nullptr);

    // A nested table answers for its own parts and leaves files to the root.
    TqxNestedTableDescriptor* sub = d.TablesDescriptor()->AddTable(u"Sub");
    TqxFieldDescriptor* subField =
        sub->FieldsDescriptor()->AddField(u"B", u"", qxtInt32, 0, 0, false);
    // The nested table has no indices yet and says so with null. If the search went on to the
    // root, code working on the nested table would get the root's indices by mistake.
    EXPECT_EQ(subField->FindRelated<TqxMainIndicesDescriptor>(), nullptr);
    // Files belong to the root dictionary, so this search has to climb out of the nested table.
    EXPECT_EQ(subField->FindRelated<TqxFilesDescriptor>(), d.FilesDescriptor());
    // Creates the indices on first use. The repeated call below must return the same object, since
    // replacing it would drop indices that had been added in between.
    TqxMainIndicesDescriptor* subIndices = sub->EnsureIndicesDescriptor();
    EXPECT_EQ(subField->FindRelated<TqxMainIndicesDescriptor>(), subIndices);
    EXPECT_EQ(sub->EnsureIndicesDescriptor(), subIndices);
    // Name lookups ignore case, stay within their own table and give -1 when nothing matches.
    // Field A of the root is therefore not found from the nested table, while its own B is found
    // as b.
    EXPECT_EQ(sub->GetIndexFromName(u"x"), -1);
    EXPECT_EQ(d.GetIndexFromName(u"SEQUENTIAL access index"), 0);
    EXPECT_EQ(sub->GetFieldFromName(u"b"), 0);
    EXPECT_EQ(sub->GetFieldFromName(u"A"), -1);
}

// A field of type AutoInc or BLOB gets its storage at validation.
TEST_F(DataDictionary, FieldsThatNeedStorageAddTheDefaultOne) {
    // Neither an auto-increment nor a blob descriptor exists at first; the two fields alone make
    // validation create them.
    TqxDataDictionary d;
    d.FieldsDescriptor()->AddField(u"Id", u"", qxtAutoInc, 0, 0, false);
    d.FieldsDescriptor()->AddField(u"Notes", u"", qxtBlobMemo, 0, 0, false);
    // The argument false leaves out the version upgrade, but missing storage is still filled in.
    // Validation can therefore change the tree, which matters before a dictionary is frozen.
    d.CheckValid(false);
    ASSERT_NE(d.AutoIncDescriptor(), nullptr);
    EXPECT_EQ(&d.AutoIncDescriptor()->ClassType(), &TqxBaseAutoIncDescriptor::StaticClass());
    ASSERT_NE(d.BlobDescriptor(), nullptr);
    EXPECT_EQ(&d.BlobDescriptor()->ClassType(), &TqxHeapBlobDescriptor::StaticClass());
    // A present one is kept.
    TqxBaseAutoIncDescriptor* kept =
        d.AddAutoIncDescriptor(&TqxAdvAutoIncDescriptor::StaticClass());
    // The slot now holds a different auto-increment class than the one validation would choose.
    // The pointer comparison below proves that it was neither replaced nor rebuilt.
    d.CheckValid(false);
    EXPECT_EQ(d.AutoIncDescriptor(), kept);
}

// Watches the notifications sent when all indices vanish at once, by removal and by replacement,
// and checks that lookups no longer find anything of them.
TEST_F(DataDictionary, RemovingTheIndicesTellsEveryDependant) {
    TqxDataDictionary d;
    d.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    // Becomes index 1, because the default sequential index already holds number 0.
    d.IndicesDescriptor()->AddIndex(u"ByA", 0, idNone, u"")->SetConstraintName(u"PK_A");
    TqxIndexWatcher watcher(&d);
    d.RemoveIndicesDescriptor();
    // Notifications come in two rounds, first for all indices before the removal and then for all
    // of them after it, each from the highest number down. With indices 0 and 1 that gives 1, 0
    // and again 1, 0, each with -1 as the new number.
    const std::vector<TqxIndexWatcher::Change> expected = {
        {true, 1, -1}, {true, 0, -1}, {false, 1, -1}, {false, 0, -1}};
    EXPECT_EQ(watcher.heard, expected);
    EXPECT_EQ(d.IndicesDescriptor(), nullptr);
    // The constraint name disappears together with its index. The lookup must also cope with a
    // table that has no indices descriptor at all and return null.
    EXPECT_EQ(d.GetConstraintByName(u"pk_a"), nullptr);
    EXPECT_EQ(d.GetIndexFromName(u"ByA"), -1);
    // Replacing the indices removes the old ones the same way.
    d.AddIndicesDescriptor()->AddIndex(u"Again", 0, idNone, u"",
                                       &TqxRefKeyDescriptor::StaticClass());
    watcher.heard.clear();
    // Created after the index was added, so its record holds nothing but the replacement that
    // follows.
    TqxIndexWatcher second(&d);
    d.AddIndicesDescriptor();
    // One index was replaced, and it is announced once before and once after, which makes two
    // entries. It also shows that a newly added indices descriptor starts without the default
    // sequential index.
    EXPECT_EQ(second.heard.size(), 2u);
}

// Walks through the life of nested tables: adding, naming, renaming, looking up, listing and
// removing.
TEST_F(DataDictionary, NestedTablesAreNamedUniquely) {
    TqxDataDictionary d;
    d.SetBaseName(u"Cards");
    TqxTablesDescriptor& tables = *d.TablesDescriptor();
    TqxNestedTableDescriptor* a = tables.AddTable(u"abc");
    EXPECT_EQ(&a->ClassType(), &TqxNestedTableDescriptor::StaticClass());
    // The owner is the list of tables and not the enclosing table, so code climbing the tree
    // passes through the list.
    EXPECT_EQ(a->GetOwner(), &tables);
    // Table names must differ in more than case. The message quotes the name that was asked for,
    // not the one already present.
    EXPECT_EQ(engineError([&] { tables.AddTable(u"ABC"); }),
              std::make_pair(qxeNameNotUnique, std::string("Duplicated table name: ABC")));
    // A colon separates the steps of a table path, so a name containing one could not be
    // addressed.
    EXPECT_EQ(engineError([&] { tables.AddTable(u"a:b"); }).first, qxeInvalidTableName);
    EXPECT_EQ(engineError([&] { tables.AddTable(u""); }).first, qxeInvalidTableName);
    TqxNestedTableDescriptor* own = tables.AddTable(u"Own", &TqxTestNestedTable::StaticClass());
    EXPECT_EQ(&own->ClassType(), &TqxTestNestedTable::StaticClass());
    EXPECT_EQ(own->Name(), u"Own");
    TqxNestedTableDescriptor* deep = own->TablesDescriptor()->AddTable(u"Deep");
    // The full name joins the base name of the root and the nested names with colons, leaving out
    // the lists in between.
    EXPECT_EQ(deep->btdFullName(), u"Cards:Own:Deep");
    // A table without an owner has no path above it, so its full name is just its own name.
    TqxNestedTableDescriptor loose(nullptr, u"Loose");
    EXPECT_EQ(loose.btdFullName(), u"Loose");

    // Renaming: equal strings do nothing; the entry itself answers to a new
    // name that differs only in case.
    tables.RenameTable(u"abc", u"abc");
    // Identical strings return early, before the uniqueness check. Here the strings differ in case
    // alone, so the check runs and finds the table's own entry, which makes a change of case an
    // error.
    EXPECT_EQ(engineError([&] { tables.RenameTable(u"abc", u"ABC"); }),
              std::make_pair(qxeNameNotUnique, std::string("Duplicated table name: ABC")));
    EXPECT_EQ(engineError([&] { tables.RenameTable(u"abc", u"OWN"); }).first, qxeNameNotUnique);
    // A new name is held to the same kind of validity rule as at creation; a leading space is
    // refused.
    EXPECT_EQ(engineError([&] { tables.RenameTable(u"abc", u" x"); }).first, qxeInvalidTableName);
    EXPECT_EQ(engineError([&] { tables.RenameTable(u"none", u"Other"); }),
              std::make_pair(qxeTableDoesNotExist, std::string("Table does not exist.")));
    // The table to rename is looked up without regard to case, so ABC finds abc.
    tables.RenameTable(u"ABC", u"Renamed");
    EXPECT_EQ(a->Name(), u"Renamed");
    EXPECT_EQ(a->btdFullName(), u"Cards:Renamed");

    // Own is the second table that was added successfully; the refused attempts before it took up
    // no position.
    EXPECT_EQ(tables.GetTableIndexFromName(u"own"), 1);
    EXPECT_EQ(tables.GetTableIndexFromName(u"abc"), -1);
    EXPECT_EQ(tables.GetTableDescriptorFromName(u"RENAMED"), a);
    // Unlike the lookup by number, which gives -1, this one raises when the name is unknown, so
    // callers need no null check.
    EXPECT_EQ(engineError([&] { tables.GetTableDescriptorFromName(u"abc"); }).first,
              qxeTableDoesNotExist);
    TStringList names;
    // A leftover entry shows that the list is emptied before it is filled: two names come back,
    // not three.
    names.Add(u"stale");
    tables.GetTables(names);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(names.Strings(0), u"Renamed");
    // Each name carries its table descriptor as the attached object, so a caller can go from the
    // list to the table without a second lookup.
    EXPECT_EQ(names.Objects(1), own);

    // Numbers outside the range and unknown names are ignored on removal, in contrast to renaming,
    // which raises for an unknown table.
    tables.RemoveTable(7);
    tables.RemoveTable(-1);
    tables.RemoveTable(u"absent");
    EXPECT_EQ(tables.TableCount(), 2);
    tables.RemoveTable(u"RENAMED");
    // After the first table is gone the remaining one moves up to position 0, so positions must
    // not be kept across a removal.
    ASSERT_EQ(tables.TableCount(), 1);
    EXPECT_EQ(tables.TableDescriptor(0), own);
    tables.RemoveTable(0);
    EXPECT_EQ(tables.TableCount(), 0);
}

// Checks path resolution from different starting tables, where A lies below the root and B below
// A.
TEST_F(DataDictionary, ChildPathsWalkTheNestedTables) {
    TqxDataDictionary d;
    TqxNestedTableDescriptor* a = d.TablesDescriptor()->AddTable(u"A");
    TqxNestedTableDescriptor* b = a->TablesDescriptor()->AddTable(u"B");
    struct Case {
        TqxBaseTableDescriptor* from;
        const char16_t* path;
        TqxBaseTableDescriptor* to;
    };
    // A single dot stays at the current table and two dots go to the parent. From B, the path
    // ..:..:A climbs to A, then to the root, and comes down to A again. Steps match names without
    // regard to case, and a trailing colon leaves the result unchanged.
    const Case cases[] = {
        {&d, u"", &d},     {&d, u".", &d},     {&d, u"a:b", b}, {&d, u"A:.:B", b}, {b, u"..", a},
        {b, u"..:..", &d}, {b, u"..:..:A", a}, {a, u"B:..", a}, {&d, u"A:", a},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.from->GetChild(c.path), c.to) << u8(c.path);
    // Each path leaves the tree at some point. The last one goes to A, to B, back to A, back to
    // the root and then tries to climb above it.
    for (const char16_t* path : {u"..", u"X", u"A:X", u"A:B:..:..:.."})
        EXPECT_EQ(engineError([&] { d.GetChild(path); }),
                  std::make_pair(qxeTableDoesNotExist, std::string("Table does not exist.")))
            << u8(path);
}

// Constraint names stay per table; the whole tree goes cleanly with the
// dictionary, read-only or not.
TEST_F(DataDictionary, ConstraintNamesAndTeardown) {
    // Held by pointer so that the test decides when the tree is destroyed.
    auto d = std::make_unique<TqxDataDictionary>();
    d->FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    d->IndicesDescriptor()->AddIndex(u"I", 0, idNone, u"")->SetConstraintName(u"PK");
    TqxNestedTableDescriptor* sub = d->TablesDescriptor()->AddTable(u"Sub");
    sub->FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    TqxIndexDescriptor* subIndex = sub->EnsureIndicesDescriptor()->AddIndex(u"I", 0, idNone, u"");
    // The root already uses this name in upper case. It is accepted because the uniqueness check
    // looks at one table's indices, not at the whole tree.
    subIndex->SetConstraintName(u"pk");
    EXPECT_EQ(
        engineError([&] {
            // Within the same table the name clashes with pk, since case is ignored.
            sub->IndicesDescriptor()->AddIndex(u"J", 0, idNone, u"")->SetConstraintName(u"PK");
        }),
        std::make_pair(qxeNameNotUnique, std::string("Constraint name already in use: \"PK\"")));
    EXPECT_EQ(sub->GetConstraintByName(u"PK"), subIndex);
    d->CustomDescsDescriptor()->AddCustom(u"Audit", &TqxAuditDescriptor::StaticClass());
    d->AddBlobDescriptor();
    // Frozen just before its destruction: taking the tree apart must not run into the check that
    // refuses changes to a read-only dictionary.
    d->MakeReadOnly();
    d.reset();
}

// A dictionary that passes validation: the defaults and one field.
void addField(TqxBaseTableDescriptor& aTable, std::u16string_view aName = u"A",
              TqxFieldType aType = qxtInt32, int32_t aUnits = 0) {
    // Description, decimals and the required flag stay at plain values, so a test states just the
    // name, type and units it cares about.
    aTable.FieldsDescriptor()->AddField(aName, u"", aType, aUnits, 0, false);
}

// Runs each starting version through validation without and then with the build flag. The first
// must leave the format alone, the second must bring it to the target.
TEST_F(DataDictionary, ValidationForBuildBringsTheFormUpToDate) {
    struct Case {
        int32_t version;
        bool disableSwitch;
        int32_t expectedVersion;
        bool expectedByteOrder;
    };
    // The target depends on the switch and not on the starting version: 4 with byte order when it
    // is off, 3 without byte order when it is on. The row starting at 4 with the switch on
    // therefore goes down to 3.
    const Case cases[] = {
        {1, false, 4, true}, {1, true, 3, false}, {2, false, 4, true}, {3, false, 4, true},
        {3, true, 3, false}, {4, true, 3, false}, {4, false, 4, true},
    };
    for (const Case& c : cases) {
        // The dictionary is built with the switch off in each case; the setting of the case itself
        // follows once the dictionary is complete, so it acts on an existing dictionary.
        qxSetDisable30900LocaleFixes(false);
        TqxDataDictionary d;
        d.SetVersion(c.version);
        // A one-byte field: the version-1 layout puts the bitmap right after it.
        addField(d, u"Flag", qxtBoolean);
        // Puts in a different signature from the default, so that the update during the build can
        // be seen.
        d.SetHeaderSignature({'Q', 'X', '!', '1'});
        qxSetDisable30900LocaleFixes(c.disableSwitch);
        const bool byteOrder = d.UseByteOrderForWideString();
        // Remembered because version 1 lays the record out differently. Validation without the
        // build flag must not move fields or the bitmap.
        const int32_t alignedBefore = d.FieldsDescriptor()->LogRecLenAlign();
        // Of the versions tried, just version 1 calls for a pack.
        EXPECT_EQ(d.RequiresPack(), c.version == 1);
        d.CheckValid(false);
        EXPECT_EQ(d.Version(), c.version);
        EXPECT_EQ(d.UseByteOrderForWideString(), byteOrder);
        EXPECT_EQ(d.HeaderSignature(), (TqxBlockSignature{'Q', 'X', '!', '1'}));
        EXPECT_EQ(d.FieldsDescriptor()->LogRecLenAlign(), alignedBefore);
        // With the build flag set, the version, byte order, signature and record layout are
        // updated together. Leaving one behind would describe tables that do not match their own
        // version number.
        d.CheckValid(true);
        EXPECT_EQ(d.Version(), c.expectedVersion) << c.version << c.disableSwitch;
        EXPECT_EQ(d.UseByteOrderForWideString(), c.expectedByteOrder);
        EXPECT_EQ(d.HeaderSignature(), (TqxBlockSignature{'Q', 'X', '!', '2'}));
        // The aligned length comes out as 4 whatever the starting version, so the layout is
        // recomputed after the upgrade and not carried over from version 1.
        EXPECT_EQ(d.FieldsDescriptor()->LogRecLenAlign(), 4);
        EXPECT_FALSE(d.RequiresPack());
    }
}

// Validation for a build may need to write to the dictionary, so its result depends on whether a
// frozen dictionary is already up to date.
TEST_F(DataDictionary, ReadOnlyDictionaryNeedingAnUpgradeFailsValidation) {
    TqxDataDictionary d;
    addField(d);
    // Brings the dictionary to the current form while it can still be changed, so that the same
    // call after freezing has nothing left to write.
    d.CheckValid(true);
    d.MakeReadOnly();
    // Up to date: nothing to change.
    EXPECT_NO_THROW(d.CheckValid(true));
    // The signature is as protected as the rest, so the dictionary has to be opened for the change
    // and frozen again.
    d.MakeWritable();
    d.SetHeaderSignature({'Q', 'X', '!', '1'});
    d.MakeReadOnly();
    // Without the build flag an old signature is accepted as it is, hence no write and no error.
    EXPECT_NO_THROW(d.CheckValid(false));
    EXPECT_EQ(
        engineError([&] { d.CheckValid(true); }),
        std::make_pair(qxeDictionaryReadOnly, std::string("The data dictionary is read only")));
    // The refused upgrade must leave the signature as it was.
    EXPECT_EQ(d.HeaderSignature(), (TqxBlockSignature{'Q', 'X', '!', '1'}));
}

// Takes away one required part at a time and puts it back before the next, so each error has a
// single cause.
TEST_F(DataDictionary, ValidationNamesWhatIsMissing) {
    TqxDataDictionary d;
    addField(d);
    // A nested table starts without a record descriptor, unlike the root, and validation does not
    // supply one. It must be added by hand before the tree is valid.
    TqxNestedTableDescriptor* sub = d.TablesDescriptor()->AddTable(u"Sub");
    addField(*sub);
    EXPECT_EQ(engineError([&] { d.CheckValid(false); }),
              std::make_pair(qxeInvalidDescriptor, std::string("A record descriptor is required")));
    sub->AddRecordDescriptor();
    EXPECT_NO_THROW(d.CheckValid(false));
    d.RemoveStreamDescriptor();
    EXPECT_EQ(engineError([&] { d.CheckValid(false); }),
              std::make_pair(qxeInvalidDescriptor, std::string("A stream descriptor is required")));
    d.AddStreamDescriptor();
    d.RemoveRecordDescriptor();
    EXPECT_EQ(engineError([&] { d.CheckValid(false); }),
              std::make_pair(qxeInvalidDescriptor, std::string("A record descriptor is required")));
    d.AddRecordDescriptor();
    EXPECT_NO_THROW(d.CheckValid(false));
}

TEST_F(DataDictionary, BookmarkAndKeySizesFollowTheIndices) {
    TqxDataDictionary d;
    addField(d, u"Name", qxtShortString, 20);
    // The sequential index's reference key is 8 bytes.
    EXPECT_EQ(d.KeyLen(0), 8);
    // The nested table further down, which has no indices, reports 24 bytes. The root adds its
    // 8-byte key to that: 24 + 8 = 32.
    EXPECT_EQ(d.BookmarkSize(0), 32);
    // The one valid index number is 0, so these two values test the nearest invalid number on
    // either side.
    for (int32_t bad : {-1, 1})
        for (const auto& call : std::initializer_list<std::function<void()>>{
                 [&] { d.BookmarkSize(bad); }, [&] { d.KeyLen(bad); }})
            EXPECT_EQ(engineError(call),
                      std::make_pair(qxeInvalidDescriptorNumber,
                                     "Index out of bounds: " + std::to_string(bad)));
    TqxNestedTableDescriptor* sub = d.TablesDescriptor()->AddTable(u"Sub");
    EXPECT_EQ(sub->BookmarkSize(0), 24);
    // Without an indices descriptor the bookmark has no key part, so the number is not checked and
    // even 5 gives 24. The key length has no such fallback and raises.
    EXPECT_EQ(sub->BookmarkSize(5), 24);
    EXPECT_EQ(engineError([&] { sub->KeyLen(0); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Index out of bounds: 0")));
}

TEST_F(DataDictionary, IndexCheckRefusesAConstraintNameInUse) {
    TqxDataDictionary d;
    addField(d);
    // Gives the existing sequential index the name that the candidate will later collide with.
    d.IndicesDescriptor()->Index(0)->SetConstraintName(u"PK");
    auto candidate =
        TqxIndexDescriptor::CreateStandalone(1, u"Other", 0, &TqxRefKeyDescriptor::StaticClass());
    // The candidate is a standalone descriptor and not one of the dictionary's indices, so it can
    // be judged before anything is added.
    EXPECT_TRUE(d.IsIndexDescValid(*candidate));
    candidate->SetConstraintName(u"pk");
    // The clash is found without regard to case and reported as false, where setting the name on
    // an index inside the table raises.
    EXPECT_FALSE(d.IsIndexDescValid(*candidate));
    candidate->SetConstraintName(u"");
    // A file the table does not have.
    auto elsewhere =
        TqxIndexDescriptor::CreateStandalone(1, u"Far", 3, &TqxRefKeyDescriptor::StaticClass());
    // The file number is checked against the files descriptor: this dictionary has just file 0,
    // and the index asks for file 3.
    EXPECT_FALSE(d.IsIndexDescValid(*elsewhere));
}

// Identity, base name, block signature, version and flags take no part in
// equality; the parts, the encryption engine and nested names do.
TEST_F(DataDictionary, EqualityComparesTheDescriptionOnly) {
    TqxDataDictionary a, b;
    addField(a);
    addField(b);
    b.SetCurrentID(b.CurrentID() + 40);
    b.SetBaseName(u"Other");
    b.SetHeaderSignature({'Q', 'X', '!', '1'});
    b.SetVersion(2);
    b.SetUseByteOrderForWideString(!a.UseByteOrderForWideString());
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_TRUE(b.IsEqual(a));

    // Each entry makes one difference in the described content, either a changed value or a part
    // that exists on one side alone.
    const std::function<void(TqxDataDictionary&)> changes[] = {
        [](TqxDataDictionary& d) { d.SetEncryptionEngine(u"ma2uNckohgq"); },
        [](TqxDataDictionary& d) { addField(d, u"B"); },
        [](TqxDataDictionary& d) { d.RemoveStreamDescriptor(); },
        [](TqxDataDictionary& d) { d.RemoveIndicesDescriptor(); },
        [](TqxDataDictionary& d) { d.AddBlobDescriptor(); },
        [](TqxDataDictionary& d) { d.AddAutoIncDescriptor(); },
        [](TqxDataDictionary& d) { d.AddLocaleDescriptor(); },
        [](TqxDataDictionary& d) { d.RemoveRecordDescriptor(); },
        [](TqxDataDictionary& d) { d.CustomDescsDescriptor()->AddCustom(u"X"); },
        [](TqxDataDictionary& d) { d.TablesDescriptor()->AddTable(u"Sub"); },
        [](TqxDataDictionary& d) { d.FilesDescriptor()->AddFile(u"IDX", qxbs4k, u""); },
    };
    // A fresh dictionary for each change keeps the differences apart. Comparing in both directions
    // matters for parts present on one side: a comparison that looks just at its own parts would
    // miss those the other has in addition.
    for (size_t i = 0; i < std::size(changes); ++i) {
        TqxDataDictionary changed;
        addField(changed);
        changes[i](changed);
        EXPECT_FALSE(a.IsEqual(changed)) << i;
        EXPECT_FALSE(changed.IsEqual(a)) << i;
    }

    TqxDataDictionary x, y;
    x.SetEncryptionEngine(u"Engine");
    y.SetEncryptionEngine(u"ENGINE");
    x.TablesDescriptor()->AddTable(u"Log");
    y.TablesDescriptor()->AddTable(u"LOG");
    // The engine names and the nested table names differ in case alone, which does not count as a
    // difference.
    EXPECT_TRUE(x.IsEqual(y));
    y.TablesDescriptor()->RenameTable(u"LOG", u"Log2");
    EXPECT_FALSE(x.IsEqual(y));
    y.TablesDescriptor()->RemoveTable(0);
    // The name matches again, but the nested table is now of another class, and that alone makes
    // the dictionaries unequal.
    y.TablesDescriptor()->AddTable(u"Log", &TqxTestNestedTable::StaticClass());
    EXPECT_FALSE(x.IsEqual(y));
}

// Fills the source with many kinds of parts, then checks which survive a copy of the fields and
// which are dropped or replaced.
TEST_F(DataDictionary, AssignOnlyFieldsKeepsNamesTypesAndLocalesAlone) {
    TqxDataDictionary source;
    source.AddLocaleDescriptor()->SetLocale(0x0415);
    // Required and with a default value: both traits must be gone in the copy, while name,
    // description and type stay.
    source.FieldsDescriptor()->AddField(u"Id", u"key", qxtInt32, 0, 0, true)->AddDefaultValue();
    TqxFieldDescriptor* name =
        source.FieldsDescriptor()->AddField(u"Name", u"who", qxtWideString, 30, 0, true);
    name->AddValidations();
    name->AddLocaleDescriptor()->SetLocale(0x0409);
    // Units and decimals differ from each other, so a copy that swapped or lost one of them would
    // be noticed.
    source.FieldsDescriptor()->AddField(u"Price", u"", qxtFmtBCD, 12, 2, false);
    TqxNestedTableDescriptor* sub =
        source.TablesDescriptor()->AddTable(u"Sub", &TqxTestNestedTable::StaticClass());
    sub->FieldsDescriptor()->AddField(u"When", u"", qxtDateTime, 0, 0, true);
    // This record descriptor, the indices, the blob storage, the custom descriptor and the base
    // name are set so that their absence or replacement in the target can be checked.
    sub->AddRecordDescriptor();
    sub->EnsureIndicesDescriptor();
    source.AddBlobDescriptor();
    source.CustomDescsDescriptor()->AddCustom(u"Audit", &TqxAuditDescriptor::StaticClass());
    source.SetBaseName(u"Cards");

    TqxDataDictionary target;
    // The copy has to clear the target first; this table would otherwise remain beside the copied
    // one and break the count of 1.
    target.TablesDescriptor()->AddTable(u"Stale");
    target.AssignOnlyFields(source);
    const TqxFieldsDescriptor& fields = *target.FieldsDescriptor();
    ASSERT_EQ(fields.FieldCount(), 3);
    for (int32_t i = 0; i < fields.FieldCount(); ++i) {
        const TqxFieldDescriptor& from = *source.FieldsDescriptor()->Field(i);
        const TqxFieldDescriptor& to = *fields.Field(i);
        EXPECT_EQ(to.Name(), from.Name());
        EXPECT_EQ(to.Description(), from.Description());
        EXPECT_EQ(to.Type(), from.Type());
        EXPECT_EQ(to.Units(), from.Units());
        EXPECT_EQ(to.Decimals(), from.Decimals());
        // Id and Name were required in the source. The constraint is lifted along with the
        // defaults and validations, so rows with missing values can be stored in the copy.
        EXPECT_FALSE(to.Required());
        EXPECT_EQ(to.DefaultValue(), nullptr);
        EXPECT_EQ(to.Validations(), nullptr);
    }
    ASSERT_NE(fields.Field(1)->LocaleDescriptor(), nullptr);
    EXPECT_EQ(fields.Field(1)->LocaleDescriptor()->Locale(), 0x0409u);
    EXPECT_EQ(fields.Field(0)->LocaleDescriptor(), nullptr);
    ASSERT_NE(target.LocaleDescriptor(), nullptr);
    EXPECT_EQ(target.LocaleDescriptor()->Locale(), 0x0415u);
    // The dictionary loses every index, and the source's other parts stay
    // behind.
    EXPECT_EQ(target.IndicesDescriptor(), nullptr);
    EXPECT_EQ(target.BlobDescriptor(), nullptr);
    EXPECT_EQ(target.CustomDescsDescriptor()->CustomCount(), 0);
    EXPECT_TRUE(target.BaseName().empty());
    // The target is not left bare: stream and file descriptors are present, so validation can
    // succeed at the end.
    ASSERT_NE(target.StreamDescriptor(), nullptr);
    EXPECT_EQ(target.FilesDescriptor()->FileCount(), 1);
    // The source root has the plain base record descriptor, yet the target gets a heap record with
    // compression. The record part is thus set up anew and not copied.
    auto* record = dynamic_cast<TqxHeapRecordDescriptor*>(target.RecordDescriptor());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->RecordEngine(), u"Variable");
    ASSERT_NE(record->RecordCompressionDescriptor(), nullptr);
    EXPECT_EQ(record->RecordCompressionDescriptor()->RecordCompressionEngine(), u"Smart");

    // Nested tables are copied the same way, with their classes; a nested
    // table keeps its indices descriptor out, since it had none.
    ASSERT_EQ(target.TablesDescriptor()->TableCount(), 1);
    TqxNestedTableDescriptor* copy = target.TablesDescriptor()->TableDescriptor(0);
    EXPECT_EQ(copy->Name(), u"Sub");
    EXPECT_EQ(&copy->ClassType(), &TqxTestNestedTable::StaticClass());
    ASSERT_EQ(copy->FieldsDescriptor()->FieldCount(), 1);
    EXPECT_FALSE(copy->FieldsDescriptor()->Field(0)->Required());
    // The source's nested table does have an indices descriptor, although an empty one, and the
    // copy still ends up with none.
    EXPECT_EQ(copy->IndicesDescriptor(), nullptr);
    EXPECT_NE(dynamic_cast<TqxHeapRecordDescriptor*>(copy->RecordDescriptor()), nullptr);
    // The nested copy got its own record descriptor, without which this validation would raise.
    EXPECT_NO_THROW(target.CheckValid(false));
}

// A source inside the target, or the target inside the source, is copied
// whole: nothing is read after it was cleared, and the copy ends.
TEST_F(DataDictionary, AssignOnlyFieldsFromItsOwnTree) {
    TqxDataDictionary d;
    addField(d, u"Root");
    // Serves as a marker: its disappearance shows that assigning the dictionary to itself really
    // went through the copy and did not return early.
    d.FieldsDescriptor()->Field(0)->AddDefaultValue();
    TqxNestedTableDescriptor* sub = d.TablesDescriptor()->AddTable(u"Sub");
    addField(*sub, u"Inner");
    sub->TablesDescriptor()->AddTable(u"Deep");

    // Source and target are the same object, so clearing the target first would lose the data. The
    // result must equal a copy from another dictionary: fields and nested tables remain, the
    // default value and indices go.
    d.AssignOnlyFields(d);
    ASSERT_EQ(d.FieldsDescriptor()->FieldCount(), 1);
    EXPECT_EQ(d.FieldsDescriptor()->Field(0)->DefaultValue(), nullptr);
    EXPECT_EQ(d.IndicesDescriptor(), nullptr);
    // The base name was not set, so the full name begins with the separator.
    EXPECT_EQ(d.GetChild(u"Sub:Deep")->btdFullName(), u":Sub:Deep");

    // The source lies inside the target and is destroyed when the target is cleared. Its content
    // moves up one level: the root now holds the field Inner and the table Deep, and the earlier
    // pointer to Sub must not be used any more.
    d.AssignOnlyFields(*d.GetChild(u"Sub"));
    ASSERT_EQ(d.FieldsDescriptor()->FieldCount(), 1);
    EXPECT_EQ(d.FieldsDescriptor()->Field(0)->Name(), u"Inner");
    ASSERT_EQ(d.TablesDescriptor()->TableCount(), 1);
    EXPECT_EQ(d.TablesDescriptor()->TableDescriptor(0)->Name(), u"Deep");

    // Fetched anew, because the tables were rebuilt by the previous assignment.
    TqxNestedTableDescriptor* deep = d.TablesDescriptor()->TableDescriptor(0);
    // Here the target lies inside the source, so the source grows while it is being copied. Deep
    // receives the root's state from before the call: the field Inner and one table Deep that is
    // itself empty. Copying from the live tree could go on without end.
    deep->AssignOnlyFields(d);
    ASSERT_EQ(deep->TablesDescriptor()->TableCount(), 1);
    EXPECT_EQ(deep->GetChild(u"Deep")->TablesDescriptor()->TableCount(), 0);
    EXPECT_EQ(deep->FieldsDescriptor()->Field(0)->Name(), u"Inner");
}

// Once frozen, every change anywhere in the tree raises qxeDictionaryReadOnly, reads still
// work, and the caches answer.
TEST_F(DataDictionary, ReadOnlyDictionaryRefusesEveryChange) {
    TqxDataDictionary d;
    addField(d);
    d.AddBlobDescriptor();
    d.AddAutoIncDescriptor();
    TqxNestedTableDescriptor* sub = d.TablesDescriptor()->AddTable(u"Sub");
    addField(*sub);
    sub->AddRecordDescriptor();
    TqxNestedTableDescriptor* deep = sub->TablesDescriptor()->AddTable(u"Deep");
    addField(*deep);
    deep->AddRecordDescriptor();
    TqxDataDictionary other;
    addField(other);
    // Validation completes the storage parts while it still may.
    d.CheckValid(false);
    // Freezing at the root reaches both nested levels and turns on their caches as well, which the
    // next checks confirm.
    d.MakeReadOnly();
    EXPECT_TRUE(d.ReadOnly());
    EXPECT_TRUE(sub->FieldsDescriptor()->CacheActive());
    EXPECT_TRUE(deep->CacheActive());

    // Mixes calls on the root, on its lists and on both nested levels, because each of them must
    // find out that the root is frozen. Ensuring the indices belongs here too: Sub was given none,
    // so the call would have to create them.
    const std::function<void()> changes[] = {
        [&] { d.Clear(); },
        [&] { d.AssignOnlyFields(other); },
        [&] { d.AddRecordDescriptor(); },
        [&] { d.RemoveRecordDescriptor(); },
        [&] { d.AddBlobDescriptor(); },
        [&] { d.RemoveBlobDescriptor(); },
        [&] { d.AddAutoIncDescriptor(); },
        [&] { d.RemoveAutoIncDescriptor(); },
        [&] { d.AddIndicesDescriptor(); },
        [&] { d.RemoveIndicesDescriptor(); },
        [&] { d.AddStreamDescriptor(); },
        [&] { d.RemoveStreamDescriptor(); },
        [&] { d.SetVersion(4); },
        [&] { d.SetEncryptionEngine(u"X"); },
        [&] { d.TablesDescriptor()->AddTable(u"New"); },
        [&] { d.TablesDescriptor()->RemoveTable(0); },
        [&] { d.TablesDescriptor()->RemoveTable(u"Sub"); },
        [&] { d.TablesDescriptor()->RenameTable(u"Sub", u"Other"); },
        [&] { sub->Clear(); },
        [&] { sub->AddBlobDescriptor(); },
        [&] { sub->EnsureIndicesDescriptor(); },
        [&] { sub->TablesDescriptor()->AddTable(u"More"); },
        [&] { deep->AddRecordDescriptor(); },
        [&] { deep->AssignOnlyFields(*sub); },
        [&] { addField(*deep, u"B"); },
        [&] { d.IndicesDescriptor()->AddIndex(u"I", 0, idNone, u""); },
    };
    // The index is printed on failure, since the entries have no names of their own.
    for (size_t i = 0; i < std::size(changes); ++i)
        EXPECT_EQ(
            engineError(changes[i]),
            std::make_pair(qxeDictionaryReadOnly, std::string("The data dictionary is read only")))
            << i;
    // A refused removal must not have taken effect before the error was raised, so the parts are
    // looked up again.
    EXPECT_EQ(d.TablesDescriptor()->TableCount(), 1);
    EXPECT_NE(d.BlobDescriptor(), nullptr);
    EXPECT_NE(d.IndicesDescriptor(), nullptr);
    EXPECT_EQ(d.GetChild(u"Sub:Deep"), deep);
    EXPECT_EQ(deep->btdFullName(), u":Sub:Deep");
    EXPECT_NO_THROW(d.CheckValid(false));
    // Lengths can still be asked for while frozen. The one 32-bit field takes 4 bytes, so the
    // answer of 8 covers more than the field data.
    EXPECT_EQ(d.FieldsDescriptor()->GetRecordLength(), 8);
    d.MakeWritable();
    // Unfreezing must switch off the caches all the way down, because cached answers hold just as
    // long as nothing can change.
    EXPECT_FALSE(deep->CacheActive());
    d.TablesDescriptor()->RenameTable(u"Sub", u"Other");
    // The rename happened two levels above the part that is asked, so a full name kept from the
    // frozen state would still say Sub.
    EXPECT_EQ(deep->btdFullName(), u":Other:Deep");
}



// Every family the registration routine fills, with the names a stream may
// give for its members.
TEST(DataDictionaryRegistration, EveryFamilyHoldsItsMembers) {
    // This suite has no fixture, so the test registers the classes itself and does not depend on
    // the order in which tests run.
    qxRegisterDataDictionaryClasses();
    // Pairs a class with the text it is registered under. The class serves both as the family to
    // search in and as the expected result.
    struct Member {
        const TqxClass& cls;
        const char16_t* name;
    };
    // The names are written out because they are what gets looked up, and they need not equal the
    // C++ class name: TqxFieldValidationsDescriptor is registered as TqxValidationsDescriptor.
    // Deriving the text from the class would hide such a difference or an accidental renaming.
    const Member descriptors[] = {
        {TqxFileDescriptor::StaticClass(), u"TqxFileDescriptor"},
        {TqxFilesDescriptor::StaticClass(), u"TqxFilesDescriptor"},
        {TqxLocaleDescriptor::StaticClass(), u"TqxLocaleDescriptor"},
        {TqxFieldDescriptor::StaticClass(), u"TqxFieldDescriptor"},
        {TqxFieldsDescriptor::StaticClass(), u"TqxFieldsDescriptor"},
        {TqxConstDefaultValueDescriptor::StaticClass(), u"TqxConstDefaultValueDescriptor"},
        {TqxCurrentDateTimeDefaultValueDescriptor::StaticClass(),
         u"TqxCurrentDateTimeDefaultValueDescriptor"},
        {TqxCurrentUserDefaultValueDescriptor::StaticClass(),
         u"TqxCurrentUserDefaultValueDescriptor"},
        {TqxAutoGuidDefaultValueDescriptor::StaticClass(), u"TqxAutoGuidDefaultValueDescriptor"},
        {TqxEmptyDefaultValueDescriptor::StaticClass(), u"TqxEmptyDefaultValueDescriptor"},
        {TqxFieldValidationsDescriptor::StaticClass(), u"TqxValidationsDescriptor"},
        {TqxFieldsValidationsDescriptor::StaticClass(), u"TqxFieldsValidationsDescriptor"},
        {TqxMinMaxValidationDescriptor::StaticClass(), u"TqxMinMaxValidationDescriptor"},
        {TqxNoChangeValidationDescriptor::StaticClass(), u"TqxNoChangeValidationDescriptor"},
        {TqxSqlCheckValidationDescriptor::StaticClass(), u"TqxSqlCheckValidationDescriptor"},
        {TqxCustomDescsDescriptor::StaticClass(), u"TqxCustomDescsDescriptor"},
        {TqxAuditDescriptor::StaticClass(), u"TqxAuditDescriptor"},
        {TqxBaseBlockHeapDescriptor::StaticClass(), u"TqxBaseBlockHeapDescriptor"},
        {TqxBaseHeapDescriptor::StaticClass(), u"TqxBaseHeapDescriptor"},
        {TqxBaseRecordDescriptor::StaticClass(), u"TqxBaseRecordDescriptor"},
        {TqxHeapRecordDescriptor::StaticClass(), u"TqxHeapRecordDescriptor"},
        {TqxBaseRecordCompressionDescriptor::StaticClass(), u"TqxBaseRecordCompressionDescriptor"},
        {TqxBaseBlobDescriptor::StaticClass(), u"TqxBaseBlobDescriptor"},
        {TqxHeapBlobDescriptor::StaticClass(), u"TqxHeapBlobDescriptor"},
        {TqxBaseAutoIncDescriptor::StaticClass(), u"TqxBaseAutoIncDescriptor"},
        {TqxAdvAutoIncDescriptor::StaticClass(), u"TqxAdvAutoIncDescriptor"},
        {TqxBaseStreamDescriptor::StaticClass(), u"TqxBaseStreamDescriptor"},
        {TqxRefKeyDescriptor::StaticClass(), u"TqxRefKeyDescriptor"},
        {TqxCompKeyDescriptor::StaticClass(), u"TqxCompKeyDescriptor"},
        {TqxNoNullCompKeyDescriptor::StaticClass(), u"TqxNoNullCompKeyDescriptor"},
        {TqxKeyFieldDescriptor::StaticClass(), u"TqxKeyFieldDescriptor"},
        {TqxTextKeyFieldDescriptor::StaticClass(), u"TqxTextKeyFieldDescriptor"},
        {TqxExtTextKeyFieldDescriptor::StaticClass(), u"TqxExtTextKeyFieldDescriptor"},
        {TqxIndexDescriptor::StaticClass(), u"TqxIndexDescriptor"},
        {TqxBaseIndicesDescriptor::StaticClass(), u"TqxBaseIndicesDescriptor"},
        {TqxMainIndicesDescriptor::StaticClass(), u"TqxMainIndicesDescriptor"},
        {TqxCallbackFilterDescriptor::StaticClass(), u"TqxCallbackFilterDescriptor"},
        {TqxSimpleExpressionFilterDescriptor::StaticClass(),
         u"TqxSimpleExpressionFilterDescriptor"},
        {TqxSqlFilterDescriptor::StaticClass(), u"TqxSqlFilterDescriptor"},
        {TqxBaseTableMapperDescriptor::StaticClass(), u"TqxBaseTableMapperDescriptor"},
        {TqxTablesDescriptor::StaticClass(), u"TqxTablesDescriptor"},
        {TqxNestedTableDescriptor::StaticClass(), u"TqxNestedTableDescriptor"},
        {TqxRefIntegrityDescriptor::StaticClass(), u"TqxRefIntegrityDescriptor"},
        {TqxReferenceDescriptor::StaticClass(), u"TqxReferenceDescriptor"},
        {TqxCloneTargetCursorDescriptor::StaticClass(), u"TqxCloneTargetCursorDescriptor"},
        {TqxTableTargetCursorDescriptor::StaticClass(), u"TqxTableTargetCursorDescriptor"},
        {TqxRelativeTargetCursorDescriptor::StaticClass(), u"TqxRelativeTargetCursorDescriptor"},
        {TqxFieldSourceDescriptor::StaticClass(), u"TqxFieldSourceDescriptor"},
        {TqxCascadeDeleteActionDescriptor::StaticClass(), u"TqxCascadeDeleteActionDescriptor"},
        {TqxClearDeleteActionDescriptor::StaticClass(), u"TqxClearDeleteActionDescriptor"},
        {TqxSetDefaultDeleteActionDescriptor::StaticClass(),
         u"TqxSetDefaultDeleteActionDescriptor"},
        {TqxBlockDeleteActionDescriptor::StaticClass(), u"TqxBlockDeleteActionDescriptor"},
        {TqxCascadeModifyActionDescriptor::StaticClass(), u"TqxCascadeModifyActionDescriptor"},
        {TqxClearModifyActionDescriptor::StaticClass(), u"TqxClearModifyActionDescriptor"},
        {TqxSetDefaultModifyActionDescriptor::StaticClass(),
         u"TqxSetDefaultModifyActionDescriptor"},
        {TqxBlockModifyActionDescriptor::StaticClass(), u"TqxBlockModifyActionDescriptor"},
        {TqxTargetRequiredActionDescriptor::StaticClass(), u"TqxTargetRequiredActionDescriptor"},
        {TqxFulltextDescriptor::StaticClass(), u"TqxFulltextDescriptor"},
        {TqxTokenIndicesDescriptor::StaticClass(), u"TqxTokenIndicesDescriptor"},
        {TqxFulltextIndexDescriptor::StaticClass(), u"TqxFulltextIndexDescriptor"},
        {TqxTokenExtractorHubDescriptor::StaticClass(), u"TqxTokenExtractorHubDescriptor"},
        {TqxFieldTokenExtractorDescriptor::StaticClass(), u"TqxFieldTokenExtractorDescriptor"},
        {TqxTokenFilterHubDescriptor::StaticClass(), u"TqxTokenFilterHubDescriptor"},
        {TqxWideCharSeparatorTokenFilterDescriptor::StaticClass(),
         u"TqxWideCharSeparatorTokenFilterDescriptor"},
        {TqxCategorySeparatorTokenFilterDescriptor::StaticClass(),
         u"TqxCategorySeparatorTokenFilterDescriptor"},
        {TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass(),
         u"TqxLowercaseLocaleMappingTokenFilterDescriptor"},
        {TqxUppercaseLocaleMappingTokenFilterDescriptor::StaticClass(),
         u"TqxUppercaseLocaleMappingTokenFilterDescriptor"},
        {TqxCustomLocaleMappingTokenFilterDescriptor::StaticClass(),
         u"TqxCustomLocaleMappingTokenFilterDescriptor"},
        {TqxPreComposeFoldStringTokenFilterDescriptor::StaticClass(),
         u"TqxPreComposeFoldStringTokenFilterDescriptor"},
        {TqxDecomposeFoldStringTokenFilterDescriptor::StaticClass(),
         u"TqxDecomposeFoldStringTokenFilterDescriptor"},
        {TqxCustomFoldStringTokenFilterDescriptor::StaticClass(),
         u"TqxCustomFoldStringTokenFilterDescriptor"},
        {TqxTokenIndexHubDescriptor::StaticClass(), u"TqxTokenIndexHubDescriptor"},
        {TqxBitArrayTokenKeyDescriptor::StaticClass(), u"TqxBitArrayTokenKeyDescriptor"},
        {TqxMainIndexTokenKeyDescriptor::StaticClass(), u"TqxMainIndexTokenKeyDescriptor"},
        {TqxSimpleBitArrayStorageHandlerDescriptor::StaticClass(),
         u"TqxSimpleBitArrayStorageHandlerDescriptor"},
        {TqxBitArrayTokenIndexDescriptor::StaticClass(), u"TqxBitArrayTokenIndexDescriptor"},
        {TqxMainIndexTokenIndexDescriptor::StaticClass(), u"TqxMainIndexTokenIndexDescriptor"},
    };
    for (const Member& m : descriptors)
        EXPECT_EQ(TqxBaseRegisterableDescriptor::FindDescriptorClass(m.cls, m.name), &m.cls)
            << qxUtf16ToUtf8(m.name);
    // The abstract bases of the referential-integrity families stay out.
    const Member bases[] = {
        {TqxBaseTargetCursorDescriptor::StaticClass(), u"TqxBaseTargetCursorDescriptor"},
        {TqxBaseSourceDescriptor::StaticClass(), u"TqxBaseSourceDescriptor"},
        {TqxBaseActionDescriptor::StaticClass(), u"TqxBaseActionDescriptor"},
    };
    // Searching a base's own family for its own name gives null and does not raise, so an
    // unregistered name is an ordinary result for the caller.
    for (const Member& m : bases)
        EXPECT_EQ(TqxBaseRegisterableDescriptor::FindDescriptorClass(m.cls, m.name), nullptr)
            << qxUtf16ToUtf8(m.name);
    // Engines are found through a lookup of their own, separate from the one for descriptors, so
    // registering a descriptor does not register its engine.
    const Member engines[] = {
        {TqxConstDefaultValueEngine::StaticClass(), u"TqxConstDefaultValueEngine"},
        {TqxCurrentDateTimeDefaultValueEngine::StaticClass(),
         u"TqxCurrentDateTimeDefaultValueEngine"},
        {TqxCurrentUserDefaultValueEngine::StaticClass(), u"TqxCurrentUserDefaultValueEngine"},
        {TqxAutoGuidDefaultValueEngine::StaticClass(), u"TqxAutoGuidDefaultValueEngine"},
        {TqxEmptyDefaultValueEngine::StaticClass(), u"TqxEmptyDefaultValueEngine"},
        {TqxMinMaxValidationEngine::StaticClass(), u"TqxMinMaxValidationEngine"},
        {TqxNoChangeValidationEngine::StaticClass(), u"TqxNoChangeValidationEngine"},
        {TqxSqlCheckValidationEngine::StaticClass(), u"TqxSqlCheckValidationEngine"},
        {TqxCallbackFilterEngine::StaticClass(), u"TqxCallbackFilterEngine"},
        {TqxSimpleExpressionFilterEngine::StaticClass(), u"TqxSimpleExpressionFilterEngine"},
        {TqxSqlFilterEngine::StaticClass(), u"TqxSqlFilterEngine"},
    };
    for (const Member& m : engines)
        EXPECT_EQ(TqxBaseRegisterableEngine::FindEngineClass(m.cls, m.name), &m.cls)
            << qxUtf16ToUtf8(m.name);
    // A later call registers nothing twice.
    qxRegisterDataDictionaryClasses();
}

// The key-field engines stand in their own registry, under their own names.
TEST(DataDictionaryRegistration, KeyFieldEnginesStandUnderTheirNames) {
    qxRegisterDataDictionaryClasses();
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    // A separate indices descriptor, not the one the dictionary already has. The dictionary is its
    // parent, which lets key field 0 refer to the dictionary's field A.
    TqxMainIndicesDescriptor indices(&dictionary, "Indices");
    // Adding an index without naming a key class gives it a composite key, and the cast relies on
    // that.
    auto* key =
        static_cast<TqxCompKeyDescriptor*>(indices.AddIndex(u"I", 0, idNone, u"")->KeyDescriptor());
    TqxKeyFieldDescriptor* field = key->Add(0);
    // The text stored in the descriptor is not the class name: numbersonly leads to
    // TqxNumbersOnlyCKFE. The class name of the engine made at the end shows which registration
    // was found.
    for (const auto& [name, cls] :
         {std::pair{u"", "TqxCompositeKeyFieldEngine"}, {u"numbersonly", "TqxNumbersOnlyCKFE"}}) {
        field->SetKeyFieldEngine(name);
        // The descriptor has to pass the check with the chosen engine name before an engine is
        // created from it.
        EXPECT_NO_THROW(TqxCompositeKeyFieldEngine::CheckValidBase(*field));
        EXPECT_EQ(qxUtf16ToUtf8(TqxCompositeKeyFieldEngine::CreateEngine(*field)->ClassName()),
                  cls);
    }
}

} // namespace qxsdDataDictionary_test
