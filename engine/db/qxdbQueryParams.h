// The parameters of a statement data set as the engine takes them, and the
// output values back.
#pragma once

#include "engine/db/dataset/qxdsParams.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxComponent_BCB;

// One entry per parameter, in order: name, kind one to one, the engine type
// of the parameter's type and size (the size: a wide text's length, 8 for a
// 64-bit integer, 16 for a GUID, else the parameter's data size) and the
// value in the engine's field image (UTF-8 texts; a BCD with 16 units and 4
// decimals; a BLOB the bytes of its byte array), empty for a null value.
// aHasOutput: some parameter is an output, input-output or result one.
TqxSqlParamList qxQueryParamList(const TqxParams& aParams, bool& aHasOutput);

// Every output, input-output and result parameter takes its value from the
// list: its image read as the entry's type, or Null for an empty one. A list
// of another length or with an entry of another kind raises 9986 "Invalid
// parameter." for aComponent.
void qxQueryParamOutputs(const TqxComponent_BCB* aComponent, TqxParams& aParams,
                         const TqxSqlParamList& aList);
