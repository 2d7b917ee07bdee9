/*
 * Keeps one SELECT of a compiled query tree, with its select list and its GROUP BY and ORDER BY
 * items, and answers for it while a query is run. The node classes share one pattern: Assign and
 * Clone copy the tree, Equals compares it, ToString prints SQL that reads back as an equal tree,
 * and SaveToStream writes the fields that LoadFromStream takes in the same order. The later
 * methods map ORDER BY and GROUP BY names to result fields and turn the ORDER BY into an index
 * descriptor. They share FColumnList, TableAliases and TablesReferencedByOrder, so their answers
 * depend on what those hold at the time of the call.
 */
#include "engine/sql/query/qxsqlSelect.h"

#include <string>
#include <utility>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/expr/qxsqlAggregate.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/proxy/qxsqlHeldResultCursor.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/query/qxsqlQueryText.h"

namespace {

// The only factor of an expression of one term of one factor; nullptr
// otherwise.
TqxSqlFac* onlyFactor(const TqxSqlSimpleExpression* aExpression) {
    // An expression of several terms or factors is a computed value, so its first factor must not
    // stand for the whole: "a" gives its factor, "a + 1" and "a * 2" give nullptr. An absent
    // expression gives nullptr as well.
    if (aExpression == nullptr || aExpression->TermList.size() != 1 ||
        aExpression->TermList[0]->FactorList.size() != 1)
        return nullptr;
    return aExpression->TermList[0]->FactorList[0];
}

// The value of an expression that is a plain integer literal.
bool literalInteger(const TqxSqlSimpleExpression* aExpression, int64_t& aValue) {
    // A null result of onlyFactor passes through dynamic_cast as null, so the one test below
    // covers a missing expression, a computed one and a factor of another class.
    auto* factor = dynamic_cast<TqxSqlFacLit*>(onlyFactor(aExpression));
    // A signed literal is no plain one. On each false return aValue stays as the caller set it;
    // TTopValue relies on that, since it passes in its own Number.
    if (factor == nullptr || factor->FUnaryMinus)
        return false;
    auto* literal = dynamic_cast<const TqxSqlIntegerLiteral*>(factor->Wrapped());
    if (literal == nullptr)
        return false;
    aValue = literal->FValue;
    return true;
}

// One TOP value (count or start) as a SELECT holds it: a parameter, an
// expression, or a number (-1 for none). A literal number written as an
// expression is taken as the number, so that the forms the builder and the
// stream give compare equal.
struct TTopValue {
    // The three members have a fixed precedence, which operator== and Text both follow: a
    // parameter hides the expression, and an expression hides the number.
    const TqxSqlFacParm* Parm = nullptr;
    const TqxSqlSimpleExpression* Exp = nullptr;
    int64_t Number = -1;

    TTopValue(const TqxSqlFacParm* aParm, const TqxSqlSimpleExpression* aExp, int64_t aNumber)
        : Parm(aParm), Exp(aExp), Number(aNumber) {
        // For TOP 10 built from text, Exp is the literal 10 and Number may be -1: literalInteger
        // puts 10 into Number and Exp is dropped, which leaves the same value as a SELECT that
        // holds just the number 10. With a parameter present nothing is changed, as the other two
        // are not looked at then.
        if (Parm == nullptr && Exp != nullptr && literalInteger(Exp, Number))
            Exp = nullptr;
    }
    bool operator==(const TTopValue& aOther) const {
        // One side having a parameter is enough to decide here, so either pointer may be null in
        // the call; a parameter is not compared with a number.
        if (Parm || aOther.Parm)
            return TqxSqlNode::NodesIdentical(Parm, aOther.Parm);
        if (Exp || aOther.Exp)
            return TqxSqlNode::NodesIdentical(Exp, aOther.Exp);
        // Reached when neither side has a parameter or an expression left, so -1 on both sides
        // means that both have no value.
        return Number == aOther.Number;
    }
    // " " and the value as written, empty for none.
    std::u16string Text() const {
        if (Parm)
            return Parm->ToString();
        if (Exp)
            return Exp->ToString();
        // Zero is a value and prints as " 0"; only a negative number prints nothing, which
        // TqxSqlSELECT::ToString takes as the sign that there is no TOP.
        return Number >= 0 ? u" " + qxUtf8ToUtf16(std::to_string(Number)) : std::u16string();
    }
};

// Equals and ToString of the SELECT both go through this function and topStart, so that the places
// a TOP value can be held in are weighed alike in both.
TTopValue topCount(const TqxSqlSELECT& aSelect) {
    return TTopValue(aSelect.fLimitIntFactor, aSelect.fLimitIntExp, aSelect.LimitInt());
}
TTopValue topStart(const TqxSqlSELECT& aSelect) {
    // FLimitStart counts when it is set, and FFixedLimitStart stands in when it is -1.
    // SaveToStream picks the number in the same order, so a change here has to be made there too.
    return TTopValue(aSelect.fLimitStartFactor, aSelect.fLimitStartExp,
                     aSelect.FLimitStart != -1 ? aSelect.FLimitStart : aSelect.FFixedLimitStart);
}

// The locale of an ORDER BY or GROUP BY item: the number given, else the
// one its collation names (kept in aLocale).
int32_t itemLocale(int32_t& aLocale, const std::u16string& aCollation) {
    // A number already there wins over the collation name. Since a successful lookup is stored
    // through the reference, later calls end here and the name is looked up once.
    if (aLocale != 0 || aCollation.empty())
        return aLocale;
    const int32_t locale = qxLocaleByName(aCollation);
    // The -1 of an unknown name is refused before it is stored: aLocale stays 0, so a repeated
    // call looks the name up and raises again instead of handing out -1 as a locale.
    if (locale == -1)
        throw EqxInternalSQLException(u"Unknown collation:" + aCollation);
    aLocale = locale;
    return aLocale;
}

} // namespace

// ---- TqxSqlOrderColumn ----------------------------------------------------------------------

std::u16string TqxSqlOrderColumn::QualifiedName() const {
    // The table is never quoted here, and the column only when it has a space or is a reserved
    // word: column x y of table t gives t."x y". HiddenOrderColumns and ResolveOrderColumn take
    // this form, split it at its first point and strip the quotes, so it is a lookup key and not
    // the text ToString prints.
    const std::u16string column = GetFieldNameStr();
    std::u16string name = column;
    if (column.find(u' ') != std::u16string::npos || qxSqlIsReservedWord(column))
        name = u"\"" + column + u"\"";
    const std::u16string table = GetTableNameStr();
    return table.empty() ? name : table + u"." + name;
}
bool TqxSqlOrderColumn::AllColumnReferencesQualified(
    std::u16string_view AliasName, std::vector<std::u16string>* QualRefList) const {
    // The result tells only whether the column names a table at all. A column of another table
    // still gives true, but its name is added to QualRefList just when the table is AliasName; the
    // list may be nullptr.
    const std::u16string table = GetTableNameStr();
    if (table.empty())
        return false;
    if (QualRefList && qxSqlSameName(table, AliasName))
        QualRefList->push_back(GetFieldNameStr());
    return true;
}
void TqxSqlOrderColumn::Assign(const TqxSqlNode& Source) {
    // The class objects are compared by address, so a derived class is refused as well as a
    // foreign one. The static_cast below depends on this test.
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlOrderColumn&>(Source);
    // Each name is copied in both of its forms, the token and the string, because a node may hold
    // either one. The tokens themselves are shared with the source, not duplicated.
    FTableName = source.FTableName;
    FTableNameStr = source.FTableNameStr;
    FFieldName = source.FFieldName;
    FFieldNameStr = source.FFieldNameStr;
}
TqxSqlNode* TqxSqlOrderColumn::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlOrderColumn::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlOrderColumn*>(ANode);
    // The names are compared through the getters, so a node holding tokens equals one holding
    // strings, and without regard to case: T.Id equals t.id. An unqualified id does not equal
    // t.id.
    return qxSqlSameName(GetTableNameStr(), other->GetTableNameStr()) &&
           qxSqlSameName(GetFieldNameStr(), other->GetFieldNameStr());
}
std::u16string TqxSqlOrderColumn::ToString() const {
    const std::u16string table = GetTableNameStr();
    // The text starts with its own space, as the node texts here do, so a parent can append it
    // straight after a keyword.
    return u" " + (table.empty() ? u"" : qxSqlQuotedName(table) + u".") +
           qxSqlQuotedName(GetFieldNameStr());
}
void TqxSqlOrderColumn::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    // A column has no children, so the flag for nested nodes makes no difference.
    Callback(this, UserData);
}

// ---- TqxSqlOrderItem ------------------------------------------------------------------------

TqxSqlOrderItem::~TqxSqlOrderItem() {
    FreeKeptNodes();
}
int32_t TqxSqlOrderItem::Locale() {
    // May change the item: a locale number found by the collation's name is kept in FLocaleInt,
    // which SaveToStream then writes together with the name.
    return itemLocale(FLocaleInt, GetCollationNameStr());
}
bool TqxSqlOrderItem::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                   std::vector<std::u16string>* QualRefList) const {
    // A positional item has no column and gives false. TqxSqlOrderList tests FColumn before it
    // calls this, so that such an item does not fail the whole list.
    return FColumn && FColumn->AllColumnReferencesQualified(AliasName, QualRefList);
}
void TqxSqlOrderItem::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlOrderItem&>(Source);
    // Both children are emptied first because qxSqlCloneChild needs an empty field and does
    // nothing for a null source. Without this an item that had compare flags would keep them after
    // a source without any was assigned.
    SetColumn(nullptr);
    SetCompareFlags(nullptr);
    qxSqlCloneChild(this, FColumn, source.FColumn);
    FIndex = source.FIndex;
    FDescending = source.FDescending;
    FIgnoreCase = source.FIgnoreCase;
    qxSqlCloneChild(this, FCompareFlags, source.FCompareFlags);
    FLocaleInt = source.FLocaleInt;
    FNullBehaviour = source.FNullBehaviour;
    // A copy orders by the same collation as the item itself.
    FCollationName = nullptr;
    FCollationNameStr = source.GetCollationNameStr();
}
TqxSqlNode* TqxSqlOrderItem::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlOrderItem::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlOrderItem*>(ANode);
    // FIndex tells positional items apart: ORDER BY 1 and ORDER BY 2 both have no column and may
    // differ in nothing else.
    return FDescending == other->FDescending && FIndex == other->FIndex &&
           NodesIdentical(FColumn, other->FColumn) && FIgnoreCase == other->FIgnoreCase &&
           NodesIdentical(FCompareFlags, other->FCompareFlags) &&
           FLocaleInt == other->FLocaleInt && FNullBehaviour == other->FNullBehaviour &&
           qxSqlSameName(GetCollationNameStr(), other->GetCollationNameStr());
}
std::u16string TqxSqlOrderItem::ToString() const {
    // Indexed by the null behaviour's value, so the texts must stay in the order of the
    // enumeration from nbTop to nbFilterNonNull.
    static const char16_t* const kNulls[] = {u" NULLS FIRST", u" NULLS LAST", u" NULLS AS ASCEND",
                                             u" NO NULLS", u" NULLS ONLY"};
    // In the order the grammar reads the options, so that the text reads
    // back as the same item.
    std::u16string result =
        FColumn ? FColumn->ToString() : u" " + qxUtf8ToUtf16(std::to_string(FIndex));
    // The collation name goes before the number: once Locale() has filled FLocaleInt from the
    // name, the item still prints COLLATE as it was written, and not LOCALE.
    const std::u16string collation = GetCollationNameStr();
    if (!collation.empty())
        result += u" COLLATE " + qxSqlQuotedText(collation);
    else if (FLocaleInt != 0)
        result += u" LOCALE " + qxUtf8ToUtf16(std::to_string(FLocaleInt));
    result += qxSqlNodeText(FCompareFlags);
    if (FIgnoreCase)
        result += u" IGNORE CASE";
    // The direction and the null order are printed even where the query left them out: an
    // ascending column a with nbTop gives " a ASC NULLS FIRST".
    result += FDescending ? u" DESC" : u" ASC";
    // A value above nbFilterNonNull prints as nbTop, which keeps the index inside the table.
    result += kNulls[FNullBehaviour <= nbFilterNonNull ? FNullBehaviour : nbTop];
    return result;
}
void TqxSqlOrderItem::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                               bool IncludeNested) {
    // The item is visited before its column. Compare flags are not visited.
    Callback(this, UserData);
    qxSqlTraverseChild(FColumn, Callback, UserData, IncludeNested);
}
void TqxSqlOrderItem::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The column is read as a required node, which is why SaveToStream writes a nameless one for a
    // positional item.
    SetColumn(Stream.ReadNodeOf<TqxSqlOrderColumn>(this));
    // A positional item is stored with a column of no name.
    if (FColumn->GetFieldNameStr().empty())
        SetColumn(nullptr);
    // From here the fields must come in the order in which SaveToStream writes them; a field added
    // or moved on one side has to follow on the other, or the fields after it are misread.
    FDescending = Stream.ReadBool();
    FIndex = Stream.ReadInt();
    FIgnoreCase = Stream.ReadBool();
    SetCompareFlags(Stream.ReadNodeOptOf<TqxSqlCompareFlags>(this));
    FLocaleInt = Stream.ReadInt();
    // The number comes from stored data and is checked before it becomes a TqxNullBehaviour, so
    // that an unknown value is reported as damage and does not reach the sorting or the printing.
    const int32_t nulls = Stream.ReadInt();
    if (nulls < nbTop || nulls > nbFilterNonNull)
        qxSqlRaiseDamagedStream(u"null behaviour out of range");
    FNullBehaviour = TqxNullBehaviour(nulls);
    // An item read back has no tokens, so the token is cleared and the name lives in the string
    // alone.
    FCollationName = nullptr;
    FCollationNameStr = Stream.ReadLString();
}
void TqxSqlOrderItem::SaveToStream(TqxSqlPSMWriter& Stream) const {
    if (FColumn) {
        Stream.WriteNode(FColumn);
    } else {
        // The record always holds a column: a positional item's has no name.
        TqxSqlOrderColumn none(nullptr);
        Stream.WriteNode(&none);
    }
    Stream.WriteBool(FDescending);
    // Written for column items too, since the record has a fixed set of fields; what tells a
    // positional item when it is read back is the empty column name, not this number.
    Stream.WriteInt(FIndex);
    Stream.WriteBool(FIgnoreCase);
    Stream.WriteNodeOpt(FCompareFlags);
    Stream.WriteInt(FLocaleInt);
    Stream.WriteInt(FNullBehaviour);
    Stream.WriteLString(GetCollationNameStr());
}

// ---- TqxSqlGroupColumn ----------------------------------------------------------------------

TqxSqlGroupColumn::~TqxSqlGroupColumn() {
    FreeKeptNodes();
}
std::u16string TqxSqlGroupColumn::QualifiedName() const {
    // The column is not quoted here, unlike in an ORDER BY column's QualifiedName: column x y of
    // table t gives t.x y.
    const std::u16string table = GetTableNameStr();
    return table.empty() ? GetFieldNameStr() : table + u"." + GetFieldNameStr();
}
int32_t TqxSqlGroupColumn::Locale() {
    return itemLocale(FLocaleInt, GetCollationNameStr());
}
void TqxSqlGroupColumn::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlGroupColumn&>(Source);
    FTableName = source.FTableName;
    FTableNameStr = source.FTableNameStr;
    FFieldName = source.FFieldName;
    FFieldNameStr = source.FFieldNameStr;
}
TqxSqlNode* TqxSqlGroupColumn::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlGroupColumn::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlGroupColumn*>(ANode);
    // As with ORDER BY columns, case is disregarded and a missing table name matches only another
    // missing one.
    return qxSqlSameName(GetTableNameStr(), other->GetTableNameStr()) &&
           qxSqlSameName(GetFieldNameStr(), other->GetFieldNameStr());
}
std::u16string TqxSqlGroupColumn::ToString() const {
    const std::u16string table = GetTableNameStr();
    return u" " + (table.empty() ? u"" : qxSqlQuotedName(table) + u".") +
           qxSqlQuotedName(GetFieldNameStr());
}
void TqxSqlGroupColumn::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
void TqxSqlGroupColumn::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The base class's names come first in the record, then the compare flags, the locale number
    // and the collation name; SaveToStream keeps the same order.
    TqxSqlBaseColumn::LoadFromStream(Stream);
    SetCompareFlags(Stream.ReadNodeOptOf<TqxSqlCompareFlags>(this));
    FLocaleInt = Stream.ReadInt();
    FCollationName = nullptr;
    FCollationNameStr = Stream.ReadLString();
}
void TqxSqlGroupColumn::SaveToStream(TqxSqlPSMWriter& Stream) const {
    TqxSqlBaseColumn::SaveToStream(Stream);
    Stream.WriteNodeOpt(FCompareFlags);
    Stream.WriteInt(FLocaleInt);
    Stream.WriteLString(GetCollationNameStr());
}

TqxSqlNode* TqxSqlGroupColumnList::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlGroupColumnList::Equals(const TqxSqlNode* ANode) const {
    // The class is tested before the items, so a list of another class is unequal even when its
    // items match, two empty lists included.
    return ANode && &ANode->ClassType() == &ClassType() && TqxSqlNodeList::Equals(ANode);
}
bool TqxSqlGroupColumnList::Contains(std::u16string_view aColName) const {
    // A star counts as contained in whatever list is asked, an empty one too.
    if (aColName == u"*")
        return true;
    for (int32_t i = 0; i < GetCount(); ++i)
        if (qxSqlSameName(GetItem(i)->GetFieldNameStr(), aColName))
            return true;
    return false;
}
bool TqxSqlGroupColumnList::NamesColumn(std::u16string_view aTableName,
                                        std::u16string_view aColumnName) const {
    // An item without a table matches the column of whichever table is asked about: GROUP BY a
    // names a of t and a of u, while GROUP BY t.a names only that of t.
    for (int32_t i = 0; i < GetCount(); ++i) {
        const TqxSqlGroupColumn* item = GetItem(i);
        const std::u16string table = item->GetTableNameStr();
        if (qxSqlSameName(item->GetFieldNameStr(), aColumnName) &&
            (table.empty() || qxSqlSameName(table, aTableName)))
            return true;
    }
    return false;
}

TqxSqlNode* TqxSqlOrderList::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlOrderList::Equals(const TqxSqlNode* ANode) const {
    return ANode && &ANode->ClassType() == &ClassType() && TqxSqlNodeList::Equals(ANode);
}
bool TqxSqlOrderList::RefersTo2(std::u16string_view aTableName,
                                std::u16string_view aColumnName) const {
    for (int32_t i = 0; i < GetCount(); ++i) {
        // A positional item has no column and is passed over, so ORDER BY 1 refers to no column
        // here, even if the first result column is the one asked about.
        const TqxSqlOrderColumn* column = GetItem(i)->FColumn;
        if (column == nullptr || !qxSqlSameName(column->GetFieldNameStr(), aColumnName))
            continue;
        const std::u16string table = column->GetTableNameStr();
        // An unqualified ORDER BY column counts as a reference to the column of that name in any
        // table, as in TqxSqlGroupColumnList::NamesColumn.
        if (table.empty() || qxSqlSameName(table, aTableName))
            return true;
    }
    return false;
}

bool TqxSqlOrderList::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                   std::vector<std::u16string>* QualRefList) const {
    // Positional items are passed over, so an empty list, or one of positions alone, gives true.
    // The search stops at the first unqualified column; QualRefList may by then hold names of
    // earlier items, so it is complete only when the result is true.
    for (int32_t i = 0; i < GetCount(); ++i)
        if (GetItem(i)->FColumn && !GetItem(i)->AllColumnReferencesQualified(AliasName, QualRefList))
            return false;
    return true;
}

// ---- TqxSqlAggregateList ----------------------------------------------------------------------

const TqxClass* TqxSqlAggregateList::ItemClass() const {
    return &TqxSqlAggregate::StaticClass();
}

TqxSqlAggregate* TqxSqlAggregateList::GetItem(int32_t Index) const {
    // The cast rests on the list holding nothing but aggregates, the class that ItemClass names.
    return static_cast<TqxSqlAggregate*>(TqxSqlNodeList::GetItem(Index));
}

bool TqxSqlAggregateList::NeedToReadRecords(TqxSqlContext* Context) const {
    (void)Context;
    // Only COUNT(*) is answered by the keys: a COUNT of a column (the
    // group column too) leaves out its NULLs, so the NULL group's is 0.
    for (int32_t i = 0; i < GetCount(); ++i) {
        // COUNT(*) is the COUNT without an expression. COUNT(*) alone gives false, while COUNT(a)
        // or a SUM beside it gives true for the whole list.
        TqxSqlAggregate* aggregate = GetItem(i);
        if (aggregate->GetAgFunction() != agCount || aggregate->GetSimpleExpression())
            return true;
    }
    // An empty list ends here too: without aggregates there is no reason to read the records.
    return false;
}

// ---- TqxSqlSelection --------------------------------------------------------------------------

TqxSqlSelection::~TqxSqlSelection() {
    FreeKeptNodes();
}
int32_t TqxSqlSelection::Index() const {
    // An entry can hang under its list, as AddSelectAll makes it, or directly under the SELECT, so
    // both kinds of parent are tried. The result is -1 when the parent is neither or the SELECT
    // has no list.
    if (auto* list = dynamic_cast<const TqxSqlSelectionList*>(FParent))
        return list->IndexOf(this);
    auto* select = dynamic_cast<TqxSqlSELECT*>(FParent);
    return select && select->FSelectionList ? select->FSelectionList->IndexOf(this) : -1;
}
bool TqxSqlSelection::IsStar() const {
    // A star is held as a column reference with an empty field name, the shape AddSelectAll
    // builds: "*" has no table and "t.*" has one. A minus sign or a function call rules it out.
    auto* factor = dynamic_cast<TqxSqlFacColumn*>(onlyFactor(FSimpleExpression));
    return factor && factor->GetFieldRef() && !factor->FUnaryMinus &&
           factor->GetFieldRef()->GetFieldNameStr().empty() &&
           !factor->GetFieldRef()->IsFunctionCall();
}
void TqxSqlSelection::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlSelection&>(Source);
    // Emptied first, as in TqxSqlOrderItem::Assign, because qxSqlCloneChild leaves the field alone
    // when the source has no such child: the old alias would survive.
    SetSimpleExpression(nullptr);
    SetColumn(nullptr);
    qxSqlCloneChild(this, FSimpleExpression, source.FSimpleExpression);
    qxSqlCloneChild(this, FColumn, source.FColumn);
    fNotQualifiable = source.fNotQualifiable;
}
TqxSqlNode* TqxSqlSelection::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlSelection::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlSelection*>(ANode);
    // The alias takes part, so "a AS x" differs from "a". fNotQualifiable does not, and neither
    // the text nor the stream carries it.
    return NodesIdentical(FSimpleExpression, other->FSimpleExpression) &&
           NodesIdentical(FColumn, other->FColumn);
}
std::u16string TqxSqlSelection::ToString() const {
    std::u16string result;
    // The star goes first because its reference has no field name to print. IsStar has proved the
    // class of the only factor, which the static_cast relies on; the result is " *" or, for table
    // t, " t.*".
    if (IsStar()) {
        const std::u16string table =
            static_cast<TqxSqlFacColumn*>(onlyFactor(FSimpleExpression))->GetFieldRef()
                ->GetTableNameStr();
        result = table.empty() ? u" *" : u" " + qxSqlQuotedName(table) + u".*";
    } else if (auto* factor = dynamic_cast<TqxSqlFacCond*>(onlyFactor(FSimpleExpression));
               factor && !factor->FUnaryMinus && factor->FCondExp) {
        // An entry is a condition wrapped into a value: it prints as written.
        result = factor->FCondExp->ToString();
    } else {
        result = qxSqlNodeText(FSimpleExpression);
    }
    if (FColumn)
        result += u" AS" + FColumn->ToString();
    return result;
}
void TqxSqlSelection::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                               bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FSimpleExpression, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FColumn, Callback, UserData, IncludeNested);
}
void TqxSqlSelection::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The expression must be there, the alias may be missing, just as SaveToStream writes them.
    SetSimpleExpression(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    SetColumn(Stream.ReadNodeOptOf<TqxSqlColumn>(this));
}
void TqxSqlSelection::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FSimpleExpression);
    Stream.WriteNodeOpt(FColumn);
}

// ---- TqxSqlSelectionList ----------------------------------------------------------------------

TqxSqlSelectionList::TqxSqlSelectionList(TqxSqlNode* AParent) : TqxSqlNodeList(AParent) {
    // The base list must not free the entries: this class holds them through Keep, and two owners
    // would free an entry twice.
    FOwnsItems = false;
}
TqxSqlSelectionList::~TqxSqlSelectionList() {
    // Each item once, whatever made it and however often the list holds it:
    // the list takes them over and frees what it keeps.
    for (TqxSqlNode* item : FList)
        Keep(item);
    // Emptied so that the base class's destructor finds no entries in the list any more.
    FList.clear();
}
TqxSqlNode* TqxSqlSelectionList::Add(TqxSqlNode* Item) {
    // The entry is added before it is kept, so if the base class's Add fails the entry still
    // belongs to the caller; AddSelectAll deletes it in that case.
    TqxSqlNodeList::Add(Item);
    Keep(Item);
    return Item;
}
TqxSqlSelection* TqxSqlSelectionList::AddSelectAll() {
    // Builds an entry, expression, term, factor and nameless field reference, the shape IsStar
    // recognises. Each level is hooked to the one above before the next is made, so deleting the
    // entry on a failure also frees what was built below it.
    auto* item = new TqxSqlSelection(this);
    try {
        auto* expression = new TqxSqlSimpleExpression(item);
        item->SetSimpleExpression(expression);
        auto* term = expression->AddTerm(new TqxSqlTerm(expression));
        auto* factor = static_cast<TqxSqlFacColumn*>(term->AddFactor(new TqxSqlFacColumn(term)));
        factor->SetFieldRef(new TqxSqlFieldRef(factor));
        Add(item);
    } catch (...) {
        delete item;
        throw;
    }
    return item;
}
TqxSqlNode* TqxSqlSelectionList::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlSelectionList::Equals(const TqxSqlNode* ANode) const {
    return ANode && &ANode->ClassType() == &ClassType() && TqxSqlNodeList::Equals(ANode);
}

// ---- TqxSqlSELECT -------------------------------------------------------------------------------

TqxSqlSELECT::TqxSqlSELECT(TqxSqlNode* AParent) : TqxSqlColumnListOwner(AParent) {}

TqxFastStringListIC& TqxSqlSELECT::GetTableAliases() {
    // Made at the first request, sorted and with a repeated alias treated as an error. The object
    // stored with an alias is no pointer to follow: it carries a number, the alias's entry in
    // TablesReferencedByOrder, which the name lookups below cast back.
    if (!TableAliases) {
        TableAliases = std::make_unique<TqxFastStringListIC>();
        TableAliases->SetSorted(true);
        TableAliases->SetDuplicates(dupError);
    }
    return *TableAliases;
}
TqxSqlOrderByScope& TqxSqlSELECT::GetOrderByScope() {
    if (!FOrderByScope)
        FOrderByScope = std::make_unique<TqxSqlOrderByScope>();
    return *FOrderByScope;
}
TqxSqlSELECT::~TqxSqlSELECT() {
    // A SELECT never bound (most of a script only prepared) has nothing
    // below it to unbind; the rest is unbound before its parts go.
    if (fBindStarted || FRowBuilder || FResultTable || fRunResult ||
        !fNotifyingTables.empty()) {
        // An exception that leaves a destructor ends the program, so whatever Unbind raises has to
        // stop here.
        try {
            Unbind();
        } catch (...) {
            // Freeing goes on whatever a table's release reported.
        }
    }
    // The member is cleared before the result is released, so code reached through the release
    // sees no run result on this node. For a SELECT that was not run the call gets nullptr.
    ReleaseRunResult(std::exchange(fRunResult, nullptr));
    delete fOrigSelectionList;
    fOrigSelectionList = nullptr;
    // Hidden result columns own their expressions, which this node keeps
    // as well: the list lets them go first.
    if (FColumnList)
        FColumnList->Clear();
    FreeKeptNodes();
    delete TablesReferencedByOrder;
    TablesReferencedByOrder = nullptr;
}

void TqxSqlSELECT::SetCondExpWhere(TqxSqlCondExp* aValue) {
    // The remembered answers about nested SELECTs, reads and the run's shape were worked out with
    // the old condition. They are reset with each change, so that the next question works them out
    // anew.
    fNestedSelects = TNestedSelects::unknown;
    fReads = TReads::unknown;
    fRunShape = {};
    qxSqlSetChild(this, FCondExpWhere, aValue);
}
void TqxSqlSELECT::SetCondExpHaving(TqxSqlCondExp* aValue) {
    // The HAVING condition can hold sub-queries and column reads as well, so the answers
    // remembered about these go with it.
    fNestedSelects = TNestedSelects::unknown;
    fReads = TReads::unknown;
    qxSqlSetChild(this, FCondExpHaving, aValue);
}
void TqxSqlSELECT::SetLimitIntExp(TqxSqlSimpleExpression* aValue) {
    qxSqlSetChild(this, fLimitIntExp, aValue);
}
void TqxSqlSELECT::SetLimitIntFactor(TqxSqlFacParm* aValue) {
    qxSqlSetChild(this, fLimitIntFactor, aValue);
}
void TqxSqlSELECT::SetLimitStartExp(TqxSqlSimpleExpression* aValue) {
    qxSqlSetChild(this, fLimitStartExp, aValue);
}
void TqxSqlSELECT::SetLimitStartFactor(TqxSqlFacParm* aValue) {
    qxSqlSetChild(this, fLimitStartFactor, aValue);
}

// Takes the SELECT back to one without parts, so that Assign and LoadFromStream also work on a
// node already used; the cloning in Assign needs each child field empty. Tables and result columns
// are let go before the parts they were made from. FDistinct and the TOP numbers are not touched
// here.
void TqxSqlSELECT::DropParts() {
    fNestedSelects = TNestedSelects::unknown;
    fReads = TReads::unknown;
    // The tables read and the result columns belong to the parts dropped.
    ReleaseTables();
    if (FColumnList)
        FColumnList->Clear();
    // Star expansion starts again from the list the SELECT gets now.
    delete fOrigSelectionList;
    // Cleared right after the delete: the destructor deletes this pointer too and would otherwise
    // free the list a second time.
    fOrigSelectionList = nullptr;
    SetSelectionList(nullptr);
    SetTableRefList(nullptr);
    SetCondExpWhere(nullptr);
    SetGroupColumnList(nullptr);
    SetCondExpHaving(nullptr);
    SetOrderList(nullptr);
    SetLimitIntExp(nullptr);
    SetLimitIntFactor(nullptr);
    SetLimitStartExp(nullptr);
    SetLimitStartFactor(nullptr);
}

int32_t TqxSqlSELECT::GetStreamVersion() const {
    return qxSqlPSMVersion2;
}

void TqxSqlSELECT::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlSELECT&>(Source);
    // Must come before DropParts, which would empty the source when a SELECT is assigned to
    // itself.
    if (&source == this)
        return;
    TqxSqlColumnListOwner::Assign(Source);
    // Has to precede the cloning below, which expects empty child fields and skips the parts the
    // source lacks.
    DropParts();
    FDistinct = source.FDistinct;
    FLimitInt = source.FLimitInt;
    FLimitStart = source.FLimitStart;
    FLimitPercent = source.FLimitPercent;
    FFixedLimitInt = source.FFixedLimitInt;
    FFixedLimitStart = source.FFixedLimitStart;
    qxSqlCloneChild(this, fLimitIntFactor, source.fLimitIntFactor);
    qxSqlCloneChild(this, fLimitStartFactor, source.fLimitStartFactor);
    qxSqlCloneChild(this, fLimitIntExp, source.fLimitIntExp);
    qxSqlCloneChild(this, fLimitStartExp, source.fLimitStartExp);
    qxSqlCloneChild(this, FSelectionList, source.FSelectionList);
    qxSqlCloneChild(this, FCondExpWhere, source.FCondExpWhere);
    qxSqlCloneChild(this, FGroupColumnList, source.FGroupColumnList);
    qxSqlCloneChild(this, FCondExpHaving, source.FCondExpHaving);
    qxSqlCloneChild(this, FOrderList, source.FOrderList);
    if (source.FTableRefList) {
        // The new list gets this SELECT as its parent before it is filled from the source, so the
        // table references copied in belong to the copy.
        SetTableRefList(new TqxSqlTableRefList(this));
        FTableRefList->Assign(*source.FTableRefList);
    }
    FTargetTable = source.FTargetTable;
    FTargetTableStr = source.FTargetTableStr;
    FTargetDatabase = source.FTargetDatabase;
    FTargetDatabaseStr = source.FTargetDatabaseStr;
}
TqxSqlNode* TqxSqlSELECT::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlSELECT::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    // Only what the statement says is compared. Bound tables, result columns and remembered
    // answers are left out, so a SELECT that has run still equals its fresh copy.
    auto* other = static_cast<const TqxSqlSELECT*>(ANode);
    // TOP takes part: two sub-queries that differ only in it give other rows.
    return FDistinct == other->FDistinct &&
           qxSqlSameName(GetTargetTableStr(), other->GetTargetTableStr()) &&
           qxSqlSameName(GetTargetDatabaseStr(), other->GetTargetDatabaseStr()) &&
           FLimitPercent == other->FLimitPercent && topCount(*this) == topCount(*other) &&
           topStart(*this) == topStart(*other) &&
           NodesIdentical(FSelectionList, other->FSelectionList) &&
           NodesIdentical(FTableRefList, other->FTableRefList) &&
           NodesIdentical(FCondExpWhere, other->FCondExpWhere) &&
           NodesIdentical(FGroupColumnList, other->FGroupColumnList) &&
           NodesIdentical(FCondExpHaving, other->FCondExpHaving) &&
           NodesIdentical(FOrderList, other->FOrderList);
}
std::u16string TqxSqlSELECT::ToString() const {
    std::u16string result = u"SELECT";
    if (FDistinct)
        result += u" DISTINCT";
    // The start is printed only after a count. Count 10 and start 5 give " TOP 10, 5", and with
    // FLimitPercent " TOP 10 PERCENT, 5": each value brings its own leading space.
    const std::u16string count = topCount(*this).Text();
    if (!count.empty()) {
        result += u" TOP" + count;
        if (FLimitPercent)
            result += u" PERCENT";
        if (const std::u16string start = topStart(*this).Text(); !start.empty())
            result += u"," + start;
    }
    // A missing or blank select list prints as a star, because SELECT followed directly by FROM
    // would not read back.
    const std::u16string list = qxSqlNodeText(FSelectionList);
    result += qxTrim(list).empty() ? u" *" : list;
    // INTO is printed only when there is a target table; a database without a table is left out.
    if (const std::u16string table = GetTargetTableStr(); !table.empty()) {
        result += u" INTO ";
        if (const std::u16string database = GetTargetDatabaseStr(); !database.empty())
            result += qxSqlQuotedName(database) + u".";
        result += qxSqlQuotedName(table);
    }
    result += u" FROM" + qxSqlNodeText(FTableRefList);
    if (FCondExpWhere)
        result += u" WHERE" + FCondExpWhere->ToString();
    if (FGroupColumnList)
        result += u" GROUP BY" + FGroupColumnList->ToString();
    if (FCondExpHaving)
        result += u" HAVING" + FCondExpHaving->ToString();
    if (FOrderList)
        result += u" ORDER BY " + FOrderList->ToString();
    return result;
}
void TqxSqlSELECT::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                            bool IncludeNested) {
    // Without IncludeNested a SELECT hides itself and all its parts, so a walk over an outer
    // expression stops at its sub-queries. Calling this on the outermost SELECT with false visits
    // nothing either; whoever wants its parts has to pass true.
    if (!IncludeNested)
        return;
    Callback(this, UserData);
    qxSqlTraverseChild(FSelectionList, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FTableRefList, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FCondExpWhere, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FGroupColumnList, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FCondExpHaving, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FOrderList, Callback, UserData, IncludeNested);
}
void TqxSqlSELECT::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Frees what an earlier use left, since the optional parts read below may be missing from the
    // record.
    DropParts();
    FDistinct = Stream.ReadBool();
    // This field has two uses. In the oldest layout it is the TOP count itself, so 3 means TOP 3
    // and -1 none. A value below -1 is no count but tells the layout: under -100 a parameter and
    // the count follow at the end of the record, and under -101 an expression follows as well. So
    // -101 brings the first two and -102 all three.
    const int32_t marker = Stream.ReadInt();
    FFixedLimitInt = marker >= -1 ? marker : -1;
    FLimitStart = Stream.ReadInt();
    // Only a start of 1 or more is taken as fixed. A stored 0 stays in FLimitStart while
    // FFixedLimitStart becomes -1.
    FFixedLimitStart = FLimitStart >= 1 ? FLimitStart : -1;
    FLimitPercent = Stream.ReadBool();
    SetSelectionList(Stream.ReadNodeOptOf<TqxSqlSelectionList>(this));
    // The names come from the record as strings, so the tokens of an earlier use are cleared with
    // them.
    FTargetTable = nullptr;
    FTargetTableStr = Stream.ReadLString();
    FTargetDatabase = nullptr;
    FTargetDatabaseStr = Stream.ReadLString();
    // The FROM list is the one part that must be present; SaveToStream refuses to write a SELECT
    // without it.
    SetTableRefList(Stream.ReadNodeOf<TqxSqlTableRefList>(this));
    SetCondExpWhere(Stream.ReadNodeOptOf<TqxSqlCondExp>(this));
    SetGroupColumnList(Stream.ReadNodeOptOf<TqxSqlGroupColumnList>(this));
    SetCondExpHaving(Stream.ReadNodeOptOf<TqxSqlCondExp>(this));
    SetOrderList(Stream.ReadNodeOptOf<TqxSqlOrderList>(this));
    // With a marker the count could not be read above and was set to -1; the real one comes here,
    // after the parameter.
    if (marker < -100) {
        SetLimitIntFactor(Stream.ReadNodeOptOf<TqxSqlFacParm>(this));
        FFixedLimitInt = Stream.ReadInt();
    }
    if (marker < -101) {
        // Only a value expression is taken.
        TqxSqlNode* node = Stream.ReadNodeOpt(this);
        // The node is read without a demand on its class. One of another class is freed at once,
        // and a missing one is null, which delete ignores.
        if (auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(node))
            SetLimitIntExp(expression);
        else
            delete node;
    }
}
void TqxSqlSELECT::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // The start has one field, a number: a literal start is written there,
    // any other is refused rather than lost.
    int64_t start = FLimitStart != -1 ? FLimitStart : FFixedLimitStart;
    // The order of the tests matters: literalInteger puts a literal start into start before the
    // range is checked. TOP 10, 5 thus gives 5 and is written, while TOP 10, 2 + 3 is refused. The
    // field has 32 bits, so a larger number is refused rather than cut off.
    if (fLimitStartFactor != nullptr ||
        (fLimitStartExp != nullptr && !literalInteger(fLimitStartExp, start)) || start > INT32_MAX)
        throw EqxInternalSQLException(
            u"The start row of TOP cannot be stored unless it is a literal number:" + ToString());
    // Both refusals come before the first field is written, so a refused SELECT leaves none of its
    // fields in the stream.
    if (FTableRefList == nullptr)
        throw EqxInternalSQLException(u"A SELECT without a FROM list cannot be stored");
    Stream.WriteBool(FDistinct);
    // Stands where the oldest layout has the TOP count. It must be below -101, because
    // LoadFromStream reads the last three fields only then; the count itself follows further down.
    Stream.WriteInt(qxSqlSelectStreamMarker);
    Stream.WriteInt(int32_t(start));
    Stream.WriteBool(FLimitPercent);
    Stream.WriteNodeOpt(FSelectionList);
    Stream.WriteLString(GetTargetTableStr());
    Stream.WriteLString(GetTargetDatabaseStr());
    Stream.WriteNode(FTableRefList);
    Stream.WriteNodeOpt(FCondExpWhere);
    Stream.WriteNodeOpt(FGroupColumnList);
    Stream.WriteNodeOpt(FCondExpHaving);
    Stream.WriteNodeOpt(FOrderList);
    // These three are the fields the marker announces, so their order and number are tied to the
    // marker tests in LoadFromStream.
    Stream.WriteNodeOpt(fLimitIntFactor);
    Stream.WriteInt(FFixedLimitInt);
    Stream.WriteNodeOpt(fLimitIntExp);
}

// ---- Operations of the query execution work --------------------------------------------------

bool TqxSqlSELECT::IsAutoFilterAlias(std::u16string_view aAlias) const {
    // The list is tested within the loop's condition, so a SELECT without a FROM list simply gives
    // false.
    for (int32_t i = 0; FTableRefList && i < FTableRefList->GetCount(); ++i) {
        const TqxSqlTableRef* item = FTableRefList->GetItem(i);
        if (item->FIsAutoFilter && qxSameTextAscii(item->GetAliasStr(), aAlias))
            return true;
    }
    return false;
}
bool TqxSqlSELECT::CheckNoDups(TqxSqlContext* Context) {
    // The answer comes from the rows themselves: the result table has to be in place before the
    // next line asks it for duplicates, so this call can be as costly as running the query.
    EnsureResultTable(Context, true, false);
    return !static_cast<TqxSqlServerTableProxy*>(FResultTable)->HasDuplicates(Context, true);
}
bool TqxSqlSELECT::IsDependent() {
    return FIsDependent;
}
void TqxSqlSELECT::CheckWhereType(TqxSqlContext* Context) {
    // Asking the type checks the condition's operands against each other.
    if (FCondExpWhere && FCondExpWhere->GetType(Context) != qxtBoolean)
        RaiseStatementError(u"The WHERE condition must be a truth value");
}

// ---- ORDER BY as an index ------------------------------------------------------------------------

std::unique_ptr<TqxIndexDescriptor> TqxSqlSELECT::BuildOrderByIndex(
    TqxSqlContext* Context, const TqxFieldsDescriptor& aFields,
    const TqxLocaleDescriptor* aDictionaryLocale, uint32_t aDatabaseLCID,
    const TqxSqlOrderColumnResolver& aResolver) {
    (void)Context;
    // Each ORDER BY item becomes one key field, in the order written, so the first item decides
    // first. Without an ORDER BY the caller gets an index with no key fields.
    std::unique_ptr<TqxIndexDescriptor> index = TqxIndexDescriptor::CreateStandalone(
        0, u"OrderByIndex", 0, &TqxCompKeyDescriptor::StaticClass());
    auto& key = static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor());
    const int32_t itemCount = FOrderList ? FOrderList->GetCount() : 0;
    for (int32_t i = 0; i < itemCount; ++i) {
        TqxSqlOrderItem* item = FOrderList->GetItem(i);
        int32_t number;
        if (item->FColumn) {
            const std::u16string name = item->FColumn->QualifiedName();
            // Without a resolver no name can be found, so a column item raises below while
            // positional items still work.
            number = aResolver ? aResolver(name) : -1;
            if (number < 0 || number >= aFields.FieldCount())
                throw EqxInternalSQLException(
                    u"Can't resolve order column '" + name + u"' at " +
                    (item->FColumn->FFieldName ? TokenLocationText(item->FColumn->FFieldName)
                                               : std::u16string()));
        } else {
            // Positions count from 1 and fields from 0: ORDER BY 2 means field 1. ORDER BY 0 gives
            // -1 and is refused, as is a position beyond the last field.
            number = item->FIndex - 1;
            if (number < 0 || number >= aFields.FieldCount())
                throw EqxInternalSQLException(u"Column index in ORDER BY out of range: " +
                                              qxIntToStr(item->FIndex));
        }
        TqxFieldDescriptor* field = aFields.Field(number);
        const TqxFieldType type = field->Type();
        // Only text fields get a key field that knows case and locale. For other types IGNORE CASE
        // and COLLATE have no effect, and Locale() is not even called, so an unknown collation
        // name raises nothing there.
        const bool text = type == qxtChar || type == qxtWideChar || type == qxtShortString ||
                          type == qxtNullString || type == qxtWideString;
        TqxKeyFieldDescriptor* keyField;
        if (text) {
            keyField = key.Add(number, &TqxExtTextKeyFieldDescriptor::StaticClass());
            static_cast<TqxTextKeyFieldDescriptor*>(keyField)->SetIgnoreCase(item->FIgnoreCase);
            const int32_t itemLocale = item->Locale();
            const TqxLocaleDescriptor* fieldLocale = field->LocaleDescriptor();
            // A key field gets a locale descriptor only when the field has one or the item asks
            // for a locale; otherwise none is added here.
            if (fieldLocale || itemLocale != 0 || !item->GetCollationNameStr().empty()) {
                uint32_t locale;
                uint32_t flags = 0;
                // The item's own locale goes first, then the field's, then the dictionary's, and
                // last the database's. If the field has 1045 and the item says LOCALE 1033, the
                // key uses 1033 and does not take over the field's flags, which belong to the
                // field's locale.
                if (itemLocale != 0) {
                    locale = uint32_t(itemLocale);
                } else if (fieldLocale) {
                    locale = fieldLocale->Locale();
                    flags = fieldLocale->Flags();
                } else if (aDictionaryLocale) {
                    locale = aDictionaryLocale->Locale();
                } else {
                    locale = aDatabaseLCID;
                }
                // The item's options are added to the flags taken from the field, so they can
                // switch a flag on but not off.
                if (const TqxSqlCompareFlags* compare = item->FCompareFlags)
                    flags |= (compare->FIgnoreKanaType ? qxLocaleIgnoreKanaType : 0) |
                             (compare->FIgnoreNonSpace ? qxLocaleIgnoreNonSpace : 0) |
                             (compare->FIgnoreSymbols ? qxLocaleIgnoreSymbols : 0) |
                             (compare->FIgnoreWidth ? qxLocaleIgnoreWidth : 0) |
                             (compare->FUseStringSort ? qxLocaleStringSort : 0);
                TqxLocaleDescriptor* own = keyField->AddLocaleDescriptor();
                own->SetLocale(locale);
                own->SetFlags(flags);
            }
        } else {
            keyField = key.Add(number);
        }
        // Direction and null order apply to key fields of both kinds, so they are set after the
        // two branches meet.
        keyField->SetAscending(!item->FDescending);
        keyField->SetNullBehaviour(item->FNullBehaviour);
    }
    return index;
}

// ---- ORDER BY columns and the result columns ----------------------------------------------------

namespace {

// Takes out every quote, not just an outer pair, because a qualified name has them in its middle:
// t."x y" becomes t.x y, the form in which result column names are looked up.
std::u16string selectUnquoted(std::u16string_view aName) {
    std::u16string name(aName);
    std::erase(name, u'"');
    return name;
}

// The text of a result column that is a single column factor; empty else.
std::u16string selectColumnFactorText(const TqxColumn& aColumn) {
    // A result column whose FInfo is no expression gives an empty text; HiddenOrderColumns then
    // falls back on the column's name.
    auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(aColumn.FInfo);
    std::u16string table, column;
    if (!expression)
        return std::u16string();
    if (expression->IsColumn(table, column))
        return table.empty() ? column : table + u"." + column;
    // A select-list entry wraps its value in a condition factor, printed in
    // parentheses around the column.
    std::u16string text = qxTrim(expression->ToString());
    // Takes off one pair of parentheses each round, so ((t.a)) ends as t.a. The length test keeps
    // the subtraction below from running under zero on a single parenthesis.
    while (text.size() >= 2 && text.front() == u'(' && text.back() == u')')
        text = qxTrim(std::u16string_view(text).substr(1, text.size() - 2));
    return text;
}

// Upper case for the containment tests of result column names.
std::u16string selectUpper(std::u16string_view aText) {
    return qxSqlLocaleUpperCase(aText, nullptr);
}

} // namespace

// Collects the ORDER BY columns that no result column supplies and that therefore have to be
// carried along unseen for the sorting. Positional items are passed over, since they name a result
// column already. Each name is tried as a result column name first, then by the columns'
// expressions when it is qualified, or by the ending of a qualified result name when it is not.
std::unique_ptr<TqxFastStringListIC> TqxSqlSELECT::HiddenOrderColumns() {
    auto hidden = std::make_unique<TqxFastStringListIC>();
    hidden->SetSorted(true);
    // A column ordered by twice is wanted once, so the second entry is dropped quietly.
    hidden->SetDuplicates(dupIgnore);
    if (!FOrderList)
        return hidden;
    TqxColumnList* columns = FColumnList.get();
    const int32_t columnCount = columns ? columns->GetCount() : 0;
    for (int32_t i = 0; i < FOrderList->GetCount(); ++i) {
        TqxSqlOrderItem* item = FOrderList->GetItem(i);
        if (!item->FColumn)
            continue;
        const std::u16string q = item->FColumn->QualifiedName();
        const std::u16string unquoted = selectUnquoted(q);
        bool supplied = columns && columns->IndexOf(unquoted) >= 0;
        // The split is at the first point, so t."x y" gives the prefix t and the rest "x y" with
        // its quotes still on.
        const size_t point = q.find(u'.');
        if (!supplied && point != std::u16string::npos) {
            const std::u16string prefix = q.substr(0, point);
            const std::u16string rest = q.substr(point + 1);
            std::u16string entryName;
            int32_t aliasIndex = -1;
            const bool isAlias = TableAliases && TableAliases->Find(prefix, aliasIndex);
            if (isAlias && TablesReferencedByOrder) {
                // The alias's object holds an entry number, which is checked against the table
                // list before use. For x standing for a table orders, entryName becomes orders, so
                // ORDER BY x.id is also supplied by a result column that reads orders.id.
                const auto entry = int32_t(reinterpret_cast<intptr_t>(TableAliases->Objects(aliasIndex)));
                if (entry >= 0 && entry < TablesReferencedByOrder->Count())
                    entryName = TablesReferencedByOrder->GetItem(entry)->FName;
            }
            for (int32_t c = 0; c < columnCount && !supplied; ++c) {
                const TqxColumn& column = *columns->GetColumn(c);
                const std::u16string factor = selectColumnFactorText(column);
                if (!factor.empty() && qxSqlSameName(factor, q))
                    supplied = true;
                // A column that reads a field of another table supplies
                // nothing by its name alone: "o.id" is not "a.id".
                else if (isAlias &&
                         ((factor.empty() && qxSqlSameName(column.GetName(), selectUnquoted(rest))) ||
                          (!factor.empty() && (qxSqlSameName(factor, entryName + u"." + rest) ||
                                               qxSqlSameName(factor, rest)))))
                    supplied = true;
            }
        } else if (!supplied) {
            // For an unqualified id the needle is ".ID", which is found in the result name t.id
            // once that is in upper case. The point keeps a name that merely ends in the same
            // letters, such as paid, from matching.
            const std::u16string needle = u"." + selectUpper(q);
            for (int32_t c = 0; c < columnCount && !supplied; ++c)
                supplied = selectUpper(columns->GetColumn(c)->GetName()).find(needle) !=
                           std::u16string::npos;
        }
        if (!supplied)
            hidden->Add(unquoted);
    }
    return hidden;
}

// Gives the number of the field in aFields that an ORDER BY name stands for. First a result column
// is looked for, from the exact name to ever looser matches, then the field of that column's name;
// if that fails, the fields are searched by the bare name. A name that stays unknown or is
// ambiguous raises an error, whereas ResolveGroupColumn gives -1.
int32_t TqxSqlSELECT::ResolveOrderColumn(TqxSqlContext* Context,
                                         const TqxFieldsDescriptor& aFields,
                                         std::u16string_view aName) {
    (void)Context;
    auto fieldNamed = [&](std::u16string_view aFieldName) {
        for (int32_t f = 0; f < aFields.FieldCount(); ++f)
            if (qxSqlSameName(aFields.Field(f)->Name(), aFieldName))
                return f;
        return -1;
    };
    const std::u16string n(aName);
    const std::u16string unquoted = selectUnquoted(n);
    const size_t point = n.find(u'.');
    // The column part without table or quotes, used by the last attempts below: t."x y" gives x y.
    const std::u16string bare =
        point == std::u16string::npos ? unquoted : selectUnquoted(n.substr(point + 1));
    TqxColumnList* columns = FColumnList.get();
    const int32_t columnCount = columns ? columns->GetCount() : 0;
    const TqxColumn* found = nullptr;
    if (columns) {
        const int32_t named = columns->IndexOf(unquoted);
        if (named >= 0)
            found = columns->GetColumn(named);
    }
    if (!found && point != std::u16string::npos) {
        const std::u16string prefix = n.substr(0, point);
        const std::u16string rest = n.substr(point + 1);
        // A result column may have an alias for its name while its expression is still the column
        // ordered by: with SELECT t.a AS x, ORDER BY t.a is found here.
        for (int32_t c = 0; c < columnCount && !found; ++c)
            if (qxSqlSameName(selectColumnFactorText(*columns->GetColumn(c)), n))
                found = columns->GetColumn(c);
        int32_t aliasIndex = -1;
        if (!found && TableAliases && TableAliases->Find(prefix, aliasIndex) &&
            TablesReferencedByOrder) {
            const auto entry = int32_t(reinterpret_cast<intptr_t>(TableAliases->Objects(aliasIndex)));
            if (entry >= 0 && entry < TablesReferencedByOrder->Count()) {
                // The same comparison with the alias replaced by the name of its table entry, for
                // a result column whose expression is written with that name.
                const std::u16string qualified =
                    TablesReferencedByOrder->GetItem(entry)->FName + u"." + rest;
                for (int32_t c = 0; c < columnCount && !found; ++c)
                    if (qxSqlSameName(selectColumnFactorText(*columns->GetColumn(c)), qualified))
                        found = columns->GetColumn(c);
            }
        }
        if (!found) {
            // The FROM table named before the point must have the column.
            TqxSqlServerTableProxy* table =
                FTableRefList ? FTableRefList->FindTable(Context, this, selectUnquoted(prefix))
                              : nullptr;
            // Checked before the looser search below, which compares only the column part: without
            // this, a wrong table name would be accepted as soon as some result column had a
            // similar name.
            if (!table || !table->FieldByName(selectUnquoted(rest)))
                RaiseUnknownColumn(n);
            const std::u16string upperRest = selectUpper(selectUnquoted(rest));
            for (int32_t c = 0; c < columnCount && !found; ++c)
                if (selectUpper(columns->GetColumn(c)->GetName()).find(upperRest) !=
                    std::u16string::npos)
                    found = columns->GetColumn(c);
            if (!found) {
                // The column exists in its table but no result column shows it, so it can only be
                // a field of its own. The upper-case form does no harm, as fieldNamed compares
                // without regard to case.
                const int32_t field = fieldNamed(upperRest);
                if (field < 0)
                    RaiseUnknownColumn(n);
                return field;
            }
        }
    } else if (!found) {
        // As in HiddenOrderColumns, an unqualified name also matches a qualified result name that
        // contains it after a point.
        const std::u16string needle = u"." + selectUpper(unquoted);
        for (int32_t c = 0; c < columnCount && !found; ++c)
            if (selectUpper(columns->GetColumn(c)->GetName()).find(needle) != std::u16string::npos)
                found = columns->GetColumn(c);
        if (!found)
            RaiseUnknownColumn(bare);
    }
    // The fields can bear other names than the result columns, so finding no field here is no
    // error yet; the bare name gets its turn next.
    if (found) {
        if (const int32_t field = fieldNamed(found->GetName()); field >= 0)
            return field;
    }
    if (const int32_t field = fieldNamed(bare); field >= 0)
        return field;
    // Last attempt, for fields named table.column. With the single field a.id the name id gives
    // that field; with a.id and b.id the second match raises, since picking one would sort by an
    // arbitrary table.
    int32_t match = -1;
    for (int32_t f = 0; f < aFields.FieldCount(); ++f) {
        const std::u16string& name = aFields.Field(f)->Name();
        const size_t dot = name.find(u'.');
        if (dot != std::u16string::npos && qxSqlSameName(name.substr(dot + 1), bare)) {
            if (match >= 0)
                throw EqxInternalSQLException(u"Ambiguous unqualified column reference: \"" + bare +
                                              u"\"");
            match = f;
        }
    }
    if (match < 0)
        RaiseUnknownColumn(bare);
    return match;
}

// Follows the search of ResolveOrderColumn but raises no error of its own: -1 tells the caller
// that no result column, or no field of its name, belongs to the GROUP BY name.
int32_t TqxSqlSELECT::ResolveGroupColumn(TqxSqlContext* Context, const TqxFieldsDescriptor& aFields,
                                         std::u16string_view aName) {
    (void)Context;
    TqxColumnList* columns = FColumnList.get();
    const int32_t columnCount = columns ? columns->GetCount() : 0;
    const std::u16string n(aName);
    const std::u16string unquoted = selectUnquoted(n);
    const TqxColumn* found = nullptr;
    // Does nothing once a column is found, so the attempts can be called one after the other and
    // the first hit stands.
    const auto byFactorText = [&](std::u16string_view aText) {
        for (int32_t c = 0; c < columnCount && !found; ++c)
            if (qxSqlSameName(selectColumnFactorText(*columns->GetColumn(c)), aText))
                found = columns->GetColumn(c);
    };
    if (columns) {
        const int32_t named = columns->IndexOf(unquoted);
        if (named >= 0)
            found = columns->GetColumn(named);
    }
    const size_t point = n.find(u'.');
    if (!found && point != std::u16string::npos) {
        byFactorText(n);
        int32_t aliasIndex = -1;
        if (!found && TableAliases && TableAliases->Find(n.substr(0, point), aliasIndex) &&
            TablesReferencedByOrder) {
            // The alias's object is an entry number, as in ResolveOrderColumn, and is
            // range-checked before the table's name is put in the alias's place.
            const auto entry = int32_t(reinterpret_cast<intptr_t>(TableAliases->Objects(aliasIndex)));
            if (entry >= 0 && entry < TablesReferencedByOrder->Count())
                byFactorText(TablesReferencedByOrder->GetItem(entry)->FName + u"." +
                             n.substr(point + 1));
        }
    } else if (!found) {
        const std::u16string needle = u"." + selectUpper(unquoted);
        for (int32_t c = 0; c < columnCount && !found; ++c)
            if (selectUpper(columns->GetColumn(c)->GetName()).find(needle) != std::u16string::npos)
                found = columns->GetColumn(c);
        // Second attempt for an unqualified name: a result column with another name whose
        // expression is a qualified column. With SELECT t.a AS x, GROUP BY a is found by the part
        // after the point.
        for (int32_t c = 0; c < columnCount && !found; ++c) {
            const std::u16string text = selectColumnFactorText(*columns->GetColumn(c));
            const size_t dot = text.find(u'.');
            if (dot != std::u16string::npos && qxSqlSameName(text.substr(dot + 1), unquoted))
                found = columns->GetColumn(c);
        }
    }
    if (!found)
        return -1;
    // Only the result column's own name is looked for among the fields; there is no fallback to
    // the bare name.
    for (int32_t f = 0; f < aFields.FieldCount(); ++f)
        if (qxSqlSameName(aFields.Field(f)->Name(), found->GetName()))
            return f;
    return -1;
}

// ---- What the row builder asks ------------------------------------------------------------------

std::u16string TqxSqlSELECT::ResultNameOfField(TqxSqlTableProxy* Table,
                                               std::u16string_view FieldName) {
    // Finds the entry that tells under which name the query knows the table. If the table has
    // none, it stays null, and select items qualified with a table name are passed over below.
    TqxInternalTableRef* first = nullptr;
    for (int32_t i = 0; TablesReferencedByOrder && i < TablesReferencedByOrder->Count(); ++i)
        if (TablesReferencedByOrder->GetItem(i)->Table() == Table)
            first = TablesReferencedByOrder->GetItem(i);
    for (int32_t i = 0; FSelectionList && i < FSelectionList->GetCount(); ++i) {
        TqxSqlSelection* item = FSelectionList->GetItem(i);
        if (!item->FColumn || !item->FSimpleExpression)
            continue;
        // Only an entry that is a plain column can rename a field. For SELECT a AS x the field a
        // gives x; a computed entry such as a + 1 AS x gives no reference and is skipped.
        TqxSqlFieldRef* ref = qxSqlUnwrappedSelectItem(item->FSimpleExpression)->PlainColumnRef();
        if (!ref || ref->IsFunctionCall() || ref->GetFieldNameStr() != FieldName)
            continue;
        const std::u16string table = ref->GetTableNameStr();
        // An unqualified item is accepted as it is. A qualified one must name this table, either
        // by its entry's name or by the table's own.
        if (!table.empty() &&
            !(first && (qxSqlSameName(table, first->FName) ||
                        qxSqlSameName(table, static_cast<TqxSqlServerTableProxy*>(Table)->FName))))
            continue;
        return item->FColumn->GetColumnNameStr();
    }
    // No entry renames the field, so it keeps its own name in the result.
    return std::u16string(FieldName);
}

TqxSqlServerTableProxy* TqxSqlSELECT::SingleOrderTable() {
    if (!TablesReferencedByOrder || TablesReferencedByOrder->Count() == 0)
        return nullptr;
    TqxInternalTableRef* first = TablesReferencedByOrder->GetItem(0);
    // Only a qualified column can speak against the first table. With t as the first entry, ORDER
    // BY t.a, b and ORDER BY 1 give t, while ORDER BY t.a, u.b gives nullptr.
    for (int32_t i = 0; FOrderList && i < FOrderList->GetCount(); ++i) {
        TqxSqlOrderColumn* column = FOrderList->GetItem(i)->FColumn;
        const std::u16string table = column ? column->GetTableNameStr() : std::u16string();
        if (!table.empty() && !qxSqlSameName(table, first->FName))
            return nullptr;
    }
    return first->Table();
}

bool TqxSqlSELECT::OrderUnreliable(TqxSqlContext* Context) {
    return Volatile(Context) || FSpecialInSubquery;
}
