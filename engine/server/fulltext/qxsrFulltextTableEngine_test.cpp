/*
 * Checks that the tree of full-text table engines built from a table's descriptors has the right
 * engine classes, links and borrowed indices, and that a failed build leaves no tree. Tests
 * describe the full-text index first where they need more than the plain fixture, then build, then
 * walk the tree by position and compare classes and pointers. Engine classes are looked up in a
 * registry that outlives a single test, so a test that alters it has to restore it before it ends.
 */
#include "engine/server/fulltext/qxsrFulltextTableEngine.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdBitArrayStorageHandlers.h"
#include "engine/server/fulltext/qxsrFulltextTestSupport.h"
#include "engine/storage/indices/qxsrIndexEngineBase.h"

namespace qxsrFulltextTableEngine_test {

// Each test gets its own fixture object and so its own table t. Describe is not run on its own: a
// test calls it before Build, because the tree is made from the descriptors as they stand at that
// moment.
class FulltextTableEngines : public testing::Test {
protected:
    // Extractors: Title with its own filters (lower case), a nested hub with
    // Code; filters: a wide-char and a category separator; token indices: a
    // bit-array index with an index and a reverse index, one without a
    // storage handler or indices, and the main-index token index.
    void Describe() {
        TqxFulltextIndexDescriptor& index = *t.index;
        index.AddFieldTokenExtractor(1, u"Title")->AddTokenFilter(
            u"Lower", &TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass());
        index.AddTokenExtractorHub(u"Nested")->AddFieldTokenExtractor(2, u"Code");
        index.AddTokenFilter(u"Space");
        index.AddTokenFilter(u"Punct", &TqxCategorySeparatorTokenFilterDescriptor::StaticClass());
        auto* bits = static_cast<TqxBitArrayTokenIndexDescriptor*>(index.AddTokenIndex(u"Bits"));
        // These two calls give the token indices engine its whole content: the index lands at
        // position 0 and the reverse index at position 1.
        bits->AddIndex(0);
        bits->AddReverseIndex(0);
        bits->AddTokenFilter(u"Fold", &TqxPreComposeFoldStringTokenFilterDescriptor::StaticClass());
        index.AddTokenIndex(u"Bare");
        // The number selects one of the table's own indices, so this token index adds nothing to
        // the token indices engine.
        static_cast<TqxMainIndexTokenIndexDescriptor*>(
            index.AddTokenIndex(u"Main", &TqxMainIndexTokenIndexDescriptor::StaticClass()))
            ->SetMainIndexNumber(2);
        // The check runs while Bare, token index 1, still has its storage handler; the handler is
        // removed only afterwards, which leaves a descriptor that names none.
        t.dictionary.CheckValid(false);
        static_cast<TqxBitArrayTokenIndexDescriptor*>(index.TokenIndex(1))
            ->RemoveBitArrayStorageHandler();
    }

    TqxFulltextTestTable t;
};

TEST_F(FulltextTableEngines, ATableWithoutFulltextHasNoTree) {
    // Must come before Build: with no full-text descriptor in the dictionary, CreateFor returns
    // nullptr instead of raising.
    t.dictionary.CustomDescsDescriptor()->RemoveCustom(u"Fulltext");
    t.Build();
    EXPECT_EQ(t.tree, nullptr);
}

TEST_F(FulltextTableEngines, TheTreeFollowsTheDescriptors) {
    Describe();
    t.Build(false);
    TqxFulltextTableEngine& tree = t.Tree();
    EXPECT_EQ(tree.ftteFulltextDescriptor, t.fulltext);
    EXPECT_EQ(tree.ftteMainIndicesEngine, t.mainIndices.get());
    ASSERT_NE(tree.ftteIndicesEngine, nullptr);
    // Both come from Bits. Bare has no indices and Main uses one of the table's, so three token
    // indices still give a count of 2.
    EXPECT_EQ(tree.ftteIndicesEngine->GetIndexCount(), 2);
    ASSERT_NE(tree.ftteBlobEngine, nullptr);
    ASSERT_EQ(tree.ftteFulltextIndexCount(), 1);
    // With one full-text index only position 0 is valid, so 1 is the first position past the end.
    EXPECT_THROW(tree.ftteGetFulltextIndex(1), EListError);

    TqxFulltextIndexTableEngine& index = t.Index();
    EXPECT_EQ(index.fiteParentFulltextTableEngine, &tree);
    EXPECT_EQ(index.fiteFulltextIndexDescriptor, t.index);

    // Extractors: the hub, its members by position, their own filters.
    ASSERT_EQ(index.fiteTokenExtractorCount(), 2);
    // Position -1 gives the hub itself under its base type, so the cast is what proves its class.
    auto* hub = dynamic_cast<TqxTokenExtractorHubTableEngine*>(index.fiteGetTokenExtractor(-1));
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->bteteParentTokenExtractorHubTableEngine, nullptr);
    // The index's filters Space and Punct belong to the index's filter hub; the extractor hub has
    // none of its own and so gives nullptr even for -1.
    EXPECT_EQ(hub->bteteGetTokenFilter(-1), nullptr);
    auto* title = dynamic_cast<TqxFieldTokenExtractorTableEngine*>(index.fiteGetTokenExtractor(0));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->btsteParentFulltextIndexTableEngine, &index);
    EXPECT_EQ(title->bteteParentTokenExtractorHubTableEngine, hub);
    EXPECT_EQ(title->fteteFieldTokenExtractorDescriptor, t.index->TokenExtractor(0));
    ASSERT_EQ(title->bteteTokenFilterCount(), 1);
    EXPECT_NE(dynamic_cast<TqxTokenFilterHubTableEngine*>(title->bteteGetTokenFilter(-1)), nullptr);
    EXPECT_NE(dynamic_cast<TqxLowercaseLocaleMappingTokenFilterTableEngine*>(
                  title->bteteGetTokenFilter(0)),
              nullptr);
    // An extractor's own filter hub is parented to the full-text index, not to the extractor.
    EXPECT_EQ(title->bteteGetTokenFilter(-1)->btsteParentFulltextIndexTableEngine, &index);
    // The count of 2 above covers direct members only: Title at 0 and this hub at 1. Code is
    // reached through the nested hub.
    auto* nested = dynamic_cast<TqxTokenExtractorHubTableEngine*>(index.fiteGetTokenExtractor(1));
    ASSERT_NE(nested, nullptr);
    ASSERT_EQ(nested->tehteTokenExtractorCount(), 1);
    EXPECT_EQ(nested->tehteGetTokenExtractor(0)->bteteParentTokenExtractorHubTableEngine, nested);
    EXPECT_EQ(nested->tehteGetTokenExtractor(0)->btsteParentFulltextIndexTableEngine, &index);
    // An extractor whose filter hub is empty has none of its own.
    EXPECT_EQ(nested->tehteGetTokenExtractor(0)->bteteGetTokenFilter(-1), nullptr);
    EXPECT_EQ(nested->tehteGetTokenExtractor(0)->bteteTokenFilterCount(), 0);
    EXPECT_THROW(nested->tehteGetTokenExtractor(1), EListError);
    // Unlike fiteGetTokenExtractor, the hub's own accessor does not take -1 for the hub itself.
    EXPECT_THROW(nested->tehteGetTokenExtractor(-1), EListError);

    // Filters.
    ASSERT_EQ(index.fiteTokenFilterCount(), 2);
    // Space was added without naming a filter class, and position 0 shows that it becomes a
    // wide-char separator.
    EXPECT_NE(dynamic_cast<TqxTokenFilterHubTableEngine*>(index.fiteGetTokenFilter(-1)), nullptr);
    EXPECT_NE(dynamic_cast<TqxWideCharSeparatorTokenFilterTableEngine*>(index.fiteGetTokenFilter(0)),
              nullptr);
    EXPECT_NE(dynamic_cast<TqxCategorySeparatorTokenFilterTableEngine*>(index.fiteGetTokenFilter(1)),
              nullptr);
    EXPECT_EQ(index.fiteGetTokenFilter(1)->btfteParentTokenFilterHubTableEngine,
              index.fiteGetTokenFilter(-1));
    EXPECT_EQ(index.fiteGetTokenFilter(1)->btfteTokenFilterDescriptor, t.index->TokenFilter(1));

    // Token indices.
    ASSERT_EQ(index.fiteTokenIndexCount(), 3);
    auto* bits = dynamic_cast<TqxBitArrayTokenIndexTableEngine*>(index.fiteGetTokenIndex(0));
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->btiteParentTokenIndexHubTableEngine, index.fiteGetTokenIndex(-1));
    EXPECT_EQ(bits->btiteParentFulltextIndexTableEngine, &index);
    // The token index points at engines owned by the tree's indices engine, so pointer equality is
    // expected, with the index at 0 and the reverse index at 1.
    EXPECT_EQ(bits->batiteIndexEngine, tree.ftteIndicesEngine->biseGetIndex(0));
    EXPECT_EQ(bits->batiteReverseIndexEngine, tree.ftteIndicesEngine->biseGetIndex(1));
    auto* storage = dynamic_cast<TqxSimpleBitArrayStorageHandlerTableEngine*>(
        bits->batiteBitArrayStorageHandlerTableEngine.get());
    ASSERT_NE(storage, nullptr);
    // The handler has to share the tree's BLOB engine, since Rollback on the tree reaches that
    // one.
    EXPECT_EQ(&storage->BlobEngine(), tree.ftteBlobEngine.get());
    EXPECT_EQ(bits->btiteTokenFilterCount(), 1);
    EXPECT_NE(dynamic_cast<TqxPreComposeFoldStringTokenFilterTableEngine*>(
                  bits->btiteGetTokenFilter(0)),
              nullptr);
    auto* bare = dynamic_cast<TqxBitArrayTokenIndexTableEngine*>(index.fiteGetTokenIndex(1));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->batiteBitArrayStorageHandlerTableEngine, nullptr);
    EXPECT_EQ(bare->batiteIndexEngine, nullptr);
    EXPECT_EQ(bare->batiteReverseIndexEngine, nullptr);
    EXPECT_EQ(bare->btiteGetTokenFilter(-1), nullptr);
    auto* main = dynamic_cast<TqxMainIndexTokenIndexTableEngine*>(index.fiteGetTokenIndex(2));
    ASSERT_NE(main, nullptr);
    // Taken from the table's indices, not the tree's: the tree's engine holds only positions 0 and
    // 1, so 2 could not be found there.
    EXPECT_EQ(main->mititeMainIndexEngine, t.mainIndices->biseGetIndex(2));

    // The storage handler works on the full-text BLOBs.
    const TqxBlobNr nr = storage->CreateNew(t.file.Trans(), 13);
    uint32_t length = 0;
    EXPECT_EQ(tree.ftteBlobEngine->GetBlobLength(t.file.Trans(), nr, {}, length), 0u);
    EXPECT_EQ(length, 6u);
}

TEST_F(FulltextTableEngines, TableEngineNamesComeFromDescriptorNames) {
    EXPECT_EQ(qxFulltextEngineClassName(u"TqxFieldTokenExtractorDescriptor", u"Descriptor",
                                        u"TableEngine"),
              u"TqxFieldTokenExtractorTableEngine");
    // Two matches in different case, one in the middle and one at the end: both are replaced, and
    // the X between them stays.
    EXPECT_EQ(qxFulltextEngineClassName(u"TqxdescriptorXDESCRIPTOR", u"Descriptor", u"TableEngine"),
              u"TqxTableEngineXTableEngine");
    EXPECT_EQ(qxFulltextEngineClassName(u"TqxTokenFilterHubTableEngine", u"TableEngine",
                                        u"CursorEngine"),
              u"TqxTokenFilterHubCursorEngine");
}

// An engine class that is not registered: 15503 with the family's word, and
// whatever was built before it is freed (AddressSanitizer's leak check).
TEST_F(FulltextTableEngines, AnUnregisteredClassIsRefusedWithItsKindWord) {
    Describe();
    const struct {
        const TqxClass& cls;
        std::string message;
    } cases[] = {
        {TqxFulltextTableEngine::StaticClass(),
         "Unknown Fulltext engine: \"TqxFulltextTableEngine\""},
        {TqxFulltextIndexTableEngine::StaticClass(),
         "Unknown FulltextIndex engine: \"TqxFulltextIndexTableEngine\""},
        {TqxFieldTokenExtractorTableEngine::StaticClass(),
         "Unknown TokenExtractor engine: \"TqxFieldTokenExtractorTableEngine\""},
        {TqxCategorySeparatorTokenFilterTableEngine::StaticClass(),
         "Unknown TokenFilter engine: \"TqxCategorySeparatorTokenFilterTableEngine\""},
        {TqxPreComposeFoldStringTokenFilterTableEngine::StaticClass(),
         "Unknown TokenFilter engine: \"TqxPreComposeFoldStringTokenFilterTableEngine\""},
        {TqxMainIndexTokenIndexTableEngine::StaticClass(),
         "Unknown TokenIndex engine: \"TqxMainIndexTokenIndexTableEngine\""},
        {TqxSimpleBitArrayStorageHandlerTableEngine::StaticClass(),
         "Unknown BitArrayStorageHandler engine: "
         "\"TqxSimpleBitArrayStorageHandlerTableEngine\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The main indices must outlive the tree. They can be dropped here because no tree stands:
        // the pass before ended with t.tree null.
        t.mainIndices.reset();
        // Each pass needs the class of the pass before to be registered again. The FulltextIndex
        // message, for example, can only appear once TqxFulltextTableEngine is found.
        EXPECT_EQ(qxErrorWithout(c.cls, [&] { t.Build(false); }),
                  std::make_pair(uint32_t(qxeSubEngineNotSupported), c.message));
        EXPECT_EQ(t.tree, nullptr);
    }
    // Each with the family's own exception class.
    TqxRegisterableClasses::Unregister(TqxTokenFilterHubTableEngine::StaticClass());
    // The first filter hub needed is Title's own, as the extractors are made before the index's
    // filters. EXPECT rather than ASSERT lets the test go on after a failure, so the class is
    // still registered again below.
    EXPECT_THROW(t.Build(false), EqxBaseTokenFilterTableEngineException);
    TqxRegisterableClasses::Register(TqxTokenFilterHubTableEngine::StaticClass());
    // A hub's registry entry that is not the hub: an invalid cast.
    TqxRegisterableClasses::Unregister(TqxTokenExtractorHubTableEngine::StaticClass());
    // The lookup by the hub's name now succeeds but yields the field extractor class, so the
    // failure is a cast and not an unknown engine.
    TqxRegisterableClasses::Register(TqxFieldTokenExtractorTableEngine::StaticClass(),
                                     u"TqxTokenExtractorHubTableEngine");
    EXPECT_THROW(t.Build(false), EInvalidCast);
    // Takes the field extractor out and enters it again without the borrowed name, then the hub,
    // so that later builds find both classes.
    TqxRegisterableClasses::Unregister(TqxFieldTokenExtractorTableEngine::StaticClass());
    TqxRegisterableClasses::Register(TqxFieldTokenExtractorTableEngine::StaticClass());
    TqxRegisterableClasses::Register(TqxTokenExtractorHubTableEngine::StaticClass());
}

// A descriptor of the wrong class for an engine is an invalid cast.
TEST_F(FulltextTableEngines, AnEngineWantsItsOwnDescriptorClass) {
    // The plain table is enough here: the build only supplies a live full-text index engine to act
    // as parent.
    t.Build();
    TqxWideCharSeparatorTokenFilterDescriptor wrong(nullptr);
    // Built directly, without CreateFor, so the registry plays no part. Both descriptors are token
    // filter descriptors and the compiler accepts the argument; only the constructor's own check
    // can refuse it.
    EXPECT_THROW(
        TqxCategorySeparatorTokenFilterTableEngine(&t.Index(), nullptr, &wrong, t.file.Trans()),
        EInvalidCast);
    // The same descriptor is no hub either, so the hub engine refuses it before it could read any
    // members from it.
    EXPECT_THROW(TqxTokenFilterHubTableEngine(&t.Index(), nullptr, &wrong, t.file.Trans()),
                 EInvalidCast);
}

} // namespace qxsrFulltextTableEngine_test
