// The SQL shell's script reader: the blocks of a script read in chunks from
// a source (a file, standard input). A block ends with a line that holds
// only ";;" (a carriage return before its line feed allowed); what is left
// after the last such line at the end of the input is a block too, unless
// it is only blanks.
//
// Memory stays bounded whatever the input: a block longer than the limit is
// not kept; its remaining lines are read over up to its end, and the block
// comes back marked too long, without its text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct TSqlShellBlock {
    std::string text;
    // Longer than the reader's limit: text is empty.
    bool tooLong = false;
};

class TSqlShellScriptReader {
public:
    // aRead fills up to aCount bytes of aBuffer and answers how many it
    // filled, 0 at the end of the input.
    using TRead = std::function<size_t(char* aBuffer, size_t aCount)>;

    // The largest block the shell runs: several megabytes of text fit.
    static constexpr size_t kDefaultLimit = size_t(16) << 20;

    explicit TSqlShellScriptReader(TRead aRead, size_t aLimit = kDefaultLimit);

    // The next block, false at the end of the input.
    bool Next(TSqlShellBlock& aBlock);

private:
    // The next line without its line feed, false at the end of the input;
    // aEnded: it ended with a line feed. A line longer than the limit is
    // cut (aCut) and the rest of it read over.
    bool NextLine(std::string& aLine, bool& aEnded, bool& aCut);

    TRead read_;
    size_t limit_;
    std::string buffer_;
    size_t position_ = 0;
    bool ended_ = false;
};
