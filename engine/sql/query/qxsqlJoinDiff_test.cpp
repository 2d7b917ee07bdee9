// A seeded random differential test against SQLite. Each round makes 3 to 5
// small tables (0 to 30 rows of INTEGER, VARCHAR and FLOAT columns with
// NULLs and duplicates, sometimes indexed) on both sides, then runs random
// statements on both: queries over the whole join grammar (INNER, LEFT,
// RIGHT, FULL, CROSS, NATURAL, USING, comma lists, parenthesised and nested
// joins, derived tables, grouped and DISTINCT ones in chains of outer
// joins) with sub-queries (IN, EXISTS, scalar, correlated),
// GROUP BY and HAVING, DISTINCT, set operations, CASE, COALESCE, NULLIF,
// CAST, LIKE, BETWEEN and ORDER BY with TOP, and INSERT, UPDATE and DELETE,
// each followed by a comparison of the table changed. Rows are compared as
// multisets, as sequences where ORDER BY fixes the order.
//
// The short run (fixed seeds, a few seconds) is a test of its own; the long
// run is the same test with QX_JOINDIFF_STATEMENTS set (ctest label
// diff-long, left out of the usual runs). QX_JOINDIFF_SEED gives the first
// round's seed, QX_JOINDIFF_ROUNDS the number of rounds (one round again:
// QX_JOINDIFF_SEED=s QX_JOINDIFF_ROUNDS=1), QX_JOINDIFF_ALL=1 switches on
// the forms left out below for faults not yet mended, QX_JOINDIFF_TRACE=1
// prints every statement before it runs, QX_JOINDIFF_ON=name,name switches on
// single ones of those forms, QX_JOINDIFF_REPORT gives how many disagreements
// are written out in full, QX_JOINDIFF_DEADLINE_MS a statement's deadline
// (60 s in the short run; 600 s in the long run, where one past it is a
// hang and counts as refused), QX_JOINDIFF_SLOW_MS the time past which the
// long run names a statement it still compares as slow, with SQLite's time
// beside it (60 s). A disagreement prints the round's seed, its tables as
// they are then, the statement and both answers.
//
// Where this dialect means something else than SQLite on purpose, the
// generator does not go (each point with its reason):
// - a simple CASE x WHEN y matches a NULL x with a NULL y: the WHEN values
//   are never NULL;
// - EXCEPT keeps the duplicates of its left operand: the first operand of a
//   chain with EXCEPT is DISTINCT, and such a chain has no UNION ALL;
// - a NULL in an IN list or among a sub-query's rows never makes IN or NOT
//   IN unknown: no NULL in an IN list, no IN under NOT, the sub-query of a
//   NOT IN gives no NULL;
// - the grammar has no unary plus and no "- -x" (a negative literal and a
//   negated expression stand in parentheses), no SELECT without FROM, no
//   bare NULL in a select list and no comparison with the literal NULL;
// - % asks whether a text begins with another: not generated;
// - AVG of integers is an integer: AVG only over FLOAT expressions (its
//   argument's FLOAT literals written with a decimal point, so that no
//   part of it, a CASE or COALESCE of literals say, is an integer, and no
//   derived table's column in it, which may be such a CASE);
// - a set operation takes no trailing ORDER BY: only its operands are
//   generated without one;
// - INTERSECT binds tighter than UNION and EXCEPT (SQLite reads them left
//   to right): a chain is of INTERSECT alone or of UNION and EXCEPT alone;
// - FLOAT is a 4-byte real: FLOAT values are exactly representable ones and
//   numbers are compared to six significant digits, or within a relative
//   1e-5 where those digits round apart (AVG over FLOAT is a FLOAT);
// - a text literal is a blank-padded CHAR of its length: a column of texts
//   of literals of different lengths (a set operation, COALESCE, MIN over
//   them) pads the shorter ones to the longest; texts are compared without
//   trailing blanks (no generated text ends with one). Where such a padded
//   value meets a variable-width column in a CASE, COALESCE or set
//   operation it keeps its blanks, and variable-width texts compare with
//   their trailing blanks: a set operation can then keep a row SQLite drops
//   (rare; not avoided);
// - NULL sorts first also in descending order: SQLite is told NULLS FIRST;
// - a comparison is a Boolean value: no condition in a select list;
// - NULLIF has its first argument's type and matches another only when it
//   is exactly the same (a FLOAT literal is a double, a SUM of integers a
//   wider integer): NULLIF over texts only, its arguments reading no
//   derived table's column (a text of literals of different lengths
//   keeps its padding there, 'a ' of COALESCE('a', 'ba'), which NULLIF
//   does not match with 'a');
// - a column a USING list or NATURAL merges is not reached through a
//   qualifier (refused, while SQLite takes either side's column): such
//   columns are named unqualified only;
// - such an unqualified merged column is an exact reference, which wins
//   over a column of that name of another FROM item, where SQLite (and the
//   standard) find the name ambiguous: SQLite's refusals "ambiguous column
//   name" (these, and names both sides find ambiguous) are counted apart
//   and left out of the check that SQLite runs nearly every generated
//   statement (about 4 in 100 statements);
// - SQLite lists a USING join's star with the left table's columns in their
//   order, this system with the merged columns first (as the standard
//   does): no star over a USING or NATURAL join;
// - a derived table needs an alias in a script: every one has one;
// - GROUP BY names columns of the FROM items, not the select list's AS
//   names (refused as an unknown column): the generator groups by column
//   references;
// - the first rows are asked for with TOP, not LIMIT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlJoinDiff_test {

using namespace qxsqlQueryRunTest;

using qxsql_lite_test::liteWithoutFaultyRewrites;

// ---- What the generator may use ----------------------------------------------------------------

// Forms switched off while the faults they meet are not mended (each named
// with its case in the notes of the join work); QX_JOINDIFF_ALL=1 switches
// them on.
struct TFeatures {
    bool indices = true;     // indices on the tables
    bool outerJoins = true;  // LEFT, RIGHT and FULL joins
    bool outerChains = true; // more than one outer join in one FROM item
    bool nestedJoins = true; // a parenthesised join as the right operand
    bool usingJoins = true;  // USING and NATURAL
    bool subqueriesInOn = true;
    bool derivedSetOps = true;      // a set operation as a derived table
    bool groupedCorrelation = true; // a sub-query in a grouped query's WHERE
    bool outerInDerived = true;     // a derived table naming an enclosing query's column
    bool textInSubqueries = true;   // IN over a sub-query of texts
    // Now and then a query's FROM is a chain of three or four items with
    // an outer join, one or two of them grouped or DISTINCT derived tables
    // (inside a parenthesised join now and then), the ONs and the WHERE
    // reading their columns.
    bool derivedChains = true;
    bool dml = true;
    // A CHAR(3) column c now and then, its values and literals with
    // trailing blanks on this side (written into the tables as they come,
    // as an earlier build stored them), without them on SQLite's (what a
    // blank-padded column holds), named alone or beside a literal or
    // another such column in a comparison, IN list, ON, USING, GROUP BY,
    // DISTINCT, ORDER BY, MIN and MAX. Off unless QX_JOINDIFF_ON names
    // charColumns (also beside QX_JOINDIFF_ALL=1), so that a seed makes the
    // statements it made before.
    bool charColumns = true;
};

enum class Type { Int, Text, Float, Char };

const char* typeSql(Type aType) {
    return aType == Type::Int    ? "INTEGER"
           : aType == Type::Text ? "VARCHAR(8)"
           : aType == Type::Char ? "CHAR(3)"
                                 : "FLOAT";
}

// Each column name has one type in every table, so that USING and NATURAL
// joins compare like with like.
struct TColumnName {
    const char* name;
    Type type;
};
const TColumnName kColumns[] = {{"k", Type::Int},  {"a", Type::Int},  {"b", Type::Int},
                                {"s", Type::Text}, {"t", Type::Text}, {"f", Type::Float},
                                {"g", Type::Float}};

const char* const kTexts[] = {"a", "b", "ab", "ba", "c", "abc", "bb"};
// The CHAR(3) column's values: some of one text with different trailing
// blanks.
const char* const kChars[] = {"a", "b", "b ", "b  ", "ab", "a  ", "ba", "c"};
// FLOAT values a 4-byte real holds exactly, as their sums do.
const char* const kFloats[] = {"-1.5", "0", "0.5", "1", "2.5", "4.25", "-0.25", "3"};

struct TColumn {
    std::string name;
    Type type;
};

struct TTable {
    std::string name;
    std::vector<TColumn> columns;
    std::vector<std::vector<std::string>> rows; // SQL literals, "NULL" for NULL
    std::vector<std::vector<int>> indices;      // field numbers of each index
};

// A column visible in a scope: its qualifier (empty for a column a USING
// list or NATURAL merged, which is named unqualified only) and name.
struct TScopeColumn {
    std::string qualifier;
    std::string name;
    Type type;
    bool derived = false; // a derived table's column (or one merged from one)
};
using TScope = std::vector<TScopeColumn>;

// ---- The generator ------------------------------------------------------------------------------

class TGenerator {
public:
    TGenerator(uint32_t aSeed, const std::vector<TTable>& aTables, const TFeatures& aFeatures)
        : random_(aSeed), tables_(aTables), features_(aFeatures) {}

    int Pick(int aLow, int aHigh) {
        return std::uniform_int_distribution<int>(aLow, aHigh)(random_);
    }
    bool Chance(int aPercent) { return Pick(0, 99) < aPercent; }
    template <class T, size_t N>
    const T& Of(const T (&aItems)[N]) {
        return aItems[Pick(0, int(N) - 1)];
    }

    // A query statement: our text and SQLite's, and whether its ORDER BY
    // fixes the order of its rows.
    struct TStatement {
        std::string ours;
        std::string lite;
        bool ordered = false;
        std::string changedTable; // for INSERT, UPDATE and DELETE
    };

    TStatement Statement() {
        aliases_ = 0;
        TStatement statement = features_.dml && Chance(18) ? Change() : Query();
        // The marks of SQLite's own parentheses (FromList) and text (Join).
        for (size_t from; (from = statement.ours.find(kLiteOnly)) != std::string::npos;)
            statement.ours.erase(from, statement.ours.find(kLiteOnlyEnd, from) + 1 - from);
        for (size_t from; (from = statement.lite.find(kOursOnly)) != std::string::npos;)
            statement.lite.erase(from, statement.lite.find(kOursOnlyEnd, from) + 1 - from);
        std::erase_if(statement.ours, [](char c) {
            return c == kLiteOpen || c == kLiteClose || c == kOursOnly || c == kOursOnlyEnd;
        });
        std::erase_if(statement.lite, [](char c) { return c == kLiteOnly || c == kLiteOnlyEnd; });
        std::replace(statement.lite.begin(), statement.lite.end(), kLiteOpen, '(');
        std::replace(statement.lite.begin(), statement.lite.end(), kLiteClose, ')');
        return statement;
    }

    // Where SQLite's text has a parenthesis that ours has not.
    static constexpr char kLiteOpen = '\x01';
    static constexpr char kLiteClose = '\x02';
    // Text between these is SQLite's only.
    static constexpr char kLiteOnly = '\x03';
    static constexpr char kLiteOnlyEnd = '\x04';
    // Text between these is ours only (the trailing blanks of a CHAR
    // literal).
    static constexpr char kOursOnly = '\x05';
    static constexpr char kOursOnlyEnd = '\x06';

    // A FROM item is a join (a JOIN outside any parentheses).
    static bool JoinedItem(const std::string& aItem) {
        int depth = 0;
        for (size_t i = 0; i < aItem.size(); ++i) {
            depth += aItem[i] == '(' ? 1 : aItem[i] == ')' ? -1 : 0;
            if (depth == 0 && aItem.compare(i, 6, " JOIN ") == 0)
                return true;
        }
        return false;
    }

    static std::string Literal(Type aType, std::mt19937& aRandom) {
        const auto pick = [&](int aLow, int aHigh) {
            return std::uniform_int_distribution<int>(aLow, aHigh)(aRandom);
        };
        switch (aType) {
        case Type::Int:
            return std::to_string(pick(-3, 9));
        case Type::Text:
            return std::string("'") + kTexts[pick(0, 6)] + "'";
        case Type::Float:
            return kFloats[pick(0, 7)];
        case Type::Char:
            return std::string("'") + kChars[pick(0, 7)] + "'";
        }
        return "NULL";
    }

private:
    std::string NewAlias() { return "x" + std::to_string(++aliases_); }

    // An aggregate's argument: an AVG's has no integer part (AVG of
    // integers is an integer here).
    std::string AggregateArgument(const TScope& aScope, Type aType, const std::string& aName) {
        const bool avg = aName == "AVG";
        avgArgument_ += avg;
        noDerived_ += avg;
        std::string text = Expr(aScope, aType, 1);
        noDerived_ -= avg;
        avgArgument_ -= avg;
        return text;
    }

    // A literal, negative ones in parentheses (the grammar has no "- -");
    // a FLOAT one with a decimal point inside an AVG's argument.
    std::string Lit(Type aType) {
        std::string text = Literal(aType, random_);
        if (aType == Type::Char) {
            const size_t blanks = text.find_last_not_of(" '") + 1;
            if (blanks + 1 < text.size())
                text = text.substr(0, blanks) + kOursOnly +
                       text.substr(blanks, text.size() - 1 - blanks) + kOursOnlyEnd + "'";
        }
        if (aType == Type::Float && avgArgument_ > 0 && text.find('.') == std::string::npos)
            text += ".0";
        return text[0] == '-' ? "(" + text + ")" : text;
    }

    static std::string Ref(const TScopeColumn& aColumn) {
        return aColumn.qualifier.empty() ? aColumn.name : aColumn.qualifier + "." + aColumn.name;
    }
    // The columns of aScope of the type (numbers stand for each other where
    // aNumeric).
    static std::vector<const TScopeColumn*> OfType(const TScope& aScope, Type aType) {
        std::vector<const TScopeColumn*> found;
        for (const TScopeColumn& c : aScope)
            if (c.type == aType)
                found.push_back(&c);
        return found;
    }
    // A reference to a column, unqualified now and then where the name is
    // the scope's only one of that name.
    std::string ColumnRef(const TScopeColumn& aColumn, const TScope& aScope) {
        if (!aColumn.qualifier.empty() && Chance(15) &&
            std::count_if(aScope.begin(), aScope.end(),
                          [&](const TScopeColumn& c) { return c.name == aColumn.name; }) == 1 &&
            !NameInOuter(aColumn.name))
            return aColumn.name;
        return Ref(aColumn);
    }
    bool NameInOuter(const std::string& aName) const {
        for (const TScope* outer : outer_)
            for (const TScopeColumn& c : *outer)
                if (c.name == aName)
                    return true;
        return false;
    }

    // A column of the type from the scope or, now and then, from an
    // enclosing query's (a correlated reference); nullopt when there is none.
    std::optional<std::string> AnyColumn(const TScope& aScope, Type aType) {
        if (!outer_.empty() && noOuter_ == 0 && Chance(25)) {
            const std::vector<const TScopeColumn*> found = OfType(*outer_.back(), aType);
            std::vector<const TScopeColumn*> qualified;
            for (const TScopeColumn* c : found)
                if (!c->qualifier.empty() && !(noDerived_ > 0 && c->derived))
                    qualified.push_back(c);
            if (!qualified.empty())
                return Ref(*qualified[size_t(Pick(0, int(qualified.size()) - 1))]);
        }
        std::vector<const TScopeColumn*> found = OfType(aScope, aType);
        if (noDerived_ > 0)
            std::erase_if(found, [](const TScopeColumn* c) { return c->derived; });
        if (found.empty())
            return std::nullopt;
        return ColumnRef(*found[size_t(Pick(0, int(found.size()) - 1))], aScope);
    }

public:
    // A value expression of the type over the scope.
    std::string Expr(const TScope& aScope, Type aType, int aDepth) {
        if (aType == Type::Char) {
            if (Chance(75))
                if (std::optional<std::string> column = AnyColumn(aScope, aType))
                    return *column;
            return Lit(aType);
        }
        const int choice = aDepth <= 0 ? Pick(0, 2) : Pick(0, 18);
        if (choice <= 1) {
            if (std::optional<std::string> column = AnyColumn(aScope, aType))
                return *column;
            return Lit(aType);
        }
        if (choice == 2)
            return Lit(aType);
        switch (aType) {
        case Type::Int:
        case Type::Float:
            switch (choice) {
            case 3:
            case 4: {
                static const char* const kOps[] = {" + ", " - ", " * "};
                const char* op = aType == Type::Float ? (Chance(50) ? " + " : " - ") : Of(kOps);
                return "(" + Expr(aScope, aType, aDepth - 1) + op +
                       Expr(aScope, aType, aDepth - 1) + ")";
            }
            case 5:
                return "(-" + Expr(aScope, aType, aDepth - 1) + ")";
            case 6:
                if (aType == Type::Float)
                    return "CAST(" + Expr(aScope, Type::Int, aDepth - 1) + " AS FLOAT)";
                return "CAST(" + Expr(aScope, Type::Float, aDepth - 1) + " AS INTEGER)";
            default:
                break;
            }
            break;
        case Type::Text:
            if (choice <= 6)
                return "CAST(" + Expr(aScope, Type::Int, aDepth - 1) + " AS VARCHAR(8))";
            break;
        case Type::Char: // taken above
            break;
        }
        switch (choice) {
        case 7:
        case 8:
            return "CASE WHEN " + Cond(aScope, aDepth - 1, false) + " THEN " +
                   Expr(aScope, aType, aDepth - 1) + " ELSE " + Expr(aScope, aType, aDepth - 1) +
                   " END";
        case 9: {
            // A simple CASE: its WHEN values are never NULL.
            std::string text = "CASE " + Expr(aScope, aType, aDepth - 1);
            for (int n = Pick(1, 2); n > 0; --n)
                text += " WHEN " + Lit(aType) + " THEN " + Expr(aScope, aType, aDepth - 1);
            if (Chance(70))
                text += " ELSE " + Expr(aScope, aType, aDepth - 1);
            return text + " END";
        }
        case 10:
            return "COALESCE(" + Expr(aScope, aType, aDepth - 1) + ", " +
                   Expr(aScope, aType, aDepth - 1) + ")";
        case 11:
            // NULLIF matches only its first argument's type exactly: only
            // over texts.
            if (aType != Type::Text)
                break;
            {
                ++noDerived_;
                const std::string first = Expr(aScope, aType, aDepth - 1);
                const std::string second = Expr(aScope, aType, aDepth - 1);
                --noDerived_;
                return "NULLIF(" + first + ", " + second + ")";
            }
        case 12:
        case 13:
            if (aDepth >= 1 && subqueries_ < kNesting && Chance(40))
                return ScalarSubquery(aScope, aType);
            break;
        default:
            break;
        }
        if (std::optional<std::string> column = AnyColumn(aScope, aType))
            return *column;
        return Lit(aType);
    }

    // A condition over the scope; aNegated: under a NOT, where IN is not
    // generated (this dialect's IN never answers "unknown").
    std::string Cond(const TScope& aScope, int aDepth, bool aNegated) {
        if (features_.charColumns && !OfType(aScope, Type::Char).empty() && Chance(20))
            return CharCond(aScope, aNegated);
        const int choice = aDepth <= 0 ? Pick(0, 5) : Pick(0, 18);
        const Type type = Of(kTypes);
        switch (choice) {
        case 0:
        case 1:
        case 2: {
            static const char* const kOps[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
            return Expr(aScope, type, aDepth - 1) + Of(kOps) + Expr(aScope, type, aDepth - 1);
        }
        case 3:
            return Expr(aScope, type, aDepth - 1) + (Chance(50) ? " IS NULL" : " IS NOT NULL");
        case 4:
            return Expr(aScope, type, aDepth - 1) + (Chance(25) ? " NOT BETWEEN " : " BETWEEN ") +
                   Lit(type) + " AND " + Lit(type);
        case 5: {
            static const char* const kPatterns[] = {"'a%'",  "'%b'", "'_a'",
                                                    "'%a%'", "'b_'", "'abc'"};
            return Expr(aScope, Type::Text, aDepth - 1) + (Chance(25) ? " NOT LIKE " : " LIKE ") +
                   Of(kPatterns);
        }
        case 6:
        case 7: {
            static const char* const kJoins[] = {" AND ", " OR "};
            return "(" + Cond(aScope, aDepth - 1, aNegated) + Of(kJoins) +
                   Cond(aScope, aDepth - 1, aNegated) + ")";
        }
        case 8:
            return "NOT (" + Cond(aScope, aDepth - 1, !aNegated) + ")";
        case 9:
            if (!aNegated) {
                const bool notIn = Chance(30);
                std::string text = Expr(aScope, type, aDepth - 1) +
                                   (notIn ? " NOT IN (" : " IN (");
                for (int n = Pick(1, 4); n > 0; --n)
                    text += Lit(type) + (n > 1 ? ", " : ")");
                return text;
            }
            break;
        case 10:
        case 11:
            if (subqueries_ < kNesting && Chance(60))
                return (Chance(30) ? "NOT EXISTS (" : "EXISTS (") + SubSelect(aScope, {}, "*") +
                       ")";
            break;
        case 12:
        case 13:
            if (!aNegated && subqueries_ < kNesting && Chance(60) &&
                (type != Type::Text || features_.textInSubqueries)) {
                const bool notIn = Chance(30);
                std::string text = Expr(aScope, type, 0) + (notIn ? " NOT IN (" : " IN (");
                return text + SubSelect(aScope, {type}, "", notIn) + ")";
            }
            break;
        case 14:
            if (aDepth >= 1 && subqueries_ < kNesting && Chance(50)) {
                static const char* const kOps[] = {" = ", " <> ", " < ", " > "};
                return Expr(aScope, type, 0) + Of(kOps) + ScalarSubquery(aScope, type);
            }
            break;
        default:
            break;
        }
        return Expr(aScope, type, aDepth - 1) + " = " + Expr(aScope, type, aDepth - 1);
    }

private:
    // A condition on a CHAR column of the scope, named bare (see
    // TFeatures::charColumns).
    std::string CharCond(const TScope& aScope, bool aNegated) {
        const std::vector<const TScopeColumn*> found = OfType(aScope, Type::Char);
        const std::string column = ColumnRef(*found[size_t(Pick(0, int(found.size()) - 1))], aScope);
        switch (Pick(0, 5)) {
        case 0:
            return column + (Chance(50) ? " IS NULL" : " IS NOT NULL");
        case 1:
            if (!aNegated) {
                std::string text = column + " IN (";
                for (int n = Pick(1, 3); n > 0; --n)
                    text += Lit(Type::Char) + (n > 1 ? ", " : ")");
                return text;
            }
            break;
        default:
            break;
        }
        static const char* const kOps[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
        const std::string other = Expr(aScope, Type::Char, 0);
        return Chance(50) ? column + Of(kOps) + other : other + Of(kOps) + column;
    }

    static constexpr Type kTypes[] = {Type::Int, Type::Int, Type::Text, Type::Float};
    // Sub-queries nest at most this deep.
    static constexpr int kNesting = 2;

    // The scalar sub-query: one aggregate over a FROM item, its WHERE
    // correlated now and then.
    std::string ScalarSubquery(const TScope& aScope, Type aType) {
        ++subqueries_;
        outer_.push_back(&aScope);
        TScope inner;
        const std::string from = FromList(inner, 0);
        std::string aggregate;
        const std::vector<const TScopeColumn*> found = OfType(inner, aType);
        if (aType == Type::Int && (found.empty() || Chance(25))) {
            ++noOuter_;
            aggregate = Chance(50) ? "COUNT(*)" : "COUNT(" + Expr(inner, Of(kTypes), 0) + ")";
            --noOuter_;
        } else {
            static const char* const kAggregates[] = {"MAX", "MIN", "SUM"};
            const char* name = Of(kAggregates);
            if (aType == Type::Text || aType == Type::Char)
                name = Chance(50) ? "MAX" : "MIN";
            else if (aType == Type::Float && Chance(30))
                name = "AVG";
            ++noOuter_;
            aggregate = std::string(name) + "(" + AggregateArgument(inner, aType, name) + ")";
            --noOuter_;
        }
        std::string text = "(SELECT " + aggregate + " FROM " + from;
        if (Chance(80))
            text += " WHERE " + Cond(inner, 1, false);
        outer_.pop_back();
        --subqueries_;
        return text + ")";
    }

    // A sub-query for EXISTS ("*" as its select list) or IN (one column of
    // aTypes[0]); aNoNulls: its column gives no NULL (NOT IN).
    std::string SubSelect(const TScope& aScope, const std::vector<Type>& aTypes,
                          const std::string& aList, bool aNoNulls = false) {
        ++subqueries_;
        outer_.push_back(&aScope);
        TScope inner;
        const std::string from = FromList(inner, Chance(25) ? 0 : -1);
        std::string list = aList;
        std::string value;
        if (list.empty()) {
            value = Expr(inner, aTypes[0], 1);
            list = (Chance(20) ? "DISTINCT " : "") + value;
        }
        std::string where;
        if (Chance(85))
            where = Cond(inner, 1, false);
        if (aNoNulls)
            where = (where.empty() ? "" : "(" + where + ") AND ") + value + " IS NOT NULL";
        outer_.pop_back();
        --subqueries_;
        return "SELECT " + list + " FROM " + from + (where.empty() ? "" : " WHERE " + where);
    }

    // A table of the round under a new alias.
    std::string TableItem(TScope& aScope) {
        const TTable* pick = &tables_[size_t(Pick(0, int(tables_.size()) - 1))];
        while (pick->name == excluded_)
            pick = &tables_[size_t(Pick(0, int(tables_.size()) - 1))];
        const TTable& table = *pick;
        ++fromTables_;
        const std::string alias = NewAlias();
        for (const TColumn& c : table.columns)
            aScope.push_back({alias, c.name, c.type});
        return table.name + " AS " + alias;
    }

    // A FROM item: a table, a derived table, or (aDepth > 0) a join.
    std::string FromItem(TScope& aScope, int aDepth, bool aAllowJoin) {
        const int choice = Pick(0, 9);
        if (aDepth > 0 && aAllowJoin && choice >= 6 && fromTables_ + 2 <= fromLimit_)
            return Join(aScope, aDepth - 1);
        if (aDepth > 0 && choice == 5 && subqueries_ < kNesting)
            return Derived(aScope);
        return TableItem(aScope);
    }

    // A derived table: a query (or now and then a set operation) under a
    // new alias, its columns c1, c2, ...; aGroupedOrDistinct: a grouped or
    // DISTINCT query, its columns also in *aGroupedOrDistinct.
    std::string Derived(TScope& aScope, TScope* aGroupedOrDistinct = nullptr) {
        ++subqueries_;
        std::vector<const TScope*> outer;
        if (!features_.outerInDerived)
            outer.swap(outer_);
        const int count = Pick(1, 3);
        std::vector<Type> types;
        for (int i = 0; i < count; ++i)
            types.push_back(Of(kTypes));
        std::string text;
        // SQLite 3.40 pushes an enclosing WHERE into a UNION ALL one of
        // whose operands is a FULL JOIN and then drops it for the other
        // operands (120 rows where COUNT(*) of the same query says 8); a
        // LIMIT, none in effect, keeps it from pushing anything down.
        if (aGroupedOrDistinct) {
            const bool distinct = Chance(45);
            text = SimpleSelect(types, distinct, false, nullptr, !distinct || Chance(25));
        } else if (features_.derivedSetOps && Chance(25))
            text = SetOperation(types) + kLiteOnly + " LIMIT -1" + kLiteOnlyEnd;
        else
            text = SimpleSelect(types, Chance(20), false, nullptr);
        if (!features_.outerInDerived)
            outer.swap(outer_);
        --subqueries_;
        const std::string alias = NewAlias();
        for (int i = 0; i < count; ++i) {
            aScope.push_back({alias, "c" + std::to_string(i + 1), types[size_t(i)], true});
            if (aGroupedOrDistinct)
                aGroupedOrDistinct->push_back(aScope.back());
        }
        return "(" + text + ") AS " + alias;
    }

    // The ON of a join in a chain: a comparison of a column of each side
    // (a derived table's now and then), sometimes with more; a further
    // condition guarded from SQLite's early evaluation as in Join.
    std::string ChainOn(const TScope& aLeft, const TScope& aRight, const TScope& aDerived) {
        TScope both = aLeft;
        both.insert(both.end(), aRight.begin(), aRight.end());
        const auto guarded = [&](const std::string& aCond) {
            return kLiteOpen + aCond + kLiteOnly + " OR " + Ref(both[0]) + " <> " + Ref(both[0]) +
                   kLiteOnlyEnd + kLiteClose;
        };
        // A column of the side, of a derived table of it where asked and
        // there is one.
        const auto pick = [&](const TScope& aSide, Type aType, bool aDerivedOnly) {
            std::vector<const TScopeColumn*> found;
            for (const TScopeColumn* c : OfType(aSide, aType))
                if (!aDerivedOnly || std::any_of(aDerived.begin(), aDerived.end(),
                                                 [&](const TScopeColumn& d) {
                                                     return d.qualifier == c->qualifier &&
                                                            d.name == c->name;
                                                 }))
                    found.push_back(c);
            return found.empty() ? nullptr : found[size_t(Pick(0, int(found.size()) - 1))];
        };
        const Type type = Of(kTypes);
        const bool derivedLeft = Chance(50);
        const TScopeColumn* l = pick(aLeft, type, derivedLeft);
        if (!l)
            l = pick(aLeft, type, false);
        const TScopeColumn* r = pick(aRight, type, !derivedLeft && Chance(50));
        if (!r)
            r = pick(aRight, type, false);
        if (!l || !r)
            return guarded(Cond(both, 1, false));
        std::string on = Ref(*l) + (Chance(85) ? " = " : " < ") + Ref(*r);
        if (Chance(35))
            on += Chance(75) ? " AND " + guarded(Cond(both, 1, false))
                             : " OR " + Cond(both, 1, false);
        return on;
    }

    // A chain of three or four FROM items joined left to right, one join
    // at least outer, one or two items grouped or DISTINCT derived tables
    // (one inside a parenthesised join now and then); aDerived gets their
    // columns.
    std::string DerivedChain(TScope& aScope, TScope& aDerived) {
        static const char* const kOuter[] = {" LEFT JOIN ", " LEFT OUTER JOIN ", " RIGHT JOIN ",
                                             " FULL JOIN ", " FULL OUTER JOIN "};
        static const char* const kAny[] = {" JOIN ",       " INNER JOIN ", " LEFT JOIN ",
                                           " RIGHT JOIN ", " FULL JOIN ",  " LEFT JOIN "};
        const int items = Pick(3, 4);
        const int first = Pick(0, items - 1);
        const int second = Chance(30) ? Pick(0, items - 1) : -1;
        const int outerAt = Pick(1, items - 1);
        std::string text;
        for (int i = 0; i < items; ++i) {
            TScope item;
            std::string itemText;
            const bool derived = i == first || i == second;
            if (derived && i > 0 && features_.nestedJoins && Chance(25)) {
                TScope table, grouped;
                const bool tableFirst = Chance(50);
                const std::string tableText = TableItem(table);
                const std::string groupedText = Derived(grouped, &aDerived);
                const std::string kind = Chance(50) ? Of(kOuter) : " JOIN ";
                const TScope& left = tableFirst ? table : grouped;
                const TScope& right = tableFirst ? grouped : table;
                itemText = "(" + (tableFirst ? tableText : groupedText) + kind +
                           (tableFirst ? groupedText : tableText) + " ON " +
                           ChainOn(left, right, aDerived) + ")";
                item = left;
                item.insert(item.end(), right.begin(), right.end());
            } else if (derived) {
                itemText = Derived(item, &aDerived);
            } else {
                itemText = TableItem(item);
            }
            if (i == 0) {
                text = itemText;
                aScope = item;
                continue;
            }
            const std::string kind = i == outerAt ? Of(kOuter) : Chance(10) ? " CROSS JOIN " : Of(kAny);
            text += kind + itemText;
            if (kind != " CROSS JOIN ")
                text += " ON " + ChainOn(aScope, item, aDerived);
            aScope.insert(aScope.end(), item.begin(), item.end());
        }
        return text;
    }

    // A WHERE factor reading a column of a derived table of the chain.
    std::string DerivedFactor(const TScope& aScope, const TScope& aDerived) {
        static const char* const kOps[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
        const TScopeColumn& c = aDerived[size_t(Pick(0, int(aDerived.size()) - 1))];
        std::string factor;
        switch (Pick(0, 4)) {
        case 0:
            factor = Ref(c) + " IS NULL";
            break;
        case 1:
            factor = Ref(c) + " IS NOT NULL";
            break;
        case 2:
            factor = Ref(c) + Of(kOps) + Lit(c.type);
            break;
        case 3:
            factor = "COALESCE(" + Ref(c) + ", " + Expr(aScope, c.type, 0) + ")" + Of(kOps) +
                     Lit(c.type);
            break;
        default:
            factor = Ref(c) + Of(kOps) + Expr(aScope, c.type, 1);
            break;
        }
        if (Chance(50))
            factor = "(" + factor + (Chance(70) ? " AND " : " OR ") + Cond(aScope, 1, false) + ")";
        return factor;
    }

    static Type TypeOf(const TScope& aScope, const std::string& aName) {
        for (const TScopeColumn& c : aScope)
            if (c.name == aName)
                return c.type;
        return Type::Int;
    }

    // The names of the scope's columns that are the only ones of their
    // name in it.
    static std::set<std::string> UniqueNames(const TScope& aScope) {
        std::map<std::string, int> counts;
        for (const TScopeColumn& c : aScope)
            ++counts[c.name];
        std::set<std::string> names;
        for (const auto& [name, count] : counts)
            if (count == 1)
                names.insert(name);
        return names;
    }

    // A joined table: left operand (itself a join now and then), the join
    // kind, the right operand (a parenthesised join now and then) and its
    // ON, USING or NATURAL.
    std::string Join(TScope& aScope, int aDepth) {
        TScope left;
        std::string text;
        if (aDepth > 0 && Chance(50) && fromTables_ + 3 <= fromLimit_)
            text = Join(left, aDepth - 1);
        else
            text = FromItem(left, 1, false);
        TScope right;
        std::string rightText;
        if (features_.nestedJoins && aDepth > 0 && Chance(30) && fromTables_ + 2 <= fromLimit_)
            rightText = "(" + Join(right, aDepth - 1) + ")";
        else
            rightText = FromItem(right, 1, false);
        static const char* const kKinds[] = {
            " JOIN ",       " INNER JOIN ", " LEFT JOIN ",       " LEFT OUTER JOIN ",
            " RIGHT JOIN ", " FULL JOIN ",  " FULL OUTER JOIN ", " CROSS JOIN "};
        std::string kind = Of(kKinds);
        const bool outer = kind.find("LEFT") != std::string::npos ||
                           kind.find("RIGHT") != std::string::npos ||
                           kind.find("FULL") != std::string::npos;
        if (outer && (!features_.outerJoins || (!features_.outerChains && outerInItem_)))
            kind = " INNER JOIN ";
        if (kind.find("LEFT") != std::string::npos || kind.find("RIGHT") != std::string::npos ||
            kind.find("FULL") != std::string::npos)
            outerInItem_ = true;
        TScope both = left;
        both.insert(both.end(), right.begin(), right.end());
        if (kind == " CROSS JOIN ") {
            aScope.insert(aScope.end(), both.begin(), both.end());
            return text + kind + rightText;
        }
        // USING and NATURAL over the names unique on each side.
        std::vector<std::string> common;
        bool clash = false; // a common name of two types (derived tables' columns)
        if (features_.usingJoins) {
            const std::set<std::string> l = UniqueNames(left), r = UniqueNames(right);
            for (const std::string& name : l)
                if (r.count(name)) {
                    if (TypeOf(left, name) == TypeOf(right, name))
                        common.push_back(name);
                    else
                        clash = true;
                }
        }
        const int form = Pick(0, 9);
        if (!common.empty() && form >= 7) {
            std::vector<std::string> merged;
            std::string tail;
            // NATURAL merges every common name; both sides must then have no
            // other name in common (a duplicated one would be ambiguous).
            bool natural = form == 9 && !clash;
            if (natural)
                for (const TScopeColumn& c : left)
                    if (std::count(common.begin(), common.end(), c.name) == 0)
                        for (const TScopeColumn& d : right)
                            if (d.name == c.name)
                                natural = false;
            if (natural) {
                merged = common;
                text += " NATURAL" + kind + rightText;
            } else {
                std::shuffle(common.begin(), common.end(), random_);
                merged.assign(common.begin(), common.begin() + Pick(1, int(common.size())));
                tail = " USING (";
                for (size_t i = 0; i < merged.size(); ++i)
                    tail += (i ? ", " : "") + merged[i];
                tail += ")";
                text += kind + rightText + tail;
            }
            usingInItem_ = true;
            for (const std::string& name : merged) {
                Type type = Type::Int;
                bool derived = false;
                for (const TScopeColumn& c : left)
                    if (c.name == name)
                        type = c.type;
                for (const TScopeColumn& c : both)
                    derived = derived || (c.name == name && c.derived);
                aScope.push_back({"", name, type, derived});
            }
            for (const TScopeColumn& c : both)
                if (std::count(merged.begin(), merged.end(), c.name) == 0)
                    aScope.push_back(c);
            return text;
        }
        aScope.insert(aScope.end(), both.begin(), both.end());
        // The ON condition: an equality of a column of each side now and
        // then with more, or any condition over both.
        //
        // SQLite 3.40 evaluates a factor of an inner or LEFT join's ON that
        // names no column once, before the loops, even when a RIGHT or FULL
        // join follows in the item: a false one there gives no row at all (t2
        // JOIN t4 ON 'abc' = 'ba' RIGHT JOIN t3 USING (f) must give every t3
        // row NULL-extended, as the standard and this dialect do; so must
        // t3 AS a LEFT JOIN t3 AS b ON a.b = b.b AND 0.5 = 1 RIGHT JOIN t1
        // ON 0 = 9 give every t1 row). SQLite's text of such a factor is
        // joined by OR to a comparison of a column with itself (never true),
        // which leaves its meaning as it is, in an ON of any kind.
        const auto guarded = [&](const std::string& aCond) {
            const auto column = std::find_if(both.begin(), both.end(), [](const TScopeColumn& c) {
                return !c.qualifier.empty();
            });
            if (!features_.outerJoins || column == both.end())
                return aCond;
            return kLiteOpen + aCond + kLiteOnly + " OR " + Ref(*column) + " <> " + Ref(*column) +
                   kLiteOnlyEnd + kLiteClose;
        };
        std::string on;
        const std::vector<const TScopeColumn*> lc = OfType(left, Type::Char),
                                               rc = OfType(right, Type::Char);
        if (features_.charColumns && !lc.empty() && !rc.empty() && Chance(50))
            return text + kind + rightText + " ON " + Ref(*lc[size_t(Pick(0, int(lc.size()) - 1))]) +
                   " = " + Ref(*rc[size_t(Pick(0, int(rc.size()) - 1))]);
        const Type type = Of(kTypes);
        const std::vector<const TScopeColumn*> l = OfType(left, type), r = OfType(right, type);
        if (!l.empty() && !r.empty() && Chance(75)) {
            on = Ref(*l[size_t(Pick(0, int(l.size()) - 1))]) + (Chance(85) ? " = " : " < ") +
                 Ref(*r[size_t(Pick(0, int(r.size()) - 1))]);
            if (Chance(35)) {
                // (One expression, as before, so that a seed makes the same
                // statement as it did.)
                const std::string more = (Chance(75) ? " AND " : " OR ") + Cond(both, 1, false);
                on += more.starts_with(" AND ") ? " AND " + guarded(more.substr(5)) : more;
            }
        } else {
            const int saved = subqueries_;
            if (!features_.subqueriesInOn)
                subqueries_ = kNesting;
            on = guarded(Cond(both, 1, false));
            subqueries_ = saved;
        }
        return text + kind + rightText + " ON " + on;
    }

    // A FROM list: one to three items, comma-separated.
    std::string FromList(TScope& aScope, int aDepth) {
        // At most 4 tables in a query's FROM, 2 in a sub-query's (the
        // products stay small).
        std::string text;
        const bool saved = outerInItem_;
        const int savedTables = fromTables_, savedLimit = fromLimit_;
        fromTables_ = 0;
        fromLimit_ = subqueries_ > 0 ? 2 : 4;
        const int count = Chance(70) ? 1 : Pick(2, 3);
        for (int i = 0; i < count && fromTables_ < fromLimit_; ++i) {
            outerInItem_ = false;
            const std::string item = FromItem(aScope, aDepth + (i == 0 ? 1 : 0), true);
            // SQLite reads a comma as a join of JOIN's rank, from the left
            // (a, b LEFT JOIN c is (a, b) LEFT JOIN c, and a NATURAL join
            // after a comma matches the names of every table before it);
            // the standard, as this dialect, reads a list of items
            // (a, (b LEFT JOIN c)): SQLite's text has a joined item in
            // parentheses.
            text += (i ? ", " : "") +
                    (count > 1 && JoinedItem(item) ? kLiteOpen + item + kLiteClose : item);
        }
        outerInItem_ = saved;
        fromTables_ = savedTables;
        fromLimit_ = savedLimit;
        return text;
    }

public:
    // A SELECT of the types (one column each, named c1, c2, ...); aOrder,
    // when given, receives the ORDER BY of every column (our text, SQLite's).
    // aGrouped: grouped (or an aggregate of the whole).
    std::string SimpleSelect(const std::vector<Type>& aTypes, bool aDistinct, bool aStar,
                             std::pair<std::string, std::string>* aOrder, bool aGrouped = false) {
        TScope scope;
        const bool savedUsing = usingInItem_;
        usingInItem_ = false;
        // The chain asked for is this query's FROM, not its sub-queries'.
        TScope derived;
        const std::string from = std::exchange(chain_, false)
                                     ? DerivedChain(scope, derived)
                                     : FromList(scope, subqueries_ > 0 ? 0 : 1);
        const bool usingJoin = usingInItem_;
        usingInItem_ = savedUsing;
        std::string where;
        if (!derived.empty() && Chance(80)) {
            if (!features_.groupedCorrelation)
                ++subqueries_;
            where = DerivedFactor(scope, derived);
            if (!features_.groupedCorrelation)
                --subqueries_;
        } else if (Chance(70)) {
            if (!features_.groupedCorrelation)
                ++subqueries_;
            where = Cond(scope, Chance(50) ? 1 : 2, false);
            if (!features_.groupedCorrelation)
                --subqueries_;
        }
        std::string list, groupBy, having;
        size_t columns = aTypes.size();
        if (aStar && !usingJoin) {
            list = "*";
            columns = scope.size();
        } else if (aGrouped || Chance(20)) {
            // Grouped: the select list is grouping columns and aggregates.
            std::vector<std::string> groups;
            std::string items;
            for (size_t i = 0; i < aTypes.size(); ++i) {
                const std::vector<const TScopeColumn*> found = OfType(scope, aTypes[i]);
                std::string item;
                if (!found.empty() && Chance(50)) {
                    item = Ref(*found[size_t(Pick(0, int(found.size()) - 1))]);
                    groups.push_back(item);
                } else
                    item = Aggregate(scope, aTypes[i]);
                items += (i ? ", " : "") + item + " AS c" + std::to_string(i + 1);
            }
            list = items;
            if (!groups.empty()) {
                for (size_t i = 0; i < groups.size(); ++i)
                    if (std::find(groups.begin(), groups.begin() + long(i), groups[i]) ==
                        groups.begin() + long(i))
                        groupBy += (groupBy.empty() ? "" : ", ") + groups[i];
            }
            if (!groups.empty() && Chance(40)) {
                static const char* const kOps[] = {" > ", " >= ", " < ", " = ", " <> "};
                having = Aggregate(scope, Type::Int) + Of(kOps) + Lit(Type::Int);
            }
        } else {
            for (size_t i = 0; i < aTypes.size(); ++i)
                list += (i ? ", " : "") + Expr(scope, aTypes[i], Chance(60) ? 1 : 2) + " AS c" +
                        std::to_string(i + 1);
        }
        std::string text =
            std::string("SELECT ") + (aDistinct ? "DISTINCT " : "") + list + " FROM " + from;
        if (!where.empty())
            text += " WHERE " + where;
        if (!groupBy.empty())
            text += " GROUP BY " + groupBy;
        if (!having.empty())
            text += " HAVING " + having;
        if (aOrder) {
            for (size_t i = 0; i < columns; ++i) {
                const std::string by =
                    list == "*" ? std::to_string(i + 1) : "c" + std::to_string(i + 1);
                const std::string direction = Chance(30) ? " DESC" : "";
                aOrder->first += (i ? ", " : "") + by + direction;
                aOrder->second += (i ? ", " : "") + by + direction + " NULLS FIRST";
            }
        }
        return text;
    }

    // A set operation of 2 or 3 SELECTs of the types.
    std::string SetOperation(const std::vector<Type>& aTypes) {
        const int count = Pick(2, 3);
        const bool intersect = Chance(25);
        std::vector<std::string> ops;
        for (int i = 1; i < count; ++i) {
            static const char* const kOps[] = {" UNION ", " UNION ALL ", " EXCEPT "};
            ops.push_back(intersect ? " INTERSECT " : Of(kOps));
        }
        const bool except = std::count(ops.begin(), ops.end(), " EXCEPT ") > 0;
        if (except)
            for (std::string& op : ops)
                if (op == " UNION ALL ")
                    op = " UNION ";
        std::string text = SimpleSelect(aTypes, except || Chance(20), false, nullptr);
        for (const std::string& op : ops)
            text += op + SimpleSelect(aTypes, Chance(20), false, nullptr);
        return text;
    }

private:
    // An aggregate of the scope's columns (an outer reference in its
    // argument would make it the enclosing query's).
    std::string Aggregate(const TScope& aScope, Type aType) {
        ++noOuter_;
        std::string text = PlainAggregate(aScope, aType);
        --noOuter_;
        return text;
    }
    std::string PlainAggregate(const TScope& aScope, Type aType) {
        if (aType == Type::Int && Chance(40)) {
            if (Chance(50))
                return "COUNT(*)";
            return std::string(Chance(25) ? "COUNT(DISTINCT " : "COUNT(") +
                   Expr(aScope, Of(kTypes), 1) + ")";
        }
        static const char* const kAggregates[] = {"MAX", "MIN", "SUM"};
        std::string name = aType == Type::Text || aType == Type::Char ? (Chance(50) ? "MAX" : "MIN")
                                                                      : Of(kAggregates);
        if (aType == Type::Float && Chance(30))
            name = "AVG";
        return name + "(" + AggregateArgument(aScope, aType, name) + ")";
    }

    TStatement Query() {
        TStatement statement;
        const int columns = Pick(1, 3);
        std::vector<Type> types;
        for (int i = 0; i < columns; ++i)
            types.push_back(features_.charColumns && Chance(15) ? Type::Char : Of(kTypes));
        const int form = Pick(0, 9);
        // A set operation compares its CHAR columns by the first operand's
        // collation in SQLite (none for a literal): none of them.
        if (form <= 1 && std::count(types.begin(), types.end(), Type::Char) == 0) {
            statement.ours = statement.lite = SetOperation(types);
            return statement;
        }
        const bool ordered = form >= 7;
        std::pair<std::string, std::string> order;
        chain_ = features_.derivedChains && Chance(25);
        const bool distinct = Chance(15);
        std::string text = SimpleSelect(types, distinct, Chance(10), ordered ? &order : nullptr);
        if (!ordered) {
            statement.ours = statement.lite = text;
            return statement;
        }
        statement.ordered = true;
        const std::string body = text.substr(std::string("SELECT ").size());
        if (Chance(50)) {
            const int top = Pick(0, 6);
            statement.ours =
                "SELECT TOP " + std::to_string(top) + " " + body + " ORDER BY " + order.first;
            // SQLite puts DISTINCT first as well.
            statement.lite =
                "SELECT " + body + " ORDER BY " + order.second + " LIMIT " + std::to_string(top);
            if (distinct)
                statement.ours = "SELECT DISTINCT TOP " + std::to_string(top) + " " +
                                 body.substr(std::string("DISTINCT ").size()) + " ORDER BY " +
                                 order.first;
        } else {
            statement.ours = text + " ORDER BY " + order.first;
            statement.lite = text + " ORDER BY " + order.second;
        }
        return statement;
    }

    // INSERT, UPDATE or DELETE of a table of the round.
    TStatement Change() {
        TStatement statement;
        const TTable& table = tables_[size_t(Pick(0, int(tables_.size()) - 1))];
        statement.changedTable = table.name;
        // The sub-queries of a change read other tables: whether they see
        // the rows changed before is not asked here.
        excluded_ = table.name;
        TScope scope;
        for (const TColumn& c : table.columns)
            scope.push_back({table.name, c.name, c.type});
        const int kind = Pick(0, 5);
        std::string text;
        if (kind <= 1) {
            text = "INSERT INTO " + table.name + " (";
            std::string values;
            for (size_t i = 0; i < table.columns.size(); ++i) {
                text += (i ? ", " : "") + table.columns[i].name;
                values += (i ? ", " : "") +
                          (Chance(15) ? std::string("NULL") : Lit(table.columns[i].type));
            }
            text += ")";
            if (kind == 0) {
                text += " VALUES (" + values + ")";
            } else {
                std::vector<Type> types;
                for (const TColumn& c : table.columns)
                    types.push_back(c.type);
                text += " " + SimpleSelect(types, Chance(20), false, nullptr);
            }
        } else if (kind <= 3) {
            const TColumn& column = table.columns[size_t(Pick(0, int(table.columns.size()) - 1))];
            text = "UPDATE " + table.name + " SET " + column.name + " = " +
                   ChangeValue(scope, column.type);
            if (Chance(80))
                text += " WHERE " + Cond(scope, Chance(50) ? 1 : 2, false);
        } else {
            text = "DELETE FROM " + table.name;
            if (Chance(85))
                text += " WHERE " + Cond(scope, Chance(50) ? 1 : 2, false);
        }
        excluded_.clear();
        statement.ours = statement.lite = text;
        return statement;
    }

    // A value for a column of the type: no products (a FLOAT keeps them
    // exactly only while they are small) and no text longer than the
    // column.
    std::string ChangeValue(const TScope& aScope, Type aType) {
        switch (Pick(0, 5)) {
        case 0:
            return Lit(aType);
        case 1:
            if (aType != Type::Text && aType != Type::Char)
                return "(" + Expr(aScope, aType, 0) + " + " + Lit(aType) + ")";
            break;
        case 2:
            return "COALESCE(" + Expr(aScope, aType, 0) + ", " + Lit(aType) + ")";
        case 3:
            if (subqueries_ < kNesting)
                return ScalarSubquery(aScope, aType);
            break;
        case 4:
            return "CASE WHEN " + Cond(aScope, 1, false) + " THEN " + Lit(aType) + " ELSE " +
                   Expr(aScope, aType, 0) + " END";
        default:
            break;
        }
        return Expr(aScope, aType, 0);
    }

    std::mt19937 random_;
    const std::vector<TTable>& tables_;
    TFeatures features_;
    int aliases_ = 0;
    int subqueries_ = 0;
    int noOuter_ = 0;      // inside an aggregate's argument
    int noDerived_ = 0;    // inside NULLIF's arguments and AVG's
    int avgArgument_ = 0;  // inside an AVG's argument
    std::string excluded_; // the table a change writes
    bool outerInItem_ = false;
    int fromTables_ = 0; // tables in the FROM list being made
    int fromLimit_ = 4;
    bool usingInItem_ = false;
    bool chain_ = false; // the next SELECT's FROM is a DerivedChain
    std::vector<const TScope*> outer_;
};

// ---- Comparison ---------------------------------------------------------------------------------

// The number a value writes (a decimal comma read as a point), or false
// where it is not a number.
bool asNumber(std::string aText, double& aNumber) {
    if (aText.empty())
        return false;
    std::replace(aText.begin(), aText.end(), ',', '.');
    char* end = nullptr;
    aNumber = std::strtod(aText.c_str(), &end);
    return end && *end == '\0' && std::isfinite(aNumber) &&
           (std::isdigit(static_cast<unsigned char>(aText[0])) || aText[0] == '-' ||
            aText[0] == '.');
}

// A value as both sides are compared: NULL, a number to six significant
// digits (a FLOAT is a 4-byte real here, a double in SQLite), else the text
// without trailing blanks (those of a text literal's CHAR type).
std::string normal(const std::string& aValue) {
    if (aValue == "NULL" || aValue.empty())
        return aValue;
    std::string text = aValue;
    if (text.back() == ' ') {
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    double number = 0;
    if (asNumber(text, number)) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.6g", number == 0 ? 0.0 : number);
        return buffer;
    }
    return aValue;
}

std::vector<std::string> normalRows(const Rows& aRows, bool aOrdered) {
    std::vector<std::string> rows;
    for (const Row& row : aRows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i)
            line += (i ? " | " : "") + normal(row[i]);
        rows.push_back(line);
    }
    if (!aOrdered)
        std::sort(rows.begin(), rows.end());
    return rows;
}

// Two values that differ only by the rounding of a 4-byte real: AVG over
// FLOAT values is a FLOAT here and a double in SQLite, so a mean such as
// 244.75 / 209 keeps about seven digits, and the six significant digits
// of a sum of such means can round apart from SQLite's (90.171 against
// 90.1711). Numbers within a relative 1e-5 (an absolute one near zero) are
// the same; generated values lie a quarter apart at least.
bool closeValues(const std::string& aOurs, const std::string& aTheirs) {
    if (normal(aOurs) == normal(aTheirs))
        return true;
    double ours = 0, theirs = 0;
    if (!asNumber(aOurs, ours) || !asNumber(aTheirs, theirs))
        return false;
    return std::fabs(ours - theirs) <=
           1e-5 * std::max({std::fabs(ours), std::fabs(theirs), 1.0});
}

bool closeRows(const Row& aOurs, const Row& aTheirs) {
    if (aOurs.size() != aTheirs.size())
        return false;
    for (size_t i = 0; i < aOurs.size(); ++i)
        if (!closeValues(aOurs[i], aTheirs[i]))
            return false;
    return true;
}

// Whether both sides gave the same answer: the same normal rows, or else
// rows paired one to one whose values are close (in their order where
// ORDER BY fixes it; otherwise only the rows without an equal partner are
// paired, at most a thousand of them).
bool sameAnswer(const Rows& aOurs, const Rows& aTheirs, bool aOrdered) {
    if (normalRows(aOurs, aOrdered) == normalRows(aTheirs, aOrdered))
        return true;
    if (aOurs.size() != aTheirs.size())
        return false;
    if (aOrdered) {
        for (size_t i = 0; i < aOurs.size(); ++i)
            if (!closeRows(aOurs[i], aTheirs[i]))
                return false;
        return true;
    }
    const auto lines = [](const Rows& aRows) {
        std::vector<std::pair<std::string, size_t>> result;
        for (size_t i = 0; i < aRows.size(); ++i)
            result.emplace_back(normalRows({aRows[i]}, true).front(), i);
        std::sort(result.begin(), result.end());
        return result;
    };
    const auto ours = lines(aOurs);
    const auto theirs = lines(aTheirs);
    std::vector<size_t> oursLeft, theirsLeft;
    size_t i = 0, j = 0;
    while (i < ours.size() || j < theirs.size()) {
        if (j == theirs.size() || (i < ours.size() && ours[i].first < theirs[j].first))
            oursLeft.push_back(ours[i++].second);
        else if (i == ours.size() || theirs[j].first < ours[i].first)
            theirsLeft.push_back(theirs[j++].second);
        else
            ++i, ++j;
    }
    if (oursLeft.size() > 1000)
        return false;
    std::vector<bool> taken(theirsLeft.size());
    for (const size_t o : oursLeft) {
        bool paired = false;
        for (size_t t = 0; t < theirsLeft.size() && !paired; ++t)
            if (!taken[t] && closeRows(aOurs[o], aTheirs[theirsLeft[t]]))
                taken[t] = paired = true;
        if (!paired)
            return false;
    }
    return true;
}

std::string showRows(const std::vector<std::string>& aRows) {
    std::string text;
    for (size_t i = 0; i < aRows.size() && i < 40; ++i)
        text += "    " + aRows[i] + "\n";
    if (aRows.size() > 40)
        text += "    ... (" + std::to_string(aRows.size()) + " rows)\n";
    if (aRows.empty())
        text += "    (no row)\n";
    return text;
}

// The case a crash interrupts, written out by the signal handler.
std::string gCurrentCase;
struct sigaction gPreviousSegv, gPreviousBus, gPreviousAbort;

int gReportFd = -1;

void writeAll(int aFd, const std::string& aText) {
    for (size_t done = 0; done < aText.size();) {
        const ssize_t wrote = write(aFd, aText.data() + done, aText.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        done += size_t(wrote);
    }
}

extern "C" void joinDiffOnSignal(int aSignal) {
    static const char kHeader[] = "\n*** the differential test's statement when it crashed:\n";
    ssize_t ignored = write(2, kHeader, sizeof kHeader - 1);
    ignored = write(2, gCurrentCase.data(), gCurrentCase.size());
    (void)ignored;
    if (gReportFd >= 0) {
        static const char kMark[] = "X";
        ignored = write(gReportFd, kMark, 1);
        ignored = write(gReportFd, gCurrentCase.data(), gCurrentCase.size());
    }
    struct sigaction* previous = aSignal == SIGSEGV  ? &gPreviousSegv
                                 : aSignal == SIGBUS ? &gPreviousBus
                                                     : &gPreviousAbort;
    sigaction(aSignal, previous, nullptr);
    raise(aSignal);
}

int envInt(const char* aName, int aDefault) {
    const char* value = std::getenv(aName);
    return value && *value ? std::atoi(value) : aDefault;
}

// ---- The fixture --------------------------------------------------------------------------------

class JoinDiff : public SqlQueryRun {
protected:
    // Without SqlQueryRun's table t: each round starts the engine afresh.
    // A statement gets a deadline (far above what any takes): one past it
    // fails and counts as refused in the long run. The long run's tables
    // grow by cross products up to a thousand rows, where a correlated
    // sub-query over a join read again for each outer row takes its time
    // on both sides: a minute there is slow, ten are a hang.
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        ASSERT_EQ(database->StatementAlloc(
                      statement, envInt("QX_JOINDIFF_DEADLINE_MS", slowIsAFinding_ ? 600000 : 60000)),
                  0u);
    }

    // False in the short run: a statement past its deadline is named, not counted.
    bool slowIsAFinding_ = true;

    // The counts a run reports.
    struct TCounts {
        int64_t statements = 0;
        int64_t queries = 0;
        int64_t changes = 0;
        int64_t liteRefused = 0;
        int64_t liteAmbiguous = 0; // of those, an unqualified name merged here (see above)
        int64_t wrongRows = 0;
        int64_t wrongTables = 0;
        int64_t refused = 0;
        int64_t crashes = 0;
        int64_t slow = 0;      // compared, but past QX_JOINDIFF_SLOW_MS
        int64_t slowestMs = 0; // the longest statement of ours that answered
        int64_t grown = 0;     // rounds ended by a table grown past kTableRows
        std::map<std::string, int64_t> refusals; // our message (its start) -> count
        int64_t Disagreements() const { return wrongRows + wrongTables + refused + crashes; }
    };

    // Makes the round's tables on both sides.
    std::vector<TTable> MakeTables(std::mt19937& aRandom, bool aIndices, bool aChar) {
        const auto pick = [&](int aLow, int aHigh) {
            return std::uniform_int_distribution<int>(aLow, aHigh)(aRandom);
        };
        std::vector<TTable> tables;
        const int count = pick(3, 5);
        for (int n = 1; n <= count; ++n) {
            TTable table;
            table.name = "t" + std::to_string(n);
            std::vector<TColumnName> names(std::begin(kColumns), std::end(kColumns));
            std::shuffle(names.begin(), names.end(), aRandom);
            const int columns = pick(2, 4);
            for (int i = 0; i < columns; ++i)
                table.columns.push_back({names[size_t(i)].name, names[size_t(i)].type});
            if (std::none_of(table.columns.begin(), table.columns.end(),
                             [](const TColumn& c) { return c.type == Type::Int; }))
                table.columns[0] = {"k", Type::Int};
            if (aChar && pick(0, 1) == 0)
                table.columns.push_back({"c", Type::Char});
            const int rows = pick(0, 5) == 0 ? pick(0, 2) : pick(3, 30);
            for (int r = 0; r < rows; ++r) {
                std::vector<std::string> row;
                for (const TColumn& c : table.columns)
                    row.push_back(pick(0, 4) == 0 ? "NULL" : TGenerator::Literal(c.type, aRandom));
                table.rows.push_back(row);
            }
            if (aIndices && pick(0, 1) == 0) {
                const int last = int(table.columns.size()) - 1;
                table.indices.push_back({pick(0, last)});
                if (pick(0, 3) == 0)
                    table.indices.push_back({pick(0, last), pick(0, last)});
                for (std::vector<int>& index : table.indices)
                    if (index.size() == 2 && index[0] == index[1])
                        index.pop_back();
            }
            tables.push_back(table);
        }
        for (const TTable& table : tables) {
            TqxDataDictionary dictionary;
            // CHAR(3): a text of 3 units padded with blanks (decimals = its
            // width), its values written as they come, trailing blanks and
            // all, as an earlier build stored them.
            for (const TColumn& c : table.columns)
                dictionary.FieldsDescriptor()->AddField(
                    qxUtf8ToUtf16(c.name), u"",
                    c.type == Type::Int    ? qxtInt32
                    : c.type == Type::Text ? qxtWideString
                    : c.type == Type::Char ? qxtNullString
                                           : qxtSingle,
                    c.type == Type::Text ? 8 : c.type == Type::Char ? 3 : 0,
                    c.type == Type::Char ? 3 : 0, false);
            for (size_t i = 0; i < table.indices.size(); ++i) {
                TqxIndexDescriptor* index = dictionary.EnsureIndicesDescriptor()->AddIndex(
                    u"ix" + qxUtf8ToUtf16(std::to_string(i)), 0, idAll, u"",
                    &TqxCompKeyDescriptor::StaticClass());
                for (const int field : table.indices[i])
                    static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor())->Add(field);
            }
            EXPECT_EQ(database->TableBuild(true, qxUtf8ToUtf16(table.name), u"", dictionary,
                                           tsPersistent, false),
                      0u);
            std::vector<std::vector<TqxVariant>> rows;
            for (const std::vector<std::string>& row : table.rows) {
                std::vector<TqxVariant> values;
                for (size_t i = 0; i < row.size(); ++i) {
                    const std::string& v = row[i];
                    if (v == "NULL")
                        values.emplace_back();
                    else if (table.columns[i].type == Type::Int)
                        values.emplace_back(int32_t(std::stoi(v)));
                    else if (table.columns[i].type == Type::Float)
                        values.emplace_back(std::stod(v));
                    else
                        values.emplace_back(qxUtf8ToUtf16(v.substr(1, v.size() - 2)));
                }
                rows.push_back(values);
            }
            Fill(qxUtf8ToUtf16(table.name), rows);
        }
        std::string script;
        for (const TTable& table : tables) {
            script += "CREATE TABLE " + table.name + " (";
            for (size_t i = 0; i < table.columns.size(); ++i)
                script +=
                    (i ? ", " : "") + table.columns[i].name + " " + typeSql(table.columns[i].type);
            script += ");\n";
            for (const std::vector<std::string>& row : table.rows) {
                script += "INSERT INTO " + table.name + " VALUES (";
                for (size_t i = 0; i < row.size(); ++i) {
                    std::string value = row[i];
                    // A CHAR value as the column holds it, without its
                    // trailing blanks.
                    if (table.columns[i].type == Type::Char && value != "NULL")
                        value = value.substr(0, value.find_last_not_of(" '") + 1) + "'";
                    script += (i ? ", " : "") + value;
                }
                script += ");\n";
            }
        }
        EXPECT_EQ(sqlite3_exec(lite_.get(), script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(lite_.get());
        return tables;
    }

    // The tables as they are now (SQLite's side), with our indices, as a
    // script to copy into a fixed test.
    std::string Dump(const std::vector<TTable>& aTables) {
        std::string text;
        for (const TTable& table : aTables) {
            text += "    CREATE TABLE " + table.name + " (";
            for (size_t i = 0; i < table.columns.size(); ++i)
                text +=
                    (i ? ", " : "") + table.columns[i].name + " " + typeSql(table.columns[i].type);
            text += ")";
            for (const std::vector<int>& index : table.indices) {
                text += "; index (";
                for (size_t i = 0; i < index.size(); ++i)
                    text += (i ? ", " : "") + table.columns[size_t(index[i])].name;
                text += ")";
            }
            text += "\n";
            const LiteAnswer rows = LiteRun("SELECT * FROM " + table.name, true);
            for (const Row& row : rows.rows) {
                text += "      (";
                for (size_t i = 0; i < row.size(); ++i) {
                    const bool quote = (table.columns[i].type == Type::Text ||
                                        table.columns[i].type == Type::Char) &&
                                       row[i] != "NULL";
                    text += (i ? ", " : "") + (quote ? "'" + row[i] + "'" : row[i]);
                }
                text += ")\n";
            }
        }
        return text;
    }

    // A statement whose answer is larger (a cross product of derived
    // tables), or for which SQLite works longer than a few seconds, is left
    // out like one SQLite refuses: comparing it would take the run's time
    // and memory, not find more.
    static constexpr size_t kLiteRows = 50000;
    // The most rows a table of a round may grow to by its changes.
    static constexpr size_t kTableRows = 1000;
    static int LiteProgress(void* aStart) {
        const auto start = *static_cast<std::chrono::steady_clock::time_point*>(aStart);
        return std::chrono::steady_clock::now() - start > std::chrono::seconds(5) ? 1 : 0;
    }

    struct LiteAnswer {
        bool ok = false;
        std::string error;
        Rows rows;
    };
    LiteAnswer LiteRun(const std::string& aText, bool aRows) {
        LiteAnswer answer;
        auto start = std::chrono::steady_clock::now();
        sqlite3_progress_handler(lite_.get(), 100000, &JoinDiff::LiteProgress, &start);
        struct TClear {
            sqlite3* db;
            ~TClear() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
        } clear{lite_.get()};
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(lite_.get(), aText.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            answer.error = sqlite3_errmsg(lite_.get());
            sqlite3_finalize(statement);
            return answer;
        }
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            if (!aRows)
                continue;
            if (answer.rows.size() >= kLiteRows)
                break;
            Row row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c)
                row.push_back(
                    sqlite3_column_type(statement, c) == SQLITE_NULL
                        ? "NULL"
                        : reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
            answer.rows.push_back(row);
        }
        if (step == SQLITE_ROW)
            answer.error = "more than " + std::to_string(kLiteRows) + " rows";
        else if (step != SQLITE_DONE)
            answer.error = sqlite3_errmsg(lite_.get());
        else
            answer.ok = true;
        sqlite3_finalize(statement);
        return answer;
    }

    // One round in this process: its tables, then aPerRound statements;
    // at most aReport disagreements are written out in full (into
    // aFailures). The round ends at the first change or refusal that leaves
    // the two sides' tables apart.
    void RunRound(uint32_t aSeed, int aPerRound, const TFeatures& aFeatures, TCounts& aCounts,
                  int aReport, std::string& aFailures) {
        const bool trace = envInt("QX_JOINDIFF_TRACE", 0) != 0;
        sqlite3* lite = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        lite_.reset(lite);
        liteWithoutFaultyRewrites(lite);
        std::mt19937 random(aSeed);
        const std::vector<TTable> tables = MakeTables(random, aFeatures.indices, aFeatures.charColumns);
        TGenerator generator(aSeed, tables, aFeatures);
        std::string before = Dump(tables);
        for (int n = 0; n < aPerRound; ++n) {
            const TGenerator::TStatement statement = generator.Statement();
            const std::string where = "seed " + std::to_string(aSeed) + ", statement " +
                                      std::to_string(n + 1) + "\n  " + statement.ours + "\n";
            gCurrentCase = where + "  tables before it:\n" + before;
            bool grown = false;
            if (trace)
                std::fprintf(stderr, "%s", where.c_str());
            const auto liteStart = std::chrono::steady_clock::now();
            const LiteAnswer lite = LiteRun(statement.lite, statement.changedTable.empty());
            const auto liteMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - liteStart)
                                    .count();
            if (!lite.ok) {
                // The generator's own fault, or a merged name SQLite finds
                // ambiguous: counted, never compared.
                ++aCounts.liteRefused;
                if (lite.error.starts_with("ambiguous column name"))
                    ++aCounts.liteAmbiguous;
                if (trace)
                    std::fprintf(stderr, "  SQLite: %s\n  (%s)\n", lite.error.c_str(),
                                 statement.lite.c_str());
                continue;
            }
            ++aCounts.statements;
            ++(statement.changedTable.empty() ? aCounts.queries : aCounts.changes);
            const auto oursStart = std::chrono::steady_clock::now();
            const std::string failure = Run(qxUtf8ToUtf16(statement.ours));
            const auto oursMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - oursStart)
                                    .count();
            if (failure.empty()) {
                aCounts.slowestMs = std::max<int64_t>(aCounts.slowestMs, oursMs);
                if (slowIsAFinding_ && oursMs > envInt("QX_JOINDIFF_SLOW_MS", 60000)) {
                    ++aCounts.slow;
                    std::fprintf(stderr, "slow, compared: ours %lld ms, SQLite %lld ms: %s",
                                 static_cast<long long>(oursMs), static_cast<long long>(liteMs),
                                 where.c_str());
                }
            }
            std::string problem;
            if (!failure.empty() && !slowIsAFinding_ &&
                failure.find("allotted time") != std::string::npos) {
                // How long a statement takes depends on the machine (the
                // sanitizers, a busy CI host): the short run names it and
                // goes on; the long run counts it as refused. A change
                // SQLite made and this side took back leaves the tables
                // apart: the round ends.
                std::fprintf(stderr, "past its deadline, not compared: %s", where.c_str());
                if (!statement.changedTable.empty())
                    break;
                continue;
            }
            if (!failure.empty()) {
                ++aCounts.refused;
                ++aCounts.refusals[failure.substr(0, 90)];
                problem = "  refused: " + failure + "\n";
            } else if (statement.changedTable.empty()) {
                if (!sameAnswer(rows_, lite.rows, statement.ordered)) {
                    ++aCounts.wrongRows;
                    problem = "  our rows:\n" + showRows(normalRows(rows_, statement.ordered)) +
                              "  SQLite's rows:\n" +
                              showRows(normalRows(lite.rows, statement.ordered));
                }
            } else {
                const std::string all = "SELECT * FROM " + statement.changedTable;
                const LiteAnswer table = LiteRun(all, true);
                if (!table.ok) {
                    // A change that made the table larger than SQLite's
                    // answers are read (an INSERT of a cross product) is left
                    // out as a larger answer is; the round ends, its later
                    // statements would read that table.
                    ++aCounts.liteRefused;
                    break;
                }
                const std::string read = Run(qxUtf8ToUtf16(all));
                const std::vector<std::string> ours = normalRows(rows_, false);
                const std::vector<std::string> theirs = normalRows(table.rows, false);
                grown = theirs.size() > kTableRows;
                if (!read.empty() || !sameAnswer(rows_, table.rows, false)) {
                    ++aCounts.wrongTables;
                    problem = "  the table changed, ours:\n" +
                              (read.empty() ? showRows(ours) : "    (" + read + ")\n") +
                              "  SQLite's:\n" + showRows(theirs);
                }
            }
            if (!problem.empty()) {
                if (aReport > 0) {
                    --aReport;
                    aFailures += "\x1e\n" + where + "  SQLite's text: " + statement.lite + "\n" +
                                 problem + "  tables before it:\n" + before;
                }
                if (!statement.changedTable.empty() || !failure.empty())
                    break;
            }
            if (grown) {
                // The round's tables are small ones: an INSERT of a cross
                // product that grows one past kTableRows ends the round once
                // the change is compared, as its later statements would join
                // such tables into products of billions of rows, a measure of
                // speed rather than of answers.
                ++aCounts.grown;
                break;
            }
            if (!statement.changedTable.empty())
                before = Dump(tables);
        }
        lite_.reset();
    }

    // Runs aRounds rounds from aSeed (or rounds until aStatements statements
    // ran, when given), each in a child process of its own, so that a crash
    // ends its round only and is counted with its statement.
    void RunRounds(uint32_t aSeed, int aRounds, int64_t aStatements, int aPerRound,
                   const TFeatures& aFeatures, TCounts& aCounts, int aReport,
                   std::string& aFailures) {
        // The children start the engine each for itself.
        TearDown();
        for (int round = 0; aStatements > 0 ? aCounts.statements < aStatements : round < aRounds;
             ++round) {
            const uint32_t seed = aSeed + uint32_t(round);
            if (aStatements > 0 && round > 0 && round % 100 == 0)
                std::fprintf(stderr, "seed %u: %s", seed, Summary(aCounts).c_str());
            int pipeEnds[2];
            ASSERT_EQ(pipe(pipeEnds), 0);
            std::fflush(nullptr);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(pipeEnds[0]);
                gReportFd = pipeEnds[1];
                std::error_code ignored;
                std::filesystem::remove_all(temp.Path("db"), ignored);
                SetUp();
                TCounts counts;
                std::string failures;
                RunRound(seed, aPerRound, aFeatures, counts, aReport, failures);
                TearDown();
                const std::string message = Encode(counts) + failures;
                writeAll(gReportFd, "R" + message);
                _exit(0);
            }
            close(pipeEnds[1]);
            std::string reply;
            char buffer[65536];
            for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) != 0;)
                if (got > 0)
                    reply.append(buffer, size_t(got));
                else if (errno != EINTR)
                    break;
            close(pipeEnds[0]);
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            // The reply: "R" and the counts, or the cases a crash left
            // ("X" and the statement).
            const size_t crash = reply.rfind('X' + std::string("seed "));
            if (!reply.empty() && reply[0] == 'R' && WIFEXITED(status) &&
                WEXITSTATUS(status) == 0) {
                std::string failures;
                Decode(reply.substr(1), aCounts, failures);
                if (aReport > 0 && !failures.empty()) {
                    aReport -= int(std::count(failures.begin(), failures.end(), '\x1e'));
                    aFailures += failures;
                    // The long run names its cases as it finds them.
                    if (aStatements > 0)
                        std::fprintf(stderr, "%s", failures.c_str());
                }
            } else {
                ++aCounts.crashes;
                std::string text =
                    "\x1e\ncrashed (" +
                    (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                         : "exit " + std::to_string(WEXITSTATUS(status))) +
                    ") at " +
                    (crash == std::string::npos ? "seed " + std::to_string(seed) + "\n"
                                                : reply.substr(crash + 1));
                ++aCounts.refusals["crash"];
                if (aReport-- > 0)
                    aFailures += text;
                if (aStatements > 0)
                    std::fprintf(stderr, "%s", text.c_str());
                // What ran before the crash is not counted: run so many
                // statements again.
                aCounts.statements += aPerRound / 2;
            }
        }
        SetUp();
    }

    // The counts as the child hands them over, then the failures' text.
    static std::string Encode(const TCounts& aCounts) {
        std::string text =
            std::to_string(aCounts.statements) + " " + std::to_string(aCounts.queries) + " " +
            std::to_string(aCounts.changes) + " " + std::to_string(aCounts.liteRefused) + " " +
            std::to_string(aCounts.wrongRows) + " " + std::to_string(aCounts.wrongTables) + " " +
            std::to_string(aCounts.refused) + " " + std::to_string(aCounts.slow) + " " +
            std::to_string(aCounts.slowestMs) + " " + std::to_string(aCounts.grown) + " " +
            std::to_string(aCounts.liteAmbiguous) + " " + std::to_string(aCounts.refusals.size()) +
            "\n";
        for (const auto& [message, count] : aCounts.refusals) {
            std::string line = message;
            std::replace(line.begin(), line.end(), '\n', ' ');
            text += std::to_string(count) + " " + line + "\n";
        }
        return text;
    }
    static void Decode(const std::string& aText, TCounts& aCounts, std::string& aFailures) {
        size_t at = 0;
        const auto line = [&] {
            const size_t end = aText.find('\n', at);
            std::string result = aText.substr(at, end - at);
            at = end == std::string::npos ? aText.size() : end + 1;
            return result;
        };
        long long v[12] = {};
        std::sscanf(line().c_str(), "%lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld",
                    &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                    &v[11]);
        aCounts.statements += v[0];
        aCounts.queries += v[1];
        aCounts.changes += v[2];
        aCounts.liteRefused += v[3];
        aCounts.wrongRows += v[4];
        aCounts.wrongTables += v[5];
        aCounts.refused += v[6];
        aCounts.slow += v[7];
        aCounts.slowestMs = std::max<int64_t>(aCounts.slowestMs, v[8]);
        aCounts.grown += v[9];
        aCounts.liteAmbiguous += v[10];
        for (long long i = 0; i < v[11]; ++i) {
            const std::string entry = line();
            const size_t space = entry.find(' ');
            aCounts.refusals[entry.substr(space + 1)] += std::atoll(entry.c_str());
        }
        aFailures = aText.substr(at);
    }

    static void SetUpSignals() {
        struct sigaction action {};
        action.sa_handler = joinDiffOnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &gPreviousSegv);
        sigaction(SIGBUS, &action, &gPreviousBus);
        sigaction(SIGABRT, &action, &gPreviousAbort);
    }
    static void RestoreSignals() {
        sigaction(SIGSEGV, &gPreviousSegv, nullptr);
        sigaction(SIGBUS, &gPreviousBus, nullptr);
        sigaction(SIGABRT, &gPreviousAbort, nullptr);
        gCurrentCase.clear();
    }

    static std::string Summary(const TCounts& aCounts) {
        std::string text =
            "statements " + std::to_string(aCounts.statements) + " (queries " +
            std::to_string(aCounts.queries) + ", changes " + std::to_string(aCounts.changes) +
            "), wrong rows " + std::to_string(aCounts.wrongRows) +
            ", wrong tables after a change " + std::to_string(aCounts.wrongTables) + ", refused " +
            std::to_string(aCounts.refused) + ", crashes " + std::to_string(aCounts.crashes) +
            ", not run by SQLite (left out) " + std::to_string(aCounts.liteRefused) +
            " (a merged name ambiguous to SQLite " + std::to_string(aCounts.liteAmbiguous) + ")" +
            ", slow (compared) " + std::to_string(aCounts.slow) + ", slowest " +
            std::to_string(aCounts.slowestMs) + " ms, rounds ended by a grown table " +
            std::to_string(aCounts.grown) + "\n";
        for (const auto& [message, count] : aCounts.refusals)
            text += "  refused " + std::to_string(count) + "x: " + message + "\n";
        return text;
    }

    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> lite_{nullptr, sqlite3_close};
    std::string before_;
};

// The features in force: all of them with QX_JOINDIFF_ALL=1.
TFeatures features() {
    TFeatures features;
    // QX_JOINDIFF_ON=name,name switches on single forms of those left out.
    const char* on = std::getenv("QX_JOINDIFF_ON");
    const std::string names = on ? "," + std::string(on) + "," : "";
    const auto named = [&](const char* aName) {
        return names.find("," + std::string(aName) + ",") != std::string::npos;
    };
    // The CHAR column changes every round's tables: only when named.
    features.charColumns = named("charColumns");
    if (envInt("QX_JOINDIFF_ALL", 0))
        return features;
    features.outerInDerived |= named("outerInDerived");
    features.outerJoins |= named("outerJoins");
    features.usingJoins |= named("usingJoins");
    features.derivedSetOps |= named("derivedSetOps");
    features.textInSubqueries |= named("textInSubqueries");
    return features;
}

// Answers apart only where a FLOAT mean rounds them apart are the same
// answer (seed 14000007/5: a SUM of AVG over FLOAT values, 90.171 here,
// 90.1711 in SQLite); any other difference is not.
TEST(JoinDiffComparison, AnswersApartOnlyByAFloatMeansRoundingAreTheSame) {
    struct Case {
        const char* name;
        Rows ours, theirs;
        bool ordered, same;
    };
    const std::vector<Case> cases = {
        {"rounded apart", {{"90.17099", "-1.5"}, {"90.17099", "NULL"}},
         {{"90.1711", "NULL"}, {"90.1711", "-1.5"}}, false, true},
        {"rounded apart, in order", {{"1", "90.17099"}, {"2", "90.17099"}},
         {{"1", "90.1711"}, {"2", "90.1711"}}, true, true},
        {"near zero", {{"0.000001"}}, {{"0"}}, false, true},
        {"a quarter apart", {{"90.25"}}, {{"90"}}, false, false},
        {"NULL against zero", {{"NULL"}}, {{"0"}}, false, false},
        {"a text against a number", {{"a"}}, {{"0"}}, false, false},
        {"close but in another order", {{"1"}, {"2"}}, {{"2"}, {"1"}}, true, false},
        {"one duplicate more", {{"1.5"}, {"1.5"}, {"2"}}, {{"1.5"}, {"2"}, {"2"}}, false, false},
        {"a row more", {{"1"}}, {{"1"}, {"1"}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sameAnswer(c.ours, c.theirs, c.ordered), c.same);
    }
}

// The short run: fixed seeds, a few seconds; the long run when
// QX_JOINDIFF_STATEMENTS is set.
TEST_F(JoinDiff, RandomStatementsGiveSQLitesAnswers) {
#if defined(QX_TSAN)
    // Each round runs in a child forked, without a new program, from this
    // process, whose threads are already running: ThreadSanitizer does not
    // follow such a child (it dies as its engine starts a thread, exit 66),
    // so every round would count as a crash. The plain and AddressSanitizer
    // builds run the rounds.
    GTEST_SKIP() << "rounds in children forked from a threaded process: not under ThreadSanitizer";
#endif
    const int64_t statements = envInt("QX_JOINDIFF_STATEMENTS", 0);
    const uint32_t seed = uint32_t(envInt("QX_JOINDIFF_SEED", statements > 0 ? 100000 : 1));
    const int rounds = envInt("QX_JOINDIFF_ROUNDS", 8);
    TCounts counts;
    std::string failures;
    slowIsAFinding_ = statements > 0;
    SetUpSignals();
    RunRounds(seed, rounds, statements, 30, features(), counts,
              envInt("QX_JOINDIFF_REPORT", statements > 0 ? 50 : 10), failures);
    RestoreSignals();
    std::erase(failures, '\x1e');
    if (!failures.empty())
        ADD_FAILURE() << failures;
    std::printf("seeds from %u: %s", seed, Summary(counts).c_str());
    EXPECT_EQ(counts.Disagreements(), 0);
    // The generator's statements are SQLite's too, nearly all of them but
    // those naming a merged column unqualified beside another FROM item's
    // column of that name (a dialect point, above).
    EXPECT_LT((counts.liteRefused - counts.liteAmbiguous) * 20, counts.statements + 20);
}

// ---- Fixed cases the random run found -----------------------------------------------------------

class JoinForms : public SqlQueryRun {
protected:
    void SetUp() override {
        SqlQueryRun::SetUp();
        Table(u"t1", {{u"k", qxtInt32}, {u"b", qxtInt32}});
        Table(u"t2", {{u"k", qxtInt32}, {u"w", qxtInt32}});
        Table(u"t3", {{u"k", qxtInt32}, {u"z", qxtInt32}});
        Fill(u"t1", {{1, 2}, {2, 3}, {{}, 3}});
        Fill(u"t2", {{2, 20}, {3, 30}, {2, {}}});
        Fill(u"t3", {{2, 5}, {3, 6}});
        Table(u"t4", {{u"k", qxtInt32}, {u"v", qxtInt32}}, {}, {{1}});
        Fill(u"t4", {{1, 0}, {2, 2}, {3, 0}, {{}, 0}, {3, 4}});
    }
    static constexpr const char* kLite =
        "CREATE TABLE t1 (k INTEGER, b INTEGER); CREATE TABLE t2 (k INTEGER, w INTEGER);"
        "CREATE TABLE t3 (k INTEGER, z INTEGER);"
        "INSERT INTO t1 VALUES (1, 2), (2, 3), (NULL, 3);"
        "INSERT INTO t2 VALUES (2, 20), (3, 30), (2, NULL);"
        "INSERT INTO t3 VALUES (2, 5), (3, 6);"
        "CREATE TABLE t4 (k INTEGER, v INTEGER); CREATE INDEX t4v ON t4 (v);"
        "INSERT INTO t4 VALUES (1, 0), (2, 2), (3, 0), (NULL, 0), (3, 4);";
};

// Valid forms once refused at binding, and a star over joins listing its
// columns in FROM order: the rows (as multisets) SQLite gives.
TEST_F(JoinForms, ValidFormsRunWithTheStandardMeaning) {
    const char* const cases[] = {
        // A star over a cross join beside another item, an inner join after
        // a comma item: the columns in FROM order.
        "SELECT * FROM t1 CROSS JOIN t2, t1 AS c",
        "SELECT * FROM t3, t1 JOIN t2 ON t1.k = t2.k",
        "SELECT * FROM t3 AS a, t2 AS b CROSS JOIN t1 AS c",
        // An unqualified USING column beside a qualified column of one
        // operand in one select item.
        "SELECT x.b + k FROM t1 AS x JOIN t2 AS y USING (k)",
        "SELECT y.w, k, x.b FROM t1 AS x LEFT JOIN t2 AS y USING (k)",
        // The merged text column of an outer join USING (c) as wide as its
        // wider operand: the narrower side has no row, the wider one's value
        // shows.
        "SELECT c FROM (SELECT 'b' AS c FROM t1 WHERE k = 5) AS x RIGHT JOIN "
        "(SELECT 'ab' AS c FROM t1) AS y USING (c)",
        "SELECT c, x.k FROM t1 AS x LEFT JOIN (SELECT 'b' AS c FROM t3) AS y ON x.k = 1 "
        "RIGHT JOIN (SELECT 'abc' AS c FROM t2) AS z USING (c)",
        // A LEFT JOIN of a parenthesised join after a LEFT JOIN.
        "SELECT x.k, y.w, z.z FROM t1 AS x LEFT JOIN t2 AS y ON x.k = y.k LEFT JOIN "
        "(t3 AS z JOIN t2 AS q ON z.k = q.k) ON z.k = x.k",
        "SELECT x.k, q.w FROM (t1 AS x JOIN t3 AS z ON x.k = z.k) LEFT JOIN "
        "(t2 AS y JOIN t2 AS q ON y.k = q.k) ON y.k = x.k",
        // A sub-query in the ON of an outer join naming either operand.
        "SELECT x.k, y.w FROM t1 AS x RIGHT JOIN t2 AS y ON y.k IN "
        "(SELECT z.k FROM t3 AS z WHERE z.k = x.k)",
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN t2 AS y ON EXISTS "
        "(SELECT * FROM t3 AS z WHERE z.k = x.k AND z.k = y.k)",
        "SELECT x.k, y.w FROM t1 AS x FULL JOIN t2 AS y ON x.k = y.k AND "
        "y.w < (SELECT MAX(z.z) * 5 FROM t3 AS z WHERE z.k >= x.k)",
        "SELECT x.k, y.w FROM t1 AS x JOIN t2 AS y ON x.k = y.k AND EXISTS "
        "(SELECT * FROM t3 AS z WHERE z.k = x.k) RIGHT JOIN t3 AS v ON v.k = y.k",
        // A correlated sub-query whose WHERE keeps no row (its select list,
        // which reads the outer column, was not bound by its first build)
        // asked again for the next combined row.
        "SELECT x.k, y.k FROM t1 AS x FULL JOIN t2 AS y ON 1 IN (SELECT CASE WHEN x.k IS "
        "NULL THEN z ELSE 1 END FROM t3 AS z LEFT JOIN t4 AS q USING (k) WHERE (-3) > k)",
        // A sub-query in the WHERE of a grouped query naming a column that
        // is not grouped (it runs for each row before the grouping).
        "SELECT x.k, COUNT(*) FROM t1 AS x WHERE EXISTS "
        "(SELECT * FROM t3 AS z WHERE z.k = x.b) GROUP BY x.k",
        "SELECT x.b, SUM(x.k) FROM t1 AS x WHERE x.k IN "
        "(SELECT z.k FROM t3 AS z WHERE z.z > x.k) GROUP BY x.b",
        // Derived tables of set operations, their columns named.
        "SELECT d.k FROM (SELECT k FROM t1 INTERSECT SELECT k FROM t2) AS d",
        "SELECT d.c1 FROM (SELECT k AS c1 FROM t1 INTERSECT SELECT k AS c1 FROM t2) AS d",
        "SELECT d.c1, e.k FROM (SELECT k AS c1 FROM t1 EXCEPT SELECT k AS c1 FROM t2) AS d "
        "JOIN t3 AS e ON d.c1 < e.k",
        "SELECT x.k, d.c1 FROM t3 AS x LEFT JOIN (SELECT k AS c1 FROM t1 INTERSECT "
        "SELECT k AS c1 FROM t2) AS d ON x.k = d.c1",
        // An inner join whose ON names a column unqualified: it names one of
        // the join's operands, though another FROM item has it too.
        "SELECT x.k, y.k, z.z FROM t1 AS x CROSS JOIN (t1 AS y JOIN t3 AS z ON b < z.z)",
        // A sub-query in the select list over an ON join naming its own
        // column that both operands have.
        "SELECT x.b, (SELECT MAX(k) FROM t3 AS z WHERE z.z > x.b) FROM t1 AS x LEFT JOIN "
        "t2 AS y ON x.k = y.k",
        // A derived set operation read again for each outer row, whose
        // operand's DISTINCT copy replaced the table its rows were
        // written into.
        "SELECT x.z, (SELECT MIN(d.c) FROM (SELECT DISTINCT b AS c FROM t1 WHERE b > 2 UNION "
        "SELECT w AS c FROM t2 GROUP BY w HAVING COUNT(*) > 7) AS d) FROM t3 AS x",
        "SELECT x.k FROM t3 AS x WHERE x.z > (SELECT COUNT(*) FROM (SELECT DISTINCT k AS c FROM "
        "t1 INTERSECT SELECT k AS c FROM t2) AS d)",
        // A joined table in a correlated sub-query: kept for every outer
        // row where it reads no outer column, built again where its ON, a
        // join inside it or a derived operand reads one.
        "SELECT x.k, (SELECT COUNT(*) FROM t2 AS y RIGHT JOIN t3 AS z ON y.k = z.k "
        "WHERE z.z > x.b OR y.w IS NULL) FROM t1 AS x",
        "SELECT x.k FROM t1 AS x WHERE NOT EXISTS (SELECT * FROM t2 AS y FULL JOIN t3 AS z "
        "ON y.k = z.k WHERE COALESCE(y.w, z.z) > x.b * 9)",
        "SELECT x.k, (SELECT COUNT(*) FROM t2 AS y LEFT JOIN t3 AS z ON y.k = z.k AND "
        "z.k = x.k) FROM t1 AS x",
        "SELECT x.k, (SELECT COUNT(y.w) FROM t2 AS y JOIN (SELECT k FROM t3 WHERE t3.k >= x.b) "
        "AS d ON y.k = d.k) FROM t1 AS x",
        "SELECT x.k, (SELECT COUNT(q.k) FROM (t2 AS y JOIN t3 AS z ON y.k = z.k) LEFT JOIN "
        "t1 AS q ON q.k = x.k) FROM t1 AS x",
        "SELECT x.k, (SELECT COUNT(*) FROM t2 AS y JOIN t3 AS z ON y.k = z.k AND z.z > "
        "(SELECT MIN(b) FROM t1 AS v WHERE v.k = x.k)) FROM t1 AS x",
        // (seed 17300050/29: an ON reading the enclosing query's column
        // alone)
        "SELECT x.k, (SELECT MAX(z.z) FROM t3 AS z FULL JOIN t2 AS y ON x.k IS NOT NULL "
        "WHERE y.w IN (20, 30)) FROM t1 AS x",
        // IN over a sub-query of texts narrower than the value sought: the
        // value is in no row.
        "SELECT x.k FROM t1 AS x WHERE 'abc' NOT IN (SELECT 'ab' FROM t2 AS y)",
        "SELECT x.k FROM t1 AS x WHERE CAST(x.k AS VARCHAR(8)) || 'b' IN "
        "(SELECT 'a' FROM t2 AS y)",
        "SELECT x.k FROM t1 AS x WHERE 'ab' IN (SELECT 'ab' FROM t2 AS y)",
        // IN over a sub-query whose select list names a column of another
        // table of the enclosing join: read again for each row of it.
        "SELECT x.k, y.w FROM t1 AS x, t2 AS y WHERE x.k = y.k AND y.k IN "
        "(SELECT x.k FROM t3 AS z)",
        "SELECT x.k, y.w FROM t2 AS y JOIN t1 AS x ON x.k = y.k WHERE y.k IN "
        "(SELECT x.k FROM t3 AS z)",
        "SELECT x.k FROM t1 AS x, t3 AS z WHERE 30 IN (SELECT CASE WHEN y.k = 3 THEN y.w ELSE "
        "z.k END FROM t2 AS y)",
        // A correlated sub-query in the WHERE over an inner join whose ON is
        // not a plain equality (its rows are built apart, before the WHERE
        // binds): it reads either operand's columns.
        "SELECT x.k, y.w FROM t1 AS x JOIN t2 AS y ON x.k = y.k OR x.b = 3 WHERE EXISTS "
        "(SELECT * FROM t3 AS z WHERE z.k = x.k)",
        "SELECT x.k, y.w FROM t1 AS x JOIN t2 AS y ON x.k = y.k OR y.w = 30 WHERE 1 = "
        "(SELECT COUNT(*) FROM t3 AS z WHERE z.k = y.k)",
        "SELECT x.k, y.w FROM t1 AS x JOIN t2 AS y ON x.k = y.k OR x.b = 3 WHERE y.k IN "
        "(SELECT z.k FROM t3 AS z WHERE z.z > x.b) AND x.b > 2",
        // A scalar sub-query in the WHERE of an outer join whose own join's
        // ON names the outer query: tried as a filter before it can bind, its
        // failed build left the statement's transaction corrupt (15443).
        "SELECT x.k FROM t2 AS y RIGHT JOIN t1 AS x ON y.k = x.b WHERE (SELECT MIN(q.w) FROM "
        "t3 AS z LEFT JOIN t2 AS q ON z.k = q.k AND x.b > 2) IS NOT NULL",
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN t2 AS y ON y.k = x.k WHERE (SELECT COUNT(q.w) "
        "FROM t3 AS z JOIN t2 AS q ON z.k = q.k AND x.b = 3) > 0",
        // EXISTS over a join whose operand is a derived table naming one
        // table of the enclosing cross product: asked for each row of it.
        "SELECT x.k, y.k FROM t1 AS x, t2 AS y WHERE EXISTS (SELECT * FROM (SELECT z.z AS c "
        "FROM t3 AS z WHERE z.k > x.k) AS d LEFT JOIN t2 AS q ON 1 = 1)",
        "SELECT x.k, v.k FROM t1 AS x, (t3 AS y RIGHT JOIN t2 AS v ON y.z = v.w) WHERE EXISTS "
        "(SELECT * FROM (SELECT z.z AS c FROM t3 AS z WHERE z.k > x.k) AS d LEFT JOIN t1 AS q "
        "ON q.b = d.c WHERE y.k IS NULL)",
        // A correlated sub-query whose WHERE has a factor reading only the
        // enclosing query's columns, true for some of its rows and false for
        // others (then the sub-query has no row without reading its FROM).
        "SELECT x.k, y.k FROM t1 AS x, t2 AS y WHERE EXISTS (SELECT * FROM (SELECT z.z AS c "
        "FROM t3 AS z WHERE z.k >= y.k) AS d WHERE x.b = 3)",
        "SELECT x.k, y.w FROM t1 AS x, t2 AS y WHERE NOT EXISTS (SELECT * FROM t3 AS z "
        "WHERE z.k = x.k AND y.w > 20)",
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN t2 AS y ON x.k = y.k WHERE x.b IN (SELECT "
        "z.k + 1 FROM t3 AS z WHERE y.w IS NOT NULL AND z.z > x.k)",
        "SELECT x.k, (SELECT z.z FROM t3 AS z WHERE x.b = 3 AND z.k = x.b) FROM t1 AS x",
        // WHERE factors over a join's own columns, applied as its rows are
        // built: on the NULL-extended rows of an outer join, on a USING
        // join's merged column, over a parenthesised operand (whose outer
        // join the WHERE makes inner), and beside a factor naming a table
        // outside the join.
        "SELECT k, x.b, y.w FROM t1 AS x LEFT JOIN t2 AS y USING (k) WHERE y.w IS NULL",
        "SELECT COUNT(*) FROM t1 AS x LEFT JOIN (t2 AS y LEFT JOIN (SELECT z AS c FROM t3) AS q "
        "ON y.w > q.c * 4) USING (k) WHERE y.w = CASE WHEN q.c > 5 THEN q.c * 5 ELSE 20 END",
        "SELECT k, q.c FROM t1 AS x LEFT JOIN (t2 AS y LEFT JOIN (SELECT z AS c FROM t3) AS q "
        "ON y.w > q.c * 4) USING (k) WHERE y.w = CASE WHEN x.b > 2 THEN q.c * 5 ELSE 20 END",
        "SELECT k, x.b, y.w FROM t1 AS x FULL JOIN t2 AS y USING (k) WHERE COALESCE(k, 0) <> 2 "
        "AND x.b IS NULL",
        "SELECT k, y.w FROM t1 AS x RIGHT JOIN t2 AS y USING (k) WHERE k = 2",
        "SELECT k, y.w FROM t1 AS x RIGHT JOIN t2 AS y USING (k) WHERE k = 3",
        "SELECT k, x.b FROM t1 AS x FULL JOIN t3 AS y USING (k) WHERE (k = 3 OR k < 2)",
        "SELECT x.b, y.w, z.z FROM t1 AS x NATURAL LEFT JOIN t2 AS y LEFT JOIN t3 AS z ON "
        "z.k * 10 = y.w WHERE z.z IS NULL AND x.b <> 2",
        "SELECT x.b, y.w, v.k FROM t1 AS x LEFT JOIN t2 AS y USING (k), t4 AS v WHERE "
        "y.w IS NULL AND v.v = x.b",
        // A WHERE filter on the left table of an outer join whose right
        // operand is a parenthesised join, carried through the ON's
        // relation onto the join result's column: that result has no name,
        // and the column unqualified was refused as ambiguous.
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN (t2 AS y FULL JOIN t3 AS z ON y.k = z.k) "
        "ON x.k = y.k WHERE x.k > -3",
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN (t2 AS y FULL JOIN t3 AS z ON y.w = z.z) "
        "ON x.b = y.k WHERE x.b > -3",
        // Such a derived table as an outer join's operand inside a scalar
        // sub-query: in an inner join's ON or a WHERE (the sub-query was
        // asked before the table the derived table names had a row), and
        // compared with an indexed column of the table it names (taken as a
        // constant bound of that index, computed once).
        "SELECT x.k, y.w FROM t1 AS x JOIN t2 AS y ON x.k = y.k AND x.b <> (SELECT SUM(d.c) "
        "FROM (SELECT z.z AS c FROM t3 AS z WHERE y.w = 20) AS d LEFT JOIN t2 AS q ON d.c = q.k)",
        "SELECT x.k, y.w FROM t1 AS x, t2 AS y WHERE x.k = y.k AND x.b <> (SELECT SUM(d.c) "
        "FROM (SELECT z.z AS c FROM t3 AS z WHERE y.w = 20) AS d LEFT JOIN t2 AS q ON d.c = q.k)",
        "SELECT i.k, i.v FROM t4 AS i WHERE i.v = (SELECT SUM(0) FROM (SELECT i.k AS c FROM t3 "
        "AS z WHERE i.k <> 1) AS d LEFT JOIN t2 AS q ON d.c = q.k)",
        "SELECT i.k, i.v FROM t4 AS i WHERE i.v = (SELECT COUNT(d.c) FROM t2 AS q LEFT JOIN "
        "(SELECT z.k AS c FROM t3 AS z WHERE z.k = i.k) AS d ON d.c = q.k)",
        // A CASE whose result is a blank-padded column (a set operation's
        // column as wide as its longest literal) compared with that column:
        // the padding counts on neither side.
        "SELECT COUNT(*) FROM (SELECT 'bb' AS c, k FROM t3 UNION ALL SELECT 'c' AS c, k FROM t1) "
        "AS d WHERE CASE d.k WHEN 2 THEN 'ab' ELSE d.c END > d.c",
        "SELECT COUNT(*) FROM (SELECT 'bb' AS c, k FROM t3 UNION ALL SELECT 'c' AS c, k FROM t1) "
        "AS d WHERE CASE WHEN d.k = 2 THEN 'ab' ELSE d.c END = d.c",
        // Such a column as a simple CASE's operand, matched with a shorter
        // literal: the padding counts on neither side.
        "SELECT CASE d.c WHEN 'c' THEN 'a' ELSE 'x' END, d.k FROM (SELECT 'bb' AS c, k FROM t3 "
        "UNION ALL SELECT 'c' AS c, k FROM t1) AS d",
        "SELECT CASE d.c WHEN 'a' THEN 'c' ELSE d.c END FROM (SELECT COALESCE('a', 'bb') AS c "
        "FROM t3) AS d",
        // A literal beside such a column in a CASE or a COALESCE (its text
        // unpadded): one value with the column's padded one to DISTINCT and
        // to GROUP BY.
        "SELECT DISTINCT CASE WHEN d.k = 2 THEN 'c' ELSE d.c END FROM (SELECT 'bb' AS c, k "
        "FROM t3 UNION ALL SELECT 'c' AS c, k FROM t1) AS d",
        "SELECT DISTINCT COALESCE(NULLIF(d.c, 'bb'), 'c') FROM (SELECT 'bb' AS c, k FROM t3 "
        "UNION ALL SELECT 'c' AS c, k FROM t1) AS d",
        "SELECT e.v, COUNT(*) FROM (SELECT CASE WHEN d.k = 2 THEN 'c' ELSE d.c END AS v FROM "
        "(SELECT 'bb' AS c, k FROM t3 UNION ALL SELECT 'c' AS c, k FROM t1) AS d) AS e GROUP BY e.v",
        // A CASE or COALESCE of a FLOAT and an integer: its value is a
        // FLOAT whichever gave it, so 1 and 1.0 are one value to DISTINCT.
        "SELECT COUNT(DISTINCT CASE WHEN x.k IS NOT NULL THEN CAST(x.k AS FLOAT) ELSE 1 END), "
        "COUNT(DISTINCT COALESCE(CAST(x.k AS FLOAT), 1)) FROM t1 AS x",
        "SELECT COUNT(DISTINCT CASE WHEN x.k > 1 THEN 1 ELSE CAST(x.b - 1 AS FLOAT) END) "
        "FROM t1 AS x",
        // An inner join after a RIGHT or FULL join whose ON names the outer
        // join's left table alone: the outer join's NULL-extended rows fail
        // it, also where the inner join's operand is a LEFT JOIN whose right
        // table gives no column (so that DISTINCT may leave that join out).
        "SELECT DISTINCT x.b, y.w FROM t1 AS x RIGHT JOIN t2 AS y ON x.k = y.k JOIN (t3 AS z "
        "LEFT JOIN t2 AS q ON z.k = q.k) ON x.b > 2",
        "SELECT DISTINCT x.b, y.w FROM t1 AS x FULL JOIN t2 AS y ON x.k = y.k JOIN (t3 AS z "
        "LEFT JOIN t4 AS q ON z.k = q.k) ON x.k IS NOT NULL",
        "SELECT DISTINCT x.b FROM t1 AS x FULL JOIN t2 AS y ON 1 = 0 JOIN (t3 AS z LEFT JOIN "
        "t4 AS q ON 1 = 0) ON x.b <> x.b",
        // An EXCEPT or INTERSECT of a set operation's blank-padded column
        // (as wide as its longest literal) and a narrower one: 'a ' and 'a'
        // are one value.
        "SELECT 'a' AS c1, 'bb' AS c2 FROM t3 UNION SELECT 'ba' AS c1, 'b' AS c2 FROM t1 "
        "EXCEPT SELECT 'ba' AS c1, 'b' AS c2 FROM t2",
        "SELECT d.c FROM (SELECT 'a' AS c FROM t3 UNION SELECT 'bb' AS c FROM t3) AS d "
        "INTERSECT SELECT 'a' AS c FROM t1",
        // A derived UNION ALL with a FULL JOIN operand keeps the WHERE of
        // its other operand (SQLite flattened into the enclosing query
        // drops it).
        "SELECT 8 AS c FROM (SELECT 2 AS c FROM t1 AS x JOIN t2 AS y ON x.k = 1 WHERE y.w >= 30 "
        "UNION ALL SELECT 3 AS c FROM t3 AS z FULL JOIN t1 AS u ON z.k = 0) AS d",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const std::string failure = Run(qxUtf8ToUtf16(text));
        ASSERT_EQ(failure, "");
        EXPECT_EQ(normalRows(rows_, false),
                  normalRows(Lite(kLite, text), false));
    }
}

// A WHERE, HAVING or ON that no row satisfies, known from its literals
// alone (in each OR-term a factor of literals that is false or unknown), over
// inner and outer joins, derived tables, joins nested in joins and set
// operations, with and without grouping and aggregates: the rows SQLite
// gives (none, or the one row of an aggregate without GROUP BY), and the
// statement's other operands unchanged.
TEST_F(JoinForms, ConditionsFalseForEveryRowGiveTheStandardRows) {
    const char* const cases[] = {
        "SELECT x.k, y.w FROM t1 AS x JOIN t2 AS y ON x.k = y.k WHERE 4 = 7",
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN t2 AS y ON x.k = y.k WHERE 'c' = 'b'",
        "SELECT y.k, x.b FROM t1 AS x RIGHT JOIN t2 AS y ON x.k = y.k WHERE NOT ('b' NOT LIKE "
        "'b_')",
        "SELECT x.k, y.w FROM t1 AS x FULL JOIN (t2 AS y CROSS JOIN t3 AS z) ON y.k = y.k "
        "WHERE 4 = 7",
        "SELECT x.k FROM t1 AS x JOIN t2 AS y ON x.k = y.k WHERE x.b > 0 AND (2 = (-3) AND "
        "'c' = 'abc')",
        "SELECT x.k FROM t1 AS x FULL JOIN t2 AS y ON x.k = y.k WHERE (1 = 0 AND x.k = 1) OR "
        "'a' = 'b'",
        "SELECT x.k FROM t1 AS x LEFT JOIN t2 AS y ON x.k = y.k WHERE NULLIF(1, 1) = 1",
        // Not false for every row: one OR-term holds for some.
        "SELECT x.k, y.w FROM t1 AS x FULL JOIN t2 AS y ON x.k = y.k WHERE 1 = 0 OR y.k = 2",
        // Aggregates without GROUP BY give their one row; grouped, none.
        "SELECT COUNT(*), MAX(y.w), SUM(x.b) FROM t1 AS x FULL JOIN t2 AS y ON x.k = y.k "
        "WHERE 1 = 0",
        "SELECT COUNT(*) FROM t1 AS x LEFT JOIN (t2 AS y RIGHT JOIN t3 AS z ON y.k = z.k) ON "
        "x.k = z.k WHERE 'c' = 'b'",
        "SELECT x.k, COUNT(*) FROM t1 AS x LEFT JOIN t2 AS y ON x.k = y.k WHERE 1 = 0 "
        "GROUP BY x.k",
        "SELECT z.k, MIN('c') FROM t1 AS x RIGHT JOIN t2 AS y ON 1 = 1 FULL JOIN (t3 AS u "
        "RIGHT JOIN t3 AS z ON u.z = z.k) ON 'bb' LIKE 'abc' WHERE 'c' = 'b' GROUP BY z.k",
        // HAVING false for every group, with and without GROUP BY.
        "SELECT y.k, SUM(x.b) FROM t1 AS x JOIN t2 AS y ON x.k = y.k GROUP BY y.k HAVING 2 < 1",
        "SELECT COUNT(*) FROM t1 AS x RIGHT JOIN t2 AS y ON x.k = y.k HAVING 1 = 0",
        "SELECT y.k FROM t1 AS x FULL JOIN t2 AS y ON x.k = y.k GROUP BY y.k HAVING "
        "COUNT(*) > 0 AND 'a' > 'b'",
        // Derived tables, a join and set operations among them, under such a
        // WHERE; and such a SELECT as an operand of a set operation.
        "SELECT d.c FROM (SELECT x.k AS c FROM t1 AS x LEFT JOIN t2 AS y ON x.k = y.k) AS d "
        "WHERE 2 = 3",
        "SELECT d.c, z.z FROM (SELECT k AS c FROM t1 UNION SELECT k AS c FROM t2) AS d JOIN "
        "t3 AS z ON d.c = z.k WHERE 2 = 3",
        "SELECT COUNT(*) FROM (SELECT k AS c FROM t1 INTERSECT SELECT k AS c FROM t2) AS d "
        "WHERE 0 = 1",
        "SELECT e.c2 FROM (SELECT x.k AS c1, y.w AS c2 FROM t1 AS x FULL JOIN t2 AS y ON y.k IN "
        "(SELECT z.k FROM t3 AS z WHERE z.k > x.k)) AS e JOIN t3 AS q ON e.c1 = q.k, t1 AS r "
        "FULL JOIN t3 AS s ON r.k = s.k WHERE (2 = (-3) AND 'c' = 'abc') GROUP BY e.c2",
        "SELECT x.k FROM t1 AS x LEFT JOIN t2 AS y ON x.k = y.k WHERE 1 = 2 UNION "
        "SELECT z.k FROM t3 AS z",
        "SELECT z.k FROM t3 AS z EXCEPT SELECT x.k FROM t1 AS x FULL JOIN t2 AS y ON "
        "x.k = y.k WHERE 'a' = 'b'",
        // An ON that no pair of rows satisfies: no row of an inner join,
        // the preserved operand's rows NULL-extended of an outer one.
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN t2 AS y ON 1 = 0",
        "SELECT x.k, y.w FROM t1 AS x RIGHT JOIN t2 AS y ON 'a' = 'b' AND x.k = y.k",
        "SELECT x.k, x.b, y.k, y.w FROM t1 AS x FULL JOIN t2 AS y ON NULLIF(1, 1) = 1",
        "SELECT * FROM t3 AS z FULL JOIN t2 AS y ON 2 < 1",
        "SELECT x.k, y.w FROM t1 AS x JOIN t2 AS y ON 1 = 0 OR 2 = 3",
        "SELECT q.k, q.v, x.b FROM t4 AS q LEFT JOIN t1 AS x ON 1 = 0 WHERE q.v = 0",
        "SELECT x.k, y.w, z.z FROM t1 AS x LEFT JOIN t2 AS y ON 1 = 0 FULL JOIN t3 AS z ON "
        "y.k = z.k",
        "SELECT COUNT(*), COUNT(y.w), COUNT(z.z) FROM t1 AS x FULL JOIN (t2 AS y LEFT JOIN "
        "t3 AS z ON 1 = 0) ON x.k = y.k",
        "SELECT y.k, COUNT(*), MAX(x.b) FROM t1 AS x RIGHT JOIN t2 AS y ON x.b > 0 AND 'c' < 'b' "
        "GROUP BY y.k",
        // A sub-query whose WHERE is false for every row, per outer row.
        "SELECT z.k FROM t3 AS z WHERE NOT EXISTS (SELECT * FROM t1 AS x LEFT JOIN t2 AS y "
        "ON x.k = y.k WHERE 1 = 0 AND x.k = z.k)",
        "SELECT z.k, (SELECT COUNT(*) FROM t1 AS x FULL JOIN t2 AS y ON x.k = y.k WHERE 'a' = "
        "'b') FROM t3 AS z",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const std::string failure = Run(qxUtf8ToUtf16(text));
        ASSERT_EQ(failure, "");
        EXPECT_EQ(normalRows(rows_, false), normalRows(Lite(kLite, text), false));
    }
}

// An operand without rows (an empty table, indexed or not, or a derived
// table whose WHERE keeps none) among inner, comma, outer and nested joins
// beside large products of the others: no row where every table must give
// one, the preserved operand's rows NULL-extended where an outer join keeps
// them, the one row of an aggregate without GROUP BY.
TEST_F(JoinForms, AnOperandWithoutRowsGivesTheStandardRows) {
    Table(u"te", {{u"k", qxtInt32}, {u"v", qxtInt32}});
    Table(u"ti", {{u"k", qxtInt32}, {u"v", qxtInt32}}, {}, {{0}});
    const std::string lite = std::string(kLite) +
                             "CREATE TABLE te (k INTEGER, v INTEGER);"
                             "CREATE TABLE ti (k INTEGER, v INTEGER); CREATE INDEX tik ON ti (k);";
    const char* const cases[] = {
        "SELECT x.k, y.w FROM te AS e, t1 AS x, t2 AS y",
        "SELECT x.k, y.w FROM t1 AS x, t2 AS y, t3 AS z, te AS e WHERE x.k = y.k",
        "SELECT x.k, y.w FROM t1 AS x JOIN t2 AS y ON x.k = y.k JOIN ti AS i ON i.k = x.k",
        "SELECT x.k FROM (SELECT 0 AS c FROM t1 AS a WHERE a.k > 5) AS d, t1 AS x, t2 AS y, "
        "t3 AS z",
        "SELECT x.k, d.c FROM t1 AS x RIGHT JOIN (SELECT a.k AS c FROM t1 AS a LEFT JOIN t3 AS "
        "b ON 1 = 0 WHERE b.z IS NOT NULL) AS d ON x.k = d.c CROSS JOIN t3 AS z, t2 AS y JOIN "
        "t1 AS q ON EXISTS (SELECT * FROM t4 AS r), t4 AS v",
        "SELECT x.k, e.v FROM t1 AS x LEFT JOIN te AS e ON x.k = e.k",
        "SELECT x.k, i.v FROM t1 AS x LEFT JOIN ti AS i ON x.k = i.k WHERE i.v IS NULL",
        "SELECT x.k, e.v FROM te AS e LEFT JOIN t1 AS x ON x.k = e.k",
        "SELECT x.k, e.v FROM te AS e RIGHT JOIN t1 AS x ON x.k = e.k",
        "SELECT x.k, e.v FROM t1 AS x RIGHT JOIN ti AS e ON x.k = e.k",
        "SELECT x.k, e.v FROM t1 AS x FULL JOIN te AS e ON x.k = e.k",
        "SELECT x.k, e.v FROM ti AS e FULL JOIN t1 AS x ON x.k = e.k",
        "SELECT e.k, i.v FROM te AS e FULL JOIN ti AS i ON e.k = i.k",
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN (t2 AS y JOIN te AS e ON y.k = e.k) ON "
        "x.k = y.k",
        "SELECT x.k, y.w FROM (t1 AS x CROSS JOIN te AS e) RIGHT JOIN t2 AS y ON x.k = y.k",
        "SELECT COUNT(*), MAX(x.k) FROM t1 AS x, te AS e, t2 AS y",
        "SELECT x.k, COUNT(*) FROM t1 AS x JOIN ti AS i ON x.k = i.k GROUP BY x.k",
        "SELECT x.k FROM t1 AS x WHERE EXISTS (SELECT * FROM t2 AS y, te AS e WHERE y.k = x.k)",
        "SELECT x.k FROM t1 AS x WHERE NOT EXISTS (SELECT * FROM t2 AS y JOIN ti AS i ON "
        "y.k = i.k WHERE y.k = x.k)",
        "SELECT x.k FROM t1 AS x, te AS e UNION SELECT z.k FROM t3 AS z",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const std::string failure = Run(qxUtf8ToUtf16(text));
        ASSERT_EQ(failure, "");
        EXPECT_EQ(normalRows(rows_, false), normalRows(Lite(lite.c_str(), text), false));
    }
}

// A derived set operation in a correlated sub-query, read again for each
// outer row: its operands that depend on no outer row keep their rows
// within one run, those that do are read again, and a prepared statement's
// next run reads the tables as they are then.
TEST_F(JoinForms, DerivedSetOperationsReadForEachOuterRowGiveTheStandardRows) {
    const char* const cases[] = {
        "SELECT x.k, (SELECT COUNT(*) FROM (SELECT k AS c FROM t1 INTERSECT SELECT k AS c FROM "
        "t2) AS d WHERE d.c <= x.k) FROM t3 AS x",
        "SELECT x.k, (SELECT MIN(d.c) FROM (SELECT k AS c FROM t1 INTERSECT SELECT z.k AS c "
        "FROM t3 AS z WHERE x.b > 2 INTERSECT SELECT k AS c FROM t2) AS d) FROM t1 AS x",
        "SELECT x.k, (SELECT COUNT(*) FROM (SELECT DISTINCT k AS c FROM t2 EXCEPT SELECT k AS c "
        "FROM t4 WHERE v = x.b) AS d FULL JOIN t3 AS q ON d.c = q.k WHERE q.z > x.k) FROM t1 AS x",
        "SELECT x.k FROM t1 AS x WHERE EXISTS (SELECT * FROM (SELECT k AS c FROM t2 UNION "
        "SELECT x.b AS c FROM t3) AS d WHERE d.c = x.k + 1)",
        "SELECT x.k, y.w FROM t1 AS x, t2 AS y WHERE y.w > (SELECT MAX(d.c) * 5 FROM (SELECT "
        "z AS c FROM t3 UNION ALL SELECT v AS c FROM t4 WHERE k = y.k) AS d)",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        ASSERT_EQ(Prepare(qxUtf8ToUtf16(text)), "");
        ASSERT_EQ(Exec(), "");
        EXPECT_EQ(normalRows(rows_, false), normalRows(Lite(kLite, text), false));
        // The next run of the prepared statement after a change.
        Fill(u"t2", {{1, 40}});
        Fill(u"t3", {{1, 1}});
        ASSERT_EQ(Exec(), "");
        const std::string changed = std::string(kLite) +
                                    "INSERT INTO t2 VALUES (1, 40); INSERT INTO t3 VALUES (1, 1);";
        EXPECT_EQ(normalRows(rows_, false), normalRows(Lite(changed.c_str(), text), false));
        ASSERT_EQ(Run(u"DELETE FROM t2 WHERE w = 40"), "");
        ASSERT_EQ(Run(u"DELETE FROM t3 WHERE z = 1"), "");
    }
}

// An EXISTS in a join's WHERE that reads no row of the query (asked once for
// each outermost row, not for each combined row), true or false, under NOT,
// beside other factors, and a scalar sub-query reading none (its value read
// once per build); a prepared statement's next run asks them again after a
// change turned their answers.
TEST_F(JoinForms, AnExistsReadingNoRowOfTheQueryIsAskedInEachRun) {
    const char* const cases[] = {
        "SELECT x.k, y.w, z.z FROM t1 AS x, t2 AS y, t3 AS z WHERE EXISTS (SELECT * FROM t3 AS q "
        "WHERE q.z > 5)",
        "SELECT x.k, y.w FROM t1 AS x JOIN t2 AS y ON x.k = y.k WHERE NOT EXISTS (SELECT * FROM "
        "t3 AS q, t4 AS r WHERE q.z > 5 AND r.v = 4)",
        "SELECT x.k, y.w FROM t1 AS x, t2 AS y WHERE y.w > 10 AND EXISTS (SELECT * FROM t3 AS q "
        "WHERE q.z = 5) AND x.b = 3",
        "SELECT COUNT(*), MAX(y.w) FROM t1 AS x CROSS JOIN t2 AS y, t4 AS v WHERE EXISTS (SELECT "
        "* FROM t3 AS q WHERE q.k = 3) OR x.k = 1",
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN t2 AS y ON x.k = y.k, t4 AS v WHERE v.v = 2 AND "
        "EXISTS (SELECT * FROM t3 AS q WHERE q.z = 6)",
        "SELECT x.k FROM t1 AS x WHERE x.k IN (SELECT q.k FROM t3 AS q)",
        "SELECT x.k FROM t1 AS x WHERE x.k < (SELECT MAX(q.k) FROM t3 AS q)",
        "SELECT x.k FROM t1 AS x WHERE EXISTS (SELECT * FROM t3 AS q WHERE q.z = 6)",
        "SELECT x.k FROM t1 AS x WHERE NOT EXISTS (SELECT * FROM t3 AS q WHERE q.z = 6)",
        "SELECT x.k, (SELECT MAX(q.z) FROM t3 AS q) FROM t1 AS x",
        "SELECT d.c FROM (SELECT x.k AS c FROM t1 AS x WHERE EXISTS (SELECT * FROM t3 AS q)) AS d",
        // A scalar sub-query's value, read for each row of a product.
        "SELECT x.k, y.w, (SELECT MIN(q.z) FROM t3 AS q WHERE q.k > 2) FROM t1 AS x, t2 AS y",
        "SELECT x.k, y.w FROM t1 AS x, t2 AS y WHERE y.w > (SELECT MIN(q.z) * 4 FROM t3 AS q) OR "
        "x.k = 1",
        "SELECT x.k, (SELECT COUNT(*) FROM t2 AS y WHERE y.w > (SELECT MIN(q.z) FROM t3 AS q) + "
        "x.k * 10) FROM t1 AS x",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        ASSERT_EQ(Prepare(qxUtf8ToUtf16(text)), "");
        ASSERT_EQ(Exec(), "");
        EXPECT_EQ(normalRows(rows_, false), normalRows(Lite(kLite, text), false));
        ASSERT_EQ(Run(u"DELETE FROM t3"), "");
        ASSERT_EQ(Prepare(qxUtf8ToUtf16(text)), "");
        ASSERT_EQ(Exec(), "");
        const std::string emptied = std::string(kLite) + "DELETE FROM t3;";
        EXPECT_EQ(normalRows(rows_, false), normalRows(Lite(emptied.c_str(), text), false));
        Fill(u"t3", {{2, 5}, {3, 6}});
        ASSERT_EQ(Exec(), "");
        EXPECT_EQ(normalRows(rows_, false), normalRows(Lite(kLite, text), false));
    }
}

// A WHERE of several OR-terms over a product, a term of which reads no
// table of it (literals, a sub-query reading none of them, a column of an
// enclosing query) and is false, unknown or true for the run; and an outer
// join whose ON looks a value up in a sub-query reading one operand alone:
// the rows SQLite gives.
TEST_F(JoinForms, FactorsReadingNoRowOfTheJoinGiveTheStandardRows) {
    const char* const cases[] = {
        "SELECT x.k, y.w, z.z FROM t1 AS x, t2 AS y, t3 AS z WHERE x.k = 2 OR 0 NOT BETWEEN "
        "(-1) AND 7",
        "SELECT x.k, y.w, z.z FROM t1 AS x, t2 AS y, t3 AS z WHERE (x.k = 2 AND z.z = 5) OR "
        "1 = 0 OR NULLIF(1, 1) = 1",
        "SELECT x.k, y.w FROM t1 AS x, t2 AS y WHERE x.k = 2 OR 1 = 1",
        "SELECT x.k, y.w, z.z FROM t1 AS x, t2 AS y, t3 AS z WHERE x.k = 2 OR y.w = 30 OR 2 < 1",
        "SELECT x.k, y.w FROM t1 AS x, t2 AS y WHERE (x.k = 1 AND 3 < 2) OR (y.w = 20 AND 1 = 0)",
        "SELECT x.k, z.z FROM t1 AS x, t3 AS z WHERE x.b = 3 OR EXISTS (SELECT * FROM t4 AS q "
        "WHERE q.v > 9)",
        "SELECT x.k, z.z FROM t1 AS x, t3 AS z WHERE x.b = 3 OR EXISTS (SELECT * FROM t4 AS q "
        "WHERE q.v > 3)",
        "SELECT x.k, z.z FROM t1 AS x, t3 AS z WHERE x.b = 3 OR 4 IN (SELECT q.v FROM t4 AS q "
        "WHERE q.k > 5)",
        "SELECT COUNT(*), MAX(x.b) FROM t1 AS x, t2 AS y, t3 AS z LEFT JOIN t4 AS v ON EXISTS "
        "(SELECT * FROM t2 AS q, t4 AS r WHERE q.k = r.k) WHERE (x.k = 2 OR 0 NOT BETWEEN (-1) "
        "AND 7)",
        "SELECT x.k, (SELECT COUNT(*) FROM t2 AS y, t3 AS z WHERE y.w = 30 OR x.k = 2) FROM "
        "t1 AS x",
        "SELECT x.k FROM t1 AS x WHERE EXISTS (SELECT * FROM t2 AS y, t3 AS z WHERE (y.k = z.k "
        "AND z.z = 6) OR x.b < 3)",
        "SELECT x.k, y.w FROM t1 AS x RIGHT JOIN t2 AS y ON y.k IN (SELECT CASE WHEN z.z > 5 "
        "THEN x.k ELSE x.b END FROM t3 AS z)",
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN t2 AS y ON y.k IN (SELECT x.b FROM t3 AS z "
        "WHERE z.k <= x.b)",
        "SELECT x.k, y.w FROM t1 AS x FULL JOIN t2 AS y ON y.w > (SELECT MIN(z.z) * 4 FROM "
        "t3 AS z WHERE z.k >= x.k)",
        // An outer join's ON that holds for no pair in the run: the preserved
        // rows NULL-extended.
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN t2 AS y ON x.k = y.k AND EXISTS (SELECT * FROM "
        "t4 AS q WHERE q.v > 9)",
        "SELECT x.k, y.w FROM t1 AS x RIGHT JOIN t2 AS y ON x.k = y.k AND 3 IN (SELECT q.v FROM "
        "t4 AS q)",
        "SELECT x.k, y.w FROM t1 AS x FULL JOIN t2 AS y ON EXISTS (SELECT * FROM t4 AS q WHERE "
        "q.v > 9) OR 1 = 0",
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN t2 AS y ON EXISTS (SELECT * FROM t4 AS q WHERE "
        "q.v > 3)",
        "SELECT x.k, (SELECT COUNT(*) FROM t2 AS y FULL JOIN t3 AS z ON y.k = z.k AND x.k = 2) "
        "FROM t1 AS x",
        "SELECT x.k, z.z FROM t1 AS x, t2 AS y RIGHT JOIN t3 AS z ON y.k = z.k AND 1 = "
        "(SELECT COUNT(*) FROM t4 AS q WHERE q.v = 2) WHERE x.b = 3",
        // A column IN a sub-query without rows (no row), beside NOT IN, NOT
        // (... IN ...) and an IN over rows.
        "SELECT x.b FROM t1 AS x JOIN t2 AS y ON x.k IN (SELECT q.k FROM t4 AS q WHERE q.v < "
        "q.v), t3 AS z WHERE x.b > y.w OR z.z = 6",
        "SELECT x.b, z.z FROM t1 AS x JOIN t2 AS y ON x.k IN (SELECT q.k FROM t4 AS q WHERE q.v "
        "= 0), t3 AS z WHERE x.b < y.w OR z.z = 6",
        "SELECT x.k, z.z FROM t1 AS x, t3 AS z WHERE x.b NOT IN (SELECT q.k FROM t4 AS q WHERE "
        "q.v > 9) OR z.z = 5",
        "SELECT x.k, z.z FROM t1 AS x, t3 AS z WHERE NOT (x.b IN (SELECT q.k FROM t4 AS q WHERE "
        "q.v > 9)) OR z.z = 5",
        "SELECT x.k, y.w FROM t1 AS x LEFT JOIN t2 AS y ON y.k IN (SELECT q.k FROM t4 AS q WHERE "
        "q.v > 9)",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const std::string failure = Run(qxUtf8ToUtf16(text));
        ASSERT_EQ(failure, "");
        EXPECT_EQ(normalRows(rows_, false), normalRows(Lite(kLite, text), false));
    }
}

// A comparison one operand of which reads only rows read outside the other
// operand's (a column, an expression, a sub-query correlated to one table):
// a NULL there holds for none of the rows inside, which are then not read;
// the table such a sub-query reads goes outside the others. Operands over
// joined tables, under NOT, and one whose question fails where the rows
// never ask it: the rows SQLite gives.
TEST_F(JoinForms, ComparisonsWithAnOperandOfOuterRowsGiveTheStandardRows) {
    const char* const cases[] = {
        "SELECT x.k, y.w FROM t1 AS x, t2 AS y WHERE y.w = (SELECT MIN(z.z) * 4 FROM t3 AS z "
        "WHERE x.k IS NULL)",
        "SELECT x.b, y.w FROM t2 AS y, t1 AS x WHERE y.w >= (SELECT MAX(z.z) * 5 FROM t3 AS z "
        "WHERE z.k > x.k)",
        "SELECT x.k, q.v, y.w FROM (t1 AS x FULL JOIN t3 AS z ON x.k = z.k), (t2 AS y LEFT "
        "JOIN t4 AS q ON y.k = q.k) WHERE y.w = (SELECT MIN(r.z) * 4 FROM t3 AS r WHERE "
        "NOT (x.k IS NOT NULL))",
        "SELECT x.k, y.w, z.z FROM t1 AS x, t2 AS y, t3 AS z WHERE z.z * 4 = (SELECT MAX(q.v) "
        "* 5 FROM t4 AS q WHERE q.k = y.k)",
        "SELECT x.k, y.w, z.z FROM t1 AS x, t2 AS y, t3 AS z WHERE z.z + y.w > x.k * 10",
        "SELECT x.k, y.w, z.z FROM t1 AS x, t2 AS y, t3 AS z WHERE NOT (y.w < x.k * 10) AND "
        "z.k <> y.k",
        "SELECT x.b, y.w FROM t1 AS x, t2 AS y WHERE y.w <> x.k * 20 AND x.b < 3",
        // The sub-query has two rows for x.k = 1, which the rows never ask
        // for: no row, and no failure.
        "SELECT x.k, y.k FROM t1 AS x, t2 AS y WHERE NULLIF(y.k, y.k) = (SELECT z.z FROM t3 AS "
        "z WHERE z.k > x.k)",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const std::string failure = Run(qxUtf8ToUtf16(text));
        ASSERT_EQ(failure, "");
        EXPECT_EQ(normalRows(rows_, false), normalRows(Lite(kLite, text), false));
    }
}

// An outer join's ON asks IN of a sub-query whose only tie to the joined
// rows is a condition typed when first evaluated (x3.s IN (...), LIKE, a
// column in an IN list, a nested sub-query or a join's ON holding one):
// the sub-query is correlated before its first run, so its rows are built
// for each row of the tables it names, not once to decide that no pair can
// match. Each form over an inner table with indices on the columns asked
// and over one without: the rows SQLite gives.
TEST_F(JoinForms, OnSubQueriesCorrelatedThroughConditionsTypedLateGiveTheStandardRows) {
    const std::vector<std::vector<TqxVariant>> rows = {
        {7, 1, u"x"},  {-3, {}, u"a"}, {6, {}, u"ab"}, {5, 2, u"abc"},
        {1, 1, u"zz"}, {{}, 3, u"a"},  {7, {}, {}}};
    Table(u"o", {{u"k", qxtInt32}, {u"g", qxtInt32}});
    Fill(u"o", {{7, {}}, {2, {}}});
    Table(u"u", {{u"k", qxtInt32}, {u"a", qxtInt32}, {u"s", qxtWideString}});
    Fill(u"u", rows);
    Table(u"ui", {{u"k", qxtInt32}, {u"a", qxtInt32}, {u"s", qxtWideString}}, {}, {{0}, {2}});
    Fill(u"ui", rows);
    const char* const values = " VALUES (7, 1, 'x'), (-3, NULL, 'a'), (6, NULL, 'ab'), "
                               "(5, 2, 'abc'), (1, 1, 'zz'), (NULL, 3, 'a'), (7, NULL, NULL);";
    const std::string lite = std::string(kLite) +
                             "CREATE TABLE o (k INTEGER, g INTEGER);"
                             "INSERT INTO o VALUES (7, NULL), (2, NULL);"
                             "CREATE TABLE u (k INTEGER, a INTEGER, s VARCHAR(20));"
                             "CREATE TABLE ui (k INTEGER, a INTEGER, s VARCHAR(20));"
                             "CREATE INDEX uik ON ui (k); CREATE INDEX uis ON ui (s);"
                             "INSERT INTO u" + values + "INSERT INTO ui" + values;
    // $ stands for the inner table.
    const char* const forms[] = {
        // As the random run found it: tied to the inner table and the
        // outer one, a NATURAL LEFT JOIN inside.
        "SELECT x2.g, x3.a, x3.k FROM o AS x1 CROSS JOIN o AS x2 LEFT JOIN $ AS x3 ON x1.k IN "
        "(SELECT k FROM $ AS x4 NATURAL LEFT JOIN o AS x5 WHERE x3.s IN ('abc', 'a', 'ab'))",
        "SELECT x1.k, x3.k FROM o AS x1 LEFT JOIN $ AS x3 ON x1.k IN (SELECT k FROM $ AS x4 "
        "WHERE x3.s IN ('abc', 'a', 'ab'))",
        "SELECT x1.k, x3.k FROM o AS x1 LEFT JOIN $ AS x3 ON x1.k IN (SELECT x4.k FROM $ AS x4 "
        "WHERE x3.s IN ('a'))",
        // Tied to the inner table alone, to the outer one alone.
        "SELECT x1.k, x3.k FROM o AS x1 LEFT JOIN $ AS x3 ON 7 IN (SELECT k FROM $ AS x4 "
        "NATURAL LEFT JOIN o AS x5 WHERE x3.s IN ('a', 'ab'))",
        "SELECT x1.k, x3.k FROM o AS x1 LEFT JOIN $ AS x3 ON x3.k IN (SELECT k FROM $ AS x4 "
        "NATURAL LEFT JOIN o AS x5 WHERE x1.k IN (7, 8))",
        // LIKE, the column in the IN list, a nested sub-query, a join's ON.
        "SELECT x1.k, x3.k FROM o AS x1 LEFT JOIN $ AS x3 ON x1.k IN (SELECT x4.k FROM $ AS x4 "
        "WHERE x3.s LIKE 'a%')",
        "SELECT x1.k, x3.k FROM o AS x1 LEFT JOIN $ AS x3 ON x1.k IN (SELECT x4.k FROM $ AS x4 "
        "WHERE 6 IN (x3.k, 100))",
        "SELECT x1.k, x3.k FROM o AS x1 LEFT JOIN $ AS x3 ON x1.k IN (SELECT x4.k FROM $ AS x4 "
        "WHERE EXISTS (SELECT * FROM o AS x6 WHERE x3.s IN ('a', 'ab')))",
        "SELECT x1.k, x3.k FROM o AS x1 LEFT JOIN $ AS x3 ON x1.k IN (SELECT x4.k FROM $ AS x4 "
        "JOIN o AS x5 ON x3.s IN ('a', 'ab'))",
        // The other joins.
        "SELECT x1.k, x3.k FROM $ AS x3 RIGHT JOIN o AS x1 ON x1.k IN (SELECT k FROM $ AS x4 "
        "NATURAL LEFT JOIN o AS x5 WHERE x3.s IN ('a', 'ab'))",
        "SELECT x1.k, x3.k FROM o AS x1 FULL JOIN $ AS x3 ON x1.k IN (SELECT x4.k FROM $ AS x4 "
        "WHERE x3.s IN ('a', 'ab'))",
        "SELECT x1.k, x3.k FROM o AS x1 JOIN $ AS x3 ON x1.k IN (SELECT x4.k FROM $ AS x4 "
        "WHERE x3.s IN ('a', 'ab'))",
    };
    for (const char* form : forms)
        for (const char* inner : {"u", "ui"}) {
            std::string text = form;
            for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$'))
                text.replace(at, 1, inner);
            SCOPED_TRACE(text);
            const std::string failure = Run(qxUtf8ToUtf16(text));
            ASSERT_EQ(failure, "");
            EXPECT_EQ(normalRows(rows_, false), normalRows(Lite(lite.c_str(), text), false));
        }
}

// ORDER BY ... DESC lists the NULLs first (NULLS LAST last) whether or not
// an index on the column serves the order read backwards; MAX still reads
// one row of it.
TEST_F(JoinForms, DescendingOrderOverAnIndexListsTheNullsFirst) {
    Table(u"ix", {{u"k", qxtInt32}, {u"v", qxtInt32}}, {0});
    Fill(u"ix", {{2, 1}, {{}, 2}, {5, 3}, {1, 4}});
    const struct {
        const char16_t* query;
        Rows rows;
    } cases[] = {
        {u"SELECT k FROM ix ORDER BY k DESC", {{"NULL"}, {"5"}, {"2"}, {"1"}}},
        {u"SELECT k FROM ix ORDER BY k", {{"NULL"}, {"1"}, {"2"}, {"5"}}},
        {u"SELECT k FROM ix ORDER BY k DESC NULLS LAST", {{"5"}, {"2"}, {"1"}, {"NULL"}}},
        {u"SELECT TOP 2 k FROM ix ORDER BY k DESC", {{"NULL"}, {"5"}}},
        {u"SELECT TOP 2 k FROM ix ORDER BY k DESC NULLS LAST", {{"5"}, {"2"}}},
        {u"SELECT k FROM ix WHERE k >= 2 ORDER BY k DESC", {{"5"}, {"2"}}},
        {u"SELECT MAX(k) FROM ix", {{"5"}}},
        {u"SELECT MIN(k) FROM ix", {{"1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.query));
        EXPECT_EQ(Query(c.query), c.rows);
    }
    EXPECT_EQ(Query(u"SELECT MAX(k) FROM ix"), (Rows{{"5"}}));
    EXPECT_EQ(RecordsRead(), 1);
}

// TOP 0 gives no row, also over an aggregate, a grouping, DISTINCT, a join
// with a correlated sub-query per row, and as a sub-query; without it the
// same queries give rows.
TEST_F(JoinForms, TopZeroGivesNoRow) {
    const struct {
        const char16_t* query;
        Rows rows;
    } cases[] = {
        {u"SELECT TOP 0 k FROM t1", {}},
        {u"SELECT TOP 0 COUNT(*) FROM t1", {}},
        {u"SELECT TOP 0 k, COUNT(*) FROM t2 GROUP BY k", {}},
        {u"SELECT DISTINCT TOP 0 k FROM t2 ORDER BY k", {}},
        {u"SELECT TOP 0 x.k, y.w FROM t1 AS x FULL JOIN t2 AS y ON x.k = y.k WHERE x.b IN "
         u"(SELECT z.z FROM t3 AS z WHERE z.k <> x.k) ORDER BY 1",
         {}},
        {u"SELECT k FROM t3 WHERE NOT EXISTS (SELECT TOP 0 * FROM t2 WHERE t2.k = t3.k)",
         {{"2"}, {"3"}}},
        {u"SELECT k, (SELECT TOP 0 w FROM t2 WHERE t2.k = t3.k) FROM t3 ORDER BY k",
         {{"2", "NULL"}, {"3", "NULL"}}},
        // Over a FULL join beside a comma list, ordered; and DISTINCT over
        // a join nested in a FULL join.
        {u"SELECT TOP 0 1 AS c FROM t2 AS x, t2 AS y, t1 AS u FULL JOIN t3 AS v ON u.k <> v.k "
         u"ORDER BY c",
         {}},
        {u"SELECT DISTINCT TOP 0 x.k FROM t1 AS x FULL JOIN (t2 AS y CROSS JOIN t3 AS z) ON "
         u"y.k = z.k ORDER BY 1",
         {}},
        {u"SELECT TOP 1 COUNT(*) FROM t1", {{"3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.query));
        EXPECT_EQ(Query(c.query), c.rows);
    }
}

// TOP over an ORDER BY whose first item only the index ranged by the WHERE
// gives, or over an index read through an IN list: the rows of one key value
// still need the later items' order, an IN list's values come in its own
// order, so the read may not stop after TOP rows in the index's order.
TEST_F(JoinForms, TopOverAnOrderTheRangedIndexGivesOnlyInPartSortsTheRest) {
    Table(u"ix", {{u"k", qxtInt32}, {u"v", qxtInt32}}, {}, {{0}});
    Fill(u"ix", {{-3, 1}, {2, 3}, {4, 0}, {-3, 3}, {-2, 0}, {-3, 2}, {4, 5}});
    const struct {
        const char16_t* query;
        Rows rows;
    } cases[] = {
        {u"SELECT TOP 1 k, v FROM ix WHERE k > -5 ORDER BY k, v DESC", {{"-3", "3"}}},
        {u"SELECT TOP 1 k, v FROM ix WHERE k IN (-3, -2) ORDER BY 1, 2 DESC", {{"-3", "3"}}},
        {u"SELECT TOP 2 k, v FROM ix WHERE k < 0 ORDER BY k, v", {{"-3", "1"}, {"-3", "2"}}},
        {u"SELECT TOP 1 k, v FROM ix WHERE k > -5 ORDER BY k", {{"-3", "1"}}},
        // An IN list (or IN sub-query) is read one value after the other in
        // its own order, not the index's.
        {u"SELECT TOP 1 k, v FROM ix WHERE k IN (4, (-3), (-2), 4) ORDER BY 1, 2 DESC",
         {{"-3", "3"}}},
        {u"SELECT TOP 1 k, v FROM ix WHERE k IN (4, (-3), (-2), 4) ORDER BY k", {{"-3", "1"}}},
        {u"SELECT TOP 1 k FROM ix WHERE k IN ((-3), 4) ORDER BY k DESC", {{"4"}}},
        {u"SELECT TOP 2 k FROM ix WHERE k IN (SELECT v - 3 FROM ix) ORDER BY k DESC",
         {{"2"}, {"-2"}}},
        {u"SELECT k FROM ix WHERE k IN (4, (-2), 2) ORDER BY k", {{"-2"}, {"2"}, {"4"}, {"4"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.query));
        EXPECT_EQ(Query(c.query), c.rows);
    }
}

// Texts of a blank-padded column that differ only in trailing blanks are one
// value to DISTINCT and GROUP BY, as they are to a comparison.
TEST_F(JoinForms, PaddedTextsDifferingInTrailingBlanksAreOneValue) {
    // v CHAR(3): a text of 3 units, blank-padded (decimals = its width).
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"v", u"", qxtNullString, 3, 3, false);
    dictionary.FieldsDescriptor()->AddField(u"k", u"", qxtInt32, 0, 0, false);
    ASSERT_EQ(database->TableBuild(false, u"ch", u"", dictionary, tsPersistent, false), 0u);
    Fill(u"ch", {{u"b", 1}, {u"b  ", 2}, {u"a", 3}, {u"b ", 4}});
    const struct {
        const char16_t* query;
        std::vector<std::string> rows;
    } cases[] = {
        {u"SELECT DISTINCT v FROM ch", {"a", "b"}},
        {u"SELECT v, SUM(k) FROM ch GROUP BY v", {"a | 3", "b | 7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.query));
        EXPECT_EQ(normalRows(Query(c.query), false), c.rows);
    }
}

// What stays refused as the dialect has it: a qualified reference to a
// column a USING list merges, a GROUP BY item naming a select item's AS
// name, and a correlated reference from HAVING to a column that is not
// grouped.
TEST_F(JoinForms, TheDialectsRefusalsStay) {
    EXPECT_TRUE(Fails(u"SELECT x.k FROM t1 AS x JOIN t2 AS y USING (k)",
                      "Qualified selection reference of field used in using clause is not "
                      "allowed (x.k)!"));
    EXPECT_TRUE(Fails(u"SELECT x.b + 1 AS c, COUNT(*) FROM t1 AS x GROUP BY c", "Unknown column"));
    EXPECT_NE(Run(u"SELECT x.k FROM t1 AS x GROUP BY x.k HAVING EXISTS "
                  u"(SELECT * FROM t3 AS z WHERE z.k = x.b)"),
              "");
}

} // namespace qxsqlJoinDiff_test
