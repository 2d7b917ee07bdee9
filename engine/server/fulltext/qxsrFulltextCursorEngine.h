// The cursor side of full-text indexing: per table cursor, one tree of cursor
// engines made to match the table's full-text table engines class by class,
// and the token pipeline it runs for every record change.
//
// For each full-text index the pipeline runs twice, over the old and over the
// new record: extractors pull texts out of the record, filters turn them into
// words, and the token index hub compares the two streams and changes only
// what differs. Every stage is a token source with Reset and NextToken (a
// pull model); tokens are small immutable counted objects.
//
//   old record -> extractor hub (old) -> filter hub (old) --+
//                                                            token index hub
//   new record -> extractor hub (new) -> filter hub (new) --+
//
// An extractor with filters of its own reads its texts through a redirector
// into its own filter hub. The token indices that consume the tokens are a
// family of their own (TqxBaseTokenIndexCursorEngine); their hub is found by
// name like every other class here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/ll/text/qxllWideStringCategories.h"
#include "engine/ll/containers/qxllWideStringList.h"
#include "engine/server/cursors/qxsrFulltextCursorEngineBase.h"
#include "engine/server/fulltext/qxsrFulltextTableEngine.h"

class TStream;
class TqxFieldDescriptor;
class TqxFieldsDescriptor;

QX_DECLARE_EXCEPTION(EqxFulltextIndexCursorEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseTokenExtractorCursorEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseTokenFilterCursorEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseTokenIndexCursorEngineException, EqxBaseException);

// ---- tokens -----------------------------------------------------------------------------

class IqxToken {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    // The token's text.
    virtual void GetToken(TqxWideString& aToken) = 0;
    // The distance to the token before it in the same stream.
    virtual int32_t GetDistance() = 0;
    // The position of the extractor that produced it.
    virtual int16_t GetField() = 0;

protected:
    ~IqxToken() = default;
};

using IqxTokenRef = TqxCountedRef<IqxToken>;

// Immutable: filters make new tokens.
class TqxToken : public TqxInterfacedObject, public IqxToken {
public:
    TqxToken(TqxWideString aToken, int32_t aDistance, int16_t aField)
        : tknToken(std::move(aToken)), tknDistance(aDistance), tknField(aField) {}

    // A new token with its one reference held by the result.
    static IqxTokenRef Make(TqxWideString aToken, int32_t aDistance, int16_t aField);

    int32_t _AddRef() override { return TqxInterfacedObject::_AddRef(); }
    int32_t _Release() override { return TqxInterfacedObject::_Release(); }
    void GetToken(TqxWideString& aToken) override { aToken = tknToken; }
    int32_t GetDistance() override { return tknDistance; }
    int16_t GetField() override { return tknField; }

private:
    const TqxWideString tknToken;
    const int32_t tknDistance;
    const int16_t tknField;
};

class TqxFulltextIndexCursorEngine;
class TqxTokenExtractorHubCursorEngine;
class TqxTokenFilterHubCursorEngine;
class TqxBaseTokenIndexCursorEngine;

// ---- the full-text cursor engine --------------------------------------------------------

class TqxFulltextCursorEngine : public TqxBaseFulltextCursorEngine {
    QX_CLASS(TqxFulltextCursorEngine, TqxBaseFulltextCursorEngine)

public:
    // aTableEngine must be a TqxFulltextTableEngine (else EInvalidCast); one
    // index cursor engine per full-text index table engine, in order.
    TqxFulltextCursorEngine(TqxBaseFulltextTableEngine* aTableEngine, TqxAbstractCursor* aCursor);
    // The index engines from the last to the first.
    ~TqxFulltextCursorEngine() override;

    // The full-text indices from the last to the first; the first non-zero
    // code ends the loop. The update helpers are freed when it ends, also on
    // an exception.
    uint32_t UpdateIndex(TqxBaseTransaction* aTrans, const uint8_t* aOldRecord, int64_t aOldRefNr,
                         const uint8_t* aNewRecord, int64_t aNewRefNr) override;

    // The object stored under aName (ignoring case) during this update, or
    // nullptr.
    TqxObject* ftceGetTempUpdateHelper(std::u16string_view aName) const;
    // Stores aObject under aName, freeing one stored there before; nullptr
    // frees the stored one and removes its entry.
    void ftceSetTempUpdateHelper(std::u16string_view aName, std::unique_ptr<TqxObject> aObject);
    int32_t ftceUpdateHelperCount() const { return int32_t(ftceUpdateHelpers.size()); }

    // A BLOB of the cursor's table, read through its server cursor: the
    // length, and aLength bytes from offset 0 into aStream; 0 or the
    // cursor's code (qxeCapabilityNotSupported for a cursor that is no
    // server cursor).
    virtual uint32_t ftceBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength,
                                       bool aReadOrg);
    virtual uint32_t ftceBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aLength,
                                  TStream& aStream, bool aReadOrg);

    int32_t ftceFulltextIndexCount() const { return int32_t(ftceFulltextIndices.size()); }
    TqxFulltextIndexCursorEngine* ftceGetFulltextIndex(int32_t aPosition) const;

    TqxFulltextTableEngine* ftceFulltextTableEngine;
    TqxAbstractCursor* ftceFulltextCursor;
    std::vector<std::unique_ptr<TqxFulltextIndexCursorEngine>> ftceFulltextIndices;

private:
    void ftceFreeUpdateHelpers();

    struct Helper {
        std::u16string name;
        std::unique_ptr<TqxObject> object;
    };
    // Sorted by name, ignoring case; made on first use.
    std::vector<Helper> ftceUpdateHelpers;
};

// ---- one full-text index ----------------------------------------------------------------

class TqxBaseTokenSourceCursorEngine;
class TqxBaseTokenExtractorCursorEngine;
class TqxBaseTokenFilterCursorEngine;

class TqxFulltextIndexCursorEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType = TqxClassOf<TqxFulltextIndexCursorEngine, TqxFulltextCursorEngine*,
                                    TqxFulltextIndexTableEngine*>;
    QX_CLASS_FAMILY_ROOT(TqxFulltextIndexCursorEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "FulltextIndex";

    // The old and the new extractor hub, a filter hub over each, then the
    // token index hub over both filter hubs.
    TqxFulltextIndexCursorEngine(TqxFulltextCursorEngine* aParent,
                                 TqxFulltextIndexTableEngine* aTableEngine);
    ~TqxFulltextIndexCursorEngine() override;

    static std::unique_ptr<TqxFulltextIndexCursorEngine>
    CreateFor(TqxFulltextCursorEngine* aParent, TqxFulltextIndexTableEngine* aTableEngine);

    // The old extractors read the old record's BLOBs as they were before the
    // change; the token index hub's code is the result.
    virtual uint32_t UpdateIndex(TqxBaseTransaction* aTrans, const uint8_t* aOldRecord,
                                 int64_t aOldRefNr, const uint8_t* aNewRecord, int64_t aNewRefNr);

    // -1 the hub itself, else its member at that position.
    TqxBaseTokenExtractorCursorEngine* ficeGetTokenExtractorOld(int32_t aPosition) const;
    TqxBaseTokenExtractorCursorEngine* ficeGetTokenExtractorNew(int32_t aPosition) const;
    TqxBaseTokenFilterCursorEngine* ficeGetTokenFilterOld(int32_t aPosition) const;
    TqxBaseTokenFilterCursorEngine* ficeGetTokenFilterNew(int32_t aPosition) const;
    TqxBaseTokenIndexCursorEngine* ficeGetTokenIndex(int32_t aPosition) const;
    int32_t ficeTokenExtractorCount() const;
    int32_t ficeTokenFilterCount() const;
    int32_t ficeTokenIndexCount() const;

    TqxFulltextCursorEngine* ficeParentFulltextCursorEngine;
    TqxFulltextIndexTableEngine* ficeFulltextIndexTableEngine;
    std::unique_ptr<TqxTokenExtractorHubCursorEngine> ficeTokenExtractorHubOld;
    std::unique_ptr<TqxTokenExtractorHubCursorEngine> ficeTokenExtractorHubNew;
    std::unique_ptr<TqxTokenFilterHubCursorEngine> ficeTokenFilterHubOld;
    std::unique_ptr<TqxTokenFilterHubCursorEngine> ficeTokenFilterHubNew;
    std::unique_ptr<TqxBaseTokenIndexCursorEngine> ficeTokenIndexHub;

private:
    void ficeFreeEngines();
};

// ---- token sources ------------------------------------------------------------------------

class TqxBaseTokenSourceCursorEngine : public TqxBaseRegisterableEngine {
    QX_CLASS(TqxBaseTokenSourceCursorEngine, TqxBaseRegisterableEngine)

public:
    explicit TqxBaseTokenSourceCursorEngine(TqxFulltextIndexCursorEngine* aParent = nullptr)
        : btsceParentFulltextIndexCursorEngine(aParent) {}

    // Starts the stream again; nothing here.
    virtual void Reset() {}
    // The next token, or nil when there are no more.
    virtual IqxTokenRef NextToken() { return {}; }

    TqxFulltextIndexCursorEngine* btsceParentFulltextIndexCursorEngine;
};

// The source of an extractor's own filter hub: the extractor's own texts.
class TqxTokenExtractorSourceRedirectorCursorEngine : public TqxBaseTokenSourceCursorEngine {
    QX_CLASS(TqxTokenExtractorSourceRedirectorCursorEngine, TqxBaseTokenSourceCursorEngine)

public:
    explicit TqxTokenExtractorSourceRedirectorCursorEngine(
        TqxBaseTokenExtractorCursorEngine* aParent = nullptr);

    void Reset() override;
    IqxTokenRef NextToken() override;

    TqxBaseTokenExtractorCursorEngine* tesrceParent;
};

// ---- extractors -----------------------------------------------------------------------------

class TqxBaseTokenExtractorCursorEngine : public TqxBaseTokenSourceCursorEngine {
public:
    using ClassRefType = TqxClassOf<TqxBaseTokenExtractorCursorEngine, TqxFulltextIndexCursorEngine*,
                                    TqxTokenExtractorHubCursorEngine*,
                                    TqxBaseTokenExtractorTableEngine*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTokenExtractorCursorEngine, TqxBaseTokenSourceCursorEngine)

public:
    static constexpr const char* kFamilyWord = "TokenExtractor";

    // aHub nil for a hub. The redirector and the own filter hub when the
    // table engine has its own filter hub.
    TqxBaseTokenExtractorCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                      TqxTokenExtractorHubCursorEngine* aHub,
                                      TqxBaseTokenExtractorTableEngine* aTableEngine);
    ~TqxBaseTokenExtractorCursorEngine() override;

    static std::unique_ptr<TqxBaseTokenExtractorCursorEngine>
    CreateFor(TqxFulltextIndexCursorEngine* aParent, TqxBaseTokenExtractorTableEngine* aTableEngine);
    static std::unique_ptr<TqxBaseTokenExtractorCursorEngine>
    CreateFor(TqxTokenExtractorHubCursorEngine* aParent,
              TqxBaseTokenExtractorTableEngine* aTableEngine);

    // The record (nil: none) whose texts come next; aReadOrg reads its BLOBs
    // as they were before the current change. Nothing here.
    virtual void Initialize(const uint8_t*, int64_t, bool) {}
    // Through the own filter hub when there is one.
    void Reset() override;
    IqxTokenRef NextToken() override;
    // The extractor's own texts; nothing and nil here.
    virtual void ResetInternal() {}
    virtual IqxTokenRef NextTokenInternal() { return {}; }

    // nullptr without an own filter hub; -1 the hub, else its member.
    TqxBaseTokenFilterCursorEngine* bteceGetTokenFilter(int32_t aPosition) const;
    int32_t bteceTokenFilterCount() const;

    TqxTokenExtractorHubCursorEngine* bteceParentTokenExtractorHubCursorEngine;
    TqxBaseTokenExtractorTableEngine* bteceTokenExtractorTableEngine;
    std::unique_ptr<TqxTokenExtractorSourceRedirectorCursorEngine> bteceTokenFilterHubSource;
    std::unique_ptr<TqxTokenFilterHubCursorEngine> bteceTokenFilterHub;
};

class TqxTokenExtractorHubCursorEngine : public TqxBaseTokenExtractorCursorEngine {
    QX_CLASS(TqxTokenExtractorHubCursorEngine, TqxBaseTokenExtractorCursorEngine)

public:
    TqxTokenExtractorHubCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                     TqxTokenExtractorHubCursorEngine* aHub,
                                     TqxBaseTokenExtractorTableEngine* aTableEngine);
    ~TqxTokenExtractorHubCursorEngine() override;

    // The class found must be the hub (else EInvalidCast).
    static std::unique_ptr<TqxTokenExtractorHubCursorEngine>
    CreateFor(TqxFulltextIndexCursorEngine* aParent, TqxTokenExtractorHubTableEngine* aTableEngine);

    void Initialize(const uint8_t* aRecord, int64_t aRefNr, bool aReadOrg) override;
    void ResetInternal() override;
    // The members' tokens in turn, each carrying its member's position as
    // its field.
    IqxTokenRef NextTokenInternal() override;

    int32_t tehceTokenExtractorCount() const { return int32_t(tehceTokenExtractors.size()); }
    // A position outside 0 .. count - 1 raises EListError.
    TqxBaseTokenExtractorCursorEngine* tehceGetTokenExtractor(int32_t aPosition) const;

    TqxTokenExtractorHubTableEngine* tehceTokenExtractorHubTableEngine;
    std::vector<std::unique_ptr<TqxBaseTokenExtractorCursorEngine>> tehceTokenExtractors;
    int32_t tehceCurrentExtractor = 0;
};

class TqxFieldTokenExtractorCursorEngine;
using TqxTokenMethod = IqxTokenRef (TqxFieldTokenExtractorCursorEngine::*)();

// One token per record: the whole text of one field.
class TqxFieldTokenExtractorCursorEngine : public TqxBaseTokenExtractorCursorEngine {
    QX_CLASS(TqxFieldTokenExtractorCursorEngine, TqxBaseTokenExtractorCursorEngine)

public:
    // Chooses the conversion routine by the field's type (short, null and
    // wide strings, memos and wide memos; none for other types).
    TqxFieldTokenExtractorCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                       TqxTokenExtractorHubCursorEngine* aHub,
                                       TqxBaseTokenExtractorTableEngine* aTableEngine);

    void Initialize(const uint8_t* aRecord, int64_t aRefNr, bool aReadOrg) override;
    void ResetInternal() override { fteceUsed = false; }
    // A BLOB that cannot be read raises the cursor's code as
    // EqxBaseTokenExtractorCursorEngineException: a record whose words
    // cannot be known must not be changed.
    IqxTokenRef NextTokenInternal() override;

    TqxFieldTokenExtractorTableEngine* fteceFieldTokenExtractorTableEngine;
    TqxFieldsDescriptor* fteceFieldsDescriptor = nullptr;
    TqxFieldDescriptor* fteceField = nullptr;
    const uint8_t* fteceRecord = nullptr;
    bool fteceReadOrg = false;
    bool fteceUsed = false;
    TqxTokenMethod fteceFieldToToken = nullptr;
    uint16_t fteceCodepage = 0;

private:
    // The bytes of the last BLOB read; kept from record to record, so that
    // a read does not map new memory.
    TqxMemoryStream fteceBlobBuffer;

    IqxTokenRef fteceShortStringConvert();
    IqxTokenRef fteceNullStringConvert();
    IqxTokenRef fteceWideStringConvert();
    IqxTokenRef fteceBlobMemoConvert();
    IqxTokenRef fteceBlobWideMemoConvert();
    IqxTokenRef fteceBytesToken(std::string_view aBytes);
    // The field's BLOB bytes; false when the field is null or holds BLOB
    // number 0.
    bool fteceReadBlob(std::string& aBytes);
};

// ---- filters ------------------------------------------------------------------------------

class TqxBaseTokenFilterCursorEngine : public TqxBaseTokenSourceCursorEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseTokenFilterCursorEngine, TqxFulltextIndexCursorEngine*,
                   TqxTokenFilterHubCursorEngine*, TqxBaseTokenSourceCursorEngine*,
                   TqxBaseTokenFilterTableEngine*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTokenFilterCursorEngine, TqxBaseTokenSourceCursorEngine)

public:
    static constexpr const char* kFamilyWord = "TokenFilter";

    TqxBaseTokenFilterCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                   TqxTokenFilterHubCursorEngine* aHub,
                                   TqxBaseTokenSourceCursorEngine* aSource,
                                   TqxBaseTokenFilterTableEngine* aTableEngine)
        : TqxBaseTokenSourceCursorEngine(aParent), btfceParentTokenFilterHubCursorEngine(aHub),
          btfceTokenFilterTableEngine(aTableEngine), btfceTokenSource(aSource) {}

    // A hub (or an own filter hub) reading aSource.
    static std::unique_ptr<TqxBaseTokenFilterCursorEngine>
    CreateFor(TqxFulltextIndexCursorEngine* aParent, TqxBaseTokenSourceCursorEngine* aSource,
              TqxBaseTokenFilterTableEngine* aTableEngine);
    // A member of aParent reading aSource.
    static std::unique_ptr<TqxBaseTokenFilterCursorEngine>
    CreateFor(TqxTokenFilterHubCursorEngine* aParent, TqxBaseTokenSourceCursorEngine* aSource,
              TqxBaseTokenFilterTableEngine* aTableEngine);

    // Resets the source.
    void Reset() override;

    TqxTokenFilterHubCursorEngine* btfceParentTokenFilterHubCursorEngine;
    TqxBaseTokenFilterTableEngine* btfceTokenFilterTableEngine;
    TqxBaseTokenSourceCursorEngine* btfceTokenSource;
};

class TqxTokenFilterHubCursorEngine : public TqxBaseTokenFilterCursorEngine {
    QX_CLASS(TqxTokenFilterHubCursorEngine, TqxBaseTokenFilterCursorEngine)

public:
    // The first filter reads the hub's source, every further one the filter
    // before it; the hub reads its last filter.
    TqxTokenFilterHubCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                  TqxTokenFilterHubCursorEngine* aHub,
                                  TqxBaseTokenSourceCursorEngine* aSource,
                                  TqxBaseTokenFilterTableEngine* aTableEngine);
    ~TqxTokenFilterHubCursorEngine() override;

    // The class found must be the hub (else EInvalidCast).
    static std::unique_ptr<TqxTokenFilterHubCursorEngine>
    CreateFor(TqxFulltextIndexCursorEngine* aParent, TqxBaseTokenSourceCursorEngine* aSource,
              TqxTokenFilterHubTableEngine* aTableEngine);

    void Reset() override;
    IqxTokenRef NextToken() override;

    int32_t tfhceTokenFilterCount() const { return int32_t(tfhceTokenFilters.size()); }
    // A position outside 0 .. count - 1 raises EListError.
    TqxBaseTokenFilterCursorEngine* tfhceGetTokenFilter(int32_t aPosition) const;

    TqxTokenFilterHubTableEngine* tfhceTokenFilterHubTableEngine;
    std::vector<std::unique_ptr<TqxBaseTokenFilterCursorEngine>> tfhceTokenFilters;
    TqxBaseTokenSourceCursorEngine* tfhceTokenSource;
};

// Cuts its input tokens into words at separators.
class TqxBaseSeparatorTokenFilterCursorEngine : public TqxBaseTokenFilterCursorEngine {
    QX_CLASS(TqxBaseSeparatorTokenFilterCursorEngine, TqxBaseTokenFilterCursorEngine)

public:
    TqxBaseSeparatorTokenFilterCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                            TqxTokenFilterHubCursorEngine* aHub,
                                            TqxBaseTokenSourceCursorEngine* aSource,
                                            TqxBaseTokenFilterTableEngine* aTableEngine);

    // Drops the input, then resets the source.
    void Reset() override;
    // The first word of an input carries the input's distance (at least the
    // separator distance when the input begins with separators), every later
    // one the larger of 1 and the separator distance; an input without a
    // separator passes unchanged.
    IqxTokenRef NextToken() override;
    virtual bool IsSeparator(char16_t aChar) const = 0;

    IqxTokenRef bstfceInputToken;
    TqxWideString bstfceInputText;
    int32_t bstfceInputPos = 0;
    int32_t bstfceNextDistance = 0;
    int32_t bstfceSeparatorDistance;
};

class TqxWideCharSeparatorTokenFilterCursorEngine
    : public TqxBaseSeparatorTokenFilterCursorEngine {
    QX_CLASS(TqxWideCharSeparatorTokenFilterCursorEngine, TqxBaseSeparatorTokenFilterCursorEngine)

public:
    TqxWideCharSeparatorTokenFilterCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                                TqxTokenFilterHubCursorEngine* aHub,
                                                TqxBaseTokenSourceCursorEngine* aSource,
                                                TqxBaseTokenFilterTableEngine* aTableEngine);

    bool IsSeparator(char16_t aChar) const override { return aChar == wcstfceSeparatorChar; }

    char16_t wcstfceSeparatorChar;
};

class TqxCategorySeparatorTokenFilterCursorEngine
    : public TqxBaseSeparatorTokenFilterCursorEngine {
    QX_CLASS(TqxCategorySeparatorTokenFilterCursorEngine, TqxBaseSeparatorTokenFilterCursorEngine)

public:
    TqxCategorySeparatorTokenFilterCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                                TqxTokenFilterHubCursorEngine* aHub,
                                                TqxBaseTokenSourceCursorEngine* aSource,
                                                TqxBaseTokenFilterTableEngine* aTableEngine);

    bool IsSeparator(char16_t aChar) const override {
        const size_t page = size_t(aChar >> 8);
        if (cstfceKnownPages.empty() || (cstfceKnownPages[page / 64] >> (page % 64) & 1) == 0)
            LearnPage(page);
        return (cstfceSeparatorBits[size_t(aChar) / 64] >> (aChar % 64)) & 1;
    }

    TqxCharacterCategories cstfceSeparatorCategories;

private:
    // Enters in the bits below whether each character of a page of 256 has
    // one of the categories (the category table is asked once a character,
    // not once a character of every text).
    void LearnPage(size_t aPage) const;

    // One bit a UTF-16 code unit, set for a separator; valid on the pages
    // whose bit is set in cstfceKnownPages. Both empty until the first page.
    mutable std::vector<uint64_t> cstfceSeparatorBits;
    mutable std::vector<uint64_t> cstfceKnownPages;
};

// Maps each token's text through a wide-string transformer.
class TqxTransformerTokenFilterCursorEngine : public TqxBaseTokenFilterCursorEngine {
    QX_CLASS(TqxTransformerTokenFilterCursorEngine, TqxBaseTokenFilterCursorEngine)

public:
    using TqxBaseTokenFilterCursorEngine::TqxBaseTokenFilterCursorEngine;

    IqxTokenRef NextToken() override;

    IqxWideStringTransformerRef ttfceTransformer;

private:
    TqxWideString ttfceText;
};

// Locale mapping with the LCID of the filter's used locale and its flags.
class TqxBaseLocaleMappingTokenFilterCursorEngine : public TqxTransformerTokenFilterCursorEngine {
    QX_CLASS(TqxBaseLocaleMappingTokenFilterCursorEngine, TqxTransformerTokenFilterCursorEngine)

public:
    TqxBaseLocaleMappingTokenFilterCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                                TqxTokenFilterHubCursorEngine* aHub,
                                                TqxBaseTokenSourceCursorEngine* aSource,
                                                TqxBaseTokenFilterTableEngine* aTableEngine);
};

// String folding with the filter's flags.
class TqxBaseFoldStringTokenFilterCursorEngine : public TqxTransformerTokenFilterCursorEngine {
    QX_CLASS(TqxBaseFoldStringTokenFilterCursorEngine, TqxTransformerTokenFilterCursorEngine)

public:
    TqxBaseFoldStringTokenFilterCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                             TqxTokenFilterHubCursorEngine* aHub,
                                             TqxBaseTokenSourceCursorEngine* aSource,
                                             TqxBaseTokenFilterTableEngine* aTableEngine);
};

#define QX_TRANSFORMER_FILTER_CURSOR_ENGINE(Self, Parent)                                          \
    class Self : public Parent {                                                                   \
        QX_CLASS(Self, Parent)                                                                     \
    public:                                                                                        \
        using Parent::Parent;                                                                      \
    };

QX_TRANSFORMER_FILTER_CURSOR_ENGINE(TqxLowercaseLocaleMappingTokenFilterCursorEngine,
                                    TqxBaseLocaleMappingTokenFilterCursorEngine)
QX_TRANSFORMER_FILTER_CURSOR_ENGINE(TqxUppercaseLocaleMappingTokenFilterCursorEngine,
                                    TqxBaseLocaleMappingTokenFilterCursorEngine)
QX_TRANSFORMER_FILTER_CURSOR_ENGINE(TqxCustomLocaleMappingTokenFilterCursorEngine,
                                    TqxBaseLocaleMappingTokenFilterCursorEngine)
QX_TRANSFORMER_FILTER_CURSOR_ENGINE(TqxPreComposeFoldStringTokenFilterCursorEngine,
                                    TqxBaseFoldStringTokenFilterCursorEngine)
QX_TRANSFORMER_FILTER_CURSOR_ENGINE(TqxDecomposeFoldStringTokenFilterCursorEngine,
                                    TqxBaseFoldStringTokenFilterCursorEngine)
QX_TRANSFORMER_FILTER_CURSOR_ENGINE(TqxCustomFoldStringTokenFilterCursorEngine,
                                    TqxBaseFoldStringTokenFilterCursorEngine)

#undef QX_TRANSFORMER_FILTER_CURSOR_ENGINE

// ---- the token indices' family ------------------------------------------------------------

// The consumers of the old and the new token stream of a full-text index.
// Each compares the distinct tokens of the record before and after a change
// and changes only what differs (qxsrTokenIndexCursorEngine.h).
class TqxBaseTokenIndexCursorEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseTokenIndexCursorEngine, TqxFulltextIndexCursorEngine*,
                   TqxBaseTokenIndexCursorEngine*, TqxBaseTokenSourceCursorEngine*,
                   TqxBaseTokenSourceCursorEngine*, TqxBaseTokenIndexTableEngine*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTokenIndexCursorEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "TokenIndex";

    // aHub nil for a hub; aOldSource and aNewSource are the streams it
    // compares. A table engine with its own filter hub gives this index one
    // filter hub over each source, which it then reads instead.
    TqxBaseTokenIndexCursorEngine(TqxFulltextIndexCursorEngine* aParent,
                                  TqxBaseTokenIndexCursorEngine* aHub,
                                  TqxBaseTokenSourceCursorEngine* aOldSource,
                                  TqxBaseTokenSourceCursorEngine* aNewSource,
                                  TqxBaseTokenIndexTableEngine* aTableEngine);
    ~TqxBaseTokenIndexCursorEngine() override;

    // The hub of a full-text index over its old and new filter hubs.
    static std::unique_ptr<TqxBaseTokenIndexCursorEngine>
    CreateFor(TqxFulltextIndexCursorEngine* aParent, TqxBaseTokenSourceCursorEngine* aOldSource,
              TqxBaseTokenSourceCursorEngine* aNewSource,
              TqxBaseTokenIndexTableEngine* aTableEngine);
    // A member of aHub, taking aHub's full-text index as its own.
    static std::unique_ptr<TqxBaseTokenIndexCursorEngine>
    CreateFor(TqxBaseTokenIndexCursorEngine* aHub, TqxBaseTokenSourceCursorEngine* aOldSource,
              TqxBaseTokenSourceCursorEngine* aNewSource,
              TqxBaseTokenIndexTableEngine* aTableEngine);

    // 0 or the code that ends the update. Here 12289 with "bticeUpdateIndex
    // is not supported by <class>" in the thread's last-error slot.
    virtual uint32_t bticeUpdateIndex(TqxBaseTransaction* aTrans, const uint8_t* aOldRecord,
                                      int64_t aOldRefNr, const uint8_t* aNewRecord,
                                      int64_t aNewRefNr);
    // The members of a hub; none here.
    virtual int32_t bticeTokenIndexCount() const { return 0; }
    virtual TqxBaseTokenIndexCursorEngine* bticeGetTokenIndex(int32_t aPosition) const;

    // The index's own filters on one side: -1 the hub, else its member;
    // nullptr (and a count of 0) without an own filter hub.
    TqxBaseTokenFilterCursorEngine* bticeGetTokenFilterOld(int32_t aPosition) const;
    TqxBaseTokenFilterCursorEngine* bticeGetTokenFilterNew(int32_t aPosition) const;
    int32_t bticeTokenFilterCount() const;

    TqxFulltextIndexCursorEngine* bticeParentFulltextIndexCursorEngine;
    TqxBaseTokenIndexCursorEngine* bticeParentTokenIndexHubCursorEngine;
    TqxBaseTokenIndexTableEngine* bticeTokenIndexTableEngine;
    std::unique_ptr<TqxTokenFilterHubCursorEngine> bticeTokenFilterHubOld;
    std::unique_ptr<TqxTokenFilterHubCursorEngine> bticeTokenFilterHubNew;
    // What the index reads.
    TqxBaseTokenSourceCursorEngine* bticeTokenSourceOld;
    TqxBaseTokenSourceCursorEngine* bticeTokenSourceNew;
};

// Registers the cursor engines of every full-text family; later calls do
// nothing until unregistered.
void qxRegisterFulltextCursorEngines();
void qxUnregisterFulltextCursorEngines();
