/*
 * Sets the locale of a data dictionary or removes it with 0; the descriptor is added when missing
 * and changed in place when present.
 */
#include "engine/db/qxdbTableLocale.h"

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

void qxdbSetDictionaryLocale(TqxDataDictionary& aDictionary, uint32_t aLocale) {
    if (aLocale == 0) {
        aDictionary.RemoveLocaleDescriptor();
        return;
    }
    TqxLocaleDescriptor* locale = aDictionary.LocaleDescriptor();
    if (locale == nullptr)
        locale = aDictionary.AddLocaleDescriptor();
    locale->SetLocale(aLocale);
}
