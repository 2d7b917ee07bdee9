/*
 * Keeps table pointers in one name-sorted list behind a padlock, which Lock leaves held until the
 * caller's Unlock, while Contains takes it only for its own search.
 */
#include "engine/server/tables/qxsrTableMapper.h"

#include "engine/server/tables/qxsrServerTable.h"

TqxTableMapper::TqxTableMapper() {
    tmMappings.SetSorted(true);
    tmMappings.SetDuplicates(dupError);
    // Case is ignored, so "##Tmp" and "##TMP" are one name.
    tmMappings.SetCaseSensitive(false);
}

TqxTableMapper::~TqxTableMapper() {
    TqxPadlockGuard guard(tmPadlock);
    while (tmMappings.Count() > 0) {
        const int32_t last = tmMappings.Count() - 1;
        auto* table = static_cast<TqxServerRootTable*>(tmMappings.Objects(last));
        // The entry leaves the list before Free, so a table whose Free throws is not met again by
        // the loop.
        tmMappings.Delete(last);
        try {
            table->Free();
        } catch (...) {
            // The next table is freed all the same; the failure is logged.
            table->srtConvertException(std::current_exception());
        }
    }
}

TStringList& TqxTableMapper::Lock() {
    tmPadlock.Lock();
    return tmMappings;
}

void TqxTableMapper::Unlock() {
    tmPadlock.Unlock();
}

int32_t TqxTableMapper::Contains(std::u16string_view aName) {
    TqxPadlockGuard guard(tmPadlock);
    // The padlock is let go on return, so the index holds only until the list next changes.
    return tmMappings.IndexOf(aName);
}

TqxServerRootTable* TqxTableMapper::Find(std::u16string_view aName) const {
    int32_t index = 0;
    if (!tmMappings.Find(aName, index))
        return nullptr;
    return static_cast<TqxServerRootTable*>(tmMappings.Objects(index));
}
