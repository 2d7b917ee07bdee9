// The class library's exceptions.
//
// Unlike the engine's exceptions (qxllException.h) these carry a message and
// nothing else: no engine error code, no custom information. The generic
// routines raise them (BCD numbers, text and date conversions); the engine
// boundary turns them into an engine error code like any foreign exception,
// reporting the class name and the message.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "engine/ll/qxllText.h"

class ELibraryException : public std::exception {
public:
    explicit ELibraryException(std::u16string message)
        : message_(std::move(message)), what_(qxUtf16ToUtf8(message_)) {}

    const std::u16string& Message() const { return message_; }
    // The message as UTF-8.
    const char* what() const noexcept override { return what_.c_str(); }
    // The class's own name, for reports of exceptions that reach the boundary.
    virtual const char* ClassName() const { return "ELibraryException"; }

private:
    std::u16string message_;
    std::string what_;
};
