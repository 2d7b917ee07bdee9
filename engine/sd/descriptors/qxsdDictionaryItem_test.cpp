/*
 * Exercises the tree, identity, constraint-name, streaming and copying rules of dictionary items,
 * and the renumbering arithmetic of qxFollowNumber. Small item subclasses make two answers
 * settable, what an item references and whether it needs a pack, so tree walks can be steered
 * without real descriptors. Engine errors are checked through raised(), which runs a call and
 * turns the exception into a record of code and texts. Items are declared after the parent they
 * are given: destruction runs in reverse, and an item unregisters from its parent as it goes.
 */
#include "engine/sd/descriptors/qxsdDictionaryItem.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"

namespace qxsdDictionaryItem_test {

// Expected texts and test output are narrow strings, so UTF-16 names and messages are converted
// before they are compared or printed.
std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

struct Raised {
    // Stays 0 when the call raised nothing, so a test for 0 is a test for success.
    uint32_t code = 0;
    std::string text;    // the raiser's text
    std::string message; // the whole message
    bool operator==(const Raised&) const = default;
};

// Catches EqxBaseException and its descendants only; an exception of another family passes through
// to the caller.
Raised raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const EqxBaseException& e) {
        return {e.GetErrorCode(), u8(e.GetProcessedErrorString()), u8(e.Message())};
    }
    return {};
}

// A plain item, and a sibling class of it.
class TqxTestItem : public TqxDictionaryItem {
    QX_CLASS(TqxTestItem, TqxDictionaryItem)

public:
    using TqxDictionaryItem::TqxDictionaryItem;
    // Looks the target up by address, so a test decides item by item what IterateReferencing will
    // report.
    bool References(const TqxDictionaryItem* aItem) const override {
        return referenced.count(aItem) != 0;
    }
    // Answers for this item alone; RequiresPack combines it with the items below.
    bool diRequiresPack() const override { return needsPack; }
    std::set<const TqxDictionaryItem*> referenced;
    bool needsPack = false;
};

// Shares only the base class with TqxTestItem, which makes it a foreign source for Assign and
// IsEqual.
class TqxOtherTestItem : public TqxDictionaryItem {
    QX_CLASS(TqxOtherTestItem, TqxDictionaryItem)

public:
    using TqxDictionaryItem::TqxDictionaryItem;
};

// Is a TqxTestItem by inheritance but not of exactly that class, the difference Assign has to
// notice.
class TqxDerivedTestItem : public TqxTestItem {
    QX_CLASS(TqxDerivedTestItem, TqxTestItem)

public:
    using TqxTestItem::TqxTestItem;
};

// A dictionary whose table refuses to let go of one constraint name.
class TqxStubbornDictionary : public TqxDataDictionary {
public:
    // Throws before the base class is reached, so the refused name stays registered.
    void diRemoveConstraintName(const std::u16string& aName, TqxDictionaryItem* aItem) override {
        if (aName == keep)
            throw EqxBaseException(qxeObjectInUse);
        TqxDataDictionary::diRemoveConstraintName(aName, aItem);
    }
    std::u16string keep;
};

class DictionaryItem : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so the registration has to bear being repeated within
    // one process.
    void SetUp() override { qxRegisterDataDictionaryClasses(); }
};

TEST_F(DictionaryItem, NamesFollowTheNameRule) {
    struct Case {
        std::u16string name;
        std::string reason; // empty: the name passes
    } cases[] = {
        {u"", "Empty string is not allowed."},
        {u" Lead", "Leading/trailing spaces are not allowed."},
        {u"Trail ", "Leading/trailing spaces are not allowed."},
        {std::u16string(128, u'a'), ""},
        {std::u16string(129, u'a'), "Maximum length of 128 characters has been exceeded."},
        {u"a:b", "\": is not a valid character."},
        {u"Zażółć", "\"ż is not a valid character."},
        {u"tab\there", "\"\t is not a valid character."},
        {u"$System", ""},
        {u"A b!#$%&()+-.@[]^_{}~09", ""},
    };
    for (const Case& c : cases) {
        // A new dictionary for each case keeps names added earlier from affecting the result.
        TqxDataDictionary dictionary;
        const Raised r = raised(
            [&] { dictionary.FieldsDescriptor()->AddField(c.name, u"", qxtInt32, 0, 0, false); });
        if (c.reason.empty()) {
            EXPECT_EQ(r.code, 0u) << u8(c.name) << ": " << r.message;
        } else {
            EXPECT_EQ(r.code, qxeInvalidFieldName) << u8(c.name);
            // The reason follows a fixed prefix. The limit is inclusive: 128 characters pass, 129
            // fail. For several non-ASCII letters, as in Zażółć, the text names the first, ż.
            EXPECT_EQ(r.text, "Invalid field name. " + c.reason) << u8(c.name);
        }
    }
}

TEST_F(DictionaryItem, ItemsDrawIdentitiesFromTheirDictionary) {
    TqxDataDictionary dictionary;
    // The table's lists (fields, custom descriptors, nested tables), the files
    // list, then the defaults: stream, record, base file, indices, the
    // sequential index and its key.
    EXPECT_EQ(dictionary.FieldsDescriptor()->ID(), 1);
    EXPECT_EQ(dictionary.FilesDescriptor()->ID(), 4);
    // Counting on from the files list at 4: stream 5, record 6, base file 7, indices 8, sequential
    // index 9 and its key 10.
    EXPECT_EQ(dictionary.FilesDescriptor()->File(0)->ID(), 7);
    EXPECT_EQ(dictionary.CurrentID(), 10);
    TqxFieldDescriptor* field =
        dictionary.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    // CurrentID is the last identity given out, not the next free one: it stood at 10, so the new
    // field gets 11.
    EXPECT_EQ(field->ID(), 11);
    TqxTestItem loose(nullptr);
    // Without a parent there is no dictionary to draw from, and the identity keeps its initial 0.
    EXPECT_EQ(loose.ID(), 0);
    EXPECT_EQ(field->OwningDictionary(), &dictionary);
    EXPECT_EQ(loose.OwningDictionary(), nullptr);
}

TEST_F(DictionaryItem, ParentsAndRelatedDescriptors) {
    TqxDataDictionary dictionary;
    TqxFieldDescriptor* field =
        dictionary.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    EXPECT_EQ(field->FindParent<TqxDataDictionary>(), &dictionary);
    EXPECT_EQ(field->FindParent<TqxFieldsDescriptor>(), dictionary.FieldsDescriptor());
    // The files list is not an owner of the field; the question is handed up from owner to owner
    // until one can answer it.
    EXPECT_EQ(field->FindRelated<TqxFilesDescriptor>(), dictionary.FilesDescriptor());
    // A related search begins with the item itself, whereas a parent search begins with its owner.
    EXPECT_EQ(field->FindRelated<TqxFieldDescriptor>(), field);
    TqxPersistent* none;
    // The dictionary is of the class asked for, but an item never counts as its own parent.
    EXPECT_FALSE(dictionary.FindParentOfType(TqxDataDictionary::StaticClass(), none));
    const Raised parent = raised([&] { field->GetParentOfType(TqxFileDescriptor::StaticClass()); });
    EXPECT_EQ(parent.code, qxeObjectNotFound);
    EXPECT_EQ(parent.text, "No Parent of type TqxFileDescriptor could be found");
    TqxTestItem loose(nullptr);
    const Raised related =
        raised([&] { loose.GetRelatedDescriptorOfType(TqxFilesDescriptor::StaticClass()); });
    EXPECT_EQ(related.code, qxeObjectNotFound);
    EXPECT_EQ(related.text, "No related Descriptor of type TqxFilesDescriptor could be found");
}

TEST_F(DictionaryItem, ConstraintNamesAreUniqueInTheTable) {
    TqxDataDictionary dictionary;
    TqxTestItem a(&dictionary), b(&dictionary);
    a.SetConstraintName(u"PK_Card");
    // Lookup ignores case, and so does the uniqueness check below, which refuses PK_CARD while
    // PK_Card is held.
    EXPECT_EQ(dictionary.GetConstraintByName(u"pk_card"), &a);
    const Raised taken = raised([&] { b.SetConstraintName(u"PK_CARD"); });
    EXPECT_EQ(taken.code, qxeNameNotUnique);
    EXPECT_EQ(taken.text, "Constraint name already in use: \"PK_CARD\"");
    // The refused name must not be left in the item, or it would claim a name registered to
    // another.
    EXPECT_EQ(b.ConstraintName(), u"");
    // A rename moves the registration.
    a.SetConstraintName(u"PK_Main");
    EXPECT_EQ(dictionary.GetConstraintByName(u"PK_Card"), nullptr);
    EXPECT_EQ(dictionary.GetConstraintByName(u"PK_Main"), &a);
    // The rename of a released this name, so b may now take it.
    b.SetConstraintName(u"PK_Card");
    TStringList names;
    dictionary.GetConstraints(names);
    ASSERT_EQ(names.Count(), 2);
    // PK_Main was registered before PK_Card yet comes second, so the list does not follow
    // registration order. Each entry's object is the item that carries the name.
    EXPECT_EQ(names.Strings(0), u"PK_Card");
    EXPECT_EQ(names.Objects(1), &a);
    // The empty name clears it; a bad one is refused with 10068.
    b.SetConstraintName(u"");
    EXPECT_EQ(dictionary.GetConstraintByName(u"PK_Card"), nullptr);
    const Raised bad = raised([&] { b.SetConstraintName(u"a;b"); });
    // Constraint names raise the general code qxeInvalidName, where AddField raises
    // qxeInvalidFieldName.
    EXPECT_EQ(bad.code, qxeInvalidName);
    EXPECT_EQ(bad.text, "Invalid name. \"; is not a valid character.");
    // An item that goes takes its name along.
    {
        TqxTestItem c(&dictionary);
        c.SetConstraintName(u"Temp");
    }
    EXPECT_EQ(dictionary.GetConstraintByName(u"Temp"), nullptr);
}

TEST_F(DictionaryItem, AFailedRenameKeepsTheOldConstraintName) {
    TqxStubbornDictionary dictionary;
    TqxTestItem a(&dictionary);
    a.SetConstraintName(u"Old");
    // Set only after Old is registered, so that the rename fails at the point where it has to let
    // go of the old name.
    dictionary.keep = u"Old";
    EXPECT_EQ(raised([&] { a.SetConstraintName(u"New"); }).code, qxeObjectInUse);
    EXPECT_EQ(a.ConstraintName(), u"Old");
    EXPECT_EQ(dictionary.GetConstraintByName(u"Old"), &a);
    // The new name must not stay behind in the table, or it would be taken without any item
    // carrying it.
    EXPECT_EQ(dictionary.GetConstraintByName(u"New"), nullptr);
    // The item is destroyed before the dictionary and drops its name on the way, so the refusal is
    // lifted first.
    dictionary.keep.clear();
}

TEST_F(DictionaryItem, ReadOnlyDictionariesRefuseChanges) {
    TqxDataDictionary dictionary;
    TqxTestItem a(&dictionary);
    a.SetConstraintName(u"Name");
    dictionary.MakeReadOnly();
    // Making the dictionary read-only also activates the caches of the items below it; making it
    // writable switches them off again.
    EXPECT_TRUE(a.CacheActive());
    // The same name needs no change; the constraint name is not guarded.
    a.SetConstraintName(u"Name");
    a.SetConstraintName(u"Other");
    // The read-only check comes first, even though there are no strings to free here.
    const Raised r = raised([&] { a.SetCustomStrings(nullptr); });
    EXPECT_EQ(r.code, qxeDictionaryReadOnly);
    // The message adds a prefix and the code in hexadecimal and decimal: $3C8C is 15500.
    EXPECT_EQ(r.message, "Orbelle: The data dictionary is read only [$3C8C/15500]");
    dictionary.MakeWritable();
    EXPECT_FALSE(a.CacheActive());
    TStringList strings;
    strings.Add(u"one");
    a.SetCustomStrings(&strings);
    EXPECT_EQ(a.CustomStrings().Strings(0), u"one");
    a.SetCustomStrings(nullptr);
    // Asked through HasCustomStrings because CustomStrings() would create an empty list on access.
    EXPECT_FALSE(a.HasCustomStrings());
}

void writeItem(TqxMemoryStream& stream, const TqxDictionaryItem& item, int32_t clientVersion) {
    TqxWriter writer(stream);
    item.SaveToWriter(writer, clientVersion);
    // Buffered values must be out before the position returns to 0, so that a reader starts at the
    // item head and finds all of it.
    writer.FlushBuffer();
    stream.SetPosition(0);
}

TEST_F(DictionaryItem, ItemHeadVersions) {
    TqxDataDictionary dictionary;
    TqxTestItem source(&dictionary);
    source.CustomStrings().Add(u"alpha");
    source.CustomStrings().Add(u"beta");
    source.SetConstraintName(u"C1");
    // The clients lie just below the limit, on it and at the engine's own version, which shows
    // that the limit itself already gets the newer head.
    for (int32_t client : {qxVersionDictionaryTree - 1, qxVersionDictionaryTree, qxEngineVersion}) {
        TqxMemoryStream stream;
        writeItem(stream, source, client);
        // With no parent the copy starts at identity 0 and has no table to register a name with,
        // so what it holds afterwards came from the stream.
        TqxTestItem copy(nullptr);
        TqxReader reader(stream);
        copy.LoadFromReader(reader);
        EXPECT_EQ(copy.CustomStrings().Count(), 2);
        EXPECT_EQ(copy.CustomStrings().Strings(1), u"beta");
        // Old clients get the head of version 1: no identity, no name.
        EXPECT_EQ(copy.ID(), client < qxVersionDictionaryTree ? 0 : source.ID()) << client;
        EXPECT_EQ(copy.ConstraintName(), client < qxVersionDictionaryTree ? u"" : u"C1");
    }
    // Version 2: custom strings and identity.
    TqxMemoryStream two;
    {
        // Written by hand, since SaveToWriter produces heads 1 and 3 only. The scope ends the
        // writer before the rewind, which must put out whatever it still buffers.
        TqxWriter writer(two);
        writer.WriteInteger(2);
        writer.WriteListBegin();
        writer.WriteString(u"x");
        writer.WriteListEnd();
        writer.WriteInteger(77);
    }
    two.SetPosition(0);
    TqxTestItem item(nullptr);
    {
        TqxReader reader(two);
        item.LoadFromReader(reader);
    }
    EXPECT_EQ(item.ID(), 77);
    // The nearest numbers outside the readable versions 1 to 3. The version alone is enough to be
    // refused, so nothing follows it in the stream.
    for (int32_t version : {0, 4}) {
        TqxMemoryStream bad;
        {
            TqxWriter writer(bad);
            writer.WriteInteger(version);
        }
        bad.SetPosition(0);
        TqxReader reader(bad);
        const Raised r = raised([&] { item.LoadFromReader(reader); });
        EXPECT_EQ(r.code, qxeIncompatibleStream);
        EXPECT_EQ(r.message, "Orbelle: Incompatible stream [$3C8A/15498]");
    }
}

TEST_F(DictionaryItem, AssignCopiesThroughAStreamAndKeepsTheIdentity) {
    TqxDataDictionary first, second;
    TqxTestItem source(&first);
    source.CustomStrings().Add(u"kept");
    source.SetConstraintName(u"Named");
    // Shifts the numbering. Both dictionaries stand at 10 when new, so source gets 11, and without
    // this item target would get 11 too and a kept identity could not be told from a copied one.
    TqxTestItem earlier(&second);
    TqxTestItem target(&second);
    target.CustomStrings().Add(u"dropped");
    const int32_t id = target.ID();
    ASSERT_NE(id, source.ID());
    target.Assign(source);
    EXPECT_EQ(target.ID(), id);
    // The strings are replaced, not merged: "dropped" is gone.
    EXPECT_EQ(target.CustomStrings().Count(), 1);
    EXPECT_EQ(target.CustomStrings().Strings(0), u"kept");
    EXPECT_EQ(target.ConstraintName(), u"Named");
    // Reading the copy back also registers the name in the target's own table; the source keeps
    // the same name in the first dictionary without a clash.
    EXPECT_EQ(second.GetConstraintByName(u"Named"), &target);
    EXPECT_EQ(TqxDictionaryItem::AssignDepth(), 0);
    // Only an item of exactly the same class is copied.
    TqxDerivedTestItem derived(nullptr);
    TqxOtherTestItem sibling(nullptr);
    EXPECT_THROW(target.Assign(derived), EConvertError);
    EXPECT_THROW(target.Assign(sibling), EConvertError);
    // Refused in both directions, so neither a derived source nor a base source will do.
    EXPECT_THROW(derived.Assign(target), EConvertError);
    // A copy that fails to read lowers the depth again.
    TqxTestItem clash(&second);
    clash.SetConstraintName(u"Clash");
    TqxTestItem named(&first);
    named.SetConstraintName(u"Clash");
    // The name is free in the first dictionary but held by clash in the second, so the error
    // arises while the copy is being read, when the depth is raised.
    EXPECT_EQ(raised([&] { target.Assign(named); }).code, qxeNameNotUnique);
    EXPECT_EQ(TqxDictionaryItem::AssignDepth(), 0);
}

TEST_F(DictionaryItem, EqualityNeedsCompatibleClasses) {
    // Both have identity 0, no strings and no name, so only the class can make a difference here.
    TqxTestItem a(nullptr), b(nullptr);
    TqxOtherTestItem other(nullptr);
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_FALSE(a.IsEqual(other));
    EXPECT_TRUE(a.diIsCompatibleWith(b));
}

TEST_F(DictionaryItem, IteratesReferencingItemsDepthFirst) {
    TqxTestItem root(nullptr), target(nullptr);
    // Children are kept in registration order, here the order of construction: root has a and b, a
    // has a1 and a2, b has b1.
    TqxTestItem a(&root), b(&root);
    TqxTestItem a1(&a), a2(&a), b1(&b);
    a1.referenced.insert(&target);
    a2.referenced.insert(&target);
    b.referenced.insert(&target);
    b1.referenced.insert(&target);
    std::vector<TqxDictionaryItem*> seen;
    auto collect = [&](TqxDictionaryItem* item, void*) {
        seen.push_back(item);
        return irContinue;
    };
    EXPECT_EQ(root.IterateReferencing(nullptr, &target, collect, false), irContinue);
    // Without recursion only a and b are asked, and a references nothing.
    EXPECT_EQ(seen, std::vector<TqxDictionaryItem*>{&b});
    seen.clear();
    // Grandchildren are reached although their parent a does not reference.
    root.IterateReferencing(nullptr, &target, collect, true);
    EXPECT_EQ(seen, (std::vector<TqxDictionaryItem*>{&a1, &a2, &b, &b1}));
    seen.clear();
    int cookie = 0;
    auto stopAtSecond = [&](TqxDictionaryItem* item, void* c) {
        EXPECT_EQ(c, &cookie);
        seen.push_back(item);
        // The second call, for a2, returns irStop from inside the subtree of a; that has to end
        // the whole walk, so b and b1 are not visited.
        return seen.size() == 2 ? irStop : irContinue;
    };
    EXPECT_EQ(root.IterateReferencing(&cookie, &target, stopAtSecond, true), irStop);
    EXPECT_EQ(seen, (std::vector<TqxDictionaryItem*>{&a1, &a2}));
    TqxTestItem lonely(nullptr);
    // With no children the callback never runs, and the result is the default irContinue.
    EXPECT_EQ(lonely.IterateReferencing(nullptr, &target, stopAtSecond, true), irContinue);
}

TEST_F(DictionaryItem, PackNeedsBubbleUp) {
    TqxTestItem root(nullptr);
    TqxTestItem child(&root);
    TqxTestItem grandchild(&child);
    EXPECT_FALSE(root.RequiresPack());
    grandchild.needsPack = true;
    // The need climbs two levels, through a child that has none of its own.
    EXPECT_TRUE(root.RequiresPack());
    EXPECT_EQ(root.ChildCount(), 1u);
    EXPECT_EQ(root.Child(0), &child);
}

TEST_F(DictionaryItem, ChildrenUnregisterWhenTheyGo) {
    TqxTestItem root(nullptr);
    {
        TqxTestItem a(&root);
        TqxTestItem b(&root);
        EXPECT_EQ(root.ChildCount(), 2u);
    }
    // Each item removed itself from the parent's list at the end of the scope; otherwise root
    // would hold dangling pointers.
    EXPECT_EQ(root.ChildCount(), 0u);
}

// Numbers of fields, files and indices follow the entries they name.
TEST(FollowNumber, FollowsInsertionsRemovalsAndMovesWithoutWrapping) {
    struct Case {
        int32_t number, old, moved, expected;
    };
    // Rows give the number kept, the old and new place of the entry, and the result. In 3, 1, 5
    // entry 1 leaves from below 3 and lands above it, so 3 becomes 2; in 3, 5, 1 it arrives from
    // above and 3 becomes 4. In 3, 1, 2 it stays below, and nothing changes.
    const Case cases[] = {
        {3, -1, 3, 4},
        {3, -1, 4, 3},
        {3, -1, 0, 4}, // inserted before, after, first
        {3, 3, -1, -1},
        {3, 1, -1, 2},
        {3, 5, -1, 3}, // removed: itself, before, after
        {3, 3, 7, 7},
        {3, 1, 5, 2},
        {3, 5, 1, 4}, // moved: itself, across, back
        {3, 1, 2, 3},
        {3, 6, 5, 3},
        {-1, -1, 0, -1},               // moves beside it; no entry
        {INT32_MAX, -1, 0, INT32_MAX}, // a stored extreme never wraps
    };
    // The row -1, -1, 0 depends on negative numbers being handled first: the old place equals the
    // number, and a plain match would return 0. For INT32_MAX an insertion below would add 1 and
    // overflow, so the number stays.
    for (const Case& c : cases)
        EXPECT_EQ(qxFollowNumber(c.number, c.old, c.moved), c.expected)
            << c.number << " " << c.old << " -> " << c.moved;
}

} // namespace qxsdDictionaryItem_test
