// Small helpers of the engine/db tests. Included by tests only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/db/qxdbBase.h"
#include "engine/ll/text/qxllText.h"

namespace qxdb_test {

inline std::string utf8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// The code of the database error aWork raises (1 for one without a code),
// 0 when it raises none.
inline uint32_t codeOf(const std::function<void()>& aWork) {
    try {
        aWork();
    } catch (const EqxDatabaseError& e) {
        return e.GetErrorCode() == 0 ? 1 : e.GetErrorCode();
    }
    return 0;
}

// The message of the database error aWork raises, empty when none.
inline std::string messageOf(const std::function<void()>& aWork) {
    try {
        aWork();
    } catch (const EqxDatabaseError& e) {
        return utf8(e.Message());
    }
    return "";
}

} // namespace qxdb_test
