// The data-set layer's small types: states, fetch modes and answers, data
// events, error actions and the bookmark flag of a record buffer.
#pragma once

#include <cstdint>

#include "engine/ll/values/qxllTypes.h"

// What a data set is doing. Browse to opening are the states a caller sees;
// set-key belongs to indexed data sets; calculated fields, filter, new value,
// old value and internal calculation are temporary states entered around one
// step (TqxDataSetTempState) and never announced.
enum TqxDataSetState : uint8_t {
    dsInactive,
    dsBrowse,
    dsEdit,
    dsInsert,
    dsSetKey,
    dsCalcFields,
    dsFilter,
    dsNewValue,
    dsOldValue,
    dsBlockRead,
    dsInternalCalc,
    dsOpening
};
using TqxDataSetStates = TqxSet<TqxDataSetState, 12>;

// The states in which a record is being edited.
inline constexpr TqxDataSetStates qxDataSetEditModes{dsEdit, dsInsert, dsSetKey};
// The states in which field values may be written.
inline constexpr TqxDataSetStates qxDataSetWriteModes{
    dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsInternalCalc};

// Which record the fetch step reads: the cursor's, the one after it or the
// one before it.
enum TqxGetMode : uint8_t { gmCurrent, gmNext, gmPrior };

// The fetch step's answer: a record, the beginning, the end, or a failure the
// caller did not ask to be raised.
enum TqxGetResult : uint8_t { grOK, grBOF, grEOF, grError };

// How Resync refills the ring: rmExact insists on the cursor's record (else
// "Record not found"); rmCenter puts it in the middle of the window instead of
// at the active record's place.
enum TqxResyncMode : uint8_t { rmExact, rmCenter };
using TqxResyncModes = TqxSet<TqxResyncMode, 2>;

// What a data event tells. The info that travels with it: the field for a
// field change, the window's shift in rows for a scroll (negative when the
// window moved forward), 0 otherwise.
enum TqxDataEvent : uint8_t {
    deFieldChange,
    deRecordChange,
    deDataSetChange,
    deDataSetScroll,
    deLayoutChange,
    deUpdateRecord,
    deUpdateState,
    deCheckBrowseMode,
    dePropertyChange
};

// What an error event's handler asks for: raise the error, stop silently
// (EAbort), or run the step again.
enum TqxDataAction : uint8_t { daFail, daAbort, daRetry };

// Where a record buffer stands: on a record, or at the beginning or the end
// (a buffer being appended), or inserted before the record whose bookmark it
// holds.
enum TqxBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

// A record buffer of the ring: GetRecordSize bytes and whatever the data set
// keeps after them, made and freed by the data set's own steps.
using TqxRecordBuffer = uint8_t*;
