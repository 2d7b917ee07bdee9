/*
 * Holds the search tree of a CONTAINS predicate: the predicate has terms joined by OR, a term has
 * factors joined by AND, and a factor has one word expression with its NOT and STARTS WITH flags.
 * Copying, comparing, traversing, simplifying and unbinding start at the predicate and pass down
 * level by level, with list templates shared by the two upper levels. The predicate cannot be
 * evaluated or stored: GetValue and SaveToStream throw. The two functions at the end fetch a
 * CONTAINS from a condition where it stands alone and raise an error where it is combined with
 * other predicates.
 */
#include "engine/sql/expr/qxsqlFullText.h"

#include "engine/ll/text/qxllCompare.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

// aNode (made under aKeeper, or taken over) appended to aList.
template <class T>
T* appendKeptFullText(TqxSqlNode* aKeeper, std::vector<T*>& aList, T* aNode) {
    // A node created under this keeper is already registered with it; only one from elsewhere has
    // to be taken over. aNode must not be null.
    if (aNode->Keeper() != aKeeper)
        aKeeper->Keep(aNode);
    aList.push_back(aNode);
    return aNode;
}

template <class T>
void freeFullTextList(std::vector<T*>& aList) {
    // The list is emptied right after its nodes are deleted, so no dangling pointers stay behind
    // for a later traversal.
    for (T* node : aList)
        delete node;
    aList.clear();
}

template <class T>
bool sameFullTextLists(const std::vector<T*>& a, const std::vector<T*>& b) {
    // The sizes have to match before b is indexed by the positions of a. Nodes are then compared
    // in order, so the same words in another order count as different.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!TqxSqlNode::NodesIdentical(a[i], b[i]))
            return false;
    return true;
}

template <class T>
std::u16string joinFullTextList(const std::vector<T*>& aList, std::u16string_view aSeparator) {
    std::u16string text;
    for (size_t i = 0; i < aList.size(); ++i) {
        if (i > 0)
            text += aSeparator;
        text += aList[i]->ToString();
    }
    return text;
}

// A count and that many nodes of class T under aOwner.
template <class T, class Add>
void readFullTextList(TqxSqlPSMReader& aStream, TqxSqlNode* aOwner, Add aAdd) {
    const int32_t count = aStream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i) {
        T* node = aStream.ReadNodeOf<T>(aOwner);
        // A null entry is refused here because the loops over factors and terms dereference their
        // nodes without a test.
        if (node == nullptr)
            qxSqlRaiseDamagedStream(u"A full-text search list without its node");
        aAdd(node);
    }
}

template <class T>
void writeFullTextList(TqxSqlPSMWriter& aStream, const std::vector<T*>& aList) {
    // Count first, then the nodes in list order, which is the layout readFullTextList expects.
    aStream.WriteInt(static_cast<int32_t>(aList.size()));
    for (const T* node : aList)
        aStream.WriteNode(node);
}

} // namespace

// ---- Factor -----------------------------------------------------------------------------------

TqxSqlFullTextSearchFactor::~TqxSqlFullTextSearchFactor() {
    FreeKeptNodes();
}
void TqxSqlFullTextSearchFactor::SetExpr(TqxSqlSimpleExpression* aExpression) {
    qxSqlKeepExpression(this, FExpr, aExpression);
}
std::u16string TqxSqlFullTextSearchFactor::ToString() const {
    // A negated prefix search prints NOT before STARTS WITH, then the word. Without an expression
    // the word is empty.
    std::u16string text = FNegated ? u" NOT " : u" ";
    const std::u16string word = FExpr ? FExpr->ToString() : std::u16string();
    // The prefix search reads back as one.
    if (FStartsWith)
        text += word.starts_with(u' ') ? u"STARTS WITH" : u"STARTS WITH ";
    return text + word;
}
void TqxSqlFullTextSearchFactor::Assign(const TqxSqlNode& Source) {
    // Requires exactly the same class, not merely a related one, which also makes the static_cast
    // below valid.
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlFullTextSearchFactor&>(Source);
    delete FExpr;
    FExpr = nullptr;
    SetExpr(qxSqlCloneExpression(source.FExpr, this));
    FNegated = source.FNegated;
    FStartsWith = source.FStartsWith;
}
TqxSqlNode* TqxSqlFullTextSearchFactor::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlFullTextSearchFactor::Equals(const TqxSqlNode* ANode) const {
    if (ANode == nullptr || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlFullTextSearchFactor*>(ANode);
    // Both flags count, so a word and its negation, or a word and its prefix search, are different
    // factors.
    return NodesIdentical(FExpr, other->FExpr) && FNegated == other->FNegated &&
           FStartsWith == other->FStartsWith;
}
void TqxSqlFullTextSearchFactor::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                          bool IncludeNested) {
    // The factor is reported before its word expression, as the term is before its factors and the
    // predicate before its terms.
    Callback(this, UserData);
    if (FExpr)
        FExpr->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlFullTextSearchFactor::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The pointer is reset before reading, since a damaged stream can raise an exception and the
    // object must not be left with a deleted expression.
    delete FExpr;
    FExpr = nullptr;
    SetExpr(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    if (FExpr == nullptr)
        qxSqlRaiseDamagedStream(u"A full-text search factor without its word");
    FNegated = Stream.ReadBool();
    // The stream has no field for the prefix flag, and SaveToStream refuses factors that have it
    // set. Clearing it matters when an object that held a prefix search is loaded again.
    FStartsWith = false;
}
void TqxSqlFullTextSearchFactor::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // Only the word and the negation are written, so a prefix search would otherwise read back as
    // a search for the whole word.
    if (FStartsWith)
        throw EqxInternalSQLException(u"CONTAINS cannot be stored in a compiled statement");
    Stream.WriteNode(FExpr);
    Stream.WriteBool(FNegated);
}
bool TqxSqlFullTextSearchFactor::Simplify() {
    return FExpr && FExpr->Simplify();
}
void TqxSqlFullTextSearchFactor::Unbind() {
    if (FExpr)
        FExpr->Unbind();
}

// ---- Term -------------------------------------------------------------------------------------

TqxSqlFullTextSearchTerm::~TqxSqlFullTextSearchTerm() {
    // Every factor added through AddFactor is kept by this node, so freeing the kept nodes covers
    // the list as well.
    FreeKeptNodes();
}
TqxSqlFullTextSearchFactor*
TqxSqlFullTextSearchTerm::AddFactor(TqxSqlFullTextSearchFactor* aFactor) {
    return appendKeptFullText(this, Factors, aFactor);
}
void TqxSqlFullTextSearchTerm::Clear() {
    freeFullTextList(Factors);
}
std::u16string TqxSqlFullTextSearchTerm::ToString() const {
    return joinFullTextList(Factors, u"AND ");
}
void TqxSqlFullTextSearchTerm::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlFullTextSearchTerm&>(Source);
    Clear();
    // Each factor is cloned with this term as its parent, so the two terms share no nodes and can
    // be changed or freed separately.
    for (const TqxSqlFullTextSearchFactor* factor : source.Factors)
        AddFactor(static_cast<TqxSqlFullTextSearchFactor*>(factor->Clone(this)));
}
TqxSqlNode* TqxSqlFullTextSearchTerm::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlFullTextSearchTerm::Equals(const TqxSqlNode* ANode) const {
    if (ANode == nullptr || &ANode->ClassType() != &ClassType())
        return false;
    return sameFullTextLists(Factors, static_cast<const TqxSqlFullTextSearchTerm*>(ANode)->Factors);
}
void TqxSqlFullTextSearchTerm::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                        bool IncludeNested) {
    Callback(this, UserData);
    for (TqxSqlFullTextSearchFactor* factor : Factors)
        factor->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlFullTextSearchTerm::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Loading replaces the factors already present instead of adding to them.
    Clear();
    readFullTextList<TqxSqlFullTextSearchFactor>(
        Stream, this, [&](TqxSqlFullTextSearchFactor* aFactor) { AddFactor(aFactor); });
}
void TqxSqlFullTextSearchTerm::SaveToStream(TqxSqlPSMWriter& Stream) const {
    writeFullTextList(Stream, Factors);
}
bool TqxSqlFullTextSearchTerm::Simplify() {
    // Returns at the first factor that reports a change and leaves the later ones for another
    // call. False therefore means that every factor was asked and none changed.
    for (TqxSqlFullTextSearchFactor* factor : Factors)
        if (factor->Simplify())
            return true;
    return false;
}
void TqxSqlFullTextSearchTerm::Unbind() {
    for (TqxSqlFullTextSearchFactor* factor : Factors)
        factor->Unbind();
}

// ---- CONTAINS ---------------------------------------------------------------------------------

TqxSqlCPContains::~TqxSqlCPContains() {
    FreeKeptNodes();
}
std::u16string TqxSqlCPContains::GetIndexNameStr() const {
    // The token takes precedence; the stored string counts only while there is no token.
    return FIndexName ? TokenUnquotedText(FIndexName) : FIndexNameStr;
}
void TqxSqlCPContains::SetIndexNameStr(std::u16string_view aValue) {
    // With an unchanged name the token is kept. Otherwise it has to be dropped, or GetIndexNameStr
    // would go on returning its text instead of the new value.
    if (GetIndexNameStr() == aValue)
        return;
    FIndexName = nullptr;
    FIndexNameStr = aValue;
}
TqxSqlFullTextSearchTerm* TqxSqlCPContains::AddTerm(TqxSqlFullTextSearchTerm* aTerm) {
    return appendKeptFullText(this, Terms, aTerm);
}
// The predicate has no value of its own, so evaluating it like an ordinary condition ends in an
// exception.
TqxVariant TqxSqlCPContains::GetValue(TqxSqlContext*) {
    throw EqxInternalSQLException(u"CONTAINS cannot be called in this context");
}
bool TqxSqlCPContains::Simplify() {
    // Follows the same rule as in a term: the first change ends the call.
    for (TqxSqlFullTextSearchTerm* term : Terms)
        if (term->Simplify())
            return true;
    return false;
}
void TqxSqlCPContains::Unbind() {
    for (TqxSqlFullTextSearchTerm* term : Terms)
        term->Unbind();
}
void TqxSqlCPContains::Clear() {
    freeFullTextList(Terms);
}
std::u16string TqxSqlCPContains::ToString() const {
    return u"CONTAINS(" + GetIndexNameStr() + u"," + joinFullTextList(Terms, u"OR ") + u")";
}
void TqxSqlCPContains::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlCPContains&>(Source);
    // Clear would delete the very terms that are about to be cloned.
    if (&source == this)
        return;
    Clear();
    // The copy holds the index name as text and no token, so it does not depend on the token the
    // source refers to.
    FIndexName = nullptr;
    FIndexNameStr = source.GetIndexNameStr();
    for (const TqxSqlFullTextSearchTerm* term : source.Terms)
        AddTerm(static_cast<TqxSqlFullTextSearchTerm*>(term->Clone(this)));
}
TqxSqlNode* TqxSqlCPContains::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCPContains::Equals(const TqxSqlNode* ANode) const {
    if (ANode == nullptr || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlCPContains*>(ANode);
    // Names are compared by their text, so one held as a token can equal one held as a string. The
    // terms must match in number and order.
    return qxCompareStringLocaleI(GetIndexNameStr(), other->GetIndexNameStr()) == 0 &&
           sameFullTextLists(Terms, other->Terms);
}
void TqxSqlCPContains::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                bool IncludeNested) {
    Callback(this, UserData);
    for (TqxSqlFullTextSearchTerm* term : Terms)
        term->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlCPContains::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    // A token left from earlier use would hide the name just read.
    FIndexName = nullptr;
    FIndexNameStr = Stream.ReadLString();
    readFullTextList<TqxSqlFullTextSearchTerm>(
        Stream, this, [&](TqxSqlFullTextSearchTerm* aTerm) { AddTerm(aTerm); });
}
void TqxSqlCPContains::SaveToStream(TqxSqlPSMWriter&) const {
    // Its classes have no stored form: a view or routine holding it would
    // be stored and then fail to read.
    throw EqxInternalSQLException(u"CONTAINS cannot be stored in a compiled statement");
}

// ---- The condition's CONTAINS predicate ---------------------------------------------------------

namespace {

[[noreturn]] void raiseContainsCombined() {
    throw EqxInternalSQLException(u"Combining separate CONTAINS phrases with OR in a single "
                                  u"table expression is not currently supported");
}

// Looks at the factor's own primary and not inside it. A factor without a primary gives false, as
// dynamic_cast of a null pointer is null.
bool holdsContains(const TqxSqlCondFactor* aFactor) {
    return dynamic_cast<const TqxSqlCPContains*>(aFactor->GetCondPrimary()) != nullptr;
}

} // namespace

TqxSqlCP* qxSqlContainsPrimaryOfTerm(const TqxSqlPtrList<TqxSqlCondFactor*>& aFactors) {
    // A single factor raises no error: a plain CONTAINS is returned, while a negated one or
    // another predicate gives null.
    if (aFactors.size() == 1) {
        TqxSqlCondFactor* factor = aFactors[0];
        return holdsContains(factor) && !factor->FUnaryNot ? factor->GetCondPrimary() : nullptr;
    }
    // With two or more factors a single CONTAINS among them is enough to raise the error, negated
    // or not. An empty list passes through and gives null.
    for (const TqxSqlCondFactor* factor : aFactors)
        if (holdsContains(factor))
            raiseContainsCombined();
    return nullptr;
}

TqxSqlCP* qxSqlContainsPrimaryOfCondition(const TqxSqlPtrList<TqxSqlCondTerm*>& aTerms) {
    // A condition of one term leaves the decision to that term.
    if (aTerms.size() == 1)
        return aTerms[0]->GetContainsPrimary();
    // With several terms, each factor of each term is examined. For example, a CONTAINS in the
    // second of two terms raises the error even if it is the only one; without any, the result is
    // null.
    for (TqxSqlCondTerm* term : aTerms)
        for (int32_t i = 0; i < term->GetCondFactorCount(); ++i)
            if (holdsContains(term->GetCondFactor(i)))
                raiseContainsCombined();
    return nullptr;
}
