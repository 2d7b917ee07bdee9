/*
 * Scans SQL text without a full parser, in two ways. The rewriters copy the text to a new string,
 * pass over comments and quoted sections through qxQuerySkip, and replace parameters or "?" marks
 * elsewhere. The table name and ORDER BY readers first cut the text into tokens and then look for
 * keywords, counting parentheses to stay out of subqueries. Both ways share the comment and quote
 * scanners, which return the starting index when nothing starts there. No state is kept between
 * calls.
 */
#include "engine/db/qxdbQueryText.h"

#include <string>

namespace {

// The characters that end an unquoted parameter name. A colon is not among them, so ":a:b" is one
// parameter named "a:b".
bool qxQueryNameDelimiter(char16_t aChar) {
    switch (aChar) {
    case u'\t':
    case u'\n':
    case u'\r':
    case u' ':
    case u'(':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u'-':
    case u'/':
    case u';':
    case u'<':
    case u'=':
    case u'>':
        return true;
    default:
        return false;
    }
}

// Lets the scanners look one character ahead at the end of the text: the null returned there
// matches none of the marks they compare with.
char16_t qxQueryCharAt(std::u16string_view aText, size_t aAt) {
    return aAt < aText.size() ? aText[aAt] : u'\0';
}

// The end of the comment starting at aAt, or aAt when none starts there.
// Block comments nest; an open one runs to the end of the text.
size_t qxQueryCommentEnd(std::u16string_view aText, size_t aAt) {
    const char16_t c = qxQueryCharAt(aText, aAt);
    const char16_t n = qxQueryCharAt(aText, aAt + 1);
    if ((c == u'-' && n == u'-') || (c == u'/' && n == u'/')) {
        size_t i = aAt;
        while (i < aText.size() && aText[i] != u'\r' && aText[i] != u'\n')
            ++i;
        // The line break is left out of the comment, so the caller handles it as ordinary text.
        return i;
    }
    if (c == u'/' && n == u'*') {
        size_t depth = 1;
        size_t i = aAt + 2;
        while (i < aText.size() && depth > 0) {
            const char16_t here = aText[i];
            const char16_t after = qxQueryCharAt(aText, i + 1);
            if (here == u'*' && after == u'/') {
                --depth;
                i += 2;
            } else if (here == u'/' && after == u'*') {
                ++depth;
                i += 2;
            } else {
                ++i;
            }
        }
        // The index cannot pass the end of the text: a step of 2 is taken only when both
        // characters of a mark were found.
        return i;
    }
    return aAt;
}

// The end of the quoted section starting at aAt (past its closing quote, or
// the end of the text), or aAt when none starts there. Only the quote that
// opened the section closes it; a doubled one closes and opens again.
size_t qxQueryQuotedEnd(std::u16string_view aText, size_t aAt) {
    const char16_t c = qxQueryCharAt(aText, aAt);
    if (c != u'\'' && c != u'"')
        return aAt;
    // For 'a''b' the first call ends after the second quote, and the next call, made at the third,
    // takes 'b' as a section of its own.
    const size_t close = aText.find(c, aAt + 1);
    return close == std::u16string_view::npos ? aText.size() : close + 1;
}

// The end of the comment or quoted section at aAt, or aAt.
size_t qxQuerySkip(std::u16string_view aText, size_t aAt) {
    const size_t comment = qxQueryCommentEnd(aText, aAt);
    // A comment is at least two characters long, so an end equal to aAt can only mean that none
    // starts there.
    return comment != aAt ? comment : qxQueryQuotedEnd(aText, aAt);
}

// The dot belongs to a word, so "t.b" stays one token. Everything from 0x80 up counts as well,
// which keeps names with accented letters whole.
bool qxQueryWordChar(char16_t aChar) {
    return aChar == u'_' || aChar == u'$' || aChar == u'#' || aChar == u'.' ||
           (aChar >= u'0' && aChar <= u'9') || (aChar >= u'a' && aChar <= u'z') ||
           (aChar >= u'A' && aChar <= u'Z') || aChar >= 0x80;
}

// The statement's words for the provider: names (a double-quoted or
// bracketed one without its quotes, a dotted one whole), numbers, literals
// (kind 'l', text dropped) and single punctuation characters, comments
// skipped.
struct TqxQueryToken {
    char kind; // 'w' word or number, 'n' quoted name, 'l' literal, 'p' punctuation
    std::u16string text;
};

std::vector<TqxQueryToken> qxQueryTokens(std::u16string_view aText) {
    std::vector<TqxQueryToken> tokens;
    size_t i = 0;
    while (i < aText.size()) {
        const char16_t c = aText[i];
        if (const size_t end = qxQueryCommentEnd(aText, i); end != i) {
            i = end;
        } else if (c == u'\'') {
            i = qxQueryQuotedEnd(aText, i);
            tokens.push_back({'l', {}});
        } else if (c == u'"' || c == u'[') {
            const char16_t close = c == u'"' ? u'"' : u']';
            const size_t end = aText.find(close, i + 1);
            const size_t stop = end == std::u16string_view::npos ? aText.size() : end;
            // For "[tab]" at index 0 the closing bracket is at 4, so 3 characters from index 1 are
            // taken. An opening mark at the very end of the text gives an empty name.
            tokens.push_back({'n', std::u16string(aText.substr(i + 1, stop - i - 1))});
            i = end == std::u16string_view::npos ? aText.size() : end + 1;
        } else if (qxQueryWordChar(c)) {
            const size_t start = i;
            while (i < aText.size() && qxQueryWordChar(aText[i]))
                ++i;
            tokens.push_back({'w', std::u16string(aText.substr(start, i - start))});
        } else if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
            ++i;
        } else {
            tokens.push_back({'p', std::u16string(1, c)});
            ++i;
        }
    }
    return tokens;
}

// aWord must be given in upper case, as only the token is folded, and only its ASCII letters. A
// quoted name is of kind 'n', so a column called "ORDER" is not mistaken for the keyword.
bool qxQueryIsWord(const TqxQueryToken& aToken, std::u16string_view aWord) {
    if (aToken.kind != 'w' || aToken.text.size() != aWord.size())
        return false;
    for (size_t i = 0; i < aWord.size(); ++i) {
        char16_t c = aToken.text[i];
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        if (c != aWord[i])
            return false;
    }
    return true;
}

bool qxQueryIsPunct(const TqxQueryToken& aToken, char16_t aChar) {
    return aToken.kind == 'p' && aToken.text.size() == 1 && aToken.text[0] == aChar;
}

// The last part of a dotted name.
std::u16string qxQueryLastPart(const std::u16string& aName) {
    const size_t dot = aName.rfind(u'.');
    return dot == std::u16string::npos ? aName : aName.substr(dot + 1);
}

} // namespace

// Copies the text from left to right and writes one "?" for each parameter. Names are appended to
// aNames without clearing it, so a caller that reuses the vector keeps the earlier entries.
std::u16string qxRewriteQueryParams(std::u16string_view aText,
                                    std::vector<std::u16string>* aNames) {
    std::u16string result;
    result.reserve(aText.size());
    const size_t size = aText.size();
    size_t i = 0;
    while (i < size) {
        if (const size_t end = qxQuerySkip(aText, i); end != i) {
            // Nothing inside a comment or a quoted section is a parameter.
            result.append(aText.substr(i, end - i));
            i = end;
            continue;
        }
        const char16_t c = aText[i];
        if (c == u':') {
            // The pair is consumed together, so its second colon cannot start a parameter: ":::p"
            // becomes "::?" with the name "p".
            if (qxQueryCharAt(aText, i + 1) == u':') {
                result.append(u"::");
                i += 2;
                continue;
            }
            ++i;
            std::u16string name;
            if (i < size && aText[i] == u'"') {
                // A quoted name runs to the next double quote whatever it contains, delimiters
                // included; without a closing quote it takes the rest of the text.
                const size_t close = aText.find(u'"', i + 1);
                const size_t end = close == std::u16string_view::npos ? size : close;
                name = aText.substr(i + 1, end - i - 1);
                i = close == std::u16string_view::npos ? size : close + 1;
            } else {
                const size_t start = i;
                while (i < size && !qxQueryNameDelimiter(aText[i]))
                    ++i;
                name = aText.substr(start, i - start);
            }
            result.push_back(u'?');
            // The mark is written whether or not names are collected, so the resulting text is the
            // same in both cases. An empty name is collected too, which keeps one entry for each
            // parameter.
            if (aNames != nullptr)
                aNames->push_back(std::move(name));
            continue;
        }
        result.push_back(c);
        ++i;
    }
    return result;
}

std::u16string qxNameQueryPlaceholders(std::u16string_view aText) {
    std::u16string result;
    result.reserve(aText.size() + 8);
    int number = 0;
    size_t i = 0;
    while (i < aText.size()) {
        if (const size_t end = qxQuerySkip(aText, i); end != i) {
            result.append(aText.substr(i, end - i));
            i = end;
        } else if (aText[i] == u'?') {
            result.append(u":P");
            for (const char ch : std::to_string(++number))
                result.push_back(char16_t(ch));
            ++i;
        } else {
            result.push_back(aText[i++]);
        }
    }
    return result;
}

// Finds the token where the table name should stand, from the statement's first word, and then
// looks at what follows to rule out a second table. A dotted name is returned whole, unlike in
// qxQueryOrderBy.
std::u16string qxQueryTableName(std::u16string_view aText) {
    const std::vector<TqxQueryToken> tokens = qxQueryTokens(aText);
    size_t at = 0;
    auto token = [&](size_t aAt) -> const TqxQueryToken* {
        return aAt < tokens.size() ? &tokens[aAt] : nullptr;
    };
    if (tokens.empty())
        return {};
    const TqxQueryToken& first = tokens[0];
    if (qxQueryIsWord(first, u"SELECT") || qxQueryIsWord(first, u"DELETE")) {
        // The first FROM outside parentheses.
        int depth = 0;
        // In "select a, (select max(b) from inne) from osoby" the inner FROM is met at depth 1 and
        // passed over; the outer one, at depth 0, ends the loop.
        for (at = 1; at < tokens.size(); ++at) {
            if (qxQueryIsPunct(tokens[at], u'('))
                ++depth;
            else if (qxQueryIsPunct(tokens[at], u')'))
                --depth;
            else if (depth == 0 && qxQueryIsWord(tokens[at], u"FROM"))
                break;
        }
        // Steps from FROM to the name. When no FROM was found the index lies past the tokens, and
        // token() gives null for it.
        ++at;
    } else if (qxQueryIsWord(first, u"UPDATE")) {
        at = 1;
    } else if (qxQueryIsWord(first, u"INSERT")) {
        // INTO is optional here: the name is the third token with it and the second without.
        at = token(1) != nullptr && qxQueryIsWord(*token(1), u"INTO") ? 2 : 1;
    } else {
        return {};
    }
    const TqxQueryToken* name = token(at);
    // An opening parenthesis, as in "FROM (SELECT ...", is punctuation, so a derived table ends
    // here.
    if (name == nullptr || (name->kind != 'w' && name->kind != 'n'))
        return {};
    // Another table after it (a list or a join) leaves no single table.
    size_t after = at + 1;
    if (const TqxQueryToken* alias = token(after);
        alias != nullptr && alias->kind != 'p' && !qxQueryIsWord(*alias, u"WHERE") &&
        !qxQueryIsWord(*alias, u"SET") && !qxQueryIsWord(*alias, u"ORDER") &&
        !qxQueryIsWord(*alias, u"GROUP") && !qxQueryIsWord(*alias, u"HAVING") &&
        !qxQueryIsWord(*alias, u"UNION") && !qxQueryIsWord(*alias, u"VALUES") &&
        !qxQueryIsWord(*alias, u"JOIN") && !qxQueryIsWord(*alias, u"INNER") &&
        !qxQueryIsWord(*alias, u"LEFT") && !qxQueryIsWord(*alias, u"RIGHT") &&
        !qxQueryIsWord(*alias, u"FULL") && !qxQueryIsWord(*alias, u"CROSS") &&
        !qxQueryIsWord(*alias, u"NATURAL")) {
        // "AS d" takes two tokens and a bare alias one. Skipping them brings a following comma or
        // JOIN into view: in "a x JOIN b" x is passed and JOIN is found.
        if (qxQueryIsWord(*alias, u"AS"))
            ++after;
        ++after;
    }
    if (const TqxQueryToken* next = token(after); next != nullptr) {
        if (qxQueryIsPunct(*next, u',') || qxQueryIsWord(*next, u"JOIN") ||
            qxQueryIsWord(*next, u"INNER") || qxQueryIsWord(*next, u"LEFT") ||
            qxQueryIsWord(*next, u"RIGHT") || qxQueryIsWord(*next, u"FULL") ||
            qxQueryIsWord(*next, u"CROSS") || qxQueryIsWord(*next, u"NATURAL"))
            return {};
    }
    return name->text;
}

// Locates the list first and then reads one item per pass: a position or name, an optional
// direction, and a comma if more follow. An item it cannot use discards the whole result, so no
// partial order is returned for it.
std::vector<TqxQueryOrderItem> qxQueryOrderBy(std::u16string_view aText) {
    const std::vector<TqxQueryToken> tokens = qxQueryTokens(aText);
    // The last ORDER BY outside parentheses orders the statement's rows.
    size_t start = tokens.size();
    int depth = 0;
    // The bound leaves room for BY after ORDER. A later match replaces an earlier one, and with no
    // match start stays at the end, so the item loop does not run.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (qxQueryIsPunct(tokens[i], u'('))
            ++depth;
        else if (qxQueryIsPunct(tokens[i], u')'))
            --depth;
        else if (depth == 0 && qxQueryIsWord(tokens[i], u"ORDER") &&
                 qxQueryIsWord(tokens[i + 1], u"BY"))
            start = i + 2;
    }
    std::vector<TqxQueryOrderItem> items;
    size_t i = start;
    while (i < tokens.size()) {
        const TqxQueryToken& item = tokens[i];
        TqxQueryOrderItem entry;
        // A word token has at least one character, so text[0] exists.
        if (item.kind == 'w' && item.text[0] >= u'0' && item.text[0] <= u'9') {
            int position = 0;
            for (const char16_t c : item.text) {
                // The limit is tested before multiplying, so the value stays at or below 100000 *
                // 10 + 9 and cannot overflow. A number such as "1.5" is refused at its dot.
                if (c < u'0' || c > u'9' || position > 100000)
                    return {};
                position = position * 10 + (c - u'0');
            }
            entry.position = position;
        } else if (item.kind == 'w' || item.kind == 'n') {
            // Only unquoted names are cut at the last dot; in a quoted one a dot is part of the
            // name.
            entry.name = item.kind == 'w' ? qxQueryLastPart(item.text) : item.text;
        } else {
            // An expression: no index orders by it.
            return {};
        }
        ++i;
        if (i < tokens.size() &&
            (qxQueryIsWord(tokens[i], u"DESC") || qxQueryIsWord(tokens[i], u"DESCENDING"))) {
            entry.descending = true;
            ++i;
        } else if (i < tokens.size() &&
                   (qxQueryIsWord(tokens[i], u"ASC") || qxQueryIsWord(tokens[i], u"ASCENDING"))) {
            ++i;
        }
        items.push_back(std::move(entry));
        if (i < tokens.size() && qxQueryIsPunct(tokens[i], u',')) {
            ++i;
            continue;
        }
        // An operator after the item makes it an expression.
        if (i < tokens.size() && tokens[i].kind == 'p' && !qxQueryIsPunct(tokens[i], u';'))
            return {};
        // Anything else, or the end of the tokens, closes the list, and the items read so far
        // stand: "a;" gives a.
        break;
    }
    return items;
}
