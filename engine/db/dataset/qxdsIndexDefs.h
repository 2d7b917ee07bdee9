// Index definitions: what a data set knows of the indexes of its table.
//
// A definition has a name, its fields (a ";"-separated list), the fields
// compared without regard to case and the descending ones (the same form),
// and options. The collection belongs to a data set, which fills it in its
// index-definition update step (TqxBaseDataSet::UpdateIndexDefs); the
// collection runs that step when it is out of date.
//
// Finding the definition of a field list (GetIndexForFields), the rule:
//   1. Only definitions with fields count; with aCaseInsensitive only those
//      with the case-insensitive option.
//   2. A definition whose fields are the list, name by name in order (names
//      compared without regard to case, blanks around them ignored), wins;
//      among several such, a primary one, then a unique one, then the first.
//   3. Else a definition whose fields begin with the list (the list is a
//      leading part of its key, so it orders and searches by the list);
//      among several such, the one with the fewest fields, then the first.
//   4. Else none covers the list: "No index for fields '%s'".
// Fields named in another order are not covered: the key would order by
// another field first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllTypes.h"

class TqxBaseDataSet;

enum TqxIndexOption : uint8_t { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive };
using TqxIndexOptions = TqxSet<TqxIndexOption, 4>;

inline constexpr char qxSIndexNotFound[] = "Index '%s' not found";
inline constexpr char qxSNoIndexForFields[] = "No index for fields '%s'";

// The names of a ";"-separated field list, trimmed; empty names dropped.
std::vector<std::u16string> qxSplitFieldList(std::u16string_view aList);

class TqxIndexDef {
public:
    TqxIndexDef() = default;
    TqxIndexDef(std::u16string_view aName, std::u16string_view aFields, TqxIndexOptions aOptions)
        : name_(aName), fields_(aFields), options_(aOptions) {}
    virtual ~TqxIndexDef() = default;

    const std::u16string& Name() const { return name_; }
    void SetName(std::u16string_view aValue) { name_ = aValue; }
    const std::u16string& Fields() const { return fields_; }
    void SetFields(std::u16string_view aValue) { fields_ = aValue; }
    const std::u16string& CaseInsFields() const { return caseInsFields_; }
    void SetCaseInsFields(std::u16string_view aValue) { caseInsFields_ = aValue; }
    const std::u16string& DescFields() const { return descFields_; }
    void SetDescFields(std::u16string_view aValue) { descFields_ = aValue; }
    TqxIndexOptions Options() const { return options_; }
    void SetOptions(TqxIndexOptions aValue) { options_ = aValue; }
    // Copies another definition (the engine's definitions add their own).
    virtual void Assign(const TqxIndexDef& aSource);

private:
    std::u16string name_, fields_, caseInsFields_, descFields_;
    TqxIndexOptions options_;
};

class TqxIndexDefs {
public:
    explicit TqxIndexDefs(TqxBaseDataSet* aDataSet) : dataSet_(aDataSet) {}
    virtual ~TqxIndexDefs() = default;
    TqxIndexDefs(const TqxIndexDefs&) = delete;
    TqxIndexDefs& operator=(const TqxIndexDefs&) = delete;

    TqxBaseDataSet* DataSet() const { return dataSet_; }
    int Count() const { return int(items_.size()); }
    // "List index out of bounds (%d)" (EListError) outside the list.
    TqxIndexDef& Items(int aIndex) const;
    TqxIndexDef& AddIndexDef();
    TqxIndexDef& Add(std::u16string_view aName, std::u16string_view aFields,
                     TqxIndexOptions aOptions);
    void Clear() { items_.clear(); }
    // The definitions become copies of aSource's.
    void Assign(const TqxIndexDefs& aSource);
    // -1 / nullptr when none has that name (any case).
    int IndexOf(std::u16string_view aName) const;
    TqxIndexDef* FindIndexForName(std::u16string_view aName) const;
    // "Index '%s' not found" when none has that name.
    TqxIndexDef& Find(std::u16string_view aName) const;
    // The definition for a field list by the rule above; raises when none
    // covers it.
    TqxIndexDef& GetIndexForFields(std::u16string_view aFields, bool aCaseInsensitive) const;
    // The definitions' names, in order.
    std::vector<std::u16string> GetItemNames() const;

    // Whether the definitions match the table; Update runs the data set's
    // index-definition update when they do not (and they count as up to date
    // afterwards, also when it raised).
    bool Updated() const { return updated_; }
    void SetUpdated(bool aValue) { updated_ = aValue; }
    void Update();

protected:
    // The engine's collections make their own definition class.
    virtual std::unique_ptr<TqxIndexDef> NewItem() const { return std::make_unique<TqxIndexDef>(); }

private:
    [[noreturn]] void Error(std::u16string_view aText) const;

    TqxBaseDataSet* dataSet_;
    std::vector<std::unique_ptr<TqxIndexDef>> items_;
    bool updated_ = false;
};
