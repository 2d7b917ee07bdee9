// Token indices: where tokens are held (bit-array token indices, or a token
// key in one of the table's main indices), and their hub; each token index
// has its own filter hub.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sd/descriptors/qxsdBitArrayStorageHandlers.h"
#include "engine/sd/text/qxsdTokenFilters.h"
#include "engine/sd/text/qxsdTokenKeys.h"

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

class TqxTokenIndexHubDescriptor
    : public TqxTokenHub<TqxTokenIndexHubDescriptor, TqxBaseTokenIndexDescriptor,
                         TqxBaseTokenIndexDescriptor> {
    QX_CLASS(TqxTokenIndexHubDescriptor, TqxBaseTokenIndexDescriptor)

public:
    explicit TqxTokenIndexHubDescriptor(TqxPersistent* aParent)
        : TqxTokenHub(aParent, u"TokenIndexDescriptor") {}
    ~TqxTokenIndexHubDescriptor() override;

    const TqxTokenHubList& HubList() const override { return tihdTokenIndexes; }
    int32_t TokenIndexCount() const { return tihdTokenIndexes.Count(); }
    TqxBaseTokenIndexDescriptor* TokenIndex(int32_t aPosition) const { return MemberAt(aPosition); }
    const std::u16string& TokenIndexName(int32_t aPosition) const {
        return tihdTokenIndexes.Name(aPosition);
    }
    // Read-only check; an empty name becomes "Default"; name rule (qxeInvalidName), a
    // name in use raises qxeNameNotUnique; aClass nullptr:
    // TqxBitArrayTokenIndexDescriptor.
    TqxBaseTokenIndexDescriptor* AddTokenIndex(std::u16string_view aName,
                                               const TqxClass* aClass = nullptr);
    void RemoveTokenIndex(TqxBaseTokenIndexDescriptor* aIndex) { RemoveMember(aIndex); }
    void RemoveTokenIndex(std::u16string_view aName) { RemoveMember(aName); }
    void RemoveTokenIndex(int32_t aPosition) { RemoveMember(aPosition); }

protected:
    TqxTokenHubList& Members() override { return tihdTokenIndexes; }
    TqxBaseTokenIndexDescriptor* AddHubMember(std::u16string_view aName,
                                              const TqxClass* aClass) override {
        return AddTokenIndex(aName, aClass);
    }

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
    bool notifyRegistered_ = false;
};
