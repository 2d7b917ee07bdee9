// The engine's exception for failed calls of the operating system made by the
// storage and the server: the base of their file and temporary-storage
// exceptions, raised through qxCreateOSErrorException and its kin so that the
// message carries the action, the system's text and its error number.
#pragma once

#include "engine/ll/threads/qxllTimeout.h"

QX_DECLARE_EXCEPTION(EqxServerOSException, EqxServerException);
