/*
 * Gives failed file operations a readable text, splits and checks paths, compares names with case
 * folded, and replaces a file's content through a second file. That second file is created beside
 * its target, filled by the caller and put in place by Commit; until the rename succeeds, the
 * destructor owes its removal. The path helpers work on the text alone and never ask the disk.
 */
#include "platform/files/qxpFiles.h"

#include <cstring>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

const char* qxpFileOpName(TqxpFileOp aOp) {
    // Entries stand in the order of TqxpFileOp, whose value is the index; one left out would leave
    // a null pointer at the end.
    static constexpr const char* kNames[qxpFileOpCount] = {
        "open",  "read",   "write",  "size", "resize",    "fsync", "fdatasync", "fsync of folder",
        "close", "rename", "unlink", "scan", "punch hole"};
    const auto index = static_cast<size_t>(aOp);
    return index < qxpFileOpCount ? kNames[index] : "?";
}

std::string qxpErrnoText(int aErrno) {
    if (aErrno == 0)
        return "Unexpected end of file";
    char buffer[256];
    // The GNU strerror_r answers a pointer that need not be the buffer.
    return strerror_r(aErrno, buffer, sizeof buffer);
}

EqxpFileError::EqxpFileError(TqxpFileOp aOp, std::string aPath, int aErrno)
    : std::runtime_error(std::string(qxpFileOpName(aOp)) + " \"" + aPath +
                         "\": " + qxpErrnoText(aErrno)),
      op_(aOp), path_(std::move(aPath)), errno_(aErrno), text_(qxpErrnoText(aErrno)) {}

void TqxpFile::ReadExactAt(uint64_t aOffset, void* aBuffer, size_t aCount) {
    if (ReadAt(aOffset, aBuffer, aCount) != aCount)
        throw EqxpFileError(TqxpFileOp::Read, Path(), 0);
}

std::string qxpFolderOf(const std::string& aPath) {
    const size_t slash = aPath.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return aPath.substr(0, slash);
}

std::string qxpNameOf(const std::string& aPath) {
    const size_t slash = aPath.find_last_of('/');
    return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

bool qxpIsBeneathPath(const std::string& aPath) {
    if (aPath.empty() || aPath.front() == '/')
        return false;
    // Parts are compared whole, so "a/../b" is refused at its second part while "a..b" passes. The
    // <= admits the empty part after a trailing slash.
    for (size_t start = 0; start <= aPath.size();) {
        size_t end = aPath.find('/', start);
        if (end == std::string::npos)
            end = aPath.size();
        if (aPath.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

namespace {

// The next character of a UTF-8 name folded for comparison; a byte that does
// not start a valid character stands for itself, above every code point.
int32_t nextFolded(const std::string& aName, size_t& aAt) {
    const auto* s = reinterpret_cast<const uint8_t*>(aName.data());
    const auto length = static_cast<int32_t>(aName.size());
    auto at = static_cast<int32_t>(aAt);
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(s, at, length, c);
    if (c < 0) {
        // U8_NEXT may have passed several bytes of a broken sequence; resuming one byte after the
        // start lets each be judged by itself.
        aAt = static_cast<size_t>(start) + 1;
        // Code points end at 0x10FFFF, so byte 0xFF becomes 0x1100FF, which no folded character
        // can equal.
        return 0x110000 + s[start];
    }
    aAt = static_cast<size_t>(at);
    return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

} // namespace

bool qxpSameNameNoCase(const std::string& aLeft, const std::string& aRight) {
    size_t l = 0;
    size_t r = 0;
    // Each side keeps its own position, because characters that fold alike can differ in byte
    // length.
    while (l < aLeft.size() && r < aRight.size())
        if (nextFolded(aLeft, l) != nextFolded(aRight, r))
            return false;
    return l == aLeft.size() && r == aRight.size();
}

TqxpDurableReplace::TqxpDurableReplace(TqxpFileSystem& aFileSystem, std::string aTarget,
                                       const std::string& aPrefix)
    : fs_(aFileSystem), target_(std::move(aTarget)) {
    TqxpCreatedFile created = fs_.CreateUnique(qxpFolderOf(target_), aPrefix, target_);
    tempPath_ = std::move(created.path);
    file_ = std::move(created.file);
}

TqxpDurableReplace::~TqxpDurableReplace() {
    if (committed_)
        return;
    file_.reset();
    try {
        fs_.Remove(tempPath_);
    } catch (const EqxpFileError&) {
        // The caller already has the error that stopped the replacement; a
        // left-over file under a random name harms nothing.
    }
}

void TqxpDurableReplace::Commit(bool aSync) {
    if (aSync)
        file_->Sync();
    // Closing can raise, so it comes before the rename, while the target still holds its old
    // content.
    file_->Close();
    fs_.Rename(tempPath_, target_);
    // Set before the folder sync: the temporary name is already gone, so if that sync raises the
    // destructor has nothing to remove.
    committed_ = true;
    if (aSync)
        fs_.SyncFolder(qxpFolderOf(target_));
}
