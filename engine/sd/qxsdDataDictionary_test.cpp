/*
 * Builds data dictionaries in memory and checks their defaults, their storage slots, the lookup of
 * parts by class, name and path, and their teardown. The fixture registers the descriptor and
 * engine classes before each test and puts the locale switch back afterwards; the registration
 * tests at the end stand outside the fixture and call the registration themselves. Refused calls
 * go through engineError, which turns an exception into a pair of code and text that can be
 * compared. Notifications about index numbers are collected by a watcher item that signs up with
 * the dictionary under test.
 */
#include "engine/sd/qxsdDataDictionary.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/qxllStringList.h"
#include "engine/ll/qxllText.h"
#include "engine/sd/qxsdCustomDescriptor.h"
#include "engine/sd/qxsdDefaultValue.h"
#include "engine/sd/qxsdFieldDescriptor.h"
#include "engine/sd/qxsdFieldsDescriptor.h"
#include "engine/sd/qxsdFileDescriptor.h"
#include "engine/sd/qxsdFilterEngineCallback.h"
#include "engine/sd/qxsdFilterEngineSQL.h"
#include "engine/sd/qxsdFilterEngineSimpleExpression.h"
#include "engine/sd/qxsdIndicesDescriptor.h"
#include "engine/sd/qxsdKeyFieldEngine.h"
#include "engine/sd/qxsdLocaleDescriptor.h"
#include "engine/sd/qxsdStorageDescriptors.h"
#include "engine/sd/qxsdTableMapperDescriptorBase.h"
#include "engine/sd/qxsdValidationEngine.h"

namespace {

// Brings engine text to UTF-8, so that expected messages can be plain narrow literals and a
// failing path prints readably.
std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

// Turns the outcome of a call into a value for EXPECT_EQ. An exception outside the
// EqxBaseException family is not caught here and fails the test through gtest.
std::pair<uint32_t, std::string> engineError(const std::function<void()>& call) {
    try {
        call();
    } catch (const EqxBaseException& e) {
        return {e.GetErrorCode(), u8(e.GetProcessedErrorString())};
    }
    // Code 0 stands for a call that returned normally, so a test that expects a refusal fails on
    // the code as well as on the text.
    return {0, "(nothing raised)"};
}

// Every item below the root, each counted once.
int32_t countItems(const TqxDictionaryItem& aItem) {
    // A leaf gives 0 because the loop does not run. The root is left out: with two children, one
    // of them having a child of its own, the sum is (1 + 1) + (1 + 0) = 3.
    int32_t count = 0;
    for (size_t i = 0; i < aItem.ChildCount(); ++i)
        count += 1 + countItems(*aItem.Child(i));
    return count;
}

// A nested table class of its own, made through the class reference.
class TqxTestNestedTable : public TqxNestedTableDescriptor {
    // Gives the class a StaticClass of its own, which lets the test tell an object made through
    // this reference from a plain TqxNestedTableDescriptor.
    QX_CLASS(TqxTestNestedTable, TqxNestedTableDescriptor)

public:
    using TqxNestedTableDescriptor::TqxNestedTableDescriptor;
};

// Hears every renumbering of the table's indices.
class TqxIndexWatcher : public TqxDictionaryItem {
    QX_CLASS(TqxIndexWatcher, TqxDictionaryItem)

public:
    // Signing up here and signing off in the destructor ties the notifications to the watcher's
    // lifetime. The tests declare their watchers after the dictionary, so they are destroyed
    // before it.
    explicit TqxIndexWatcher(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {
        diAddIndexChangeNotify();
    }
    ~TqxIndexWatcher() override { diRemoveIndexChangeNotify(); }
    // Keeps the notices in order of arrival, so a test can check the sequence of before and after
    // calls and not just how many came.
    void diIndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override {
        heard.push_back({aBefore, aOld, aNew});
    }
    // One notice as it was received; in the removal test below, the new number of an index that
    // goes away is -1.
    struct Change {
        bool before;
        int32_t old, now;
        // Needed for comparing whole vectors of changes with one EXPECT_EQ.
        bool operator==(const Change&) const = default;
    };
    // Grows with each notice and is not emptied by the watcher; a test that wants a fresh start
    // clears it itself.
    std::vector<Change> heard;
};

// Shared ground for the dictionary tests: classes registered before the body runs, global state
// restored after it.
class DataDictionary : public ::testing::Test {
protected:
    void SetUp() override { qxRegisterDataDictionaryClasses(); }
    // The switch outlives a single dictionary, and the defaults test turns it on without turning
    // it off. Resetting it here also works when a fatal assertion ends a test early.
    void TearDown() override { qxSetDisable30900LocaleFixes(false); }
};

// Pins down what a new dictionary contains, then changes it and expects Clear to bring the same
// state back.
TEST_F(DataDictionary, NewDictionaryHoldsTheDefaults) {
    TqxDataDictionary d;
    EXPECT_EQ(d.Version(), 3);
    EXPECT_EQ(d.HeaderSignature(), (TqxBlockSignature{'Q', 'X', '!', '2'}));
    EXPECT_TRUE(d.BaseName().empty());
    EXPECT_TRUE(d.EncryptionEngine().empty());
    EXPECT_TRUE(d.UseByteOrderForWideString());
    EXPECT_FALSE(d.ReadOnly());
    ASSERT_NE(d.StreamDescriptor(), nullptr);
    // Classes are compared by the address of their class object. This demands the exact class; an
    // object of a derived class would not pass.
    EXPECT_EQ(&d.StreamDescriptor()->ClassType(), &TqxBaseStreamDescriptor::StaticClass());
    EXPECT_EQ(d.StreamDescriptor()->StreamEngine(), u"ma2uNckohgq");
    EXPECT_EQ(d.StreamDescriptor()->HeaderSection(), "Stream");
    ASSERT_NE(d.RecordDescriptor(), nullptr);
    EXPECT_EQ(&d.RecordDescriptor()->ClassType(), &TqxBaseRecordDescriptor::StaticClass());
    EXPECT_EQ(d.RecordDescriptor()->HeaderSection(), "Record");
    // The ASSERT forms end the test at once where the next lines would otherwise reach into an
    // element or pointer that is not there.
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
    // The sequential index has a reference key and no key fields to check, unlike the composite
    // key used for indices over fields further below.
    EXPECT_EQ(&index->KeyDescriptor()->ClassType(), &TqxRefKeyDescriptor::StaticClass());
    EXPECT_EQ(indices->DefaultIndex(), 0);
    // These three slots start out as null, so code that uses them has to check first. The
    // containers for tables and custom descriptors exist from the start and are merely empty.
    EXPECT_EQ(d.BlobDescriptor(), nullptr);
    EXPECT_EQ(d.AutoIncDescriptor(), nullptr);
    EXPECT_EQ(d.LocaleDescriptor(), nullptr);
    EXPECT_EQ(d.TablesDescriptor()->TableCount(), 0);
    EXPECT_EQ(d.CustomDescsDescriptor()->CustomCount(), 0);
    // The ID counter must equal the number of items below the root. An ID spent on something that
    // was dropped again during construction would show up as a difference.
    EXPECT_EQ(d.CurrentID(), countItems(d));
    EXPECT_FALSE(d.RequiresPack());

    // Clear puts the same defaults back over a changed dictionary.
    d.SetBaseName(u"Cards");
    d.SetHeaderSignature({'Q', 'X', '!', '1'});
    d.SetEncryptionEngine(u"ma2uNckohgq");
    // Leaves the slot null, so Clear has to create the indices container anew together with its
    // one index; emptying an existing container would not be enough.
    d.RemoveIndicesDescriptor();
    d.TablesDescriptor()->AddTable(u"Sub");
    d.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    d.Clear();
    EXPECT_TRUE(d.BaseName().empty());
    EXPECT_EQ(d.HeaderSignature(), (TqxBlockSignature{'Q', 'X', '!', '2'}));
    EXPECT_TRUE(d.EncryptionEngine().empty());
    EXPECT_EQ(d.IndicesDescriptor()->IndexCount(), 1);
    EXPECT_EQ(d.TablesDescriptor()->TableCount(), 0);
    EXPECT_EQ(d.FieldsDescriptor()->FieldCount(), 0);

    // Under the switch a new dictionary orders wide text by collation.
    qxSetDisable30900LocaleFixes(true);
    // A second dictionary is used because the ordering is looked at right after construction, with
    // the switch already on.
    TqxDataDictionary old;
    EXPECT_FALSE(old.UseByteOrderForWideString());
}

// Covers which class each storage slot takes, which classes it refuses, and how a part deep in the
// tree finds the others.
TEST_F(DataDictionary, StorageSlotsTakeTheirClassesAndSections) {
    TqxDataDictionary d;
    // No class is given, so the slot picks its default, the heap BLOB descriptor.
    TqxBaseBlobDescriptor* blob = d.AddBlobDescriptor();
    EXPECT_EQ(&blob->ClassType(), &TqxHeapBlobDescriptor::StaticClass());
    EXPECT_EQ(blob->HeaderSection(), "Blob");
    TqxBaseAutoIncDescriptor* autoInc =
        d.AddAutoIncDescriptor(&TqxAdvAutoIncDescriptor::StaticClass());
    EXPECT_EQ(&autoInc->ClassType(), &TqxAdvAutoIncDescriptor::StaticClass());
    EXPECT_EQ(autoInc->HeaderSection(), "AutoInc");
    // A new dictionary already has a record descriptor, so this call covers adding one over a
    // filled slot.
    EXPECT_EQ(&d.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass())->ClassType(),
              &TqxHeapRecordDescriptor::StaticClass());
    // A class of another family, or an abstract one, is refused.
    EXPECT_EQ(engineError([&] { d.AddBlobDescriptor(&TqxBaseRecordDescriptor::StaticClass()); }),
              std::make_pair(15499u, std::string("BlobDescriptor class is not supported: "
                                                 "TqxBaseRecordDescriptor")));
    EXPECT_EQ(engineError([&] {
                  d.AddIndicesDescriptor(&TqxBaseIndicesDescriptor::StaticClass());
              }).first,
              15499u);
    EXPECT_EQ(engineError([&] {
                  d.TablesDescriptor()->AddTable(u"T", &TqxBaseTableDescriptor::StaticClass());
              }).first,
              15499u);

    // Every part finds the table's parts by class, even when a slot is empty.
    TqxFieldDescriptor* field = d.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    EXPECT_EQ(field->FindRelated<TqxBaseBlobDescriptor>(), d.BlobDescriptor());
    // Asking for the concrete class leads to the same object as asking for the family base in the
    // line before; both go to the one BLOB slot.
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
    // The second removal finds the slot already empty and has to pass without an exception.
    d.RemoveRecordDescriptor();
    // Starts with a pointer that is not null, so the null seen after the call proves that the
    // lookup wrote to it.
    TqxDictionaryItem* found = field;
    // True means that the table answers for this kind of part, not that it has one; the caller
    // must look at the pointer as well.
    EXPECT_TRUE(d.FindRelatedDescriptorOfType(TqxBaseBlobDescriptor::StaticClass(), found));
    EXPECT_EQ(found, nullptr);

    // A nested table answers for its own parts and leaves files to the root.
    TqxNestedTableDescriptor* sub = d.TablesDescriptor()->AddTable(u"Sub");
    TqxFieldDescriptor* subField =
        sub->FieldsDescriptor()->AddField(u"B", u"", qxtInt32, 0, 0, false);
    // The nested table has no indices yet. The lookup ends there with null and must not fall
    // through to the indices of the root table.
    EXPECT_EQ(subField->FindRelated<TqxMainIndicesDescriptor>(), nullptr);
    EXPECT_EQ(subField->FindRelated<TqxFilesDescriptor>(), d.FilesDescriptor());
    TqxMainIndicesDescriptor* subIndices = sub->EnsureIndicesDescriptor();
    // The same lookup from the same field now succeeds, so its answer follows the current state of
    // the table.
    EXPECT_EQ(subField->FindRelated<TqxMainIndicesDescriptor>(), subIndices);
    // A second call hands back the container made by the first. Replacing it would drop the
    // indices added in between.
    EXPECT_EQ(sub->EnsureIndicesDescriptor(), subIndices);
    EXPECT_EQ(sub->GetIndexFromName(u"x"), -1);
    // Names are matched without regard to case, and an unknown name gives -1 instead of an
    // exception.
    EXPECT_EQ(d.GetIndexFromName(u"SEQUENTIAL access index"), 0);
    EXPECT_EQ(sub->GetFieldFromName(u"b"), 0);
    // Field A belongs to the root table, and a nested table searches its own fields alone.
    EXPECT_EQ(sub->GetFieldFromName(u"A"), -1);
}

// A field of type AutoInc or BLOB gets its storage at validation.
TEST_F(DataDictionary, FieldsThatNeedStorageAddTheDefaultOne) {
    TqxDataDictionary d;
    d.FieldsDescriptor()->AddField(u"Id", u"", qxtAutoInc, 0, 0, false);
    d.FieldsDescriptor()->AddField(u"Notes", u"", qxtBlobMemo, 0, 0, false);
    // No AutoInc or BLOB descriptor was added by hand, so whatever the checks below find was put
    // there by this call.
    d.CheckValid(false);
    ASSERT_NE(d.AutoIncDescriptor(), nullptr);
    EXPECT_EQ(&d.AutoIncDescriptor()->ClassType(), &TqxBaseAutoIncDescriptor::StaticClass());
    ASSERT_NE(d.BlobDescriptor(), nullptr);
    EXPECT_EQ(&d.BlobDescriptor()->ClassType(), &TqxHeapBlobDescriptor::StaticClass());
    // A present one is kept.
    TqxBaseAutoIncDescriptor* kept =
        d.AddAutoIncDescriptor(&TqxAdvAutoIncDescriptor::StaticClass());
    d.CheckValid(false);
    // The same pointer shows that validation did not exchange the TqxAdvAutoIncDescriptor for the
    // default class it uses on an empty slot.
    EXPECT_EQ(d.AutoIncDescriptor(), kept);
}

// Follows what happens around the indices when their container goes: notices to watchers, the
// constraint names, and the lookups by name.
TEST_F(DataDictionary, RemovingTheIndicesTellsEveryDependant) {
    TqxDataDictionary d;
    d.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    // ByA becomes index 1, since the sequential index already holds number 0. The constraint name
    // is set so that its disappearance can be checked too.
    d.IndicesDescriptor()->AddIndex(u"ByA", 0, idNone, u"")->SetConstraintName(u"PK_A");
    TqxIndexWatcher watcher(&d);
    d.RemoveIndicesDescriptor();
    // Two rounds are expected, each from the last index to the first: the before notices for 1 and
    // 0, then the after notices for 1 and 0. Index numbers therefore stay usable during the whole
    // first round.
    const std::vector<TqxIndexWatcher::Change> expected = {
        {true, 1, -1}, {true, 0, -1}, {false, 1, -1}, {false, 0, -1}};
    EXPECT_EQ(watcher.heard, expected);
    EXPECT_EQ(d.IndicesDescriptor(), nullptr);
    // Asked in another case than the PK_A that was set, so null means the constraint is gone and
    // not merely that the spelling differs.
    EXPECT_EQ(d.GetConstraintByName(u"pk_a"), nullptr);
    // With the slot null the lookup by name still answers -1, so callers need no check of their
    // own before asking.
    EXPECT_EQ(d.GetIndexFromName(u"ByA"), -1);
    // Replacing the indices removes the old ones the same way.
    d.AddIndicesDescriptor()->AddIndex(u"Again", 0, idNone, u"",
                                       &TqxRefKeyDescriptor::StaticClass());
    watcher.heard.clear();
    // Signs up after the index Again was added, so what it hears comes from the replacement alone.
    TqxIndexWatcher second(&d);
    d.AddIndicesDescriptor();
    // One index going away gives one before and one after notice. The count of 2 also shows that
    // AddIndicesDescriptor, unlike a new dictionary, brings no sequential index along.
    EXPECT_EQ(second.heard.size(), 2u);
}

// Walks through adding, renaming, finding and removing nested tables. Names are unique within one
// container, ignoring case.
TEST_F(DataDictionary, NestedTablesAreNamedUniquely) {
    TqxDataDictionary d;
    d.SetBaseName(u"Cards");
    TqxTablesDescriptor& tables = *d.TablesDescriptor();
    TqxNestedTableDescriptor* a = tables.AddTable(u"abc");
    EXPECT_EQ(&a->ClassType(), &TqxNestedTableDescriptor::StaticClass());
    EXPECT_EQ(a->GetOwner(), &tables);
    // The text repeats the name as the caller wrote it, ABC, and not the abc that is already
    // stored.
    EXPECT_EQ(engineError([&] { tables.AddTable(u"ABC"); }),
              std::make_pair(10009u, std::string("Duplicated table name: ABC")));
    // The colon separates the parts of a path, so a table with a colon in its name could not be
    // reached by one.
    EXPECT_EQ(engineError([&] { tables.AddTable(u"a:b"); }).first, 10039u);
    EXPECT_EQ(engineError([&] { tables.AddTable(u""); }).first, 10039u);
    TqxNestedTableDescriptor* own = tables.AddTable(u"Own", &TqxTestNestedTable::StaticClass());
    EXPECT_EQ(&own->ClassType(), &TqxTestNestedTable::StaticClass());
    EXPECT_EQ(own->Name(), u"Own");
    TqxNestedTableDescriptor* deep = own->TablesDescriptor()->AddTable(u"Deep");
    // The full name runs from the dictionary's base name down through the enclosing tables, joined
    // by colons.
    EXPECT_EQ(deep->btdFullName(), u"Cards:Own:Deep");
    // Without a parent there is nothing to put in front, so the full name is just the table's own
    // name.
    TqxNestedTableDescriptor loose(nullptr, u"Loose");
    EXPECT_EQ(loose.btdFullName(), u"Loose");

    // Renaming: equal strings do nothing; the entry itself answers to a new
    // name that differs only in case.
    tables.RenameTable(u"abc", u"abc");
    EXPECT_EQ(engineError([&] { tables.RenameTable(u"abc", u"ABC"); }),
              std::make_pair(10009u, std::string("Duplicated table name: ABC")));
    // The new name clashes with Own when case is ignored, so renaming obeys the same rule as
    // adding.
    EXPECT_EQ(engineError([&] { tables.RenameTable(u"abc", u"OWN"); }).first, 10009u);
    EXPECT_EQ(engineError([&] { tables.RenameTable(u"abc", u" x"); }).first, 10039u);
    EXPECT_EQ(engineError([&] { tables.RenameTable(u"none", u"Other"); }),
              std::make_pair(10024u, std::string("Table does not exist.")));
    // The old name is looked up without regard to case: ABC finds the table stored as abc. The
    // refused renames above must have left that name untouched.
    tables.RenameTable(u"ABC", u"Renamed");
    EXPECT_EQ(a->Name(), u"Renamed");
    // The full name follows the rename, so it may not be held from an earlier call.
    EXPECT_EQ(a->btdFullName(), u"Cards:Renamed");

    // Tables keep the order in which they were added, and a rename does not move them: Renamed
    // stays at 0 and Own at 1.
    EXPECT_EQ(tables.GetTableIndexFromName(u"own"), 1);
    EXPECT_EQ(tables.GetTableIndexFromName(u"abc"), -1);
    EXPECT_EQ(tables.GetTableDescriptorFromName(u"RENAMED"), a);
    // This lookup raises for an unknown name, whereas GetTableIndexFromName returns -1; the choice
    // between them decides who handles the missing table.
    EXPECT_EQ(engineError([&] { tables.GetTableDescriptorFromName(u"abc"); }).first, 10024u);
    TStringList names;
    // Put in beforehand to show that GetTables empties the list before filling it; otherwise the
    // count would be 3.
    names.Add(u"stale");
    tables.GetTables(names);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(names.Strings(0), u"Renamed");
    // Each name carries its descriptor as the object of the same position, so a caller needs no
    // second lookup.
    EXPECT_EQ(names.Objects(1), own);

    // Removing by a number out of range or by an unknown name does nothing, in contrast to
    // renaming, which raises for a missing table.
    tables.RemoveTable(7);
    tables.RemoveTable(-1);
    tables.RemoveTable(u"absent");
    EXPECT_EQ(tables.TableCount(), 2);
    tables.RemoveTable(u"RENAMED");
    ASSERT_EQ(tables.TableCount(), 1);
    // Own has moved from number 1 to 0, so table numbers kept from before a removal are no longer
    // valid.
    EXPECT_EQ(tables.TableDescriptor(0), own);
    tables.RemoveTable(0);
    EXPECT_EQ(tables.TableCount(), 0);
}

// Resolves paths relative to a starting table: a single dot stays, two dots go up one level, and
// other parts name a child without regard to case.
TEST_F(DataDictionary, ChildPathsWalkTheNestedTables) {
    TqxDataDictionary d;
    TqxNestedTableDescriptor* a = d.TablesDescriptor()->AddTable(u"A");
    TqxNestedTableDescriptor* b = a->TablesDescriptor()->AddTable(u"B");
    struct Case {
        TqxBaseTableDescriptor* from;
        const char16_t* path;
        TqxBaseTableDescriptor* to;
    };
    // From b, the path ..:..:A goes up to a, up again to d, and down to a. From d, A:.:B passes a,
    // stays there for the dot and ends at b. A colon at the end adds no step.
    const Case cases[] = {
        {&d, u"", &d},     {&d, u".", &d},     {&d, u"a:b", b}, {&d, u"A:.:B", b}, {b, u"..", a},
        {b, u"..:..", &d}, {b, u"..:..:A", a}, {a, u"B:..", a}, {&d, u"A:", a},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.from->GetChild(c.path), c.to) << u8(c.path);
    // The last path shows the limit at the top: it goes down to a and b, back up to a and d, and
    // the third pair of dots has no table left to reach.
    for (const char16_t* path : {u"..", u"X", u"A:X", u"A:B:..:..:.."})
        EXPECT_EQ(engineError([&] { d.GetChild(path); }),
                  std::make_pair(10024u, std::string("Table does not exist.")))
            << u8(path);
}

// Constraint names stay per table; the whole tree goes cleanly with the
// dictionary, read-only or not.
TEST_F(DataDictionary, ConstraintNamesAndTeardown) {
    // Held on the heap so that the test itself decides when the dictionary is destroyed, namely
    // after it was made read-only.
    auto d = std::make_unique<TqxDataDictionary>();
    d->FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    d->IndicesDescriptor()->AddIndex(u"I", 0, idNone, u"")->SetConstraintName(u"PK");
    TqxNestedTableDescriptor* sub = d->TablesDescriptor()->AddTable(u"Sub");
    sub->FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    TqxIndexDescriptor* subIndex = sub->EnsureIndicesDescriptor()->AddIndex(u"I", 0, idNone, u"");
    // The root table already uses PK. The name is accepted here because the nested table keeps its
    // own set, although case is ignored within each set.
    subIndex->SetConstraintName(u"pk");
    EXPECT_EQ(
        engineError([&] {
            sub->IndicesDescriptor()->AddIndex(u"J", 0, idNone, u"")->SetConstraintName(u"PK");
        }),
        std::make_pair(10009u, std::string("Constraint name already in use: \"PK\"")));
    // AddIndex had already returned when the name for J was refused, so J exists by now. The name
    // must still lead to the index that had it first.
    EXPECT_EQ(sub->GetConstraintByName(u"PK"), subIndex);
    // Fills slots that a new dictionary leaves empty, so the teardown has custom and BLOB
    // descriptors to deal with as well.
    d->CustomDescsDescriptor()->AddCustom(u"Audit", &TqxAuditDescriptor::StaticClass());
    d->AddBlobDescriptor();
    d->MakeReadOnly();
    // Nothing is asserted afterwards; the test passes if destroying the filled, read-only tree
    // ends normally.
    d.reset();
}

} // namespace

namespace {

// Every family the registration routine fills, with the names a stream may
// give for its members.
TEST(DataDictionaryRegistration, EveryFamilyHoldsItsMembers) {
    qxRegisterDataDictionaryClasses();
    // The class is held by reference because the lookup must return this very class object, not an
    // equal one.
    struct Member {
        const TqxClass& cls;
        const char16_t* name;
    };
    // The name given to the lookup need not be the C++ class name: TqxFieldValidationsDescriptor
    // is found as TqxValidationsDescriptor. Changing a name here without need would cut off
    // streams that contain it.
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
        {TqxHeapRecordDescriptor::StaticClass(), u"TqxHeapRecordDescriptor"},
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
    };
    // The class passed first selects the family to search in, and the name picks the member. A
    // failing row prints its name, since the loop has no other mark.
    for (const Member& m : descriptors)
        EXPECT_EQ(TqxBaseRegisterableDescriptor::FindDescriptorClass(m.cls, m.name), &m.cls)
            << qxUtf16ToUtf8(m.name);
    // Engines are looked up through a separate function from descriptors, so a class missing from
    // one registration does not show in the other loop.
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
    // A container of its own with the dictionary as parent; the key can be built on field A
    // without touching the dictionary's own indices.
    TqxMainIndicesDescriptor indices(&dictionary, "Indices");
    // The cast is unchecked and relies on AddIndex creating a composite key when no key class is
    // given.
    auto* key =
        static_cast<TqxCompKeyDescriptor*>(indices.AddIndex(u"I", 0, idNone, u"")->KeyDescriptor());
    // The 0 is the number of field A, the first and sole field of the dictionary.
    TqxKeyFieldDescriptor* field = key->Add(0);
    for (const auto& [name, cls] :
         {std::pair{u"", "TqxCompositeKeyFieldEngine"}, {u"numbersonly", "TqxNumbersOnlyCKFE"}}) {
        // The same key field is switched from one engine to the other, so the second round also
        // shows that a new name replaces the earlier choice. The name numbersonly is not the name
        // of the class it leads to.
        field->SetKeyFieldEngine(name);
        EXPECT_NO_THROW(TqxCompositeKeyFieldEngine::CheckValidBase(*field));
        EXPECT_EQ(qxUtf16ToUtf8(TqxCompositeKeyFieldEngine::CreateEngine(*field)->ClassName()),
                  cls);
    }
}

} // namespace
