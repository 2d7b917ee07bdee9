#include "engine/sql/front/qxsqlColumnList.h"

#include <utility>

#include "engine/ll/qxllRtlError.h"
#include "engine/ll/qxllText.h"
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

TqxColumn* TqxColumnList::Append(std::unique_ptr<TqxColumn> aColumn) {
    FList.push_back(std::move(aColumn));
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
    added->FInfo = info.release();
    return added;
}

int32_t TqxColumnList::IndexOf(std::u16string_view Search) const {
    for (size_t i = 0; i < FList.size(); ++i)
        if (qxSameTextAscii(FList[i]->GetName(), Search))
            return static_cast<int32_t>(i);
    return -1;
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
}
