// The table side of full-text indexing: one tree of table engines per open
// table with a full-text descriptor, built from the descriptors when the
// table is set up and shared, read-only, by every cursor of the table.
//
//   TqxFulltextTableEngine                  the token indices and the BLOBs of
//     TqxFulltextIndexTableEngine (each)    the bit arrays
//       extractor hub   -> field extractors, nested hubs (each with its own
//                          filter hub when its descriptor holds filters)
//       filter hub      -> separators, locale mappings, string foldings
//       token index hub -> bit-array token indices (with their storage
//                          handler), main-index token indices (each with its
//                          own filter hub when its descriptor holds filters)
//
// Each family has a registry of its own; a table engine is found from its
// descriptor's class name with every "Descriptor" (any case) replaced by
// "TableEngine". A class not registered gives 15503 "Unknown <kind> engine:
// "<class>"" as the family's exception. The work on records is done by the
// cursor engines, made per cursor to match this tree class by class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/server/fulltext/qxsrBitArrayStorage.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"

class TqxBaseIndexEngine;
class TqxBaseIndicesEngine;
class TqxBaseTableDescriptor;
class TqxBaseTransaction;
class TqxFulltextDescriptor;
class TqxFulltextIndexDescriptor;
class TqxBaseTokenExtractorDescriptor;
class TqxTokenExtractorHubDescriptor;
class TqxFieldTokenExtractorDescriptor;
class TqxBaseTokenFilterDescriptor;
class TqxTokenFilterHubDescriptor;
class TqxBaseTokenIndexDescriptor;
class TqxTokenIndexHubDescriptor;
class TqxBitArrayTokenIndexDescriptor;
class TqxMainIndexTokenIndexDescriptor;

class TqxFulltextTableEngine;
class TqxFulltextIndexTableEngine;
class TqxTokenExtractorHubTableEngine;
class TqxTokenFilterHubTableEngine;
class TqxTokenIndexHubTableEngine;

QX_DECLARE_EXCEPTION(EqxBaseFulltextTableEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxFulltextIndexTableEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseTokenExtractorTableEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseTokenFilterTableEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseTokenIndexTableEngineException, EqxBaseException);

// aClassName with every occurrence of aFrom (ignoring ASCII case) replaced
// by aTo: how a table engine is found from its descriptor, and a cursor
// engine from its table engine.
std::u16string qxFulltextEngineClassName(std::u16string_view aClassName, std::u16string_view aFrom,
                                         std::u16string_view aTo);

// ---- the full-text table engine ---------------------------------------------------------

class TqxBaseFulltextTableEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType = TqxClassOf<TqxBaseFulltextTableEngine, TqxFulltextDescriptor*,
                                    TqxBaseTransaction*, TqxBaseIndicesEngine*,
                                    const TqxBlockAccessList&>;
    QX_CLASS_FAMILY_ROOT(TqxBaseFulltextTableEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "Fulltext";

    // The form every engine of the family is made with.
    TqxBaseFulltextTableEngine(TqxFulltextDescriptor*, TqxBaseTransaction*, TqxBaseIndicesEngine*,
                               const TqxBlockAccessList&) {}
    ~TqxBaseFulltextTableEngine() override = default;

    // The class registered for the descriptor's class, made with the
    // descriptor, the transaction, the table's indices engine and its files.
    static std::unique_ptr<TqxBaseFulltextTableEngine>
    CreateFor(TqxFulltextDescriptor* aDescriptor, const TqxBlockAccessList& aFiles,
              TqxBaseIndicesEngine* aMainIndicesEngine, TqxBaseTransaction* aTrans);
    // nullptr when the table has no full-text descriptor; else the form above.
    static std::unique_ptr<TqxBaseFulltextTableEngine>
    CreateFor(TqxBaseTableDescriptor& aDictionary, const TqxBlockAccessList& aFiles,
              TqxBaseIndicesEngine* aMainIndicesEngine, TqxBaseTransaction* aTrans);

    // Forgets what the engine cached of a rolled-back transaction; nothing
    // here.
    virtual void Rollback(TqxBaseTransaction*) {}
};

class TqxFulltextTableEngine : public TqxBaseFulltextTableEngine {
    QX_CLASS(TqxFulltextTableEngine, TqxBaseFulltextTableEngine)

public:
    // The descriptor, the main indices engine and the files must outlive the
    // engine. Makes the token indices, the BLOB engine and one full-text
    // index table engine per full-text index, in order.
    TqxFulltextTableEngine(TqxFulltextDescriptor* aDescriptor, TqxBaseTransaction* aTrans,
                           TqxBaseIndicesEngine* aMainIndicesEngine,
                           const TqxBlockAccessList& aFiles);
    // The index table engines from the last to the first, then the token
    // indices, then the BLOB engine.
    ~TqxFulltextTableEngine() override;

    int32_t ftteFulltextIndexCount() const { return int32_t(ftteFulltextIndices.size()); }
    // A position outside 0 .. count - 1 raises EListError.
    TqxFulltextIndexTableEngine* ftteGetFulltextIndex(int32_t aPosition) const;
    // The bit arrays' BLOB engine keeps the transaction's heap state.
    void Rollback(TqxBaseTransaction* aTrans) override;

    TqxFulltextDescriptor* ftteFulltextDescriptor;
    TqxBlockAccessList ftteFiles;
    TqxBaseIndicesEngine* ftteMainIndicesEngine;
    std::vector<std::unique_ptr<TqxFulltextIndexTableEngine>> ftteFulltextIndices;
    std::unique_ptr<TqxBaseIndicesEngine> ftteIndicesEngine;
    std::unique_ptr<TqxBaseBlobEngine> ftteBlobEngine;

private:
    void ftteFreeEngines();
};

// ---- one full-text index ----------------------------------------------------------------

class TqxBaseTokenExtractorTableEngine;
class TqxBaseTokenFilterTableEngine;
class TqxBaseTokenIndexTableEngine;

class TqxFulltextIndexTableEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType = TqxClassOf<TqxFulltextIndexTableEngine, TqxFulltextTableEngine*,
                                    TqxFulltextIndexDescriptor*, TqxBaseTransaction*>;
    QX_CLASS_FAMILY_ROOT(TqxFulltextIndexTableEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "FulltextIndex";

    // The extractor hub, the filter hub and the token index hub, in this
    // order.
    TqxFulltextIndexTableEngine(TqxFulltextTableEngine* aParent,
                                TqxFulltextIndexDescriptor* aDescriptor,
                                TqxBaseTransaction* aTrans);
    // The hubs in the order they were made.
    ~TqxFulltextIndexTableEngine() override;

    static std::unique_ptr<TqxFulltextIndexTableEngine>
    CreateFor(TqxFulltextTableEngine* aParent, TqxFulltextIndexDescriptor* aDescriptor,
              TqxBaseTransaction* aTrans);

    // -1 the hub itself, else the hub's member at that position.
    TqxBaseTokenExtractorTableEngine* fiteGetTokenExtractor(int32_t aPosition) const;
    TqxBaseTokenFilterTableEngine* fiteGetTokenFilter(int32_t aPosition) const;
    TqxBaseTokenIndexTableEngine* fiteGetTokenIndex(int32_t aPosition) const;
    int32_t fiteTokenExtractorCount() const;
    int32_t fiteTokenFilterCount() const;
    int32_t fiteTokenIndexCount() const;

    TqxFulltextTableEngine* fiteParentFulltextTableEngine;
    TqxFulltextIndexDescriptor* fiteFulltextIndexDescriptor;
    std::unique_ptr<TqxTokenExtractorHubTableEngine> fiteTokenExtractorHub;
    std::unique_ptr<TqxTokenFilterHubTableEngine> fiteTokenFilterHub;
    std::unique_ptr<TqxTokenIndexHubTableEngine> fiteTokenIndexHub;
};

// ---- token sources: extractors and filters ------------------------------------------------

class TqxBaseTokenSourceTableEngine : public TqxBaseRegisterableEngine {
    QX_CLASS(TqxBaseTokenSourceTableEngine, TqxBaseRegisterableEngine)

public:
    explicit TqxBaseTokenSourceTableEngine(TqxFulltextIndexTableEngine* aParent = nullptr)
        : btsteParentFulltextIndexTableEngine(aParent) {}

    TqxFulltextIndexTableEngine* btsteParentFulltextIndexTableEngine;
};

class TqxBaseTokenExtractorTableEngine : public TqxBaseTokenSourceTableEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseTokenExtractorTableEngine, TqxFulltextIndexTableEngine*,
                   TqxTokenExtractorHubTableEngine*, TqxBaseTokenExtractorDescriptor*,
                   TqxBaseTransaction*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTokenExtractorTableEngine, TqxBaseTokenSourceTableEngine)

public:
    static constexpr const char* kFamilyWord = "TokenExtractor";

    // aHub is nil for a hub made by its full-text index. Makes the
    // extractor's own filter hub when its descriptor's hub holds filters.
    TqxBaseTokenExtractorTableEngine(TqxFulltextIndexTableEngine* aParent,
                                     TqxTokenExtractorHubTableEngine* aHub,
                                     TqxBaseTokenExtractorDescriptor* aDescriptor,
                                     TqxBaseTransaction* aTrans);
    ~TqxBaseTokenExtractorTableEngine() override;

    // A hub of the full-text index.
    static std::unique_ptr<TqxBaseTokenExtractorTableEngine>
    CreateFor(TqxFulltextIndexTableEngine* aParent, TqxBaseTokenExtractorDescriptor* aDescriptor,
              TqxBaseTransaction* aTrans);
    // A member of aParent; it takes the hub's full-text index as its own.
    static std::unique_ptr<TqxBaseTokenExtractorTableEngine>
    CreateFor(TqxTokenExtractorHubTableEngine* aParent,
              TqxBaseTokenExtractorDescriptor* aDescriptor, TqxBaseTransaction* aTrans);

    // nullptr without an own filter hub; -1 the hub, else its member.
    TqxBaseTokenFilterTableEngine* bteteGetTokenFilter(int32_t aPosition) const;
    // 0 without an own filter hub.
    int32_t bteteTokenFilterCount() const;

    TqxTokenExtractorHubTableEngine* bteteParentTokenExtractorHubTableEngine;
    TqxBaseTokenExtractorDescriptor* bteteTokenExtractorDescriptor;
    std::unique_ptr<TqxTokenFilterHubTableEngine> bteteTokenFilterHub;
};

class TqxTokenExtractorHubTableEngine : public TqxBaseTokenExtractorTableEngine {
    QX_CLASS(TqxTokenExtractorHubTableEngine, TqxBaseTokenExtractorTableEngine)

public:
    // One member per extractor of the hub descriptor, in order.
    TqxTokenExtractorHubTableEngine(TqxFulltextIndexTableEngine* aParent,
                                    TqxTokenExtractorHubTableEngine* aHub,
                                    TqxBaseTokenExtractorDescriptor* aDescriptor,
                                    TqxBaseTransaction* aTrans);
    // The members from the first to the last.
    ~TqxTokenExtractorHubTableEngine() override;

    // The family's first form; the class found must be the hub (else
    // EInvalidCast).
    static std::unique_ptr<TqxTokenExtractorHubTableEngine>
    CreateFor(TqxFulltextIndexTableEngine* aParent, TqxTokenExtractorHubDescriptor* aDescriptor,
              TqxBaseTransaction* aTrans);

    int32_t tehteTokenExtractorCount() const { return int32_t(tehteTokenExtractors.size()); }
    // A position outside 0 .. count - 1 raises EListError.
    TqxBaseTokenExtractorTableEngine* tehteGetTokenExtractor(int32_t aPosition) const;

    TqxTokenExtractorHubDescriptor* tehteTokenExtractorHubDescriptor;
    std::vector<std::unique_ptr<TqxBaseTokenExtractorTableEngine>> tehteTokenExtractors;
};

class TqxFieldTokenExtractorTableEngine : public TqxBaseTokenExtractorTableEngine {
    QX_CLASS(TqxFieldTokenExtractorTableEngine, TqxBaseTokenExtractorTableEngine)

public:
    TqxFieldTokenExtractorTableEngine(TqxFulltextIndexTableEngine* aParent,
                                      TqxTokenExtractorHubTableEngine* aHub,
                                      TqxBaseTokenExtractorDescriptor* aDescriptor,
                                      TqxBaseTransaction* aTrans);

    TqxFieldTokenExtractorDescriptor* fteteFieldTokenExtractorDescriptor;
};

class TqxBaseTokenFilterTableEngine : public TqxBaseTokenSourceTableEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseTokenFilterTableEngine, TqxFulltextIndexTableEngine*,
                   TqxTokenFilterHubTableEngine*, TqxBaseTokenFilterDescriptor*,
                   TqxBaseTransaction*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTokenFilterTableEngine, TqxBaseTokenSourceTableEngine)

public:
    static constexpr const char* kFamilyWord = "TokenFilter";

    TqxBaseTokenFilterTableEngine(TqxFulltextIndexTableEngine* aParent,
                                  TqxTokenFilterHubTableEngine* aHub,
                                  TqxBaseTokenFilterDescriptor* aDescriptor, TqxBaseTransaction*)
        : TqxBaseTokenSourceTableEngine(aParent), btfteParentTokenFilterHubTableEngine(aHub),
          btfteTokenFilterDescriptor(aDescriptor) {}

    // A hub of the full-text index, or the own filter hub of an extractor or
    // a token index.
    static std::unique_ptr<TqxBaseTokenFilterTableEngine>
    CreateFor(TqxFulltextIndexTableEngine* aParent, TqxBaseTokenFilterDescriptor* aDescriptor,
              TqxBaseTransaction* aTrans);
    // A member of aParent.
    static std::unique_ptr<TqxBaseTokenFilterTableEngine>
    CreateFor(TqxTokenFilterHubTableEngine* aParent, TqxBaseTokenFilterDescriptor* aDescriptor,
              TqxBaseTransaction* aTrans);

    TqxTokenFilterHubTableEngine* btfteParentTokenFilterHubTableEngine;
    TqxBaseTokenFilterDescriptor* btfteTokenFilterDescriptor;
};

class TqxTokenFilterHubTableEngine : public TqxBaseTokenFilterTableEngine {
    QX_CLASS(TqxTokenFilterHubTableEngine, TqxBaseTokenFilterTableEngine)

public:
    // One member per filter of the hub descriptor, in order.
    TqxTokenFilterHubTableEngine(TqxFulltextIndexTableEngine* aParent,
                                 TqxTokenFilterHubTableEngine* aHub,
                                 TqxBaseTokenFilterDescriptor* aDescriptor,
                                 TqxBaseTransaction* aTrans);
    // The members from the first to the last.
    ~TqxTokenFilterHubTableEngine() override;

    // The family's first form; the class found must be the hub (else
    // EInvalidCast).
    static std::unique_ptr<TqxTokenFilterHubTableEngine>
    CreateFor(TqxFulltextIndexTableEngine* aParent, TqxTokenFilterHubDescriptor* aDescriptor,
              TqxBaseTransaction* aTrans);

    int32_t tfhteTokenFilterCount() const { return int32_t(tfhteTokenFilters.size()); }
    // A position outside 0 .. count - 1 raises EListError.
    TqxBaseTokenFilterTableEngine* tfhteGetTokenFilter(int32_t aPosition) const;

    TqxTokenFilterHubDescriptor* tfhteTokenFilterHubDescriptor;
    std::vector<std::unique_ptr<TqxBaseTokenFilterTableEngine>> tfhteTokenFilters;
};

// The filter engines carry their descriptor (checked to be of the matching
// class) and select their cursor engine by name.
#define QX_TOKEN_FILTER_TABLE_ENGINE(Self, Parent, Descriptor)                                     \
    class Descriptor;                                                                              \
    class Self : public Parent {                                                                   \
        QX_CLASS(Self, Parent)                                                                     \
    public:                                                                                        \
        using ClassParentType = Parent;                                                            \
        Self(TqxFulltextIndexTableEngine* aParent, TqxTokenFilterHubTableEngine* aHub,             \
             TqxBaseTokenFilterDescriptor* aDescriptor, TqxBaseTransaction* aTrans);               \
    };

class TqxBaseSeparatorTokenFilterTableEngine : public TqxBaseTokenFilterTableEngine {
    QX_CLASS(TqxBaseSeparatorTokenFilterTableEngine, TqxBaseTokenFilterTableEngine)
public:
    using TqxBaseTokenFilterTableEngine::TqxBaseTokenFilterTableEngine;
};
class TqxBaseLocaleMappingTokenFilterTableEngine : public TqxBaseTokenFilterTableEngine {
    QX_CLASS(TqxBaseLocaleMappingTokenFilterTableEngine, TqxBaseTokenFilterTableEngine)
public:
    using TqxBaseTokenFilterTableEngine::TqxBaseTokenFilterTableEngine;
};
class TqxBaseFoldStringTokenFilterTableEngine : public TqxBaseTokenFilterTableEngine {
    QX_CLASS(TqxBaseFoldStringTokenFilterTableEngine, TqxBaseTokenFilterTableEngine)
public:
    using TqxBaseTokenFilterTableEngine::TqxBaseTokenFilterTableEngine;
};

QX_TOKEN_FILTER_TABLE_ENGINE(TqxWideCharSeparatorTokenFilterTableEngine,
                             TqxBaseSeparatorTokenFilterTableEngine,
                             TqxWideCharSeparatorTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE(TqxCategorySeparatorTokenFilterTableEngine,
                             TqxBaseSeparatorTokenFilterTableEngine,
                             TqxCategorySeparatorTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE(TqxLowercaseLocaleMappingTokenFilterTableEngine,
                             TqxBaseLocaleMappingTokenFilterTableEngine,
                             TqxLowercaseLocaleMappingTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE(TqxUppercaseLocaleMappingTokenFilterTableEngine,
                             TqxBaseLocaleMappingTokenFilterTableEngine,
                             TqxUppercaseLocaleMappingTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE(TqxCustomLocaleMappingTokenFilterTableEngine,
                             TqxBaseLocaleMappingTokenFilterTableEngine,
                             TqxCustomLocaleMappingTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE(TqxPreComposeFoldStringTokenFilterTableEngine,
                             TqxBaseFoldStringTokenFilterTableEngine,
                             TqxPreComposeFoldStringTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE(TqxDecomposeFoldStringTokenFilterTableEngine,
                             TqxBaseFoldStringTokenFilterTableEngine,
                             TqxDecomposeFoldStringTokenFilterDescriptor)
QX_TOKEN_FILTER_TABLE_ENGINE(TqxCustomFoldStringTokenFilterTableEngine,
                             TqxBaseFoldStringTokenFilterTableEngine,
                             TqxCustomFoldStringTokenFilterDescriptor)

#undef QX_TOKEN_FILTER_TABLE_ENGINE

// ---- token indices ----------------------------------------------------------------------

class TqxBaseTokenIndexTableEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseTokenIndexTableEngine, TqxFulltextIndexTableEngine*,
                   TqxTokenIndexHubTableEngine*, TqxBaseTokenIndexDescriptor*, TqxBaseTransaction*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTokenIndexTableEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "TokenIndex";

    // aHub is nil for a hub. Makes the token index's own filter hub when its
    // descriptor's hub holds filters.
    TqxBaseTokenIndexTableEngine(TqxFulltextIndexTableEngine* aParent,
                                 TqxTokenIndexHubTableEngine* aHub,
                                 TqxBaseTokenIndexDescriptor* aDescriptor,
                                 TqxBaseTransaction* aTrans);
    ~TqxBaseTokenIndexTableEngine() override;

    static std::unique_ptr<TqxBaseTokenIndexTableEngine>
    CreateFor(TqxFulltextIndexTableEngine* aParent, TqxBaseTokenIndexDescriptor* aDescriptor,
              TqxBaseTransaction* aTrans);
    static std::unique_ptr<TqxBaseTokenIndexTableEngine>
    CreateFor(TqxTokenIndexHubTableEngine* aParent, TqxBaseTokenIndexDescriptor* aDescriptor,
              TqxBaseTransaction* aTrans);

    // nullptr without an own filter hub; -1 the hub, else its member.
    TqxBaseTokenFilterTableEngine* btiteGetTokenFilter(int32_t aPosition) const;
    int32_t btiteTokenFilterCount() const;

    TqxFulltextIndexTableEngine* btiteParentFulltextIndexTableEngine;
    TqxTokenIndexHubTableEngine* btiteParentTokenIndexHubTableEngine;
    TqxBaseTokenIndexDescriptor* btiteTokenIndexDescriptor;
    std::unique_ptr<TqxTokenFilterHubTableEngine> btiteTokenFilterHub;
};

class TqxTokenIndexHubTableEngine : public TqxBaseTokenIndexTableEngine {
    QX_CLASS(TqxTokenIndexHubTableEngine, TqxBaseTokenIndexTableEngine)

public:
    TqxTokenIndexHubTableEngine(TqxFulltextIndexTableEngine* aParent,
                                TqxTokenIndexHubTableEngine* aHub,
                                TqxBaseTokenIndexDescriptor* aDescriptor,
                                TqxBaseTransaction* aTrans);
    ~TqxTokenIndexHubTableEngine() override;

    static std::unique_ptr<TqxTokenIndexHubTableEngine>
    CreateFor(TqxFulltextIndexTableEngine* aParent, TqxTokenIndexHubDescriptor* aDescriptor,
              TqxBaseTransaction* aTrans);

    int32_t tihteTokenIndexCount() const { return int32_t(tihteTokenIndexs.size()); }
    // A position outside 0 .. count - 1 raises EListError.
    TqxBaseTokenIndexTableEngine* tihteGetTokenIndex(int32_t aPosition) const;

    TqxTokenIndexHubDescriptor* tihteTokenIndexHubDescriptor;
    std::vector<std::unique_ptr<TqxBaseTokenIndexTableEngine>> tihteTokenIndexs;
};

class TqxBitArrayTokenIndexTableEngine : public TqxBaseTokenIndexTableEngine {
    QX_CLASS(TqxBitArrayTokenIndexTableEngine, TqxBaseTokenIndexTableEngine)

public:
    // The storage handler (nil when the descriptor names none), then the
    // index and the reverse index among the token indices (nil when the
    // descriptor has none).
    TqxBitArrayTokenIndexTableEngine(TqxFulltextIndexTableEngine* aParent,
                                     TqxTokenIndexHubTableEngine* aHub,
                                     TqxBaseTokenIndexDescriptor* aDescriptor,
                                     TqxBaseTransaction* aTrans);
    ~TqxBitArrayTokenIndexTableEngine() override;

    TqxBitArrayTokenIndexDescriptor* batiteBitArrayTokenIndexDescriptor;
    std::unique_ptr<TqxBaseBitArrayStorageHandlerTableEngine>
        batiteBitArrayStorageHandlerTableEngine;
    TqxBaseIndexEngine* batiteIndexEngine = nullptr;
    TqxBaseIndexEngine* batiteReverseIndexEngine = nullptr;
};

class TqxMainIndexTokenIndexTableEngine : public TqxBaseTokenIndexTableEngine {
    QX_CLASS(TqxMainIndexTokenIndexTableEngine, TqxBaseTokenIndexTableEngine)

public:
    // The table's index at the descriptor's main index number.
    TqxMainIndexTokenIndexTableEngine(TqxFulltextIndexTableEngine* aParent,
                                      TqxTokenIndexHubTableEngine* aHub,
                                      TqxBaseTokenIndexDescriptor* aDescriptor,
                                      TqxBaseTransaction* aTrans);

    TqxMainIndexTokenIndexDescriptor* mititeMainIndexTokenIndexDescriptor;
    TqxBaseIndexEngine* mititeMainIndexEngine = nullptr;
};

// Registers the table engines of every full-text family (the storage
// handlers included); later calls do nothing until unregistered.
void qxRegisterFulltextTableEngines();
void qxUnregisterFulltextTableEngines();
