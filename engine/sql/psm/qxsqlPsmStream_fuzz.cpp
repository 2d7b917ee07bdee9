// Fuzz target: an input is a compiled-node stream from outside (the BLOB of
// a stored routine or trigger) read with every node class of the language;
// only engine exceptions may come out. A stream that reads is written
// again: that image reads back, leaves nothing unread and writes the same
// bytes once more.
//
// The corpus is seeded with the records of statements that name every
// procedural node class (qxsqlPsmFuzzSeeds.h), written into the first
// corpus folder when it lacks them.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sql/psm/qxsqlPsmFuzzSeeds.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

void check(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

// The bytes of aNode's record, or empty when it has no stored form.
std::vector<uint8_t> bytesOf(const TqxSqlNode& aNode) {
    try {
        return qxTestNodeBytes(aNode);
    } catch (const EqxBaseException&) {
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qxTestSetPsmBuilders();
    if (const char* folder = qxpFuzzCorpusFolder(*argc, *argv))
        for (const TqxPsmTestSeed& seed : qxTestPsmNodeSeeds())
            qxpWriteFuzzSeed(folder, seed.name, seed.bytes.data(), seed.bytes.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    std::unique_ptr<TqxSqlNode> node;
    try {
        node = qxTestReadNode(input);
    } catch (const EqxBaseException&) {
        return 0;
    } catch (const ErtlException&) {
        return 0;
    }
    const std::vector<uint8_t> image = bytesOf(*node);
    if (image.empty())
        return 0;
    std::unique_ptr<TqxSqlNode> again = qxTestReadNode(image);
    check(bytesOf(*again) == image);
    return 0;
}
