/*
 * Checks and builds CANExpr blocks, which hold an expression tree as a header, a node area and a
 * literal pool in one run of bytes. Numbers are 16 or 32 bits with the low byte first, and nodes
 * refer to children and literals by offsets relative to the start of their area. The checker walks
 * a block from its root and returns the reason for a refusal as text, empty when it finds none.
 * The builder collects nodes by index, children before parents, and Build then lays out the tree
 * under one chosen root. Both sides rely on the same operand order for each node class, so a
 * change to one needs the same change to the other.
 */
#include "engine/sd/keys/qxsdCANExpr.h"

#include <cstring>
#include <utility>

#include "engine/ll/values/qxllBcd.h"

namespace {

// The bytes a constant of a fixed-size type needs; 0 for the others.
size_t fixedValueSize(uint16_t aType) {
    switch (aType) {
    case qxcdDate:
    case qxcdInt32:
    case qxcdTime:
    case qxcdWord32:
    case qxcdSingle:
        return 4;
    case qxcdBoolean:
    case qxcdInt16:
    case qxcdWord16:
        return 2;
    case qxcdFloat:
    case qxcdTimeStamp:
    case qxcdInt64:
        return 8;
    case qxcdExtended:
        return 10;
    // Text, BCD and unknown types have no fixed size; with 0 the checker's minimum-size test lets
    // any length pass.
    default:
        return 0;
    }
}

// Used by the builder, which raises its errors; the checker returns its reason instead.
[[noreturn]] void refuse(std::u16string aReason) {
    throw EqxBaseException(qxeInvalidFilter, aReason);
}

// Every 16-bit field of a built block goes through here, so a value that does not fit is refused
// and never cut off. The low byte goes first: 0x1234 is stored as 34 12.
void putWord(TqxCANExpr& aBlock, size_t aOffset, size_t aValue, const char* aWhat) {
    if (aValue > 0xFFFF)
        refuse(qxFormat("CANExpr %s of %lld exceeds 65535", aWhat, (long long)aValue));
    aBlock[aOffset] = uint8_t(aValue);
    aBlock[aOffset + 1] = uint8_t(aValue >> 8);
}

void putDWord(TqxCANExpr& aBlock, size_t aOffset, uint32_t aValue) {
    for (int i = 0; i < 4; ++i)
        aBlock[aOffset + size_t(i)] = uint8_t(aValue >> (8 * i));
}

} // namespace

// The size is the word in bytes 2 and 3, hence the minimum of 4 available bytes. The result is
// what the block claims; qxCheckCANExpr compares it with the real size.
size_t qxCANExprStatedSize(const uint8_t* aBlock, size_t aAvailable) {
    if (aBlock == nullptr || aAvailable < 4)
        return 0;
    return qxCANWord(aBlock, 2);
}

// Counts the 16-bit operands after a node's header, whether they are plain numbers, literal
// offsets or child offsets. An unknown class counts as having none.
int qxCANOperandCount(uint32_t aNodeClass) {
    switch (aNodeClass) {
    case qxcnUnary:
    case qxcnContinue:
        return 1;
    case qxcnBinary:
    case qxcnField:
        return 2;
    case qxcnConstant:
        return 3;
    case qxcnCompare:
        return 4;
    default:
        return 0;
    }
}

std::u16string qxCheckCANExpr(const uint8_t* aBlock, size_t aSize) {
    // Tested before the pointer, so an empty block passes even when aBlock is null.
    if (aSize == 0)
        return {};
    if (aBlock == nullptr || aSize < qxCANExprHeaderSize)
        return u"CANExpr block is shorter than its header";
    const size_t total = qxCANWord(aBlock, 2);
    // From here on total equals the caller's size, so a bound against total is also a bound on the
    // buffer.
    if (total != aSize)
        return qxFormat("CANExpr block of %lld bytes states a size of %lld", (long long)aSize,
                        (long long)total);
    const size_t nodeStart = qxCANWord(aBlock, 6);
    const size_t literalStart = qxCANWord(aBlock, 8);
    if (nodeStart < qxCANExprHeaderSize || nodeStart >= total)
        return qxFormat("CANExpr node area at %lld lies outside the block", (long long)nodeStart);
    // The literal pool may start exactly at the end, as in a tree without literals. The node area
    // may not, since it needs at least a root.
    if (literalStart < qxCANExprHeaderSize || literalStart > total)
        return qxFormat("CANExpr literal pool at %lld lies outside the block",
                        (long long)literalStart);

    // Every node is visited once, depth first; a node reached again is part
    // of a cycle or of a shared subtree.
    std::vector<bool> reached(total, false);
    struct TPending {
        size_t offset;
        int depth;
    };
    // The root sits at offset 0 of the node area. An explicit stack replaces recursion, so the
    // depth of a hostile or damaged tree does not use up the call stack.
    std::vector<TPending> pending{{0, 1}};
    while (!pending.empty()) {
        const TPending node = pending.back();
        pending.pop_back();
        if (node.depth > qxCANExprMaxDepth)
            return qxFormat("CANExpr tree is deeper than %d nodes", qxCANExprMaxDepth);
        const size_t at = nodeStart + node.offset;
        // Comes before the lookup in reached, which has one entry per block byte and would
        // otherwise be indexed past its end.
        if (at + qxCANNodeHeaderSize > total)
            return qxFormat("CANExpr node at offset %lld lies outside the block",
                            (long long)node.offset);
        if (reached[at])
            return qxFormat("CANExpr node at offset %lld is reached twice", (long long)node.offset);
        reached[at] = true;
        const uint32_t nodeClass = qxCANDWord(aBlock, at);
        const int count = qxCANOperandCount(nodeClass);
        const size_t operands = at + qxCANNodeHeaderSize;
        // Covers all operands at once; the operand lambda below reads without a check of its own.
        if (operands + 2 * size_t(count) > total)
            return qxFormat("CANExpr operands of the node at offset %lld lie outside the block",
                            (long long)node.offset);
        auto operand = [&](int i) { return size_t(qxCANWord(aBlock, operands + 2 * size_t(i))); };
        switch (nodeClass) {
        case qxcnUnary:
            pending.push_back({operand(0), node.depth + 1});
            break;
        case qxcnBinary:
            // The right operand is pushed first so that the left one is popped and checked first.
            pending.push_back({operand(1), node.depth + 1});
            pending.push_back({operand(0), node.depth + 1});
            break;
        case qxcnCompare:
            // Operands 0 and 1 are the ignore-case flag and the partial length, so only 2 and 3
            // lead to nodes.
            pending.push_back({operand(3), node.depth + 1});
            pending.push_back({operand(2), node.depth + 1});
            break;
        case qxcnField: {
            const size_t name = literalStart + operand(1);
            // The start is tested first because total - name would wrap around for a name beyond
            // the end.
            if (name >= total || std::memchr(aBlock + name, 0, total - name) == nullptr)
                return qxFormat("CANExpr field name at offset %lld is not terminated inside the "
                                "block",
                                (long long)operand(1));
            break;
        }
        case qxcnConstant: {
            const uint16_t type = uint16_t(operand(0));
            const size_t size = operand(1);
            const size_t value = literalStart + operand(2);
            // A constant may end exactly at the end of the block. The sum cannot wrap, as each
            // term comes from a 16-bit word.
            if (value + size > total)
                return qxFormat("CANExpr constant at offset %lld lies outside the block",
                                (long long)operand(2));
            const size_t needed = fixedValueSize(type);
            // Only too few bytes are refused; a qxcdInt32 of 2 bytes fails, one of 6 passes.
            if (size < needed)
                return qxFormat("CANExpr constant of type %d holds %lld bytes instead of %lld",
                                int(type), (long long)size, (long long)needed);
            // The value starts with a word giving the text's length in bytes. For "ab" the size is
            // 6 and the word is 4, which just fits 6 - 2. Testing size < 2 first keeps the
            // subtraction from wrapping.
            if (type == qxcdWideString && (size < 2 || size_t(qxCANWord(aBlock, value)) > size - 2))
                return u"CANExpr wide text constant is longer than its value";
            if (type == qxcdBcd) {
                TBcd bcd;
                if (size < 2)
                    return u"CANExpr BCD constant is shorter than 2 bytes";
                // The copy is capped at the size of the local, so an oversized constant cannot
                // write past it.
                std::memcpy(&bcd, aBlock + value, size < sizeof bcd ? size : sizeof bcd);
                if (bcd.Precision == 0 || !IsValidBcd(bcd))
                    return u"CANExpr BCD constant is not a number";
            }
            break;
        }
        // The operand of qxcnContinue is a plain number and is not followed, matching how
        // Continue() stores it.
        default:
            break;
        }
    }
    return {};
}

// ---- TqxCANExprBuilder --------------------------------------------------------

TqxCANExprBuilder::Node TqxCANExprBuilder::Add(TNode aNode) {
    for (const TOperand& o : aNode.operands)
        if (o.kind == TOperand::Child && (o.value < 0 || o.value >= Node(nodes_.size())))
            refuse(u"CANExpr node refers to a node that was not made");
    nodes_.push_back(std::move(aNode));
    return Node(nodes_.size() - 1);
}

TqxCANExprBuilder::Node TqxCANExprBuilder::Field(int32_t aNumber, std::string_view aName) {
    if (aNumber < 0 || aNumber > 0xFFFF)
        refuse(qxFormat("CANExpr field number %d does not fit 16 bits", aNumber));
    // The 0 of a Literal operand is a placeholder; Build replaces it with the literal's place in
    // the pool.
    TNode n{qxcnField, 0, {{TOperand::Plain, aNumber}, {TOperand::Literal, 0}}, {}};
    n.literal.assign(aName.begin(), aName.end());
    // The field operands carry no length, so the name's end is found by this zero, which the
    // checker demands.
    n.literal.push_back(0);
    return Add(std::move(n));
}

TqxCANExprBuilder::Node TqxCANExprBuilder::Constant(uint16_t aDataType, const void* aValue,
                                                    size_t aSize) {
    // Checked before the size is narrowed to int32_t for the operand.
    if (aSize > 0xFFFF)
        refuse(qxFormat("CANExpr constant of %lld bytes exceeds 65535", (long long)aSize));
    TNode n{
        qxcnConstant,
        0,
        {{TOperand::Plain, aDataType}, {TOperand::Plain, int32_t(aSize)}, {TOperand::Literal, 0}},
        {}};
    const auto* bytes = static_cast<const uint8_t*>(aValue);
    n.literal.assign(bytes, bytes + aSize);
    return Add(std::move(n));
}

// The terminating zero is part of the stated size: "abc" becomes a constant of 4 bytes.
TqxCANExprBuilder::Node TqxCANExprBuilder::StringConstant(std::string_view aText) {
    std::string value(aText);
    value.push_back('\0');
    return Constant(qxcdString, value.data(), value.size());
}

TqxCANExprBuilder::Node TqxCANExprBuilder::WideStringConstant(std::u16string_view aText) {
    const size_t bytes = aText.size() * 2;
    // Leaves room for the 2-byte length in front. As the byte count is even, the longest text
    // accepted is 65532 bytes, or 32766 UTF-16 units.
    if (bytes > 0xFFFF - 2)
        refuse(qxFormat("CANExpr wide text of %lld bytes exceeds 65533", (long long)bytes));
    std::vector<uint8_t> value(2 + bytes);
    // The prefix counts bytes, not characters: "ab" is stored as 04 00 61 00 62 00.
    value[0] = uint8_t(bytes);
    value[1] = uint8_t(bytes >> 8);
    for (size_t i = 0; i < aText.size(); ++i) {
        value[2 + 2 * i] = uint8_t(aText[i]);
        value[3 + 2 * i] = uint8_t(aText[i] >> 8);
    }
    return Constant(qxcdWideString, value.data(), value.size());
}

TqxCANExprBuilder::Node TqxCANExprBuilder::Int32Constant(int32_t aValue) {
    uint8_t v[4];
    // Shifting the unsigned value gives the same bytes on any host: -2 is stored as FE FF FF FF.
    for (int i = 0; i < 4; ++i)
        v[i] = uint8_t(uint32_t(aValue) >> (8 * i));
    return Constant(qxcdInt32, v, sizeof v);
}

TqxCANExprBuilder::Node TqxCANExprBuilder::Int64Constant(int64_t aValue) {
    uint8_t v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = uint8_t(uint64_t(aValue) >> (8 * i));
    return Constant(qxcdInt64, v, sizeof v);
}

TqxCANExprBuilder::Node TqxCANExprBuilder::FloatConstant(double aValue) {
    uint64_t bits;
    // Copies the bit pattern of the double, since a cast would convert the number instead.
    std::memcpy(&bits, &aValue, sizeof bits);
    uint8_t v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = uint8_t(bits >> (8 * i));
    return Constant(qxcdFloat, v, sizeof v);
}

TqxCANExprBuilder::Node TqxCANExprBuilder::BooleanConstant(bool aValue) {
    // Booleans take two bytes, the size fixedValueSize asks for.
    const uint8_t v[2] = {uint8_t(aValue ? 1 : 0), 0};
    return Constant(qxcdBoolean, v, sizeof v);
}

TqxCANExprBuilder::Node TqxCANExprBuilder::Unary(uint32_t aOperator, Node aOperand) {
    return Add({qxcnUnary, aOperator, {{TOperand::Child, aOperand}}, {}});
}

TqxCANExprBuilder::Node TqxCANExprBuilder::Binary(uint32_t aOperator, Node aLeft, Node aRight) {
    return Add({qxcnBinary, aOperator, {{TOperand::Child, aLeft}, {TOperand::Child, aRight}}, {}});
}

TqxCANExprBuilder::Node TqxCANExprBuilder::Compare(uint32_t aOperator, bool aIgnoreCase,
                                                   uint16_t aPartialLength, Node aLeft,
                                                   Node aRight) {
    return Add({qxcnCompare,
                aOperator,
                {{TOperand::Plain, aIgnoreCase ? 1 : 0},
                 {TOperand::Plain, aPartialLength},
                 {TOperand::Child, aLeft},
                 {TOperand::Child, aRight}},
                {}});
}

TqxCANExprBuilder::Node TqxCANExprBuilder::Continue(uint16_t aValue) {
    return Add({qxcnContinue, 0, {{TOperand::Plain, aValue}}, {}});
}

// Writes the operands exactly as given, with no literal. None is treated as a child, so offsets
// among them are neither checked nor adjusted, and the class may be any number.
TqxCANExprBuilder::Node TqxCANExprBuilder::Raw(uint32_t aClass, uint32_t aOperator,
                                               std::vector<uint16_t> aOperands) {
    TNode n{aClass, aOperator, {}, {}};
    for (uint16_t o : aOperands)
        n.operands.push_back({TOperand::Plain, o});
    return Add(std::move(n));
}

// Works in two passes: place assigns each node its offsets, which gives the area sizes, then write
// fills the bytes. With 8-byte node headers, a Compare of Field(1, "A") and an Int32Constant has
// nodes at 0, 16 and 28, 42 node bytes in all, and literals at 0 and 2, 6 bytes in all. Nodes that
// aRoot does not reach are left out, and the builder stays unchanged, so it can build again from
// another root.
TqxCANExpr TqxCANExprBuilder::Build(Node aRoot) const {
    if (aRoot < 0 || aRoot >= Node(nodes_.size()))
        refuse(u"CANExpr root was not made");
    // Pre-order: each written node with its place in the node area and the
    // literal pool; children are written after their parent.
    struct TPlaced {
        Node node;
        size_t offset;
        size_t literal;
    };
    std::vector<TPlaced> placed;
    size_t nodeBytes = 0, literalBytes = 0;
    auto place = [&](Node n, auto& self) -> size_t {
        const TNode& node = nodes_[size_t(n)];
        const size_t index = placed.size();
        // A node used by several parents is placed once for each use. The block is therefore a
        // real tree, as the checker requires, at the cost of repeated bytes.
        placed.push_back({n, nodeBytes, literalBytes});
        nodeBytes += qxCANNodeHeaderSize + 2 * node.operands.size();
        literalBytes += node.literal.size();
        // Checked before descending, so a tree that grows through repeated shared nodes is stopped
        // as soon as it is too large.
        if (nodeBytes > 0xFFFF || literalBytes > 0xFFFF || placed.size() > 0xFFFF)
            refuse(u"CANExpr block exceeds 65535 bytes");
        for (const TOperand& o : node.operands)
            if (o.kind == TOperand::Child)
                self(o.value, self);
        return index;
    };
    place(aRoot, place);

    const size_t total = qxCANExprHeaderSize + nodeBytes + literalBytes;
    TqxCANExpr block(total, 0);
    putWord(block, 0, 2, "version");
    // Catches areas that fit separately but not together, such as 40000 node bytes with 30000
    // literal bytes.
    putWord(block, 2, total, "total size");
    putWord(block, 4, placed.size(), "node count");
    putWord(block, 6, qxCANExprHeaderSize, "node start");
    putWord(block, 8, qxCANExprHeaderSize + nodeBytes, "literal start");
    const size_t literalStart = qxCANExprHeaderSize + nodeBytes;
    // The written offset of each child, in the order the walk placed them.
    size_t next = 0;
    auto write = [&](auto& self) -> size_t {
        // Both walks must visit operands in the same order, because next is the only link between
        // them. The entry is copied and next advanced before any child is written.
        const TPlaced p = placed[next++];
        const TNode& node = nodes_[size_t(p.node)];
        const size_t at = qxCANExprHeaderSize + p.offset;
        putDWord(block, at, node.nodeClass);
        putDWord(block, at + 4, node.op);
        for (size_t i = 0; i < node.operands.size(); ++i) {
            const TOperand& o = node.operands[i];
            size_t value = 0;
            switch (o.kind) {
            case TOperand::Plain:
                // A negative number turns into a huge unsigned one here, so putWord refuses it.
                value = size_t(uint32_t(o.value));
                break;
            case TOperand::Literal:
                value = p.literal;
                break;
            case TOperand::Child:
                // Writes the child's whole subtree first, then stores its offset, which is
                // relative to the node area.
                value = self(self);
                break;
            }
            putWord(block, at + qxCANNodeHeaderSize + 2 * i, value, "operand");
        }
        // Skips nodes without a literal, whose empty vector may hand memcpy a null pointer.
        if (!node.literal.empty())
            std::memcpy(block.data() + literalStart + p.literal, node.literal.data(),
                        node.literal.size());
        return p.offset;
    };
    write(write);
    return block;
}
