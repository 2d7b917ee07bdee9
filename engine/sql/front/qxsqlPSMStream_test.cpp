/*
 * Checks the node stream from both sides: hand-written byte images are compared with a
 * TqxSqlPSMWriter's output and fed to a TqxSqlPSMReader, whose nodes, errors and leftover bytes
 * are examined. Images and trees form pairs (smallTreeImage with makeSmallTestTree, nestedImage
 * with nestedTree), so a change to one side needs the same change to the other. Bytes pass through
 * written and readNode, which use a new in-memory stream per call. The fixture registers the node
 * classes before the first read. The leak checks compare gLiveTestNodes before and after, so the
 * nodes made in between must be released first.
 */
#include "engine/sql/front/qxsqlPSMStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/memory/qxllTestAllocationProbe.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlTestNodes.h"

namespace qxsqlPSMStream_test {

using TBytes = std::vector<uint8_t>;

// A byte image spelled out by hand.
struct TImage {
    TBytes bytes;
    // Returns the image itself so that calls chain. Taking .bytes at the end of a chain on a
    // temporary copies the vector out before the temporary dies.
    TImage& operator()(std::initializer_list<int> aBytes) {
        for (int b : aBytes)
            bytes.push_back(static_cast<uint8_t>(b));
        return *this;
    }
    // Adds the characters alone, with no length and no terminator. The caller writes the length
    // byte first, as in ({11}).ascii("TqxTestLeaf"), and must correct it by hand when a name
    // changes.
    TImage& ascii(const char* aText) {
        for (const char* p = aText; *p; ++p)
            bytes.push_back(static_cast<uint8_t>(*p));
        return *this;
    }
};

// An exception from aWrite passes through to the caller, and the bytes written up to then are lost
// with the local stream.
TBytes written(const std::function<void(TqxSqlPSMWriter&)>& aWrite) {
    TqxMemoryStream stream;
    TqxSqlPSMWriter writer(stream);
    aWrite(writer);
    return TBytes(stream.Memory(), stream.Memory() + stream.Size());
}

// The node read from the bytes (the caller's), and the reader's state after.
struct TRead {
    std::unique_ptr<TqxSqlNode> node;
    // The reader's FVersion once the outermost record is done; 1 shows that the version of that
    // record was put back.
    int32_t versionAfter = 0;
    int64_t remaining = 0;
};

// Bytes after the first record are no error here; they only show up in remaining. The const_cast
// is needed because the stream takes a non-const pointer, though the reader only reads through it.
TRead readNode(const TBytes& aBytes) {
    TqxStaticMemoryStream stream(const_cast<uint8_t*>(aBytes.data()), int64_t(aBytes.size()));
    TqxSqlPSMReader reader(stream);
    TRead result;
    // The node goes into its owner at once, so it is freed even if a later call raises. With no
    // parent node passed, nothing else would free it.
    result.node.reset(reader.ReadNode(nullptr));
    result.versionAfter = reader.FVersion;
    result.remaining = reader.Remaining();
    return result;
}

// 150 bytes in the order the statement stores its fields. The numbers that end the record heads
// are name lengths, such as 20 for TqxTestNodeStatement, and integers have their low byte first,
// so the Limit bytes 8, 7, ... 1 stand for 0x0102030405060708.
TBytes smallTreeImage() {
    TImage i;
    i({0xFF, 2, 0, 0, 0, 20}).ascii("TqxTestNodeStatement"); // marker, version 2, class
    i({4, 0, 0, 0, 0xA3, 0xF3, 0x64, 0x9F});                 // Title, in code page 1250
    i({1, 0, 0, 0, 0xA9, 0x03});                             // Wide
    i({1, 0, 0, 0});                                         // Count
    i({8, 7, 6, 5, 4, 3, 2, 1});                             // Limit (version 2 only)
    i({1});                                                  // Distinct
    i({1, 0xFF, 1, 0, 0, 0, 14}).ascii("TqxSqlNodeList");    // Items: present, a list
    i({2, 0, 0, 0});                                         //   of 2
    i({0xFF, 1, 0, 0, 0, 12}).ascii("TqxSqlColumn");
    i({1, 0, 0, 0, 'a'});
    i({0xFF, 1, 0, 0, 0, 16}).ascii("TqxSqlInsertItem");
    i({2, 0, 0, 0, 'b', 'c'});
    i({1, 0xFF, 1, 0, 0, 0, 11}).ascii("TqxTestLeaf"); // Where: present, a leaf
    i({1, 'x', 7});
    return i.bytes;
}

class SqlPSMStream : public ::testing::Test {
protected:
    // googletest runs this once, before the suite's first test. Without it the reader would find
    // no class for the names in the images and refuse them.
    static void SetUpTestSuite() { registerTestNodeClasses(); }
};

// A statement holding node lists nested aDepth records deep in all.
TBytes nestedImage(int aDepth) {
    TImage image;
    image({0xFF, 2, 0, 0, 0})({20}).ascii("TqxTestNodeStatement");
    // Title, Wide, Count, Limit and Distinct, all empty or zero, then the byte saying that Items
    // is present. The loop has to supply that list, so aDepth must be at least 2.
    image({0, 0, 0, 0})({0, 0, 0, 0})({0, 0, 0, 0})({0, 0, 0, 0, 0, 0, 0, 0})({0})({1});
    // The statement is level 1, so the lists start at 2. Each list holds one item, the next list,
    // except the innermost, whose count is 0: aDepth 3 gives a statement, a list of one and an
    // empty list.
    for (int level = 2; level <= aDepth; ++level) {
        image({0xFF, 1, 0, 0, 0})({14}).ascii("TqxSqlNodeList");
        image({level < aDepth ? 1 : 0, 0, 0, 0});
    }
    // Where is absent. It belongs to the statement, so it comes after the whole chain of lists.
    image({0});
    return image.bytes;
}

// The tree that nestedImage spells out in bytes, with the same meaning of aDepth.
std::unique_ptr<TqxTestNodeStatement> nestedTree(int aDepth) {
    auto statement = std::make_unique<TqxTestNodeStatement>(nullptr);
    TqxSqlNode* parent = statement.get();
    for (int level = 2; level <= aDepth; ++level) {
        auto* list = new TqxSqlNodeList(parent);
        // The first list is the statement's own field; the deeper ones are items of the list
        // above. From level 3 on parent is such a list, which makes the cast below valid.
        if (level == 2)
            statement->items_ = list;
        else
            static_cast<TqxSqlNodeList*>(parent)->Add(list);
        parent = list;
    }
    return statement;
}


TEST_F(SqlPSMStream, SmallTreeHasItsByteImageAndReadsBackEqual) {
    const int before = gLiveTestNodes;
    std::unique_ptr<TqxTestNodeStatement> tree = makeSmallTestTree();
    EXPECT_EQ(written([&](TqxSqlPSMWriter& w) { w.WriteNode(tree.get()); }), smallTreeImage());

    // Reads the hand-written image, not the writer's output, so a mistake shared by writer and
    // reader cannot cancel itself out.
    TRead read = readNode(smallTreeImage());
    auto* statement = dynamic_cast<TqxTestNodeStatement*>(read.node.get());
    ASSERT_NE(statement, nullptr);
    // Asked in both directions, since a comparison that overlooks a difference on one side could
    // still report it from the other.
    EXPECT_TRUE(statement->Equals(tree.get()));
    EXPECT_TRUE(tree->Equals(statement));
    EXPECT_EQ(statement->ToString(), u"TEST \u0141\u00F3d\u017A ( a, bc) WHERE x");
    // The version of each record, and the outer one again after the children.
    EXPECT_EQ(statement->versionSeen_, qxSqlPSMVersion2);
    EXPECT_EQ(static_cast<TqxTestLeaf*>(statement->where_)->versionSeen_, qxSqlPSMVersion1);
    // The version 1 children are read in the middle of this version 2 record. If the reader did
    // not restore FVersion after a child, the statement would see 1 here.
    EXPECT_EQ(statement->versionAfterChildren_, qxSqlPSMVersion2);
    EXPECT_EQ(read.versionAfter, qxSqlPSMVersion1);
    EXPECT_EQ(read.remaining, 0);
    // Read nodes hold texts, and belong to the node they were read under.
    auto* column = static_cast<TqxSqlColumn*>(statement->items_->GetItem(0));
    EXPECT_EQ(column->FColumnName, nullptr);
    EXPECT_EQ(column->GetParent(), statement->items_);
    EXPECT_EQ(column->GetOwner(), statement);
    // Both trees must go before the count is compared. statement and column point into the read
    // tree and are dangling from here on.
    read.node.reset();
    tree.reset();
    EXPECT_EQ(gLiveTestNodes, before);
}

TEST_F(SqlPSMStream, RecordsWithoutTheMarkerReadAsVersionOne) {
    // A version 1 body: empty Title, Wide "q", Count 5, Distinct true, no Items, then Where as a
    // leaf without a marker. The eight Limit bytes are left out, so a reader that expected them
    // would swallow the following fields and go wrong.
    const TBytes body =
        TImage{}({0, 0, 0, 0})({1, 0, 0, 0, 'q', 0})({5, 0, 0, 0})({1})({0})({1})({11})
            .ascii("TqxTestLeaf")({0})({9}) // an old leaf, empty text
            .bytes;
    struct Case {
        const char* name;
        TBytes head;
    };
    // Three heads for the same body. The first byte decides: 0xFF opens a versioned record, 0 is
    // an empty name to be skipped, and 20 is already the length of the class name. The third head
    // also shows that a versioned record may contain an old one.
    const Case cases[] = {
        {"no marker", TImage{}({20}).ascii("TqxTestNodeStatement").bytes},
        {"empty name first", TImage{}({0, 20}).ascii("TqxTestNodeStatement").bytes},
        {"marker with version 1",
         TImage{}({0xFF, 1, 0, 0, 0, 20}).ascii("TqxTestNodeStatement").bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBytes bytes = c.head;
        bytes.insert(bytes.end(), body.begin(), body.end());
        TRead read = readNode(bytes);
        auto* statement = dynamic_cast<TqxTestNodeStatement*>(read.node.get());
        ASSERT_NE(statement, nullptr);
        EXPECT_EQ(statement->versionSeen_, qxSqlPSMVersion1);
        EXPECT_EQ(statement->wide_, u"q");
        EXPECT_EQ(statement->count_, 5);
        EXPECT_EQ(statement->limit_, 0) << "a version 2 field";
        EXPECT_TRUE(statement->distinct_);
        EXPECT_EQ(statement->items_, nullptr);
        auto* leaf = dynamic_cast<TqxTestLeaf*>(statement->where_);
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->versionSeen_, qxSqlPSMVersion1);
        EXPECT_EQ(leaf->code_, 9);
        EXPECT_EQ(read.remaining, 0);
    }
}

TEST_F(SqlPSMStream, PrimitiveEncodings) {
    struct Case {
        const char* name;
        std::function<void(TqxSqlPSMWriter&)> write;
        TBytes bytes;
    };
    // Text lengths count bytes in an LString but UTF-16 units in a WString, so the two-character
    // WString has length 2 and four bytes of text.
    const Case cases[] = {
        {"bools", [](auto& w) { w.WriteBool(false), w.WriteBool(true); }, {0, 1}},
        {"byte", [](auto& w) { w.WriteByte(0xAB); }, {0xAB}},
        {"int", [](auto& w) { w.WriteInt(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"int64",
         [](auto& w) { w.WriteInt64(0x1122334455667788); },
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"empty LString", [](auto& w) { w.WriteLString(u""); }, {0, 0, 0, 0}},
        {"empty WString", [](auto& w) { w.WriteWString(u""); }, {0, 0, 0, 0}},
        {"PString", [](auto& w) { w.WritePString(u"ab"); }, {2, 'a', 'b'}},
        {"no node", [](auto& w) { w.WriteNodeOpt(nullptr); }, {0}},
        {"LString outside the code page",
         [](auto& w) { w.WriteLString(u"\u03A9"); },
         {1, 0, 0, 0, '?'}},
        {"WString",
         [](auto& w) { w.WriteWString(u"\u03A9\u0141"); },
         {2, 0, 0, 0, 0xA9, 0x03, 0x41, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.write), c.bytes);
    }

    // Any non-zero byte reads true; the texts read back.
    TBytes bytes = TImage{}({2})({1, 0, 0, 0, '?'})({2, 0, 0, 0, 0xA9, 0x03, 0x41, 0x01}).bytes;
    TqxStaticMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    TqxSqlPSMReader reader(stream);
    EXPECT_TRUE(reader.ReadBool());
    EXPECT_EQ(reader.ReadLString(), u"?");
    EXPECT_EQ(reader.ReadWString(), u"\u03A9\u0141");

    // The 8-bit texts follow the project's code page.
    qxSetDefaultCodePage(1252);
    const TBytes in1252 = written([](auto& w) { w.WriteLString(u"\u0141\u00E9"); });
    qxSetDefaultCodePage(1250);
    EXPECT_EQ(in1252, (TBytes{2, 0, 0, 0, '?', 0xE9}));
    EXPECT_EQ(written([](auto& w) { w.WriteLString(u"\u0141\u00E9"); }),
              (TBytes{2, 0, 0, 0, 0xA3, 0xE9}));
}

// Every way a stream can be damaged ends in the stream error, with every
// node read so far freed.
TEST_F(SqlPSMStream, EveryTruncationAndDamagedByteRaisesTheStreamError) {
    const int before = gLiveTestNodes;
    const TBytes image = smallTreeImage();
    // Reduces an attempt to a word: "read", "stream error", or a text that fails the caller's
    // check. All nodes are local to the lambda, so the live count can be compared as soon as it
    // returns.
    auto outcome = [&](const TBytes& aBytes) -> std::string {
        try {
            TRead read = readNode(aBytes);
            // What reads must be a tree that writes and reads back the same.
            const TBytes again = written([&](auto& w) { w.WriteNode(read.node.get()); });
            // The temporary result keeps its node alive until the condition has been evaluated, so
            // Equals works on a live tree.
            if (!readNode(again).node->Equals(read.node.get()))
                return "read back differs";
            return "read";
        } catch (const EqxBaseException& e) {
            return e.GetErrorCode() == qxeIncompatibleStream ? "stream error" : u8(e.Message());
        } catch (const std::exception& e) {
            return e.what();
        }
    };
    // Each proper prefix must fail, because the last byte of the image is still a field: the
    // leaf's code, 7. The full length is left out since it reads.
    for (size_t length = 0; length < image.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(outcome(TBytes(image.begin(), image.begin() + long(length))), "stream error");
        // ASSERT, not EXPECT: after one leak the count would be off in every later round too.
        ASSERT_EQ(gLiveTestNodes, before);
    }
    // A changed byte may still give a valid tree, for instance another letter in Title, and some
    // values equal the byte already there. Both outcomes are therefore accepted, but a tree that
    // reads must also survive being written and read again.
    for (size_t at = 0; at < image.size(); ++at)
        for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            SCOPED_TRACE(std::to_string(at) + " := " + std::to_string(value));
            TBytes damaged = image;
            damaged[at] = static_cast<uint8_t>(value);
            const std::string result = outcome(damaged);
            EXPECT_TRUE(result == "read" || result == "stream error") << result;
            ASSERT_EQ(gLiveTestNodes, before);
        }
}

TEST_F(SqlPSMStream, HostileValuesAreRefusedBeforeAnythingIsMade) {
    QX_NEEDS_ALLOCATION_PROBE();
    const int before = gLiveTestNodes;
    // A valid version 2 statement head followed by the given body, so the damage lies in the
    // fields and not in the record head.
    auto statement = [](std::initializer_list<int> aBody) {
        return TImage{}({0xFF, 2, 0, 0, 0, 20}).ascii("TqxTestNodeStatement")(aBody);
    };
    struct Case {
        const char* name;
        TBytes bytes;
        std::string text;
    };
    // The bodies stop at the bad value, which fixes the "remain" number in the message. The wide
    // length 0x40000000 is 1073741824 characters; doubled to bytes it no longer fits in a signed
    // 32-bit integer, so the size check needs wider arithmetic. In the list cases 21 zero bytes
    // fill the fields before Items. In "no class name" the first zero is the permitted empty name
    // and the second is the name that had to follow.
    const Case cases[] = {
        {"text length beyond the stream", statement({0xFF, 0xFF, 0xFF, 0x7F}).bytes,
         "A text of 2147483647 bytes where 0 bytes remain"},
        {"negative text length", statement({0xFE, 0xFF, 0xFF, 0xFF}).bytes,
         "A text of -2 bytes where 0 bytes remain"},
        {"wide text length beyond the stream", statement({0, 0, 0, 0, 0, 0, 0, 0x40}).bytes,
         "A text of 1073741824 characters where 0 bytes remain"},
        {"list count beyond the stream",
         statement({0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0,
                    0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 1, 0, 0, 0, 14})
             .ascii("TqxSqlNodeList")({0xFF, 0xFF, 0xFF, 0x7F})
             .bytes,
         "A count of 2147483647 items where 0 bytes remain"},
        {"negative list count",
         statement({0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0,
                    0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 1, 0, 0, 0, 14})
             .ascii("TqxSqlNodeList")({0xFF, 0xFF, 0xFF, 0xFF, 0})
             .bytes,
         "A count of -1 items where 1 bytes remain"},
        {"a column where a node list belongs",
         statement({0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0, 0,
                    0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 1, 0, 0, 0, 12})
             .ascii("TqxSqlColumn")({0, 0, 0, 0, 0})
             .bytes,
         "A node of class TqxSqlColumn where a TqxSqlNodeList is expected"},
        {"unknown class", TImage{}({0xFF, 1, 0, 0, 0, 12}).ascii("TqxNoSuchOne").bytes,
         "Type TqxNoSuchOne is not registered with the PSM streaming system"},
        {"no class name", TImage{}({0, 0, 0}).bytes, "A node record without a class name"},
        {"version 0", TImage{}({0xFF, 0, 0, 0, 0, 11}).ascii("TqxTestLeaf")({0, 0}).bytes,
         "A node record of version 0"},
        {"version 3", TImage{}({0xFF, 3, 0, 0, 0, 11}).ascii("TqxTestLeaf")({0, 0}).bytes,
         "A node record of version 3"},
        {"class name beyond the stream", TImage{}({0xFF, 1, 0, 0, 0, 200}).ascii("Tqx").bytes,
         "A text of 200 bytes where 3 bytes remain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAllocationProbe probe(64 * 1024);
        const auto [code, text] = engineError([&] { readNode(c.bytes); });
        EXPECT_EQ(code, qxeIncompatibleStream);
        EXPECT_EQ(text, c.text);
        // A reader that allocated before checking would ask for about 2 GB in the first case and
        // exceed this bound, even if it raised the right error afterwards.
        EXPECT_LT(probe.Largest(), 4096u);
        EXPECT_EQ(gLiveTestNodes, before);
    }

    // Nodes read below a node of no statement could not be kept.
    TqxSqlNodeList loose(nullptr);
    // The record itself is valid, so the refusal comes from the owner alone: loose has no parent
    // and hence no statement above it.
    const TBytes leaf = TImage{}({11}).ascii("TqxTestLeaf")({0, 0}).bytes;
    TqxStaticMemoryStream stream(const_cast<uint8_t*>(leaf.data()), int64_t(leaf.size()));
    TqxSqlPSMReader reader(stream);
    EXPECT_EQ(engineError([&] { reader.ReadNode(&loose); }),
              std::make_pair(qxeIncompatibleStream,
                             std::string("A node of class TqxTestLeaf below a node of no "
                                         "statement")));
}

TEST_F(SqlPSMStream, NestingIsBoundedForReaderAndWriter) {
    const int before = gLiveTestNodes;
    // Exactly 1024 levels must still read; the next step adds one level and must fail. Together
    // they pin the limit to the exact record.
    TRead deepest = readNode(nestedImage(qxSqlMaxNodeDepth));
    EXPECT_EQ(deepest.remaining, 0);
    EXPECT_TRUE(deepest.node->Equals(nestedTree(qxSqlMaxNodeDepth).get()));
    deepest.node.reset();
    EXPECT_EQ(engineError([&] { readNode(nestedImage(qxSqlMaxNodeDepth + 1)); }),
              std::make_pair(qxeIncompatibleStream,
                             std::string("Node records nest deeper than 1024 levels")));

    EXPECT_EQ(written([&](auto& w) { w.WriteNode(nestedTree(qxSqlMaxNodeDepth).get()); }),
              nestedImage(qxSqlMaxNodeDepth));
    std::unique_ptr<TqxTestNodeStatement> tooDeep = nestedTree(qxSqlMaxNodeDepth + 1);
    // The writer raises while inside the nested records. tooDeep is held outside the lambda, so it
    // outlives the failed write and is freed below, before the count.
    EXPECT_EQ(engineError([&] { written([&](auto& w) { w.WriteNode(tooDeep.get()); }); }).first,
              qxeIncompatibleStream);
    tooDeep.reset();
    EXPECT_EQ(gLiveTestNodes, before);
}

TEST_F(SqlPSMStream, RegistryFindsClassesIgnoringCase) {
    // Raised with error code 0, unlike the stream errors above. The refused call leaves the first
    // registration in place, as the lookup that follows shows.
    EXPECT_EQ(engineError([] { qxSqlRegisterPSMClass(TqxSqlColumn::StaticClass()); }),
              std::make_pair(0u, std::string("Class already registered")));
    // Compares addresses: the registry returns the class object itself, not a copy.
    EXPECT_EQ(qxSqlFindPSMClass(u"tqxsqlCOLUMN"), &TqxSqlColumn::StaticClass());
    EXPECT_EQ(qxSqlFindPSMClass(u"TqxSqlColumnX"), nullptr);

    std::unique_ptr<TqxTestPlainStatement> top(new TqxTestPlainStatement(nullptr));
    EXPECT_EQ(qxSqlCreatePSMNode(u"", top.get()), nullptr);
    TqxSqlNode* leaf = qxSqlCreatePSMNode(u"TQXTESTLEAF", top.get());
    ASSERT_NE(leaf, nullptr);
    // The node reports its class name as declared, whatever case was asked for.
    EXPECT_EQ(leaf->ClassName(), u"TqxTestLeaf");
    EXPECT_EQ(leaf->GetParent(), top.get());
    // top keeps the leaf and frees it, so the raw pointer must not be deleted here.
    EXPECT_EQ(leaf->Keeper(), top.get());
    // Called directly, the registry raises EqxInternalSQLException for an unknown name. Through
    // the reader the same text arrives with qxeIncompatibleStream, as the "unknown class" case
    // above expects. The flag catches the case where nothing is raised.
    bool internal = false;
    try {
        qxSqlCreatePSMNode(u"TqxNoSuchOne", top.get());
    } catch (const EqxInternalSQLException& e) {
        internal = true;
        EXPECT_EQ(u8(e.GetErrorString()),
                  "Type TqxNoSuchOne is not registered with the PSM streaming system");
    }
    EXPECT_TRUE(internal);
}

} // namespace qxsqlPSMStream_test
