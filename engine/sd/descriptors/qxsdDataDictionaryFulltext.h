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
#include <string_view>
#include <vector>

#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdFulltextIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"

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

// descriptor with the custom descriptors, the token indices with the indices,
// the token keys with the keys); later calls do nothing until
// qxUnregisterFulltextDescriptorClasses.
void qxRegisterFulltextDescriptorClasses();
void qxUnregisterFulltextDescriptorClasses();
