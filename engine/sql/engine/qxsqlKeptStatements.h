// Prepared statements kept after their statements were freed, one list per
// database proxy: a later preparation of the same text on that database
// takes one instead of parsing the text again. A kept tree is unbound (it
// holds no table open, so that no change of a table waits for it); its next
// run binds it again, as a prepared statement's run does after its tables
// were asked to close.
//
// Only a single plain query is kept (TqxSqlStatement decides which), and a
// kept statement is taken only while everything its binding read is as it
// was: the text, the SQL engine, the proxy's default database, the client's
// default locale, the count of option changes, and the catalog change count
// (qxsdCatalogChanges.h) read before it was bound. One taken is no longer
// kept: two statements never share one. At most kCapacity are kept, the
// one kept longest ago going first; they all go with the proxy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"

class TqxLocaleDescriptor;
class TqxSqlBlock;
class TqxSqlServerDatabaseProxy;
class TTokenList;

class TqxSqlKeptStatements final : public TqxObject {
public:
    // What a kept statement was bound under; equal keys bind alike.
    struct TKey {
        std::u16string Text;
        const void* Engine = nullptr;
        std::u16string DefaultDatabase;
        const TqxLocaleDescriptor* Locale = nullptr;
        uint64_t Options = 0;
        // The catalog change count read before the statement was bound.
        uint64_t Catalog = 0;
        bool operator==(const TKey&) const = default;
    };
    // A kept statement: its text (the tokens point into it), tokens and
    // bound tree, and what building and binding it counted, in bytes.
    struct TEntry {
        TKey Key;
        std::unique_ptr<std::u16string> WideQuery;
        std::unique_ptr<TTokenList> Tokens;
        std::unique_ptr<TqxSqlBlock> Root;
        uint64_t PreparedBytes = 0;
        TEntry();
        TEntry(TEntry&&) noexcept;
        TEntry& operator=(TEntry&&) noexcept;
        ~TEntry();
    };
    static constexpr size_t kCapacity = 16;

    TqxSqlKeptStatements();
    ~TqxSqlKeptStatements() override;

    // The proxy's list, made on first demand.
    static TqxSqlKeptStatements& Of(TqxSqlServerDatabaseProxy& aProxy);
    // The proxy's list, nullptr when it has none.
    static TqxSqlKeptStatements* Find(TqxSqlServerDatabaseProxy& aProxy);

    // Keeps the entry; one of the same key goes, and the one kept longest
    // ago past kCapacity.
    void Keep(TEntry aEntry);
    // Takes the entry of aKey into aEntry: false when none is kept. Entries
    // bound before the current catalog change count go.
    bool Take(const TKey& aKey, TEntry& aEntry);
    size_t Count();

private:
    std::mutex fLock;
    // Oldest first.
    std::vector<TEntry> fEntries;
};
