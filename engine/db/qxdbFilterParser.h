// The filter-text parser and the locate builder: how a data set's filter
// text, and the keys of a Locate or Lookup, become the CANExpr block that the
// engine evaluates next to the data.
//
// Filter texts:
//
//   condition  := term { "or" term }
//   term       := factor { "and" factor }
//   factor     := "not" factor | "(" condition ")" | comparison
//   comparison := operand ( op operand | "is" [ "not" ] "null" )
//   op         := "=" | "<>" | "<" | ">" | "<=" | ">="
//   operand    := field | "[" field name "]" | 'text' | number
//
// Keywords and field names are matched without regard to case; a field name
// is a run of letters, digits and "_" (any non-ASCII character counts as a
// letter), or anything but "]" between brackets. A field becomes its number
// (the definition's FieldNo, else its place from 1) and its name. A text
// literal stands between apostrophes, a doubled apostrophe standing for one,
// and goes into the block in the thread's code page; one that ends in "*"
// compares only its part before the "*" (the compare's partial length, in
// bytes) unless the no-partial option is set, when the "*" is an ordinary
// character. Numbers are integers (32 or 64 bits) or decimals with a ".",
// with an optional leading "-". The case-insensitive option sets the flag of
// every compare node.
//
// Every failure is EqxBaseException 10051 "Invalid Filter" (qxeInvalidFilter)
// with the reason and the position (1-based, in characters) where it was
// found. A text nested deeper than qxCANExprMaxDepth, or whose block would
// be larger than 65,535 bytes, is refused the same way; the parser never
// recurses deeper than that bound.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/db/dataset/qxdsFieldDef.h"
#include "engine/sd/keys/qxsdCANExpr.h"

// The block of aText (empty for a text of blanks only). aCodePage is the code
// page of the text literals (the thread's, qxThreadLocaleCodePage, when -1).
TqxCANExpr qxParseFilterText(std::u16string_view aText, TqxFilterOptions aOptions,
                             const TqxFieldDefs& aFieldDefs, int32_t aCodePage = -1);

// The block that finds a record by its keys, aKeyValues being one value or
// an array of variants (TqxVarType::Array): one field is compared for
// equality with the value (the array's first element), several fields each
// with the element at its place (extra elements are ignored), joined by
// "and"; a null key value asks for a null field. With loCaseInsensitive every
// compare ignores case; with loPartialKey the last compare is partial (a text
// key compares as the beginning of the field). Each constant takes its
// field's type. A missing value (an empty array, a single value for several
// fields, fewer elements than fields) raises 10051.
TqxCANExpr qxBuildLocateExpr(const std::vector<TqxField*>& aFields, const TqxVariant& aKeyValues,
                             TqxLocateOptions aOptions, int32_t aCodePage = -1);
