#include "engine/sql/front/qxSQLGrammar.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/ll/qxllText.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenTypes.h"

namespace {

struct TRuleEntry {
    std::string_view Name;
    std::string_view Form;
};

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

class TGrammarReader {
public:
    explicit TGrammarReader(TqxSqlGrammar& aGrammar) : grammar_(aGrammar) {}

    int32_t ReadRule(int32_t aRule) {
        rule_ = kRules[aRule].Name;
        text_ = kRules[aRule].Form;
        pos_ = 0;
        const int32_t item = ReadChoice();
        SkipBlanks();
        if (pos_ != text_.size())
            grammarFault(rule_, "text left over");
        return item;
    }

private:
    TqxSqlGrammar& grammar_;
    std::string_view rule_;
    std::string_view text_;
    size_t pos_ = 0;

    int32_t Add(TqxSqlItemKind aKind, int32_t aValue, std::vector<int32_t> aParts = {}) {
        grammar_.Items.push_back({aKind, aValue, std::move(aParts)});
        return int32_t(grammar_.Items.size() - 1);
    }
    const TqxSqlGrammarItem& At(int32_t aItem) const { return grammar_.Items[size_t(aItem)]; }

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
            const int32_t separator = body.Parts[0];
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
            if (At(item).Kind == TqxSqlItemKind::List)
                return Add(TqxSqlItemKind::OptList, 0, At(item).Parts);
            return Add(TqxSqlItemKind::Optional, 0, {item});
        }
        if (c == '{') {
            ++pos_;
            const int32_t item = ReadChoice();
            Need('}');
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
        if (word == "Identifier")
            return Add(TqxSqlItemKind::Identifier, 0);
        for (const TTokenClass& tokenClass : kTokenClasses)
            if (tokenClass.Name == word)
                return Add(TqxSqlItemKind::Token, tokenClass.Type);
        bool lower = false;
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

} // namespace

const TqxSqlGrammar& qxSqlGrammar() {
    static const TqxSqlGrammar grammar = [] {
        TqxSqlGrammar g;
        TGrammarReader reader(g);
        for (int32_t r = 0; r < grRuleCount; ++r)
            g.RuleItem[r] = reader.ReadRule(r);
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
