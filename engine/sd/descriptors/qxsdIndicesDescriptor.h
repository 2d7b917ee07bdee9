// Indices descriptors: the ordered list of a table's indices.
//
// TqxBaseIndicesDescriptor keeps every index's number equal to its position
// and tells the registered items before and after every renumbering (an
// addition has old -1, a removal new -1), so that items holding an index
// number follow it or refuse the change (a refusal before the change leaves
// the list as it was). TqxMainIndicesDescriptor, the table's list, adds the
// default index, which follows every renumbering:
//
//   old = d                                   d becomes new (-1: removed)
//   0 <= old < d and (new < 0 or new >= d)    d - 1
//   (old < 0 or old > d) and 0 <= new <= d    d + 1
//   then, with indices and d < 0:             d becomes 0
//
// A table may have at most 256 indices (checked at validation, qxeTooManyIndexes).
//
// Body, after the item head (clients from 20000 on):
//   Integer 1, String indices engine, Integer count, per index: String index
//   class, String key class, String name, Integer file number, the index's
//   stream; the main list then adds Integer 1, Integer default index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sd/descriptors/qxsdDictionaryItem.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"

QX_DECLARE_EXCEPTION(EqxBaseIndicesDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxMainIndicesDescriptorException, EqxBaseIndicesDescriptorException);

// The most indices a table may have.
inline constexpr int32_t qxMaxIndexCount = 256;

class TqxBaseIndicesDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseIndicesDescriptor, TqxPersistent*, std::string_view>;
    QX_CLASS_FAMILY_ROOT(TqxBaseIndicesDescriptor, TqxDictionaryItem)

public:
    // aHeaderSection: the table file header section of the indices engine.
    TqxBaseIndicesDescriptor(TqxPersistent* aParent, std::string_view aHeaderSection);
    ~TqxBaseIndicesDescriptor() override;

    const std::string& HeaderSection() const { return bidHeaderSection; }
    const std::u16string& IndicesEngine() const { return bidIndicesEngine; }
    void SetIndicesEngine(std::u16string_view aName);
    int32_t IndexCount() const { return int32_t(IndexDescriptor.size()); }
    TqxIndexDescriptor* Index(int32_t aPosition) const {
        return IndexDescriptor[size_t(aPosition)].get();
    }

    // Default classes of new indices and their keys.
    virtual const TqxBaseKeyDescriptor::ClassRefType& KeyDescriptorClass() const;
    virtual const TqxIndexDescriptor::ClassRefType& IndexDescriptorClass() const;

    // Read-only check, name rule (qxeInvalidIndexName), no index of that name
    // (qxeIndexAlreadyExists), file number within the related files (qxeInvalidDescriptorNumber);
    // appended and announced.
    TqxIndexDescriptor* AddIndex(std::u16string_view aName, int32_t aFileNumber, TqxIndexDups aDups,
                                 std::u16string_view aDesc, const TqxClass* aKeyClass = nullptr,
                                 const TqxClass* aIndexClass = nullptr);
    // aDups false: idNone, true: idAll.
    TqxIndexDescriptor* AddIndex(std::u16string_view aName, int32_t aFileNumber, bool aDups,
                                 std::u16string_view aDesc, const TqxClass* aKeyClass = nullptr,
                                 const TqxClass* aIndexClass = nullptr);
    // Adds a copy of aSource, which is left untouched: the copy keeps the
    // identity it drew when it was made. When the copy cannot be read back it
    // is removed again and the error passes on.
    TqxIndexDescriptor* AddIndex(const TqxIndexDescriptor& aSource);
    TqxIndexDescriptor* InsertIndexAt(int32_t aPosition, std::u16string_view aName,
                                      int32_t aFileNumber, TqxIndexDups aDups,
                                      std::u16string_view aDesc,
                                      const TqxClass* aKeyClass = nullptr,
                                      const TqxClass* aIndexClass = nullptr);
    TqxIndexDescriptor* InsertIndexAt(int32_t aPosition, std::u16string_view aName,
                                      int32_t aFileNumber, bool aDups, std::u16string_view aDesc,
                                      const TqxClass* aKeyClass = nullptr,
                                      const TqxClass* aIndexClass = nullptr);
    void MoveIndex(int32_t aFrom, int32_t aTo);
    // A position outside the list does nothing.
    void RemoveIndex(int32_t aPosition);
    // By name, ignoring case; nothing when absent.
    void RemoveIndex(std::u16string_view aName);
    virtual void Clear(bool aNotify);
    // Reads one index entry (index class, key class, name, file number, the
    // index's own stream) and appends the index without notification.
    TqxIndexDescriptor* LoadIndexEntry(TqxReader& aReader);

    // -1 when no index has the name (ignoring case).
    int32_t GetIndexFromName(std::u16string_view aIndexName) const;
    TqxIndexDescriptor* GetDescriptorFromName(std::u16string_view aIndexName) const;

    // Tells every registered item, in registration order.
    virtual void IndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew);
    void bidAddIndexChangeNotify(TqxDictionaryItem* aItem);
    void bidRemoveIndexChangeNotify(TqxDictionaryItem* aItem);

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

private:
    TqxIndexDescriptor* CreateIndex(const TqxClass* aIndexClass, std::u16string_view aName,
                                    int32_t aFileNumber, const TqxClass* aKeyClass);
    void CheckNewIndex(std::u16string_view aName, int32_t aFileNumber) const;
    void Renumber(int32_t aFrom);
    [[noreturn]] void OutOfBounds(int32_t aPosition) const;

    std::string bidHeaderSection;
    std::unique_ptr<std::vector<TqxDictionaryItem*>> bidIndexChangeNotifies;
    std::vector<std::unique_ptr<TqxIndexDescriptor>> IndexDescriptor;
    std::u16string bidIndicesEngine = qxDefaultIndexEngine;
};

class TqxMainIndicesDescriptor : public TqxBaseIndicesDescriptor {
public:
    QX_CLASS_FAMILY_ROOT(TqxMainIndicesDescriptor, TqxBaseIndicesDescriptor)

public:
    TqxMainIndicesDescriptor(TqxPersistent* aParent, std::string_view aHeaderSection);

    int32_t DefaultIndex() const { return midDefaultIndex; }
    // Read-only check; without indices -1, a negative value 0, a value past
    // the last index raises qxeInvalidDescriptorNumber "Invalid default index number: %d".
    void SetDefaultIndex(int32_t aValue);

    void Clear(bool aNotify) override;
    // The registered items hear of it; after the change the default index
    // follows (see the unit's head).
    void IndexNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

private:
    int32_t midDefaultIndex = -1;
};
