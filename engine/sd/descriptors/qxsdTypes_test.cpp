/*
 * Pins down the name tables, the lookups in both directions, and the arithmetic of sets and block
 * sizes. Expected names and ordinals are spelled out here rather than taken from the code under
 * test, so a reordered enumeration or table row makes a test fail. Failing lookups are checked by
 * error code and by message text.
 */
#include "engine/sd/descriptors/qxsdTypes.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllException.h"

namespace qxsdTypes_test {

std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

TEST(FieldTypeNames, TheTableHoldsEveryTypeInStoredOrder) {
    const char* idents[] = {"qxtBoolean",    "qxtChar",         "qxtWideChar",  "qxtByte",
                            "qxtWord16",     "qxtWord32",       "qxtInt8",      "qxtInt16",
                            "qxtInt32",      "qxtInt64",        "qxtAutoInc",   "qxtSingle",
                            "qxtDouble",     "qxtExtended",     "qxtCurrency",  "qxtDate",
                            "qxtTime",       "qxtDateTime",     "qxtInterval",  "qxtBlob",
                            "qxtBlobMemo",   "qxtBlobGraphic",  "qxtByteArray", "qxtShortString",
                            "qxtNullString", "qxtWideString",   "qxtRecRev",    "qxtGuid",
                            "qxtBCD",        "qxtBlobWideMemo", "qxtFmtBCD"};
    // Ties the list to the enumeration's count, so adding a type without extending the list stops
    // compilation.
    static_assert(std::size(idents) == qxFieldTypeCount);
    for (int t = 0; t < qxFieldTypeCount; ++t)
        EXPECT_EQ(u8(qxFieldTypeIdent(static_cast<TqxFieldType>(t))), idents[t]) << t;
    // The last ordinal is fixed as a number because a type inserted earlier would shift it.
    EXPECT_EQ(qxtFmtBCD, 30);
    EXPECT_EQ(u8(qxFieldTypeSqlName(qxtDouble)), "DOUBLE PRECISION");
    EXPECT_EQ(u8(qxFieldTypeSqlName(qxtInterval)), "");
    EXPECT_EQ(u8(qxFieldTypeSqlName2(qxtWideString)), "NATIONAL CHARACTER VARYING");
    EXPECT_EQ(u8(qxFieldTypeSqlName2(qxtInt32)), "");
}

TEST(FieldTypeNames, SqlNameLookupIgnoresCaseAndKeepsTheFirstType) {
    const struct {
        const char16_t* name;
        TqxFieldType type;
    } cases[] = {
        {u"decimal", qxtBCD},
        {u"Decimal", qxtBCD},
        {u"DECIMAL", qxtBCD},
        {u"character varying", qxtNullString},
        {u"CHARACTER", qxtNullString},
        {u"National Character Varying", qxtWideString},
        {u"NATIONAL CHARACTER LARGE OBJECT", qxtBlobWideMemo},
        {u"timestamp", qxtDateTime},
        {u"boolean", qxtBoolean},
        {u"money", qxtCurrency},
        {u"AutoInc", qxtAutoInc},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qxFieldTypeBySqlName(c.name), c.type) << u8(c.name);
    // Round trip from type to SQL name and back. qxtFmtBCD is left out because it shares "DECIMAL"
    // with qxtBCD, and the lookup returns the latter.
    for (int t = 0; t < qxFieldTypeCount; ++t) {
        const auto type = static_cast<TqxFieldType>(t);
        if (type != qxtFmtBCD) {
            EXPECT_EQ(qxFieldTypeBySqlName(qxFieldTypeSqlName(type)), type) << t;
        }
    }
}

TEST(FieldTypeNames, AnUnknownSqlNameFailsWith8712) {
    EqxBaseException::SetLastConvertedException(0, u"");
    // The near misses show that matching is exact apart from case: "DECIMALS" extends a known
    // name, and the last one has two spaces where the table has one.
    for (const char16_t* name : {u"VARCHAR", u"DECIMALS", u"CHARACTER  VARYING"}) {
        try {
            qxFieldTypeBySqlName(name);
            // Reached when no exception came; it records the failure and the loop goes on to the
            // next name.
            ADD_FAILURE() << u8(name);
        } catch (const EqxBaseException& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeObjectNotFound);
            // The message carries the code twice, in hexadecimal and decimal: 0x2208 is 8712.
            EXPECT_STREQ(e.what(), "Orbelle: Could not find object. [$2208/8712]");
        }
    }
}

TEST(FieldTypeNames, ParameterDirectionNames) {
    EXPECT_EQ(qxParamTypeByName(u"in"), qxptInput);
    EXPECT_EQ(qxParamTypeByName(u"Out"), qxptOutput);
    EXPECT_EQ(qxParamTypeByName(u"INOUT"), qxptInputOutput);
    EXPECT_EQ(qxParamTypeByName(u"result"), qxptResult);
    // Inner spaces are not ignored, so this does not match "INOUT".
    EXPECT_EQ(qxParamTypeByName(u"IN OUT"), qxptUnknown);
    EXPECT_EQ(qxParamTypeByName(u""), qxptUnknown);
    EXPECT_EQ(u8(qxParamTypeName(qxptInputOutput)), "INOUT");
}

TEST(EngineTypes, SetsAndBlockSizes) {
    TqxFieldTypes blobs{qxtBlob, qxtBlobMemo, qxtBlobGraphic, qxtBlobWideMemo};
    EXPECT_TRUE(blobs.Contains(qxtBlobWideMemo));
    EXPECT_FALSE(blobs.Contains(qxtFmtBCD));
    blobs.Include(qxtFmtBCD).Exclude(qxtBlob);
    // Bit n stands for ordinal n: qxtBlobMemo is 20, qxtBlobGraphic 21, qxtBlobWideMemo 29 and
    // qxtFmtBCD 30. Bit 19, qxtBlob, was excluded just before.
    EXPECT_EQ(blobs.Bits(), (1ull << 20) | (1ull << 21) | (1ull << 29) | (1ull << 30));
    // The product is an intersection: qxtChar is not in blobs, so only qxtFmtBCD remains.
    EXPECT_EQ((blobs * TqxFieldTypes{qxtFmtBCD, qxtChar}), (TqxFieldTypes{qxtFmtBCD}));
    EXPECT_TRUE((TqxInsertOptions{ioValidate} - TqxInsertOptions{ioValidate}).Empty());

    // Indexed by the block size ordinal, so the order must follow TqxBlockSizeAll from qxbs4k to
    // qxbs4M.
    const uint32_t bytes[] = {4096, 8192, 16384, 32768, 65536, 4194304};
    for (int s = qxbs4k; s <= qxbs4M; ++s)
        EXPECT_EQ(qxBlockSizeBytes(static_cast<TqxBlockSizeAll>(s)), bytes[s]);
}

} // namespace qxsdTypes_test
