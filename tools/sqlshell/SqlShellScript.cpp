/*
 * Splits a stream of bytes into lines and gathers the lines into blocks. Next asks NextLine for
 * one line at a time until a closing line or the end of the input. NextLine refills buffer_ from
 * read_ and keeps its place in position_, so bytes left over from one call start the next. The
 * limit is applied twice, to a single line and to the block gathered so far.
 */
#include "tools/sqlshell/SqlShellScript.h"

#include <cstring>
#include <utility>

namespace {

constexpr size_t kChunk = size_t(64) << 10;

bool endsBlock(const std::string& aLine) {
    return aLine == ";;" || aLine == ";;\r";
}

bool blank(const std::string& aText) {
    return aText.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

} // namespace

TSqlShellScriptReader::TSqlShellScriptReader(TRead aRead, size_t aLimit)
    : read_(std::move(aRead)), limit_(aLimit) {}

bool TSqlShellScriptReader::NextLine(std::string& aLine, bool& aEnded, bool& aCut) {
    aLine.clear();
    aEnded = false;
    aCut = false;
    bool any = false;
    for (;;) {
        if (position_ == buffer_.size()) {
            if (ended_)
                return any;
            buffer_.resize(kChunk);
            const size_t count = read_(buffer_.data(), kChunk);
            buffer_.resize(count);
            position_ = 0;
            if (count == 0) {
                // Remembered so that the source is not asked again after it answered 0.
                ended_ = true;
                return any;
            }
        }
        any = true;
        const char* start = buffer_.data() + position_;
        const size_t available = buffer_.size() - position_;
        const void* feed = std::memchr(start, '\n', available);
        const size_t take = feed ? size_t(static_cast<const char*>(feed) - start) : available;
        if (!aCut) {
            // Checked before appending, so aLine never grows past the limit.
            if (aLine.size() + take > limit_) {
                aCut = true;
                aLine.clear();
                aLine.shrink_to_fit();
            } else {
                aLine.append(start, take);
            }
        }
        position_ += take;
        if (feed) {
            ++position_;
            aEnded = true;
            return true;
        }
    }
}

bool TSqlShellScriptReader::Next(TSqlShellBlock& aBlock) {
    aBlock.text.clear();
    aBlock.tooLong = false;
    std::string line;
    bool ended = false, cut = false, any = false;
    while (NextLine(line, ended, cut)) {
        any = true;
        // This comes before the tooLong check, or a block too long would swallow the blocks after
        // it.
        if (!cut && endsBlock(line))
            return true;
        if (aBlock.tooLong)
            continue;
        // The line feed counts: with a limit of 8, seven characters and a line feed fit, eight do
        // not.
        const size_t added = line.size() + (ended ? 1 : 0);
        if (cut || aBlock.text.size() + added > limit_) {
            aBlock.tooLong = true;
            aBlock.text.clear();
            aBlock.text.shrink_to_fit();
            continue;
        }
        aBlock.text += line;
        if (ended)
            aBlock.text += '\n';
    }
    // The end of the input: what is left is a block unless it is only blanks.
    return any && (aBlock.tooLong || !blank(aBlock.text));
}
