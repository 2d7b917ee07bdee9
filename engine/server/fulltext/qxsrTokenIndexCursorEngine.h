// The token indices of a table cursor's full-text index: the consumers at the
// end of the token pipeline (qxsrFulltextCursorEngine.h).
//
// Each token index collects the distinct tokens of the record before and
// after a change (TqxUniqueTokenContainer: sorted lists, transformed to the
// index's form, duplicates dropped), compares the two and changes only what
// differs:
//   - a bit-array index keeps, per (segment, token, field) key, a bit array
//     of the records of that segment holding the token (location shr 19 is
//     the segment, location and 0x7FFFF the bit); with the segment index,
//     keys (0xFFFF, token, field) hold a bit array over the segments;
//   - a main-index index keeps one (token, location) key per record and
//     token in one of the table's own indices, pointing at the record.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ll/containers/qxllWideStringList.h"
#include "engine/server/fulltext/qxsrFulltextCursorEngine.h"

class TqxBaseIndexPath;
class TqxBaseIndexEngine;
class TqxBitArrayTokenKeyEngine;
class TqxMainIndexTokenKeyEngine;
class TqxBaseBitArrayStorageHandlerTableEngine;

QX_DECLARE_EXCEPTION(EqxBitArrayTokenIndexCursorEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxMainIndexTokenIndexCursorEngineException, EqxBaseException);

// The members of a full-text index's token index hub, in order.
class TqxTokenIndexHubCursorEngine : public TqxBaseTokenIndexCursorEngine {
    QX_CLASS(TqxTokenIndexHubCursorEngine, TqxBaseTokenIndexCursorEngine)

public:
    // One member per member of the table engine's hub, each reading this
    // hub's own sources.
    TqxTokenIndexHubCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                 TqxBaseTokenIndexCursorEngine* aHub,
                                 TqxBaseTokenSourceCursorEngine* aOldSource,
                                 TqxBaseTokenSourceCursorEngine* aNewSource,
                                 TqxBaseTokenIndexTableEngine* aTableEngine);
    ~TqxTokenIndexHubCursorEngine() override;

    // The class found must be the hub (else EInvalidCast).
    static std::unique_ptr<TqxTokenIndexHubCursorEngine>
    CreateFor(TqxFulltextIndexCursorEngine* aParent, TqxBaseTokenSourceCursorEngine* aOldSource,
              TqxBaseTokenSourceCursorEngine* aNewSource, TqxTokenIndexHubTableEngine* aTableEngine);

    // The members in order; the first non-zero code is the answer.
    uint32_t bticeUpdateIndex(TqxBaseTransaction* aTrans, const uint8_t* aOldRecord,
                              int64_t aOldRefNr, const uint8_t* aNewRecord,
                              int64_t aNewRefNr) override;
    int32_t bticeTokenIndexCount() const override { return tihceTokenIndexCount(); }
    TqxBaseTokenIndexCursorEngine* bticeGetTokenIndex(int32_t aPosition) const override {
        return tihceGetTokenIndex(aPosition);
    }

    int32_t tihceTokenIndexCount() const { return int32_t(tihceTokenIndexs.size()); }
    // A position outside 0 .. count - 1 raises EListError.
    TqxBaseTokenIndexCursorEngine* tihceGetTokenIndex(int32_t aPosition) const;

    TqxTokenIndexHubTableEngine* tihceTokenIndexHubTableEngine;
    std::vector<std::unique_ptr<TqxBaseTokenIndexCursorEngine>> tihceTokenIndexs;
};

// The collation sort keys of the tokens a token index met lately, under the
// locale and compare flags of its locale comparer: their bytes order two
// tokens as the comparer does (equal keys: tokens it finds equal), and a
// token met again in a later record has its key made already. An empty
// text has the empty key, before every other as the comparer puts it.
class TqxTokenSortKeys {
public:
    TqxTokenSortKeys(uint32_t aLocale, uint32_t aFlags) : tskLocale(aLocale), tskFlags(aFlags) {}
    // Forgets every key once more than a limit are kept; keys handed out
    // before stop being valid.
    void Trim();
    // Valid until the next Trim.
    std::string_view KeyOf(const TqxWideString& aText);

private:
    struct TEntry {
        std::u16string text;
        std::string key;
    };
    uint32_t tskLocale;
    uint32_t tskFlags;
    std::deque<TEntry> tskEntries;
    std::unordered_map<std::u16string_view, const std::string*> tskKeys;
};

// The distinct tokens of one token stream, transformed and sorted by the
// comparer: one combined list (field -1) and/or one list per token field.
class TqxUniqueTokenContainer : public TqxObject {
public:
    // Reads aTokenSource from its start to its end. With aPerField each text
    // goes to the list of its field, and with aCombined as well every list's
    // strings go, in field order, to the combined list afterwards; with
    // aCombined alone every text goes to the combined list. aSortKeys, when
    // given, holds the keys of aComparer, a locale comparer: the texts are
    // sorted by them.
    TqxUniqueTokenContainer(TqxBaseTokenSourceCursorEngine& aTokenSource,
                            IqxWideStringComparerRef aComparer,
                            IqxWideStringTransformerRef aTransformer, bool aCombined,
                            bool aPerField, TqxTokenSortKeys* aSortKeys = nullptr);
    ~TqxUniqueTokenContainer() override;

    // nullptr when not made.
    TqxWideStringList* utcGetPerField(int32_t aField) const {
        return aField >= 0 && aField < int32_t(utcPerField.size()) ? utcPerField[size_t(aField)].get()
                                                                   : nullptr;
    }

    std::unique_ptr<TqxWideStringList> utcCombined;
    std::vector<std::unique_ptr<TqxWideStringList>> utcPerField;
    IqxWideStringComparerRef utcComparer;
    IqxWideStringTransformerRef utcTransformer;

private:
    std::unique_ptr<TqxWideStringList> utcNewList() const;
};

// Where a record stands in a token index: its location and its reference.
struct TqxTokenPlace {
    uint32_t tpLocation = 0;
    int64_t tpRefNr = 0;
};

// A token index that turns the difference of two containers into single
// token operations (ProcessToken).
class TqxBaseProcessingTokenIndexCursorEngine : public TqxBaseTokenIndexCursorEngine {
    QX_CLASS(TqxBaseProcessingTokenIndexCursorEngine, TqxBaseTokenIndexCursorEngine)

public:
    using TqxBaseTokenIndexCursorEngine::TqxBaseTokenIndexCursorEngine;

    // CompareString flags of the locale comparer; 0 here.
    virtual uint32_t GetCompareFlags() const { return 0; }
    virtual int32_t GetMaxTokenSize() const { return 0; }
    // One token to add or remove at aPlace under token field aField (-1 the
    // combined list). Nothing here.
    virtual void ProcessToken(TqxBaseTransaction*, const TqxWideString&, bool, const TqxTokenPlace&,
                              int16_t) {}

    // Every token of a container added or removed: the combined list with
    // field -1, then each per-field list with its field.
    void bpticeProcessAll(TqxBaseTransaction* aTrans, const TqxUniqueTokenContainer& aContainer,
                          bool aAdd, const TqxTokenPlace& aPlace);
    // What differs between the old and the new list of one field, walked
    // together in comparer order: tokens only in aOld removed, only in aNew
    // added. Either list may be nil.
    void bpticeProcessLists(TqxBaseTransaction* aTrans, const TqxWideStringList* aOld,
                            const TqxWideStringList* aNew, const TqxTokenPlace& aPlace,
                            int16_t aField);
    // The difference of two containers, list by list.
    void bpticeProcessChange(TqxBaseTransaction* aTrans, const TqxUniqueTokenContainer& aOld,
                             const TqxUniqueTokenContainer& aNew, const TqxTokenPlace& aPlace);
    // One record change: containers over the sides present (nil: absent);
    // with aSamePlace the difference at the old place, else every old token
    // removed and every new one added. The containers go at the end, also
    // on an exception.
    void bpticeUpdate(TqxBaseTransaction* aTrans, const TqxTokenPlace* aOld,
                      const TqxTokenPlace* aNew, bool aSamePlace, bool aCombined, bool aPerField);

    IqxWideStringComparerRef bpticeComparer;
    IqxWideStringTransformerRef bpticeTransformer;
    // The sort keys of the locale comparer; nil with the byte comparer.
    std::unique_ptr<TqxTokenSortKeys> bpticeSortKeys;

protected:
    // Called at the end of the derived constructors, once GetCompareFlags
    // and GetMaxTokenSize can answer: with the token index's used locale
    // the locale comparer and truncation, else the byte comparer and
    // precomposition followed by truncation.
    void bpticeChooseComparer();
};

class TqxBitArrayTokenIndexCursorEngine : public TqxBaseProcessingTokenIndexCursorEngine {
    QX_CLASS(TqxBitArrayTokenIndexCursorEngine, TqxBaseProcessingTokenIndexCursorEngine)

public:
    TqxBitArrayTokenIndexCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                      TqxBaseTokenIndexCursorEngine* aHub,
                                      TqxBaseTokenSourceCursorEngine* aOldSource,
                                      TqxBaseTokenSourceCursorEngine* aNewSource,
                                      TqxBaseTokenIndexTableEngine* aTableEngine);
    ~TqxBitArrayTokenIndexCursorEngine() override;

    // Always 0; failures raise. A record with a null location is not in the
    // index; a modification that keeps the location changes only the tokens
    // that differ.
    uint32_t bticeUpdateIndex(TqxBaseTransaction* aTrans, const uint8_t* aOldRecord,
                              int64_t aOldRefNr, const uint8_t* aNewRecord,
                              int64_t aNewRefNr) override;
    int32_t GetMaxTokenSize() const override;
    // Sets or clears the record's bit under (segment, token, field); a key
    // made or deleted sets or clears the segment's bit under (0xFFFF, token,
    // field) with the segment index. 9729 for a token to remove without a
    // key and for an index that refuses a key.
    void ProcessToken(TqxBaseTransaction* aTrans, const TqxWideString& aToken, bool aAdd,
                      const TqxTokenPlace& aPlace, int16_t aField) override;

    TqxBitArrayTokenIndexTableEngine* baticeBitArrayTokenIndexTableEngine;
    bool baticePerFieldIndex;
    bool baticePerLocationIndex;
    bool baticeSegmentIndex;
    TqxBaseIndexEngine* baticeIndexEngine = nullptr;
    TqxBaseIndexEngine* baticeReverseIndexEngine = nullptr;
    // nil disables the index.
    TqxBaseBitArrayStorageHandlerTableEngine* baticeBitArrayStorageHandlerTableEngine = nullptr;
    TqxBitArrayTokenKeyEngine* baticeKeyEngine = nullptr;
    TqxBitArrayTokenKeyEngine* baticeReverseKeyEngine = nullptr;
    uint8_t* baticeKeyBuffer = nullptr;
    uint8_t* baticeReverseKeyBuffer = nullptr;
    std::unique_ptr<TqxBaseIndexPath> baticeIndexPath;
    std::unique_ptr<TqxBaseIndexPath> baticeReverseIndexPath;
    TqxFieldsDescriptor* baticeFieldsDescriptor = nullptr;
    TqxFieldDescriptor* baticeLocationField = nullptr;

private:
    // One key of one index: true when a new key was made or the last bit
    // left and the key went.
    bool baticeProcessKey(TqxBaseTransaction* aTrans, const TqxWideString& aToken, bool aAdd,
                          uint16_t aSegment, uint32_t aBit, int16_t aField);
    // The location of a record; false when there is none.
    bool baticeLocationOf(const uint8_t* aRecord, uint32_t& aLocation) const;
};

class TqxMainIndexTokenIndexCursorEngine : public TqxBaseProcessingTokenIndexCursorEngine {
    QX_CLASS(TqxMainIndexTokenIndexCursorEngine, TqxBaseProcessingTokenIndexCursorEngine)

public:
    TqxMainIndexTokenIndexCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                       TqxBaseTokenIndexCursorEngine* aHub,
                                       TqxBaseTokenSourceCursorEngine* aOldSource,
                                       TqxBaseTokenSourceCursorEngine* aNewSource,
                                       TqxBaseTokenIndexTableEngine* aTableEngine);
    ~TqxMainIndexTokenIndexCursorEngine() override;

    // Always 0; failures raise. A side is present with its reference; the
    // key filter drops a side whose record it does not pass.
    uint32_t bticeUpdateIndex(TqxBaseTransaction* aTrans, const uint8_t* aOldRecord,
                              int64_t aOldRefNr, const uint8_t* aNewRecord,
                              int64_t aNewRefNr) override;
    // NORM_IGNORECASE with the descriptor's IgnoreCase.
    uint32_t GetCompareFlags() const override;
    int32_t GetMaxTokenSize() const override;
    // Inserts or deletes the (token, location) key of the record; 9729 when
    // the index refuses.
    void ProcessToken(TqxBaseTransaction* aTrans, const TqxWideString& aToken, bool aAdd,
                      const TqxTokenPlace& aPlace, int16_t aField) override;

    TqxMainIndexTokenIndexTableEngine* miticeMainIndexTokenIndexTableEngine;
    TqxBaseIndexEngine* miticeIndexEngine = nullptr;
    TqxMainIndexTokenKeyEngine* miticeKeyEngine = nullptr;
    uint8_t* miticeKeyBuffer = nullptr;
    std::unique_ptr<TqxBaseIndexPath> miticeIndexPath;
    TqxFieldsDescriptor* miticeFieldsDescriptor = nullptr;
    TqxFieldDescriptor* miticeLocationField = nullptr;
};
