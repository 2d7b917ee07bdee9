/*
 * Feeds hand-built byte strings to the two stream readers and checks the resulting fields or the
 * raised error. Integers are laid out by i32 and joined with raw text, so each input shows the
 * stream's layout directly. Broken inputs are kept in tables, and a call that returns instead of
 * throwing is recorded as a failure.
 */
#include "engine/db/qxdbQueryReply.h"

#include <gtest/gtest.h>

#include "engine/db/qxdbBase.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"

namespace qxdbQueryReply_test {

// Copies the integer's own bytes in memory order, which matches the readers, as they copy four
// bytes straight into an int32_t.
std::string i32(int32_t aValue) {
    return std::string(reinterpret_cast<const char*>(&aValue), 4);
}

TEST(QueryReply, ReadsTheReplyWithAndWithoutACursor) {
    // Three lines are announced, the second of length 0, so the log gets two entries although the
    // count says 3.
    TqxAnsiStringStream rows(i32(7) + i32(3) + i32(3) + i32(2) + "ab" + i32(0) + i32(1) + "c" +
                             "tail");
    const TqxQueryReply counted = qxReadQueryReply(rows, false);
    EXPECT_EQ(counted.rowsAffected, 7);
    EXPECT_EQ(counted.recordsRead, 3);
    EXPECT_EQ(counted.log, (std::vector<std::u16string>{u"ab", u"c"})) << "an empty line adds none";
    // Six integers and three characters make 6 * 4 + 3 = 27; the four bytes of "tail" must stay
    // unread.
    EXPECT_EQ(rows.Position(), 27) << "the reply ends where it says";

    // The six bytes of "prefix" show that reading starts at the current position, not at the
    // beginning.
    TqxAnsiStringStream cursor(std::string("prefix") + '\x01' + i32(4) + i32(9) + i32(0));
    cursor.SetPosition(6);
    const TqxQueryReply result = qxReadQueryReply(cursor, true);
    EXPECT_TRUE(result.live);
    EXPECT_EQ(result.indexId, 4);
    // With a cursor the stream carries no changed row count, so the default of -1 remains.
    EXPECT_EQ(result.rowsAffected, -1);
    EXPECT_EQ(result.recordsRead, 9);
    EXPECT_TRUE(result.log.empty());
}

// A length that is negative or reaches past the end is refused before
// anything is read.
TEST(QueryReply, ABrokenReplyIsRefused) {
    // The case "short index id" has the flag and then one byte of the four needed; "line past the
    // end" announces 5 bytes and holds 4.
    const struct {
        const char* name;
        std::string bytes;
        bool cursor;
    } cases[] = {
        {"empty", "", false},
        {"no live flag", "", true},
        {"short index id", std::string("\x01\x02", 2), true},
        {"no line count", i32(1) + i32(2), false},
        {"negative line count", i32(1) + i32(2) + i32(-1), false},
        {"line past the end", i32(1) + i32(2) + i32(1) + i32(5) + "abcd", false},
        {"huge line", i32(1) + i32(2) + i32(1) + i32(0x7fffffff) + "abcd", false},
        {"missing line", i32(1) + i32(2) + i32(2) + i32(1) + "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TqxAnsiStringStream stream(c.bytes);
        try {
            qxReadQueryReply(stream, c.cursor);
            ADD_FAILURE() << "accepted";
        } catch (const EqxDatabaseError& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeIncompatibleStream);
        }
    }
}

// The step's message: its code, the pattern, a line break and the text; the
// code alone without a text; a broken length the pattern without text.
TEST(QueryReply, AFailedStepIsRaisedFromItsMessage) {
    // A null in contains or lacks leaves out that check. "bad text" is 8 bytes long, so a length
    // of 9 is the smallest that reaches past the end.
    const struct {
        const char* name;
        std::string bytes;
        const char* contains;
        const char* lacks;
    } cases[] = {
        {"a text", i32(8) + "bad text", "Query preparation failed: \r\nbad text", nullptr},
        {"no stream content", "", nullptr, "Query preparation failed"},
        {"length 0", i32(0), nullptr, "Query preparation failed"},
        {"negative length", i32(-4) + "abcd", nullptr, "Query preparation failed"},
        {"length past the end", i32(9) + "bad text", "Query preparation failed: ", "bad text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TqxAnsiStringStream stream(c.bytes);
        // Leaves the position at the end, so the text is found only because the function goes back
        // to the start itself.
        stream.Seek(0, 2);
        try {
            // The null component shows that the error can be raised without one.
            qxRaiseQueryStepError(nullptr, qxeTableDoesNotExist, qxQueryPreparePattern, &stream);
            ADD_FAILURE() << "not raised";
        } catch (const EqxDatabaseError& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeTableDoesNotExist);
            const std::string message = qxUtf16ToUtf8(e.GetErrorString());
            if (c.contains) {
                EXPECT_NE(message.find(c.contains), std::string::npos) << message;
            }
            if (c.lacks) {
                EXPECT_EQ(message.find(c.lacks), std::string::npos) << message;
            }
        }
    }
}

} // namespace qxdbQueryReply_test
