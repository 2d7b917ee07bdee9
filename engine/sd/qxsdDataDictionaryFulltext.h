// Full-text index descriptors.
//
// A table's full-text indexing is its custom descriptor "Fulltext", a
// TqxFulltextDescriptor. It holds full-text indices, a BLOB descriptor
// (header section "Fulltext$Blob") and the token indices (a
// TqxTokenIndicesDescriptor, header section "Fulltext$Indices"). A full-text
// index names its location index (an index of the table on one Word32 or
// AutoInc field that identifies a record) and owns three hubs:
//
//   TqxFulltextIndexDescriptor
//     extractor hub     what produces the tokens (field extractors, nested
//                       extractor hubs); each extractor has a filter hub
//     filter hub        how tokens are cut and normalised (separators, case
//                       mapping, string folding)
//     token index hub   where tokens are held: bit-array token indices (their
//                       indices "<full-text index>$<token index>" and
//                       "...$Reverse" live in the token indices) or a token
//                       key in one of the table's main indices; each token
//                       index has a filter hub
//
// A hub is an ordered list of named members; a member's Number is its
// position. Items inside a full-text index are localized items: without a
// locale of their own they use the nearest one above them.
//
// Stream bodies (typed values; each continues its base's body, every version
// Integer must be the value written):
//   full-text descriptor  item head, Integer 1, List of (String class, String
//                         name, Integer location index, index body), Boolean
//                         BLOB [String class, body], Boolean indices [String
//                         class, body]
//   full-text item        item head, Integer 1
//   full-text index       item, Integer 1, extractor hub body, filter hub body,
//                         token index hub body
//   index item            item, Integer 1
//   numbered item         index item, Integer 1, Integer Number
//   token source          numbered, Integer 1
//   extractor, token index    source / numbered, Integer 1, own filter hub body
//   field extractor       extractor, Integer 1, Integer field number
//   hub                   base, Integer 1, List of (String name, String class,
//                         member body)
//   filter                source, Integer 1
//   separator             filter, Integer 1, Integer distance; wide char:
//                         Integer 1, Integer code unit; categories: Integer 1,
//                         7 raw bytes
//   mapping / folding     filter, Integer 1; custom: Integer 1, Integer flags
//   bit-array index       token index, Integer 1, Integer max token size,
//                         Boolean per field, Boolean per location, Boolean
//                         segment (the storage handler is not written)
//   main-index index      token index, Integer 1, Integer main index, Boolean
//                         ignore case
//   storage handler       index item, Integer 1; simple: Integer 1
//   bit-array key         key body, Integer 1, Integer max token size, Boolean
//                         per field, Boolean reverse, Integer locale, Integer
//                         flags
//   main-index key        key body, Integer 1 (2 with IncludeLocation, clients
//                         from 20700), Integer max token size, Integer locale,
//                         Integer flags, version 2: Boolean IncludeLocation
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/qxllWideString.h"
#include "engine/sd/qxsdCustomDescriptor.h"
#include "engine/sd/qxsdIndicesDescriptor.h"
#include "engine/sd/qxsdKeyDescriptor.h"

class TqxBaseBlobDescriptor;
class TqxBaseTableDescriptor;
class TqxFieldDescriptor;
class TqxFulltextIndexDescriptor;
class TqxNumberedFulltextIndexDictionaryItem;
class TqxBaseTokenExtractorDescriptor;
class TqxBaseTokenFilterDescriptor;
class TqxBaseTokenIndexDescriptor;
class TqxTokenExtractorHubDescriptor;
class TqxTokenFilterHubDescriptor;
class TqxTokenIndexHubDescriptor;
class TqxBaseBitArrayStorageHandlerDescriptor;

QX_DECLARE_EXCEPTION(EqxFulltextDescriptorException, EqxBaseCustomDescriptorException);
QX_DECLARE_EXCEPTION(EqxBaseFulltextDictionaryItemException, EqxLocalizedDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxFulltextIndexDescriptorException, EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxTokenHubDescriptorException, EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxFieldTokenExtractorDescriptorException,
                     EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxTokenFilterDescriptorException, EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxBitArrayTokenIndexDescriptorException,
                     EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxMainIndexTokenIndexDescriptorException,
                     EqxBaseFulltextDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxBitArrayTokenKeyDescriptorException, EqxBaseKeyDescriptorException);
QX_DECLARE_EXCEPTION(EqxMainIndexTokenKeyDescriptorException, EqxBaseKeyDescriptorException);

// The custom descriptor name of full text and the header sections of its
// storage.
inline constexpr std::u16string_view qxFulltextDescriptorName = u"Fulltext";
inline constexpr std::string_view qxFulltextBlobHeaderSection = "Fulltext$Blob";
inline constexpr std::string_view qxFulltextIndicesHeaderSection = "Fulltext$Indices";

// Bounds of a bit-array token index's longest token, in characters.
inline constexpr int32_t qxMinTokenSize = 1;
inline constexpr int32_t qxMaxTokenSize = 1024;
inline constexpr int32_t qxDefaultMaxTokenSize = 20;

// How deep hubs (of any kind) may nest in a stream: deeper ones are refused
// as damaged (qxeIncompatibleStream) before they can exhaust the stack.
inline constexpr int32_t qxMaxTokenHubDepth = 64;

// The default separator categories: blanks, line and paragraph separators,
// opening, closing, quoting and other punctuation, segment separators, white
// space and other spaces (00 0E E0 03 00 30 20).
TqxCharacterCategories qxDefaultSeparatorCategories();

// ---- Full-text descriptor and token indices -----------------------------------------------

// The token indices: a class of its own so that searches tell it from the
// table's main indices.
class TqxTokenIndicesDescriptor : public TqxBaseIndicesDescriptor {
    QX_CLASS(TqxTokenIndicesDescriptor, TqxBaseIndicesDescriptor)

public:
    TqxTokenIndicesDescriptor(TqxPersistent* aParent, std::string_view aHeaderSection)
        : TqxBaseIndicesDescriptor(aParent, aHeaderSection) {}
};

class TqxFulltextDescriptor : public TqxBaseCustomDescriptor {
    QX_CLASS(TqxFulltextDescriptor, TqxBaseCustomDescriptor)

public:
    TqxFulltextDescriptor(TqxPersistent* aParent, std::u16string_view aName);
    ~TqxFulltextDescriptor() override;

    int32_t FulltextIndexCount() const { return int32_t(ftdFulltextIndices.size()); }
    // A position outside the list raises EListError.
    TqxFulltextIndexDescriptor* FulltextIndex(int32_t aPosition) const;
    // -1 when no full-text index has the name (ignoring case).
    int32_t GetFulltextIndexFromName(std::u16string_view aName) const;
    // Read-only check; an empty name becomes "Default"; a name in use (any
    // case) raises qxeNameNotUnique; aClass nullptr: TqxFulltextIndexDescriptor; a
    // negative location index: the default location index.
    TqxFulltextIndexDescriptor* AddFulltextIndex(std::u16string_view aName,
                                                 const TqxClass* aClass = nullptr,
                                                 int32_t aLocationIndexNumber = -1);
    // Read-only check; frees the index and closes the gap; a position outside
    // the list or an unknown name does nothing.
    void RemoveFulltextIndex(TqxFulltextIndexDescriptor* aIndex);
    void RemoveFulltextIndex(int32_t aPosition);
    void RemoveFulltextIndex(std::u16string_view aName);

    TqxBaseBlobDescriptor* BlobDescriptor() const { return ftdBlobDescriptor.get(); }
    // Read-only check; replaces the BLOB descriptor (nullptr:
    // TqxHeapBlobDescriptor), header section "Fulltext$Blob".
    TqxBaseBlobDescriptor* AddBlobDescriptor(const TqxClass* aClass = nullptr);
    void RemoveBlobDescriptor();
    TqxTokenIndicesDescriptor* IndicesDescriptor() const { return ftdIndicesDescriptor.get(); }
    // Read-only check; replaces the token indices (nullptr:
    // TqxTokenIndicesDescriptor), header section "Fulltext$Indices".
    TqxTokenIndicesDescriptor* AddIndicesDescriptor(const TqxClass* aClass = nullptr);
    void RemoveIndicesDescriptor();
    // The token indices, created when missing.
    TqxTokenIndicesDescriptor* ForceIndicesDescriptor();

    // Token indices and BLOB descriptors are its own (found, possibly
    // nullptr); everything else is searched above it.
    bool FindRelatedDescriptorOfType(const TqxClass& aClass, TqxDictionaryItem*& aDescriptor,
                                     TqxDictionaryItem* aFrom = nullptr) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // Damaged data raises 15498.
    void LoadFromReader(TqxReader& aReader) override;

private:
    void ClearIndices();

    std::vector<std::unique_ptr<TqxFulltextIndexDescriptor>> ftdFulltextIndices;
    std::unique_ptr<TqxBaseBlobDescriptor> ftdBlobDescriptor;
    std::unique_ptr<TqxTokenIndicesDescriptor> ftdIndicesDescriptor;
};

// The table's custom descriptor "Fulltext" (ignoring case) when it is of
// aClass (nullptr: TqxFulltextDescriptor) or derives from it; nullptr when
// the table has none; one of another class raises EInvalidCast.
TqxFulltextDescriptor* qxFindFulltextDescriptor(TqxBaseTableDescriptor& aTableDescriptor,
                                                const TqxClass* aClass = nullptr);

// Whether index aNumber of the table's main indices can locate records: it
// exists, does not allow all duplicates and its key is a composite key on
// one Word32 or AutoInc field.
bool qxIsValidLocationIndex(TqxDictionaryItem& aItem, int32_t aNumber);
// The table's default index when it can locate records, else the lowest
// index that can, else -1.
int32_t qxDefaultLocationIndex(TqxDictionaryItem& aItem);

// ---- Full-text items -------------------------------------------------------------------

class TqxBaseFulltextDictionaryItem : public TqxLocalizedDictionaryItem {
    QX_CLASS(TqxBaseFulltextDictionaryItem, TqxLocalizedDictionaryItem)

public:
    explicit TqxBaseFulltextDictionaryItem(TqxPersistent* aParent)
        : TqxLocalizedDictionaryItem(aParent) {}

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

// Owns a filter hub and passes the filter operations to it: a full-text
// index, an extractor and a token index each have one. The owner creates the
// hub in its constructor and frees it in its destructor, while it is still a
// whole dictionary item.
class TqxTokenFilterHubOwner {
public:
    TqxTokenFilterHubOwner(const TqxTokenFilterHubOwner&) = delete;
    TqxTokenFilterHubOwner& operator=(const TqxTokenFilterHubOwner&) = delete;

    TqxTokenFilterHubDescriptor* TokenFilterHub() const { return tfhoTokenFilterHub.get(); }
    int32_t TokenFilterCount() const;
    // Member i of the hub, or the hub itself for -1.
    TqxBaseTokenFilterDescriptor* TokenFilter(int32_t aIndex) const;
    // Empty for -1.
    const std::u16string& TokenFilterName(int32_t aIndex) const;
    // Passed to the hub.
    TqxBaseTokenFilterDescriptor* AddTokenFilter(std::u16string_view aName,
                                                 const TqxClass* aClass = nullptr);
    void RemoveTokenFilter(TqxBaseTokenFilterDescriptor* aFilter);
    void RemoveTokenFilter(std::u16string_view aName);
    void RemoveTokenFilter(int32_t aPosition);
    void ClearTokenFilter();

protected:
    TqxTokenFilterHubOwner();
    ~TqxTokenFilterHubOwner();

    void CreateTokenFilterHub(TqxPersistent* aOwner);
    void FreeTokenFilterHub();
    // The hub's part of the owner's CheckValid, IsEqual and stream body.
    void CheckTokenFilterHub(bool aForBuild);
    bool SameTokenFilterHub(const TqxTokenFilterHubOwner& aOther) const;
    void SaveTokenFilterHub(TqxWriter& aWriter, int32_t aClientVersion) const;
    void LoadTokenFilterHub(TqxReader& aReader);

private:
    std::unique_ptr<TqxTokenFilterHubDescriptor> tfhoTokenFilterHub;
};

class TqxFulltextIndexDescriptor : public TqxBaseFulltextDictionaryItem,
                                   public TqxTokenFilterHubOwner {
public:
    using ClassRefType =
        TqxClassOf<TqxFulltextIndexDescriptor, TqxPersistent*, std::u16string_view, int32_t>;
    QX_CLASS_FAMILY_ROOT(TqxFulltextIndexDescriptor, TqxBaseFulltextDictionaryItem)

public:
    // Name rule (qxeInvalidName); a negative location index becomes the default one;
    // an invalid one raises qxeInvalidDescriptor "Invalid location index (%d)". Creates the
    // three hubs and follows the renumbering of the table's indices.
    TqxFulltextIndexDescriptor(TqxPersistent* aParent, std::u16string_view aName,
                               int32_t aLocationIndexNumber);
    ~TqxFulltextIndexDescriptor() override;

    const std::u16string& Name() const { return fidName; }
    int32_t LocationIndexNumber() const { return fidLocationIndexNumber; }
    // Read-only check; negative: the default location index; a changed value
    // must be valid (qxeInvalidDescriptor).
    void SetLocationIndexNumber(int32_t aNumber);
    // The main index at the (validated, qxeInvalidDescriptor) number; nullptr without main
    // indices.
    TqxIndexDescriptor* LocationIndex();

    TqxTokenExtractorHubDescriptor* TokenExtractorHub() const { return fidTokenExtractorHub.get(); }
    TqxTokenIndexHubDescriptor* TokenIndexHub() const { return fidTokenIndexHub.get(); }
    int32_t TokenExtractorCount() const;
    int32_t TokenIndexCount() const;
    // Member i of the hub, or the hub itself for -1.
    TqxBaseTokenExtractorDescriptor* fidGetTokenExtractor(int32_t aIndex) const;
    TqxBaseTokenFilterDescriptor* fidGetTokenFilter(int32_t aIndex) const {
        return TokenFilter(aIndex);
    }
    TqxBaseTokenIndexDescriptor* fidGetTokenIndex(int32_t aIndex) const;
    TqxBaseTokenExtractorDescriptor* TokenExtractor(int32_t aIndex) const {
        return fidGetTokenExtractor(aIndex);
    }
    TqxBaseTokenIndexDescriptor* TokenIndex(int32_t aIndex) const {
        return fidGetTokenIndex(aIndex);
    }
    const std::u16string& TokenExtractorName(int32_t aIndex) const;
    const std::u16string& TokenIndexName(int32_t aIndex) const;

    // Passed to the matching hub.
    TqxBaseTokenExtractorDescriptor* AddTokenExtractor(std::u16string_view aName,
                                                       const TqxClass* aClass = nullptr);
    TqxBaseTokenExtractorDescriptor* AddFieldTokenExtractor(int32_t aFieldNumber,
                                                            std::u16string_view aName = {},
                                                            const TqxClass* aClass = nullptr);
    TqxTokenExtractorHubDescriptor* AddTokenExtractorHub(std::u16string_view aName,
                                                         const TqxClass* aClass = nullptr);
    TqxBaseTokenIndexDescriptor* AddTokenIndex(std::u16string_view aName,
                                               const TqxClass* aClass = nullptr);
    void ClearTokenExtractor();
    void ClearTokenIndex();
    void RemoveTokenExtractor(TqxBaseTokenExtractorDescriptor* aExtractor);
    void RemoveTokenExtractor(std::u16string_view aName);
    void RemoveTokenExtractor(int32_t aPosition);
    void RemoveTokenIndex(TqxBaseTokenIndexDescriptor* aIndex);
    void RemoveTokenIndex(std::u16string_view aName);
    void RemoveTokenIndex(int32_t aPosition);

    // Follows the renumbering of the table's indices; refuses the removal of
    // its location index (qxeObjectInUse).
    void diIndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override;
    void CheckValid(bool aForBuild) override;
    // Not the name.
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // Damaged data raises 15498.
    void LoadFromReader(TqxReader& aReader) override;

private:
    void CheckLocationIndex(int32_t aNumber);

    std::u16string fidName;
    int32_t fidLocationIndexNumber = -1;
    std::unique_ptr<TqxTokenExtractorHubDescriptor> fidTokenExtractorHub;
    std::unique_ptr<TqxTokenIndexHubDescriptor> fidTokenIndexHub;
    bool fidNotifyRegistered = false;
};

// The base of everything inside a full-text index.
class TqxBaseFulltextIndexDictionaryItem : public TqxBaseFulltextDictionaryItem {
    QX_CLASS(TqxBaseFulltextIndexDictionaryItem, TqxBaseFulltextDictionaryItem)

public:
    explicit TqxBaseFulltextIndexDictionaryItem(TqxPersistent* aParent)
        : TqxBaseFulltextDictionaryItem(aParent) {}

    // The full-text index above the item; nullptr when none.
    TqxFulltextIndexDescriptor* FulltextIndex() const;

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

// A hub member: its number is its position in the hub.
class TqxNumberedFulltextIndexDictionaryItem : public TqxBaseFulltextIndexDictionaryItem {
    QX_CLASS(TqxNumberedFulltextIndexDictionaryItem, TqxBaseFulltextIndexDictionaryItem)

public:
    explicit TqxNumberedFulltextIndexDictionaryItem(TqxPersistent* aParent)
        : TqxBaseFulltextIndexDictionaryItem(aParent) {}

    int32_t Number() const { return nfidiNumber; }
    // The hub's name for the member; empty outside a hub.
    std::u16string Name() const;

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // The number read must be the member's position.
    void LoadFromReader(TqxReader& aReader) override;

private:
    friend class TqxTokenHubList;
    int32_t nfidiNumber = 0;
};

// The named members of a hub, in order, owned.
class TqxTokenHubList {
public:
    struct Entry {
        std::u16string name;
        std::unique_ptr<TqxNumberedFulltextIndexDictionaryItem> member;
    };

    TqxTokenHubList() = default;
    TqxTokenHubList(const TqxTokenHubList&) = delete;
    TqxTokenHubList& operator=(const TqxTokenHubList&) = delete;
    ~TqxTokenHubList();

    int32_t Count() const { return int32_t(thlEntries.size()); }
    // A position outside the list raises EListError.
    TqxNumberedFulltextIndexDictionaryItem* Member(int32_t aPosition) const;
    const std::u16string& Name(int32_t aPosition) const;
    // -1 when absent (names ignoring case).
    int32_t IndexOfName(std::u16string_view aName) const;
    int32_t IndexOf(const TqxNumberedFulltextIndexDictionaryItem* aMember) const;
    // Appends and numbers the member.
    void Append(std::u16string_view aName,
                std::unique_ptr<TqxNumberedFulltextIndexDictionaryItem> aMember);
    // Frees the member and renumbers those after it; outside the list
    // nothing.
    void Remove(int32_t aPosition);
    // From the last member to the first.
    void Clear();

private:
    std::vector<Entry> thlEntries;
};

// Implemented by the hubs: their name for a member.
class IqxTokenHub {
public:
    virtual const TqxTokenHubList& HubList() const = 0;

protected:
    ~IqxTokenHub() = default;
};

class TqxBaseTokenSourceDescriptor : public TqxNumberedFulltextIndexDictionaryItem {
    QX_CLASS(TqxBaseTokenSourceDescriptor, TqxNumberedFulltextIndexDictionaryItem)

public:
    explicit TqxBaseTokenSourceDescriptor(TqxPersistent* aParent)
        : TqxNumberedFulltextIndexDictionaryItem(aParent) {}

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

// ---- Token extractors -------------------------------------------------------------------

class TqxBaseTokenExtractorDescriptor : public TqxBaseTokenSourceDescriptor,
                                        public TqxTokenFilterHubOwner {
public:
    using ClassRefType = TqxClassOf<TqxBaseTokenExtractorDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTokenExtractorDescriptor, TqxBaseTokenSourceDescriptor)

public:
    // Creates the extractor's own filter hub.
    explicit TqxBaseTokenExtractorDescriptor(TqxPersistent* aParent);
    ~TqxBaseTokenExtractorDescriptor() override;

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

class TqxTokenExtractorHubDescriptor : public TqxBaseTokenExtractorDescriptor, public IqxTokenHub {
    QX_CLASS(TqxTokenExtractorHubDescriptor, TqxBaseTokenExtractorDescriptor)

public:
    explicit TqxTokenExtractorHubDescriptor(TqxPersistent* aParent)
        : TqxBaseTokenExtractorDescriptor(aParent) {}
    ~TqxTokenExtractorHubDescriptor() override;

    const TqxTokenHubList& HubList() const override { return tehdTokenExtractors; }
    int32_t TokenExtractorCount() const { return tehdTokenExtractors.Count(); }
    TqxBaseTokenExtractorDescriptor* TokenExtractor(int32_t aPosition) const;
    const std::u16string& TokenExtractorName(int32_t aPosition) const {
        return tehdTokenExtractors.Name(aPosition);
    }
    // Read-only check, name rule (qxeInvalidName), a name in use raises qxeNameNotUnique; aClass
    // nullptr: TqxFieldTokenExtractorDescriptor.
    TqxBaseTokenExtractorDescriptor* AddTokenExtractor(std::u16string_view aName,
                                                       const TqxClass* aClass = nullptr);
    // The trimmed name, or when empty the field's name (qxeInvalidDescriptorNumber "Invalid field
    // number: %d" outside the fields); a field extractor on the field.
    TqxBaseTokenExtractorDescriptor* AddFieldTokenExtractor(int32_t aFieldNumber,
                                                            std::u16string_view aName = {},
                                                            const TqxClass* aClass = nullptr);
    // A nested hub (nullptr: TqxTokenExtractorHubDescriptor).
    TqxTokenExtractorHubDescriptor* AddTokenExtractorHub(std::u16string_view aName,
                                                         const TqxClass* aClass = nullptr);
    void RemoveTokenExtractor(TqxBaseTokenExtractorDescriptor* aExtractor);
    void RemoveTokenExtractor(std::u16string_view aName);
    void RemoveTokenExtractor(int32_t aPosition);
    void Clear();

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // A hub nested deeper than qxMaxTokenHubDepth raises qxeIncompatibleStream (qxeInvalidParameter
    // when added).
    void LoadFromReader(TqxReader& aReader) override;

private:
    TqxTokenHubList tehdTokenExtractors;
};

class TqxFieldTokenExtractorDescriptor : public TqxBaseTokenExtractorDescriptor {
    QX_CLASS(TqxFieldTokenExtractorDescriptor, TqxBaseTokenExtractorDescriptor)

public:
    // Follows the renumbering of the table's fields.
    explicit TqxFieldTokenExtractorDescriptor(TqxPersistent* aParent);
    ~TqxFieldTokenExtractorDescriptor() override;

    int32_t FieldNumber() const { return ftedFieldNumber; }
    // Read-only check; -1 always passes; with a related fields list another
    // value must be one of its fields (qxeInvalidDescriptorNumber "Invalid field number: %d").
    void SetFieldNumber(int32_t aNumber);
    // nullptr for -1 or without fields.
    TqxFieldDescriptor* Field();

    // Refuses the removal of its field (qxeObjectInUse).
    void diFieldNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    int32_t ftedFieldNumber = -1;
    bool ftedNotifyRegistered = false;
};

// ---- Token filters ----------------------------------------------------------------------

class TqxBaseTokenFilterDescriptor : public TqxBaseTokenSourceDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxBaseTokenFilterDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTokenFilterDescriptor, TqxBaseTokenSourceDescriptor)

public:
    explicit TqxBaseTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseTokenSourceDescriptor(aParent) {}

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

class TqxTokenFilterHubDescriptor : public TqxBaseTokenFilterDescriptor, public IqxTokenHub {
    QX_CLASS(TqxTokenFilterHubDescriptor, TqxBaseTokenFilterDescriptor)

public:
    explicit TqxTokenFilterHubDescriptor(TqxPersistent* aParent)
        : TqxBaseTokenFilterDescriptor(aParent) {}
    ~TqxTokenFilterHubDescriptor() override;

    const TqxTokenHubList& HubList() const override { return tfhdTokenFilters; }
    int32_t TokenFilterCount() const { return tfhdTokenFilters.Count(); }
    TqxBaseTokenFilterDescriptor* TokenFilter(int32_t aPosition) const;
    const std::u16string& TokenFilterName(int32_t aPosition) const {
        return tfhdTokenFilters.Name(aPosition);
    }
    // Read-only check; an empty name becomes "Default"; name rule (qxeInvalidName), a
    // name in use raises qxeNameNotUnique; aClass nullptr:
    // TqxWideCharSeparatorTokenFilterDescriptor.
    TqxBaseTokenFilterDescriptor* AddTokenFilter(std::u16string_view aName,
                                                 const TqxClass* aClass = nullptr);
    void RemoveTokenFilter(TqxBaseTokenFilterDescriptor* aFilter);
    void RemoveTokenFilter(std::u16string_view aName);
    void RemoveTokenFilter(int32_t aPosition);
    void Clear();

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    TqxTokenHubList tfhdTokenFilters;
};

class TqxBaseSeparatorTokenFilterDescriptor : public TqxBaseTokenFilterDescriptor {
    QX_CLASS(TqxBaseSeparatorTokenFilterDescriptor, TqxBaseTokenFilterDescriptor)

public:
    explicit TqxBaseSeparatorTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseTokenFilterDescriptor(aParent) {}

    int32_t SeparatorDistance() const { return bstfsSeparatorDistance; }
    void SetSeparatorDistance(int32_t aValue);

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    int32_t bstfsSeparatorDistance = 1;
};

class TqxWideCharSeparatorTokenFilterDescriptor : public TqxBaseSeparatorTokenFilterDescriptor {
    QX_CLASS(TqxWideCharSeparatorTokenFilterDescriptor, TqxBaseSeparatorTokenFilterDescriptor)

public:
    explicit TqxWideCharSeparatorTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseSeparatorTokenFilterDescriptor(aParent) {}

    char16_t SeparatorChar() const { return wcstfsSeparatorChar; }
    void SetSeparatorChar(char16_t aValue);

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // A code unit outside 0..65535 raises 15498.
    void LoadFromReader(TqxReader& aReader) override;

private:
    char16_t wcstfsSeparatorChar = u' ';
};

class TqxCategorySeparatorTokenFilterDescriptor : public TqxBaseSeparatorTokenFilterDescriptor {
    QX_CLASS(TqxCategorySeparatorTokenFilterDescriptor, TqxBaseSeparatorTokenFilterDescriptor)

public:
    explicit TqxCategorySeparatorTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseSeparatorTokenFilterDescriptor(aParent),
          cstfsSeparatorCategories(qxDefaultSeparatorCategories()) {}

    const TqxCharacterCategories& SeparatorCategories() const { return cstfsSeparatorCategories; }
    void SetSeparatorCategories(const TqxCharacterCategories& aValue);

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    TqxCharacterCategories cstfsSeparatorCategories;
};

class TqxBaseLocaleMappingTokenFilterDescriptor : public TqxBaseTokenFilterDescriptor {
    QX_CLASS(TqxBaseLocaleMappingTokenFilterDescriptor, TqxBaseTokenFilterDescriptor)

public:
    explicit TqxBaseLocaleMappingTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseTokenFilterDescriptor(aParent) {}

    // The locale mapping flags.
    virtual uint32_t Flags() const = 0;

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

class TqxLowercaseLocaleMappingTokenFilterDescriptor
    : public TqxBaseLocaleMappingTokenFilterDescriptor {
    QX_CLASS(TqxLowercaseLocaleMappingTokenFilterDescriptor,
             TqxBaseLocaleMappingTokenFilterDescriptor)

public:
    explicit TqxLowercaseLocaleMappingTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseLocaleMappingTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return qxLCMAP_LOWERCASE; }
};

class TqxUppercaseLocaleMappingTokenFilterDescriptor
    : public TqxBaseLocaleMappingTokenFilterDescriptor {
    QX_CLASS(TqxUppercaseLocaleMappingTokenFilterDescriptor,
             TqxBaseLocaleMappingTokenFilterDescriptor)

public:
    explicit TqxUppercaseLocaleMappingTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseLocaleMappingTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return qxLCMAP_UPPERCASE; }
};

class TqxCustomLocaleMappingTokenFilterDescriptor
    : public TqxBaseLocaleMappingTokenFilterDescriptor {
    QX_CLASS(TqxCustomLocaleMappingTokenFilterDescriptor, TqxBaseLocaleMappingTokenFilterDescriptor)

public:
    explicit TqxCustomLocaleMappingTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseLocaleMappingTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return clmtfdFlags; }
    void SetFlags(uint32_t aFlags);

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    uint32_t clmtfdFlags = 0;
};

class TqxBaseFoldStringTokenFilterDescriptor : public TqxBaseTokenFilterDescriptor {
    QX_CLASS(TqxBaseFoldStringTokenFilterDescriptor, TqxBaseTokenFilterDescriptor)

public:
    explicit TqxBaseFoldStringTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseTokenFilterDescriptor(aParent) {}

    // The string folding flags.
    virtual uint32_t Flags() const = 0;

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

class TqxPreComposeFoldStringTokenFilterDescriptor : public TqxBaseFoldStringTokenFilterDescriptor {
    QX_CLASS(TqxPreComposeFoldStringTokenFilterDescriptor, TqxBaseFoldStringTokenFilterDescriptor)

public:
    explicit TqxPreComposeFoldStringTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseFoldStringTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return qxMAP_PRECOMPOSED; }
};

class TqxDecomposeFoldStringTokenFilterDescriptor : public TqxBaseFoldStringTokenFilterDescriptor {
    QX_CLASS(TqxDecomposeFoldStringTokenFilterDescriptor, TqxBaseFoldStringTokenFilterDescriptor)

public:
    explicit TqxDecomposeFoldStringTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseFoldStringTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return qxMAP_COMPOSITE; }
};

class TqxCustomFoldStringTokenFilterDescriptor : public TqxBaseFoldStringTokenFilterDescriptor {
    QX_CLASS(TqxCustomFoldStringTokenFilterDescriptor, TqxBaseFoldStringTokenFilterDescriptor)

public:
    explicit TqxCustomFoldStringTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseFoldStringTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return cfstfdFlags; }
    void SetFlags(uint32_t aFlags);

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    uint32_t cfstfdFlags = 0;
};

// ---- Token indices ------------------------------------------------------------------------

class TqxBaseTokenIndexDescriptor : public TqxNumberedFulltextIndexDictionaryItem,
                                    public TqxTokenFilterHubOwner {
public:
    using ClassRefType = TqxClassOf<TqxBaseTokenIndexDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTokenIndexDescriptor, TqxNumberedFulltextIndexDictionaryItem)

public:
    // Creates the token index's own filter hub.
    explicit TqxBaseTokenIndexDescriptor(TqxPersistent* aParent);
    ~TqxBaseTokenIndexDescriptor() override;

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

class TqxTokenIndexHubDescriptor : public TqxBaseTokenIndexDescriptor, public IqxTokenHub {
    QX_CLASS(TqxTokenIndexHubDescriptor, TqxBaseTokenIndexDescriptor)

public:
    explicit TqxTokenIndexHubDescriptor(TqxPersistent* aParent)
        : TqxBaseTokenIndexDescriptor(aParent) {}
    ~TqxTokenIndexHubDescriptor() override;

    const TqxTokenHubList& HubList() const override { return tihdTokenIndexes; }
    int32_t TokenIndexCount() const { return tihdTokenIndexes.Count(); }
    TqxBaseTokenIndexDescriptor* TokenIndex(int32_t aPosition) const;
    const std::u16string& TokenIndexName(int32_t aPosition) const {
        return tihdTokenIndexes.Name(aPosition);
    }
    // Read-only check; an empty name becomes "Default"; name rule (qxeInvalidName), a
    // name in use raises qxeNameNotUnique; aClass nullptr:
    // TqxBitArrayTokenIndexDescriptor.
    TqxBaseTokenIndexDescriptor* AddTokenIndex(std::u16string_view aName,
                                               const TqxClass* aClass = nullptr);
    void RemoveTokenIndex(TqxBaseTokenIndexDescriptor* aIndex);
    void RemoveTokenIndex(std::u16string_view aName);
    void RemoveTokenIndex(int32_t aPosition);
    void Clear();

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    TqxTokenHubList tihdTokenIndexes;
};

class TqxBitArrayTokenIndexDescriptor : public TqxBaseTokenIndexDescriptor {
    QX_CLASS(TqxBitArrayTokenIndexDescriptor, TqxBaseTokenIndexDescriptor)

public:
    explicit TqxBitArrayTokenIndexDescriptor(TqxPersistent* aParent);
    ~TqxBitArrayTokenIndexDescriptor() override;

    TqxBaseBitArrayStorageHandlerDescriptor* BitArrayStorageHandler() const {
        return batidBitArrayStorageHandler.get();
    }
    // Read-only check; replaces the handler (nullptr:
    // TqxSimpleBitArrayStorageHandlerDescriptor).
    TqxBaseBitArrayStorageHandlerDescriptor*
    AddBitArrayStorageHandler(const TqxClass* aClass = nullptr);
    void RemoveBitArrayStorageHandler();

    int32_t MaxTokenSize() const { return batidMaxTokenSize; }
    // Read-only check; clamped to 1..1024.
    void SetMaxTokenSize(int32_t aValue);
    bool PerFieldIndex() const { return batidPerFieldIndex; }
    void SetPerFieldIndex(bool aValue);
    bool PerLocationIndex() const { return batidPerLocationIndex; }
    void SetPerLocationIndex(bool aValue);
    bool SegmentIndex() const { return batidSegmentIndex; }
    void SetSegmentIndex(bool aValue);

    // "<full-text index>$<token index>" and the same with "$Reverse".
    std::u16string IndexName() const;
    std::u16string ReverseIndexName() const;
    // The index of that name in the token indices; nullptr when none.
    TqxIndexDescriptor* IndexDescriptor();
    TqxIndexDescriptor* ReverseIndexDescriptor();
    // Read-only check; replaces the index of that kind by a new one in the
    // token indices on file aFileNumber (aKeyClass nullptr:
    // TqxBitArrayTokenKeyDescriptor), its key set from the token index and
    // its used locale.
    TqxIndexDescriptor* AddIndex(int32_t aFileNumber, const TqxClass* aKeyClass = nullptr,
                                 const TqxClass* aIndexClass = nullptr);
    TqxIndexDescriptor* AddReverseIndex(int32_t aFileNumber, const TqxClass* aKeyClass = nullptr,
                                        const TqxClass* aIndexClass = nullptr);
    void RemoveIndex();
    void RemoveReverseIndex();

    // Brings the keys of its indices in line with it (qxeDictionaryReadOnly on a read-only
    // dictionary when they differ) and adds the default storage handler.
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    TqxIndexDescriptor* AddTokenIndexOfKind(bool aReverse, int32_t aFileNumber,
                                            const TqxClass* aKeyClass, const TqxClass* aIndexClass);
    void AdjustKey(TqxIndexDescriptor* aIndex, bool aReverse);

    std::unique_ptr<TqxBaseBitArrayStorageHandlerDescriptor> batidBitArrayStorageHandler;
    int32_t batidMaxTokenSize = qxDefaultMaxTokenSize;
    bool batidPerFieldIndex = false;
    bool batidPerLocationIndex = true;
    bool batidSegmentIndex = false;
};

class TqxMainIndexTokenIndexDescriptor : public TqxBaseTokenIndexDescriptor {
    QX_CLASS(TqxMainIndexTokenIndexDescriptor, TqxBaseTokenIndexDescriptor)

public:
    // Follows the renumbering of the table's indices.
    explicit TqxMainIndexTokenIndexDescriptor(TqxPersistent* aParent);
    ~TqxMainIndexTokenIndexDescriptor() override;

    int32_t MainIndexNumber() const { return mitidMainIndexNumber; }
    // Read-only check; a non-negative value must be a main index (qxeIndexDoesNotExist) with
    // a main-index token key (qxeInvalidDescriptor).
    void SetMainIndexNumber(int32_t aNumber);
    // The main index at the (checked) number; nullptr for -1.
    TqxIndexDescriptor* MainIndex();
    bool IgnoreCase() const { return mitidIgnoreCase; }
    void SetIgnoreCase(bool aValue);

    // Refuses the removal of its main index (qxeObjectInUse).
    void diIndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override;
    // Brings the key's locale and flags in line (qxeDictionaryReadOnly on a read-only
    // dictionary when they differ).
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    TqxIndexDescriptor* CheckMainIndex(int32_t aNumber, bool aRequired);

    int32_t mitidMainIndexNumber = -1;
    bool mitidIgnoreCase = true;
    bool mitidNotifyRegistered = false;
};

// ---- Token keys ---------------------------------------------------------------------------

// The key of a bit-array token index: 2 x MaxTokenSize + 6 bytes, 2 less
// without PerFieldIndex; never null.
class TqxBitArrayTokenKeyDescriptor : public TqxBaseKeyDescriptor {
    QX_CLASS(TqxBitArrayTokenKeyDescriptor, TqxBaseKeyDescriptor)

public:
    explicit TqxBitArrayTokenKeyDescriptor(TqxPersistent* aParent)
        : TqxBaseKeyDescriptor(aParent) {}

    int32_t MaxTokenSize() const { return batkdMaxTokenSize; }
    void SetMaxTokenSize(int32_t aValue);
    bool PerFieldIndex() const { return batkdPerFieldIndex; }
    void SetPerFieldIndex(bool aValue);
    bool Reverse() const { return batkdReverse; }
    void SetReverse(bool aValue);
    uint32_t Locale() const { return batkdLocale; }
    void SetLocale(uint32_t aValue);
    uint32_t Flags() const { return batkdFlags; }
    void SetFlags(uint32_t aValue);

    int32_t KeyLength() override;
    bool CanContainNulls() override { return false; }
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // Damaged data raises 15498.
    void LoadFromReader(TqxReader& aReader) override;

private:
    int32_t batkdMaxTokenSize = qxDefaultMaxTokenSize;
    bool batkdPerFieldIndex = false;
    bool batkdReverse = false;
    uint32_t batkdLocale = 0;
    uint32_t batkdFlags = 0;
};

// The token key inside one of the table's main indices: 2 x MaxTokenSize + 6
// bytes, 4 less without IncludeLocation; never null.
class TqxMainIndexTokenKeyDescriptor : public TqxBaseKeyDescriptor {
    QX_CLASS(TqxMainIndexTokenKeyDescriptor, TqxBaseKeyDescriptor)

public:
    explicit TqxMainIndexTokenKeyDescriptor(TqxPersistent* aParent)
        : TqxBaseKeyDescriptor(aParent) {}

    int32_t MaxTokenSize() const { return mitkdMaxTokenSize; }
    void SetMaxTokenSize(int32_t aValue);
    bool IncludeLocation() const { return mitkdIncludeLocation; }
    void SetIncludeLocation(bool aValue);
    uint32_t Locale() const { return mitkdLocale; }
    void SetLocale(uint32_t aValue);
    uint32_t Flags() const { return mitkdFlags; }
    void SetFlags(uint32_t aValue);

    int32_t KeyLength() override;
    bool CanContainNulls() override { return false; }
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    // IncludeLocation for a client below 20700 raises 12039.
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // Damaged data raises 15498.
    void LoadFromReader(TqxReader& aReader) override;

private:
    int32_t mitkdMaxTokenSize = qxDefaultMaxTokenSize;
    bool mitkdIncludeLocation = false;
    uint32_t mitkdLocale = 0;
    uint32_t mitkdFlags = 0;
};

// ---- Bit-array storage handlers -------------------------------------------------------------

class TqxBaseBitArrayStorageHandlerDescriptor : public TqxBaseFulltextIndexDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseBitArrayStorageHandlerDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseBitArrayStorageHandlerDescriptor,
                         TqxBaseFulltextIndexDictionaryItem)

public:
    explicit TqxBaseBitArrayStorageHandlerDescriptor(TqxPersistent* aParent)
        : TqxBaseFulltextIndexDictionaryItem(aParent) {}

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

class TqxSimpleBitArrayStorageHandlerDescriptor : public TqxBaseBitArrayStorageHandlerDescriptor {
    QX_CLASS(TqxSimpleBitArrayStorageHandlerDescriptor, TqxBaseBitArrayStorageHandlerDescriptor)

public:
    explicit TqxSimpleBitArrayStorageHandlerDescriptor(TqxPersistent* aParent)
        : TqxBaseBitArrayStorageHandlerDescriptor(aParent) {}

    // Adds the full-text descriptor's BLOB descriptor when it is missing.
    void CheckValid(bool aForBuild) override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

// Registers the full-text classes in their families (the full-text
// descriptor with the custom descriptors, the token indices with the indices,
// the token keys with the keys); later calls do nothing until
// qxUnregisterFulltextDescriptorClasses.
void qxRegisterFulltextDescriptorClasses();
void qxUnregisterFulltextDescriptorClasses();
