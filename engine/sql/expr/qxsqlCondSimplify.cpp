// Simplify of the condition tree and of the comparison predicate: one
// rewrite per call, toward an OR of AND-terms of single predicates. A term
// of many factors is rewritten a pass at a time instead (its duplicates all
// go, every parenthesised AND is flattened, every factor takes its own
// step), and past a few factors they are compared only within buckets of
// equal printed keys: a chain of N ANDed factors simplifies in O(N) expected
// time and a few passes, where pairwise comparison took N^2 per rewrite.
#include <list>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlCPBetween.h"
#include "engine/sql/expr/qxsqlCPSimple.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxsqlDeadline.h"

namespace {

// Distribution stops above this many OR-terms.
constexpr size_t kSimplifyMaxTerms = 30;

// The condition of a parenthesised condition factor: a bare expression of
// one term of one TqxSqlFacCond (without a unary minus) holding a
// condition; nullptr for any other predicate.
// Asked of every factor at every rewrite: the kinds are read off the class
// chain, not by a dynamic cast's search of the class hierarchy.
TqxSqlCondExp* parenthesisedCondition(TqxSqlCP* aPredicate) {
    auto* bare = qxSqlNodeAs<TqxSqlCPSimple>(aPredicate);
    if (bare == nullptr || !bare->IsExpressionOnly() || bare->FAllOrAnyClause ||
        bare->FSimpleExp1 == nullptr || bare->FSimpleExp1->GetTermCount() != 1)
        return nullptr;
    TqxSqlTerm* term = bare->FSimpleExp1->GetTerm(0);
    if (term->GetFactorCount() != 1)
        return nullptr;
    TqxSqlFac* inner = term->GetFactor(0);
    if (inner == nullptr || &inner->ClassType() != &TqxSqlFacCond::StaticClass())
        return nullptr;
    auto* factor = static_cast<TqxSqlFacCond*>(inner);
    if (factor->FUnaryMinus)
        return nullptr;
    return factor->FCondExp;
}

// Whether the predicate reads the NULL literal first and more after it
// (NULL = 1, NULL BETWEEN 1 AND 2): its text reads back only after a NOT,
// so a rewrite may not take the NOT away.
bool needsItsNot(const TqxSqlCP* aPredicate) {
    std::u16string text;
    try {
        text = aPredicate->ToString();
    } catch (const EqxBaseException&) {
        return true;
    }
    const size_t start = text.find_first_not_of(u' ');
    if (start == std::u16string::npos || text.compare(start, 4, u"NULL") != 0)
        return false;
    const size_t after = text.find_first_not_of(u' ', start + 4);
    return after != std::u16string::npos;
}

// The parenthesised condition of a factor without NOT.
TqxSqlCondExp* parenthesisedWithoutNot(const TqxSqlCondFactor* aFactor) {
    return aFactor->FUnaryNot ? nullptr : parenthesisedCondition(aFactor->FCondPrimary);
}

// The parenthesised condition of a factor the term distributes over.
TqxSqlCondExp* distributable(const TqxSqlCondFactor* aFactor) {
    TqxSqlCondExp* inner = parenthesisedWithoutNot(aFactor);
    return inner && !inner->RequiresTableScan() ? inner : nullptr;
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

// A key of a node's printed form that nodes Equals finds equal share: ASCII
// letters folded to capitals and every other character above ASCII made
// one, as names and texts compare ignoring case. Two nodes with different
// keys are never taken as equal; the few equal ones it tells apart (a
// column reference without a column name matches any) are only not merged.
// A node that cannot print (a malformed literal) gets a key of its own.
std::u16string equalityKey(const TqxSqlNode* aNode) {
    std::u16string text;
    try {
        text = aNode->ToString();
    } catch (const EqxBaseException&) {
        const auto address = reinterpret_cast<uintptr_t>(aNode);
        text = u"\x01";
        for (size_t shift = 0; shift < sizeof(address) * 8; shift += 16)
            text += char16_t((address >> shift) & 0xFFFF);
        return text;
    }
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        else if (c > 0x7F)
            c = 0x80;
    return text;
}

// The nodes held, to ask whether one of them has aNode's equality key and
// is one Equals finds equal to it. A few are asked one by one, Equals
// first (structural, and false at the first difference for nearly every
// pair), and a key printed only for a pair Equals finds equal: a term's
// factors are a handful, and printing each one cost more than the rest of
// its simplification. Past a few, the nodes are found by their keys.
template <class Node>
class TEqualityIndex {
public:
    // Whether a node of aNode's key that Equals finds equal is held.
    bool Holds(const Node* aNode) {
        probe_ = aNode;
        probeKey_.reset();
        if (!byKey_) {
            for (TEntry& entry : held_)
                if (entry.node->Equals(aNode) && KeyOf(entry) == ProbeKey())
                    return true;
            return false;
        }
        const auto [first, last] = byKey_->equal_range(ProbeKey());
        for (auto it = first; it != last; ++it)
            if (it->second->Equals(aNode))
                return true;
        return false;
    }
    void Add(Node* aNode) {
        std::optional<std::u16string> key;
        if (aNode == probe_ && probeKey_)
            key = std::move(probeKey_);
        probe_ = nullptr;
        probeKey_.reset();
        if (byKey_) {
            byKey_->emplace(key ? std::move(*key) : equalityKey(aNode), aNode);
            return;
        }
        held_.push_back({aNode, std::move(key)});
        if (held_.size() <= kAskedOneByOne)
            return;
        byKey_.emplace();
        for (TEntry& entry : held_)
            byKey_->emplace(std::move(KeyOf(entry)), entry.node);
        held_.clear();
    }

private:
    // The most nodes asked one by one.
    static constexpr size_t kAskedOneByOne = 16;
    struct TEntry {
        Node* node;
        std::optional<std::u16string> key; // printed when first needed
    };
    std::u16string& KeyOf(TEntry& aEntry) {
        if (!aEntry.key)
            aEntry.key = equalityKey(aEntry.node);
        return *aEntry.key;
    }
    const std::u16string& ProbeKey() {
        if (!probeKey_)
            probeKey_ = equalityKey(probe_);
        return *probeKey_;
    }
    std::vector<TEntry> held_;
    std::optional<std::unordered_multimap<std::u16string, Node*>> byKey_;
    // The node last asked for and its key, if printed, for its Add.
    const Node* probe_ = nullptr;
    std::optional<std::u16string> probeKey_;
};

// The ASCII-folded key of a qualified column (names compare ignoring case).
std::u16string columnKey(std::u16string_view aTable, std::u16string_view aColumn) {
    std::u16string key;
    key.reserve(aTable.size() + aColumn.size() + 1);
    for (const std::u16string_view part : {aTable, aColumn}) {
        for (const char16_t c : part)
            key += c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
        key += u'\0';
    }
    return key;
}

// The key of an implied-relation link: its operator, its target and the
// equality key of its expression.
std::u16string linkKey(const TqxSqlCondTerm::TRelLink& aLink) {
    std::u16string key;
    key += char16_t(aLink.Operator);
    key += char16_t(uint32_t(aLink.Target) & 0xFFFF);
    key += char16_t(uint32_t(aLink.Target) >> 16);
    if (aLink.Expr)
        key += equalityKey(aLink.Expr);
    return key;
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
            TqxSqlCondExp* inner = distributable(term->GetCondFactor(f));
            if (inner == nullptr)
                continue;
            if (inner->GetCondTermCount() == 1) {
                DistributeSingleTerms(*term);
                terms.erase(terms.begin() + std::ptrdiff_t(k));
                terms.push_back(term);
                return true;
            }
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

// The distributions of A AND (B AND C) as one step each would give them:
// each step takes the term's first distributable factor, which holds a
// single term, and puts that term's factors at the front (B AND C AND A),
// until the first such factor holds an OR. Run one by one, N steps over N
// factors cost N^2; here they are run in one pass over a list, in O(N).
// Everything before a step's factor was looked at and holds none; the
// factors a step puts at the front are looked at next, and then the scan
// goes on after the factor they came from.
void TqxSqlCondExp::DistributeSingleTerms(TqxSqlCondTerm& aTerm) {
    std::list<TqxSqlCondFactor*> factors(aTerm.fCondFactorList.begin(),
                                         aTerm.fCondFactorList.end());
    aTerm.fCondFactorList.clear();
    using TAt = std::list<TqxSqlCondFactor*>::iterator;
    // Where the scan goes on once it reaches the end of the factors a step
    // put at the front: the position after the step's factor, and the end
    // of the run of factors that position belongs to.
    std::vector<std::pair<TAt, TAt>> resume;
    TAt at = factors.begin();
    TAt end = factors.end();
    for (;;) {
        if (at == end) {
            if (resume.empty())
                break;
            std::tie(at, end) = resume.back();
            resume.pop_back();
            continue;
        }
        TqxSqlCondExp* inner = distributable(*at);
        if (inner == nullptr) {
            ++at;
            continue;
        }
        if (inner->GetCondTermCount() != 1)
            break; // an OR: the next step is a distribution of its own
        const TAt next = std::next(at);
        const TAt front = factors.begin() == at ? next : factors.begin();
        resume.emplace_back(next, end);
        const TqxSqlCondTerm* part = inner->GetCondTerm(0);
        for (int32_t i = part->GetCondFactorCount(); i-- > 0;)
            factors.insert(factors.begin(), cloneUnder(part->GetCondFactor(i), &aTerm));
        delete *at;
        factors.erase(at);
        at = factors.begin();
        end = front;
    }
    for (TqxSqlCondFactor* factor : factors)
        aTerm.fCondFactorList.push_back(factor);
}

// ---- TqxSqlCondTerm ---------------------------------------------------------------------------

bool TqxSqlCondTerm::Simplify() {
    auto& factors = fCondFactorList;
    bool changed = false;
    // Duplicate factors: the first of equal ones stays.
    {
        TEqualityIndex<TqxSqlCondFactor> seen;
        size_t kept = 0;
        for (size_t i = 0; i < factors.size(); ++i) {
            if (i % 1024 == 1023)
                qxSqlCheckDeadline();
            TqxSqlCondFactor* factor = factors[i];
            if (seen.Holds(factor)) {
                delete factor;
                changed = true;
                continue;
            }
            seen.Add(factor);
            factors[kept++] = factor;
        }
        factors.resize(kept);
    }
    for (size_t k = 0; k < factors.size(); ++k) {
        if (k % 1024 == 1023)
            qxSqlCheckDeadline();
        TqxSqlCondFactor* factor = factors[k];
        // x BETWEEN a AND b (also under two negations) becomes x >= a AND x <= b.
        auto* between = dynamic_cast<TqxSqlCPBetween*>(factor->FCondPrimary);
        // A bound that is the NULL literal stays: no comparison may be
        // written against it.
        if (between && &between->ClassType() == &TqxSqlCPBetween::StaticClass() &&
            between->FNegated == factor->FUnaryNot && !between->FSimpleLow->IsNullLiteral() &&
            !between->FSimpleHigh->IsNullLiteral() && !between->FSimpleExp->IsNullLiteral()) {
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
            changed = true;
            ++k; // past the low comparison; the high one is the factor
            continue;
        }
        // Flatten: c AND (a AND b) becomes c AND a AND b; the factor put in
        // its place is looked at again.
        TqxSqlCondExp* inner = parenthesisedWithoutNot(factor);
        if (inner && inner->GetCondTermCount() == 1) {
            const TqxSqlCondTerm* part = inner->GetCondTerm(0);
            for (int32_t i = 1; i < part->GetCondFactorCount(); ++i)
                AddCondFactor(cloneUnder(part->GetCondFactor(i), this));
            const TqxSqlCondFactor* first = part->GetCondFactor(0);
            const bool firstNot = first->FUnaryNot;
            factor->SetCondPrimary(cloneUnder(first->FCondPrimary, factor));
            factor->FUnaryNot = firstNot;
            changed = true;
            --k;
            continue;
        }
        if (factor->Simplify())
            changed = true;
    }
    return changed || AddImpliedRelations();
}

int32_t TqxSqlCondTerm::FindRelEntry(std::vector<TRelEntry>& aEntries, TRelIndex& aIndex,
                                     std::u16string_view aTable, std::u16string_view aColumn) {
    const auto [at, added] = aIndex.try_emplace(columnKey(aTable, aColumn), int32_t(aEntries.size()));
    if (added)
        aEntries.push_back({std::u16string(aTable), std::u16string(aColumn), {}});
    return at->second;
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
    TRelIndex index;
    for (TqxSqlCondFactor* factor : fCondFactorList) {
        TqxSqlCPSimple* comparison = factor->FUnaryNot ? nullptr : plainComparison(factor->FCondPrimary);
        if (comparison == nullptr || comparison->FRelOp > roGE || comparison->FSimpleExp2 == nullptr)
            continue;
        const TqxSqlRelOp op = comparison->FRelOp;
        std::u16string table1, column1, table2, column2;
        if (qualifiedColumn(comparison->FSimpleExp1, table1, column1)) {
            const int32_t i = FindRelEntry(entries, index, table1, column1);
            if (qualifiedColumn(comparison->FSimpleExp2, table2, column2)) {
                const int32_t j = FindRelEntry(entries, index, table2, column2);
                AddColumnLink(entries, i, op, j, false);
                AddColumnLink(entries, j, qxSqlConverseRelOp(op), i, false);
            } else {
                AddExprLink(entries, i, op, comparison->FSimpleExp2, false);
            }
        } else if (qualifiedColumn(comparison->FSimpleExp2, table2, column2) &&
                   !comparison->FSimpleExp1->IsNullLiteral()) {
            const int32_t j = FindRelEntry(entries, index, table2, column2);
            AddExprLink(entries, j, qxSqlConverseRelOp(op), comparison->FSimpleExp1, false);
        }
    }
    // Derive: i = r and r op s give i op s; links made now are not read
    // again in this call.
    // Each entry's links are looked up by a key of their operator, target
    // and expression (made once per link), so that a column with many
    // links does not compare each new one with all of them.
    std::vector<size_t> known;
    std::vector<std::vector<std::u16string>> keys(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        known.push_back(entries[i].Links.size());
        for (const TRelLink& link : entries[i].Links)
            keys[i].push_back(linkKey(link));
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        std::unordered_multimap<std::u16string, size_t> held;
        bool indexed = false;
        for (size_t q = known[i]; q-- > 0;) {
            const TRelLink via = entries[i].Links[q];
            if (via.Operator != roEQ || via.Target < 0)
                continue;
            if (!indexed) {
                for (size_t l = 0; l < keys[i].size(); ++l)
                    held.emplace(keys[i][l], l);
                indexed = true;
            }
            const size_t r = size_t(via.Target);
            for (size_t s = 0; s < known[r]; ++s) {
                const TRelLink next = entries[r].Links[s];
                if (next.Target == int32_t(i))
                    continue;
                const std::u16string& key = keys[r][s];
                bool present = false;
                const auto [first, last] = held.equal_range(key);
                for (auto it = first; it != last && !present; ++it) {
                    const TRelLink& link = entries[i].Links[it->second];
                    present = link.Operator == next.Operator && link.Target == next.Target &&
                              TqxSqlNode::NodesIdentical(link.Expr, next.Expr);
                }
                if (present)
                    continue;
                if (next.Target >= 0)
                    AddColumnLink(entries, int32_t(i), next.Operator, next.Target, true);
                else
                    AddExprLink(entries, int32_t(i), next.Operator, next.Expr, true);
                held.emplace(key, entries[i].Links.size() - 1);
                keys[i].push_back(key);
            }
        }
    }
    // Build the derived comparisons the term does not hold yet.
    bool appended = false;
    TEqualityIndex<TqxSqlCondFactor> factors;
    bool indexed = false;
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
            if (!indexed) {
                for (TqxSqlCondFactor* other : fCondFactorList)
                    factors.Add(other);
                indexed = true;
            }
            if (factors.Holds(factor)) {
                delete factor;
            } else {
                AddCondFactor(factor);
                factors.Add(factor);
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
        const TqxSqlCondFactor* single =
            inner && inner->GetCondTermCount() == 1 &&
                    inner->GetCondTerm(0)->GetCondFactorCount() == 1
                ? inner->GetCondTerm(0)->GetCondFactor(0)
                : nullptr;
        if (single && !(FUnaryNot && single->FUnaryNot && needsItsNot(single->FCondPrimary))) {
            const bool innerNot = single->FUnaryNot;
            SetCondPrimary(cloneUnder(single->FCondPrimary, this));
            FUnaryNot = FUnaryNot != innerNot;
            return true;
        }
        changed = FCondPrimary->Simplify();
    }
    if (!changed && FUnaryNot) {
        // NOT a = b becomes a <> b.
        // Not when the comparison's text begins with the NULL literal (NULL
        // = 1, NULL || b % x): without its NOT it would not read back.
        TqxSqlCPSimple* comparison = plainComparison(FCondPrimary);
        if (comparison && !needsItsNot(comparison)) {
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
    // NOT x becomes x = FALSE for an x of one factor. NOT NULL stays, as a
    // comparison may not name the NULL literal and its text would not read
    // back; so does NOT over arithmetic (NOT NULL - 1, NOT 5 - 1), which is
    // no truth value: it answers its own type mismatch, naming the operand,
    // not one of a FALSE it never wrote.
    if (IsExpressionOnly() && !FAllOrAnyClause && factor && factor->FUnaryNot &&
        factor->FCondPrimary == this && FSimpleExp1->GetTermCount() == 1 &&
        FSimpleExp1->GetTerm(0)->GetFactorCount() == 1 &&
        !FSimpleExp1->IsNullLiteral()) {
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
