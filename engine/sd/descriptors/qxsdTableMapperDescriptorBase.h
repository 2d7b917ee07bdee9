// Table mapper descriptors: what a restructure, pack, backup or recovery
// carries over from an old table to a new one. A table mapper names the
// source table and its target, holds the record mapper of the table's fields
// and one nested table mapper per nested table, recursively. This is the
// family root; concrete table mappers register in its family and continue its
// stream body.
//
// Stream form, typed values of qxllStreams:
//
//   Ident     the class name                  (WriteToWriter only)
//   Integer   1                               body version
//   String    Name                            the source table
//   String    MapTo                           the target table
//   Boolean   a record mapper follows
//   [ record mapper: Ident of its class, then its body ]
//   Integer   TableCount
//   TableCount x ( nested table mapper: Ident of its class, then its body )
//
// A mapper stream has no frame or version of its own: whoever stores or sends
// it frames it. Mapper descriptors are not dictionary items: no parent
// dictionary, no read-only state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sd/descriptors/qxsdRecordMapperDescriptorBase.h"

QX_DECLARE_EXCEPTION(EqxBaseTableMapperDescriptorException, EqxBaseException);

// The deepest nesting a stream may hold (the top mapper is at depth 1);
// deeper streams raise qxeIncompatibleStream instead of exhausting the stack.
inline constexpr int32_t qxTableMapperMaxDepth = 256;

class TqxBaseTableMapperDescriptor : public TqxBaseRegisterableDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxBaseTableMapperDescriptor>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTableMapperDescriptor, TqxBaseRegisterableDescriptor)

public:
    // Name and MapTo ".", no record mapper, no nested mappers.
    TqxBaseTableMapperDescriptor();
    ~TqxBaseTableMapperDescriptor() override;

    // The mapper that holds this one; nullptr for the top.
    TqxBaseTableMapperDescriptor* Parent() const { return btmdParent; }
    const std::u16string& Name() const { return btmdName; }
    // A name another nested mapper of the same parent has (ignoring case)
    // raises 10009.
    void SetName(std::u16string_view aName);
    const std::u16string& MapTo() const { return btmdMapTo; }
    void SetMapTo(std::u16string_view aMapTo) { btmdMapTo = aMapTo; }
    int32_t TableCount() const { return int32_t(btmdTableDescriptor.size()); }
    TqxBaseTableMapperDescriptor* TableDescriptor(int32_t aPosition) const {
        return btmdTableDescriptor[size_t(aPosition)].get();
    }
    TqxBaseRecordMapperDescriptor* RecordMapper() const { return btmdRecordMapper.get(); }

    // Replaces the record mapper by a new one of aClass.
    TqxBaseRecordMapperDescriptor*
    AddRecordMapper(const TqxBaseRecordMapperDescriptor::ClassRefType& aClass);
    void RemoveRecordMapper();
    // Appends a nested mapper of aClass (nullptr: TqxBaseTableMapperDescriptor)
    // named aName; a name present (ignoring case) raises qxeNameNotUnique "Duplicated
    // table name: %s".
    TqxBaseTableMapperDescriptor* AddTable(std::u16string_view aName,
                                           const ClassRefType* aClass = nullptr);
    // A position outside the list does nothing.
    void RemoveTable(int32_t aPosition);
    void RemoveTable(std::u16string_view aName);
    // -1 when absent (ignoring case).
    int32_t GetTableIndexFromName(std::u16string_view aName) const;
    // Absent raises qxeTableDoesNotExist "Table does not exist.".
    TqxBaseTableMapperDescriptor* GetTableDescriptorFromName(std::u16string_view aName) const;
    // Frees the record mapper and every nested mapper.
    void Clear();

    virtual void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const;
    // Replaces the record mapper and the nested mappers by those of the
    // stream. A version other than 1, a negative count or one larger than
    // the bytes left, a nested name present twice and nesting deeper than
    // qxTableMapperMaxDepth raise 15498.
    virtual void LoadFromReader(TqxReader& aReader);

    // The class name as an Ident, then the body.
    void WriteToWriter(TqxWriter& aWriter, int32_t aClientVersion) const;
    // Reads an Ident and creates the class registered under it in this
    // family, which reads its body. An unknown or abstract class raises qxeUnsupportedDescriptor
    // "%s class is not supported: %s"; a stream that breaks off or holds a
    // value of another type raises 15498.
    static std::unique_ptr<TqxBaseTableMapperDescriptor> CreateFromReader(TqxReader& aReader);
    // A deep copy of the same class (nested mappers and record mapper
    // included), read back from this one's body written at the engine's own
    // client version; the copy has no parent.
    std::unique_ptr<TqxBaseTableMapperDescriptor> Duplicate() const;

private:
    TqxBaseTableMapperDescriptor* btmdParent = nullptr;
    std::u16string btmdName;
    std::u16string btmdMapTo;
    std::vector<std::unique_ptr<TqxBaseTableMapperDescriptor>> btmdTableDescriptor;
    std::unique_ptr<TqxBaseRecordMapperDescriptor> btmdRecordMapper;
};

// Registers TqxBaseTableMapperDescriptor in its family under its class name.
void qxRegisterTableMapperDescriptorClasses();
