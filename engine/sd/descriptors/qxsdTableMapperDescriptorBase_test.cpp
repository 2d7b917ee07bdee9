/*
 * Checks table mapper trees by comparing them as text, by comparing their stream bytes and by
 * feeding them spoilt streams. Most tests build a tree or a byte buffer, pass it through the
 * writer or reader, and compare the result with describe or with an expected error code. The
 * fixture registers the classes that the streams name, so tests that read streams must run under
 * it. A mapper class with a trailing value in its body shows that base and derived parts stay in
 * step, also when nested.
 */
#include "engine/sd/descriptors/qxsdTableMapperDescriptorBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdTableMapperDescriptorBase_test {

// A concrete table mapper as the mapper subsystem makes them: its body
// continues the base's.
class TqxTrailedTableMapper : public TqxBaseTableMapperDescriptor {
    QX_CLASS(TqxTrailedTableMapper, TqxBaseTableMapperDescriptor)

public:
    // The trailer follows the whole base body, nested mappers included. For a nested mapper it
    // therefore lies in the middle of the parent's stream, ahead of the next sibling.
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override {
        TqxBaseTableMapperDescriptor::SaveToWriter(aWriter, aClientVersion);
        aWriter.WriteInteger(1);
    }
    void LoadFromReader(TqxReader& aReader) override {
        // The base part must be read first, as it was written first; otherwise the version would
        // be taken for the trailer.
        TqxBaseTableMapperDescriptor::LoadFromReader(aReader);
        if (aReader.ReadInteger() != 1)
            throw EqxBaseTableMapperDescriptorException(qxeIncompatibleStream);
    }
};

class TableMapperDescriptors : public ::testing::Test {
protected:
    void SetUp() override {
        // This registers the base once per process, so TearDown must leave it registered: a later
        // SetUp would not bring it back. The two test classes are registered and unregistered
        // around each test.
        qxRegisterTableMapperDescriptorClasses();
        TqxRegisterableClasses::Register(TqxTargetsRecordMapper::StaticClass());
        TqxRegisterableClasses::Register(TqxTrailedTableMapper::StaticClass());
    }
    void TearDown() override {
        TqxRegisterableClasses::Unregister(TqxTrailedTableMapper::StaticClass());
        TqxRegisterableClasses::Unregister(TqxTargetsRecordMapper::StaticClass());
    }

    // top (trailed, record mapper) > { Orders (record mapper) > { Lines (trailed) }, Notes }
    static std::unique_ptr<TqxBaseTableMapperDescriptor> makeTree() {
        auto top = TqxTrailedTableMapper::StaticClass().Create();
        // The cast holds because AddRecordMapper returns the object it has just created from the
        // class passed in.
        static_cast<TqxTargetsRecordMapper*>(
            top->AddRecordMapper(TqxTargetsRecordMapper::StaticClass()))
            ->targets = {u"ID", u"Nazwa"};
        TqxBaseTableMapperDescriptor* orders = top->AddTable(u"Orders");
        orders->SetMapTo(u"Zamówienia");
        static_cast<TqxTargetsRecordMapper*>(
            orders->AddRecordMapper(TqxTargetsRecordMapper::StaticClass()))
            ->targets = {u"Qty"};
        // A trailed mapper inside a plain one inside a trailed one: a trailer left unread at the
        // inner level would shift everything after it, starting with Notes.
        orders->AddTable(u"Lines", &TqxTrailedTableMapper::StaticClass());
        top->AddTable(u"Notes");
        return top;
    }
};

// The whole tree as text; a nested mapper whose parent is not the mapper
// holding it shows "!".
std::string describe(const TqxBaseTableMapperDescriptor& m) {
    // A new mapper gives "TqxBaseTableMapperDescriptor(.>.){}". Record mapper brackets appear only
    // when there is one, so a lost record mapper changes the text.
    std::string s = qxUtf16ToUtf8(m.ClassName()) + "(" + qxUtf16ToUtf8(m.Name()) + ">" +
                    qxUtf16ToUtf8(m.MapTo()) + ")";
    if (const TqxBaseRecordMapperDescriptor* r = m.RecordMapper()) {
        s += "[" + qxUtf16ToUtf8(r->ClassName());
        // A record mapper of another class shows its class name alone, since targets belongs to
        // TqxTargetsRecordMapper.
        if (const auto* t = dynamic_cast<const TqxTargetsRecordMapper*>(r))
            for (const auto& target : t->targets)
                s += " " + qxUtf16ToUtf8(target);
        s += "]";
    }
    s += "{";
    for (int32_t i = 0; i < m.TableCount(); ++i) {
        const TqxBaseTableMapperDescriptor* child = m.TableDescriptor(i);
        // Comparing addresses catches a parent link that is null or still points into the tree a
        // copy came from.
        s += (child->Parent() == &m ? "" : "!") + describe(*child) + ";";
    }
    return s + "}";
}

std::vector<uint8_t> streamOf(const TqxBaseTableMapperDescriptor& m) {
    TqxMemoryStream stream;
    {
        // The writer's scope ends before the bytes are taken, because nothing here flushes it
        // explicitly.
        TqxWriter writer(stream);
        m.WriteToWriter(writer, qxEngineVersion);
    }
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

// Reads a mapper from exactly these bytes (a buffer of their size, so that
// reading past the end shows under the address sanitizer).
std::unique_ptr<TqxBaseTableMapperDescriptor> readFrom(std::vector<uint8_t> bytes) {
    // The stream points into bytes, which is taken by value so that the buffer outlives the reader
    // and callers can pass temporaries.
    TqxStaticMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    TqxReader reader(stream);
    return TqxBaseTableMapperDescriptor::CreateFromReader(reader);
}

TEST_F(TableMapperDescriptors, NewMapperWritesItsEmptyBody) {
    TqxBaseTableMapperDescriptor mapper;
    EXPECT_EQ(mapper.Parent(), nullptr);
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        mapper.SaveToWriter(writer, qxEngineVersion);
    }
    // Eleven bytes: the version as tag and value, two strings as tag, length and ".", the absent
    // record mapper as a lone vaFalse, and a nested count of 0. Comparing raw bytes catches a
    // change of format that a round trip would miss.
    const std::vector<uint8_t> expected = {vaInt8, 1,   vaString, 1,      '.', vaString,
                                           1,      '.', vaFalse,  vaInt8, 0};
    EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), expected);
    // The base is registered under its own name and reads itself back.
    EXPECT_EQ(describe(*readFrom(streamOf(mapper))), "TqxBaseTableMapperDescriptor(.>.){}");
}

TEST_F(TableMapperDescriptors, NestedNamesAreUniqueIgnoringCase) {
    TqxBaseTableMapperDescriptor top;
    TqxBaseTableMapperDescriptor* a = top.AddTable(u"a");
    EXPECT_EQ(a->Parent(), &top);
    EXPECT_EQ(&a->ClassType(), &TqxBaseTableMapperDescriptor::StaticClass());
    // "A" clashes with "a", and the message carries the name as it was asked for, not the one
    // already present.
    EXPECT_EQ(engineMessage([&] { top.AddTable(u"A"); }),
              std::make_pair(qxeNameNotUnique, std::string("Duplicated table name: A")));
    EXPECT_EQ(engineMessage([&] { top.GetTableDescriptorFromName(u"b"); }),
              std::make_pair(qxeTableDoesNotExist, std::string("Table does not exist.")));
    TqxBaseTableMapperDescriptor* b = top.AddTable(u"b");
    EXPECT_EQ(engineMessage([&] { b->SetName(u"A"); }).first, qxeNameNotUnique);
    // Allowed although the lookup finds "b", because the mapper found is this one. It keeps its
    // position 1.
    b->SetName(u"B");
    EXPECT_EQ(top.GetTableDescriptorFromName(u"b"), b);
    EXPECT_EQ(top.GetTableIndexFromName(u"B"), 1);
    EXPECT_EQ(top.GetTableIndexFromName(u"c"), -1);

    // With two nested mappers the valid positions are 0 and 1, so both calls must change nothing.
    top.RemoveTable(7);
    top.RemoveTable(-1);
    EXPECT_EQ(top.TableCount(), 2);
    // Removes the mapper named "a", so only B is left at position 0.
    top.RemoveTable(u"A");
    EXPECT_EQ(describe(top),
              "TqxBaseTableMapperDescriptor(.>.){TqxBaseTableMapperDescriptor(B>.){};}");
    top.AddRecordMapper(TqxTargetsRecordMapper::StaticClass());
    top.Clear();
    EXPECT_EQ(describe(top), "TqxBaseTableMapperDescriptor(.>.){}");
}

TEST_F(TableMapperDescriptors, NestedTreeRoundTripsThroughItsStream) {
    const auto tree = makeTree();
    const std::string expected =
        "TqxTrailedTableMapper(.>.)[TqxTargetsRecordMapper ID Nazwa]{"
        "TqxBaseTableMapperDescriptor(Orders>Zamówienia)[TqxTargetsRecordMapper Qty]{"
        "TqxTrailedTableMapper(Lines>.){};};"
        "TqxBaseTableMapperDescriptor(Notes>.){};}";
    // Asserted before any streaming, so a mistake in the fixture tree is not taken for a stream
    // error.
    ASSERT_EQ(describe(*tree), expected);
    const std::vector<uint8_t> bytes = streamOf(*tree);
    // The stream takes a pointer to writable bytes; the cast is acceptable here because the test
    // only reads through it.
    TqxStaticMemoryStream stream(const_cast<uint8_t*>(bytes.data()), int64_t(bytes.size()));
    TqxReader reader(stream);
    const auto read = TqxBaseTableMapperDescriptor::CreateFromReader(reader);
    // The last value in the stream is the top mapper's trailer, so nothing remaining shows that
    // the derived part was read too.
    EXPECT_EQ(reader.Remaining(), 0);
    EXPECT_EQ(read->Parent(), nullptr);
    EXPECT_EQ(describe(*read), expected);
}

TEST_F(TableMapperDescriptors, DuplicateIsDeepAndIndependent) {
    const auto tree = makeTree();
    // Found although the tree has "Orders", since the lookup ignores case.
    TqxBaseTableMapperDescriptor* orders = tree->GetTableDescriptorFromName(u"orders");
    const std::string original = describe(*tree);

    const auto copy = tree->Duplicate();
    EXPECT_EQ(describe(*copy), original);
    EXPECT_EQ(copy->Parent(), nullptr);
    TqxBaseTableMapperDescriptor* copiedOrders = copy->GetTableDescriptorFromName(u"Orders");
    EXPECT_NE(copiedOrders, orders);
    EXPECT_NE(copiedOrders->RecordMapper(), orders->RecordMapper());
    // The edits touch the copy at several depths: record mapper content, a nested mapper's target,
    // its nested list, and the top's own list and record mapper. Anything shared with the original
    // would change the text of tree.
    static_cast<TqxTargetsRecordMapper*>(copiedOrders->RecordMapper())->targets.push_back(u"X");
    copiedOrders->SetMapTo(u"Y");
    copiedOrders->AddTable(u"More");
    copiedOrders->RemoveTable(u"Lines");
    copy->RemoveTable(u"Notes");
    copy->RemoveRecordMapper();
    EXPECT_EQ(describe(*tree), original);

    // A nested mapper duplicates as its own top.
    const auto nested = orders->Duplicate();
    // Orders has a parent in its tree, but loading a body does not set the mapper's own parent
    // link, so the copy stands alone.
    EXPECT_EQ(nested->Parent(), nullptr);
    EXPECT_EQ(describe(*nested), describe(*orders));
}

TEST_F(TableMapperDescriptors, RefusesBadStreams) {
    // One mapper body with the fields a case may spoil.
    struct Body {
        // The defaults form a valid body, so each case below names just the fields it spoils.
        const char16_t* cls = u"TqxBaseTableMapperDescriptor";
        int32_t version = 1;
        const char16_t* recordClass = nullptr;
        int32_t count = 0;
        std::vector<const char16_t*> nested = {};
        int32_t trailer = 1;
    };
    // Writes the values by hand, because a mapper object cannot be made to write a wrong version
    // or a count that differs from its list.
    auto write = [](TqxWriter& w, const Body& b) {
        w.WriteIdent(b.cls);
        w.WriteInteger(b.version);
        w.WriteString(u"T");
        w.WriteString(u".");
        w.WriteBoolean(b.recordClass != nullptr);
        if (b.recordClass) {
            w.WriteIdent(b.recordClass);
            // This stands for a record mapper body: a 1 and an empty list. The case with a class
            // of another family fails on the name above and does not get this far.
            w.WriteInteger(1);
            w.WriteListBegin();
            w.WriteListEnd();
        }
        // Written apart from the size of nested, so a case can promise more mappers than follow.
        w.WriteInteger(b.count);
        for (const char16_t* name : b.nested) {
            w.WriteIdent(u"TqxBaseTableMapperDescriptor");
            w.WriteInteger(1);
            w.WriteString(name);
            w.WriteString(u".");
            w.WriteBoolean(false);
            w.WriteInteger(0);
        }
        // Written for the trailed class alone, because the base class reads nothing after its
        // nested mappers.
        if (std::u16string_view(b.cls) == u"TqxTrailedTableMapper")
            w.WriteInteger(b.trailer);
    };
    struct Case {
        const char* what;
        Body body;
        uint32_t code;
        const char* text;
    };
    // The two oversized counts fail in different places. 0x7FFFFFFF exceeds the bytes left and is
    // refused before the loop, while 3 passes that check and fails when the third mapper's class
    // name is read past the end.
    const Case cases[] = {
        {"version 2", {.version = 2}, qxeIncompatibleStream, "Incompatible stream"},
        {"unknown class",
         {.cls = u"TqxNoSuchMapper"},
         qxeUnsupportedDescriptor,
         "TableMapperDescriptor class is not supported: TqxNoSuchMapper"},
        {"record mapper of another family",
         {.recordClass = u"TqxBaseTableMapperDescriptor"},
         qxeUnsupportedDescriptor,
         "RecordMapperDescriptor class is not supported: TqxBaseTableMapperDescriptor"},
        {"negative count", {.count = -1}, qxeIncompatibleStream, "Incompatible stream"},
        {"count beyond the stream",
         {.count = 0x7FFFFFFF},
         qxeIncompatibleStream,
         "Incompatible stream"},
        {"fewer nested mappers than counted",
         {.count = 3, .nested = {u"a", u"b"}},
         qxeIncompatibleStream,
         "Incompatible stream"},
        {"nested name twice",
         {.count = 2, .nested = {u"a", u"A"}},
         qxeIncompatibleStream,
         "Incompatible stream"},
        {"concrete part spoilt",
         {.cls = u"TqxTrailedTableMapper", .trailer = 2},
         qxeIncompatibleStream,
         "Incompatible stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TqxMemoryStream stream;
        {
            TqxWriter writer(stream);
            write(writer, c.body);
        }
        stream.SetPosition(0);
        TqxReader reader(stream);
        // Code and text are both compared, as several causes share qxeIncompatibleStream, and the
        // unsupported class cases differ in the family and class they name.
        EXPECT_EQ(engineMessage([&] { TqxBaseTableMapperDescriptor::CreateFromReader(reader); }),
                  std::make_pair(c.code, std::string(c.text)));
    }
    // The same writer gives a readable stream when nothing is spoilt.
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        // Guards the table above: if the hand-written layout were itself wrong, those cases would
        // fail for that reason and prove nothing about the spoilt field.
        write(writer, {.cls = u"TqxTrailedTableMapper",
                       .recordClass = u"TqxTargetsRecordMapper",
                       .count = 2,
                       .nested = {u"a", u"b"}});
    }
    stream.SetPosition(0);
    TqxReader reader(stream);
    EXPECT_EQ(TqxBaseTableMapperDescriptor::CreateFromReader(reader)->TableCount(), 2);
}

TEST_F(TableMapperDescriptors, NestingIsReadToABoundedDepth) {
    auto chain = [](int32_t depth) {
        auto top = std::make_unique<TqxBaseTableMapperDescriptor>();
        TqxBaseTableMapperDescriptor* m = top.get();
        // Starts at 1 because the top is itself depth 1: chain(3) adds two nested mappers.
        for (int32_t i = 1; i < depth; ++i)
            m = m->AddTable(u"n");
        return top;
    };
    const auto deepest = readFrom(streamOf(*chain(qxTableMapperMaxDepth)));
    // Counts the levels really read back by following the first child, again with the top as 1, so
    // it can be compared with the limit directly.
    int32_t depth = 1;
    for (const TqxBaseTableMapperDescriptor* m = deepest.get(); m->TableCount() > 0;
         m = m->TableDescriptor(0))
        ++depth;
    EXPECT_EQ(depth, qxTableMapperMaxDepth);
    // One level more, 257, must be refused. Building and writing such a chain is not limited; the
    // refusal comes from reading.
    EXPECT_EQ(engineMessage([&] { readFrom(streamOf(*chain(qxTableMapperMaxDepth + 1))); }),
              std::make_pair(qxeIncompatibleStream, std::string("Incompatible stream")));
    // The depth count is left balanced after the failure.
    EXPECT_NO_THROW(readFrom(streamOf(*chain(qxTableMapperMaxDepth))));
}

TEST_F(TableMapperDescriptors, DamagedStreamsRaiseEngineErrors) {
    const std::vector<uint8_t> bytes = streamOf(*makeTree());
    // Covers each proper prefix, from no bytes at all to the stream without its last byte. A class
    // name cut short must count as a broken stream too, not as an unknown class.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(engineMessage([&] {
                      readFrom(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length));
                  }).first,
                  qxeIncompatibleStream);
    }
    // A flipped bit either still reads as some mapper or raises an engine
    // error; nothing else escapes.
    for (size_t position = 0; position < bytes.size(); ++position)
        for (int bit = 0; bit < 8; ++bit) {
            // A fresh copy for each round keeps the damage to a single bit; with the two loops,
            // every bit of the stream gets its turn.
            std::vector<uint8_t> damaged = bytes;
            damaged[position] ^= uint8_t(1u << bit);
            try {
                // The result is dropped on purpose: a flip inside a table name, for instance, can
                // still give a well-formed mapper.
                readFrom(damaged);
            } catch (const EqxBaseException& e) {
                // A damaged class name may be reported as unsupported, so two codes are accepted
                // here. An exception outside the engine's family is not caught and fails the test.
                EXPECT_TRUE(e.GetErrorCode() == qxeIncompatibleStream ||
                            e.GetErrorCode() == qxeUnsupportedDescriptor)
                    << position << "/" << bit << ": " << e.GetErrorCode();
            }
        }
}

} // namespace qxsdTableMapperDescriptorBase_test
