// The result column list of a statement (TqxSqlColumnListOwner): each column
// with its name (a text, or the token it was written with) and the object
// that computes it, usually an expression node of the tree. Hidden columns
// are not shown to the client; the list frees their objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"

struct TTokenRecord;
class TqxSqlFieldRef;

class TqxColumn : public TqxObject {
public:
    // FName when set, else the token's unquoted text, else empty.
    std::u16string GetName() const;
    // Whether a token is held.
    bool GetHasLocation() const { return FToken != nullptr; }
    // The token's location text, empty without one.
    std::u16string GetLocation() const;
    // The field reference behind a plain column (FInfo a simple expression
    // whose first factor is a column factor), else nullptr.
    TqxSqlFieldRef* GetFieldRef() const;

    std::u16string FName;
    const TTokenRecord* FToken = nullptr;
    // Not owned unless the column is hidden.
    TqxObject* FInfo = nullptr;
    bool FHidden = false;
};

class TqxColumnList : public TqxObject {
public:
    ~TqxColumnList() override;

    // A column named by a token.
    TqxColumn* AddColumn(const TTokenRecord* aToken, TqxObject* aInfo);
    // A column named by a text.
    TqxColumn* AddColumn(std::u16string_view aName, TqxObject* aInfo);
    // A column named by a text and always hidden, whatever Hidden says: the
    // list takes aInfo over and frees it.
    TqxColumn* AddColumn(std::u16string_view aName, TqxObject* aInfo, bool Hidden);
    // The index of the first column whose name equals Search, ignoring the
    // case of A to Z; -1 when none does. A short list is searched in turn;
    // a longer one through an index (columns are only ever appended, and
    // keep their names).
    int32_t IndexOf(std::u16string_view Search) const;
    bool Exists(std::u16string_view Search) const { return IndexOf(Search) >= 0; }
    // EListError for an index outside 0..GetCount()-1.
    TqxColumn* GetColumn(int32_t Index) const;
    int32_t GetCount() const { return static_cast<int32_t>(FList.size()); }
    // Frees every column, and the objects of hidden ones.
    void Clear();
    // The suffix number from which a free name "<aBase>_<n>" is looked for
    // (2 at first); the caller raises it past each number it finds taken,
    // so that N columns of one name are named in O(N).
    int32_t& SuffixFrom(std::u16string_view aBase);

private:
    TqxColumn* Append(std::unique_ptr<TqxColumn> aColumn);

    // Up to this many columns a name is looked for in turn: most statements
    // have a few, for which making the index costs more than it saves.
    static constexpr size_t kSearchedInTurn = 16;

    std::vector<std::unique_ptr<TqxColumn>> FList;
    // Each column's name folded to capitals, in the list's order.
    std::vector<std::u16string> FFolded;
    // Names folded to capitals -> the first column of that name; made once
    // the list is longer than kSearchedInTurn (empty before).
    std::unordered_map<std::u16string, int32_t> FIndex;
    std::unordered_map<std::u16string, int32_t> FSuffixFrom;
};
