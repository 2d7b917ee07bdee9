/*
 * Stores prepared statements in a list owned by the database proxy and hands them out again by
 * key. Keep appends an entry and Take moves one out, so ownership passes through the list without
 * copying. Both change the list under one lock and drop outdated entries on the way.
 */
#include "engine/sql/engine/qxsqlKeptStatements.h"

#include <utility>

#include "engine/sd/abstract/qxsdCatalogChanges.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

// Defined here because the header only forward-declares the token list and block types, which
// unique_ptr must see complete to delete.
TqxSqlKeptStatements::TEntry::TEntry() = default;
TqxSqlKeptStatements::TEntry::TEntry(TEntry&&) noexcept = default;
TqxSqlKeptStatements::TEntry& TqxSqlKeptStatements::TEntry::operator=(TEntry&&) noexcept = default;
// The tree before the tokens and the text it points into.
TqxSqlKeptStatements::TEntry::~TEntry() {
    Root.reset();
    Tokens.reset();
    WideQuery.reset();
}

TqxSqlKeptStatements::TqxSqlKeptStatements() = default;
TqxSqlKeptStatements::~TqxSqlKeptStatements() = default;

TqxSqlKeptStatements& TqxSqlKeptStatements::Of(TqxSqlServerDatabaseProxy& aProxy) {
    if (TqxSqlKeptStatements* kept = Find(aProxy))
        return *kept;
    auto kept = std::make_unique<TqxSqlKeptStatements>();
    TqxSqlKeptStatements& result = *kept;
    aProxy.KeptStatements = std::move(kept);
    return result;
}

TqxSqlKeptStatements* TqxSqlKeptStatements::Find(TqxSqlServerDatabaseProxy& aProxy) {
    return static_cast<TqxSqlKeptStatements*>(aProxy.KeptStatements.get());
}

void TqxSqlKeptStatements::Keep(TEntry aEntry) {
    // What goes is freed outside the lock: freeing a tree closes tables.
    std::vector<TEntry> gone;
    {
        std::lock_guard<std::mutex> guard(fLock);
        // Only the text is compared, so an entry with the same text but another locale or option
        // count is replaced too.
        for (size_t i = 0; i < fEntries.size(); ++i) {
            if (fEntries[i].Key.Text == aEntry.Key.Text) {
                // Moving out first leaves null pointers in the slot, so the shift done by erase
                // frees no tree under the lock.
                gone.push_back(std::move(fEntries[i]));
                fEntries.erase(fEntries.begin() + ptrdiff_t(i));
                break;
            }
        }
        // A replacement in a full list leaves 15 entries, so the oldest is not dropped as well.
        if (fEntries.size() >= kCapacity) {
            gone.push_back(std::move(fEntries.front()));
            fEntries.erase(fEntries.begin());
        }
        fEntries.push_back(std::move(aEntry));
    }
}

bool TqxSqlKeptStatements::Take(const TKey& aKey, TEntry& aEntry) {
    // Declared before the guard, so its entries are destroyed after the lock is released.
    std::vector<TEntry> gone;
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(fLock);
        const uint64_t catalog = qxCatalogChanges();
        // Walking down keeps the indices still to visit valid after an erase.
        for (size_t i = fEntries.size(); i-- > 0;) {
            TEntry& entry = fEntries[i];
            // A key read at count 7 when the count is now 8 matches nothing, and entries from 7
            // are dropped.
            const bool match = !found && entry.Key == aKey && aKey.Catalog == catalog;
            if (!match && entry.Key.Catalog == catalog)
                continue;
            if (match) {
                aEntry = std::move(entry);
                found = true;
            } else {
                gone.push_back(std::move(entry));
            }
            fEntries.erase(fEntries.begin() + ptrdiff_t(i));
        }
    }
    return found;
}

size_t TqxSqlKeptStatements::Count() {
    std::lock_guard<std::mutex> guard(fLock);
    return fEntries.size();
}
