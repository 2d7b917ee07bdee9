/*
 * Keeps one caught exception per thread between the failing call and the check that raises it
 * again, so failures in different threads do not mix.
 */
#include "engine/sql/front/qxsqlSafeCall.h"

#include <utility>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sql/front/qxsqlException.h"

namespace {

thread_local std::exception_ptr tSafeCallException;

} // namespace

int32_t qxSqlSafeCallException() noexcept {
    tSafeCallException = std::current_exception();
    return qxSqlSafeCallFailed;
}

void qxSqlSafeCallCheck(int32_t aCode) {
    if (aCode == 0)
        return;
    // Emptied before the rethrow, so a later code cannot raise this exception again.
    if (std::exception_ptr kept = std::exchange(tSafeCallException, nullptr))
        std::rethrow_exception(kept);
    throw EqxSqlException(qxeUnexpectedException);
}
