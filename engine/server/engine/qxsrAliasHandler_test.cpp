/*
 * Exercises the simple alias handler through its public calls, mostly comparing the whole list as
 * "alias=path" strings so that order, spelling and paths are checked together. The cases cover
 * lookup, folder creation, renames, configuration text and the settings stream, including the
 * refusals that must leave the list unchanged. The last case runs a writer thread against a reader
 * to exercise the padlock. Each test builds its own handler, so none depends on another's aliases.
 */
#include "engine/server/engine/qxsrAliasHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"
#include "engine/server/engine/qxsrServerTestSupport.h"

namespace qxsrAliasHandler_test {

using namespace qxsr_test;

// The component name matches the one written by hand into the altered stream of the version test.
TqxOwnedComponent<TqxSimpleAliasHandler> newHandler() {
    TqxOwnedComponent<TqxSimpleAliasHandler> handler(new TqxSimpleAliasHandler(nullptr));
    handler->SetName(u"Srv_AliasHandler");
    return handler;
}

// "alias=path" per entry, in list order.
std::vector<std::string> entries(TqxBaseAliasHandler& aHandler) {
    // A fresh vector is needed because GetList appends to what it is given.
    std::vector<std::unique_ptr<TqxAliasDescriptor>> list;
    EXPECT_EQ(aHandler.GetList(list), 0u);
    std::vector<std::string> result;
    for (const auto& entry : list)
        result.push_back(u8(entry->adAlias) + "=" + u8(entry->adPath));
    return result;
}

TEST(AliasHandler, AddedFoundWithoutRegardToCaseAndRemoved) {
    auto handler = newHandler();
    EXPECT_EQ(handler->Add(u"Cards", u"/data/cards", false), 0u);
    EXPECT_EQ(handler->Add(u"archive", u"/data/old", false), 0u);
    std::u16string path;
    EXPECT_EQ(handler->GetPath(u"CARDS", path), 0u);
    EXPECT_EQ(u8(path), "/data/cards");
    EXPECT_TRUE(handler->IsAlias(u"cards"));
    // The refused add must change neither the stored path nor the spelling "Cards", which the list
    // comparison below confirms.
    EXPECT_EQ(handler->Add(u"cARDS", u"/elsewhere", false), qxeNameNotUnique);
    // Shows that sorting ignores case: by character code "C" (67) would come before "a" (97), yet
    // "archive" is first.
    EXPECT_EQ(entries(*handler),
              (std::vector<std::string>{"archive=/data/old", "Cards=/data/cards"}));

    EXPECT_EQ(handler->Delete(u"cards"), 0u);
    EXPECT_FALSE(handler->IsAlias(u"Cards"));
    EXPECT_EQ(handler->GetPath(u"Cards", path), qxeUnknownDatabase);
    EXPECT_EQ(handler->Delete(u"Cards"), qxeUnknownDatabase);
    // The list is already empty here, and clearing it still answers 0.
    EXPECT_EQ(handler->Clear(), 0u);
    EXPECT_TRUE(entries(*handler).empty());
}

TEST(AliasHandler, EnforcedFoldersAreMadeWithTheirParents) {
    TTempFolder temp;
    auto handler = newHandler();
    // Three levels are used so that the parents have to be created as well as the last folder.
    const std::u16string nested = temp.Path("a/b/c");
    EXPECT_EQ(handler->Add(u"Deep", nested, true), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(u8(nested)));

    // A folder below a plain file cannot be made: nothing changes.
    std::ofstream(u8(temp.Path("file"))) << "x";
    EXPECT_EQ(handler->Add(u"Bad", temp.Path("file/sub"), true), qxeCannotAccessDirectory);
    EXPECT_FALSE(handler->IsAlias(u"Bad"));
    // An empty new name takes the move-only branch; the next call reaches the separate folder
    // check in the rename branch. Both must fail before the entry is touched.
    EXPECT_EQ(handler->Modify(u"Deep", u"", temp.Path("file/sub"), true), qxeCannotAccessDirectory);
    EXPECT_EQ(handler->Modify(u"Deep", u"Moved", temp.Path("file/sub"), true),
              qxeCannotAccessDirectory);
    EXPECT_EQ(entries(*handler), (std::vector<std::string>{"Deep=" + u8(nested)}));
}

TEST(AliasHandler, ModifyRenamesAndMoves) {
    auto handler = newHandler();
    ASSERT_EQ(handler->Add(u"cards", u"/c", false), 0u);
    ASSERT_EQ(handler->Add(u"other", u"/o", false), 0u);

    // A new spelling of the same name replaces the entry, keeping its path.
    EXPECT_EQ(handler->Modify(u"cards", u"Cards", u"", false), 0u);
    // The rename found "Cards" at the index of "cards" itself, so it was not taken for a
    // duplicate, and the empty path kept "/c".
    EXPECT_EQ(entries(*handler), (std::vector<std::string>{"Cards=/c", "other=/o"}));
    // A move keeps the name; a rename and move does both.
    EXPECT_EQ(handler->Modify(u"CARDS", u"", u"/d", false), 0u);
    EXPECT_EQ(handler->Modify(u"other", u"third", u"/t", false), 0u);
    EXPECT_EQ(entries(*handler), (std::vector<std::string>{"Cards=/d", "third=/t"}));
    // The unknown alias is reported before the new name is considered, so the call with a new name
    // and the one without answer alike.
    EXPECT_EQ(handler->Modify(u"missing", u"x", u"/x", false), qxeUnknownDatabase);
    EXPECT_EQ(handler->Modify(u"missing", u"", u"/x", false), qxeUnknownDatabase);
}

TEST(AliasHandler, RenameOntoAnotherAliasKeepsBoth) {
    auto handler = newHandler();
    ASSERT_EQ(handler->Add(u"cards", u"/c", false), 0u);
    ASSERT_EQ(handler->Add(u"other", u"/o", false), 0u);
    // "OTHER" matches "other" at index 1 while "cards" sits at index 0, so the rename is refused
    // before anything is deleted.
    EXPECT_EQ(handler->Modify(u"cards", u"OTHER", u"", false), qxeNameNotUnique);
    EXPECT_EQ(entries(*handler), (std::vector<std::string>{"cards=/c", "other=/o"}));
}

TEST(AliasHandler, ConfigurationPairsWarningsAndDuplicates) {
    TTempFolder temp;
    TTestServerConfig server;
    TTestConfig config(&server);
    const std::string existing = u8(temp.Path());
    // Five pairs and one empty piece go in. The second "cards" has a different path, so the result
    // shows that the first one wins.
    config.values[u"Aliases"] = TqxVariant(
        qxUtf8ToUtf16("Cards=" + existing + ";Mem=#memory;;Gone=/no/such/folder;cards=" + existing +
                      "/..;Empty=;"));
    auto handler = newHandler();
    handler->LoadConfig(config);
    // Four entries remain, in sorted order and not in the order of the text.
    EXPECT_EQ(entries(*handler), (std::vector<std::string>{"Cards=" + existing, "Empty=",
                                                           "Gone=/no/such/folder", "Mem=#memory"}));
    // Only "Gone" earns a warning: "#memory" and the empty path are exempt, and the parent folder
    // given for the second "cards" exists.
    EXPECT_EQ(u8(server.ConfigErrors()),
              "WARNING: Database folder for \"Gone\" does not exist: \"/no/such/folder\r\n");

    TTestConfig saved;
    handler->SaveConfig(saved);
    // An empty path is still written as "Empty=;", so the alias survives being saved and loaded
    // again.
    EXPECT_EQ(saved.Text(u"Aliases"),
              "Cards=" + existing + ";Empty=;Gone=/no/such/folder;Mem=#memory;");

    // Without the setting the aliases stay.
    TTestConfig none;
    handler->LoadConfig(none);
    // The default for the absent setting is the handler's own current text, so the four aliases
    // are cleared and added back.
    EXPECT_EQ(entries(*handler).size(), 4u);
}

TEST(AliasHandler, SettingsStreamRoundTripAndVersion) {
    auto handler = newHandler();
    // Added out of order; the list sorts them to a, b and the stream then carries b before a.
    ASSERT_EQ(handler->Add(u"b", u"/b", false), 0u);
    ASSERT_EQ(handler->Add(u"a", u"/a", false), 0u);
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        handler->SaveSettingsToStream(writer);
    }
    auto copy = newHandler();
    // This alias must vanish, proving that loading replaces the list and does not merge into it.
    ASSERT_EQ(copy->Add(u"stale", u"/s", false), 0u);
    stream.SetPosition(0);
    {
        TqxReader reader(stream);
        copy->LoadSettingsFromStream(reader);
    }
    EXPECT_EQ(entries(*copy), (std::vector<std::string>{"a=/a", "b=/b"}));

    // The same stream with its handler block's version changed.
    TqxMemoryStream bad;
    {
        TqxWriter writer(bad);
        // The first integer and the name form the component's own block; the 2 that follow is the
        // handler's version, where 1 is expected.
        writer.WriteInteger(1);
        writer.WriteString(u"Srv_AliasHandler");
        writer.WriteInteger(2);
        writer.WriteListBegin();
        writer.WriteListEnd();
    }
    bad.SetPosition(0);
    TqxReader reader(bad);
    EXPECT_EQ(engineError([&] { copy->LoadSettingsFromStream(reader); }).first,
              qxeIncompatibleStream);
    // Before this load the copy held a and b.
    EXPECT_TRUE(entries(*copy).empty()) << "the list is cleared before the version is checked";
}

TEST(AliasHandler, ReadersAndWritersOnTwoThreads) {
    auto handler = newHandler();
    ASSERT_EQ(handler->Add(u"fixed", u"/f", false), 0u);
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            // Names cycle through n0 to n6, and each is deleted before the next is added, so at
            // most one exists beside "fixed".
            const std::u16string name = u"n" + qxUtf8ToUtf16(std::to_string(i % 7));
            handler->Add(name, u"/p", false);
            handler->Delete(name);
        }
    });
    for (int i = 0; i < 200; ++i) {
        std::u16string path;
        // The writer never touches "fixed", so the lookup must succeed however the list shifts
        // around it.
        EXPECT_EQ(handler->GetPath(u"FIXED", path), 0u);
        // The result is dropped; the call walks every name and path while the other thread frees
        // items.
        entries(*handler);
    }
    // Joining first makes the final comparison independent of timing: by then every added name has
    // been deleted.
    writer.join();
    EXPECT_EQ(entries(*handler), (std::vector<std::string>{"fixed=/f"}));
}

} // namespace qxsrAliasHandler_test
