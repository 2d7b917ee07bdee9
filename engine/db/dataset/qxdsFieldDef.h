// Field definitions: what the cursor of a data set says of each of its
// columns (name, type, size, precision, attributes, number), from which the
// data set makes its default fields and against which it checks persistent
// ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/dataset/qxdsFieldType.h"
#include "engine/ll/values/qxllTypes.h"

class TqxBaseDataSet;

enum TqxFieldAttribute : uint8_t { faHiddenCol, faReadonly, faRequired, faFixed };
using TqxFieldAttributes = TqxSet<TqxFieldAttribute, 4>;

class TqxFieldDef {
public:
    std::u16string Name;
    TFieldType DataType = ftUnknown;
    // Characters of a text, bytes of a byte array; the decimals of a BCD.
    int32_t Size = 0;
    // The digits of a BCD.
    int32_t Precision = 0;
    TqxFieldAttributes Attributes;
    // The column's number from 1.
    int32_t FieldNo = 0;

    // Required is the attribute faRequired.
    bool Required() const { return Attributes.Contains(faRequired); }
    void SetRequired(bool aValue) {
        if (aValue)
            Attributes.Include(faRequired);
        else
            Attributes.Exclude(faRequired);
    }
    // The bytes a value takes in a field buffer.
    uint32_t DataSize() const { return qxFieldTypeDataSize(DataType, Size); }
};

// The definitions of a data set in column order; names are compared without
// regard to case.
class TqxFieldDefs {
public:
    explicit TqxFieldDefs(TqxBaseDataSet* aDataSet) : dataSet_(aDataSet) {}

    int Count() const { return int(items_.size()); }
    TqxFieldDef& Items(int aIndex) { return *items_.at(size_t(aIndex)); }
    const TqxFieldDef& Items(int aIndex) const { return *items_.at(size_t(aIndex)); }
    // A new definition at the end, numbered after the others.
    TqxFieldDef& AddFieldDef();
    TqxFieldDef& Add(std::u16string_view aName, TFieldType aDataType, int32_t aSize = 0,
                     bool aRequired = false);
    void Clear();
    // -1 when there is none of that name.
    int IndexOf(std::u16string_view aName) const;
    TqxFieldDef* Find(std::u16string_view aName);

    // The definitions were read from the cursor since they last changed.
    bool Updated() const { return updated_; }
    void SetUpdated(bool aValue) { updated_ = aValue; }
    // Reads them again from the data set's cursor when they are not up to
    // date (opening the cursor for it when the data set is closed).
    void Update();

private:
    TqxBaseDataSet* dataSet_;
    std::vector<std::unique_ptr<TqxFieldDef>> items_;
    bool updated_ = false;
};
