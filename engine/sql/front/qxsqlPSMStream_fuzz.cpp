// Fuzz target: an input is a compiled-node stream from outside (the BLOB of
// a stored routine or view). It is read with the library's node classes and
// the tests' own (a statement with a field of every kind, a leaf); only
// engine exceptions may come out, and a failed read leaves no node behind.
// A stream that reads is written again: that image reads back equal, leaves
// nothing unread and writes the same bytes once more.
//
// The corpus is seeded with a small tree, the same tree in old records
// without markers, and deep nesting, written into the first corpus folder
// when it lacks them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTestNodes.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

void check(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

std::vector<uint8_t> write(const TqxSqlNode& aNode) {
    TqxMemoryStream stream;
    TqxSqlPSMWriter writer(stream);
    writer.WriteNode(&aNode);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

void writeSeed(const char* aFolder, const char* aName, const std::vector<uint8_t>& aBytes) {
    qxpWriteFuzzSeed(aFolder, aName, aBytes.data(), aBytes.size());
}

// A statement in old records without markers (so of version 1, without
// its version-2 field), with a list of one column and a leaf.
std::vector<uint8_t> oldRecords() {
    std::vector<uint8_t> bytes;
    auto add = [&](std::initializer_list<int> aBytes) {
        for (int b : aBytes)
            bytes.push_back(uint8_t(b));
    };
    auto name = [&](const std::string& aName) {
        bytes.push_back(uint8_t(aName.size()));
        bytes.insert(bytes.end(), aName.begin(), aName.end());
    };
    name("TqxTestNodeStatement");
    add({0, 0, 0, 0, 1, 0, 0, 0, 'q', 0, 5, 0, 0, 0, 1, 1});
    name("TqxSqlNodeList");
    add({1, 0, 0, 0});
    name("TqxSqlColumn");
    add({1, 0, 0, 0, 'a', 1});
    name("TqxTestLeaf");
    add({1, 'x', 9});
    return bytes;
}

std::unique_ptr<TqxTestNodeStatement> deepTree(int aDepth) {
    auto statement = std::make_unique<TqxTestNodeStatement>(nullptr);
    TqxSqlNodeList* list = statement->items_ = new TqxSqlNodeList(statement.get());
    for (int level = 3; level <= aDepth; ++level)
        list = static_cast<TqxSqlNodeList*>(list->Add(new TqxSqlNodeList(list)));
    return statement;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    registerTestNodeClasses();
    if (const char* folder = qxpFuzzCorpusFolder(*argc, *argv)) {
        writeSeed(folder, "seed-small-tree", write(*makeSmallTestTree()));
        writeSeed(folder, "seed-old-records", oldRecords());
        writeSeed(folder, "seed-deep", write(*deepTree(64)));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int before = gLiveTestNodes;
    TqxStaticMemoryStream input(const_cast<uint8_t*>(data), int64_t(size));
    TqxSqlPSMReader reader(input);
    std::unique_ptr<TqxSqlNode> node;
    try {
        node.reset(reader.ReadNode(nullptr));
    } catch (const EqxBaseException&) {
        check(gLiveTestNodes == before);
        return 0;
    }
    check(node != nullptr && reader.FVersion == qxSqlPSMVersion1);

    const std::vector<uint8_t> image = write(*node);
    TqxStaticMemoryStream again(const_cast<uint8_t*>(image.data()), int64_t(image.size()));
    TqxSqlPSMReader rereader(again);
    std::unique_ptr<TqxSqlNode> copy(rereader.ReadNode(nullptr));
    check(rereader.Remaining() == 0);
    check(copy->Equals(node.get()) && node->Equals(copy.get()));
    check(write(*copy) == image);
    node.reset();
    copy.reset();
    check(gLiveTestNodes == before);
    return 0;
}
