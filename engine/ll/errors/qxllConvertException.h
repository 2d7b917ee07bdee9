// Exception conversion at the engine boundary.
//
// Operations that cross the engine's boundary (public operations of server
// objects, SQL statements, proxies, filter and cipher engines) let no
// exception escape: they catch whatever was raised and turn it into an engine
// error code plus a text that carries everything needed to raise an
// equivalent engine exception later on the same thread. The text goes into
// the calling thread's last-error slot, where the next code-only engine
// exception of the same code takes it, so converting and raising again
// reproduces the first exception's message, custom information and exception
// data.
//
// By the kind of exception object:
//   an engine exception (IqxException) with a code   that code; its text and
//                                                    custom information as tags
//                                                    (empty when it had no text)
//   an engine exception without a code               qxeExceptionWithoutCode, its message
//   an operating-system error (std::system_error)    qxeOSError, its message and the
//                                                    tags OSError,
//                                                    Exception.Class,
//                                                    Exception.Message
//   out of memory (std::bad_alloc)                   qxeInsufficientMemory, empty text
//   anything else (any std::exception, any thrown    qxeUnexpectedException, "Unexpected
//   object)                                          exception object raised:
//                                                    [class] message" and the
//                                                    tags Exception.Class and
//                                                    Exception.Message
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class TqxBaseLog;
class IqxExceptionData;

// Converts aException (any thrown object) into an engine error code, leaves
// code and text in the calling thread's last-error slot and, when aLog is
// given, writes the entry "Exception Cvt: <message>" to it. aDataSource, when
// given, adds its own values to the error's exception data; aPeerVersion is
// the version for the data's text form (0: the thread's current client
// version). A failure of the data source or of the log passes on.
uint32_t qxConvertException(std::exception_ptr aException, TqxBaseLog* aLog = nullptr,
                            IqxExceptionData* aDataSource = nullptr, uint32_t aPeerVersion = 0);

// The class name and the message of a thrown object: the demangled C++ class
// name (the run-time library's classes carry the original's names), and the
// engine exception's full message or what() for other exceptions; an object
// that is no std::exception has an empty message.
void qxExceptionClassAndMessage(std::exception_ptr aException, std::u16string& aClassName,
                                std::u16string& aMessage);
