// CANExpr blocks: the expression trees of simple-expression filters.
//
// The data-set layer's filter-text parser turns a filter text ("id=5",
// "rola='autor'") into one CANExpr block, and locating a record builds one;
// the simple-expression filter engine evaluates it for every record. All
// 16-bit and 32-bit fields are little-endian.
//
//   0    +---------------------------------------------+
//        | header, 10 bytes: iVer, iTotalSize, iNodes,  |
//        | iNodeStart, iLiteralStart (16 bits each)     |
//   iNodeStart ----------------------------------------+
//        | nodes; the root at node offset 0             |
//   iLiteralStart -------------------------------------+
//        | literal pool: field names (zero-terminated,  |
//        | 8-bit) and constant values                   |
//   iTotalSize ----------------------------------------+
//
// A node is its class (32 bits) and operator (32 bits), then 16-bit operands:
//
//   class 1 unary     operand node
//   class 2 binary    left node, right node
//   class 3 compare   case-insensitive flag, partial length, left, right
//   class 4 field     field number (1-based), offset of the name
//   class 5 constant  data type, size in bytes, offset of the value
//   class 7 continue  continue value
//
// Node operands are offsets into the node area, names and values offsets
// into the literal pool. Other classes evaluate to false and are never read.
//
// A block from outside is hostile: qxCheckCANExpr walks it once before any
// evaluation and refuses it unless every node, operand, name and value lies
// inside iTotalSize, a name's terminator lies inside the block, every fixed-
// size value has its bytes, the tree is at most qxCANExprMaxDepth deep and no
// node is reached twice (which refuses cycles, and shared subtrees whose
// evaluation could double with every level). Text constants are read only up
// to their stated size. The writer (TqxCANExprBuilder) refuses any offset,
// size or total above 65,535 instead of truncating it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/errors/qxllException.h"

// One CANExpr block.
using TqxCANExpr = std::vector<uint8_t>;

// Node classes.
enum TqxCANNodeClass : uint32_t {
    qxcnNull = 0,
    qxcnUnary = 1,
    qxcnBinary = 2,
    qxcnCompare = 3,
    qxcnField = 4,
    qxcnConstant = 5,
    qxcnTuple = 6,
    qxcnContinue = 7,
    qxcnUserFunction = 8,
    qxcnList = 9,
    qxcnFunction = 10,
    qxcnListElement = 11,
};

// Operators the evaluation knows; every other operator evaluates to false.
enum TqxCANOperator : uint32_t {
    qxcoIsBlank = 1,
    qxcoNotBlank = 2,
    qxcoEqual = 3,
    qxcoNotEqual = 4,
    qxcoGreater = 5,
    qxcoLess = 6,
    qxcoGreaterEqual = 7,
    qxcoLessEqual = 8,
    qxcoNot = 9,
    qxcoAnd = 10,
    qxcoOr = 11,
    qxcoLike = 30,
};

// Data types of constants (the data-set layer's logical types) and the bytes
// of their values in the literal pool.
enum TqxCANDataType : uint16_t {
    qxcdString = 1,       // 8-bit text up to a zero byte, in the filter's code page
    qxcdDate = 2,         // signed 32-bit day number
    qxcdBoolean = 4,      // 16 bits, non-zero is true
    qxcdInt16 = 5,        // signed 16-bit
    qxcdInt32 = 6,        // signed 32-bit
    qxcdFloat = 7,        // 64-bit float
    qxcdBcd = 8,          // a TBcd (at most 34 bytes)
    qxcdTime = 10,        // signed 32-bit milliseconds since midnight
    qxcdTimeStamp = 11,   // 64-bit float, milliseconds
    qxcdWord16 = 12,      // unsigned 16-bit
    qxcdWord32 = 13,      // unsigned 32-bit
    qxcdExtended = 14,    // 80-bit float
    qxcdInt64 = 18,       // signed 64-bit
    qxcdSingle = 27,      // 32-bit float
    qxcdWideString = 4103 // 16-bit byte count, then UTF-16 code units
};

inline constexpr size_t qxCANExprHeaderSize = 10;
inline constexpr size_t qxCANNodeHeaderSize = 8;
// The deepest tree a block may hold (the root is at depth 1).
inline constexpr int qxCANExprMaxDepth = 256;

// The 16-bit and 32-bit fields of a block, read without alignment.
inline uint16_t qxCANWord(const uint8_t* aBlock, size_t aOffset) {
    return uint16_t(aBlock[aOffset] | (aBlock[aOffset + 1] << 8));
}
inline uint32_t qxCANDWord(const uint8_t* aBlock, size_t aOffset) {
    return uint32_t(aBlock[aOffset]) | (uint32_t(aBlock[aOffset + 1]) << 8) |
           (uint32_t(aBlock[aOffset + 2]) << 16) | (uint32_t(aBlock[aOffset + 3]) << 24);
}

// The total size a block states (its iTotalSize), 0 for fewer than 4 bytes.
size_t qxCANExprStatedSize(const uint8_t* aBlock, size_t aAvailable);

// Checks a block of aSize bytes (its stated total size must equal aSize; a
// block of 0 bytes is the empty expression and passes). Returns an empty text
// when the block is sound, else why it is not.
std::u16string qxCheckCANExpr(const uint8_t* aBlock, size_t aSize);

// Operand count of a node class that the evaluation reads; 0 for the classes
// that evaluate to false.
int qxCANOperandCount(uint32_t aNodeClass);

// Builds blocks: nodes are made bottom-up and written in pre-order from the
// root, so that the root lands at node offset 0. Failures raise
// EqxBaseException qxeInvalidFilter ("Invalid Filter") with the reason.
class TqxCANExprBuilder {
public:
    using Node = int32_t;

    Node Field(int32_t aNumber, std::string_view aName);
    // A constant of any type with its value bytes as they go into the pool.
    Node Constant(uint16_t aDataType, const void* aValue, size_t aSize);
    // 8-bit text with its terminating zero byte.
    Node StringConstant(std::string_view aText);
    // UTF-16 text behind its 16-bit byte count.
    Node WideStringConstant(std::u16string_view aText);
    Node Int32Constant(int32_t aValue);
    Node Int64Constant(int64_t aValue);
    Node FloatConstant(double aValue);
    Node BooleanConstant(bool aValue);
    Node Unary(uint32_t aOperator, Node aOperand);
    Node Binary(uint32_t aOperator, Node aLeft, Node aRight);
    Node Compare(uint32_t aOperator, bool aIgnoreCase, uint16_t aPartialLength, Node aLeft,
                 Node aRight);
    Node Continue(uint16_t aValue);
    // Any node class with raw operands (for the classes without meaning to
    // the evaluation).
    Node Raw(uint32_t aClass, uint32_t aOperator, std::vector<uint16_t> aOperands);

    // The block of the tree under aRoot; a node used twice is written twice.
    TqxCANExpr Build(Node aRoot) const;

private:
    // An operand as written: a plain number, a child node (written as its
    // node offset) or the node's literal (written as its pool offset).
    struct TOperand {
        enum Kind : uint8_t { Plain, Child, Literal } kind;
        int32_t value;
    };
    struct TNode {
        uint32_t nodeClass;
        uint32_t op;
        std::vector<TOperand> operands;
        // A field name or a constant's value, placed in the literal pool.
        std::vector<uint8_t> literal;
    };
    Node Add(TNode aNode);

    std::vector<TNode> nodes_;
};
