// Text helpers shared by the node classes of every SQL subsystem: safe
// names, SQL type texts, reserved words, quotes, and the temporary-table
// name checks of CREATE TABLE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sd/descriptors/qxsdTypes.h"

struct TTokenRecord;

// A copy in which every character outside blank, ! # $ % & ( ) + - . 0-9 @
// A-Z [ ] ^ _ a-z { } ~ is replaced by "_".
std::u16string qxSqlSafeName(std::u16string_view aText);
// The SQL type text with a leading blank (" INT", " NVARCHAR(20)",
// " DECIMAL(10, 2)", " FLOAT(2)" ...).
std::u16string qxSqlTypeName(TqxFieldType aFieldType, int32_t aDecimals, int32_t aSize);
// Whether the text is a reserved keyword of the scanner.
bool qxSqlIsReservedWord(std::u16string_view aText);
// The 1-based position of the first aChar in aText, 0 when absent.
int32_t qxSqlCharPos(char16_t aChar, std::u16string_view aText);
// The parts before and after the first aChar; without one, the first part
// is empty and the second the whole text.
void qxSqlSplitAtChar(char16_t aChar, std::u16string_view aText, std::u16string& aBefore,
                      std::u16string& aAfter);
// Without the first and last character when the text starts with a single
// or double quote and ends with the same one (inner doubled quotes stay).
std::u16string qxSqlUnquote(std::u16string_view aText);
// EqxInternalSQLException unless the token's unquoted text starts with
// "###" (global) or "#" (local).
void qxSqlCheckGlobalTempName(const TTokenRecord* aToken);
void qxSqlCheckLocalTempName(const TTokenRecord* aToken);
