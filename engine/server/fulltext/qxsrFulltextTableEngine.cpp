/*
 * Builds and owns the tree of engines that serve a table's full-text descriptor, and registers
 * their classes. Each CreateFor picks the concrete class from the descriptor's class name, so
 * qxRegisterFulltextTableEngines has to run before the first engine is made. A table engine owns
 * its indices engine, its blob engine and one engine per full-text index. Each of those owns an
 * extractor hub, a filter hub and a token index hub, whose constructors create their members from
 * the descriptor. Token indices reach back through their parents for raw pointers into the indices
 * engines, which fixes the order of building and freeing.
 */
#include "engine/server/fulltext/qxsrFulltextTableEngine.h"

#include <mutex>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllList.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/text/qxsdTokenExtractors.h"
#include "engine/sd/text/qxsdTokenIndices.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"
#include "engine/storage/indices/qxsrIndexEngineBase.h"
#include "engine/server/fulltext/qxsrFulltextEngineSupport.h"

// Scans from left to right and copies what does not match. "TqxTokenFilterHubDescriptor" with
// "Descriptor" to "TableEngine" copies 17 characters, matches the last 10 and gives
// "TqxTokenFilterHubTableEngine". A name without a match comes back unchanged.
std::u16string qxFulltextEngineClassName(std::u16string_view aClassName, std::u16string_view aFrom,
                                         std::u16string_view aTo) {
    std::u16string result;
    size_t i = 0;
    while (i < aClassName.size()) {
        // An empty aFrom would match everywhere without moving i, so the loop would never end. The
        // subtraction cannot wrap because the loop keeps i below the size.
        if (!aFrom.empty() && aClassName.size() - i >= aFrom.size() &&
            qxSameNameIC(aClassName.substr(i, aFrom.size()), aFrom)) {
            result += aTo;
            // Skips the whole match, so matches never overlap and the inserted aTo is not searched
            // again.
            i += aFrom.size();
        } else {
            result += aClassName[i++];
        }
    }
    return result;
}

using qx_fulltext_engines::castOrRaise;
using qx_fulltext_engines::freeFirstToLast;
using qx_fulltext_engines::memberAt;

namespace {

// Fixes the naming rule for table engines: a descriptor class and its engine class differ only in
// "Descriptor" against "TableEngine". Renaming one of the pair without the other makes the lookup
// throw E.
template <class Root, class E>
const typename Root::ClassRefType& tableEngineClassFor(const TqxPersistent& aObject) {
    return qx_fulltext_engines::classFor<Root, E>(aObject, u"Descriptor", u"TableEngine");
}

// An engine's own filter hub: made only when the descriptor's hub holds a
// filter.
std::unique_ptr<TqxTokenFilterHubTableEngine>
ownFilterHub(TqxFulltextIndexTableEngine* aParent, const TqxTokenFilterHubOwner& aOwner,
             TqxBaseTransaction* aTrans) {
    // A null result is a normal state that the owner's filter getter and count both handle. The
    // hub of a full-text index itself does not pass through here and exists even with no filters.
    TqxTokenFilterHubDescriptor* hub = aOwner.TokenFilterHub();
    if (hub == nullptr || hub->TokenFilterCount() == 0)
        return nullptr;
    // The hub's parent is the full-text index engine, not the extractor or token index that owns
    // it, so its filters see the same parent as those in the index's own hub.
    return TqxTokenFilterHubTableEngine::CreateFor(aParent, hub, aTrans);
}

} // namespace

// ---- TqxBaseFulltextTableEngine ---------------------------------------------------------

std::unique_ptr<TqxBaseFulltextTableEngine>
TqxBaseFulltextTableEngine::CreateFor(TqxFulltextDescriptor* aDescriptor,
                                      const TqxBlockAccessList& aFiles,
                                      TqxBaseIndicesEngine* aMainIndicesEngine,
                                      TqxBaseTransaction* aTrans) {
    // The class lookup throws for an unknown or abstract class, so nothing has been built when it
    // fails. Create takes its arguments in the constructor's order, which differs from the order
    // here.
    const auto& cls = tableEngineClassFor<TqxBaseFulltextTableEngine,
                                          EqxBaseFulltextTableEngineException>(*aDescriptor);
    return cls.Create(aDescriptor, aTrans, aMainIndicesEngine, aFiles);
}

// Returns null, without raising, when the dictionary has no full-text descriptor, so callers must
// test the result. An unknown engine class still throws, as in the other overload.
std::unique_ptr<TqxBaseFulltextTableEngine>
TqxBaseFulltextTableEngine::CreateFor(TqxBaseTableDescriptor& aDictionary,
                                      const TqxBlockAccessList& aFiles,
                                      TqxBaseIndicesEngine* aMainIndicesEngine,
                                      TqxBaseTransaction* aTrans) {
    TqxFulltextDescriptor* descriptor = qxFindFulltextDescriptor(aDictionary);
    if (descriptor == nullptr)
        return nullptr;
    return CreateFor(descriptor, aFiles, aMainIndicesEngine, aTrans);
}

// ---- TqxFulltextTableEngine -------------------------------------------------------------

TqxFulltextTableEngine::TqxFulltextTableEngine(TqxFulltextDescriptor* aDescriptor,
                                               TqxBaseTransaction* aTrans,
                                               TqxBaseIndicesEngine* aMainIndicesEngine,
                                               const TqxBlockAccessList& aFiles)
    : TqxBaseFulltextTableEngine(aDescriptor, aTrans, aMainIndicesEngine, aFiles),
      ftteFulltextDescriptor(aDescriptor), ftteFiles(aFiles),
      ftteMainIndicesEngine(aMainIndicesEngine) {
    // A constructor that throws never gets its destructor run. The members would still be freed,
    // but in the order of their declaration rather than the one ftteFreeEngines keeps.
    try {
        // Has to come before the full-text indices below: a bit array token index looks up its
        // index engines in ftteIndicesEngine while it is being constructed and throws if that is
        // still null.
        ftteIndicesEngine = TqxBaseIndicesEngine::CreateEngine(aDescriptor->IndicesDescriptor(),
                                                               ftteFiles, nullptr, aTrans);
        ftteBlobEngine =
            TqxBaseBlobEngine::CreateEngine(aDescriptor->BlobDescriptor(), ftteFiles, aTrans);
        // The children receive this object before its constructor has ended, so they may rely only
        // on what is set above. Indices are added in descriptor order, so position i is the same
        // in both.
        for (int32_t i = 0; i < aDescriptor->FulltextIndexCount(); ++i)
            ftteFulltextIndices.push_back(
                TqxFulltextIndexTableEngine::CreateFor(this, aDescriptor->FulltextIndex(i), aTrans));
    } catch (...) {
        // What was built goes in the destructor's order.
        ftteFreeEngines();
        throw;
    }
}

TqxFulltextTableEngine::~TqxFulltextTableEngine() {
    ftteFreeEngines();
}

// Also runs on a half-built object, where resetting an engine that was never made does nothing.
// ftteMainIndicesEngine was handed in by the caller and is left alone.
void TqxFulltextTableEngine::ftteFreeEngines() {
    // Full-text indices go first, from the last to the first, because their token indices hold raw
    // pointers to engines inside ftteIndicesEngine.
    while (!ftteFulltextIndices.empty())
        ftteFulltextIndices.pop_back();
    ftteIndicesEngine.reset();
    ftteBlobEngine.reset();
}

// Passes the rollback to the blob engine alone; the indices engine and the full-text indices are
// not called from here.
void TqxFulltextTableEngine::Rollback(TqxBaseTransaction* aTrans) {
    if (ftteBlobEngine)
        ftteBlobEngine->Rollback(aTrans);
}

// Accepts 0 to count - 1 only. Here -1 raises EListError, unlike in the getters of the full-text
// index engine, where it stands for the hub.
TqxFulltextIndexTableEngine* TqxFulltextTableEngine::ftteGetFulltextIndex(int32_t aPosition) const {
    return memberAt(ftteFulltextIndices, aPosition);
}

// ---- TqxFulltextIndexTableEngine --------------------------------------------------------

TqxFulltextIndexTableEngine::TqxFulltextIndexTableEngine(TqxFulltextTableEngine* aParent,
                                                         TqxFulltextIndexDescriptor* aDescriptor,
                                                         TqxBaseTransaction* aTrans)
    : fiteParentFulltextTableEngine(aParent), fiteFulltextIndexDescriptor(aDescriptor) {
    // Either all three hubs exist when the constructor ends or it throws. The getters and counts
    // below rely on this and use the hubs without a null test.
    try {
        fiteTokenExtractorHub =
            TqxTokenExtractorHubTableEngine::CreateFor(this, aDescriptor->TokenExtractorHub(), aTrans);
        fiteTokenFilterHub =
            TqxTokenFilterHubTableEngine::CreateFor(this, aDescriptor->TokenFilterHub(), aTrans);
        fiteTokenIndexHub =
            TqxTokenIndexHubTableEngine::CreateFor(this, aDescriptor->TokenIndexHub(), aTrans);
    } catch (...) {
        // Repeats the destructor's order, since the destructor does not run after a throw. Hubs
        // not yet built are null and their reset does nothing. Keep both places in step.
        fiteTokenExtractorHub.reset();
        fiteTokenFilterHub.reset();
        fiteTokenIndexHub.reset();
        throw;
    }
}

// Frees the hubs by hand so that the order does not depend on how the members are declared.
TqxFulltextIndexTableEngine::~TqxFulltextIndexTableEngine() {
    fiteTokenExtractorHub.reset();
    fiteTokenFilterHub.reset();
    fiteTokenIndexHub.reset();
}

std::unique_ptr<TqxFulltextIndexTableEngine>
TqxFulltextIndexTableEngine::CreateFor(TqxFulltextTableEngine* aParent,
                                       TqxFulltextIndexDescriptor* aDescriptor,
                                       TqxBaseTransaction* aTrans) {
    const auto& cls = tableEngineClassFor<TqxFulltextIndexTableEngine,
                                          EqxFulltextIndexTableEngineException>(*aDescriptor);
    return cls.Create(aParent, aDescriptor, aTrans);
}

// Position -1 means the hub itself, which is an extractor too. With two extractors, -1 gives the
// hub, 0 and 1 give the members, and 2 or -2 raises EListError.
TqxBaseTokenExtractorTableEngine*
TqxFulltextIndexTableEngine::fiteGetTokenExtractor(int32_t aPosition) const {
    if (aPosition == -1)
        return fiteTokenExtractorHub.get();
    return fiteTokenExtractorHub->tehteGetTokenExtractor(aPosition);
}

// Same numbering as for extractors. As this hub exists even without filters, -1 gives a hub here
// where an extractor without filters of its own gives null.
TqxBaseTokenFilterTableEngine*
TqxFulltextIndexTableEngine::fiteGetTokenFilter(int32_t aPosition) const {
    if (aPosition == -1)
        return fiteTokenFilterHub.get();
    return fiteTokenFilterHub->tfhteGetTokenFilter(aPosition);
}

// Same numbering again: -1 is the hub, 0 and up are its members.
TqxBaseTokenIndexTableEngine* TqxFulltextIndexTableEngine::fiteGetTokenIndex(int32_t aPosition) const {
    if (aPosition == -1)
        return fiteTokenIndexHub.get();
    return fiteTokenIndexHub->tihteGetTokenIndex(aPosition);
}

// Counts the members only, not the hub that -1 returns, so a loop from 0 to count - 1 misses the
// hub.
int32_t TqxFulltextIndexTableEngine::fiteTokenExtractorCount() const {
    return fiteTokenExtractorHub->tehteTokenExtractorCount();
}

int32_t TqxFulltextIndexTableEngine::fiteTokenFilterCount() const {
    return fiteTokenFilterHub->tfhteTokenFilterCount();
}

int32_t TqxFulltextIndexTableEngine::fiteTokenIndexCount() const {
    return fiteTokenIndexHub->tihteTokenIndexCount();
}

// ---- extractors ---------------------------------------------------------------------------

TqxBaseTokenExtractorTableEngine::TqxBaseTokenExtractorTableEngine(
    TqxFulltextIndexTableEngine* aParent, TqxTokenExtractorHubTableEngine* aHub,
    TqxBaseTokenExtractorDescriptor* aDescriptor, TqxBaseTransaction* aTrans)
    : TqxBaseTokenSourceTableEngine(aParent), bteteParentTokenExtractorHubTableEngine(aHub),
      bteteTokenExtractorDescriptor(aDescriptor),
      bteteTokenFilterHub(ownFilterHub(aParent, *aDescriptor, aTrans)) {}

// The own filter hub goes with the members, after the destructor of the derived class has run. An
// extractor hub has therefore freed its extractors before its own filters go.
TqxBaseTokenExtractorTableEngine::~TqxBaseTokenExtractorTableEngine() = default;

// For an extractor that stands directly under the full-text index, so its parent hub is null. The
// hub class uses this overload to create itself.
std::unique_ptr<TqxBaseTokenExtractorTableEngine>
TqxBaseTokenExtractorTableEngine::CreateFor(TqxFulltextIndexTableEngine* aParent,
                                            TqxBaseTokenExtractorDescriptor* aDescriptor,
                                            TqxBaseTransaction* aTrans) {
    const auto& cls = tableEngineClassFor<TqxBaseTokenExtractorTableEngine,
                                          EqxBaseTokenExtractorTableEngineException>(*aDescriptor);
    return cls.Create(aParent, nullptr, aDescriptor, aTrans);
}

// For a member of a hub. The hub calls this from its own constructor body, which works because its
// base part, holding the parent index engine, is complete by then.
std::unique_ptr<TqxBaseTokenExtractorTableEngine>
TqxBaseTokenExtractorTableEngine::CreateFor(TqxTokenExtractorHubTableEngine* aParent,
                                            TqxBaseTokenExtractorDescriptor* aDescriptor,
                                            TqxBaseTransaction* aTrans) {
    const auto& cls = tableEngineClassFor<TqxBaseTokenExtractorTableEngine,
                                          EqxBaseTokenExtractorTableEngineException>(*aDescriptor);
    return cls.Create(aParent->btsteParentFulltextIndexTableEngine, aParent, aDescriptor, aTrans);
}

// Without an own hub the answer is null for each position, even one out of range. With a hub, -1
// is the hub and a bad position raises EListError.
TqxBaseTokenFilterTableEngine*
TqxBaseTokenExtractorTableEngine::bteteGetTokenFilter(int32_t aPosition) const {
    if (!bteteTokenFilterHub)
        return nullptr;
    if (aPosition == -1)
        return bteteTokenFilterHub.get();
    return bteteTokenFilterHub->tfhteGetTokenFilter(aPosition);
}

// Gives 0 when there is no own hub, so a loop over the count never meets the null that the getter
// returns.
int32_t TqxBaseTokenExtractorTableEngine::bteteTokenFilterCount() const {
    return bteteTokenFilterHub ? bteteTokenFilterHub->tfhteTokenFilterCount() : 0;
}

// The base part, with any own filter hub, is built before the cast checks the descriptor. A
// descriptor of another class raises EInvalidCast before any member is made.
TqxTokenExtractorHubTableEngine::TqxTokenExtractorHubTableEngine(
    TqxFulltextIndexTableEngine* aParent, TqxTokenExtractorHubTableEngine* aHub,
    TqxBaseTokenExtractorDescriptor* aDescriptor, TqxBaseTransaction* aTrans)
    : TqxBaseTokenExtractorTableEngine(aParent, aHub, aDescriptor, aTrans),
      tehteTokenExtractorHubDescriptor(castOrRaise<TqxTokenExtractorHubDescriptor>(aDescriptor)) {
    try {
        // Keeps the descriptor's order, so a position means the same extractor in the descriptor
        // and in this hub.
        for (int32_t i = 0; i < tehteTokenExtractorHubDescriptor->TokenExtractorCount(); ++i)
            tehteTokenExtractors.push_back(TqxBaseTokenExtractorTableEngine::CreateFor(
                this, tehteTokenExtractorHubDescriptor->TokenExtractor(i), aTrans));
    } catch (...) {
        // The destructor will not run after this throw, and the vector by itself promises no order
        // for destroying its elements.
        freeFirstToLast(tehteTokenExtractors);
        throw;
    }
}

TqxTokenExtractorHubTableEngine::~TqxTokenExtractorHubTableEngine() {
    freeFirstToLast(tehteTokenExtractors);
}

std::unique_ptr<TqxTokenExtractorHubTableEngine>
TqxTokenExtractorHubTableEngine::CreateFor(TqxFulltextIndexTableEngine* aParent,
                                           TqxTokenExtractorHubDescriptor* aDescriptor,
                                           TqxBaseTransaction* aTrans) {
    // The type of aParent selects the overload that leaves the parent hub null. The class is found
    // by name and could be another extractor class; the cast then raises EInvalidCast, and the
    // engine is freed because ownership is released only after the cast succeeds.
    return castOrRaise<TqxTokenExtractorHubTableEngine>(
        TqxBaseTokenExtractorTableEngine::CreateFor(aParent, aDescriptor, aTrans));
}

// Members only: -1 raises EListError here, so callers who want the hub go through the full-text
// index engine.
TqxBaseTokenExtractorTableEngine*
TqxTokenExtractorHubTableEngine::tehteGetTokenExtractor(int32_t aPosition) const {
    return memberAt(tehteTokenExtractors, aPosition);
}

// Keeps a second, typed pointer to the same descriptor the base holds, so later code needs no
// cast. A descriptor of another class raises EInvalidCast.
TqxFieldTokenExtractorTableEngine::TqxFieldTokenExtractorTableEngine(
    TqxFulltextIndexTableEngine* aParent, TqxTokenExtractorHubTableEngine* aHub,
    TqxBaseTokenExtractorDescriptor* aDescriptor, TqxBaseTransaction* aTrans)
    : TqxBaseTokenExtractorTableEngine(aParent, aHub, aDescriptor, aTrans),
      fteteFieldTokenExtractorDescriptor(castOrRaise<TqxFieldTokenExtractorDescriptor>(aDescriptor)) {
}

// ---- filters ------------------------------------------------------------------------------

std::unique_ptr<TqxBaseTokenFilterTableEngine>
TqxBaseTokenFilterTableEngine::CreateFor(TqxFulltextIndexTableEngine* aParent,
                                         TqxBaseTokenFilterDescriptor* aDescriptor,
                                         TqxBaseTransaction* aTrans) {
    // No parent hub: this overload creates hubs, both the full-text index's and the ones owned by
    // an extractor or token index.
    const auto& cls = tableEngineClassFor<TqxBaseTokenFilterTableEngine,
                                          EqxBaseTokenFilterTableEngineException>(*aDescriptor);
    return cls.Create(aParent, nullptr, aDescriptor, aTrans);
}

std::unique_ptr<TqxBaseTokenFilterTableEngine>
TqxBaseTokenFilterTableEngine::CreateFor(TqxTokenFilterHubTableEngine* aParent,
                                         TqxBaseTokenFilterDescriptor* aDescriptor,
                                         TqxBaseTransaction* aTrans) {
    const auto& cls = tableEngineClassFor<TqxBaseTokenFilterTableEngine,
                                          EqxBaseTokenFilterTableEngineException>(*aDescriptor);
    // A member filter gets both parents: the hub it sits in and the index engine, which it takes
    // from that hub.
    return cls.Create(aParent->btsteParentFulltextIndexTableEngine, aParent, aDescriptor, aTrans);
}

// Works like the extractor hub: the descriptor is checked first, then the filters are created in
// descriptor order.
TqxTokenFilterHubTableEngine::TqxTokenFilterHubTableEngine(
    TqxFulltextIndexTableEngine* aParent, TqxTokenFilterHubTableEngine* aHub,
    TqxBaseTokenFilterDescriptor* aDescriptor, TqxBaseTransaction* aTrans)
    : TqxBaseTokenFilterTableEngine(aParent, aHub, aDescriptor, aTrans),
      tfhteTokenFilterHubDescriptor(castOrRaise<TqxTokenFilterHubDescriptor>(aDescriptor)) {
    try {
        for (int32_t i = 0; i < tfhteTokenFilterHubDescriptor->TokenFilterCount(); ++i)
            tfhteTokenFilters.push_back(TqxBaseTokenFilterTableEngine::CreateFor(
                this, tfhteTokenFilterHubDescriptor->TokenFilter(i), aTrans));
    } catch (...) {
        // Frees the filters already made in the order the destructor uses, then lets the same
        // exception go on.
        freeFirstToLast(tfhteTokenFilters);
        throw;
    }
}

TqxTokenFilterHubTableEngine::~TqxTokenFilterHubTableEngine() {
    freeFirstToLast(tfhteTokenFilters);
}

std::unique_ptr<TqxTokenFilterHubTableEngine>
TqxTokenFilterHubTableEngine::CreateFor(TqxFulltextIndexTableEngine* aParent,
                                        TqxTokenFilterHubDescriptor* aDescriptor,
                                        TqxBaseTransaction* aTrans) {
    // A class of the family that is not a filter hub raises EInvalidCast, and the new engine is
    // freed.
    return castOrRaise<TqxTokenFilterHubTableEngine>(
        TqxBaseTokenFilterTableEngine::CreateFor(aParent, aDescriptor, aTrans));
}

TqxBaseTokenFilterTableEngine* TqxTokenFilterHubTableEngine::tfhteGetTokenFilter(
    int32_t aPosition) const {
    return memberAt(tfhteTokenFilters, aPosition);
}

// Defines a constructor that adds only a check of the descriptor's class. The cast sits in the
// argument list of the parent's constructor, so a wrong descriptor raises EInvalidCast before any
// part of the filter is built. Self must declare ClassParentType.
#define QX_TOKEN_FILTER_TABLE_ENGINE_BODY(Self, Descriptor)                                        \
    Self::Self(TqxFulltextIndexTableEngine* aParent, TqxTokenFilterHubTableEngine* aHub,           \
               TqxBaseTokenFilterDescriptor* aDescriptor, TqxBaseTransaction* aTrans)              \
        : ClassParentType(aParent, aHub, castOrRaise<Descriptor>(aDescriptor), aTrans) {}

// A new filter class needs more than a line here: it must also be listed in registeredClasses, and
// its name must follow from the descriptor's, or CreateFor will not find it.
QX_TOKEN_FILTER_TABLE_ENGINE_BODY(TqxWideCharSeparatorTokenFilterTableEngine,
                                  TqxWideCharSeparatorTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE_BODY(TqxCategorySeparatorTokenFilterTableEngine,
                                  TqxCategorySeparatorTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE_BODY(TqxLowercaseLocaleMappingTokenFilterTableEngine,
                                  TqxLowercaseLocaleMappingTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE_BODY(TqxUppercaseLocaleMappingTokenFilterTableEngine,
                                  TqxUppercaseLocaleMappingTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE_BODY(TqxCustomLocaleMappingTokenFilterTableEngine,
                                  TqxCustomLocaleMappingTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE_BODY(TqxPreComposeFoldStringTokenFilterTableEngine,
                                  TqxPreComposeFoldStringTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE_BODY(TqxDecomposeFoldStringTokenFilterTableEngine,
                                  TqxDecomposeFoldStringTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE_BODY(TqxCustomFoldStringTokenFilterTableEngine,
                                  TqxCustomFoldStringTokenFilterDescriptor)

#undef QX_TOKEN_FILTER_TABLE_ENGINE_BODY

// ---- token indices ------------------------------------------------------------------------

TqxBaseTokenIndexTableEngine::TqxBaseTokenIndexTableEngine(
    TqxFulltextIndexTableEngine* aParent, TqxTokenIndexHubTableEngine* aHub,
    TqxBaseTokenIndexDescriptor* aDescriptor, TqxBaseTransaction* aTrans)
    : btiteParentFulltextIndexTableEngine(aParent), btiteParentTokenIndexHubTableEngine(aHub),
      btiteTokenIndexDescriptor(aDescriptor),
      btiteTokenFilterHub(ownFilterHub(aParent, *aDescriptor, aTrans)) {}

// As with extractors, the own filter hub is freed after the derived destructor has run.
TqxBaseTokenIndexTableEngine::~TqxBaseTokenIndexTableEngine() = default;

std::unique_ptr<TqxBaseTokenIndexTableEngine>
TqxBaseTokenIndexTableEngine::CreateFor(TqxFulltextIndexTableEngine* aParent,
                                        TqxBaseTokenIndexDescriptor* aDescriptor,
                                        TqxBaseTransaction* aTrans) {
    const auto& cls = tableEngineClassFor<TqxBaseTokenIndexTableEngine,
                                          EqxBaseTokenIndexTableEngineException>(*aDescriptor);
    // No parent hub, as this overload serves the token index hub itself.
    return cls.Create(aParent, nullptr, aDescriptor, aTrans);
}

std::unique_ptr<TqxBaseTokenIndexTableEngine>
TqxBaseTokenIndexTableEngine::CreateFor(TqxTokenIndexHubTableEngine* aParent,
                                        TqxBaseTokenIndexDescriptor* aDescriptor,
                                        TqxBaseTransaction* aTrans) {
    const auto& cls = tableEngineClassFor<TqxBaseTokenIndexTableEngine,
                                          EqxBaseTokenIndexTableEngineException>(*aDescriptor);
    // The hub's base constructor has already stored the index engine when its loop calls this.
    return cls.Create(aParent->btiteParentFulltextIndexTableEngine, aParent, aDescriptor, aTrans);
}

// Null for each position when the token index has no filters of its own. The test has to come
// first, since the lines below use the hub.
TqxBaseTokenFilterTableEngine*
TqxBaseTokenIndexTableEngine::btiteGetTokenFilter(int32_t aPosition) const {
    if (!btiteTokenFilterHub)
        return nullptr;
    if (aPosition == -1)
        return btiteTokenFilterHub.get();
    return btiteTokenFilterHub->tfhteGetTokenFilter(aPosition);
}

int32_t TqxBaseTokenIndexTableEngine::btiteTokenFilterCount() const {
    return btiteTokenFilterHub ? btiteTokenFilterHub->tfhteTokenFilterCount() : 0;
}

// Like the other hubs, it checks the descriptor before creating members. Those members look up
// their index engines while being built, so one index number that does not exist makes the whole
// hub fail.
TqxTokenIndexHubTableEngine::TqxTokenIndexHubTableEngine(TqxFulltextIndexTableEngine* aParent,
                                                         TqxTokenIndexHubTableEngine* aHub,
                                                         TqxBaseTokenIndexDescriptor* aDescriptor,
                                                         TqxBaseTransaction* aTrans)
    : TqxBaseTokenIndexTableEngine(aParent, aHub, aDescriptor, aTrans),
      tihteTokenIndexHubDescriptor(castOrRaise<TqxTokenIndexHubDescriptor>(aDescriptor)) {
    try {
        for (int32_t i = 0; i < tihteTokenIndexHubDescriptor->TokenIndexCount(); ++i)
            tihteTokenIndexs.push_back(TqxBaseTokenIndexTableEngine::CreateFor(
                this, tihteTokenIndexHubDescriptor->TokenIndex(i), aTrans));
    } catch (...) {
        freeFirstToLast(tihteTokenIndexs);
        throw;
    }
}

TqxTokenIndexHubTableEngine::~TqxTokenIndexHubTableEngine() {
    // Runs before the base part frees the hub's own filters.
    freeFirstToLast(tihteTokenIndexs);
}

std::unique_ptr<TqxTokenIndexHubTableEngine>
TqxTokenIndexHubTableEngine::CreateFor(TqxFulltextIndexTableEngine* aParent,
                                       TqxTokenIndexHubDescriptor* aDescriptor,
                                       TqxBaseTransaction* aTrans) {
    return castOrRaise<TqxTokenIndexHubTableEngine>(
        TqxBaseTokenIndexTableEngine::CreateFor(aParent, aDescriptor, aTrans));
}

TqxBaseTokenIndexTableEngine* TqxTokenIndexHubTableEngine::tihteGetTokenIndex(
    int32_t aPosition) const {
    return memberAt(tihteTokenIndexs, aPosition);
}

namespace {

// Finds the engine for an index of the full-text part's own indices engine, not of the main table.
// The result is borrowed: the indices engine keeps ownership. A null aIndex means there is no such
// index and gives null.
TqxBaseIndexEngine* tokenIndexEngine(TqxFulltextIndexTableEngine* aParent,
                                     TqxIndexDescriptor* aIndex) {
    if (aIndex == nullptr)
        return nullptr;
    TqxBaseIndicesEngine* indices = aParent->fiteParentFulltextTableEngine->ftteIndicesEngine.get();
    // The null test comes before GetIndexCount is called. With three indices, numbers 0 to 2 pass,
    // while -1 and 3 throw.
    if (indices == nullptr || aIndex->Number() < 0 || aIndex->Number() >= indices->GetIndexCount())
        throw EqxBaseTokenIndexTableEngineException(qxeIndexDoesNotExist);
    return indices->biseGetIndex(aIndex->Number());
}

} // namespace

TqxBitArrayTokenIndexTableEngine::TqxBitArrayTokenIndexTableEngine(
    TqxFulltextIndexTableEngine* aParent, TqxTokenIndexHubTableEngine* aHub,
    TqxBaseTokenIndexDescriptor* aDescriptor, TqxBaseTransaction* aTrans)
    : TqxBaseTokenIndexTableEngine(aParent, aHub, aDescriptor, aTrans),
      batiteBitArrayTokenIndexDescriptor(castOrRaise<TqxBitArrayTokenIndexDescriptor>(aDescriptor)) {
    // The handler receives this object before the two index engines below are set, so its
    // constructor must not use them.
    batiteBitArrayStorageHandlerTableEngine = TqxBaseBitArrayStorageHandlerTableEngine::CreateFor(
        this, batiteBitArrayTokenIndexDescriptor->BitArrayStorageHandler(), aTrans);
    batiteIndexEngine =
        tokenIndexEngine(aParent, batiteBitArrayTokenIndexDescriptor->IndexDescriptor());
    // Stays null when the descriptor names no reverse index, so test it before use. The same holds
    // for batiteIndexEngine.
    batiteReverseIndexEngine =
        tokenIndexEngine(aParent, batiteBitArrayTokenIndexDescriptor->ReverseIndexDescriptor());
}

// Frees the handler while the rest of this object, which the handler was given at creation, is
// still there. The two index engines belong to the table's indices engine and are not freed.
TqxBitArrayTokenIndexTableEngine::~TqxBitArrayTokenIndexTableEngine() {
    batiteBitArrayStorageHandlerTableEngine.reset();
}

// Uses an index of the main table, found by its number in the indices engine that was passed to
// the table engine.
TqxMainIndexTokenIndexTableEngine::TqxMainIndexTokenIndexTableEngine(
    TqxFulltextIndexTableEngine* aParent, TqxTokenIndexHubTableEngine* aHub,
    TqxBaseTokenIndexDescriptor* aDescriptor, TqxBaseTransaction* aTrans)
    : TqxBaseTokenIndexTableEngine(aParent, aHub, aDescriptor, aTrans),
      mititeMainIndexTokenIndexDescriptor(
          castOrRaise<TqxMainIndexTokenIndexDescriptor>(aDescriptor)) {
    const int32_t number = mititeMainIndexTokenIndexDescriptor->MainIndexNumber();
    TqxBaseIndicesEngine* indices = aParent->fiteParentFulltextTableEngine->ftteMainIndicesEngine;
    // Unlike a bit array token index, this one cannot do without its index. A table engine made
    // with a null main indices engine therefore cannot hold such a token index: the throw passes
    // up through the hub and fails the whole build.
    if (number < 0 || indices == nullptr || number >= indices->GetIndexCount())
        throw EqxBaseTokenIndexTableEngineException(qxeIndexDoesNotExist);
    mititeMainIndexEngine = indices->biseGetIndex(number);
}

// ---- registration -------------------------------------------------------------------------

namespace {

// Held for the whole of registering and unregistering, so two threads cannot both pass the test of
// the flag.
std::mutex gEnginesMutex;
bool gEnginesRegistered = false;

// The list is a local static, so the StaticClass calls run on first use and the returned pointer
// stays valid afterwards. Both registering and unregistering read it, which keeps them in step.
const TqxClass* const* registeredClasses(size_t& aCount) {
    static const TqxClass* const classes[] = {
        &TqxFulltextTableEngine::StaticClass(),
        &TqxFulltextIndexTableEngine::StaticClass(),
        &TqxTokenExtractorHubTableEngine::StaticClass(),
        &TqxFieldTokenExtractorTableEngine::StaticClass(),
        &TqxTokenFilterHubTableEngine::StaticClass(),
        &TqxWideCharSeparatorTokenFilterTableEngine::StaticClass(),
        &TqxCategorySeparatorTokenFilterTableEngine::StaticClass(),
        &TqxLowercaseLocaleMappingTokenFilterTableEngine::StaticClass(),
        &TqxUppercaseLocaleMappingTokenFilterTableEngine::StaticClass(),
        &TqxCustomLocaleMappingTokenFilterTableEngine::StaticClass(),
        &TqxPreComposeFoldStringTokenFilterTableEngine::StaticClass(),
        &TqxDecomposeFoldStringTokenFilterTableEngine::StaticClass(),
        &TqxCustomFoldStringTokenFilterTableEngine::StaticClass(),
        &TqxTokenIndexHubTableEngine::StaticClass(),
        &TqxBitArrayTokenIndexTableEngine::StaticClass(),
        &TqxMainIndexTokenIndexTableEngine::StaticClass(),
    };
    aCount = std::size(classes);
    return classes;
}

} // namespace

// Repeated calls do nothing and are not counted, so a single unregister undoes them all.
void qxRegisterFulltextTableEngines() {
    std::lock_guard<std::mutex> lock(gEnginesMutex);
    if (gEnginesRegistered)
        return;
    size_t count = 0;
    const TqxClass* const* classes = registeredClasses(count);
    for (size_t i = 0; i < count; ++i)
        TqxRegisterableClasses::Register(*classes[i]);
    qxRegisterBitArrayStorageHandlers();
    // Set last, so that the flag is true only once the classes and the storage handlers are all
    // registered.
    gEnginesRegistered = true;
}

// Undoes the registration in reverse: the storage handlers first, then the classes from the last
// to the first. Does nothing if the classes are not registered.
void qxUnregisterFulltextTableEngines() {
    std::lock_guard<std::mutex> lock(gEnginesMutex);
    if (!gEnginesRegistered)
        return;
    qxUnregisterBitArrayStorageHandlers();
    size_t count = 0;
    const TqxClass* const* classes = registeredClasses(count);
    // Tests i before lowering it, which lets an unsigned index count down to 0 without wrapping:
    // with 16 classes the body sees 15 down to 0.
    for (size_t i = count; i-- > 0;)
        TqxRegisterableClasses::Unregister(*classes[i]);
    // Clearing the flag lets a later call register everything again.
    gEnginesRegistered = false;
}
