// The layer's update error: a failure while generic update machinery applies
// changes through a data set's provider support, with its message, the code
// of the error before it (0 for none) and its own code.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/db/dataset/qxdsDataSetError.h"

class EqxUpdateError : public EqxDataSetError {
public:
    EqxUpdateError(std::u16string_view aMessage, int aPreviousError, int aErrorCode)
        : EqxDataSetError(aMessage), previousError_(aPreviousError), errorCode_(aErrorCode) {}
    // The update error of a failure the layer raised: it keeps that failure's
    // message (prefix and code included, once), text and code.
    EqxUpdateError(const EqxDataSetError& aError, int aPreviousError, int aErrorCode)
        : EqxDataSetError(aError), previousError_(aPreviousError), errorCode_(aErrorCode) {}
    int PreviousError() const { return previousError_; }
    int UpdateErrorCode() const { return errorCode_; }

private:
    int previousError_;
    int errorCode_;
};
