/*
 * Reads the rule table into a tree of items and works out for each item what it can start with and
 * what it reports when it fails. Control runs in three passes inside qxSqlGrammar: TGrammarReader
 * parses each form by recursive descent and appends items, computeFirstSets repeats until Nullable
 * and First stop changing, and computeFailNotes walks the tree using the finished Nullable values.
 * The passes share one TqxSqlGrammar and must run in that order. A bad table entry ends the
 * process through grammarFault.
 */
#include "engine/sql/front/qxSQLGrammar.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/ll/text/qxllText.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenTypes.h"

namespace {

struct TRuleEntry {
    std::string_view Name;
    std::string_view Form;
};

// Entry i belongs to the TqxSqlRule with value i, because the enum and this array expand the same
// list in the same order.
constexpr TRuleEntry kRules[] = {
#define QX_SQL_RULE_ENTRY(name, form) {#name, form},
    QX_SQL_GRAMMAR(QX_SQL_RULE_ENTRY)
#undef QX_SQL_RULE_ENTRY
};
static_assert(std::size(kRules) == grRuleCount);

// The token classes of the notation.
struct TTokenClass {
    std::string_view Name;
    uint16_t Type;
};
constexpr TTokenClass kTokenClasses[] = {
    {"eof", tkEof},
    {"identifier", tkIdentifier},
    {"float_literal", tkFloatLiteral},
    {"unsigned_integer_literal", tkUnsignedIntegerLiteral},
    {"character_string_literal", tkCharacterStringLiteral},
    {"quoted_temp_name", tkQuotedTempName},
    {"quoted_name", tkQuotedName},
    {"bracketed_binary_string_literal", tkBracketedBinaryStringLiteral},
};

// A fault in the table is a fault of the program: it stops at once, so that
// no test can pass over a grammar that was not read whole.
[[noreturn]] void grammarFault(std::string_view aRule, std::string_view aWhat) {
    std::fprintf(stderr, "SQL grammar, rule %.*s: %.*s\n", int(aRule.size()), aRule.data(),
                 int(aWhat.size()), aWhat.data());
    std::abort();
}

// A recursive-descent reader: each Read method leaves pos_ just behind what it read and returns
// the index of its item. Parts are added before the item that holds them, so inside one form part
// indices are lower than their owner's.
class TGrammarReader {
public:
    explicit TGrammarReader(TqxSqlGrammar& aGrammar) : grammar_(aGrammar) {}

    int32_t ReadRule(int32_t aRule) {
        rule_ = kRules[aRule].Name;
        text_ = kRules[aRule].Form;
        pos_ = 0;
        const int32_t item = ReadChoice();
        SkipBlanks();
        // A stray closing bracket ends ReadSequence without being consumed, so it shows up here as
        // text left over.
        if (pos_ != text_.size())
            grammarFault(rule_, "text left over");
        return item;
    }

private:
    TqxSqlGrammar& grammar_;
    std::string_view rule_;
    std::string_view text_;
    size_t pos_ = 0;

    // Appending can move the whole vector, so a reference from At must not be used after a call;
    // keep the index.
    int32_t Add(TqxSqlItemKind aKind, int32_t aValue, std::vector<int32_t> aParts = {}) {
        TqxSqlGrammarItem item;
        item.Kind = aKind;
        item.Value = aValue;
        item.Parts = std::move(aParts);
        grammar_.Items.push_back(std::move(item));
        return int32_t(grammar_.Items.size() - 1);
    }
    const TqxSqlGrammarItem& At(int32_t aItem) const { return grammar_.Items[size_t(aItem)]; }

    // Compares by structure, since the same text read twice gives different indices. A rule
    // reference is compared by Value alone and not followed, so recursive rules cannot make this
    // endless.
    bool Same(int32_t a, int32_t b) const {
        const TqxSqlGrammarItem& x = At(a);
        const TqxSqlGrammarItem& y = At(b);
        if (x.Kind != y.Kind || x.Value != y.Value || x.Parts.size() != y.Parts.size())
            return false;
        for (size_t i = 0; i < x.Parts.size(); ++i)
            if (!Same(x.Parts[i], y.Parts[i]))
                return false;
        return true;
    }

    void SkipBlanks() {
        while (pos_ < text_.size() && text_[pos_] == ' ')
            ++pos_;
    }
    char Peek() {
        SkipBlanks();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    void Need(char aChar) {
        if (Peek() != aChar)
            grammarFault(rule_, std::string("expected ") + aChar);
        ++pos_;
    }

    int32_t ReadChoice() {
        std::vector<int32_t> alternatives{ReadSequence()};
        while (Peek() == '/') {
            ++pos_;
            alternatives.push_back(ReadSequence());
        }
        if (alternatives.size() == 1)
            return alternatives[0];
        return Add(TqxSqlItemKind::Choice, 0, std::move(alternatives));
    }

    int32_t ReadSequence() {
        std::vector<int32_t> items;
        // Stops in front of '/' and the closing brackets and leaves them for the caller:
        // ReadChoice takes the slash and Need checks the bracket.
        for (char c = Peek(); c != '\0' && c != '/' && c != ')' && c != ']' && c != '}'; c = Peek())
            items.push_back(ReadPrimary());
        if (items.empty())
            grammarFault(rule_, "empty sequence");
        // "a {s a}" is the separated list.
        for (size_t i = 0; i + 1 < items.size(); ++i) {
            const TqxSqlGrammarItem& next = At(items[i + 1]);
            if (next.Kind != TqxSqlItemKind::Repeat)
                continue;
            const TqxSqlGrammarItem& body = At(next.Parts[0]);
            if (body.Kind != TqxSqlItemKind::Sequence || body.Parts.size() != 2 ||
                !Same(body.Parts[1], items[i]))
                continue;
            // Copied out before Add, since next and body refer into Items and may dangle once it
            // grows.
            const int32_t separator = body.Parts[0];
            // For "InsertItem {',' InsertItem}" items holds a reference and a Repeat. The List
            // with the parts InsertItem and ',' takes the place of the first and the Repeat is
            // erased, so the List alone is returned.
            items[i] = Add(TqxSqlItemKind::List, 0, {items[i], separator});
            items.erase(items.begin() + std::ptrdiff_t(i) + 1);
        }
        if (items.size() == 1)
            return items[0];
        return Add(TqxSqlItemKind::Sequence, 0, std::move(items));
    }

    int32_t ReadPrimary() {
        const char c = Peek();
        if (c == '(') {
            ++pos_;
            const int32_t item = ReadChoice();
            Need(')');
            return item;
        }
        if (c == '[') {
            ++pos_;
            const int32_t item = ReadChoice();
            Need(']');
            // Only the item directly inside counts: [a {s a}] becomes one OptList with the list's
            // two parts, while a reference to a rule whose form is a list stays an Optional.
            if (At(item).Kind == TqxSqlItemKind::List)
                return Add(TqxSqlItemKind::OptList, 0, At(item).Parts);
            return Add(TqxSqlItemKind::Optional, 0, {item});
        }
        if (c == '{') {
            ++pos_;
            const int32_t item = ReadChoice();
            Need('}');
            // No blanks are skipped here, so the plus must touch the brace; after a blank it would
            // be read as the next part of the sequence.
            if (pos_ < text_.size() && text_[pos_] == '+') {
                ++pos_;
                return Add(TqxSqlItemKind::Repeat1, 0, {item});
            }
            return Add(TqxSqlItemKind::Repeat, 0, {item});
        }
        if (c == '\'')
            return ReadOperator();
        return ReadWord();
    }

    int32_t ReadOperator() {
        const size_t start = ++pos_;
        const size_t end = text_.find('\'', start);
        if (end == std::string_view::npos || end == start)
            grammarFault(rule_, "unclosed operator");
        const std::u16string op = qxUtf8ToUtf16(text_.substr(start, end - start));
        pos_ = end + 1;
        // Operators are found by spelling among the types tkPercentPercent to tkMinus, so an
        // operator type outside that range is reported as unknown.
        for (uint16_t type = tkPercentPercent; type <= tkMinus; ++type)
            if (qxSqlTokenNames[type] == op)
                return Add(TqxSqlItemKind::Token, type);
        grammarFault(rule_, "unknown operator");
    }

    int32_t ReadWord() {
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '(' &&
               text_[pos_] != ')' && text_[pos_] != '[' && text_[pos_] != ']' &&
               text_[pos_] != '{' && text_[pos_] != '}' && text_[pos_] != '/')
            ++pos_;
        const std::string_view word = text_.substr(start, pos_ - start);
        if (word.empty())
            grammarFault(rule_, "unexpected character");
        // Has to come before the test for lower-case letters, which would send this word to the
        // rule table.
        if (word == "Identifier")
            return Add(TqxSqlItemKind::Identifier, 0);
        for (const TTokenClass& tokenClass : kTokenClasses)
            if (tokenClass.Name == word)
                return Add(TqxSqlItemKind::Token, tokenClass.Type);
        bool lower = false;
        // One lower-case letter makes the word a rule name: CondExp is looked up among the rules,
        // #OPT and SYSTEM_ROW# among the keywords.
        for (char ch : word)
            lower = lower || (ch >= 'a' && ch <= 'z');
        if (lower) {
            for (int32_t r = 0; r < grRuleCount; ++r)
                if (kRules[r].Name == word)
                    return Add(TqxSqlItemKind::Rule, r);
            grammarFault(rule_, std::string("unknown rule ") + std::string(word));
        }
        const int32_t type = qxSqlKeywordType(qxUtf8ToUtf16(word));
        if (type == 0)
            grammarFault(rule_, std::string("unknown keyword ") + std::string(word));
        return Add(TqxSqlItemKind::Token, type);
    }
};

// Nullable and First of every item, to their fixed point (rules refer to
// each other).
void computeFirstSets(TqxSqlGrammar& g) {
    // Ends because Nullable and First only grow from one round to the next and the number of token
    // types is finite. A change in a rule's body reaches its references in the same or the next
    // round.
    for (bool changed = true; changed;) {
        changed = false;
        for (TqxSqlGrammarItem& item : g.Items) {
            bool nullable = false;
            std::bitset<qxSqlTokenTypeCount + 1> first;
            const auto part = [&](int32_t aIndex) -> const TqxSqlGrammarItem& {
                return g.Items[size_t(aIndex)];
            };
            switch (item.Kind) {
            case TqxSqlItemKind::Token:
                first.set(size_t(item.Value));
                break;
            case TqxSqlItemKind::Identifier:
                first.set(tkIdentifier);
                for (size_t t = tkFirstNonReservedKeyword; t <= tkLastKeyword; ++t)
                    first.set(t);
                break;
            case TqxSqlItemKind::Rule: {
                const TqxSqlGrammarItem& body = part(g.RuleItem[item.Value]);
                nullable = body.Nullable;
                first = body.First;
                break;
            }
            case TqxSqlItemKind::Sequence:
                nullable = true;
                for (int32_t p : item.Parts) {
                    // Added before the test, so the first part that needs a token still
                    // contributes. For "[AS] Name" the result is AS and the starts of Name.
                    first |= part(p).First;
                    if (!part(p).Nullable) {
                        nullable = false;
                        break;
                    }
                }
                break;
            case TqxSqlItemKind::Choice:
                for (int32_t p : item.Parts) {
                    first |= part(p).First;
                    nullable = nullable || part(p).Nullable;
                }
                break;
            case TqxSqlItemKind::Optional:
            case TqxSqlItemKind::Repeat:
            case TqxSqlItemKind::OptList:
                nullable = true;
                first = part(item.Parts[0]).First;
                break;
            case TqxSqlItemKind::Repeat1:
                // Its first round must take a token.
                first = part(item.Parts[0]).First;
                break;
            case TqxSqlItemKind::List:
                // A list can match nothing when its item can: in Script the item is
                // [PrefixedStatement], so that list is nullable.
                nullable = part(item.Parts[0]).Nullable;
                first = part(item.Parts[0]).First;
                break;
            }
            if (nullable != item.Nullable || first != item.First) {
                item.Nullable = nullable;
                item.First = first;
                changed = true;
            }
        }
    }
}

// FailNotes of an item (aState: 0 not yet, 1 being made, 2 made).
void computeFailNotes(TqxSqlGrammar& g, int32_t aItem, std::vector<uint8_t>& aState) {
    if (aState[size_t(aItem)] == 2)
        return;
    // A rule reached again at the same token would recurse for ever when
    // parsing too.
    if (aState[size_t(aItem)] == 1)
        grammarFault("(any)", "left recursion");
    // Marks the item as in progress, so that meeting it again further down shows a cycle that
    // takes no token first.
    aState[size_t(aItem)] = 1;
    std::vector<uint16_t> notes;
    const auto add = [&](int32_t aPart) {
        computeFailNotes(g, aPart, aState);
        const std::vector<uint16_t>& more = g.Items[size_t(aPart)].FailNotes;
        notes.insert(notes.end(), more.begin(), more.end());
        return g.Items[size_t(aPart)].Nullable;
    };
    // Stays valid through the recursion because this pass adds no items.
    const TqxSqlGrammarItem& item = g.Items[size_t(aItem)];
    switch (item.Kind) {
    case TqxSqlItemKind::Token:
        notes.push_back(uint16_t(item.Value));
        break;
    case TqxSqlItemKind::Identifier:
        notes.push_back(tkIdentifier);
        break;
    case TqxSqlItemKind::Rule:
        add(g.RuleItem[item.Value]);
        break;
    case TqxSqlItemKind::Sequence:
        // Up to the first part that cannot match without a token.
        for (int32_t p : std::vector<int32_t>(item.Parts))
            if (!add(p))
                break;
        break;
    case TqxSqlItemKind::Choice:
        // Up to the first alternative that matches without a token.
        for (int32_t p : std::vector<int32_t>(item.Parts))
            if (add(p))
                break;
        break;
    default:
        // Optional, both repeats and both lists take the notes of Parts[0] only; a list's
        // separator adds none.
        add(item.Parts[0]);
        break;
    }
    g.Items[size_t(aItem)].FailNotes = std::move(notes);
    aState[size_t(aItem)] = 2;
}

} // namespace

const TqxSqlGrammar& qxSqlGrammar() {
    // A function-local static is built on the first call, and C++ makes other threads wait until
    // it is complete.
    static const TqxSqlGrammar grammar = [] {
        TqxSqlGrammar g;
        TGrammarReader reader(g);
        // All rules must be read before the next pass: a reference stores only the rule number,
        // and until its turn RuleItem holds 0, which is a valid index of another item.
        for (int32_t r = 0; r < grRuleCount; ++r)
            g.RuleItem[r] = reader.ReadRule(r);
        computeFirstSets(g);
        std::vector<uint8_t> state(g.Items.size());
        for (size_t i = 0; i < g.Items.size(); ++i)
            computeFailNotes(g, int32_t(i), state);
        return g;
    }();
    return grammar;
}

std::string_view qxSqlRuleName(TqxSqlRule aRule) {
    return kRules[aRule].Name;
}

std::string_view qxSqlRuleForm(TqxSqlRule aRule) {
    return kRules[aRule].Form;
}
