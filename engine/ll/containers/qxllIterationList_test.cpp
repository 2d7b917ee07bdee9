/*
 * Checks the settings stream of a component set byte by byte, in both directions. The expected
 * streams are put together by hand from small pieces, loaded through loadSet into a fresh set, and
 * the effect is read from the components' properties. Streams that must be refused go through
 * loadSetError, which turns the exception into its code. A SettingsSet owns the components and has
 * to outlive the lists taken from it.
 */
#include "engine/ll/containers/qxllIterationList.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/containers/qxllStreams.h"

#include "engine/ll/components/qxllComponentTestSupport.h"
#include "engine/ll/text/qxllWideString.h"

namespace qxllIterationList_test {

using namespace qxll_test;

// A set of components linked in a chain, as the settings stream sees them.
struct SettingsSet {
    TqxOwnedComponent<TTestState> a = make<TTestState>(u"Alpha");
    TqxOwnedComponent<TTestState> b = make<TTestState>(u"Beta");
    // Made directly and without a name, to show that the set leaves such a component out.
    TqxOwnedComponent<TTestState> unnamed{new TTestState(nullptr)};
    // The list is collected from a along these links, so it holds a itself, then b, then the
    // unnamed one.
    SettingsSet() {
        a->LinkComponents(b.get());
        b->LinkComponents(unnamed.get());
    }
    std::unique_ptr<TqxIterationList> List() { return a->IterateDependents(); }
};

TqxBytes bytesOf(TqxMemoryStream& s) {
    return TqxBytes(s.Memory(), s.Memory() + s.Size());
}

void loadSet(TqxIterationList& list, const TqxBytes& bytes) {
    TqxMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Writing leaves the position at the end, where the reader would find nothing.
    stream.SetPosition(0);
    TqxReader reader(stream);
    list.LoadSetttingsFromStream(reader);
}

// Gives 0 when the load succeeds. An exception of another type is not caught and fails the test.
uint32_t loadSetError(TqxIterationList& list, const TqxBytes& bytes) {
    try {
        loadSet(list, bytes);
    } catch (const EqxComponentException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

TqxBytes ascii(const char* s) {
    return TqxBytes(s, s + strlen(s));
}

TqxBytes concat(std::initializer_list<TqxBytes> parts) {
    TqxBytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(SettingsStream, ASetIsWrittenInFormat2AndReadBack) {
    SettingsSet source;
    source.a->SetEventLogEnabled(true);
    // Opening Alpha does not open Beta, which is linked to it but was never opened, so the two
    // differ in their saved active state as well as in logging.
    source.a->Open();
    source.b->SetEventLogEnabled(false);
    TqxMemoryStream stream;
    {
        // The block ends the writer before the stream is compared, so that nothing is left in its
        // buffer.
        TqxWriter writer(stream);
        source.List()->SaveSettingsToStream(writer);
    }
    // Of the last two bytes the first goes with EventLogEnabled and the second with the active
    // state: 9 and 9 for Alpha, 8 and 8 for Beta.
    const TqxBytes alphaOwn = concat({{2, 1, 6, 5}, ascii("Alpha"), {2, 1, 9, 9}});
    const TqxBytes betaOwn = concat({{2, 1, 6, 4}, ascii("Beta"), {2, 1, 8, 8}});
    // Each length counts the component's own bytes only: 4 + 5 + 4 = 13 for Alpha and 4 + 4 + 4 =
    // 12 for Beta.
    const TqxBytes expected = concat({{2, 2, 1, 6, 5},
                                      ascii("Alpha"),
                                      {2, static_cast<uint8_t>(alphaOwn.size())},
                                      alphaOwn,
                                      {6, 4},
                                      ascii("Beta"),
                                      {2, static_cast<uint8_t>(betaOwn.size())},
                                      betaOwn,
                                      {0}});
    EXPECT_EQ(bytesOf(stream), expected) << "the unnamed component is left out";

    SettingsSet target;
    auto list = target.List();
    loadSet(*list, expected);
    EXPECT_TRUE(target.a->EventLogEnabled());
    EXPECT_EQ(target.a->SavedActive(), 1);
    EXPECT_EQ(target.a->State(), qxsInactive) << "applied only by SwitchToSavedActive";
    EXPECT_FALSE(target.b->EventLogEnabled());
    EXPECT_EQ(target.b->SavedActive(), 0);
    target.a->SwitchToSavedActive();
    EXPECT_EQ(target.a->State(), qxsStarted);
}

TEST(SettingsStream, AnUnknownComponentIsSkippedByItsLength) {
    SettingsSet target;
    auto list = target.List();
    // Ends in three bytes more than the other blocks have, 16 in all. The skip goes by the length
    // alone, so Beta's entry after it is still found.
    const TqxBytes stranger = concat({{2, 1, 6, 5}, ascii("Gamma"), {2, 1, 9, 9}, {1, 0, 7}});
    // The component is Beta, its entry says "beta" and its own block "BETA", so both name checks
    // have to ignore case.
    const TqxBytes betaOwn = concat({{2, 1, 6, 4}, ascii("BETA"), {2, 1, 9, 8}});
    loadSet(*list, concat({{2, 2, 1, 6, 5},
                           ascii("Gamma"),
                           {2, static_cast<uint8_t>(stranger.size())},
                           stranger,
                           {6, 4},
                           ascii("beta"),
                           {2, static_cast<uint8_t>(betaOwn.size())},
                           betaOwn,
                           {0}}));
    EXPECT_TRUE(target.b->EventLogEnabled()) << "names match without regard to case";
    EXPECT_FALSE(target.a->EventLogEnabled()) << "a component without an entry keeps its settings";
}

TEST(SettingsStream, AHandMadeFormat1StreamIsRead) {
    SettingsSet target;
    auto list = target.List();
    // The name list takes 4 + 2 + 5 + 2 = 13 characters. Beta comes first here although Alpha
    // leads in the list, which shows that the blocks are matched in the order of the names in the
    // stream.
    const TqxBytes format1 = concat({{2, 1, 6, 13},
                                     ascii("Beta\r\nAlpha\r\n"),
                                     {2, 1, 6, 4},
                                     ascii("Beta"),
                                     {2, 1, 9, 9},
                                     {2, 1, 6, 5},
                                     ascii("Alpha"),
                                     {2, 1, 9, 8}});
    loadSet(*list, format1);
    EXPECT_TRUE(target.b->EventLogEnabled());
    EXPECT_EQ(target.b->SavedActive(), 1);
    EXPECT_TRUE(target.a->EventLogEnabled());
    EXPECT_EQ(target.a->SavedActive(), 0);

    SettingsSet other;
    auto otherList = other.List();
    // The stream ends after the names, so the error comes from the failed lookup and not from a
    // component's data.
    EXPECT_EQ(loadSetError(*otherList, concat({{2, 1, 6, 5}, ascii("alpha")})),
              qxeIncompatibleStream)
        << "format 1 matches names exactly";
    EXPECT_EQ(loadSetError(*otherList, concat({{2, 1, 6, 5}, ascii("Gamma")})),
              qxeIncompatibleStream);
}

TEST(SettingsStream, BadFormatsVersionsAndLengthsFailWith15498) {
    // Differs from a valid Alpha block only in the second version number, 2 where the others have
    // 1.
    const TqxBytes alphaWrongBlock = concat({{2, 1, 6, 5}, ascii("Alpha"), {2, 2, 9, 9}});
    // The last two rows name Gamma, which is not in the set, so the length must be refused even
    // for an entry that would only be skipped. They give -2 (0xFE as a signed byte) and 2147483647
    // with a single byte left. The row with Beta's data under Alpha's name shows that a component
    // checks the name in its own block too.
    const struct {
        const char* label;
        TqxBytes bytes;
    } cases[] = {
        {"unknown format", {2, 3}},
        {"component block version",
         concat({{2, 2, 1, 6, 5}, ascii("Alpha"), {2, 8, 2, 2, 6, 5}, ascii("Alpha"), {0}})},
        {"state block version", concat({{2, 2, 1, 6, 5},
                                        ascii("Alpha"),
                                        {2, static_cast<uint8_t>(alphaWrongBlock.size())},
                                        alphaWrongBlock,
                                        {0}})},
        {"a stream of another component", concat({{2, 2, 1, 6, 5},
                                                  ascii("Alpha"),
                                                  {2, 10, 2, 1, 6, 4},
                                                  ascii("Beta"),
                                                  {2, 1, 9, 9},
                                                  {0}})},
        {"negative length", concat({{2, 2, 1, 6, 5}, ascii("Gamma"), {2, 0xFE, 0}})},
        {"length beyond the stream",
         concat({{2, 2, 1, 6, 5}, ascii("Gamma"), {4, 0xFF, 0xFF, 0xFF, 0x7F}, {0}})},
    };
    for (const auto& c : cases) {
        // A new set for each row, so that settings applied before one failure cannot affect the
        // next.
        SettingsSet target;
        auto list = target.List();
        EXPECT_EQ(loadSetError(*list, c.bytes), qxeIncompatibleStream) << c.label;
    }
}

TEST(SettingsStream, AComponentWithoutANameHasNoStreamOfItsOwn) {
    TqxOwnedComponent<TTestState> unnamed(new TTestState(nullptr));
    TqxMemoryStream stream;
    TqxWriter writer(stream);
    // A set never gets this far with such a component, because its own SaveSettingsToStream passes
    // over empty names.
    EXPECT_THROW(unnamed->SaveSettingsToStream(writer), EAssertionFailed);
}

} // namespace qxllIterationList_test
