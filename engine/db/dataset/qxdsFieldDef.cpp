/*
 * Keeps the column definitions of a data set in a list that owns them. Adding or clearing drops
 * the up-to-date mark, so the next Update has the data set read them again.
 */
#include "engine/db/dataset/qxdsFieldDef.h"

#include "engine/db/dataset/qxdsDataSet.h"

TqxFieldDef& TqxFieldDefs::AddFieldDef() {
    items_.push_back(std::make_unique<TqxFieldDef>());
    // Counted after the push, so the first definition gets 1.
    items_.back()->FieldNo = Count();
    updated_ = false;
    return *items_.back();
}

TqxFieldDef& TqxFieldDefs::Add(std::u16string_view aName, TFieldType aDataType, int32_t aSize,
                               bool aRequired) {
    TqxFieldDef& def = AddFieldDef();
    def.Name = aName;
    def.DataType = aDataType;
    def.Size = aSize;
    def.SetRequired(aRequired);
    return def;
}

void TqxFieldDefs::Clear() {
    items_.clear();
    updated_ = false;
}

int TqxFieldDefs::IndexOf(std::u16string_view aName) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (qxSameFieldName(items_[i]->Name, aName))
            return int(i);
    return -1;
}

TqxFieldDef* TqxFieldDefs::Find(std::u16string_view aName) {
    const int index = IndexOf(aName);
    return index < 0 ? nullptr : items_[size_t(index)].get();
}

void TqxFieldDefs::Update() {
    if (updated_ || dataSet_ == nullptr)
        return;
    dataSet_->UpdateFieldDefs();
    // Set last, since AddFieldDef and Clear drop the mark; a read that raises leaves it unset.
    updated_ = true;
}
