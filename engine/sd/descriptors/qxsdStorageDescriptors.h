// Storage descriptors: which storage engines a table uses, and where.
//
// The storage layer looks every engine name up in its engine registry and
// hands the engine its descriptor; the descriptors only keep, check and
// stream the settings. A table owns one record, one BLOB and one
// auto-increment descriptor, the dictionary the stream descriptor. Record,
// BLOB and auto-increment descriptors name a file by number and follow the
// table's file renumbering; the header section (the engine's part of the
// file header) is given by the owner and is not part of the stream body.
//
// Stream bodies, after the item head (a reader refuses unlisted versions
// with qxeIncompatibleStream):
//   block heap          Integer 1, String engine
//   heap                Integer 1 (clients below 20000) or 2, String engine,
//                       Boolean block heap follows [String class, body]
//   record              Integer 1 or 2, String engine, version 2: Integer file
//   record compression  Integer 1, String engine
//   heap record         record body, Integer 1 or 3, Boolean heap follows
//                       [String class, body], version 3: Boolean compression
//                       follows [String class, body]
//   BLOB                Integer 1 or 2, String engine, version 2: Integer file
//   heap BLOB           BLOB body, Integer 1 or 2, Boolean heap follows
//                       [String class, body]
//   auto-increment      Integer 1, String engine, Integer file
//   advanced auto-inc.  auto-increment body, Integer 2, Integer initial
//                       value, Integer step (version 1: stored value, step;
//                       the initial value is their sum)
//   stream              Integer 1, String engine
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sd/descriptors/qxsdDictionaryItem.h"

QX_DECLARE_EXCEPTION(EqxBaseBlockHeapDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxBaseHeapDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxBaseRecordDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxHeapRecordDescriptorException, EqxBaseRecordDescriptorException);
QX_DECLARE_EXCEPTION(EqxBaseRecordCompressionDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxBaseBlobDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxHeapBlobDescriptorException, EqxBaseBlobDescriptorException);
QX_DECLARE_EXCEPTION(EqxBaseAutoIncDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxAdvAutoIncDescriptorException, EqxBaseAutoIncDescriptorException);
QX_DECLARE_EXCEPTION(EqxBaseStreamDescriptorException, EqxDictionaryItemException);

// The storage layer's default engine, and the default record compression.
inline constexpr std::u16string_view qxDefaultStorageEngine = u"ma2uNckohgq";
inline constexpr std::u16string_view qxDefaultRecordCompressionEngine = u"Smart";

// 1 to 4294967295.
using TqxAutoIncStepRange = uint32_t;

class TqxBaseBlockHeapDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseBlockHeapDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseBlockHeapDescriptor, TqxDictionaryItem)

public:
    explicit TqxBaseBlockHeapDescriptor(TqxPersistent* aParent);

    const std::u16string& BlockHeapEngine() const { return bbhdBlockHeapEngine; }
    void SetBlockHeapEngine(std::u16string_view aEngine);

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::u16string bbhdBlockHeapEngine{qxDefaultStorageEngine};
};

class TqxBaseHeapDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseHeapDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseHeapDescriptor, TqxDictionaryItem)

public:
    explicit TqxBaseHeapDescriptor(TqxPersistent* aParent);
    ~TqxBaseHeapDescriptor() override;

    const std::u16string& HeapEngine() const { return bhdHeapEngine; }
    void SetHeapEngine(std::u16string_view aEngine);
    TqxBaseBlockHeapDescriptor* BlockHeapDescriptor() const { return bhdBlockHeapDescriptor.get(); }
    // Read-only check; replaces the block heap by a new one of the class
    // (nullptr: TqxBaseBlockHeapDescriptor).
    TqxBaseBlockHeapDescriptor* AddBlockHeapDescriptor(const TqxClass* aClass = nullptr);
    void RemoveBlockHeapDescriptor();

    // Adds the default block heap when there is none, then checks it.
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::u16string bhdHeapEngine{qxDefaultStorageEngine};
    std::unique_ptr<TqxBaseBlockHeapDescriptor> bhdBlockHeapDescriptor;
};

class TqxBaseRecordCompressionDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseRecordCompressionDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseRecordCompressionDescriptor, TqxDictionaryItem)

public:
    explicit TqxBaseRecordCompressionDescriptor(TqxPersistent* aParent);

    const std::u16string& RecordCompressionEngine() const { return brcdRecordCompressionEngine; }
    void SetRecordCompressionEngine(std::u16string_view aEngine);

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::u16string brcdRecordCompressionEngine{qxDefaultRecordCompressionEngine};
};

// Record, BLOB and auto-increment descriptors: an engine name, a file number
// that follows the table's file renumbering, and a header section.
class TqxFileStorageDescriptor : public TqxDictionaryItem {
    QX_CLASS(TqxFileStorageDescriptor, TqxDictionaryItem)

public:
    // Joins the renumbering list of the related files descriptor.
    TqxFileStorageDescriptor(TqxPersistent* aParent, std::string_view aHeaderSection);
    ~TqxFileStorageDescriptor() override;

    int32_t FileNumber() const { return fsFileNumber; }
    // Read-only check; with a related files descriptor the number must be
    // one of its files, else 9999.
    void SetFileNumber(int32_t aNumber);
    const std::string& HeaderSection() const { return fsHeaderSection; }

    // Refuses the removal of its own file (qxeObjectInUse); follows every other change.
    void diFileNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    // The record and BLOB body: version 1 for peers below 20000 (engine name
    // only), else version 2 with the file number.
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

protected:
    // "record", "blob" or "autoinc": the engine kind named by the refusal.
    virtual const char* fsEngineKind() const = 0;
    [[noreturn]] virtual void fsRaise(uint32_t aCode, const std::u16string& aText) const = 0;
    void CheckFileNumber(int32_t aNumber);
    const std::u16string& Engine() const { return fsEngine; }
    void SetEngine(std::u16string_view aEngine);

    std::u16string fsEngine{qxDefaultStorageEngine};
    int32_t fsFileNumber = 0;
    std::string fsHeaderSection;
};

class TqxBaseRecordDescriptor : public TqxFileStorageDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxBaseRecordDescriptor, TqxPersistent*, std::string_view>;
    QX_CLASS_FAMILY_ROOT(TqxBaseRecordDescriptor, TqxFileStorageDescriptor)

public:
    TqxBaseRecordDescriptor(TqxPersistent* aParent, std::string_view aHeaderSection);

    const std::u16string& RecordEngine() const { return Engine(); }
    void SetRecordEngine(std::u16string_view aEngine) { SetEngine(aEngine); }

protected:
    const char* fsEngineKind() const override { return "a record"; }
    [[noreturn]] void fsRaise(uint32_t aCode, const std::u16string& aText) const override;
};

class TqxHeapRecordDescriptor : public TqxBaseRecordDescriptor {
    QX_CLASS(TqxHeapRecordDescriptor, TqxBaseRecordDescriptor)

public:
    TqxHeapRecordDescriptor(TqxPersistent* aParent, std::string_view aHeaderSection);
    ~TqxHeapRecordDescriptor() override;

    TqxBaseHeapDescriptor* HeapDescriptor() const { return hrdHeapDescriptor.get(); }
    TqxBaseRecordCompressionDescriptor* RecordCompressionDescriptor() const {
        return hrdRecordCompressionDescriptor.get();
    }
    TqxBaseHeapDescriptor* AddHeapDescriptor(const TqxClass* aClass = nullptr);
    void RemoveHeapDescriptor();
    TqxBaseRecordCompressionDescriptor*
    AddRecordCompressionDescriptor(const TqxClass* aClass = nullptr);
    void RemoveRecordCompressionDescriptor();

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::unique_ptr<TqxBaseHeapDescriptor> hrdHeapDescriptor;
    std::unique_ptr<TqxBaseRecordCompressionDescriptor> hrdRecordCompressionDescriptor;
};

class TqxBaseBlobDescriptor : public TqxFileStorageDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxBaseBlobDescriptor, TqxPersistent*, std::string_view>;
    QX_CLASS_FAMILY_ROOT(TqxBaseBlobDescriptor, TqxFileStorageDescriptor)

public:
    TqxBaseBlobDescriptor(TqxPersistent* aParent, std::string_view aHeaderSection);

    const std::u16string& BlobEngine() const { return Engine(); }
    void SetBlobEngine(std::u16string_view aEngine) { SetEngine(aEngine); }

protected:
    const char* fsEngineKind() const override { return "a blob"; }
    [[noreturn]] void fsRaise(uint32_t aCode, const std::u16string& aText) const override;
};

class TqxHeapBlobDescriptor : public TqxBaseBlobDescriptor {
    QX_CLASS(TqxHeapBlobDescriptor, TqxBaseBlobDescriptor)

public:
    TqxHeapBlobDescriptor(TqxPersistent* aParent, std::string_view aHeaderSection);
    ~TqxHeapBlobDescriptor() override;

    TqxBaseHeapDescriptor* HeapDescriptor() const { return hbdHeapDescriptor.get(); }
    TqxBaseHeapDescriptor* AddHeapDescriptor(const TqxClass* aClass = nullptr);
    void RemoveHeapDescriptor();

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::unique_ptr<TqxBaseHeapDescriptor> hbdHeapDescriptor;
};

class TqxBaseAutoIncDescriptor : public TqxFileStorageDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxBaseAutoIncDescriptor, TqxPersistent*, std::string_view>;
    QX_CLASS_FAMILY_ROOT(TqxBaseAutoIncDescriptor, TqxFileStorageDescriptor)

public:
    TqxBaseAutoIncDescriptor(TqxPersistent* aParent, std::string_view aHeaderSection);

    const std::u16string& AutoIncEngine() const { return Engine(); }
    void SetAutoIncEngine(std::u16string_view aEngine) { SetEngine(aEngine); }

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

protected:
    const char* fsEngineKind() const override { return "an autoinc"; }
    [[noreturn]] void fsRaise(uint32_t aCode, const std::u16string& aText) const override;
};

class TqxAdvAutoIncDescriptor : public TqxBaseAutoIncDescriptor {
    QX_CLASS(TqxAdvAutoIncDescriptor, TqxBaseAutoIncDescriptor)

public:
    TqxAdvAutoIncDescriptor(TqxPersistent* aParent, std::string_view aHeaderSection);

    TqxAutoIncStepRange InitialValue() const { return aaidInitialValue; }
    TqxAutoIncStepRange Step() const { return aaidStep; }
    // Read-only check; 0 raises 9999.
    void SetInitialValue(TqxAutoIncStepRange aValue);
    void SetStep(TqxAutoIncStepRange aValue);

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    TqxAutoIncStepRange aaidInitialValue = 1;
    TqxAutoIncStepRange aaidStep = 1;
};

class TqxBaseStreamDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseStreamDescriptor, TqxPersistent*, std::string_view>;
    QX_CLASS_FAMILY_ROOT(TqxBaseStreamDescriptor, TqxDictionaryItem)

public:
    TqxBaseStreamDescriptor(TqxPersistent* aDictionary, std::string_view aHeaderSection);

    const std::u16string& StreamEngine() const { return bsdStreamEngine; }
    void SetStreamEngine(std::u16string_view aEngine);
    const std::string& HeaderSection() const { return bsdHeaderSection; }

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::u16string bsdStreamEngine{qxDefaultStorageEngine};
    std::string bsdHeaderSection;
};

// Registers every storage descriptor class in its family.
void qxRegisterStorageDescriptorClasses();
