/*
 * Tests the bookmark handler over a real two-field key: the round trip, the refusal of damaged or
 * foreign bytes, the order of positions, and the conversion to values. The fixture builds records,
 * has the key engine make keys from them, and wraps those in bookmarks through the handler under
 * test. The tests then read, alter or compare the raw bytes. Output buffers and results are preset
 * with marker values, so that a test can tell an untouched output from a written one.
 */
#include "engine/storage/keys/qxsrBookmarks.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsrBookmarks_test {

using TBytes = std::vector<uint8_t>;
using L = TqxBookmarkLayout;

// Sets up a table with an integer N and a short string S, and an index over both in that order.
// The key engine is created only after both fields are in the key descriptor, since it is made
// from that descriptor.
class Bookmarks : public TqxDictionaryTest {
protected:
    void SetUp() override {
        TqxDictionaryTest::SetUp();
        qxRegisterKeyEngines();
        fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"S", u"", qxtShortString, 6, 0, false);
        auto& key = static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"ByNS", 0, idAll, u"")->KeyDescriptor());
        key.Add(0);
        key.Add(1);
        engine = TqxBaseKeyEngine::CreateFor(key);
    }
    // Goes through a complete record, so the key bytes are those the engine itself builds from
    // field values, not a layout assumed by the test.
    TBytes KeyOf(int32_t aN, std::u16string_view aS) {
        TBytes record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), 0, aN);
        fields.fsdSetFieldByIndexAsVariant(record.data(), 1, aS);
        TBytes key(engine->KeyLength());
        EXPECT_EQ(engine->BuildKey(record.data(), key.data(), 0, false), 0u);
        return key;
    }
    // An empty aKey means a bookmark without a valid key: the flag is then false and the handler
    // clears the key area. The deleted flag is false in these bookmarks.
    TBytes Mark(const TqxBookmarkHandler& aHandler, TqxIndexPathPosition aPosition, int64_t aRefNr,
                const TBytes& aKey = {}) {
        TBytes bookmark(aHandler.GetBookmarkSize());
        const TqxBookmarkPosition p{aPosition, !aKey.empty(), false, aRefNr};
        EXPECT_EQ(aHandler.WriteBookmark(p, aKey.empty() ? nullptr : aKey.data(), bookmark.data(),
                                         uint32_t(bookmark.size())),
                  0u);
        return bookmark;
    }
    int Compare(const TqxBookmarkHandler& aHandler, const TBytes& a, const TBytes& b) {
        // 99 lies outside -1 to 1, so a result that was never set cannot pass for an order.
        int result = 99;
        EXPECT_EQ(aHandler.CompareBookmarks(a.data(), b.data(), uint32_t(a.size()), result), 0u);
        return result;
    }

    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    TqxMainIndicesDescriptor indices{&dictionary, "Indices"};
    // Declared last and therefore destroyed first, before the indices whose key descriptor it was
    // created from.
    std::unique_ptr<TqxBaseKeyEngine> engine;
};

TEST_F(Bookmarks, ABookmarkReadsBackAsWritten) {
    const TqxBookmarkHandler handler(2, engine.get());
    ASSERT_EQ(handler.GetBookmarkSize(), 24u + engine->KeyLength());
    const TBytes key = KeyOf(5, u"ala");
    TBytes bookmark(handler.GetBookmarkSize());
    // The negative reference shows that the sign survives the trip through the unsigned 64-bit
    // field, and the deleted flag is set because Mark never sets it.
    const TqxBookmarkPosition written{ippOnCrackAfter, true, true, -77};
    ASSERT_EQ(
        handler.WriteBookmark(written, key.data(), bookmark.data(), uint32_t(bookmark.size())), 0u);
    EXPECT_EQ(qxGetLE32(bookmark.data() + L::kIndexID), 2u);
    EXPECT_EQ(bookmark[L::kReserved], 0);
    EXPECT_EQ(qxGetLE32(bookmark.data() + L::kKeyLength), engine->KeyLength());
    // Hashes everything from byte 4 in one run, whereas the handler goes on from a stored hash of
    // the index number. Both ways must agree.
    EXPECT_EQ(qxGetLE32(bookmark.data()), qxElfHash(bookmark.data() + 4, bookmark.size() - 4));

    TqxBookmarkPosition read;
    // Filled with 0xAB, so the later comparison with the key proves that the read replaced the
    // bytes.
    TBytes readKey(engine->KeyLength(), 0xAB);
    ASSERT_EQ(
        handler.ReadBookmark(bookmark.data(), uint32_t(bookmark.size()), read, readKey.data()), 0u);
    EXPECT_EQ(read.position, ippOnCrackAfter);
    EXPECT_TRUE(read.keyValid);
    EXPECT_TRUE(read.deleted);
    EXPECT_EQ(read.refNr, -77);
    EXPECT_EQ(readKey, key);

    // A buffer one byte too small: 9986, nothing written.
    TBytes small(handler.GetBookmarkSize() - 1, 0xAB);
    EXPECT_EQ(handler.WriteBookmark(written, key.data(), small.data(), uint32_t(small.size())),
              qxeInvalidParameter);
    EXPECT_EQ(small, TBytes(small.size(), 0xAB));
}

// Every way a bookmark can fail to belong: 10021, and the read leaves the
// caller's key untouched.
TEST_F(Bookmarks, TamperedOrForeignBookmarksAreRefused) {
    const TqxBookmarkHandler index2(2, engine.get()), index3(3, engine.get());
    const TBytes good = Mark(index2, ippOnKey, 1234, KeyOf(5, u"ala"));
    const uint32_t size = uint32_t(good.size());
    ASSERT_EQ(index2.CheckBookmark(good.data(), size), 0u);
    // Both handlers share the key engine, so only the index number can cause this refusal.
    EXPECT_EQ(index3.CheckBookmark(good.data(), size), qxeBookmarksDoNotMatch);
    // This handler needs just 24 bytes, so the size is sufficient and the index number, 2 against
    // -1, is what fails.
    EXPECT_EQ(qxNoIndexBookmarkHandler().CheckBookmark(good.data(), size), qxeBookmarksDoNotMatch);
    EXPECT_EQ(index2.CheckBookmark(nullptr, size), qxeBookmarksDoNotMatch);
    EXPECT_EQ(index2.CheckBookmark(good.data(), size - 1), qxeBookmarksDoNotMatch);

    // One byte is altered per case. A changed index number or key length fails the direct
    // comparison; a changed flag, reference or key byte still looks plausible and is found by the
    // check value alone. With 0x10 the reference 1234 would read as 1218, and with 0x80 in its top
    // byte it would turn negative.
    const struct {
        const char* what;
        size_t at;
        uint8_t xorWith;
    } damages[] = {
        {"check value", L::kCheck, 0x01},         {"index number", L::kIndexID, 0x01},
        {"position", L::kPosition, 0x01},         {"deleted flag", L::kDeleted, 0x01},
        {"record reference", L::kRefNr, 0x10},    {"record reference, high", L::kRefNr + 7, 0x80},
        {"key length", L::kKeyLength, 0x01},      {"first key byte", L::kKey, 0x02},
        {"last key byte", good.size() - 1, 0x41},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.what);
        TBytes bad = good;
        bad[d.at] ^= d.xorWith;
        EXPECT_EQ(index2.CheckBookmark(bad.data(), size), qxeBookmarksDoNotMatch);
        TqxBookmarkPosition position;
        TBytes key(engine->KeyLength(), 0xAB);
        EXPECT_EQ(index2.ReadBookmark(bad.data(), size, position, key.data()),
                  qxeBookmarksDoNotMatch);
        EXPECT_EQ(key, TBytes(key.size(), 0xAB));
        // The intact bookmark goes first, so the refusal must come from checking the second one.
        int result = 99;
        EXPECT_EQ(index2.CompareBookmarks(good.data(), bad.data(), size, result),
                  qxeBookmarksDoNotMatch);
        TqxKeyValue value;
        EXPECT_EQ(index2.BookmarkAsVariant(bad.data(), size, value), qxeBookmarksDoNotMatch);
    }
    // A position the path does not have, even with its check value made anew.
    TBytes strange = good;
    strange[L::kPosition] = 6;
    // With a matching check value, index number and key length, only the range test on the
    // position is left to refuse it.
    qxPutLE32(strange.data(), qxElfHash(strange.data() + 4, strange.size() - 4));
    EXPECT_EQ(index2.CheckBookmark(strange.data(), size), qxeBookmarksDoNotMatch);
}

TEST_F(Bookmarks, PositionsCompareInTheOrderOfTheIndex) {
    const TqxBookmarkHandler handler(0, engine.get());
    const TBytes ala = KeyOf(5, u"ala"), ola = KeyOf(5, u"ola");
    const TBytes bof = Mark(handler, ippBof, 0), eof = Mark(handler, ippEof, 0);
    // The next three share key and reference and differ in the position alone, so they test the
    // last tie-break. Reference 8 must follow even the crack after 7, and "ola" follows them all
    // although its reference is only 1.
    const TBytes onAla = Mark(handler, ippOnKey, 7, ala);
    const TBytes beforeAla = Mark(handler, ippOnCrackBefore, 7, ala);
    const TBytes afterAla = Mark(handler, ippOnCrackAfter, 7, ala);
    const TBytes onAla8 = Mark(handler, ippOnKey, 8, ala);
    const TBytes onOla = Mark(handler, ippOnKey, 1, ola);
    const std::vector<const TBytes*> ordered = {&bof,    &beforeAla, &onAla, &afterAla,
                                                &onAla8, &onOla,     &eof};
    // All 49 pairs, so each bookmark is also compared with itself and each order is tried both
    // ways round: items 1 and 3 give -1, items 3 and 1 give 1.
    for (size_t i = 0; i < ordered.size(); ++i)
        for (size_t j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(Compare(handler, *ordered[i], *ordered[j]), i < j ? -1 : (i > j ? 1 : 0))
                << i << " " << j;

    // Keys that are not valid and unknown positions cannot be compared.
    const TBytes noKey = Mark(handler, ippOnKey, 7);
    // This bookmark and noKey are intact and pass CheckBookmark; it is the comparison itself that
    // refuses them.
    const TBytes unknown = Mark(handler, ippUnknown, 7, ala);
    int result = 99;
    EXPECT_EQ(handler.CompareBookmarks(onAla.data(), noKey.data(), uint32_t(onAla.size()), result),
              qxeBookmarksDoNotMatch);
    EXPECT_EQ(
        handler.CompareBookmarks(unknown.data(), onAla.data(), uint32_t(onAla.size()), result),
        qxeBookmarksDoNotMatch);
    EXPECT_EQ(
        handler.CompareBookmarks(onAla.data(), unknown.data(), uint32_t(onAla.size()), result),
        qxeBookmarksDoNotMatch);
    // None of the three failed calls may have stored a result.
    EXPECT_EQ(result, 99);
}

TEST_F(Bookmarks, BookmarksAsValues) {
    const TqxBookmarkHandler handler(0, engine.get());
    TqxKeyValue value;
    const TBytes bof = Mark(handler, ippBof, 0);
    ASSERT_EQ(handler.BookmarkAsVariant(bof.data(), uint32_t(bof.size()), value), 0u);
    EXPECT_TRUE(value.value.IsNull());
    const TBytes onKey = Mark(handler, ippOnKey, 3, KeyOf(5, u"ala"));
    ASSERT_EQ(handler.BookmarkAsVariant(onKey.data(), uint32_t(onKey.size()), value), 0u);
    // A key of several fields comes back as an array, its elements in the order in which the
    // fields were added to the key.
    ASSERT_TRUE(value.isArray);
    EXPECT_EQ(value.elements[0], TqxVariant(int32_t(5)));
    EXPECT_EQ(value.elements[1].AsString(), u"ala");
    // The bytes are intact, but away from the two ends a value needs a valid key.
    const TBytes noKey = Mark(handler, ippOnKey, 3);
    EXPECT_EQ(handler.BookmarkAsVariant(noKey.data(), uint32_t(noKey.size()), value),
              qxeBookmarksDoNotMatch);

    // Without keys: 24 bytes, index -1, key length 0, the record reference.
    const TqxBookmarkHandler& plain = qxNoIndexBookmarkHandler();
    ASSERT_EQ(plain.GetBookmarkSize(), 24u);
    const TBytes mark = Mark(plain, ippOnKey, -9);
    EXPECT_EQ(qxGetLE32(mark.data() + L::kIndexID), 0xFFFFFFFFu);
    EXPECT_EQ(qxGetLE32(mark.data() + L::kKeyLength), 0u);
    ASSERT_EQ(plain.BookmarkAsVariant(mark.data(), 24, value), 0u);
    EXPECT_EQ(value.value, TqxVariant(int64_t(-9)));
    // References compare as signed numbers. Taken as unsigned, -9 would be larger than 4 and the
    // result would be 1.
    EXPECT_EQ(Compare(plain, mark, Mark(plain, ippOnKey, 4)), -1);
}

} // namespace qxsrBookmarks_test
