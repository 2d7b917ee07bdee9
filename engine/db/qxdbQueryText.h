// The SQL text a query sends: its named parameters (":name", or ':"a name"')
// become positional "?" in the order they appear, and the names are
// collected for the query's parameter list.
//
// The text is scanned once, left to right. Line comments ("--" or "//" up to
// a carriage return or line feed) and block comments ("/*" ... "*/", which
// nest) are copied unchanged; so are quoted sections, which begin with a
// single or double quote and end only at the same quote character (a doubled
// one, an escaped quote, closes and opens again); nothing inside either is a
// parameter. "::" stays. Any other colon starts a parameter: the name is the
// text between double quotes right after the colon, or the characters up to
// a tab, line feed, carriage return, blank, one of ( ) * + , - / ; < = >, or
// the end of the text. The colon becomes "?" and the name (with its quotes)
// is removed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text to send; with aNames, each parameter's name is appended to it, one
// entry per occurrence, in the order of the "?"s.
std::u16string qxRewriteQueryParams(std::u16string_view aText, std::vector<std::u16string>* aNames);

// The provider's text: every "?" outside quotes and comments becomes a named
// parameter, ":P1", ":P2" and so on from left to right.
std::u16string qxNameQueryPlaceholders(std::u16string_view aText);

// The one table a SELECT or DELETE reads from, an UPDATE or an INSERT
// changes (a quoted name without its quotes); empty when the statement names
// several tables (a list or a join), a derived table or none.
std::u16string qxQueryTableName(std::u16string_view aText);

// One item of a statement's ORDER BY: a column name (the last part of a
// qualified one) or a position in the select list (from 1), and its
// direction.
struct TqxQueryOrderItem {
    std::u16string name;
    int position = 0;
    bool descending = false;
};
// The items of the statement's last ORDER BY outside parentheses; empty when
// there is none or it orders by an expression.
std::vector<TqxQueryOrderItem> qxQueryOrderBy(std::u16string_view aText);
