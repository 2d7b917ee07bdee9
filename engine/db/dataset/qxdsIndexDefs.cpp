/*
 * Splits field lists and keeps an owned, ordered list of index definitions that can be looked up
 * by position, name or field list. Lookups search only what the list holds at that moment and do
 * not refresh it, so a caller that needs current definitions runs Update first. Update hands the
 * work to the data set and then sets the flag that stops it from running again. Failed lookups by
 * name or field list go through one error routine, which reports through the data set when there
 * is one.
 */
#include "engine/db/dataset/qxdsIndexDefs.h"

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/db/dataset/qxdsDataSetError.h"
#include "engine/db/dataset/qxdsFieldType.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/errors/qxllRtlError.h"

std::vector<std::u16string> qxSplitFieldList(std::u16string_view aList) {
    std::vector<std::u16string> names;
    size_t start = 0;
    // The bound includes the size itself, where substr still gives an empty tail. For "a; b;" the
    // starts are 0, 2 and 5: they give "a", "b" and an empty name that is dropped, then start 6
    // ends the loop.
    while (start <= aList.size()) {
        size_t end = aList.find(u';', start);
        if (end == std::u16string_view::npos)
            end = aList.size();
        std::u16string_view name = aList.substr(start, end - start);
        while (!name.empty() && (name.front() == u' ' || name.front() == u'\t'))
            name.remove_prefix(1);
        while (!name.empty() && (name.back() == u' ' || name.back() == u'\t'))
            name.remove_suffix(1);
        if (!name.empty())
            names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

void TqxIndexDef::Assign(const TqxIndexDef& aSource) {
    name_ = aSource.name_;
    fields_ = aSource.fields_;
    caseInsFields_ = aSource.caseInsFields_;
    descFields_ = aSource.descFields_;
    options_ = aSource.options_;
}

TqxIndexDef& TqxIndexDefs::Items(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
        throw EListError(qxSListIndexError, aIndex);
    return *items_[size_t(aIndex)];
}

// NewItem decides the class of the definition. The list holds pointers, so the returned reference
// survives later additions, but not Clear or Assign.
TqxIndexDef& TqxIndexDefs::AddIndexDef() {
    items_.push_back(NewItem());
    return *items_.back();
}

// Names are not checked for duplicates; a lookup by name returns the earliest match.
TqxIndexDef& TqxIndexDefs::Add(std::u16string_view aName, std::u16string_view aFields,
                               TqxIndexOptions aOptions) {
    TqxIndexDef& def = AddIndexDef();
    def.SetName(aName);
    def.SetFields(aFields);
    def.SetOptions(aOptions);
    return def;
}

// Without the self check, clearing would empty the source before it is copied. The updated flag is
// left as it was.
void TqxIndexDefs::Assign(const TqxIndexDefs& aSource) {
    if (&aSource == this)
        return;
    items_.clear();
    for (const auto& source : aSource.items_)
        AddIndexDef().Assign(*source);
}

int TqxIndexDefs::IndexOf(std::u16string_view aName) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (qxSameFieldName(items_[i]->Name(), aName))
            return int(i);
    return -1;
}

TqxIndexDef* TqxIndexDefs::FindIndexForName(std::u16string_view aName) const {
    const int index = IndexOf(aName);
    return index < 0 ? nullptr : items_[size_t(index)].get();
}

TqxIndexDef& TqxIndexDefs::Find(std::u16string_view aName) const {
    TqxIndexDef* def = FindIndexForName(aName);
    if (def == nullptr)
        Error(qxFormat(qxSIndexNotFound, aName));
    return *def;
}

TqxIndexDef& TqxIndexDefs::GetIndexForFields(std::u16string_view aFields,
                                             bool aCaseInsensitive) const {
    const std::vector<std::u16string> wanted = qxSplitFieldList(aFields);
    TqxIndexDef* exact = nullptr;
    // One worse than the lowest real rank, so the first exact match is always taken. The strict
    // comparison below then keeps the earlier of two equals.
    int exactRank = 3;
    TqxIndexDef* leading = nullptr;
    size_t leadingCount = 0;
    // An empty list would count as the beginning of every definition, so it skips the search and
    // ends in the error.
    if (!wanted.empty())
        for (const auto& def : items_) {
            if (aCaseInsensitive && !def->Options().Contains(ixCaseInsensitive))
                continue;
            const std::vector<std::u16string> fields = qxSplitFieldList(def->Fields());
            // Also keeps fields[i] in range in the comparison below.
            if (fields.size() < wanted.size())
                continue;
            bool begins = true;
            for (size_t i = 0; i < wanted.size() && begins; ++i)
                begins = qxSameFieldName(fields[i], wanted[i]);
            if (!begins)
                continue;
            if (fields.size() == wanted.size()) {
                const int rank = def->Options().Contains(ixPrimary)  ? 0
                                 : def->Options().Contains(ixUnique) ? 1
                                                                     : 2;
                if (rank < exactRank) {
                    exact = def.get();
                    exactRank = rank;
                }
            } else if (leading == nullptr || fields.size() < leadingCount) {
                // For "a;b", a definition on "a;b;c" replaces an earlier one on "a;b;c;d", since 3
                // is less than 4. It is returned only if no exact match turns up.
                leading = def.get();
                leadingCount = fields.size();
            }
        }
    if (exact != nullptr)
        return *exact;
    if (leading != nullptr)
        return *leading;
    Error(qxFormat(qxSNoIndexForFields, aFields));
}

std::vector<std::u16string> TqxIndexDefs::GetItemNames() const {
    std::vector<std::u16string> names;
    for (const auto& def : items_)
        names.push_back(def->Name());
    return names;
}

void TqxIndexDefs::Update() {
    if (updated_ || dataSet_ == nullptr)
        return;
    try {
        dataSet_->UpdateIndexDefs();
    } catch (...) {
        // After a failure, later calls return at once until SetUpdated(false) asks for another
        // attempt.
        updated_ = true;
        throw;
    }
    updated_ = true;
}

void TqxIndexDefs::Error(std::u16string_view aText) const {
    if (dataSet_ != nullptr)
        dataSet_->DatabaseError(aText);
    // Reached directly when there is no data set; it also ensures that this function never
    // returns, which Find and GetIndexForFields rely on.
    throw EqxDataSetError(aText);
}
