/*
 * Keeps a statement's columns in order and finds them by name without regard to the case of a to
 * z. The AddColumn overloads fill in a column and pass it to Append, which stores it beside its
 * folded name and, in longer lists, in a hash index. IndexOf reads only those folded names, so a
 * name changed after the append is not noticed.
 */
#include "engine/sql/front/qxsqlColumnList.h"

#include <algorithm>
#include <utility>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlServices.h"

std::u16string TqxColumn::GetName() const {
    if (!FName.empty())
        return FName;
    return TokenUnquotedText(FToken);
}

std::u16string TqxColumn::GetLocation() const {
    return TokenLocationText(FToken);
}

TqxSqlFieldRef* TqxColumn::GetFieldRef() const {
    auto* source = dynamic_cast<IqxSqlColumnSource*>(FInfo);
    return source ? source->GetColumnFieldRef() : nullptr;
}

TqxColumnList::~TqxColumnList() {
    Clear();
}

namespace {

// A name with the letters a to z made capitals.
std::u16string foldedName(std::u16string_view aName) {
    // Other letters stay as they are, so u'é' and u'É' count as different names.
    std::u16string folded(aName);
    for (char16_t& c : folded)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    return folded;
}

} // namespace

TqxColumn* TqxColumnList::Append(std::unique_ptr<TqxColumn> aColumn) {
    const size_t index = FList.size();
    try {
        std::u16string folded = foldedName(aColumn->GetName());
        // The 17th column (index 16) is the first to pass this test: the loop enters columns 0 to
        // 15, then the new one is added. try_emplace keeps an existing entry, so a repeated name
        // still leads to its first column.
        if (index + 1 > kSearchedInTurn) {
            if (FIndex.empty())
                for (size_t i = 0; i < index; ++i)
                    FIndex.try_emplace(FFolded[i], int32_t(i));
            FIndex.try_emplace(folded, int32_t(index));
        }
        // Moved only now, since the index above needed its own copy.
        FFolded.push_back(std::move(folded));
        FList.push_back(std::move(aColumn));
    } catch (...) {
        // The list stays as it was; an index dropped is made again by the
        // next append.
        FIndex.clear();
        FFolded.resize(std::min(FFolded.size(), index));
        throw;
    }
    return FList.back().get();
}

TqxColumn* TqxColumnList::AddColumn(const TTokenRecord* aToken, TqxObject* aInfo) {
    auto column = std::make_unique<TqxColumn>();
    column->FToken = aToken;
    column->FInfo = aInfo;
    return Append(std::move(column));
}

TqxColumn* TqxColumnList::AddColumn(std::u16string_view aName, TqxObject* aInfo) {
    auto column = std::make_unique<TqxColumn>();
    column->FName = aName;
    column->FInfo = aInfo;
    return Append(std::move(column));
}

TqxColumn* TqxColumnList::AddColumn(std::u16string_view aName, TqxObject* aInfo, bool) {
    // Taken over at once, so that a failing append frees it too.
    std::unique_ptr<TqxObject> info(aInfo);
    auto column = std::make_unique<TqxColumn>();
    column->FName = aName;
    column->FHidden = true;
    TqxColumn* added = Append(std::move(column));
    // Ownership passes only once the column is in the list; from then on Clear frees the object.
    added->FInfo = info.release();
    return added;
}

int32_t TqxColumnList::IndexOf(std::u16string_view Search) const {
    const std::u16string folded = foldedName(Search);
    // An empty index means a short list or one dropped by a failed append; the search in turn
    // gives the same answer.
    if (!FIndex.empty()) {
        const auto it = FIndex.find(folded);
        return it == FIndex.end() ? -1 : it->second;
    }
    for (size_t i = 0; i < FFolded.size(); ++i)
        if (FFolded[i] == folded)
            return int32_t(i);
    return -1;
}

int32_t& TqxColumnList::SuffixFrom(std::u16string_view aBase) {
    // The reference stays good while other bases are added, but not past Clear.
    return FSuffixFrom.try_emplace(foldedName(aBase), 2).first->second;
}

TqxColumn* TqxColumnList::GetColumn(int32_t Index) const {
    if (Index < 0 || Index >= GetCount())
        throw EListError(qxSListIndexError, Index);
    return FList[static_cast<size_t>(Index)].get();
}

void TqxColumnList::Clear() {
    for (auto& column : FList)
        if (column->FHidden)
            delete std::exchange(column->FInfo, nullptr);
    FList.clear();
    FFolded.clear();
    FIndex.clear();
    FSuffixFrom.clear();
}
