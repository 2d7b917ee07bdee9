/*
 * These tests pin down the key descriptors: the arithmetic of key lengths, the editing of key
 * field lists, validity checks, and the stream bodies for current and old clients. Nearly every
 * test adds fields to a dictionary, gets a composite key from an index of that dictionary and then
 * reads values or expected engine errors back. Field numbers follow the order of the AddField
 * calls from 0, so the numbers given to Add depend on that order. Keys built with a null parent
 * stand outside any dictionary and show what works without fields. Stream tests write into a
 * memory stream, rewind it and load it into a second descriptor, often one that already holds
 * settings the load has to replace.
 */
#include "engine/sd/keys/qxsdKeyDescriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/sd/keys/qxsdCANExpr.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdKeyDescriptor_test {

class KeyDescriptors : public TqxDictionaryTest {
protected:
    // The name comes from the current index count (I0, I1 and so on), so several keys in one test
    // get different index names. The cast is unchecked: aKeyClass must be TqxCompKeyDescriptor or
    // a class derived from it, never the reference key class.
    TqxCompKeyDescriptor& NewKey(const TqxClass* aKeyClass = nullptr) {
        return static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"I" + qxIntToStr(indices.IndexCount()), 0, idNone, u"", aKeyClass)
                 ->KeyDescriptor());
    }

    // Both members are built from the base fixture's dictionary. As members of the derived class
    // they are also destroyed before it, so the indices never outlive the dictionary they point
    // to.
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    TqxMainIndicesDescriptor indices{&dictionary, "Indices"};
};

TEST_F(KeyDescriptors, KeyLengthsOfCompositeKeys) {
    fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
    fields.AddField(u"Name", u"", qxtShortString, 10, 0, true);
    TqxCompKeyDescriptor& key = NewKey();
    key.Add(0);
    key.Add_2(u"name");
    // Int32 takes 4 bytes, a ShortString of 10 units takes 11, and two key fields need (2 + 7) div
    // 8 = 1 flag byte. The flag byte counts even though both fields are required; only the no-null
    // class drops it.
    EXPECT_EQ(key.KeyLength(), 4 + 11 + 1);

    TqxCompKeyDescriptor& noNull = NewKey(&TqxNoNullCompKeyDescriptor::StaticClass());
    noNull.Add(0);
    noNull.Add(1);
    EXPECT_EQ(noNull.KeyLength(), 15);

    // Nine key fields are the smallest count that needs a second flag byte: (9 + 7) div 8 = 2. The
    // new fields get the numbers 2 to 10, as Id and Name hold 0 and 1.
    for (int i = 0; i < 9; ++i)
        fields.AddField(u"N" + qxIntToStr(i), u"", qxtInt32, 0, 0, false);
    TqxCompKeyDescriptor& nine = NewKey();
    for (int i = 0; i < 9; ++i)
        nine.Add(2 + i);
    EXPECT_EQ(nine.KeyLength(), 36 + 2);

    TqxRefKeyDescriptor reference(nullptr);
    EXPECT_EQ(reference.KeyLength(), 8);
    EXPECT_FALSE(reference.CanContainNulls());
}

TEST_F(KeyDescriptors, KeyPartLengthsWithOverrides) {
    fields.AddField(u"S", u"", qxtShortString, 30, 0, false);
    fields.AddField(u"W", u"", qxtWideString, 30, 0, false);
    fields.AddField(u"B", u"", qxtByteArray, 20, 0, false);
    fields.AddField(u"I", u"", qxtInt32, 0, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    TqxKeyFieldDescriptor* s = key.Add(0);
    TqxKeyFieldDescriptor* w = key.Add(1);
    TqxKeyFieldDescriptor* b = key.Add(2);
    TqxKeyFieldDescriptor* i = key.Add(3);
    // One flag byte, then 30 + 1 for the ShortString and (30 + 1) * 2 = 62 for the WideString.
    // This call also fills the cached length, without which the last check of the test could not
    // show that the overrides reset it.
    EXPECT_EQ(key.KeyLength(), 1 + 31 + 62 + 20 + 4);

    // The character override gives 10 + 1 = 11, but the larger byte override wins, even though 40
    // exceeds the field's own 31 bytes. With the byte override back at 0, the 11 shows again.
    s->SetOverrideLengthChars(10);
    s->SetOverrideLengthBytes(40);
    EXPECT_EQ(s->KeyPartLength(), 40);
    s->SetOverrideLengthBytes(0);
    EXPECT_EQ(s->KeyPartLength(), 11);
    EXPECT_EQ(s->KeyPartChars(), 10);
    // A character override outside 1..U-1 is no override.
    s->SetOverrideLengthChars(30);
    EXPECT_EQ(s->KeyPartLength(), 31);

    // A WideString ignores the byte override, so the result is (10 + 1) * 2 = 22 and not 100.
    w->SetOverrideLengthChars(10);
    w->SetOverrideLengthBytes(100);
    EXPECT_EQ(w->KeyPartLength(), 22);

    // For a ByteArray of 20 bytes an override counts only from 1 to 19. So 8 shortens the part,
    // while 20 is no override and gives the full length.
    b->SetOverrideLengthBytes(8);
    EXPECT_EQ(b->KeyPartLength(), 8);
    b->SetOverrideLengthBytes(20);
    EXPECT_EQ(b->KeyPartLength(), 20);
    EXPECT_EQ(i->KeyPartChars(), 0);
    // The cached length followed every override.
    EXPECT_EQ(key.KeyLength(), 1 + 31 + 22 + 20 + 4);
}

TEST_F(KeyDescriptors, UnchangedOverrideNeedsNoWritableDictionary) {
    fields.AddField(u"S", u"", qxtShortString, 30, 0, false);
    TqxKeyFieldDescriptor* s = NewKey().Add(0);
    s->SetOverrideLengthChars(10);
    dictionary.MakeReadOnly();
    // Setting the value already held returns before the read-only check, so it passes here; the
    // different value 11 reaches the check and is refused.
    EXPECT_NO_THROW(s->SetOverrideLengthChars(10));
    EXPECT_EQ(engineError([&] { s->SetOverrideLengthChars(11); }).first, qxeDictionaryReadOnly);
    dictionary.MakeWritable();
}

TEST_F(KeyDescriptors, KeyFieldsFollowFieldRenumbering) {
    for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E", u"F"})
        fields.AddField(name, u"", qxtInt32, 0, 0, false);
    // The key field starts on D, number 3 of A to F. The steps below shift D's number in turn, and
    // the key field has to follow the field rather than keep the number.
    TqxKeyFieldDescriptor* k = NewKey().Add(3);
    EXPECT_EQ(engineError([&] { fields.RemoveField(3); }),
              std::make_pair(qxeObjectInUse,
                             std::string("Cannot remove field D because it is still referenced "
                                         "by an index")));
    // The refused removal must leave both the field list and the key field's number as they were.
    EXPECT_EQ(fields.FieldCount(), 6);
    EXPECT_EQ(k->FieldNumber(), 3);

    // Removing B, which lies before D, lowers D from 3 to 2. Moving F from 4 to the front gives F,
    // A, C, D, E, so D is 3 again, and inserting G at 0 makes it 4.
    fields.RemoveField(1);
    EXPECT_EQ(k->FieldNumber(), 2);
    fields.MoveField(4, 0);
    EXPECT_EQ(k->FieldNumber(), 3);
    fields.InsertFieldAt(0, u"G", u"", qxtInt32, 0, 0, false);
    EXPECT_EQ(k->FieldNumber(), 4);
    EXPECT_EQ(k->Field()->Name(), u"D");

    // A key field of the enclosing field ignores renumbering.
    TqxKeyFieldDescriptor* enclosing = NewKey().Add(qxEnclosingFieldNumber);
    fields.RemoveField(0);
    EXPECT_EQ(enclosing->FieldNumber(), qxEnclosingFieldNumber);
}

TEST_F(KeyDescriptors, ValidityChecks) {
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"B", u"", qxtInt32, 0, 0, true);
    TqxCompKeyDescriptor& key = NewKey();
    EXPECT_EQ(engineError([&] { key.CheckValid(false); }),
              std::make_pair(qxeInvalidDescriptor,
                             std::string("Composite key requires a minimum of one field")));
    // Add takes a number that no field has; only CheckValid reports it. This lets a key be filled
    // first and checked when complete.
    key.Add(5);
    EXPECT_EQ(engineError([&] { key.CheckValid(false); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Invalid field number: 5")));
    key.ckdGetKeyField(0)->SetFieldNumber(0);
    EXPECT_NO_THROW(key.CheckValid(false));

    TqxCompKeyDescriptor& noNull = NewKey(&TqxNoNullCompKeyDescriptor::StaticClass());
    noNull.Add(1);
    EXPECT_NO_THROW(noNull.CheckValid(false));
    // Field A is optional. Add accepts it in a no-null key as well, and the rule that each field
    // be required is enforced by CheckValid.
    noNull.Add(0);
    EXPECT_EQ(
        engineError([&] { noNull.CheckValid(false); }),
        std::make_pair(qxeInvalidDescriptor, std::string("Field \"A\" is not marked as required")));

    // Outside a dictionary nothing can be checked against fields.
    TqxCompKeyDescriptor loose(nullptr);
    loose.Add(42);
    EXPECT_NO_THROW(loose.CheckValid(false));
    // Unlike an ordinary number, qxEnclosingFieldNumber is refused even outside a dictionary when
    // no field descriptor encloses the key.
    TqxCompKeyDescriptor enclosing(nullptr);
    enclosing.Add(qxEnclosingFieldNumber);
    EXPECT_EQ(engineError([&] { enclosing.CheckValid(false); }).first, qxeInvalidDescriptorNumber);

    // Null capability: nulls filtered out, or a required field.
    EXPECT_TRUE(key.CanContainNulls());
    // A is optional, so the key could hold nulls until records with a null A are left out of the
    // index. The no-null key's first part needs no such setting, because its field B is required.
    key.ckdGetKeyField(0)->SetNullBehaviour(nbFilterNull);
    EXPECT_FALSE(key.CanContainNulls());
    EXPECT_FALSE(noNull.ckdGetKeyField(0)->CanContainNulls());
}

TEST_F(KeyDescriptors, ListOperations) {
    for (const char16_t* name : {u"A", u"B", u"C"})
        fields.AddField(name, u"", qxtInt32, 0, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    // The order goes from A to C, A after the insert at 0, then to C, B, A. Move(0, 2) gives B, A,
    // C, and Delete(0) leaves A, C.
    key.Add(0);
    key.Insert_2(0, u"C", &TqxTextKeyFieldDescriptor::StaticClass());
    key.Insert(1, 1);
    EXPECT_EQ(key.ckdGetKeyField(0)->FieldNumber(), 2);
    EXPECT_STREQ(u8(key.ckdGetKeyField(0)->ClassName()).c_str(), "TqxTextKeyFieldDescriptor");
    key.Move(0, 2);
    EXPECT_EQ(key.ckdGetKeyField(2)->FieldNumber(), 2);
    key.Delete(0);
    EXPECT_EQ(key.KeyFieldCount(), 2);
    EXPECT_EQ(key.ckdGetKeyField(0)->FieldNumber(), 0);
    // An unknown name is not an error inside a dictionary: a key field with number -1 is still
    // appended. Only a key that finds no fields descriptor, like the loose one below, raises
    // qxeObjectNotFound.
    EXPECT_EQ(key.Add_2(u"nope")->FieldNumber(), -1);
    EXPECT_EQ(engineError([&] { key.Delete(9); }).first, qxeInvalidDescriptorNumber);
    key.Clear();
    EXPECT_EQ(key.KeyFieldCount(), 0);
    // With no key fields the flag bytes vanish too, as (0 + 7) div 8 is 0.
    EXPECT_EQ(key.KeyLength(), 0);
    TqxCompKeyDescriptor loose(nullptr);
    EXPECT_EQ(engineError([&] { loose.Add_2(u"A"); }).first, qxeObjectNotFound);
}

TEST_F(KeyDescriptors, StreamRoundTripKeepsEveryKeyFieldSetting) {
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"S", u"", qxtShortString, 20, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    // The settings below differ from the defaults of a new key field, so a value lost on the way
    // to the copy would show.
    TqxKeyFieldDescriptor* a = key.Add(0);
    a->SetAscending(false);
    a->SetNullBehaviour(nbAsAscend);
    a->SetDescription(u"first");
    a->SetKeyFieldEngine(u"NumbersOnly");
    auto* s = static_cast<TqxTextKeyFieldDescriptor*>(
        key.Add(1, &TqxExtTextKeyFieldDescriptor::StaticClass()));
    s->SetIgnoreCase(true);
    s->SetOverrideLengthChars(5);
    s->AddLocaleDescriptor()->SetLocale(1045);
    TqxCANExprBuilder b;
    key.SetFilter(std::make_unique<TqxSimpleExpressionFilterDescriptor>(
        b.Build(b.Compare(qxcoEqual, false, 0, b.Field(1, "A"), b.Int32Constant(5))), 1250));

    TqxCompKeyDescriptor& copy = NewKey();
    copy.Assign(key);
    EXPECT_TRUE(copy.IsEqual(key));
    ASSERT_EQ(copy.KeyFieldCount(), 2);
    // The getters are checked besides IsEqual, so a setting that both the copying and the
    // comparison missed would still be noticed here.
    const TqxKeyFieldDescriptor* ca = copy.ckdGetKeyField(0);
    EXPECT_FALSE(ca->Ascending());
    EXPECT_EQ(ca->NullBehaviour(), nbAsAscend);
    EXPECT_EQ(ca->KeyFieldEngine(), u"NumbersOnly");
    // The dynamic cast checks that the key field's class came across, not just its values; a plain
    // text key field would fail it.
    const auto* cs = dynamic_cast<const TqxExtTextKeyFieldDescriptor*>(copy.ckdGetKeyField(1));
    ASSERT_NE(cs, nullptr);
    EXPECT_TRUE(cs->IgnoreCase());
    EXPECT_EQ(cs->OverrideLengthChars(), 5);
    ASSERT_NE(cs->LocaleDescriptor(), nullptr);
    EXPECT_EQ(cs->LocaleDescriptor()->Locale(), 1045u);
    const auto* filter = dynamic_cast<const TqxSimpleExpressionFilterDescriptor*>(copy.Filter());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->Expression(),
              static_cast<const TqxSimpleExpressionFilterDescriptor*>(key.Filter())->Expression());
    EXPECT_EQ(filter->CodePage(), 1250);

    // Changing the source must make the two keys differ, which shows that IsEqual looks into the
    // key fields and that the copy has key fields of its own.
    a->SetNullBehaviour(nbBottom);
    EXPECT_FALSE(copy.IsEqual(key));
}

TEST_F(KeyDescriptors, OldClientsGetTheOldBodies) {
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    key.Add(0);
    // No filter, no "BKD": reading such a stream leaves no filter.
    TqxMemoryStream old;
    {
        TqxWriter w(old);
        key.SaveToWriter(w, qxVersionDictionaryTree - 1);
    }
    TqxCANExprBuilder b;
    TqxCompKeyDescriptor& target = NewKey();
    // The target gets a filter first, so the nullptr seen after loading proves that the load
    // removed it.
    target.SetFilter(
        std::make_unique<TqxSimpleExpressionFilterDescriptor>(b.Build(b.Continue(1)), -1));
    old.SetPosition(0);
    {
        TqxReader r(old);
        target.LoadFromReader(r);
    }
    EXPECT_EQ(target.Filter(), nullptr);
    EXPECT_EQ(target.KeyFieldCount(), 1);

    // What an old client cannot hold is refused.
    TqxMemoryStream sink;
    TqxWriter w(sink);
    // Each attempt below leaves just one thing the old body cannot hold: a filter, then a byte
    // override, then a locale. The previous one is taken away first, or it could cause the
    // expected error by itself.
    target.SetFilter(
        std::make_unique<TqxSimpleExpressionFilterDescriptor>(b.Build(b.Continue(1)), -1));
    EXPECT_EQ(engineError([&] { target.SaveToWriter(w, qxVersionDictionaryTree - 1); }).first,
              qxeIncompatibleVersion);
    target.SetFilter(nullptr);
    target.ckdGetKeyField(0)->SetOverrideLengthBytes(2);
    EXPECT_EQ(engineError([&] { target.SaveToWriter(w, qxVersionDictionaryTree - 1); }).first,
              qxeIncompatibleVersion);
    target.ckdGetKeyField(0)->SetOverrideLengthBytes(0);
    // A plain key field has no old form for its own locale, so the writer refuses. The extended
    // text key field does have one, as the next test shows.
    target.ckdGetKeyField(0)->AddLocaleDescriptor();
    EXPECT_EQ(engineError([&] { target.SaveToWriter(w, qxVersionDictionaryTree - 1); }).first,
              qxeIncompatibleVersion);
}

TEST_F(KeyDescriptors, ExtendedTextKeyFieldOldLocaleForm) {
    TqxCompKeyDescriptor key(nullptr);
    auto* field = key.Add(0, &TqxExtTextKeyFieldDescriptor::StaticClass());
    TqxLocaleDescriptor* locale = field->AddLocaleDescriptor();
    locale->SetLocale(1045);
    locale->SetFlags(qxLocaleIgnoreNonSpace | qxLocaleIgnoreWidth);

    // Returns the Integer that follows the key field's body. Getting 777 back means the reader
    // consumed exactly that body, as one value too few or too many would leave it elsewhere.
    // aAppendBooleans suits only a source without a locale, whose body ends with the id 0.
    auto roundTrip = [](TqxKeyFieldDescriptor& source, TqxKeyFieldDescriptor& target,
                        bool aAppendBooleans) {
        TqxMemoryStream stream;
        {
            TqxWriter w(stream);
            source.SaveToWriter(w, qxVersionDictionaryTree - 1);
            if (aAppendBooleans)
                for (int i = 0; i < 5; ++i)
                    w.WriteBoolean(false);
            // The marker is an Integer on purpose: after an id of 0 the reader looks whether a
            // Boolean comes next, and must leave any other value alone.
            w.WriteInteger(777);
        }
        stream.SetPosition(0);
        TqxReader r(stream);
        target.LoadFromReader(r);
        return r.ReadInteger();
    };

    auto* copy = key.Add(0, &TqxExtTextKeyFieldDescriptor::StaticClass());
    EXPECT_EQ(roundTrip(*field, *copy, false), 777);
    ASSERT_NE(copy->LocaleDescriptor(), nullptr);
    EXPECT_EQ(copy->LocaleDescriptor()->Locale(), 1045u);
    // Two of the five flags are set and three are not, so a wrong order of the Booleans on either
    // side would be likely to show.
    EXPECT_EQ(copy->LocaleDescriptor()->Flags(), qxLocaleIgnoreNonSpace | qxLocaleIgnoreWidth);

    // Without a locale the writer puts the id 0 alone; the reader takes that,
    // and also five Booleans after it as other writers put them.
    field->RemoveLocaleDescriptor();
    EXPECT_EQ(roundTrip(*field, *copy, false), 777);
    EXPECT_EQ(copy->LocaleDescriptor(), nullptr);
    // The copy gets a locale again, so that the second load also has one to remove.
    copy->AddLocaleDescriptor();
    EXPECT_EQ(roundTrip(*field, *copy, true), 777);
    EXPECT_EQ(copy->LocaleDescriptor(), nullptr);

    // A storage code page has no old form.
    field->AddLocaleDescriptor()->SetOverrideStorageCodePage(1252);
    TqxMemoryStream sink;
    TqxWriter w(sink);
    EXPECT_EQ(engineError([&] { field->SaveToWriter(w, qxVersionDictionaryTree - 1); }).first,
              qxeIncompatibleVersion);
}

TEST_F(KeyDescriptors, ReadersRefuseUnknownVersionsAndClasses) {
    // Writes a well-formed item head and then the given body, and returns the error code and
    // message of loading it. The head must match what the item reader takes, otherwise the load
    // would fail before it reached the body under test.
    auto load = [](TqxDictionaryItem& item, const std::function<void(TqxWriter&)>& body) {
        TqxMemoryStream stream;
        {
            TqxWriter w(stream);
            w.WriteInteger(3); // item head
            w.WriteListBegin();
            w.WriteListEnd();
            w.WriteInteger(0);
            w.WriteString(u"");
            body(w);
        }
        stream.SetPosition(0);
        TqxReader r(stream);
        return engineError([&] { item.LoadFromReader(r); });
    };
    TqxCompKeyDescriptor key(nullptr);
    EXPECT_EQ(load(key, [](TqxWriter& w) { w.WriteIdent(u"XYZ"); }).first, qxeIncompatibleStream);
    EXPECT_EQ(load(key,
                   [](TqxWriter& w) {
                       w.WriteIdent(u"BKD");
                       w.WriteInteger(2);
                   })
                  .first,
              qxeIncompatibleStream);
    EXPECT_EQ(load(key,
                   [](TqxWriter& w) {
                       w.WriteIdent(u"BKD");
                       w.WriteInteger(1);
                       w.WriteBoolean(true);
                       // The filter is announced with a million bytes, but the stream ends here. A
                       // length that the stream cannot supply has to be reported as an
                       // incompatible stream.
                       w.WriteInteger(1000000);
                   })
                  .first,
              qxeIncompatibleStream);
    EXPECT_EQ(load(key,
                   [](TqxWriter& w) {
                       w.WriteIdent(u"BKD");
                       // In order: the base version, no filter, the composite version, one key
                       // field and its class name. All are valid up to the name, so the error can
                       // come only from looking up the class.
                       w.WriteInteger(1);
                       w.WriteBoolean(false);
                       w.WriteInteger(1);
                       w.WriteInteger(1);
                       w.WriteString(u"TqxNoSuchKeyField");
                   }),
              std::make_pair(qxeUnsupportedDescriptor,
                             std::string("KeyFieldDescriptor class is not supported: "
                                         "TqxNoSuchKeyField")));
    TqxRefKeyDescriptor reference(nullptr);
    EXPECT_EQ(load(reference, [](TqxWriter& w) { w.WriteInteger(2); }).first,
              qxeIncompatibleStream);
    TqxKeyFieldDescriptor* field = key.Add(0);
    // Key field bodies exist in versions 1 and 2, so 3 is the first to be refused.
    EXPECT_EQ(load(*field, [](TqxWriter& w) { w.WriteInteger(3); }).first, qxeIncompatibleStream);
}

TEST_F(KeyDescriptors, TextKeysOfAChangedCollationNeedAPack) {
    TqxLocaleDescriptor* locale = dictionary.AddLocaleDescriptor();
    locale->SetLocale(1045);
    fields.AddField(u"S", u"", qxtShortString, 10, 0, false);
    fields.AddField(u"I", u"", qxtInt32, 0, 0, false);
    TqxCompKeyDescriptor& key = NewKey();
    TqxKeyFieldDescriptor* text = key.Add(0);
    TqxKeyFieldDescriptor* number = key.Add(1);
    // Neither the key field nor its field has a locale, so the dictionary's one is found by
    // inheritance.
    EXPECT_EQ(text->UsedLocaleDescriptor(), locale);
    EXPECT_FALSE(text->diRequiresPack());

    // A build version that is not this machine's.
    {
        TqxMemoryStream other;
        {
            TqxWriter w(other);
            w.WriteInteger(3);
            w.WriteListBegin();
            w.WriteListEnd();
            w.WriteInteger(locale->ID());
            w.WriteString(u"");
            w.WriteInteger(2);
            w.WriteInteger(1045);
            for (int i = 0; i < 5; ++i)
                w.WriteBoolean(false);
            w.WriteInteger(0);
            w.WriteBoolean(true);
            w.WriteInteger(1);
            w.WriteInteger(2);
            w.WriteInteger(1045);
            w.WriteGuid(TGUID{});
        }
        other.SetPosition(0);
        TqxReader r(other);
        // Loading into the existing descriptor replaces its contents in place. The key field
        // already resolves to this object, so it sees the new build version without any change to
        // itself.
        locale->LoadFromReader(r);
    }
    EXPECT_TRUE(text->diRequiresPack());
    // The number lies in the same key under the same dictionary locale, but its order does not
    // depend on collation.
    EXPECT_FALSE(number->diRequiresPack());
    // One affected text part is enough to make the whole set of indices ask for a pack.
    EXPECT_TRUE(indices.RequiresPack());
    // The key engines mark the text part, not the number.
    const TqxCompositeKeyLayout layout(key, fields);
    // Engine positions follow the key fields, so 0 is the text part and 1 the number. The layout
    // as a whole counts as changed as soon as one part does.
    EXPECT_TRUE(layout.Engine(0).NLSVersionChanged());
    EXPECT_FALSE(layout.Engine(1).NLSVersionChanged());
    EXPECT_TRUE(layout.NLSVersionChanged());
}

} // namespace qxsdKeyDescriptor_test
