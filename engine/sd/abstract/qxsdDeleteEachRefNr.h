// Deleting a list of records one at a time: the abstract cursor's list
// delete, and the SQL table proxy's over a table that its cursor does not
// delete by lists.
#pragma once

#include <cstdint>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"

// Deletes the records of aRefNrs in order through aDeleteOne (record number
// -> code), passing over one gone since the list was made (qxeRecordDeleted,
// answered or raised). aTaken: the records gone through; aDeleted: those
// deleted. The first other failure ends the list with its code (aTaken then
// stands on the failed record); another exception goes on up.
template <typename TDeleteOne>
uint32_t qxsdDeleteEachRefNr(const int64_t* aRefNrs, int32_t aCount, int32_t& aTaken,
                             int32_t& aDeleted, TDeleteOne&& aDeleteOne) {
    aTaken = 0;
    aDeleted = 0;
    for (; aTaken < aCount; ++aTaken) {
        uint32_t code;
        try {
            code = aDeleteOne(aRefNrs[aTaken]);
        } catch (const EqxBaseException& e) {
            if (e.GetErrorCode() != qxeRecordDeleted)
                throw;
            code = qxeRecordDeleted;
        }
        if (code == qxeRecordDeleted)
            continue;
        if (code != 0)
            return code;
        ++aDeleted;
    }
    return 0;
}
