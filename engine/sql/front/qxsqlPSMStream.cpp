/*
 * Saves trees of SQL nodes as little-endian byte records and rebuilds them from such records,
 * looking node classes up by name in a process-wide registry. WriteNode puts a header before each
 * node and then lets the node write its own body, which may call back into the writer for child
 * nodes; ReadNode mirrors this recursion. Fields carry no type tags, so a node must load its
 * values in the order and with the widths it saved them. A class has to be registered before a
 * record naming it can be read. Writer and reader each count their nesting depth against the same
 * bound.
 */
#include "engine/sql/front/qxsqlPSMStream.h"

#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlSetPasswords.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllList.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlNodeList.h"

// Never returns: the checks below rely on the throw to stop before a bad length or class is used.
void qxSqlRaiseDamagedStream(std::u16string_view aText) {
    throw EqxSqlPSMStreamException(qxeIncompatibleStream, aText);
}

namespace {

// Counts one level of node records for as long as it lives.
class TDepthGuard {
public:
    // Holds a reference to the caller's counter, so the level is also given back when an exception
    // unwinds through a nested record.
    explicit TDepthGuard(int32_t& aDepth) : depth_(aDepth) { ++depth_; }
    ~TDepthGuard() { --depth_; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
    int32_t& depth_;
};

[[noreturn]] void raiseTooDeep() {
    qxSqlRaiseDamagedStream(qxFormat("Node records nest deeper than %d levels", qxSqlMaxNodeDepth));
}

} // namespace

// ---- TqxSqlPSMWriter ----------------------------------------------------------------------

void TqxSqlPSMWriter::Write(const void* aBuffer, int32_t aCount) {
    FTargetStream.WriteBuffer(aBuffer, aCount);
}

void TqxSqlPSMWriter::WriteBool(bool aValue) {
    WriteByte(aValue ? 1 : 0);
}

void TqxSqlPSMWriter::WriteByte(uint8_t aValue) {
    Write(&aValue, 1);
}

// The bytes are laid out least significant first whatever the machine's own order: 258 is written
// as 02 01 00 00.
void TqxSqlPSMWriter::WriteInt(int32_t aValue) {
    uint8_t bytes[4];
    qxPutLE32(bytes, static_cast<uint32_t>(aValue));
    Write(bytes, 4);
}

void TqxSqlPSMWriter::WriteInt64(int64_t aValue) {
    uint8_t bytes[8];
    qxPutLE64(bytes, static_cast<uint64_t>(aValue));
    Write(bytes, 8);
}

// The length written is that of the converted bytes, not of the characters, since the two can
// differ in a multi-byte code page. Characters the code page lacks do not survive this form;
// WriteWString keeps them.
void TqxSqlPSMWriter::WriteLString(std::u16string_view aValue) {
    const std::string bytes = qxWideStringToString(aValue, qxCP_ACP);
    qxAssert(bytes.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    WriteInt(static_cast<int32_t>(bytes.size()));
    Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The length is a single byte, so the converted text is held to 255 bytes. Node class names are
// written this way.
void TqxSqlPSMWriter::WritePString(std::u16string_view aValue) {
    const std::string bytes = qxWideStringToString(aValue, qxCP_ACP);
    qxAssert(bytes.size() <= 255);
    WriteByte(static_cast<uint8_t>(bytes.size()));
    Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The length counts 16-bit units, not bytes: "ab" is written as the count 2 followed by 4 bytes.
// Half the int32_t range is the bound because the byte size passed to Write is twice the count.
void TqxSqlPSMWriter::WriteWString(std::u16string_view aValue) {
    qxAssert(aValue.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2));
    std::string bytes(aValue.size() * 2, '\0');
    for (size_t i = 0; i < aValue.size(); ++i)
        qxPutLE16(reinterpret_cast<uint8_t*>(&bytes[i * 2]), aValue[i]);
    WriteInt(static_cast<int32_t>(aValue.size()));
    Write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The header is the marker, the version and the class name; for a name of 12 bytes that makes 1 +
// 4 + 1 + 12 = 18 bytes before the body. The version comes from the node itself, and the reader
// hands it back to the loading code.
void TqxSqlPSMWriter::WriteNode(const TqxSqlNode* ANode) {
    qxAssert(ANode != nullptr);
    // What a reader would refuse is not written.
    if (depth_ >= qxSqlMaxNodeDepth)
        raiseTooDeep();
    TDepthGuard level(depth_);
    WriteByte(qxSqlPSMNodeMarker);
    WriteInt(ANode->GetStreamVersion());
    WritePString(ANode->ClassName());
    ANode->SaveToStream(*this);
}

// A null node costs one zero byte; otherwise a one precedes the record. Such a value must be read
// with ReadNodeOpt, as ReadNode would take the flag for the start of a header.
void TqxSqlPSMWriter::WriteNodeOpt(const TqxSqlNode* ANode) {
    WriteBool(ANode != nullptr);
    if (ANode)
        WriteNode(ANode);
}

// ---- TqxSqlPSMReader ----------------------------------------------------------------------

int64_t TqxSqlPSMReader::Remaining() {
    // A position beyond the end counts as nothing left, not as a negative size.
    return std::max<int64_t>(0, FSourceStream.Size() - FSourceStream.Position());
}

// The whole count is checked first, so a request that is too long fails before a byte is consumed.
// The copy goes in pieces because the stream takes an int32_t count, and a piece that comes back
// short is an error too.
void TqxSqlPSMReader::Read(void* aBuffer, int64_t aCount) {
    if (aCount < 0 || aCount > Remaining())
        qxSqlRaiseDamagedStream(u"The stream ends inside a node record");
    auto* at = static_cast<uint8_t*>(aBuffer);
    while (aCount > 0) {
        const auto chunk =
            static_cast<int32_t>(std::min<int64_t>(aCount, std::numeric_limits<int32_t>::max()));
        if (FSourceStream.Read(at, chunk) != chunk)
            qxSqlRaiseDamagedStream(u"The stream ends inside a node record");
        at += chunk;
        aCount -= chunk;
    }
}

bool TqxSqlPSMReader::ReadBool() {
    return ReadByte() != 0;
}

uint8_t TqxSqlPSMReader::ReadByte() {
    uint8_t value;
    Read(&value, 1);
    return value;
}

int32_t TqxSqlPSMReader::ReadInt() {
    uint8_t bytes[4];
    Read(bytes, 4);
    return static_cast<int32_t>(qxGetLE32(bytes));
}

int64_t TqxSqlPSMReader::ReadInt64() {
    uint8_t bytes[8];
    Read(bytes, 8);
    return static_cast<int64_t>(qxGetLE64(bytes));
}

// Bounds a list's count by the bytes left, so that a damaged count cannot drive a huge allocation
// or loop. aItemBytes is the least an item takes: 5 items of 4 bytes need 20, so 19 remaining
// fail. Zero or less is taken as 1, and the 64-bit product cannot overflow.
int32_t TqxSqlPSMReader::ReadCount(int32_t aItemBytes) {
    const int32_t count = ReadInt();
    if (count < 0 || static_cast<int64_t>(count) * std::max(aItemBytes, 1) > Remaining())
        qxSqlRaiseDamagedStream(qxFormat("A count of %d items where %lld bytes remain", count,
                                         static_cast<long long>(Remaining())));
    return count;
}

std::u16string TqxSqlPSMReader::ReadCodePageText(int64_t aCount) {
    // Checked before the buffer is made.
    if (aCount < 0 || aCount > Remaining())
        qxSqlRaiseDamagedStream(qxFormat("A text of %lld bytes where %lld bytes remain",
                                         static_cast<long long>(aCount),
                                         static_cast<long long>(Remaining())));
    std::string bytes(static_cast<size_t>(aCount), '\0');
    Read(bytes.data(), aCount);
    return qxStringToWideString(bytes, qxCP_ACP);
}

// A negative length is passed on as it is and refused in ReadCodePageText.
std::u16string TqxSqlPSMReader::ReadLString() {
    return ReadCodePageText(ReadInt());
}

std::u16string TqxSqlPSMReader::ReadPString() {
    return ReadCodePageText(ReadByte());
}

std::u16string TqxSqlPSMReader::ReadWString() {
    // Widened to 64 bits so that doubling a large count for the byte size does not overflow.
    const int64_t count = ReadInt();
    if (count < 0 || count * 2 > Remaining())
        qxSqlRaiseDamagedStream(qxFormat("A text of %lld characters where %lld bytes remain",
                                         static_cast<long long>(count),
                                         static_cast<long long>(Remaining())));
    std::string bytes(static_cast<size_t>(count * 2), '\0');
    Read(bytes.data(), count * 2);
    std::u16string text(static_cast<size_t>(count), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(qxGetLE16(reinterpret_cast<const uint8_t*>(&bytes[i * 2])));
    return text;
}

// Reads one record and returns the node, with its children loaded. With an AOwner the node is
// freed along with it; without one the caller must free it. aExpected, when given, also admits
// classes derived from it.
TqxSqlNode* TqxSqlPSMReader::ReadNode(TqxSqlNode* AOwner, const TqxClass* aExpected) {
    if (depth_ >= qxSqlMaxNodeDepth)
        raiseTooDeep();
    // A marker and a version, or (older records) the class name at once.
    const uint8_t first = ReadByte();
    int32_t version = qxSqlPSMVersion1;
    // Without the marker, the byte just read is already the length of the name, and the record
    // counts as qxSqlPSMVersion1.
    uint8_t nameLength = first;
    if (first == qxSqlPSMNodeMarker) {
        version = ReadInt();
        if (version < qxSqlPSMVersion1 || version > qxSqlPSMVersionLatest)
            qxSqlRaiseDamagedStream(qxFormat("A node record of version %d", version));
        nameLength = ReadByte();
    }
    std::u16string className = ReadCodePageText(nameLength);
    // A name of length zero is followed by a second short string that holds the name; only when
    // that is empty too is the record refused.
    if (className.empty())
        className = ReadPString();
    if (className.empty())
        qxSqlRaiseDamagedStream(u"A node record without a class name");

    // Everything is checked before the node is made.
    const TqxSqlNode::ClassRefType* nodeClass = qxSqlFindPSMClass(className);
    if (!nodeClass)
        qxSqlRaiseDamagedStream(
            qxFormat("Type %s is not registered with the PSM streaming system", className));
    if (aExpected && !nodeClass->InheritsFrom(*aExpected))
        qxSqlRaiseDamagedStream(qxFormat("A node of class %s where a %s is expected", className,
                                         aExpected->ClassName()));
    // A node with a parent belongs to a statement.
    if (AOwner && !dynamic_cast<TqxSqlRootNode*>(AOwner) && !AOwner->GetOwner())
        qxSqlRaiseDamagedStream(
            qxFormat("A node of class %s below a node of no statement", className));

    TqxSqlNode* node = nodeClass->Create(AOwner).release();
    // A class that sets its parent aside is still freed with AOwner.
    if (AOwner && !node->Keeper())
        AOwner->Keep(node);
    TDepthGuard level(depth_);
    // Child records read during the load set FVersion to their own version. Saving and restoring
    // it lets the parent go on reading its remaining fields under the parent's version, after a
    // failure as well.
    const int32_t outerVersion = FVersion;
    FVersion = version;
    try {
        node->LoadFromStream(*this);
    } catch (...) {
        FVersion = outerVersion;
        // With everything read below it so far.
        delete node;
        throw;
    }
    FVersion = outerVersion;
    return node;
}

TqxSqlNode* TqxSqlPSMReader::ReadNodeOpt(TqxSqlNode* AOwner, const TqxClass* aExpected) {
    if (!ReadBool())
        return nullptr;
    return ReadNode(AOwner, aExpected);
}

// ---- Registry -----------------------------------------------------------------------------

namespace {

// Made once, when the first class registers; read by every reader.
struct TRegistry {
    // Sorted before anything is added, so the list is kept in order from the first entry on.
    TRegistry() { classes_.SetSorted(true); }
    std::mutex mutex_;
    TqxFastStringListIC classes_;
};

// Built on first use, which makes registration independent of the order in which static objects of
// other source files are initialised.
TRegistry& registry() {
    static TRegistry instance;
    return instance;
}

} // namespace

// The lookup and the insertion share one lock, so two threads cannot both register the same name.
// Only the address of aClass is stored: it must stay valid as long as the registry is used.
void qxSqlRegisterPSMClass(const TqxSqlNode::ClassRefType& aClass) {
    qxAssert(!aClass.IsAbstract());
    TRegistry& r = registry();
    std::lock_guard lock(r.mutex_);
    if (r.classes_.IndexOf(aClass.ClassName()) >= 0)
        throw EqxInternalSQLException(u"Class already registered");
    r.classes_.AddObject(aClass.ClassName(), const_cast<void*>(static_cast<const void*>(&aClass)));
}

// Returns nullptr for an unknown name and leaves the error to the caller: ReadNode reports a
// damaged stream, qxSqlCreatePSMNode an internal error.
const TqxSqlNode::ClassRefType* qxSqlFindPSMClass(std::u16string_view aClassName) {
    TRegistry& r = registry();
    std::lock_guard lock(r.mutex_);
    const int32_t index = r.classes_.IndexOf(aClassName);
    if (index < 0)
        return nullptr;
    return static_cast<const TqxSqlNode::ClassRefType*>(r.classes_.Objects(index));
}

// Makes an empty node by class name, without a stream. An empty name gives nullptr, while an
// unknown one throws. Ownership follows ReadNode: AParent keeps the node if given, otherwise the
// caller has it.
TqxSqlNode* qxSqlCreatePSMNode(std::u16string_view aClassName, TqxSqlNode* AParent) {
    if (aClassName.empty())
        return nullptr;
    const TqxSqlNode::ClassRefType* nodeClass = qxSqlFindPSMClass(aClassName);
    if (!nodeClass)
        throw EqxInternalSQLException(
            qxFormat("Type %s is not registered with the PSM streaming system", aClassName));
    TqxSqlNode* node = nodeClass->Create(AParent).release();
    if (AParent && !node->Keeper())
        AParent->Keep(node);
    return node;
}

// May be called repeatedly and from several threads: later calls do nothing, where a plain second
// registration would throw, and concurrent ones wait until the classes are in place.
void qxRegisterSqlNodeClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        qxSqlRegisterPSMClass(TqxSqlColumn::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlInsertItem::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlNodeList::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlStatementBlock::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlBlock::StaticClass());
        qxSqlRegisterPSMClass(TqxSqlSetPasswords::StaticClass());
    });
}
