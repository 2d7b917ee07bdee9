// The locale of a table about to be created: for a handler of the table
// component's OnCreateTable, which sees the new dictionary, so that the
// callers of the component need not know the dictionary's descriptors.
#pragma once

#include <cstdint>

class TqxDataDictionary;

// The table's texts compare and are stored by the Windows locale aLocale
// (0x0415 Polish: code page 1250); 0 removes the table's own locale.
void qxdbSetDictionaryLocale(TqxDataDictionary& aDictionary, uint32_t aLocale);
