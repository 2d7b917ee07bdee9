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
std::u16string qxRewriteQueryParams(std::u16string_view aText,
                                    std::vector<std::u16string>* aNames);
