/*
 * Keeps token indices in step with record changes. A concrete engine decides whether the old and
 * the new record count and at which place, then bpticeUpdate collects the tokens of each into
 * sorted lists without duplicates and calls ProcessToken for the tokens to remove or add. A hub
 * merely passes the update on to its members. The bit-array engine turns a token into a key with a
 * stored bit array behind it, one bit per location; the main-index engine writes one entry per
 * token and record. Key buffers, index paths and cached sort keys are reused from token to token,
 * so an engine object works on one update at a time.
 */
#include "engine/server/fulltext/qxsrTokenIndexCursorEngine.h"

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFulltextIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/text/qxsdTokenIndices.h"
#include "engine/server/fulltext/qxsrBitArrayStorage.h"
#include "engine/server/fulltext/qxsrFulltextEngineSupport.h"
#include "engine/storage/indices/qxsrIndexEngineBase.h"
#include "engine/storage/keys/qxsrTokenKeyEngine.h"

#include <algorithm>
#include <string_view>

using namespace qx_fulltext_engines;

namespace {

// The field of the first key field of the full-text index's location index;
// nullptr when there is none.
TqxFieldDescriptor* tokenIndexLocationField(TqxBaseTokenIndexTableEngine& aTableEngine) {
    // Each link of the chain from table engine to location index may be absent, and the result is
    // then nullptr, which tokenIndexRecordLocation reads as "no location". Key fields after the
    // first are not looked at.
    TqxFulltextIndexTableEngine* index = aTableEngine.btiteParentFulltextIndexTableEngine;
    if (index == nullptr || index->fiteFulltextIndexDescriptor == nullptr)
        return nullptr;
    TqxIndexDescriptor* location = index->fiteFulltextIndexDescriptor->LocationIndex();
    if (location == nullptr)
        return nullptr;
    auto* key = castOrRaise<TqxCompKeyDescriptor>(location->KeyDescriptor());
    if (key->KeyFieldCount() == 0)
        return nullptr;
    return key->ckdGetKeyField(0)->Field();
}

// The 32-bit location of a record; false without a record or with the field
// null.
bool tokenIndexRecordLocation(const TqxFieldsDescriptor* aFields, const TqxFieldDescriptor* aField,
                              const uint8_t* aRecord, uint32_t& aLocation) {
    // Zeroed before the checks, so that a caller who ignores the result still gets a defined
    // location of 0. The main-index engine counts on this.
    aLocation = 0;
    if (aRecord == nullptr || aField == nullptr || aFields == nullptr ||
        aFields->IsRecordFieldNull(aField->Number(), aRecord))
        return false;
    // Reads four little-endian bytes at the field's offset without looking at its type, so the
    // location field must be at least 32 bits wide.
    aLocation = qxGetLE32(aRecord + aField->Offset());
    return true;
}

} // namespace

// ---- hub ------------------------------------------------------------------------------------

TqxTokenIndexHubCursorEngine::TqxTokenIndexHubCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxBaseTokenIndexCursorEngine* aHub,
    TqxBaseTokenSourceCursorEngine* aOldSource, TqxBaseTokenSourceCursorEngine* aNewSource,
    TqxBaseTokenIndexTableEngine* aTableEngine)
    : TqxBaseTokenIndexCursorEngine(aParent, aHub, aOldSource, aNewSource, aTableEngine),
      tihceTokenIndexHubTableEngine(castOrRaise<TqxTokenIndexHubTableEngine>(aTableEngine)) {
    // When a constructor throws, the destructor of its class does not run. The members made so far
    // are therefore released here, in the same way as the destructor does it.
    try {
        for (auto& member : tihceTokenIndexHubTableEngine->tihteTokenIndexs)
            tihceTokenIndexs.push_back(TqxBaseTokenIndexCursorEngine::CreateFor(
                static_cast<TqxBaseTokenIndexCursorEngine*>(this), bticeTokenSourceOld,
                bticeTokenSourceNew, member.get()));
    } catch (...) {
        freeFirstToLast(tihceTokenIndexs);
        throw;
    }
}

TqxTokenIndexHubCursorEngine::~TqxTokenIndexHubCursorEngine() {
    // Released explicitly because the language leaves open in which order a vector destroys its
    // elements.
    freeFirstToLast(tihceTokenIndexs);
}

std::unique_ptr<TqxTokenIndexHubCursorEngine>
TqxTokenIndexHubCursorEngine::CreateFor(TqxFulltextIndexCursorEngine* aParent,
                                        TqxBaseTokenSourceCursorEngine* aOldSource,
                                        TqxBaseTokenSourceCursorEngine* aNewSource,
                                        TqxTokenIndexHubTableEngine* aTableEngine) {
    return castOrRaise<TqxTokenIndexHubCursorEngine>(
        TqxBaseTokenIndexCursorEngine::CreateFor(aParent, aOldSource, aNewSource, aTableEngine));
}

uint32_t TqxTokenIndexHubCursorEngine::bticeUpdateIndex(TqxBaseTransaction* aTrans,
                                                        const uint8_t* aOldRecord,
                                                        int64_t aOldRefNr,
                                                        const uint8_t* aNewRecord,
                                                        int64_t aNewRefNr) {
    // Members are updated in the order of the table engine's list. The first nonzero code ends the
    // loop: later members are not called, and what earlier ones have written is not taken back
    // here.
    for (auto& member : tihceTokenIndexs)
        if (const uint32_t code =
                member->bticeUpdateIndex(aTrans, aOldRecord, aOldRefNr, aNewRecord, aNewRefNr))
            return code;
    return 0;
}

TqxBaseTokenIndexCursorEngine*
TqxTokenIndexHubCursorEngine::tihceGetTokenIndex(int32_t aPosition) const {
    return memberAt(tihceTokenIndexs, aPosition);
}

// ---- unique token container ------------------------------------------------------------------

namespace {

// A list filled in its comparer's order with no two items equal under it:
// it becomes sorted without being sorted again.
class TqxPresortedTokenList final : public TqxWideStringList {
public:
    using TqxWideStringList::TqxWideStringList;
    // The first call merely uses up the flag, which is what lets TqxTokenCollector fill the list
    // in order and then switch it to sorted at no cost. Later calls sort for real.
    void Sort() override {
        if (presorted_) {
            presorted_ = false;
            return;
        }
        TqxWideStringList::Sort();
    }

private:
    bool presorted_ = true;
};

// The texts of one list as they come, transformed, each distinct text once:
// a text met again is found by its hash in a table of the list's own, not
// searched for in the list.
class TqxTokenCollector {
public:
    void Add(const TqxWideString& aText, IqxWideStringTransformer* aTransformer) {
        // Transformed into a buffer kept from text to text: most texts are
        // met before, and only a new one is kept.
        if (aTransformer != nullptr)
            aTransformer->Transform(aText, text_);
        else
            text_ = aText;
        // Growing before the insertion keeps at least half of the slots free, which guarantees
        // that the probing below meets a free slot and ends. The first text grows the table from
        // nothing to 256 slots; with 128 texts kept, the next call makes it 512.
        if (texts_.size() * 2 >= slots_.size())
            Grow();
        const uint32_t hash = HashOf(text_);
        // The mask works as a modulo because the number of slots is a power of two; Grow must keep
        // it so.
        size_t slot = hash & (slots_.size() - 1);
        // Linear probing, with the cheap comparison of hashes before that of the texts. Equality
        // here is that of the strings themselves: "Word" and "word" are both kept, even if the
        // comparer ignores case, and it is Take that drops the second.
        for (; slots_[slot] != 0; slot = (slot + 1) & (slots_.size() - 1))
            if (hashes_[slots_[slot] - 1] == hash && texts_[slots_[slot] - 1] == text_)
                return;
        texts_.push_back(text_);
        hashes_.push_back(hash);
        // The size after the push is the text's position plus one, so a used slot can't hold the 0
        // that marks a free one.
        slots_[slot] = uint32_t(texts_.size());
    }
    bool Empty() const { return texts_.empty(); }

    // The list the texts make: sorted by the comparer, of the texts it finds
    // equal the first that came (as a sorted list that ignores duplicates
    // keeps it); by the comparer's sort keys where they are given.
    std::unique_ptr<TqxWideStringList> Take(const IqxWideStringComparerRef& aComparer,
                                            const IqxWideStringTransformerRef& aTransformer,
                                            TqxTokenSortKeys* aSortKeys) {
        if (aSortKeys != nullptr) {
            // Trimming must come before the first KeyOf: the views gathered below point into the
            // cache, and emptying it later would leave them dangling during the sort.
            aSortKeys->Trim();
            // Each key's first eight bytes as a number compare as the bytes
            // do; most keys differ in them.
            struct TKey {
                uint64_t head;
                std::string_view bytes;
            };
            std::vector<TKey> keys(texts_.size());
            for (size_t i = 0; i < texts_.size(); ++i) {
                const std::string_view bytes = aSortKeys->KeyOf(texts_[i]);
                // Packs the bytes with the first one highest, padding short keys with zeros: the
                // key bytes 61 62 (hex) give 0x6162000000000000. The cast to uint8_t keeps bytes
                // from 80 (hex) up from being sign-extended where char is signed.
                uint64_t head = 0;
                for (size_t b = 0; b < 8; ++b)
                    head = head << 8 | (b < bytes.size() ? uint8_t(bytes[b]) : 0u);
                keys[i] = {head, bytes};
            }
            // The order comes from the sort keys, but the list is given the comparer, and
            // bpticeProcessLists later merges by that comparer. Both must agree on order and
            // equality, which is why bpticeChooseComparer makes them from the same locale and
            // flags.
            return sorted(aComparer, aTransformer, [&](uint32_t aLeft, uint32_t aRight) {
                const TKey& l = keys[aLeft];
                const TKey& r = keys[aRight];
                if (l.head != r.head)
                    return l.head < r.head ? -1 : 1;
                // Equal heads settle nothing: the keys may differ after the eighth byte, or one
                // may be the other plus zero bytes. The full comparison decides, and 0 from it
                // marks the texts as duplicates.
                return l.bytes.compare(r.bytes);
            });
        }
        // Without a comparer the texts are ordered by a byte comparer made for this call; the list
        // itself is still given the empty reference.
        const IqxWideStringComparerRef comparer =
            aComparer ? aComparer
                      : IqxWideStringComparerRef(
                            TqxInterfacedObject::Create<TqxWideStringByteComparer>());
        return sorted(aComparer, aTransformer, [&](uint32_t aLeft, uint32_t aRight) {
            return comparer->Compare(texts_[aLeft], texts_[aRight]);
        });
    }

private:
    // The list of the texts in the order aCompare (which compares two by
    // their numbers) gives, of equal ones the first that came.
    template <typename TCompare>
    std::unique_ptr<TqxWideStringList> sorted(const IqxWideStringComparerRef& aComparer,
                                              const IqxWideStringTransformerRef& aTransformer,
                                              const TCompare& aCompare) {
        // Sorts the numbers of the texts instead of the strings, so that no string is moved and
        // aCompare can look up prepared keys by number.
        std::vector<uint32_t> order(texts_.size());
        for (uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // The sort has to be stable: texts that compare equal stay in the order they came, which
        // puts the first that came at the head of its run.
        std::stable_sort(order.begin(), order.end(), [&](uint32_t aLeft, uint32_t aRight) {
            return aCompare(aLeft, aRight) < 0;
        });
        auto list = std::make_unique<TqxPresortedTokenList>(aComparer, aTransformer);
        list->SetDuplicates(dupIgnore);
        list->SetCapacity(int32_t(order.size()));
        // Equal texts are neighbours now, so comparing with the one before is enough to keep the
        // head of each run. With case ignored, the order "Ant", "ant", "bee" yields "Ant" and
        // "bee".
        for (size_t i = 0; i < order.size(); ++i)
            if (i == 0 || aCompare(order[i - 1], order[i]) != 0)
                list->Add(texts_[order[i]]);
        // Switched on after filling: the texts are added in their final order while the list still
        // counts as unsorted, and the presorted list then skips the sort.
        list->SetSorted(true);
        return list;
    }

    // The slot is taken from the low bits, but multiplying carries differences upwards only, so
    // the high bits are folded down at the end. The length goes into the starting value.
    static uint32_t HashOf(const TqxWideString& aText) {
        uint64_t hash = 0x9E3779B97F4A7C15ull ^ aText.size();
        for (const char16_t unit : aText)
            hash = (hash ^ unit) * 0xFF51AFD7ED558CCDull;
        return uint32_t(hash ^ (hash >> 29) ^ (hash >> 47));
    }
    // Room for twice the texts kept, each found again by its hash.
    void Grow() {
        // Starts at 256 and doubles, which keeps the size a power of two for the masks. Each text
        // needs a new slot because the wider mask changes its starting point; the texts are known
        // to differ, so a free slot is all that is searched for.
        std::vector<uint32_t> slots(std::max<size_t>(256, slots_.size() * 2), 0);
        for (uint32_t at = 0; at < texts_.size(); ++at) {
            size_t slot = hashes_[at] & (slots.size() - 1);
            while (slots[slot] != 0)
                slot = (slot + 1) & (slots.size() - 1);
            slots[slot] = at + 1;
        }
        slots_.swap(slots);
    }

    std::vector<TqxWideString> texts_;
    // The hash of each text, and the slots of an open table over them: the
    // number of a text plus one, 0 for a free slot.
    std::vector<uint32_t> hashes_;
    std::vector<uint32_t> slots_;
    TqxWideString text_;
};

} // namespace

void TqxTokenSortKeys::Trim() {
    // About 2 MB for words of ten letters.
    constexpr size_t kLimit = 16384;
    // The cache is emptied as a whole once it is over the limit, not entry by entry. The limit is
    // checked only here, so between two calls the cache may grow beyond it.
    if (tskEntries.size() <= kLimit)
        return;
    // The map goes first, since its keys and values point into the entries. Views handed out by
    // KeyOf earlier are invalid after this.
    tskKeys.clear();
    tskEntries.clear();
}

std::string_view TqxTokenSortKeys::KeyOf(const TqxWideString& aText) {
    const std::u16string_view text(aText.data(), aText.size());
    // An empty text has an empty key, which sorts before all others; it is answered without a
    // cache entry.
    if (text.empty())
        return {};
    // Looked up by a view of the caller's text, so a hit copies nothing.
    if (const auto found = tskKeys.find(text); found != tskKeys.end())
        return *found->second;
    const TqxBytes key = qxLCSortKey(text, tskLocale, tskFlags);
    // The entry owns the text and its key, and the map refers to both. It must not refer to aText,
    // which the caller may change, and tskEntries has to leave its elements where they are as it
    // grows.
    TEntry& entry =
        tskEntries.emplace_back(TEntry{std::u16string(text), std::string(key.begin(), key.end())});
    tskKeys.emplace(std::u16string_view(entry.text), &entry.key);
    return entry.key;
}

TqxUniqueTokenContainer::TqxUniqueTokenContainer(TqxBaseTokenSourceCursorEngine& aTokenSource,
                                                 IqxWideStringComparerRef aComparer,
                                                 IqxWideStringTransformerRef aTransformer,
                                                 bool aCombined, bool aPerField,
                                                 TqxTokenSortKeys* aSortKeys)
    : utcComparer(std::move(aComparer)), utcTransformer(std::move(aTransformer)) {
    TqxTokenCollector combined;
    std::vector<TqxTokenCollector> perField;
    // The source may have been read already, by another token index of the same hub for example,
    // so reading starts over.
    aTokenSource.Reset();
    TqxWideString text;
    for (IqxTokenRef token = aTokenSource.NextToken(); token; token = aTokenSource.NextToken()) {
        token->GetToken(text);
        if (aPerField) {
            // A negative field number is counted as field 0. The vector grows to the highest field
            // met: a first token in field 2 makes three collectors, of which 0 and 1 stay empty
            // unless tokens for them follow.
            const size_t field = size_t(std::max<int32_t>(token->GetField(), 0));
            if (field >= perField.size())
                perField.resize(field + 1);
            perField[field].Add(text, utcTransformer.Get());
        } else if (aCombined) {
            combined.Add(text, utcTransformer.Get());
        }
    }
    // A field without tokens keeps a null list, and utcPerField ends at the highest field met. The
    // processing methods treat a null list and a missing one alike, as empty.
    if (aPerField) {
        utcPerField.resize(perField.size());
        for (size_t field = 0; field < perField.size(); ++field)
            if (!perField[field].Empty())
                utcPerField[field] = perField[field].Take(utcComparer, utcTransformer, aSortKeys);
    }
    // The per-field strings are transformed already; the combined list
    // transforms them again, which changes nothing for the transformers of
    // a token index (precomposition and truncation keep their results).
    if (aCombined && aPerField)
        for (auto& list : utcPerField)
            if (list)
                for (int32_t i = 0; i < list->Count(); ++i)
                    combined.Add(list->StringAt(i), utcTransformer.Get());
    // When asked for, the combined list exists even without tokens. A null utcCombined thus means
    // that no combined list was wanted, not that the record had no words.
    if (aCombined)
        utcCombined =
            combined.Empty() ? utcNewList() : combined.Take(utcComparer, utcTransformer, aSortKeys);
}

TqxUniqueTokenContainer::~TqxUniqueTokenContainer() = default;

std::unique_ptr<TqxWideStringList> TqxUniqueTokenContainer::utcNewList() const {
    auto list = std::make_unique<TqxWideStringList>(utcComparer, utcTransformer);
    list->SetDuplicates(dupIgnore);
    list->SetSorted(true);
    return list;
}

// ---- processing base --------------------------------------------------------------------------

void TqxBaseProcessingTokenIndexCursorEngine::bpticeChooseComparer() {
    // Calls the virtual GetMaxTokenSize and GetCompareFlags, so the derived constructors call it,
    // as their last step, once their key engines are set. From the base constructor the calls
    // would not reach the overrides.
    TqxLocaleDescriptor* locale =
        bticeTokenIndexTableEngine->btiteTokenIndexDescriptor->UsedLocaleDescriptor();
    // Tokens are cut to what the key can hold before duplicates are dropped. Otherwise two long
    // tokens that differ only beyond the limit would count as two and yet lead to the same key.
    IqxWideStringTransformerRef truncate(
        TqxInterfacedObject::Create<TqxWideStringTruncateTransformer>(GetMaxTokenSize()));
    if (locale != nullptr) {
        bpticeComparer = IqxWideStringComparerRef(
            TqxInterfacedObject::Create<TqxWideStringCompareStringWComparer>(
                locale->Locale(), GetCompareFlags() | locale->Flags()));
        // Must use the locale and flags of the comparer above. Without a locale there are no sort
        // keys, and the collector falls back on the comparer.
        bpticeSortKeys = std::make_unique<TqxTokenSortKeys>(locale->Locale(),
                                                            GetCompareFlags() | locale->Flags());
        bpticeTransformer = truncate;
    } else {
        bpticeComparer = IqxWideStringComparerRef(
            TqxInterfacedObject::Create<TqxWideStringByteComparer>());
        // Composing comes before cutting, since it can shorten a token. With a limit of four
        // units, "cafe" plus a combining acute accent composes to the four units of "café"; cut
        // first, it would lose the accent.
        std::vector<IqxWideStringTransformerRef> steps;
        steps.emplace_back(TqxInterfacedObject::Create<TqxWideStringPreComposeTransformer>());
        steps.push_back(truncate);
        bpticeTransformer = IqxWideStringTransformerRef(
            TqxInterfacedObject::Create<TqxWideStringTransformerHub>(std::move(steps)));
    }
}

void TqxBaseProcessingTokenIndexCursorEngine::bpticeProcessAll(
    TqxBaseTransaction* aTrans, const TqxUniqueTokenContainer& aContainer, bool aAdd,
    const TqxTokenPlace& aPlace) {
    // Handles a whole record's tokens one way, all added or all removed, without comparing. A null
    // list, left by a field without tokens or a kind of list not asked for, is skipped.
    auto processList = [&](const TqxWideStringList* aList, int16_t aField) {
        if (aList != nullptr)
            for (int32_t i = 0; i < aList->Count(); ++i)
                ProcessToken(aTrans, aList->StringAt(i), aAdd, aPlace, aField);
    };
    // The field number -1 stands for the combined list, which belongs to no single field.
    processList(aContainer.utcCombined.get(), -1);
    for (size_t field = 0; field < aContainer.utcPerField.size(); ++field)
        processList(aContainer.utcPerField[field].get(), int16_t(field));
}

void TqxBaseProcessingTokenIndexCursorEngine::bpticeProcessLists(TqxBaseTransaction* aTrans,
                                                                 const TqxWideStringList* aOld,
                                                                 const TqxWideStringList* aNew,
                                                                 const TqxTokenPlace& aPlace,
                                                                 int16_t aField) {
    // Merges two lists that are sorted by bpticeComparer and free of duplicates, and reports only
    // the differences. From the old a, c, d and the new b, c it removes a, adds b, passes over c
    // and removes d. A null list counts as empty, so everything on the other side is reported.
    const int32_t oldCount = aOld != nullptr ? aOld->Count() : 0;
    const int32_t newCount = aNew != nullptr ? aNew->Count() : 0;
    int32_t i = 0, j = 0;
    while (i < oldCount && j < newCount) {
        const TqxWideString& l = aOld->StringAt(i);
        const TqxWideString& m = aNew->StringAt(j);
        const int c = bpticeComparer->Compare(l, m);
        if (c < 0) {
            ProcessToken(aTrans, l, false, aPlace, aField);
            ++i;
        } else if (c == 0) {
            // Tokens the comparer finds equal cause no write, even when spelled differently, as
            // "Word" and "word" with case ignored. The key keeps the spelling it was stored with.
            ++i;
            ++j;
        } else {
            ProcessToken(aTrans, m, true, aPlace, aField);
            ++j;
        }
    }
    for (; i < oldCount; ++i)
        ProcessToken(aTrans, aOld->StringAt(i), false, aPlace, aField);
    for (; j < newCount; ++j)
        ProcessToken(aTrans, aNew->StringAt(j), true, aPlace, aField);
}

void TqxBaseProcessingTokenIndexCursorEngine::bpticeProcessChange(
    TqxBaseTransaction* aTrans, const TqxUniqueTokenContainer& aOld,
    const TqxUniqueTokenContainer& aNew, const TqxTokenPlace& aPlace) {
    if (aOld.utcCombined || aNew.utcCombined)
        bpticeProcessLists(aTrans, aOld.utcCombined.get(), aNew.utcCombined.get(), aPlace, -1);
    // The two containers can cover different numbers of fields, since each ends at its highest
    // field with tokens. With four old lists and two new ones, fields 0 and 1 are merged and the
    // tokens of fields 2 and 3 are all removed.
    const size_t both = std::min(aOld.utcPerField.size(), aNew.utcPerField.size());
    for (size_t field = 0; field < both; ++field)
        bpticeProcessLists(aTrans, aOld.utcPerField[field].get(), aNew.utcPerField[field].get(),
                           aPlace, int16_t(field));
    for (size_t field = both; field < aOld.utcPerField.size(); ++field)
        bpticeProcessLists(aTrans, aOld.utcPerField[field].get(), nullptr, aPlace,
                           int16_t(field));
    for (size_t field = both; field < aNew.utcPerField.size(); ++field)
        bpticeProcessLists(aTrans, nullptr, aNew.utcPerField[field].get(), aPlace,
                           int16_t(field));
}

void TqxBaseProcessingTokenIndexCursorEngine::bpticeUpdate(TqxBaseTransaction* aTrans,
                                                           const TqxTokenPlace* aOld,
                                                           const TqxTokenPlace* aNew,
                                                           bool aSamePlace, bool aCombined,
                                                           bool aPerField) {
    // Null aOld means an insertion, null aNew a deletion. Both containers are complete before the
    // first index write, so an error while reading tokens leaves this index unchanged.
    std::unique_ptr<TqxUniqueTokenContainer> oldTokens, newTokens;
    if (aOld != nullptr)
        oldTokens = std::make_unique<TqxUniqueTokenContainer>(*bticeTokenSourceOld, bpticeComparer,
                                                              bpticeTransformer, aCombined,
                                                              aPerField, bpticeSortKeys.get());
    if (aNew != nullptr)
        newTokens = std::make_unique<TqxUniqueTokenContainer>(*bticeTokenSourceNew, bpticeComparer,
                                                              bpticeTransformer, aCombined,
                                                              aPerField, bpticeSortKeys.get());
    // At an unchanged place only the differences need writing. This branch dereferences both
    // places and both containers, so aSamePlace may be true only when aOld and aNew are both
    // given.
    if (aSamePlace) {
        bpticeProcessChange(aTrans, *oldTokens, *newTokens, *aOld);
        return;
    }
    // The place is part of what is stored, so when it changes, even tokens common to both records
    // have to be removed at the old place and added at the new one.
    if (oldTokens)
        bpticeProcessAll(aTrans, *oldTokens, false, *aOld);
    if (newTokens)
        bpticeProcessAll(aTrans, *newTokens, true, *aNew);
}

// ---- bit-array token index ----------------------------------------------------------------------

TqxBitArrayTokenIndexCursorEngine::TqxBitArrayTokenIndexCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxBaseTokenIndexCursorEngine* aHub,
    TqxBaseTokenSourceCursorEngine* aOldSource, TqxBaseTokenSourceCursorEngine* aNewSource,
    TqxBaseTokenIndexTableEngine* aTableEngine)
    : TqxBaseProcessingTokenIndexCursorEngine(aParent, aHub, aOldSource, aNewSource, aTableEngine),
      baticeBitArrayTokenIndexTableEngine(
          castOrRaise<TqxBitArrayTokenIndexTableEngine>(aTableEngine)) {
    TqxBitArrayTokenIndexDescriptor& descriptor =
        *baticeBitArrayTokenIndexTableEngine->batiteBitArrayTokenIndexDescriptor;
    baticePerFieldIndex = descriptor.PerFieldIndex();
    baticePerLocationIndex = descriptor.PerLocationIndex();
    baticeSegmentIndex = descriptor.SegmentIndex();
    // With neither kind of index wanted, both engines are left out, and so is the storage handler
    // below. bticeUpdateIndex tests that handler to see whether there is anything to do.
    if (baticePerFieldIndex || baticePerLocationIndex) {
        baticeIndexEngine = baticeBitArrayTokenIndexTableEngine->batiteIndexEngine;
        baticeReverseIndexEngine = baticeBitArrayTokenIndexTableEngine->batiteReverseIndexEngine;
    }
    if (baticeIndexEngine != nullptr || baticeReverseIndexEngine != nullptr)
        baticeBitArrayStorageHandlerTableEngine =
            baticeBitArrayTokenIndexTableEngine->batiteBitArrayStorageHandlerTableEngine.get();
    if (baticeIndexEngine != nullptr) {
        baticeKeyEngine = castOrRaise<TqxBitArrayTokenKeyEngine>(baticeIndexEngine->bieKeyEngine.get());
        // The buffer comes from this key engine and goes back to it in the destructor. The key
        // engine belongs to the index engine, which must therefore outlive this object.
        baticeKeyBuffer = baticeKeyEngine->AllocKey();
        baticeIndexPath = baticeIndexEngine->CreateIndexPath();
    }
    // The reverse index has a buffer and a path of its own, so that its key can be built while the
    // main index's key and position are still held.
    if (baticeReverseIndexEngine != nullptr) {
        baticeReverseKeyEngine =
            castOrRaise<TqxBitArrayTokenKeyEngine>(baticeReverseIndexEngine->bieKeyEngine.get());
        baticeReverseKeyBuffer = baticeReverseKeyEngine->AllocKey();
        baticeReverseIndexPath = baticeReverseIndexEngine->CreateIndexPath();
    }
    baticeFieldsDescriptor = descriptor.FindRelated<TqxFieldsDescriptor>();
    baticeLocationField = tokenIndexLocationField(*aTableEngine);
    // Comes last because GetMaxTokenSize, called from it, reads the key engines set above.
    bpticeChooseComparer();
}

TqxBitArrayTokenIndexCursorEngine::~TqxBitArrayTokenIndexCursorEngine() {
    if (baticeReverseKeyBuffer != nullptr)
        baticeReverseKeyEngine->FreeKey(baticeReverseKeyBuffer);
    if (baticeKeyBuffer != nullptr)
        baticeKeyEngine->FreeKey(baticeKeyBuffer);
}

int32_t TqxBitArrayTokenIndexCursorEngine::GetMaxTokenSize() const {
    // With both indices present the main one sets the limit, and the reverse key is built from the
    // token as cut for it. The 0 without any index has no effect, because bticeUpdateIndex then
    // returns before reading tokens.
    if (baticeKeyEngine != nullptr)
        return baticeKeyEngine->MaxTokenSize();
    if (baticeReverseKeyEngine != nullptr)
        return baticeReverseKeyEngine->MaxTokenSize();
    return 0;
}

bool TqxBitArrayTokenIndexCursorEngine::baticeLocationOf(const uint8_t* aRecord,
                                                         uint32_t& aLocation) const {
    return tokenIndexRecordLocation(baticeFieldsDescriptor, baticeLocationField, aRecord,
                                    aLocation);
}

uint32_t TqxBitArrayTokenIndexCursorEngine::bticeUpdateIndex(TqxBaseTransaction* aTrans,
                                                             const uint8_t* aOldRecord, int64_t,
                                                             const uint8_t* aNewRecord, int64_t) {
    if (baticeBitArrayStorageHandlerTableEngine == nullptr)
        return 0;
    // The location alone identifies a record here; the reference numbers are not used. A record
    // whose location is null counts as absent, so setting a location on it adds all its tokens,
    // and clearing the location removes them all.
    TqxTokenPlace oldPlace, newPlace;
    const bool hasOld = baticeLocationOf(aOldRecord, oldPlace.tpLocation);
    const bool hasNew = baticeLocationOf(aNewRecord, newPlace.tpLocation);
    bpticeUpdate(aTrans, hasOld ? &oldPlace : nullptr, hasNew ? &newPlace : nullptr,
                 hasOld && hasNew && oldPlace.tpLocation == newPlace.tpLocation,
                 baticePerLocationIndex, baticePerFieldIndex);
    return 0;
}

bool TqxBitArrayTokenIndexCursorEngine::baticeProcessKey(TqxBaseTransaction* aTrans,
                                                         const TqxWideString& aToken, bool aAdd,
                                                         uint16_t aSegment, uint32_t aBit,
                                                         int16_t aField) {
    // The main index when there is one, else the reverse index alone.
    const bool main = baticeIndexEngine != nullptr;
    // Returns true when a key was created or deleted, false when only a bit in an existing array
    // changed. ProcessToken uses this to tell whether the segment's entry for the token has come
    // or gone.
    TqxBaseIndexEngine* index = main ? baticeIndexEngine : baticeReverseIndexEngine;
    TqxBitArrayTokenKeyEngine* keys = main ? baticeKeyEngine : baticeReverseKeyEngine;
    uint8_t* key = main ? baticeKeyBuffer : baticeReverseKeyBuffer;
    TqxBaseIndexPath& path = main ? *baticeIndexPath : *baticeReverseIndexPath;
    const bool withReverse = main && baticeReverseIndexEngine != nullptr;
    auto violation = [] { return EqxBitArrayTokenIndexCursorEngineException(qxeKeyViolation); };

    keys->ClearKey(key);
    keys->InternalBuildKey(aSegment, aToken, aField, key);
    // Positions the path, which the insertion and deletion below reuse, and on a hit leaves the
    // number of the token's bit array in path.RefNr.
    const bool found = index->FindKey(aTrans, key, 0, 0, 0, path, skaEqualFirst, nullptr);
    if (!found) {
        // Removing a token that has no key means that index and record disagree, and this is
        // raised instead of passed over.
        if (!aAdd)
            throw violation();
        // The array is created with its first bit already set, and its number becomes the
        // reference of the new key.
        const TqxBlobNr blob = baticeBitArrayStorageHandlerTableEngine->CreateNew(aTrans, aBit);
        if (!index->InsertKey(aTrans, key, blob, &path))
            throw violation();
        // The reverse key refers to the same bit array as the main key. Later bit changes
        // therefore reach both indices with one write, and the reverse index is touched only when
        // a key comes or goes.
        if (withReverse) {
            baticeReverseKeyEngine->ClearKey(baticeReverseKeyBuffer);
            baticeReverseKeyEngine->InternalBuildKey(aSegment, aToken, aField,
                                                     baticeReverseKeyBuffer);
            if (!baticeReverseIndexEngine->InsertKey(aTrans, baticeReverseKeyBuffer, blob,
                                                     baticeReverseIndexPath.get()))
                throw violation();
        }
        return true;
    }
    if (aAdd) {
        baticeBitArrayStorageHandlerTableEngine->SetBit(aTrans, path.RefNr, aBit);
        return false;
    }
    // Copied out because the path is handed to DeleteKey again, together with this number.
    const TqxRefNr blob = path.RefNr;
    // A true result leads to the removal of the key. While it is false, the array is still in use
    // and the keys stay.
    if (!baticeBitArrayStorageHandlerTableEngine->ClearBit(aTrans, blob, aBit))
        return false;
    if (!index->DeleteKey(aTrans, key, blob, &path))
        throw violation();
    if (withReverse) {
        baticeReverseKeyEngine->ClearKey(baticeReverseKeyBuffer);
        baticeReverseKeyEngine->InternalBuildKey(aSegment, aToken, aField, baticeReverseKeyBuffer);
        // The search in the main index says nothing about the position in the reverse one, so the
        // reverse key is looked up by itself before it is deleted.
        TqxBaseIndexPath& reversePath = *baticeReverseIndexPath;
        if (!baticeReverseIndexEngine->FindKey(aTrans, baticeReverseKeyBuffer, 0, 0, 0, reversePath,
                                               skaEqualFirst, nullptr))
            throw violation();
        if (!baticeReverseIndexEngine->DeleteKey(aTrans, baticeReverseKeyBuffer, reversePath.RefNr,
                                                 &reversePath))
            throw violation();
    }
    return true;
}

void TqxBitArrayTokenIndexCursorEngine::ProcessToken(TqxBaseTransaction* aTrans,
                                                     const TqxWideString& aToken, bool aAdd,
                                                     const TqxTokenPlace& aPlace, int16_t aField) {
    // The upper 13 bits of the location choose the segment and the lower 19 bits the bit in its
    // array: location 1000000 is bit 475712 of segment 1. Real segments thus end at 8191 and can't
    // collide with 0xFFFF, used below.
    uint16_t segment = uint16_t(aPlace.tpLocation >> 19);
    uint32_t bit = aPlace.tpLocation & 0x7FFFF;
    for (;;) {
        // A second round is needed only when the segment's key came or went and a segment index is
        // kept. Further locations in a segment that already has the token change one bit and stop
        // here.
        bool again = false;
        if (baticeIndexEngine != nullptr || baticeReverseIndexEngine != nullptr)
            again = baticeProcessKey(aTrans, aToken, aAdd, segment, bit, aField) &&
                    baticeSegmentIndex;
        if (!again || segment == 0xFFFF)
            return;
        // The second round records the segment itself as a bit under the reserved segment 0xFFFF.
        // If a token's first location is 1000000, bit 1 is set there; when the last location in
        // segment 1 goes, that bit is cleared. The test above ends the loop after this round.
        bit = segment;
        segment = 0xFFFF;
    }
}

// ---- main-index token index ---------------------------------------------------------------------

TqxMainIndexTokenIndexCursorEngine::TqxMainIndexTokenIndexCursorEngine(
    TqxFulltextIndexCursorEngine* aParent, TqxBaseTokenIndexCursorEngine* aHub,
    TqxBaseTokenSourceCursorEngine* aOldSource, TqxBaseTokenSourceCursorEngine* aNewSource,
    TqxBaseTokenIndexTableEngine* aTableEngine)
    : TqxBaseProcessingTokenIndexCursorEngine(aParent, aHub, aOldSource, aNewSource, aTableEngine),
      miticeMainIndexTokenIndexTableEngine(
          castOrRaise<TqxMainIndexTokenIndexTableEngine>(aTableEngine)) {
    miticeIndexEngine = miticeMainIndexTokenIndexTableEngine->mititeMainIndexEngine;
    if (miticeIndexEngine != nullptr) {
        miticeKeyEngine =
            castOrRaise<TqxMainIndexTokenKeyEngine>(miticeIndexEngine->bieKeyEngine.get());
        miticeKeyBuffer = miticeKeyEngine->AllocKey();
        miticeIndexPath = miticeIndexEngine->CreateIndexPath();
        // The location is looked up only for keys that carry it.
        if (miticeKeyEngine->IncludeLocation()) {
            miticeFieldsDescriptor =
                miticeMainIndexTokenIndexTableEngine->mititeMainIndexTokenIndexDescriptor
                    ->FindRelated<TqxFieldsDescriptor>();
            miticeLocationField = tokenIndexLocationField(*aTableEngine);
        }
    }
    // Needs miticeKeyEngine for the token size, so it follows the block above.
    bpticeChooseComparer();
}

TqxMainIndexTokenIndexCursorEngine::~TqxMainIndexTokenIndexCursorEngine() {
    if (miticeKeyBuffer != nullptr)
        miticeKeyEngine->FreeKey(miticeKeyBuffer);
}

uint32_t TqxMainIndexTokenIndexCursorEngine::GetCompareFlags() const {
    // The flag takes effect through the locale's comparer and sort keys; the byte comparer used
    // without a locale takes no flags.
    return miticeMainIndexTokenIndexTableEngine->mititeMainIndexTokenIndexDescriptor->IgnoreCase()
               ? qxNORM_IGNORECASE
               : 0;
}

int32_t TqxMainIndexTokenIndexCursorEngine::GetMaxTokenSize() const {
    return miticeKeyEngine != nullptr ? miticeKeyEngine->MaxTokenSize() : 0;
}

uint32_t TqxMainIndexTokenIndexCursorEngine::bticeUpdateIndex(TqxBaseTransaction* aTrans,
                                                              const uint8_t* aOldRecord,
                                                              int64_t aOldRefNr,
                                                              const uint8_t* aNewRecord,
                                                              int64_t aNewRefNr) {
    if (miticeIndexEngine == nullptr)
        return 0;
    // A reference number of 0 stands for "no such record": the old one on insertion, the new one
    // on deletion.
    bool hasOld = aOldRefNr != 0;
    bool hasNew = aNewRefNr != 0;
    // With a filter, a record counts only if its buffer is given and matches. An update that makes
    // a record stop matching thus becomes a removal of all its tokens, and one that makes it match
    // an addition.
    if (TqxBaseFilterEngine* filter = miticeKeyEngine->Filter()) {
        hasOld = hasOld && aOldRecord != nullptr && filter->MatchesBuffer(aOldRecord);
        hasNew = hasNew && aNewRecord != nullptr && filter->MatchesBuffer(aNewRecord);
    }
    TqxTokenPlace oldPlace{0, aOldRefNr}, newPlace{0, aNewRefNr};
    // The result is ignored on purpose: a record with a null location is still indexed, with
    // location 0, whereas the bit-array engine leaves such a record out.
    if (hasOld)
        tokenIndexRecordLocation(miticeFieldsDescriptor, miticeLocationField, aOldRecord,
                                 oldPlace.tpLocation);
    if (hasNew)
        tokenIndexRecordLocation(miticeFieldsDescriptor, miticeLocationField, aNewRecord,
                                 newPlace.tpLocation);
    // Entries hold both the reference number and the location, so both must be unchanged for a
    // comparison of tokens to be enough. Only the combined list is asked for, as the key has no
    // room for a field number.
    bpticeUpdate(aTrans, hasOld ? &oldPlace : nullptr, hasNew ? &newPlace : nullptr,
                 hasOld && hasNew && aOldRefNr == aNewRefNr &&
                     oldPlace.tpLocation == newPlace.tpLocation,
                 true, false);
    return 0;
}

void TqxMainIndexTokenIndexCursorEngine::ProcessToken(TqxBaseTransaction* aTrans,
                                                      const TqxWideString& aToken, bool aAdd,
                                                      const TqxTokenPlace& aPlace, int16_t) {
    // The one buffer serves all tokens, so it is cleared first to keep a longer token before from
    // leaving bytes behind in this key.
    miticeKeyEngine->ClearKey(miticeKeyBuffer);
    miticeKeyEngine->InternalBuildKey(aToken, aPlace.tpLocation, miticeKeyBuffer);
    // The transaction's keys of the index go in together, in key order,
    // before the index is read or the transaction commits.
    if (miticeIndexEngine->DeferKey(aTrans, miticeKeyBuffer, aPlace.tpRefNr, aAdd))
        return;
    // Reached when the index engine did not take the key for later. A failure is then known at
    // once and raised here as a key violation.
    const bool done = aAdd ? miticeIndexEngine->InsertKey(aTrans, miticeKeyBuffer, aPlace.tpRefNr,
                                                          miticeIndexPath.get())
                           : miticeIndexEngine->DeleteKey(aTrans, miticeKeyBuffer, aPlace.tpRefNr,
                                                          miticeIndexPath.get());
    if (!done)
        throw EqxMainIndexTokenIndexCursorEngineException(qxeKeyViolation);
}
