/*
 * Tests the CANExpr writer and checker against each other. A small expression is built and its
 * bytes are compared with fixed offsets. The same block is then damaged in one way per case, and
 * the checker must refuse each damaged copy. Further tests take tree depth and 16-bit sizes to
 * their limits. Most tests start from idEqualsFive, so a change to its layout moves the offsets
 * used throughout.
 */
#include "engine/sd/keys/qxsdCANExpr.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/text/qxllText.h"

namespace qxsdCANExpr_test {

// Overwrites one little-endian field in place. The block must already hold aOffset + 1, as nothing
// is checked or grown here.
void putWord(TqxCANExpr& aBlock, size_t aOffset, uint16_t aValue) {
    aBlock[aOffset] = uint8_t(aValue);
    aBlock[aOffset + 1] = uint8_t(aValue >> 8);
}

// "field 1 = 5": the root binary node at node offset 0, the field node at 12,
// the constant at 24; the literal pool holds "Id\0" and the 4-byte value.
TqxCANExpr idEqualsFive() {
    TqxCANExprBuilder b;
    // C++ may evaluate the two operand calls in either order. The layout stays the same because
    // Build writes from the root, left operand before right.
    return b.Build(b.Binary(qxcoEqual, b.Field(1, "Id"), b.Int32Constant(5)));
}

TEST(CANExpr, TheWriterLaysOutHeaderNodesAndLiterals) {
    const TqxCANExpr block = idEqualsFive();
    // Header 10, binary node 8 + 4, field node 8 + 4, constant node 8 + 6, then "Id" with its zero
    // and the 32-bit value, 55 bytes in all.
    ASSERT_EQ(block.size(), 10u + 12 + 12 + 14 + 3 + 4);
    EXPECT_EQ(qxCANWord(block.data(), 2), block.size());
    EXPECT_EQ(qxCANWord(block.data(), 4), 3);
    EXPECT_EQ(qxCANWord(block.data(), 6), 10);
    EXPECT_EQ(qxCANWord(block.data(), 8), 10 + 38);
    EXPECT_EQ(qxCANDWord(block.data(), 10), uint32_t(qxcnBinary));
    EXPECT_EQ(qxCANDWord(block.data(), 14), uint32_t(qxcoEqual));
    // Operands count from the node area, so 12 and 24 mean block offsets 22 and 34.
    EXPECT_EQ(qxCANWord(block.data(), 18), 12);
    EXPECT_EQ(qxCANWord(block.data(), 20), 24);
    EXPECT_EQ(qxCANDWord(block.data(), 22), uint32_t(qxcnField));
    EXPECT_EQ(qxCANWord(block.data(), 30), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 48), "Id");
    EXPECT_EQ(qxCANWord(block.data(), 34 + 8), 6);
    EXPECT_EQ(qxCANWord(block.data(), 34 + 10), 4);
    EXPECT_EQ(qxCANWord(block.data(), 34 + 12), 3);
    EXPECT_EQ(qxCANDWord(block.data(), 51), 5u);
    EXPECT_TRUE(qxCheckCANExpr(block.data(), block.size()).empty());
    EXPECT_TRUE(qxCheckCANExpr(nullptr, 0).empty());
}

TEST(CANExpr, HostileBlocksAreRefused) {
    const struct {
        const char* what;
        std::function<void(TqxCANExpr&)> spoil;
    } cases[] = {
        {"shorter than its header", [](TqxCANExpr& b) { b.resize(6); }},
        {"stated size larger", [](TqxCANExpr& b) { putWord(b, 2, uint16_t(b.size() + 1)); }},
        {"cut short", [](TqxCANExpr& b) { b.pop_back(); }},
        {"node area outside", [](TqxCANExpr& b) { putWord(b, 6, uint16_t(b.size())); }},
        {"node area in the header", [](TqxCANExpr& b) { putWord(b, 6, 4); }},
        {"literal pool outside", [](TqxCANExpr& b) { putWord(b, 8, uint16_t(b.size() + 1)); }},
        {"child node outside", [](TqxCANExpr& b) { putWord(b, 20, 60000); }},
        {"child node at the end", [](TqxCANExpr& b) { putWord(b, 20, uint16_t(b.size() - 12)); }},
        {"node refers to itself", [](TqxCANExpr& b) { putWord(b, 18, 0); }},
        {"shared child", [](TqxCANExpr& b) { putWord(b, 20, 12); }},
        {"name outside", [](TqxCANExpr& b) { putWord(b, 32, 60000); }},
        {"name not terminated",
         [](TqxCANExpr& b) {
             // The block now ends right after the two letters at 48 and 49, so a search for the
             // terminator would run past its end.
             b.resize(50);
             putWord(b, 2, 50);
             putWord(b, 32, 0);
             b[48] = 'I';
             b[49] = 'd';
         }},
        {"constant outside", [](TqxCANExpr& b) { putWord(b, 46, 4); }},
        {"constant too short", [](TqxCANExpr& b) { putWord(b, 44, 2); }},
        {"wide text longer than its value",
         [](TqxCANExpr& b) {
             // The value has 4 bytes, 2 of them the count, so a count of 4 claims two bytes more
             // than remain.
             putWord(b, 42, qxcdWideString);
             putWord(b, 51, 4);
         }},
        {"BCD without digits",
         [](TqxCANExpr& b) {
             putWord(b, 42, qxcdBcd);
             b[51] = 0;
         }},
        {"BCD that is no number",
         [](TqxCANExpr& b) {
             // Precision 2 makes both nibbles of the first digit byte count, and A and B are not
             // decimal digits.
             putWord(b, 42, qxcdBcd);
             b[51] = 2;
             b[52] = 0;
             b[53] = 0xAB;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh block, so no damage carries over to the next.
        TqxCANExpr block = idEqualsFive();
        c.spoil(block);
        EXPECT_FALSE(qxCheckCANExpr(block.data(), block.size()).empty());
    }
}

TEST(CANExpr, DepthIsBoundedAndOtherNodeClassesAreNotRead) {
    TqxCANExprBuilder b;
    TqxCANExprBuilder::Node n = b.Continue(1);
    // The continue node is depth 1 and the loop adds 255 more, which reaches exactly 256.
    for (int i = 1; i < qxCANExprMaxDepth; ++i)
        n = b.Unary(qxcoNot, n);
    const TqxCANExpr deepest = b.Build(n);
    EXPECT_TRUE(qxCheckCANExpr(deepest.data(), deepest.size()).empty());
    const TqxCANExpr deeper = b.Build(b.Unary(qxcoNot, n));
    EXPECT_EQ(qxUtf16ToUtf8(qxCheckCANExpr(deeper.data(), deeper.size())),
              "CANExpr tree is deeper than 256 nodes");

    // A function node's operands mean nothing here and are not followed.
    const TqxCANExpr odd = b.Build(b.Raw(qxcnFunction, 0, {65000, 65000}));
    EXPECT_TRUE(qxCheckCANExpr(odd.data(), odd.size()).empty());
}

TEST(CANExpr, TheWriterRefusesWhatDoesNotFitSixteenBits) {
    TqxCANExprBuilder b;
    const std::string big(40000, 'x');
    const auto raised = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const EqxBaseException& e) {
            return e.GetErrorCode();
        }
        // Zero stands for "nothing raised"; exceptions of other types pass through and fail the
        // test.
        return 0u;
    };
    EXPECT_EQ(raised([&] { b.StringConstant(std::string(70000, 'x')); }), qxeInvalidFilter);
    EXPECT_EQ(raised([&] { b.Field(70000, "F"); }), qxeInvalidFilter);
    // Each text fits 16 bits alone, but together they exceed 65,535, so the refusal can only come
    // from Build.
    const auto two = b.Binary(qxcoEqual, b.StringConstant(big), b.StringConstant(big));
    EXPECT_EQ(raised([&] { b.Build(two); }), qxeInvalidFilter);
    EXPECT_EQ(raised([&] { b.Build(99); }), qxeInvalidFilter);
}

} // namespace qxsdCANExpr_test
