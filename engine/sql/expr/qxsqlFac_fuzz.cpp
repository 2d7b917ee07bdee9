// Fuzz target: an input is the byte array of a BLOB parameter from a
// client, read as a typed-value envelope when it carries the envelope's
// mark. Only the stream reader's error may come out of a damaged envelope,
// and a read never looks past the bytes given (AddressSanitizer sees to it:
// the input is copied into a buffer of exactly its size).
#include <cstdint>
#include <string>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

void check(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

void writeSeed(const char* aFolder, const char* aName, const TqxVariant::TBytes& aBytes) {
    qxpWriteFuzzSeed(aFolder, aName, aBytes.data(), aBytes.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (const char* folder = qxpFuzzCorpusFolder(*argc, *argv)) {
        writeSeed(folder, "seed-short-string",
                  {6, 5, 'q', 'x', 'e', 'n', 'v', 2, 23, 2, 3, 'a', 'b', 'c'});
        writeSeed(folder, "seed-int-2-bytes", {6, 5, 'q', 'x', 'e', 'n', 'v', 3, 8, 0});
        writeSeed(folder, "seed-int-4-bytes", {6, 6, 'q', 'x', 'e', 'n', 'v', '!', 4, 15, 0, 0, 0});
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    const TqxVariant::TBytes bytes(aData, aData + aSize);
    if (!qxSqlIsParmEnvelope(bytes))
        return 0;
    std::string text;
    bool hasText = false;
    try {
        const TqxFieldType type = qxSqlReadParmEnvelope(bytes, text, hasText);
        check(int(type) >= 0 && int(type) < qxFieldTypeCount);
        check(text.size() <= bytes.size());
        check(hasText == !text.empty());
    } catch (const EReadError&) {
    }
    return 0;
}
