// The index descriptor: one index of a table.
//
// An index has a name (the name rule, code qxeInvalidIndexName), the name of the index
// engine that maintains it ("ma2uNckohgq" by default), a description, the
// number of the file that holds it, a duplicates rule and a key descriptor
// (qxsdKeyDescriptor.h) that it owns. Its number is its position in the
// indices list (qxsdIndicesDescriptor.h), or is given to a standalone index.
//
// Index body, after the item head (name and number are written ahead of it by
// the indices list):
//   Integer version: 1, or 2 for idNull (clients from 20400 only)
//   String  index engine, String description
//   v1: Boolean (true: idAll, false: idNone); v2: Integer rule (0 idNone,
//       1 idNull, 2 idAll)
//   the key descriptor's stream (its class is known: made with the index)
//
// Standalone form (an index that travels without its dictionary):
//   String index class, String key class, Integer number, String name,
//   Integer file number, then the item head and the index body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sd/descriptors/qxsdDictionaryItem.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"

class TqxFileDescriptor;
class TqxBaseTableDescriptor;

QX_DECLARE_EXCEPTION(EqxIndexDescriptorException, EqxDictionaryItemException);

// The default engine of indices and of the indices list.
inline constexpr char16_t qxDefaultIndexEngine[] = u"ma2uNckohgq";

enum TqxIndexDups : uint8_t {
    idNone, // no duplicate keys
    idNull, // duplicates only among keys that contain a null
    idAll   // duplicates allowed
};

class TqxIndexDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxIndexDescriptor, TqxPersistent*, std::u16string_view,
                                    int32_t, const TqxClass*>;
    QX_CLASS_FAMILY_ROOT(TqxIndexDescriptor, TqxDictionaryItem)

public:
    // Name rule (qxeInvalidIndexName); joins the files descriptor's renumbering list; makes
    // the key of aKeyClass (nullptr: TqxCompKeyDescriptor).
    TqxIndexDescriptor(TqxPersistent* aParent, std::u16string_view aName, int32_t aFileNumber,
                       const TqxClass* aKeyClass);
    ~TqxIndexDescriptor() override;

    // An index without a parent (nothing is checked against files).
    static std::unique_ptr<TqxIndexDescriptor>
    CreateStandalone(int32_t aNumber, std::u16string_view aName, int32_t aFileNumber,
                     const TqxClass* aKeyClass, const TqxClass* aIndexClass = nullptr);
    void SaveStandalone(TqxWriter& aWriter, int32_t aClientVersion) const;
    // Unknown classes: qxeUnsupportedDescriptor with "IndexDescriptor" or "KeyDescriptor".
    static std::unique_ptr<TqxIndexDescriptor> CreateStandaloneFromReader(TqxReader& aReader);

    const std::u16string& Name() const { return idName; }
    const std::u16string& IndexEngine() const { return idIndexEngine; }
    void SetIndexEngine(std::u16string_view aName);
    const std::u16string& Description() const { return idDesc; }
    void SetDescription(std::u16string_view aDesc);
    int32_t FileNumber() const { return idFileNumber; }
    void SetFileNumber(int32_t aNumber);
    TqxIndexDups Dups() const { return idDups; }
    void SetDups(TqxIndexDups aDups);
    int32_t Number() const { return idNumber; }
    TqxBaseKeyDescriptor* KeyDescriptor() const { return idKeyDescriptor.get(); }
    // The file that holds the index; nullptr without a files descriptor.
    TqxFileDescriptor* IndexFile();

    virtual bool IsValidFor(TqxBaseTableDescriptor& aTable);

    void diFileNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
    void CheckValid(bool aForBuild) override;
    // Name, description, engine (ignoring case), file number, duplicates
    // rule and key; not the number.
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

private:
    friend class TqxBaseIndicesDescriptor;

    std::u16string idName;
    std::u16string idIndexEngine = qxDefaultIndexEngine;
    std::u16string idDesc;
    int32_t idFileNumber;
    std::unique_ptr<TqxBaseKeyDescriptor> idKeyDescriptor;
    TqxIndexDups idDups = idNone;
    int32_t idNumber = 0;
    bool notifyRegistered_ = false;
};
