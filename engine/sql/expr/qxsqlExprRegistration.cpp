#include "engine/sql/expr/qxsqlExprRegistration.h"

#include <mutex>

#include "engine/sql/front/qxsqlPSMStream.h"

void qxRegisterSqlExprClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        qxRegisterSqlNodeClasses();
        // The value and comparison routines hold no classes; the expression
        // nodes register here as they come.
    });
}
