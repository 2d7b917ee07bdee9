// The safe-call convention of the SQL layer's interfaces (value lists, the
// descriptive interface of SQL functions): an operation returns a result
// code instead of letting an exception out; the exception it caught waits
// in the calling thread's slot until the caller raises it again with
// qxSqlSafeCallCheck. So the failure crosses the interface as a code and
// reaches the statement as the exception it was, message and engine code
// included.
#pragma once

#include <cstdint>
#include <exception>

// The failure code of a safe call (E_UNEXPECTED); callers test for non-zero.
inline constexpr int32_t qxSqlSafeCallFailed = static_cast<int32_t>(0x8000FFFF);

// Keeps the exception being handled in the calling thread's slot (the one
// kept before is dropped) and returns qxSqlSafeCallFailed. Only inside a
// catch block.
int32_t qxSqlSafeCallException() noexcept;

// Runs aCall; 0 when it returned, else qxSqlSafeCallException().
template <class TCall>
int32_t qxSqlSafeCall(TCall&& aCall) noexcept {
    try {
        aCall();
        return 0;
    } catch (...) {
        return qxSqlSafeCallException();
    }
}

// Nothing for 0. For any other code: raises the exception the calling
// thread's slot keeps (emptying the slot), or, when it keeps none, an
// EqxSqlException with qxeUnexpectedException.
void qxSqlSafeCallCheck(int32_t aCode);
