// A count, for the whole process, of the changes that can change what
// binding a SQL statement finds: table structures, the stored code, views,
// the session's table passwords, a transaction rolled back, and every SQL
// statement run other than a plain query. The SQL engine reuses a bound
// statement it kept only while the count is what it was read as before the
// statement was bound.
#pragma once

#include <atomic>
#include <cstdint>

inline std::atomic<uint64_t> qxCatalogChangeCount{0};

inline uint64_t qxCatalogChanges() {
    return qxCatalogChangeCount.load(std::memory_order_acquire);
}

inline void qxCatalogChanged() {
    qxCatalogChangeCount.fetch_add(1, std::memory_order_acq_rel);
}
