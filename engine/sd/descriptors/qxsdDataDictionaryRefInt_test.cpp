/*
 * Exercises the referential-integrity descriptors of a data dictionary: building and editing them,
 * comparing and validating them, and streaming them for clients on both sides of the version where
 * the layout changes. The RefIntegrity fixture works on single descriptor bodies through save and
 * load, RefIntegrityTargets adds nested tables so that cursor paths can be resolved, and the last
 * fixture sends entire dictionaries through WriteToStream and ReadFromStream. Fill and Build
 * append references in a fixed order and the tests address them by position, so reordering either
 * one changes what the expectations look at. Streams written by hand must list their values in
 * exactly the order the readers take them, with a version number before each class's part.
 */
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdDataDictionaryRefInt_test {

// The item head of a client from 20000 on, with no custom strings.
void writeHead(TqxWriter& aWriter) {
    // The five values are the head's version, an empty list for the custom strings, the identity 0
    // and an empty constraint name. Each hand-written part has to start with them, or its own
    // version number would be read from the wrong place.
    aWriter.WriteInteger(3);
    aWriter.WriteListBegin();
    aWriter.WriteListEnd();
    aWriter.WriteInteger(0);
    aWriter.WriteString(u"");
}

// The item head as written for the client: version 1 below 20000, else 3
// with the identity and the constraint name.
void readHead(TqxReader& aReader, int32_t aClientVersion) {
    const bool old = aClientVersion < qxVersionDictionaryTree;
    // Checks the version and that the list is empty, since the end of the list is read right after
    // its start. The identity and constraint name are consumed but not compared; they are read to
    // bring the reader to the next part.
    EXPECT_EQ(aReader.ReadInteger(), old ? 1 : 3);
    aReader.ReadListBegin();
    aReader.ReadListEnd();
    if (!old) {
        aReader.ReadInteger();
        aReader.ReadString();
    }
}

// Returns the same stream, so the call can stand inside an expression. It is needed because
// writing leaves the position behind the last byte, where a reader would find nothing.
TqxMemoryStream& rewound(TqxMemoryStream& aStream) {
    aStream.SetPosition(0);
    return aStream;
}

// Writes one descriptor's body at the stream's current position. The flush moves what the writer
// still buffers into the stream, so callers can measure or read it at once; if SaveToWriter
// throws, the flush is skipped and the exception reaches the caller.
template <class T>
void save(const T& aDescriptor, TqxMemoryStream& aStream, int32_t aClientVersion) {
    TqxWriter writer(aStream);
    aDescriptor.SaveToWriter(writer, aClientVersion);
    writer.FlushBuffer();
}

// Rewinds before reading, so a stream that was just written, or one that was already loaded, can
// be passed as it is. The target is not emptied first, and a second load into the same descriptor
// adds to it.
template <class T>
void load(T& aDescriptor, TqxMemoryStream& aStream) {
    TqxReader reader(rewound(aStream));
    aDescriptor.LoadFromReader(reader);
}

// A table with the fields A, B, C and its referential-integrity descriptor.
class RefIntegrity : public TqxDictionaryTest {
protected:
    // The base fixture is set up first. The fields then get the numbers 0 for A, 1 for B and 2 for
    // C, which the field sources below refer to.
    void SetUp() override {
        TqxDictionaryTest::SetUp();
        dictionary.SetBaseName(u"Orders");
        for (const char16_t* name : {u"A", u"B", u"C"})
            fields.AddField(name, u"", qxtInt32, 0, 0, false);
    }

    // Appends a reference to the fixture's own dictionary. With a null cursor class the reference
    // gets a table cursor, so callers may cast TargetCursor() to that class.
    TqxReferenceDescriptor& NewReference(const TqxClass* aCursorClass = nullptr) {
        return *refInt().AddReference(nullptr, aCursorClass);
    }
    // Creates the descriptor on the first call and returns that same object on later ones, so
    // tests can call it repeatedly without keeping the result.
    TqxRefIntegrityDescriptor& refInt() { return qxEnsureRefIntegrityDescriptor(dictionary); }

    // Every kind of part: three cursors, sources with and without skip on
    // null, every action class.
    void Fill(TqxRefIntegrityDescriptor& aRefInt, bool aNewClientOnly) {
        // The three references end up at positions 0 (table cursor), 1 (clone cursor) and 2
        // (relative cursor). With aNewClientOnly the password and two skip-on-null flags are set,
        // which a client below qxVersionDictionaryTree cannot be sent.
        TqxReferenceDescriptor& toTable = *aRefInt.AddReference();
        auto& table = static_cast<TqxTableTargetCursorDescriptor&>(*toTable.TargetCursor());
        table.SetTableName(u"Customers");
        if (aNewClientOnly)
            table.SetPassword(u"hasło");
        toTable.SetTargetIndex(u"ById");
        // Uses field numbers 2, 1 and 0 for the three references. Several tests fill dictionaries
        // that have no fields at all; this works because loading and comparing do not check the
        // numbers, which is left to CheckValid.
        static_cast<TqxFieldSourceDescriptor*>(toTable.AddSource())->SetFieldNumber(2);
        toTable.AddAction(&TqxTargetRequiredActionDescriptor::StaticClass());

        TqxReferenceDescriptor& toSelf =
            *aRefInt.AddReference(nullptr, &TqxCloneTargetCursorDescriptor::StaticClass());
        toSelf.SetTargetIndex(u"ByParent");
        auto* source = static_cast<TqxFieldSourceDescriptor*>(toSelf.AddSource());
        source->SetFieldNumber(1);
        source->SetSkipOnNull(aNewClientOnly);
        for (const TqxClass* cls : actionClasses) {
            toSelf.AddAction(cls)->SetSkipOnNull(aNewClientOnly);
            // Clearing the parameter here leaves the flag on the first action alone, so a reader
            // that gave one action's flag to its neighbours would not go unnoticed where the flags
            // are inspected.
            aNewClientOnly = false;
        }

        TqxReferenceDescriptor& toNested =
            *aRefInt.AddReference(nullptr, &TqxRelativeTargetCursorDescriptor::StaticClass());
        static_cast<TqxRelativeTargetCursorDescriptor&>(*toNested.TargetCursor())
            .SetTableName(u".:Lines");
        static_cast<TqxFieldSourceDescriptor*>(toNested.AddSource())->SetFieldNumber(0);
    }

    // The order matters: Fill adds the actions in this sequence, and the streaming test compares
    // Action(i) with entry i. The equality cases also count on the cascading delete being at
    // position 0.
    const std::vector<const TqxClass*> actionClasses = {
        &TqxCascadeDeleteActionDescriptor::StaticClass(),
        &TqxClearDeleteActionDescriptor::StaticClass(),
        &TqxSetDefaultDeleteActionDescriptor::StaticClass(),
        &TqxBlockDeleteActionDescriptor::StaticClass(),
        &TqxCascadeModifyActionDescriptor::StaticClass(),
        &TqxClearModifyActionDescriptor::StaticClass(),
        &TqxSetDefaultModifyActionDescriptor::StaticClass(),
        &TqxBlockModifyActionDescriptor::StaticClass(),
        &TqxTargetRequiredActionDescriptor::StaticClass(),
    };

    // Bound when the fixture is constructed, before SetUp adds the fields through it.
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
};

// Leaving out the class selects a default for each kind of part: a table cursor, a field source
// and a blocking delete action. Other tests cast the results of these calls without a check, so
// changing a default breaks them as well.
TEST_F(RefIntegrity, AddingWithoutClassesMakesTheDefaults) {
    EXPECT_EQ(qxFindRefIntegrityDescriptor(dictionary), nullptr);
    TqxRefIntegrityDescriptor& descriptor = refInt();
    EXPECT_EQ(&refInt(), &descriptor);
    EXPECT_EQ(qxFindRefIntegrityDescriptor(dictionary), &descriptor);
    EXPECT_EQ(descriptor.Name(), qxRefIntegrityDescriptorName);

    TqxReferenceDescriptor& reference = *descriptor.AddReference();
    EXPECT_EQ(reference.ClassName(), u"TqxReferenceDescriptor");
    EXPECT_EQ(reference.TargetCursor()->ClassName(), u"TqxTableTargetCursorDescriptor");
    TqxBaseSourceDescriptor* source = reference.AddSource();
    EXPECT_EQ(source->ClassName(), u"TqxFieldSourceDescriptor");
    // A new field source starts at -1, meaning that it names no field yet. CheckValid refuses it
    // until a number is set.
    EXPECT_EQ(static_cast<TqxFieldSourceDescriptor*>(source)->FieldNumber(), -1);
    EXPECT_FALSE(source->SkipOnNull());
    EXPECT_EQ(reference.AddAction()->ClassName(), u"TqxBlockDeleteActionDescriptor");
    // Every part hangs below its owner, so that it finds the table's fields.
    EXPECT_EQ(source->GetOwner(), &reference);
    EXPECT_EQ(reference.GetOwner(), &descriptor);
    EXPECT_EQ(reference.TargetCursor()->GetOwner(), &reference);

    // A class of another family is not made.
    EXPECT_EQ(engineMessage([&] { reference.AddAction(&TqxFieldSourceDescriptor::StaticClass()); }),
              std::make_pair(qxeUnsupportedDescriptor,
                             std::string("ActionDescriptor class is not supported: "
                                         "TqxFieldSourceDescriptor")));
    // An abstract base class is refused just like one of a foreign family. The count checked
    // afterwards is still 1, so the refused call leaves no half-made reference in the list.
    EXPECT_EQ(engineMessage([&] {
                  descriptor.AddReference(nullptr, &TqxBaseTargetCursorDescriptor::StaticClass());
              }).first,
              qxeUnsupportedDescriptor);
    EXPECT_EQ(descriptor.ReferenceCount(), 1);
}

// The descriptor is looked up by its name among the custom descriptors and its class is checked
// after that. A descriptor of another class under the name therefore raises an error in both
// functions, instead of counting as absent or gaining a second entry beside it.
TEST_F(RefIntegrity, ACustomDescriptorOfAnotherClassUnderItsNameIsAnInvalidCast) {
    dictionary.CustomDescsDescriptor()->AddCustom(qxRefIntegrityDescriptorName);
    EXPECT_THROW(qxFindRefIntegrityDescriptor(dictionary), EInvalidCast);
    EXPECT_THROW(qxEnsureRefIntegrityDescriptor(dictionary), EInvalidCast);
}

TEST_F(RefIntegrity, RemovingKeepsOrderAndIgnoresWhatIsNotThere) {
    TqxRefIntegrityDescriptor& descriptor = refInt();
    TqxReferenceDescriptor* r[3];
    for (auto*& each : r)
        each = descriptor.AddReference();
    TqxReferenceDescriptor& reference = *r[0];
    TqxBaseSourceDescriptor* s[3];
    TqxBaseActionDescriptor* a[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = reference.AddSource();
        a[i] = reference.AddAction();
    }
    // The parts of a second dictionary sit at position 0 of their own lists. Passing them to the
    // first one's Remove methods shows that a pointer is matched by identity and not by its
    // position.
    TqxDataDictionary other;
    TqxRefIntegrityDescriptor& stranger = qxEnsureRefIntegrityDescriptor(other);
    TqxReferenceDescriptor* foreign = stranger.AddReference();
    TqxBaseSourceDescriptor* foreignSource = foreign->AddSource();
    TqxBaseActionDescriptor* foreignAction = foreign->AddAction();

    // With three entries the valid positions are 0 to 2, so these are one before the first, one
    // past the last and far outside. They are ignored without an error, which lets callers remove
    // without asking for the count.
    for (int32_t position : {-1, 3, 1000}) {
        descriptor.RemoveReference(position);
        reference.RemoveSource(position);
        reference.RemoveAction(position);
    }
    descriptor.RemoveReference(foreign);
    descriptor.RemoveReference(nullptr);
    reference.RemoveSource(foreignSource);
    reference.RemoveAction(foreignAction);
    EXPECT_EQ(descriptor.ReferenceCount(), 3);
    EXPECT_EQ(reference.SourceCount(), 3);
    EXPECT_EQ(reference.ActionCount(), 3);

    // The reference used below is r[0], so taking out r[1] leaves it in the list. The middle
    // source and the first action go too, after which the later entries move down: s[2] is found
    // at position 1 and a[1] at position 0.
    descriptor.RemoveReference(r[1]);
    reference.RemoveSource(int32_t(1));
    reference.RemoveAction(a[0]);
    EXPECT_EQ(descriptor.ReferenceCount(), 2);
    EXPECT_EQ(descriptor.Reference(1), r[2]);
    EXPECT_EQ(reference.SourceCount(), 2);
    EXPECT_EQ(reference.Source(1), s[2]);
    EXPECT_EQ(reference.ActionCount(), 2);
    EXPECT_EQ(reference.Action(0), a[1]);

    // Adding and removing are not guarded by the read-only state; the plain
    // fields are written directly.
    dictionary.MakeReadOnly();
    reference.SetTargetIndex(u"X");
    static_cast<TqxFieldSourceDescriptor*>(reference.Source(0))->SetFieldNumber(0);
    descriptor.AddReference()->AddSource();
    // Position 0 is the object that the variable reference stands for, so that variable must not
    // be used from here on. The call before raised the count from 2 to 3, and this one brings it
    // back to 2.
    descriptor.RemoveReference(int32_t(0));
    EXPECT_EQ(descriptor.ReferenceCount(), 2);
    dictionary.MakeWritable();
}

// Three things can refuse a write here: a malformed name, a reserved one and the read-only state.
// In each case the old value has to survive, which is checked after both groups.
TEST_F(RefIntegrity, GuardedWritersRefuseAReadOnlyDictionaryAndBadNames) {
    TqxReferenceDescriptor& toTable = NewReference();
    auto& table = static_cast<TqxTableTargetCursorDescriptor&>(*toTable.TargetCursor());
    table.SetTableName(u"Customers:Addresses");
    TqxReferenceDescriptor& toNested =
        NewReference(&TqxRelativeTargetCursorDescriptor::StaticClass());
    auto& relative = static_cast<TqxRelativeTargetCursorDescriptor&>(*toNested.TargetCursor());
    // A relative path may contain the steps . and .. and also a part beginning with a dollar sign,
    // which a table cursor rejects as reserved in the cases below.
    relative.SetTableName(u"..:$Log:.");
    EXPECT_EQ(relative.TableName(), u"..:$Log:.");

    struct Case {
        const char* what;
        std::function<void()> call;
        uint32_t code;
        std::string text;
    };
    // An empty name is reported differently by the two cursors: the table cursor says the table
    // does not exist, the relative one calls the name invalid. In the last case the trailing colon
    // of .:Lines: opens one more part, which is empty and is reported as such.
    const Case badNames[] = {
        {"reserved target table", [&] { table.SetTableName(u"$Customers"); }, qxeInvalidTableName,
         "Invalid table name. Reserved Identifier not allowed."},
        {"empty target table", [&] { table.SetTableName(u""); }, qxeTableDoesNotExist,
         "Table does not exist."},
        {"bad nested name", [&] { table.SetTableName(u"Customers:a*b"); }, qxeInvalidTableName,
         "Invalid table name. \"* is not a valid character."},
        {"empty relative path", [&] { relative.SetTableName(u""); }, qxeInvalidTableName,
         "Invalid table name. Empty string is not allowed."},
        {"bad relative part", [&] { relative.SetTableName(u".:Lines:"); }, qxeInvalidTableName,
         "Invalid table name. Empty string is not allowed."},
    };
    for (const Case& c : badNames) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(engineMessage(c.call), std::make_pair(c.code, c.text));
    }
    // The error codes are shared between the cursors, but the exception types are not: each cursor
    // class raises its own, so callers can tell them apart by type.
    EXPECT_THROW(table.SetTableName(u"$x"), EqxTableTargetCursorDescriptorException);
    EXPECT_THROW(relative.SetTableName(u"a/b"), EqxRelativeTargetCursorDescriptorException);
    EXPECT_EQ(table.TableName(), u"Customers:Addresses");
    EXPECT_EQ(relative.TableName(), u"..:$Log:.");

    dictionary.MakeReadOnly();
    // The names are well formed, so the read-only state is the reason for the refusal. In the last
    // two entries adding the part still succeeds and SetSkipOnNull is what raises, so toTable
    // gains a source and an action although the flags are refused.
    const std::function<void()> guarded[] = {
        [&] { table.SetTableName(u"Other"); },
        [&] { table.SetPassword(u"secret"); },
        [&] { relative.SetTableName(u"Other"); },
        [&] { toTable.AddSource()->SetSkipOnNull(true); },
        [&] { toTable.AddAction()->SetSkipOnNull(true); },
    };
    for (const auto& call : guarded)
        EXPECT_EQ(engineMessage(call).first, qxeDictionaryReadOnly);
    dictionary.MakeWritable();
    EXPECT_EQ(table.TableName(), u"Customers:Addresses");
    EXPECT_TRUE(table.Password().empty());
}

TEST_F(RefIntegrity, BodiesStreamBackEqualForNewAndOldClients) {
    // Covers the engine's own version, the first version with the newer layout and the last one
    // before it, so both sides of the boundary are met exactly.
    for (int32_t client : {qxEngineVersion, qxVersionDictionaryTree, qxVersionDictionaryTree - 1}) {
        SCOPED_TRACE(client);
        const bool newClient = client >= qxVersionDictionaryTree;
        TqxDataDictionary source;
        TqxRefIntegrityDescriptor& original = qxEnsureRefIntegrityDescriptor(source);
        // An old client's body is filled without password and flags, because saving it would
        // otherwise be refused instead of leaving them out.
        Fill(original, newClient);
        TqxMemoryStream stream;
        save(original, stream, client);

        TqxDataDictionary target;
        TqxRefIntegrityDescriptor& copy = qxEnsureRefIntegrityDescriptor(target);
        load(copy, stream);
        // Equality ignores passwords and skip-on-null flags, so this check alone would pass if
        // streaming lost them. That is why the password, the source's flag and the first action's
        // flag are compared one by one below.
        EXPECT_TRUE(copy.IsEqual(original));
        EXPECT_TRUE(original.IsEqual(copy));
        // An assertion rather than an expectation, because the lines after it index the references
        // and would reach past the list if some were lost.
        ASSERT_EQ(copy.ReferenceCount(), 3);
        EXPECT_EQ(copy.Reference(0)->TargetCursor()->ClassName(),
                  u"TqxTableTargetCursorDescriptor");
        EXPECT_EQ(static_cast<TqxTableTargetCursorDescriptor*>(copy.Reference(0)->TargetCursor())
                      ->Password(),
                  newClient ? u"hasło" : u"");
        EXPECT_EQ(copy.Reference(1)->TargetCursor()->ClassName(),
                  u"TqxCloneTargetCursorDescriptor");
        EXPECT_EQ(copy.Reference(1)->TargetIndex(), u"ByParent");
        EXPECT_EQ(copy.Reference(1)->Source(0)->SkipOnNull(), newClient);
        ASSERT_EQ(copy.Reference(1)->ActionCount(), int32_t(actionClasses.size()));
        for (size_t i = 0; i < actionClasses.size(); ++i)
            EXPECT_EQ(&copy.Reference(1)->Action(int32_t(i))->ClassType(), actionClasses[i]);
        EXPECT_EQ(copy.Reference(1)->Action(0)->SkipOnNull(), newClient);
        EXPECT_EQ(static_cast<TqxRelativeTargetCursorDescriptor*>(copy.Reference(2)->TargetCursor())
                      ->TableName(),
                  u".:Lines");
        EXPECT_EQ(
            static_cast<TqxFieldSourceDescriptor*>(copy.Reference(2)->Source(0))->FieldNumber(), 0);

        // Reading appends to what the descriptor holds.
        load(copy, stream);
        // The stream was rewound and read a second time without clearing the copy, so its three
        // references are followed by three more.
        EXPECT_EQ(copy.ReferenceCount(), 6);
    }
}

// Each case sets a single value that the older layout has no place for. Saving has to raise an
// error instead of dropping the value, since the old client would then enforce a different rule
// without anyone noticing.
TEST_F(RefIntegrity, WhatAnOldClientCannotReadIsRefused) {
    struct Case {
        const char* what;
        std::function<void(TqxReferenceDescriptor&)> set;
    };
    const Case cases[] = {
        {"password",
         [](TqxReferenceDescriptor& r) {
             static_cast<TqxTableTargetCursorDescriptor*>(r.TargetCursor())->SetPassword(u"pw");
         }},
        {"source skips nulls",
         [](TqxReferenceDescriptor& r) { r.AddSource()->SetSkipOnNull(true); }},
        {"action skips nulls",
         [](TqxReferenceDescriptor& r) {
             r.AddAction(&TqxCascadeModifyActionDescriptor::StaticClass())->SetSkipOnNull(true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TqxDataDictionary table;
        TqxRefIntegrityDescriptor& descriptor = qxEnsureRefIntegrityDescriptor(table);
        c.set(*descriptor.AddReference());
        TqxMemoryStream stream;
        EXPECT_EQ(
            engineMessage([&] { save(descriptor, stream, qxVersionDictionaryTree - 1); }),
            std::make_pair(qxeIncompatibleVersion, std::string("Server is incompatible version.")));
        TqxMemoryStream current;
        // The same descriptor saves for the newer client, so the refusal above comes from the
        // client version alone. The table name is still empty here, and in the source case the
        // field number is -1: saving does not validate the descriptor.
        EXPECT_NO_THROW(save(descriptor, current, qxVersionDictionaryTree));
    }
}

// The table cursor's part: version 1 and the name for old clients, version 2,
// the name and the password as a wide string from 20000 on.
TEST_F(RefIntegrity, TableCursorPartByClientVersion) {
    // A cursor can be created without an owner, which keeps the stream down to the cursor's own
    // bytes.
    TqxTableTargetCursorDescriptor cursor(nullptr);
    cursor.SetTableName(u"Customers");
    for (int32_t client : {qxVersionDictionaryTree - 1, qxVersionDictionaryTree}) {
        SCOPED_TRACE(client);
        TqxMemoryStream stream;
        save(cursor, stream, client);
        TqxReader reader(rewound(stream));
        readHead(reader, client);
        // Each class in the hierarchy writes a version of its own: this one belongs to the base
        // cursor's part and stays 1, while the next belongs to the table cursor's part and changes
        // with the client.
        EXPECT_EQ(reader.ReadInteger(), 1);
        EXPECT_EQ(reader.ReadInteger(), client == qxVersionDictionaryTree - 1 ? 1 : 2);
        EXPECT_EQ(reader.ReadString(), u"Customers");
        if (client == qxVersionDictionaryTree) {
            // NextValue looks at the type without consuming it, so the string can still be read
            // afterwards. The wide form is written even for an empty password.
            EXPECT_EQ(reader.NextValue(), vaWString);
            EXPECT_EQ(reader.ReadWideString(), u"");
        }
        // Nothing may follow the part. Leftover bytes would be taken for the start of whatever
        // comes next in a larger stream.
        EXPECT_EQ(reader.Remaining(), 0);
    }
}

// A base source or base action part: the item head, then the given part
// version and, for version 2, the flag; then the concrete class's part.
void writeFlaggedPart(TqxWriter& aWriter, int32_t aVersion, bool aFlag) {
    // For versions other than 1 and 2 the reader is expected to stop at the version number, so
    // what follows it does not matter. The final 1 is the version of the concrete class's part; a
    // field source needs its field number after that, which the caller writes.
    writeHead(aWriter);
    aWriter.WriteInteger(aVersion);
    if (aVersion == 2)
        aWriter.WriteBoolean(aFlag);
    aWriter.WriteInteger(1);
}

TEST_F(RefIntegrity, PartVersionsOfSourcesAndActions) {
    struct Case {
        int32_t version;
        uint32_t code;
        bool skipOnNull;
    };
    // A code of 0 means that nothing was raised. Version 1 carries no flag and leaves it false,
    // version 2 delivers the true that is written for it, and both neighbours of the known range,
    // 0 and 3, are refused with the flag untouched.
    const Case cases[] = {{1, 0, false},
                          {2, 0, true},
                          {3, qxeIncompatibleStream, false},
                          {0, qxeIncompatibleStream, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TqxMemoryStream sourceStream;
        {
            // The inner block ends the writer's life before the stream is loaded. There is no
            // explicit flush, so the buffered bytes have to reach the stream when the writer is
            // destroyed.
            TqxWriter writer(sourceStream);
            writeFlaggedPart(writer, c.version, true);
            writer.WriteInteger(2);
        }
        TqxFieldSourceDescriptor source(nullptr);
        EXPECT_EQ(engineMessage([&] { load(source, sourceStream); }).first, c.code);
        EXPECT_EQ(source.SkipOnNull(), c.skipOnNull);
        if (c.code == 0) {
            EXPECT_EQ(source.FieldNumber(), 2);
        }

        TqxMemoryStream actionStream;
        {
            TqxWriter writer(actionStream);
            writeFlaggedPart(writer, c.version, true);
        }
        TqxClearDeleteActionDescriptor action(nullptr);
        EXPECT_EQ(engineMessage([&] { load(action, actionStream); }).first, c.code);
        EXPECT_EQ(action.SkipOnNull(), c.skipOnNull);
    }
    // A version-1 table cursor part leaves the password as it was.
    TqxTableTargetCursorDescriptor cursor(nullptr);
    // Set before loading, so that a reader which cleared the password on meeting the older part
    // would be caught.
    cursor.SetPassword(u"kept");
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        writeHead(writer);
        writer.WriteInteger(1);
        // After the base cursor's version comes the table cursor's version 1, which ends with the
        // table name and has no password behind it.
        writer.WriteInteger(1);
        writer.WriteString(u"Customers");
    }
    load(cursor, stream);
    EXPECT_EQ(cursor.TableName(), u"Customers");
    EXPECT_EQ(cursor.Password(), u"kept");
}

TEST_F(RefIntegrity, UnknownVersionsAndClassesAreRefusedWithTheOwnClass) {
    // Each part's version, one at a time: the first part that is not 1 (or 2
    // where a second form exists) is refused by its own class.
    TqxMemoryStream badCursor;
    {
        TqxWriter writer(badCursor);
        writeHead(writer);
        writer.WriteInteger(1);
        // The base part before it is valid, so the reader gets as far as the table cursor's own
        // version. That part knows 1 and 2, and 3 is the first unknown number.
        writer.WriteInteger(3);
    }
    TqxTableTargetCursorDescriptor table(nullptr);
    EXPECT_THROW(load(table, badCursor), EqxTableTargetCursorDescriptorException);
    TqxMemoryStream badClone;
    {
        TqxWriter writer(badClone);
        writeHead(writer);
        writer.WriteInteger(1);
        // The clone cursor's part has a single form, so 2 is already unknown here although the
        // table cursor accepts it.
        writer.WriteInteger(2);
    }
    TqxCloneTargetCursorDescriptor clone(nullptr);
    EXPECT_THROW(load(clone, badClone), EqxCloneTargetCursorDescriptorException);
    // A concrete action's own part.
    {
        TqxMemoryStream stream;
        TqxWriter writer(stream);
        writeHead(writer);
        writer.WriteInteger(1);
        writer.WriteInteger(2);
        // Here the writer is still alive when the stream is loaded, so it has to be flushed by
        // hand. Without this the reader could run out of bytes and raise a different error than
        // the one expected.
        writer.FlushBuffer();
        TqxTargetRequiredActionDescriptor action(nullptr);
        EXPECT_THROW(load(action, stream), EqxTargetRequiredActionDescriptorException);
    }

    struct Case {
        const char* what;
        std::function<void(TqxWriter&)> write;
        std::string text;
    };
    // Writes the start of a referential-integrity body: its head, its version, the opening of the
    // reference list and the two class names that precede each reference. The list is left open,
    // as the reader should stop at a bad class name before it gets further.
    const auto referenceStart = [](TqxWriter& w, const char16_t* referenceClass,
                                   const char16_t* cursorClass) {
        writeHead(w);
        w.WriteInteger(1);
        w.WriteListBegin();
        w.WriteString(referenceClass);
        w.WriteString(cursorClass);
    };
    // A reference with a clone cursor up to its lists.
    const auto referenceBody = [&](TqxWriter& w) {
        referenceStart(w, u"TqxReferenceDescriptor", u"TqxCloneTargetCursorDescriptor");
        // The order is the reference's head and version, then the complete cursor (head, base
        // version, clone version) and then the target index. Next the reader expects the list of
        // sources followed by the list of actions, which the cases add themselves.
        writeHead(w);
        w.WriteInteger(1);
        writeHead(w);
        w.WriteInteger(1);
        w.WriteInteger(1);
        w.WriteString(u"Index");
    };
    const Case cases[] = {
        {"reference class",
         [&](TqxWriter& w) {
             referenceStart(w, u"TqxNoReference", u"TqxCloneTargetCursorDescriptor");
         },
         "ReferenceDescriptor class is not supported: TqxNoReference"},
        {"abstract cursor class",
         [&](TqxWriter& w) {
             referenceStart(w, u"TqxReferenceDescriptor", u"TqxBaseTargetCursorDescriptor");
         },
         "TargetCursorDescriptor class is not supported: TqxBaseTargetCursorDescriptor"},
        {"cursor class of another family",
         [&](TqxWriter& w) {
             referenceStart(w, u"TqxReferenceDescriptor", u"TqxFieldSourceDescriptor");
         },
         "TargetCursorDescriptor class is not supported: TqxFieldSourceDescriptor"},
        {"source class",
         [&](TqxWriter& w) {
             referenceBody(w);
             w.WriteListBegin();
             w.WriteString(u"TqxBlockDeleteActionDescriptor");
         },
         "SourceDescriptor class is not supported: TqxBlockDeleteActionDescriptor"},
        {"action class",
         [&](TqxWriter& w) {
             referenceBody(w);
             // An empty list of sources takes the reader past it to the actions, so the class name
             // that follows is judged as an action.
             w.WriteListBegin();
             w.WriteListEnd();
             w.WriteListBegin();
             w.WriteString(u"TqxBaseActionDescriptor");
         },
         "ActionDescriptor class is not supported: TqxBaseActionDescriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TqxMemoryStream stream;
        {
            TqxWriter writer(stream);
            c.write(writer);
        }
        TqxRefIntegrityDescriptor& descriptor = refInt();
        EXPECT_EQ(engineMessage([&] { load(descriptor, stream); }),
                  std::make_pair(qxeUnsupportedDescriptor, c.text));
        // Clears whatever the failed load may have left behind, since refInt() returns the same
        // descriptor in each round. If nothing was added, position 0 is out of range and the call
        // does nothing; the count of 0 then shows that one reference at most had been kept.
        descriptor.RemoveReference(int32_t(0));
        EXPECT_EQ(descriptor.ReferenceCount(), 0);
    }
}

// Every shortened or damaged body fails with an engine or a stream error,
// never with a crash or a runaway allocation.
TEST_F(RefIntegrity, DamagedBodiesFailCleanly) {
    TqxDataDictionary source;
    TqxRefIntegrityDescriptor& original = qxEnsureRefIntegrityDescriptor(source);
    // Filled with the password and flags, so that the damage also reaches the newer forms of the
    // parts.
    Fill(original, true);
    TqxMemoryStream stream;
    save(original, stream, qxEngineVersion);
    const int64_t size = stream.Size();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Takes a plain copy of the bytes, rewinding first because saving left the position at the
    // end. Each attempt below starts from this copy.
    rewound(stream).ReadBuffer(bytes.data(), int32_t(size));

    // Loads a possibly damaged body into a new dictionary and tells whether it was accepted.
    // Engine errors and stream errors both count as a proper refusal; an exception of another type
    // is not caught and fails the test.
    const auto readFrom = [&](const std::vector<uint8_t>& aBytes, size_t aLength) {
        TqxMemoryStream damaged;
        if (aLength > 0)
            damaged.WriteBuffer(aBytes.data(), int32_t(aLength));
        TqxDataDictionary target;
        TqxRefIntegrityDescriptor& copy = qxEnsureRefIntegrityDescriptor(target);
        try {
            load(copy, damaged);
            return true;
        } catch (const EqxBaseException&) {
        } catch (const ErtlException&) {
        }
        return false;
    };
    // Tries each length from 0 to one byte less than the full size. As none of them may load, the
    // last byte of the body has to be needed by the reader.
    for (size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(readFrom(bytes, length)) << "cut at " << length;
    // Overwrites each byte in turn with 0x00, 0x7F, 0xFF and its own value with the lowest bit
    // flipped; a byte 0x00 thus becomes 0x00, 0x7F, 0xFF and 0x01. The result is ignored, because
    // some of these bodies are unchanged or still readable, and what counts is that no unexpected
    // exception escapes.
    for (size_t at = 0; at < bytes.size(); ++at)
        for (uint8_t value :
             {uint8_t(0x00), uint8_t(0x7F), uint8_t(0xFF), uint8_t(bytes[at] ^ 1)}) {
            std::vector<uint8_t> damaged = bytes;
            damaged[at] = value;
            readFrom(damaged, damaged.size());
        }
}

TEST_F(RefIntegrity, Equality) {
    TqxDataDictionary left;
    TqxDataDictionary right;
    TqxRefIntegrityDescriptor& a = qxEnsureRefIntegrityDescriptor(left);
    TqxRefIntegrityDescriptor& b = qxEnsureRefIntegrityDescriptor(right);
    // One side is filled with the password and flags and the other without them, so the two differ
    // in exactly what equality is meant to leave out.
    Fill(a, true);
    Fill(b, false);
    // Passwords and skip-on-null flags take no part.
    EXPECT_TRUE(a.IsEqual(b));

    // Index and table names compare without regard to case, for the target index, the table cursor
    // and the relative path alike.
    b.Reference(1)->SetTargetIndex(u"BYPARENT");
    static_cast<TqxTableTargetCursorDescriptor*>(b.Reference(0)->TargetCursor())
        ->SetTableName(u"CUSTOMERS");
    static_cast<TqxRelativeTargetCursorDescriptor*>(b.Reference(2)->TargetCursor())
        ->SetTableName(u".:LINES");
    EXPECT_TRUE(a.IsEqual(b));

    struct Case {
        const char* what;
        std::function<void(TqxRefIntegrityDescriptor&)> change;
    };
    const Case cases[] = {
        {"order of references",
         [](TqxRefIntegrityDescriptor& d) {
             // Appends a copy of the first reference and then removes the original. The same three
             // references remain, now in the order 1, 2, 0, so equality has to compare by
             // position.
             d.AddReference()->Assign(*d.Reference(0));
             d.RemoveReference(int32_t(0));
         }},
        {"target index",
         [](TqxRefIntegrityDescriptor& d) { d.Reference(1)->SetTargetIndex(u"X"); }},
        {"field number",
         [](TqxRefIntegrityDescriptor& d) {
             static_cast<TqxFieldSourceDescriptor*>(d.Reference(0)->Source(0))->SetFieldNumber(0);
         }},
        {"action class",
         [](TqxRefIntegrityDescriptor& d) {
             // Removes the cascading delete from the front and adds one at the end. The set of
             // action classes is the same as before, but position 0 now holds the clearing delete.
             d.Reference(1)->RemoveAction(int32_t(0));
             d.Reference(1)->AddAction(&TqxCascadeDeleteActionDescriptor::StaticClass());
         }},
        {"one action less", [](TqxRefIntegrityDescriptor& d) { d.Reference(1)->RemoveAction(0); }},
        {"one source more", [](TqxRefIntegrityDescriptor& d) { d.Reference(2)->AddSource(); }},
        {"cursor class",
         [](TqxRefIntegrityDescriptor& d) {
             d.RemoveReference(int32_t(2));
             d.AddReference(nullptr, &TqxCloneTargetCursorDescriptor::StaticClass());
         }},
        {"table name",
         [](TqxRefIntegrityDescriptor& d) {
             static_cast<TqxTableTargetCursorDescriptor*>(d.Reference(0)->TargetCursor())
                 ->SetTableName(u"Suppliers");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TqxDataDictionary changedTable;
        TqxRefIntegrityDescriptor& changed = qxEnsureRefIntegrityDescriptor(changedTable);
        Fill(changed, false);
        // Confirms that the two are equal before the change, so that the difference found
        // afterwards can only come from the change itself.
        ASSERT_TRUE(changed.IsEqual(a));
        c.change(changed);
        // Compared in both directions because some cases alter the length of a list: a comparison
        // that walks just its own entries would find the shorter side equal to the longer one.
        EXPECT_FALSE(changed.IsEqual(a));
        EXPECT_FALSE(a.IsEqual(changed));
    }
}

TEST_F(RefIntegrity, Validity) {
    TqxRefIntegrityDescriptor& descriptor = refInt();
    // A clone cursor needs no name, so a reference without target index, sources and actions
    // already counts as valid.
    TqxReferenceDescriptor& empty =
        *descriptor.AddReference(nullptr, &TqxCloneTargetCursorDescriptor::StaticClass());
    EXPECT_NO_THROW(descriptor.CheckValid(false));
    TqxReferenceDescriptor& toTable = *descriptor.AddReference();
    auto& table = static_cast<TqxTableTargetCursorDescriptor&>(*toTable.TargetCursor());
    auto& source = static_cast<TqxFieldSourceDescriptor&>(*toTable.AddSource());

    struct Case {
        const char* what;
        std::function<void()> set;
        std::pair<uint32_t, std::string> error;
    };
    // The cases build on each other and must stay in this order: each set() starts from the state
    // the previous one left. In the first case the source's number is still -1 as well, yet the
    // missing table name is reported, so the cursor is checked before the sources.
    const Case cases[] = {
        {"no table name", [] {}, {qxeTableDoesNotExist, "Table does not exist."}},
        {"field number -1",
         [&] { table.SetTableName(u"Customers"); },
         {qxeInvalidDescriptor, "Invalid field number: -1"}},
        {"valid", [&] { source.SetFieldNumber(2); }, {0, "(nothing raised)"}},
        {"field number past the fields",
         [&] { source.SetFieldNumber(3); },
         {qxeInvalidDescriptor, "Invalid field number: 3"}},
        {"read table name not checked on reading",
         [&] {
             // Returns to a valid field number, so that the table name is the one thing left to
             // complain about.
             source.SetFieldNumber(0);
             TqxMemoryStream stream;
             {
                 TqxWriter writer(stream);
                 writeHead(writer);
                 writer.WriteInteger(1);
                 writer.WriteInteger(1);
                 // SetTableName would refuse this reserved name at once. Reading stores it without
                 // a check, and the error appears when CheckValid runs, so code that loads a body
                 // directly has to validate it afterwards.
                 writer.WriteString(u"$Customers");
             }
             load(table, stream);
         },
         {qxeInvalidTableName, "Invalid table name. Reserved Identifier not allowed."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        EXPECT_EQ(engineMessage([&] { descriptor.CheckValid(false); }), c.error);
    }
    EXPECT_NO_THROW(empty.CheckValid(true));

    // Without a table above, a field source cannot be checked against fields.
    TqxReferenceDescriptor standalone(nullptr, nullptr);
    // No field list exists to measure 7 against, so CheckValid lets it pass. SourceField has to
    // return an actual field and therefore raises an error for the same source.
    static_cast<TqxFieldSourceDescriptor*>(standalone.AddSource())->SetFieldNumber(7);
    static_cast<TqxTableTargetCursorDescriptor*>(standalone.TargetCursor())->SetTableName(u"T");
    EXPECT_NO_THROW(standalone.CheckValid(false));
    EXPECT_EQ(engineMessage([&] {
                  static_cast<TqxFieldSourceDescriptor*>(standalone.Source(0))->SourceField();
              }).first,
              qxeObjectNotFound);
}

TEST_F(RefIntegrity, FieldSourcesFollowTheirFields) {
    TqxReferenceDescriptor& reference = NewReference();
    auto& onB = static_cast<TqxFieldSourceDescriptor&>(*reference.AddSource());
    // Field 1 is B. The second source stays at -1 to show that shifting the fields does not affect
    // a source that names none.
    onB.SetFieldNumber(1);
    auto& unset = static_cast<TqxFieldSourceDescriptor&>(*reference.AddSource());
    EXPECT_EQ(onB.SourceField()->Name(), u"B");

    // A field source holds its field just as an index key does, and the message is the same, which
    // is why it mentions an index. The refused removal changes neither the fields nor the source's
    // number.
    EXPECT_EQ(
        engineMessage([&] { fields.RemoveField(1); }),
        std::make_pair(qxeObjectInUse, std::string("Cannot remove field B because it is still "
                                                   "referenced by an index")));
    EXPECT_EQ(fields.FieldCount(), 3);
    EXPECT_EQ(onB.FieldNumber(), 1);

    struct Step {
        const char* what;
        std::function<void()> change;
        int32_t number;
    };
    // Starting from A B C with B at 1, the fields become A X B C, then A X B C Y, X B C Y, X C Y
    // B, C Y B X and finally X C Y B. B is thus at 2, 2, 1, 3, 2 and 3. Each step relies on the
    // one before it, so they cannot be reordered.
    const Step steps[] = {
        {"insert at its position",
         [&] { fields.InsertFieldAt(1, u"X", u"", qxtInt32, 0, 0, false); }, 2},
        {"insert after it", [&] { fields.AddField(u"Y", u"", qxtInt32, 0, 0, false); }, 2},
        {"remove before it", [&] { fields.RemoveField(0); }, 1},
        {"move it", [&] { fields.MoveField(1, 3); }, 3},
        {"move across it downwards", [&] { fields.MoveField(0, 3); }, 2},
        {"move across it upwards", [&] { fields.MoveField(3, 0); }, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        EXPECT_EQ(onB.FieldNumber(), s.number);
        EXPECT_EQ(onB.SourceField()->Name(), u"B");
        // A source that names no field is not taken by an inserted one.
        EXPECT_EQ(unset.FieldNumber(), -1);
    }
    // A number outside the fields (as a stream may give it) names no field
    // and never wraps when fields come before it.
    unset.SetFieldNumber(INT32_MAX);
    EXPECT_EQ(
        engineMessage([&] { unset.SourceField(); }),
        std::make_pair(qxeInvalidDescriptor, std::string("Invalid field number: 2147483647")));
    // The fields are now Z X C Y B, so B moves from 3 to 4. Adding one to INT32_MAX in the same
    // way would overflow, so the number that names no field has to stay as it is.
    fields.InsertFieldAt(0, u"Z", u"", qxtInt32, 0, 0, false);
    EXPECT_EQ(unset.FieldNumber(), INT32_MAX);
    EXPECT_EQ(onB.FieldNumber(), 4);
    // Once the reference is gone its sources no longer hold the field.
    refInt().RemoveReference(&reference);
    // The number 4 is B, whose removal was refused while the reference existed. The variables onB
    // and unset belonged to the removed reference and are not to be used any more.
    EXPECT_NO_THROW(fields.RemoveField(4));
}

// Orders with the nested tables Lines (with Notes below it) and Audit; the
// references live in Lines.
class RefIntegrityTargets : public RefIntegrity {
protected:
    void SetUp() override {
        // Has to run first, because it names the outermost table Orders, and that name appears in
        // the full names expected below.
        RefIntegrity::SetUp();
        lines = dictionary.TablesDescriptor()->AddTable(u"Lines");
        notes = lines->TablesDescriptor()->AddTable(u"Notes");
        audit = dictionary.TablesDescriptor()->AddTable(u"Audit");
        lines->FieldsDescriptor()->AddField(u"Order", u"", qxtInt32, 0, 0, false);
        linesRefInt = &qxEnsureRefIntegrityDescriptor(*lines);
    }

    // Adds another reference to Lines on each call and returns its cursor. A clone cursor matches
    // neither cast, so the name is ignored for it. The references are never taken out, so Lines
    // collects the good and the bad ones of a test.
    TqxBaseTargetCursorDescriptor& Cursor(const TqxClass& aClass, const char16_t* aName) {
        TqxBaseTargetCursorDescriptor& cursor =
            *linesRefInt->AddReference(nullptr, &aClass)->TargetCursor();
        if (auto* table = dynamic_cast<TqxTableTargetCursorDescriptor*>(&cursor))
            table->SetTableName(aName);
        else if (auto* relative = dynamic_cast<TqxRelativeTargetCursorDescriptor*>(&cursor))
            relative->SetTableName(aName);
        return cursor;
    }

    // Plain pointers to tables that belong to the dictionary; they are null until SetUp has run.
    TqxBaseTableDescriptor* lines = nullptr;
    TqxBaseTableDescriptor* notes = nullptr;
    TqxBaseTableDescriptor* audit = nullptr;
    TqxRefIntegrityDescriptor* linesRefInt = nullptr;
};

TEST_F(RefIntegrityTargets, TargetsResolveToFullNames) {
    const TqxClass& clone = TqxCloneTargetCursorDescriptor::StaticClass();
    const TqxClass& table = TqxTableTargetCursorDescriptor::StaticClass();
    const TqxClass& relative = TqxRelativeTargetCursorDescriptor::StaticClass();
    struct Case {
        const TqxClass& cls;
        const char16_t* name;
        const char* fullName;
    };
    // Resolution starts from Lines. A leading . means Lines itself and .. the table around it, so
    // .:..:Lines:Notes goes to Orders, back to Lines and on to Notes. A path that begins with a
    // name is looked up from Orders instead, which is why Audit works without a prefix. A table
    // cursor's name is taken as it stands and is not looked up, so Customers:Addresses passes
    // though no such table exists here.
    const Case cases[] = {
        {clone, u"", "Orders:Lines"},
        {table, u"Customers:Addresses", "Customers:Addresses"},
        {relative, u".", "Orders:Lines"},
        {relative, u".:Notes", "Orders:Lines:Notes"},
        {relative, u"..:Audit", "Orders:Audit"},
        {relative, u".:..:Lines:Notes", "Orders:Lines:Notes"},
        {relative, u"Audit", "Orders:Audit"},
        {relative, u"Lines:Notes", "Orders:Lines:Notes"},
        {relative, u"Lines:..", "Orders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.name));
        TqxBaseTargetCursorDescriptor& cursor = Cursor(c.cls, c.name);
        EXPECT_EQ(u8(cursor.ReferencedTableName()), c.fullName);
        EXPECT_NO_THROW(cursor.CheckValid(false));
    }
    // A path that leads nowhere: both the name and the check say so.
    for (const char16_t* path : {u"Notes", u".:Audit", u"..:..", u"Lines:Nope"}) {
        SCOPED_TRACE(u8(path));
        // SetTableName accepts these paths because it checks their spelling alone. They fail when
        // followed: Orders has no Notes, Lines has no Audit, nothing lies above Orders, and Lines
        // has no Nope.
        TqxBaseTargetCursorDescriptor& cursor = Cursor(relative, path);
        EXPECT_EQ(engineMessage([&] { cursor.ReferencedTableName(); }).first, qxeTableDoesNotExist);
        EXPECT_EQ(engineMessage([&] { cursor.CheckValid(false); }).first, qxeTableDoesNotExist);
    }
    // The check of the entire descriptor reaches the cursors too, and the bad ones from the loop
    // are still in its list.
    EXPECT_EQ(engineMessage([&] { linesRefInt->CheckValid(false); }).first, qxeTableDoesNotExist);
}

TEST_F(RefIntegrityTargets, CursorsAndReferencesReferenceTheirTargets) {
    TqxReferenceDescriptor& toNotes =
        *linesRefInt->AddReference(nullptr, &TqxRelativeTargetCursorDescriptor::StaticClass());
    static_cast<TqxRelativeTargetCursorDescriptor*>(toNotes.TargetCursor())
        ->SetTableName(u".:Notes");
    // The case differs on purpose from the index ByOrder created below, and the table name
    // ORDERS:audit differs in the same way from Orders:Audit. Both have to match all the same.
    toNotes.SetTargetIndex(u"byorder");
    TqxReferenceDescriptor& toAudit = *linesRefInt->AddReference();
    static_cast<TqxTableTargetCursorDescriptor*>(toAudit.TargetCursor())
        ->SetTableName(u"ORDERS:audit");
    toAudit.SetTargetIndex(u"ByOrder");

    notes->FieldsDescriptor()->AddField(u"Order", u"", qxtInt32, 0, 0, false);
    TqxIndexDescriptor* notesIndex =
        notes->EnsureIndicesDescriptor()->AddIndex(u"ByOrder", 0, idNone, u"");
    TqxIndexDescriptor* notesOther =
        notes->EnsureIndicesDescriptor()->AddIndex(u"Other", 0, idNone, u"");
    TqxIndexDescriptor* auditIndex =
        audit->EnsureIndicesDescriptor()->AddIndex(u"BYORDER", 0, idNone, u"");
    // An index of the right name in the wrong table: a reference has to compare the table its
    // cursor leads to as well as the index name.
    TqxIndexDescriptor* linesIndex =
        lines->EnsureIndicesDescriptor()->AddIndex(u"ByOrder", 0, idNone, u"");

    struct Case {
        const char* what;
        const TqxDictionaryItem* item;
        bool notesCursor, notesReference, auditCursor, auditReference;
    };
    // The cursor answers for the table and the reference for the index, and neither answers for
    // the other's item. Asking a reference about Notes itself therefore gives false although its
    // cursor gives true.
    const Case cases[] = {
        {"Notes", notes, true, false, false, false},
        {"Audit", audit, false, false, true, false},
        {"Lines", lines, false, false, false, false},
        {"index of Notes", notesIndex, false, true, false, false},
        {"other index of Notes", notesOther, false, false, false, false},
        {"index of Audit", auditIndex, false, false, false, true},
        {"same-named index of Lines", linesIndex, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toNotes.TargetCursor()->References(c.item), c.notesCursor);
        EXPECT_EQ(toNotes.References(c.item), c.notesReference);
        EXPECT_EQ(toAudit.TargetCursor()->References(c.item), c.auditCursor);
        EXPECT_EQ(toAudit.References(c.item), c.auditReference);
    }

    // The dictionary's walk finds the reference that uses an index.
    std::vector<TqxDictionaryItem*> found;
    dictionary.IterateReferencing(
        nullptr, auditIndex,
        [&](TqxDictionaryItem* aItem, void*) {
            found.push_back(aItem);
            // Continuing after a hit makes the walk visit the rest of the dictionary, so the
            // comparison below also proves that the item is found once and that nothing else
            // refers to the index.
            return irContinue;
        },
        true);
    EXPECT_EQ(found, std::vector<TqxDictionaryItem*>{&toAudit});
}

// Both sides of foreign keys inside one dictionary, as the SQL engine makes
// them: Orders.Parent refers to Orders.Id (the same table), Lines.Order, in
// the nested table Lines, to Orders.Id, and Orders.Customer to the table
// Customers, opened with a password.
class RefIntegrityInTheDictionaryStream : public ::testing::Test {
protected:
    void SetUp() override { qxRegisterDataDictionaryClasses(); }

    static TqxFieldSourceDescriptor& AddSource(TqxReferenceDescriptor& aReference, int32_t aField,
                                               bool aSkipOnNull) {
        // The cast is unchecked and relies on AddSource() without a class making a field source.
        auto& source = static_cast<TqxFieldSourceDescriptor&>(*aReference.AddSource());
        source.SetFieldNumber(aField);
        source.SetSkipOnNull(aSkipOnNull);
        return source;
    }
    static void AddIndex(TqxBaseTableDescriptor& aTable, const char16_t* aName, int32_t aField) {
        // The unchecked cast relies on AddIndex giving the index a TqxCompKeyDescriptor, to which
        // the single field is then added.
        static_cast<TqxCompKeyDescriptor*>(
            aTable.EnsureIndicesDescriptor()->AddIndex(aName, 0, idAll, u"")->KeyDescriptor())
            ->Add(aField);
    }
    // The referencing side: a record needs its target record.
    static void Referencing(TqxBaseTableDescriptor& aTable, const TqxClass& aCursorClass,
                            const char16_t* aIndex, int32_t aField, bool aSkipOnNull) {
        // Appends to the references the table already has, so the order of calls in Build fixes
        // the positions. Cursors that need a table name do not get it here; the caller has to set
        // it afterwards.
        TqxReferenceDescriptor& reference =
            *qxEnsureRefIntegrityDescriptor(aTable).AddReference(nullptr, &aCursorClass);
        reference.SetTargetIndex(aIndex);
        // The source's own flag stays false on this side, and aSkipOnNull goes to the action
        // alone.
        AddSource(reference, aField, false);
        reference.AddAction(&TqxTargetRequiredActionDescriptor::StaticClass())
            ->SetSkipOnNull(aSkipOnNull);
    }
    // The referenced side: changes reach the referencing records.
    static void Referenced(TqxBaseTableDescriptor& aTable, const TqxClass& aCursorClass,
                           const char16_t* aIndex, int32_t aField, const TqxClass& aModify,
                           const TqxClass& aDelete, bool aSkipOnNull) {
        TqxReferenceDescriptor& reference =
            *qxEnsureRefIntegrityDescriptor(aTable).AddReference(nullptr, &aCursorClass);
        reference.SetTargetIndex(aIndex);
        AddSource(reference, aField, aSkipOnNull);
        // The modify action is added first and the delete action second, so Action(1) is the one
        // for deletion, as the streaming test expects.
        reference.AddAction(&aModify)->SetSkipOnNull(aSkipOnNull);
        reference.AddAction(&aDelete)->SetSkipOnNull(aSkipOnNull);
    }

    // Orders with its self reference; with aNested also Lines and Customers.
    void Build(TqxDataDictionary& aDictionary, bool aNested, bool aSkipOnNull) {
        // The fields are Id at 0, Parent at 1 and Customer at 2. The calls below leave Orders with
        // these references: 0 from Parent to ById, 1 from Id to ByParent, 2 to Lines and 3 to
        // Customers. Without aNested the last two are missing.
        aDictionary.SetBaseName(u"Orders");
        for (const char16_t* name : {u"Id", u"Parent", u"Customer"})
            aDictionary.FieldsDescriptor()->AddField(name, u"", qxtInt32, 0, 0, false);
        AddIndex(aDictionary, u"ById", 0);
        AddIndex(aDictionary, u"ByParent", 1);
        const TqxClass& clone = TqxCloneTargetCursorDescriptor::StaticClass();
        Referencing(aDictionary, clone, u"ById", 1, aSkipOnNull);
        Referenced(aDictionary, clone, u"ByParent", 0,
                   TqxCascadeModifyActionDescriptor::StaticClass(),
                   TqxBlockDeleteActionDescriptor::StaticClass(), aSkipOnNull);
        if (!aNested)
            return;
        const TqxClass& relative = TqxRelativeTargetCursorDescriptor::StaticClass();
        TqxBaseTableDescriptor& lines = *aDictionary.TablesDescriptor()->AddTable(u"Lines");
        lines.AddRecordDescriptor();
        lines.FieldsDescriptor()->AddField(u"Order", u"", qxtInt32, 0, 0, false);
        AddIndex(lines, u"ByOrder", 0);
        Referencing(lines, relative, u"ById", 0, aSkipOnNull);
        // The path .. leads from Lines to Orders. Position 0 is right because this is the first
        // reference added to Lines.
        static_cast<TqxRelativeTargetCursorDescriptor*>(
            qxFindRefIntegrityDescriptor(lines)->Reference(0)->TargetCursor())
            ->SetTableName(u"..");
        Referenced(aDictionary, relative, u"ByOrder", 0,
                   TqxClearModifyActionDescriptor::StaticClass(),
                   TqxCascadeDeleteActionDescriptor::StaticClass(), aSkipOnNull);
        // Position 2 follows the two self references above. If one were added or removed there,
        // this unchecked cast would meet a cursor of another class.
        static_cast<TqxRelativeTargetCursorDescriptor*>(
            qxFindRefIntegrityDescriptor(aDictionary)->Reference(2)->TargetCursor())
            ->SetTableName(u"Lines");
        Referencing(aDictionary, TqxTableTargetCursorDescriptor::StaticClass(), u"ById", 2,
                    aSkipOnNull);
        auto* customers = static_cast<TqxTableTargetCursorDescriptor*>(
            qxFindRefIntegrityDescriptor(aDictionary)->Reference(3)->TargetCursor());
        customers->SetTableName(u"Customers");
        // The password makes a nested dictionary impossible to write for a client below
        // qxVersionDictionaryTree, so tests for old peers build without aNested.
        customers->SetPassword(u"tajne");
    }

    static void RoundTrip(const TqxDataDictionary& aSource, TqxDataDictionary& aTarget,
                          int32_t aClientVersion) {
        // Writes for the given client and reads the result into aTarget. The position is set back
        // by hand between the two, and the base name is passed along by the caller, since full
        // names such as Orders:Lines are formed from it.
        TqxMemoryStream stream;
        aSource.WriteToStream(stream, aClientVersion);
        stream.SetPosition(0);
        aTarget.ReadFromStream(stream, aSource.BaseName());
    }
};

TEST_F(RefIntegrityInTheDictionaryStream, ForeignKeysTravelToTheCurrentPeer) {
    for (int32_t client : {qxEngineVersion, qxVersionDictionaryTree}) {
        SCOPED_TRACE(client);
        TqxDataDictionary original;
        Build(original, true, true);
        // Reading a dictionary validates its references, so a mistake in Build is reported here
        // instead of looking like a streaming error.
        ASSERT_NO_THROW(original.CheckValid(false));
        TqxDataDictionary copy;
        RoundTrip(original, copy, client);
        EXPECT_TRUE(copy.IsEqual(original));

        TqxRefIntegrityDescriptor* orders = qxFindRefIntegrityDescriptor(copy);
        ASSERT_NE(orders, nullptr);
        ASSERT_EQ(orders->ReferenceCount(), 4);
        // The two clone cursors resolve to Orders itself, and the relative and the table cursor
        // follow. Resolving them in the copy shows that the cursors read back are attached to the
        // copy's own tables.
        const char* targets[] = {"Orders", "Orders", "Orders:Lines", "Customers"};
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(u8(orders->Reference(i)->TargetCursor()->ReferencedTableName()), targets[i]);
        // What equality leaves out travels too.
        EXPECT_EQ(static_cast<TqxTableTargetCursorDescriptor*>(orders->Reference(3)->TargetCursor())
                      ->Password(),
                  u"tajne");
        EXPECT_TRUE(orders->Reference(1)->Source(0)->SkipOnNull());
        EXPECT_TRUE(orders->Reference(1)->Action(1)->SkipOnNull());
        TqxBaseTableDescriptor& lines = *copy.GetChild(u"Lines");
        TqxRefIntegrityDescriptor* linesRefInt = qxFindRefIntegrityDescriptor(lines);
        ASSERT_NE(linesRefInt, nullptr);
        EXPECT_EQ(u8(linesRefInt->Reference(0)->TargetCursor()->ReferencedTableName()), "Orders");
        EXPECT_TRUE(linesRefInt->Reference(0)->Action(0)->SkipOnNull());

        // The sources read back hold their fields.
        EXPECT_EQ(engineMessage([&] { copy.FieldsDescriptor()->RemoveField(1); }).first,
                  qxeObjectInUse);
        EXPECT_EQ(engineMessage([&] { lines.FieldsDescriptor()->RemoveField(0); }).first,
                  qxeObjectInUse);
    }
}

// Foreign keys and a full-text index travel together in one dictionary.
TEST_F(RefIntegrityInTheDictionaryStream, ForeignKeysAndFulltextTravelTogether) {
    TqxDataDictionary original;
    Build(original, true, true);
    // Build has used the numbers 0 to 2, so Note becomes field 3 and Row field 4. The key and the
    // token extractor below refer to them by these numbers.
    original.FieldsDescriptor()->AddField(u"Note", u"", qxtWideString, 60, 0, false);
    original.FieldsDescriptor()->AddField(u"Row", u"", qxtAutoInc, 0, 0, false);
    static_cast<TqxCompKeyDescriptor*>(
        original.IndicesDescriptor()->AddIndex(u"ByRow", 0, idNone, u"")->KeyDescriptor())
        ->Add(4);
    auto* fulltext =
        static_cast<TqxFulltextDescriptor*>(original.CustomDescsDescriptor()->AddCustom(
            u"Fulltext", &TqxFulltextDescriptor::StaticClass()));
    fulltext->AddFulltextIndex(u"Notes")->AddFieldTokenExtractor(3);
    ASSERT_NO_THROW(original.CheckValid(false));
    for (int32_t client : {qxEngineVersion, qxVersionDictionaryTree}) {
        SCOPED_TRACE(client);
        TqxDataDictionary copy;
        RoundTrip(original, copy, client);
        EXPECT_TRUE(copy.IsEqual(original));
        ASSERT_NE(qxFindRefIntegrityDescriptor(copy), nullptr);
        EXPECT_EQ(qxFindRefIntegrityDescriptor(copy)->ReferenceCount(), 4);
        ASSERT_NE(qxFindFulltextDescriptor(copy), nullptr);
        // Compared separately as well, so that a failure points to the full-text descriptor and
        // not just to the dictionary.
        EXPECT_TRUE(qxFindFulltextDescriptor(copy)->IsEqual(*fulltext));
    }
}

TEST_F(RefIntegrityInTheDictionaryStream, AnOlderPeerGetsWhatItCanRead) {
    // Without skip-on-null flags or passwords the references travel in the
    // older layout.
    TqxDataDictionary plain;
    Build(plain, false, false);
    TqxDataDictionary copy;
    RoundTrip(plain, copy, qxVersionDictionaryTree - 1);
    EXPECT_LE(copy.Version(), 2);
    ASSERT_NE(qxFindRefIntegrityDescriptor(copy), nullptr);
    EXPECT_TRUE(qxFindRefIntegrityDescriptor(copy)->IsEqual(*qxFindRefIntegrityDescriptor(plain)));

    // What that layout cannot carry is refused.
    TqxDataDictionary flagged;
    // Built without nesting there is no password, so the skip-on-null flags alone cause the
    // refusal.
    Build(flagged, false, true);
    TqxMemoryStream stream;
    EXPECT_EQ(
        engineMessage([&] { flagged.WriteToStream(stream, qxVersionDictionaryTree - 1); }),
        std::make_pair(qxeIncompatibleVersion, std::string("Server is incompatible version.")));
    TqxDataDictionary withPassword;
    // The reverse case: no flags, and a password added as the single obstacle on a third
    // reference.
    Build(withPassword, false, false);
    TqxReferenceDescriptor& toCustomers =
        *qxEnsureRefIntegrityDescriptor(withPassword).AddReference();
    static_cast<TqxTableTargetCursorDescriptor*>(toCustomers.TargetCursor())->SetTableName(u"C");
    static_cast<TqxTableTargetCursorDescriptor*>(toCustomers.TargetCursor())->SetPassword(u"pw");
    TqxMemoryStream passwordStream;
    EXPECT_EQ(engineMessage([&] {
                  withPassword.WriteToStream(passwordStream, qxVersionDictionaryTree - 1);
              }).first,
              qxeIncompatibleVersion);
}

// A dictionary whose references do not hold is refused when read.
TEST_F(RefIntegrityInTheDictionaryStream, ReadingValidatesTheReferences) {
    TqxDataDictionary original;
    Build(original, true, false);
    // Orders has the fields 0 to 2, so 9 names none of them. SetFieldNumber stores it unchecked,
    // and the mistake comes to light during the round trip.
    static_cast<TqxFieldSourceDescriptor*>(
        qxFindRefIntegrityDescriptor(original)->Reference(0)->Source(0))
        ->SetFieldNumber(9);
    TqxDataDictionary copy;
    EXPECT_EQ(engineMessage([&] { RoundTrip(original, copy, qxEngineVersion); }),
              std::make_pair(qxeInvalidDescriptor, std::string("Invalid field number: 9")));
    // A refused read leaves the target without any of the references, so a caller never sees a
    // dictionary that is half read.
    EXPECT_EQ(qxFindRefIntegrityDescriptor(copy), nullptr);
}

// A damaged dictionary stream holding references fails with an engine error
// and leaves a new dictionary; one that still reads streams back equal.
TEST_F(RefIntegrityInTheDictionaryStream, DamagedStreamsFailCleanly) {
    TqxDataDictionary original;
    Build(original, true, true);
    TqxMemoryStream stream;
    original.WriteToStream(stream, qxEngineVersion);
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.Size()));
    stream.SetPosition(0);
    stream.ReadBuffer(bytes.data(), int32_t(bytes.size()));

    // Unlike the same helper for single bodies, this one catches engine errors alone, so a bare
    // stream error coming out of ReadFromStream fails the test. A return value of true means that
    // the damaged stream was accepted.
    const auto readFrom = [](const std::vector<uint8_t>& aBytes, size_t aLength) {
        TqxMemoryStream damaged;
        if (aLength > 0)
            damaged.WriteBuffer(aBytes.data(), int32_t(aLength));
        damaged.SetPosition(0);
        TqxDataDictionary target;
        try {
            target.ReadFromStream(damaged, u"Orders");
        } catch (const EqxBaseException&) {
            EXPECT_EQ(qxFindRefIntegrityDescriptor(target), nullptr);
            return false;
        }
        TqxDataDictionary copy;
        // This lies outside the try block on purpose of strictness: a dictionary that was accepted
        // has to be writable and readable again, and an exception raised here is not counted as a
        // proper refusal.
        RoundTrip(target, copy, qxEngineVersion);
        EXPECT_TRUE(copy.IsEqual(target));
        return true;
    };
    for (size_t length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(readFrom(bytes, length)) << "cut at " << length;
    // Flips the lowest bit, the highest bit and all bits of each byte, so 0x03 becomes 0x02, 0x83
    // and 0xFC. A nonzero mask always changes the byte, so no attempt repeats the intact stream.
    // The return value is ignored, as some changes still give a valid dictionary.
    for (size_t at = 0; at < bytes.size(); ++at)
        for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
            std::vector<uint8_t> damaged = bytes;
            damaged[at] ^= mask;
            readFrom(damaged, damaged.size());
        }
}
} // namespace qxsdDataDictionaryRefInt_test
