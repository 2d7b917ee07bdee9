// Simplify of the condition tree and of the comparison predicate: one
// rewrite per call, toward an OR of AND-terms of single predicates.
#include "engine/ll/qxllText.h"
#include "engine/sql/expr/qxsqlCPBetween.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"

namespace {

// Distribution stops above this many OR-terms.
constexpr size_t kSimplifyMaxTerms = 30;

// The condition of a parenthesised condition factor: a bare expression of
// one term of one TqxSqlFacCond (without a unary minus) holding a
// condition; nullptr for any other predicate.
TqxSqlCondExp* parenthesisedCondition(TqxSqlCP* aPredicate) {
    auto* bare = dynamic_cast<TqxSqlCPSimple*>(aPredicate);
    if (bare == nullptr || !bare->IsExpressionOnly() || bare->FAllOrAnyClause ||
        bare->FSimpleExp1 == nullptr || bare->FSimpleExp1->GetTermCount() != 1)
        return nullptr;
    TqxSqlTerm* term = bare->FSimpleExp1->GetTerm(0);
    if (term->GetFactorCount() != 1)
        return nullptr;
    auto* factor = dynamic_cast<TqxSqlFacCond*>(term->GetFactor(0));
    if (factor == nullptr || &factor->ClassType() != &TqxSqlFacCond::StaticClass() ||
        factor->FUnaryMinus)
        return nullptr;
    return factor->FCondExp;
}

// The parenthesised condition of a factor without NOT.
TqxSqlCondExp* parenthesisedWithoutNot(const TqxSqlCondFactor* aFactor) {
    return aFactor->FUnaryNot ? nullptr : parenthesisedCondition(aFactor->FCondPrimary);
}

// A comparison the NOT folding and the implied relations read: an
// operator, a right expression, no ALL/ANY clause.
TqxSqlCPSimple* plainComparison(TqxSqlCP* aPredicate) {
    auto* comparison = dynamic_cast<TqxSqlCPSimple*>(aPredicate);
    if (comparison == nullptr || &comparison->ClassType() != &TqxSqlCPSimple::StaticClass() ||
        comparison->FRelOp == roNone || comparison->FAllOrAnyClause)
        return nullptr;
    return comparison;
}

template <class Node>
Node* cloneUnder(const Node* aNode, TqxSqlNode* aParent) {
    return static_cast<Node*>(aNode->Clone(aParent));
}

// A comparison left op right under the factor aFactor, the operands made by
// aLeft and aRight under the comparison.
template <class Left, class Right>
TqxSqlCPSimple* makeComparison(TqxSqlCondFactor* aFactor, TqxSqlRelOp aOp, Left aLeft,
                               Right aRight) {
    auto* comparison = new TqxSqlCPSimple(aFactor);
    comparison->SetLeft(aLeft(comparison));
    comparison->FRelOp = aOp;
    comparison->SetRight(aRight(comparison));
    return comparison;
}

// The SELECT whose WHERE or HAVING the term stands in, or nullptr.
TqxSqlColumnListOwner* selectOfTerm(const TqxSqlCondTerm* aTerm) {
    auto* condition = dynamic_cast<TqxSqlCondExp*>(aTerm->GetParent());
    auto* select =
        condition ? dynamic_cast<TqxSqlColumnListOwner*>(condition->GetParent()) : nullptr;
    return select && select->IsSelectStatement() ? select : nullptr;
}

// The table and column of a plain qualified column (no unary minus, no
// call); false for anything else.
bool qualifiedColumn(TqxSqlSimpleExpression* aExpression, std::u16string& aTable,
                     std::u16string& aColumn) {
    TqxSqlFieldRef* reference = aExpression ? aExpression->PlainColumnRef() : nullptr;
    if (reference == nullptr)
        return false;
    aTable = reference->GetTableNameStr();
    aColumn = reference->GetFieldNameStr();
    return !aTable.empty() && !aColumn.empty();
}

} // namespace

// ---- TqxSqlCondExp ----------------------------------------------------------------------------

bool TqxSqlCondExp::Simplify() {
    auto& terms = CondTermList;
    if (terms.size() > kSimplifyMaxTerms)
        return false;
    // Duplicate terms.
    for (size_t i = 0; i + 1 < terms.size(); ++i)
        for (size_t j = terms.size() - 1; j > i; --j)
            if (terms[i]->Equals(terms[j])) {
                TqxSqlCondTerm* duplicate = terms[j];
                terms.erase(terms.begin() + std::ptrdiff_t(j));
                delete duplicate;
                return true;
            }
    for (size_t k = 0; k < terms.size(); ++k) {
        TqxSqlCondTerm* term = terms[k];
        // Unwrap: ((a AND b)) standing alone becomes a AND b.
        if (term->GetCondFactorCount() == 1) {
            TqxSqlCondExp* inner = parenthesisedWithoutNot(term->GetCondFactor(0));
            if (inner && inner->GetCondTermCount() == 1) {
                std::vector<TqxSqlCondFactor*> clones;
                for (TqxSqlCondFactor* factor : inner->GetCondTerm(0)->fCondFactorList)
                    clones.push_back(cloneUnder(factor, term));
                term->Clear();
                for (TqxSqlCondFactor* clone : clones)
                    term->AddCondFactor(clone);
                return true;
            }
        }
        // Distribute: A AND (B OR C) at k becomes B AND A, C AND A at the end.
        for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
            TqxSqlCondExp* inner = parenthesisedWithoutNot(term->GetCondFactor(f));
            if (inner == nullptr || inner->RequiresTableScan())
                continue;
            for (TqxSqlCondTerm* part : inner->CondTermList) {
                auto* added = new TqxSqlCondTerm(this);
                added->FLocation = term->FLocation;
                for (TqxSqlCondFactor* factor : part->fCondFactorList)
                    added->AddCondFactor(cloneUnder(factor, added));
                for (int32_t other = 0; other < term->GetCondFactorCount(); ++other)
                    if (other != f)
                        added->AddCondFactor(cloneUnder(term->GetCondFactor(other), added));
                AddCondTerm(added);
            }
            terms.erase(terms.begin() + std::ptrdiff_t(k));
            delete term;
            return true;
        }
    }
    for (TqxSqlCondTerm* term : terms)
        if (term->Simplify())
            return true;
    // Absorption: a OR a AND b is a.
    for (size_t i = 0; i < terms.size(); ++i)
        for (size_t j = 0; j < terms.size(); ++j) {
            if (j == i || terms[j]->GetCondFactorCount() <= terms[i]->GetCondFactorCount())
                continue;
            bool absorbed = true;
            for (TqxSqlCondFactor* factor : terms[i]->fCondFactorList) {
                bool found = false;
                for (TqxSqlCondFactor* other : terms[j]->fCondFactorList)
                    found = found || factor->Equals(other);
                absorbed = absorbed && found;
            }
            if (absorbed) {
                TqxSqlCondTerm* absorbedTerm = terms[j];
                terms.erase(terms.begin() + std::ptrdiff_t(j));
                delete absorbedTerm;
                return true;
            }
        }
    return false;
}

// ---- TqxSqlCondTerm ---------------------------------------------------------------------------

bool TqxSqlCondTerm::Simplify() {
    auto& factors = fCondFactorList;
    // Duplicate factors.
    for (size_t i = 0; i + 1 < factors.size(); ++i)
        for (size_t j = factors.size() - 1; j > i; --j)
            if (factors[i]->Equals(factors[j])) {
                DeleteCondFactor(int32_t(j));
                return true;
            }
    for (size_t k = 0; k < factors.size(); ++k) {
        TqxSqlCondFactor* factor = factors[k];
        // x BETWEEN a AND b (also under two negations) becomes x >= a AND x <= b.
        auto* between = dynamic_cast<TqxSqlCPBetween*>(factor->FCondPrimary);
        // A bound that is the NULL literal stays: no comparison may be
        // written against it.
        if (between && &between->ClassType() == &TqxSqlCPBetween::StaticClass() &&
            between->FNegated == factor->FUnaryNot && !between->FSimpleLow->IsNullLiteral() &&
            !between->FSimpleHigh->IsNullLiteral()) {
            auto* low = new TqxSqlCondFactor(this);
            low->FLocation = factor->FLocation;
            low->SetCondPrimary(makeComparison(
                low, roGE, [&](TqxSqlNode* p) { return cloneUnder(between->FSimpleExp, p); },
                [&](TqxSqlNode* p) { return cloneUnder(between->FSimpleLow, p); }));
            InsertCondFactor(int32_t(k), low);
            factor->SetCondPrimary(makeComparison(
                factor, roLE, [&](TqxSqlNode* p) { return cloneUnder(between->FSimpleExp, p); },
                [&](TqxSqlNode* p) { return cloneUnder(between->FSimpleHigh, p); }));
            factor->FUnaryNot = false;
            return true;
        }
        // Flatten: c AND (a AND b) becomes c AND a AND b.
        TqxSqlCondExp* inner = parenthesisedWithoutNot(factor);
        if (inner && inner->GetCondTermCount() == 1) {
            const TqxSqlCondTerm* part = inner->GetCondTerm(0);
            for (int32_t i = 1; i < part->GetCondFactorCount(); ++i)
                AddCondFactor(cloneUnder(part->GetCondFactor(i), this));
            const TqxSqlCondFactor* first = part->GetCondFactor(0);
            const bool firstNot = first->FUnaryNot;
            factor->SetCondPrimary(cloneUnder(first->FCondPrimary, factor));
            factor->FUnaryNot = firstNot;
            return true;
        }
        if (factor->Simplify())
            return true;
    }
    return AddImpliedRelations();
}

int32_t TqxSqlCondTerm::FindRelEntry(std::vector<TRelEntry>& aEntries, std::u16string_view aTable,
                                     std::u16string_view aColumn) {
    for (size_t i = 0; i < aEntries.size(); ++i)
        if (qxSameTextAscii(aEntries[i].Table, aTable) &&
            qxSameTextAscii(aEntries[i].Column, aColumn))
            return int32_t(i);
    aEntries.push_back({std::u16string(aTable), std::u16string(aColumn), {}});
    return int32_t(aEntries.size() - 1);
}
void TqxSqlCondTerm::AddColumnLink(std::vector<TRelEntry>& aEntries, int32_t aFrom,
                                   TqxSqlRelOp aOp, int32_t aTo, bool aAdded) {
    aEntries[size_t(aFrom)].Links.push_back({aOp, aTo, nullptr, aAdded});
}
void TqxSqlCondTerm::AddExprLink(std::vector<TRelEntry>& aEntries, int32_t aFrom, TqxSqlRelOp aOp,
                                 TqxSqlNode* aExpr, bool aAdded) {
    aEntries[size_t(aFrom)].Links.push_back({aOp, -1, aExpr, aAdded});
}
TqxSqlSimpleExpression* TqxSqlCondTerm::MakeColumnExpression(TqxSqlNode* aParent,
                                                             const TRelEntry& aEntry) {
    auto* expression = new TqxSqlSimpleExpression(aParent);
    auto* term = expression->AddTerm(new TqxSqlTerm(expression));
    auto* factor = static_cast<TqxSqlFacColumn*>(term->AddFactor(new TqxSqlFacColumn(term)));
    auto* reference = new TqxSqlFieldRef(factor);
    reference->SetTableNameStr(aEntry.Table);
    reference->SetFieldNameStr(aEntry.Column);
    factor->SetFieldRef(reference);
    return expression;
}
bool TqxSqlCondTerm::IsAutoFilterAlias(std::u16string_view aAlias) {
    TqxSqlColumnListOwner* select = selectOfTerm(this);
    return select && select->IsAutoFilterAlias(aAlias);
}

bool TqxSqlCondTerm::AddImpliedRelations() {
    // Only where UNKNOWN and FALSE both reject the row: an implied
    // comparison can make an unknown term false.
    if (selectOfTerm(this) == nullptr)
        return false;
    std::vector<TRelEntry> entries;
    for (TqxSqlCondFactor* factor : fCondFactorList) {
        TqxSqlCPSimple* comparison = factor->FUnaryNot ? nullptr : plainComparison(factor->FCondPrimary);
        if (comparison == nullptr || comparison->FRelOp > roGE || comparison->FSimpleExp2 == nullptr)
            continue;
        const TqxSqlRelOp op = comparison->FRelOp;
        std::u16string table1, column1, table2, column2;
        if (qualifiedColumn(comparison->FSimpleExp1, table1, column1)) {
            const int32_t i = FindRelEntry(entries, table1, column1);
            if (qualifiedColumn(comparison->FSimpleExp2, table2, column2)) {
                const int32_t j = FindRelEntry(entries, table2, column2);
                AddColumnLink(entries, i, op, j, false);
                AddColumnLink(entries, j, qxSqlConverseRelOp(op), i, false);
            } else {
                AddExprLink(entries, i, op, comparison->FSimpleExp2, false);
            }
        } else if (qualifiedColumn(comparison->FSimpleExp2, table2, column2) &&
                   !comparison->FSimpleExp1->IsNullLiteral()) {
            const int32_t j = FindRelEntry(entries, table2, column2);
            AddExprLink(entries, j, qxSqlConverseRelOp(op), comparison->FSimpleExp1, false);
        }
    }
    // Derive: i = r and r op s give i op s; links made now are not read
    // again in this call.
    std::vector<size_t> known;
    for (const TRelEntry& entry : entries)
        known.push_back(entry.Links.size());
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t q = known[i]; q-- > 0;) {
            const TRelLink via = entries[i].Links[q];
            if (via.Operator != roEQ || via.Target < 0)
                continue;
            const size_t r = size_t(via.Target);
            for (size_t s = 0; s < known[r]; ++s) {
                const TRelLink next = entries[r].Links[s];
                if (next.Target == int32_t(i))
                    continue;
                bool present = false;
                for (const TRelLink& link : entries[i].Links)
                    present = present || (link.Operator == next.Operator &&
                                          link.Target == next.Target &&
                                          TqxSqlNode::NodesIdentical(link.Expr, next.Expr));
                if (present)
                    continue;
                if (next.Target >= 0)
                    AddColumnLink(entries, int32_t(i), next.Operator, next.Target, true);
                else
                    AddExprLink(entries, int32_t(i), next.Operator, next.Expr, true);
            }
        }
    // Build the derived comparisons the term does not hold yet.
    bool appended = false;
    for (const TRelEntry& entry : entries)
        for (const TRelLink& link : entry.Links) {
            if (!link.Added || IsAutoFilterAlias(entry.Table) ||
                (link.Target >= 0 && IsAutoFilterAlias(entries[size_t(link.Target)].Table)))
                continue;
            auto* factor = new TqxSqlCondFactor(this);
            factor->SetCondPrimary(makeComparison(
                factor, link.Operator,
                [&](TqxSqlNode* p) { return MakeColumnExpression(p, entry); },
                [&](TqxSqlNode* p) {
                    return link.Target >= 0
                               ? MakeColumnExpression(p, entries[size_t(link.Target)])
                               : cloneUnder(static_cast<TqxSqlSimpleExpression*>(link.Expr), p);
                }));
            bool held = false;
            for (TqxSqlCondFactor* other : fCondFactorList)
                held = held || other->Equals(factor);
            if (held) {
                delete factor;
            } else {
                AddCondFactor(factor);
                appended = true;
            }
        }
    return appended;
}

// ---- TqxSqlCondFactor -------------------------------------------------------------------------

bool TqxSqlCondFactor::Simplify() {
    bool changed = false;
    const bool bare = FCondPrimary->IsExpressionOnly();
    if (bare) {
        // Pull up: NOT ((NOT a = 1)) becomes a = 1.
        TqxSqlCondExp* inner = parenthesisedCondition(FCondPrimary);
        if (inner && inner->GetCondTermCount() == 1 &&
            inner->GetCondTerm(0)->GetCondFactorCount() == 1) {
            const TqxSqlCondFactor* single = inner->GetCondTerm(0)->GetCondFactor(0);
            const bool innerNot = single->FUnaryNot;
            SetCondPrimary(cloneUnder(single->FCondPrimary, this));
            FUnaryNot = FUnaryNot != innerNot;
            return true;
        }
        changed = FCondPrimary->Simplify();
    }
    if (!changed && FUnaryNot) {
        // NOT a = b becomes a <> b.
        if (TqxSqlCPSimple* comparison = plainComparison(FCondPrimary)) {
            comparison->FRelOp = qxSqlInverseRelOp(comparison->FRelOp);
            FUnaryNot = false;
            changed = true;
        }
    }
    if (!changed && !bare)
        changed = FCondPrimary->Simplify();
    return changed;
}

// ---- TqxSqlCPSimple ---------------------------------------------------------------------------

bool TqxSqlCPSimple::Simplify() {
    if (FSimpleExp1->Simplify() || (FSimpleExp2 && FSimpleExp2->Simplify()))
        return true;
    auto* factor = dynamic_cast<TqxSqlCondFactor*>(GetParent());
    if (IsExpressionOnly() && !FAllOrAnyClause && factor && factor->FUnaryNot &&
        factor->FCondPrimary == this) {
        // NOT x becomes x = FALSE.
        auto* right = new TqxSqlSimpleExpression(this);
        auto* term = right->AddTerm(new TqxSqlTerm(right));
        auto* literalFactor = static_cast<TqxSqlFacLit*>(term->AddFactor(new TqxSqlFacLit(term)));
        auto* literal = new TqxSqlBooleanLiteral(literalFactor);
        literal->FValue = TqxVariant(false);
        literalFactor->SetWrapped(literal);
        FRelOp = roEQ;
        SetRight(right);
        factor->FUnaryNot = false;
        return true;
    }
    return FAllOrAnyClause && FAllOrAnyClause->Simplify();
}
