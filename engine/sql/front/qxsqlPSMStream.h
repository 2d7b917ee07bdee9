// The compiled-node stream and the node class registry.
//
// Stored procedures, functions, triggers and views are kept in a database's
// stored-code dictionary as their compiled node trees, not as SQL text. A
// writer turns a tree into a flat, self-describing sequence of bytes; a
// reader rebuilds it, creating each node by its class name through the
// registry of node classes and letting the node read its own fields. The
// bytes reach table files, so the layout is a stored format. Integers are
// little-endian:
//
//   Bool     1 byte       0 false, 1 true (any non-zero byte reads true)
//   Byte     1 byte
//   Int      4 bytes      signed
//   Int64    8 bytes      signed
//   LString  n:Int, n bytes   the text in the project's code page (1250
//                             unless set otherwise); n = 0 for ""
//   PString  n:1 byte, n bytes   8-bit characters, n <= 255
//   WString  n:Int, 2n bytes  UTF-16LE
//   NodeOpt  Bool, [Node]     1 when a node follows, 0 for none
//
//   Node     0xFF             marker
//            version:Int      the node's GetStreamVersion (1 or 2)
//            class:PString    the node's class name
//            body             what the node's SaveToStream writes
//
// Older records have no marker and no version: they begin with the class
// name and are version 1. Some begin with an empty class name (one zero
// byte) followed by the real one.
//
// The reader trusts nothing: every length and count is checked against the
// bytes that remain and every class name against the registry before
// anything is allocated or created, records nest at most
// qxSqlMaxNodeDepth deep, and a damaged stream raises
// EqxSqlPSMStreamException with qxeIncompatibleStream; the nodes read so far
// are freed with the node that failed. The writer refuses a tree deeper
// than a reader would accept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/sql/front/qxsqlBase.h"

class TStream;

QX_DECLARE_EXCEPTION(EqxSqlPSMStreamException, EqxBaseException);

// Node record versions: 1 for nearly every class; INSERT, START
// TRANSACTION, CREATE PROCEDURE, CREATE TRIGGER, table constraint, ALTER
// TABLE and SELECT nodes write 2 for the fields they gained later.
inline constexpr int32_t qxSqlPSMVersion1 = 1;
inline constexpr int32_t qxSqlPSMVersion2 = 2;
inline constexpr int32_t qxSqlPSMVersionLatest = qxSqlPSMVersion2;

// The marker byte that opens a versioned node record.
inline constexpr uint8_t qxSqlPSMNodeMarker = 0xFF;
// The fewest bytes a node record takes: a class name of one character.
inline constexpr int32_t qxSqlPSMMinNodeBytes = 2;
// How deep node records may nest, for the reader and the writer alike.
inline constexpr int32_t qxSqlMaxNodeDepth = 1024;

class TqxSqlPSMWriter : public TqxObject {
public:
    // TargetStream stays the caller's.
    explicit TqxSqlPSMWriter(TStream& TargetStream) : FTargetStream(TargetStream) {}

    void WriteBool(bool aValue);
    void WriteByte(uint8_t aValue);
    void WriteInt(int32_t aValue);
    void WriteInt64(int64_t aValue);
    // Characters the code page cannot hold become "?".
    void WriteLString(std::u16string_view aValue);
    // The text must fit in 255 bytes (asserted).
    void WritePString(std::u16string_view aValue);
    void WriteWString(std::u16string_view aValue);
    // The record of ANode (not nullptr) and everything below it; a tree
    // nested deeper than qxSqlMaxNodeDepth raises EqxSqlPSMStreamException.
    void WriteNode(const TqxSqlNode* ANode);
    void WriteNodeOpt(const TqxSqlNode* ANode);

    TStream& FTargetStream;

private:
    void Write(const void* aBuffer, int32_t aCount);

    int32_t depth_ = 0;
};

class TqxSqlPSMReader : public TqxObject {
public:
    // SourceStream stays the caller's; reading starts at its position.
    explicit TqxSqlPSMReader(TStream& SourceStream) : FSourceStream(SourceStream) {}

    bool ReadBool();
    uint8_t ReadByte();
    int32_t ReadInt();
    int64_t ReadInt64();
    std::u16string ReadLString();
    std::u16string ReadPString();
    std::u16string ReadWString();
    // A node record, its node created with AOwner as parent (kept by AOwner;
    // the caller's when AOwner is nullptr). With aExpected the record's class
    // must be that class or derive from it.
    TqxSqlNode* ReadNode(TqxSqlNode* AOwner, const TqxClass* aExpected = nullptr);
    // nullptr when the record says no node follows.
    TqxSqlNode* ReadNodeOpt(TqxSqlNode* AOwner, const TqxClass* aExpected = nullptr);
    // ReadNode and ReadNodeOpt of a record that must hold a T.
    template <class T>
    T* ReadNodeOf(TqxSqlNode* AOwner) {
        return static_cast<T*>(ReadNode(AOwner, &T::StaticClass()));
    }
    template <class T>
    T* ReadNodeOptOf(TqxSqlNode* AOwner) {
        return static_cast<T*>(ReadNodeOpt(AOwner, &T::StaticClass()));
    }
    // A 32-bit count of items that take at least aItemBytes bytes each; a
    // negative count or one the remaining bytes cannot hold raises.
    int32_t ReadCount(int32_t aItemBytes);
    // The bytes left in the stream.
    int64_t Remaining();

    TStream& FSourceStream;
    // The version of the node being read (1 outside every node).
    int32_t FVersion = qxSqlPSMVersion1;

private:
    void Read(void* aBuffer, int64_t aCount);
    std::u16string ReadCodePageText(int64_t aCount);

    int32_t depth_ = 0;
};

// EqxSqlPSMStreamException (qxeIncompatibleStream) with a text.
[[noreturn]] void qxSqlRaiseDamagedStream(std::u16string_view aText);

// ---- Node class registry ----------------------------------------------------------------

// Adds a concrete node class under its class name (names compared without
// regard to case); a name already registered raises EqxInternalSQLException
// "Class already registered".
void qxSqlRegisterPSMClass(const TqxSqlNode::ClassRefType& aClass);
// The class registered under the name, nullptr when none is.
const TqxSqlNode::ClassRefType* qxSqlFindPSMClass(std::u16string_view aClassName);
// nullptr for an empty name; an unknown name raises EqxInternalSQLException
// "Type %s is not registered with the PSM streaming system"; otherwise a
// new node of that class under AParent (kept by it, or the caller's).
TqxSqlNode* qxSqlCreatePSMNode(std::u16string_view aClassName, TqxSqlNode* AParent);

// Registers the node classes of this library: TqxSqlColumn,
// TqxSqlInsertItem, TqxSqlNodeList, TqxSqlStatementBlock, TqxSqlBlock,
// TqxSqlSetPasswords. Further calls do nothing.
void qxRegisterSqlNodeClasses();
