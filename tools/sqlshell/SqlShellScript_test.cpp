#include "tools/sqlshell/SqlShellScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace SqlShellScript_test {

// The blocks of aInput read aChunk bytes at a time; a block too long shows
// as "<too long>".
std::vector<std::string> blocks(const std::string& aInput, size_t aChunk,
                                size_t aLimit = TSqlShellScriptReader::kDefaultLimit) {
    size_t position = 0;
    TSqlShellScriptReader reader(
        [&](char* aBuffer, size_t aCount) {
            const size_t count = std::min({aCount, aChunk, aInput.size() - position});
            std::memcpy(aBuffer, aInput.data() + position, count);
            position += count;
            return count;
        },
        aLimit);
    std::vector<std::string> found;
    TSqlShellBlock block;
    while (reader.Next(block))
        found.push_back(block.tooLong ? "<too long>" : block.text);
    return found;
}

using Blocks = std::vector<std::string>;

TEST(SqlShellScript, BlocksEndWithALineOfTwoSemicolonsAndTheRestIsABlockUnlessBlank) {
    const struct {
        std::string input;
        Blocks expected;
    } cases[] = {
        {"", {}},
        {"\n \t\n", {}},
        {"a\n;;\nb\n;;\n", {"a\n", "b\n"}},
        {"a\nb;\n;;", {"a\nb;\n"}},
        {"a\n;;\nb", {"a\n", "b"}},
        {"a\n;;\nb\n", {"a\n", "b\n"}},
        {"a\r\n;;\r\nb\r\n", {"a\r\n", "b\r\n"}},
        {"a\n;;\n\n  \n", {"a\n"}},
        {";;\n;;\n", {"", ""}},
        {"a ;;\n;; \n;;;\n x\n;;\n", {"a ;;\n;; \n;;;\n x\n"}},
        {"-- only a comment", {"-- only a comment"}},
    };
    for (const auto& c : cases)
        for (size_t chunk : {size_t(1), size_t(2), size_t(1) << 20})
            EXPECT_EQ(blocks(c.input, chunk), c.expected) << c.input << " by " << chunk;
}

TEST(SqlShellScript, ABlockOverTheLimitIsReadOverToItsEndAndMarked) {
    const struct {
        std::string input;
        Blocks expected;
    } cases[] = {
        // A line over the limit, one that ends at the input's end, and
        // lines that pass it together.
        {"0123456789ABCDEF\n;;\nok\n;;\n", {"<too long>", "ok\n"}},
        {"ok\n;;\n0123456789ABCDEF", {"ok\n", "<too long>"}},
        {"0123\n4567\n89AB\n;;\nok", {"<too long>", "ok"}},
        {"0123456789\n;;", {"<too long>"}},
        // The limit itself fits.
        {"0123456\n;;\n", {"0123456\n"}},
        // A ";;" inside a long line ends nothing.
        {"0123456789 \n;;\n;;\n", {"<too long>", ""}},
    };
    for (const auto& c : cases)
        for (size_t chunk : {size_t(1), size_t(3), size_t(1) << 20})
            EXPECT_EQ(blocks(c.input, chunk, 8), c.expected) << c.input << " by " << chunk;
}

TEST(SqlShellScript, AnEndlessLineKeepsNoMoreThanTheLimit) {
    // 64 MB of one line from a source that never holds it whole.
    const size_t total = size_t(64) << 20;
    size_t given = 0;
    size_t calls = 0;
    TSqlShellScriptReader reader(
        [&](char* aBuffer, size_t aCount) {
            ++calls;
            const size_t count = std::min(aCount, total - given);
            std::memset(aBuffer, 'x', count);
            given += count;
            return count;
        },
        size_t(1) << 20);
    TSqlShellBlock block;
    ASSERT_TRUE(reader.Next(block));
    EXPECT_TRUE(block.tooLong);
    EXPECT_TRUE(block.text.empty());
    EXPECT_EQ(given, total);
    EXPECT_FALSE(reader.Next(block));
}

} // namespace SqlShellScript_test
