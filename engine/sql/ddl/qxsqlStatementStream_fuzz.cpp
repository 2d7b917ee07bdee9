// Fuzz target: an input is a compiled-node stream from outside (the BLOB of
// a stored view or routine) read with the node classes up to the
// definitions library (data changes, transactions, ASSERT TABLE, queries
// and below); only engine exceptions may come out. A stream that reads is
// written again: that image reads back equal, leaves nothing unread and
// writes the same bytes once more.
//
// The corpus is seeded with the records of statements of every form written
// into the first corpus folder when it lacks them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/ddl/qxsqlDdlRegistration.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

void checkStream(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

const char16_t* const kSeedStatements[] = {
    u"INSERT INTO t DEFAULT VALUES",
    u"INSERT INTO db.\"u.dat\" (a, b) VALUES (1, 'x'), (DEFAULT, NULL), (-2 * 3, f(a))",
    u"INSERT INTO t (a, b) SELECT x, y FROM u WHERE z > 1",
    u"UPDATE db.t x SET a = DEFAULT, t.b = b + 1, c = NULL WHERE id = 12",
    u"DELETE FROM \"publikacje.dat\" WHERE id = 7",
    u"START TRANSACTION SNAPSHOT",
    u"COMMIT",
    u"ROLLBACK",
    u"ASSERT TABLE a = TABLE b IGNORE ORDER",
};

void writeSeeds(const char* aFolder) {
    int n = 0;
    for (const char16_t* sql : kSeedStatements) {
        TqxQueryScript s = qxTestCompileQuery(sql);
        if (!s.block || s.block->GetCount() != 1)
            continue;
        const std::vector<uint8_t> bytes = qxTestNodeBytes(*s.block->GetStatement(0));
        qxpWriteFuzzSeed(aFolder, "seed-statement-" + std::to_string(n++), bytes.data(),
                         bytes.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qxTestSetEngineBuilders();
    qxRegisterSqlDdlClasses();
    if (const char* folder = qxpFuzzCorpusFolder(*argc, *argv))
        writeSeeds(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TqxStaticMemoryStream input(const_cast<uint8_t*>(data), int64_t(size));
    TqxSqlPSMReader reader(input);
    std::unique_ptr<TqxSqlNode> node;
    try {
        node.reset(reader.ReadNode(nullptr));
    } catch (const EqxBaseException&) {
        return 0;
    }
    checkStream(node != nullptr);

    std::vector<uint8_t> image;
    try {
        image = qxTestNodeBytes(*node);
    } catch (const EqxBaseException&) {
        return 0;
    }
    TqxStaticMemoryStream again(image.data(), int64_t(image.size()));
    TqxSqlPSMReader rereader(again);
    std::unique_ptr<TqxSqlNode> copy(rereader.ReadNode(nullptr));
    checkStream(rereader.Remaining() == 0);
    checkStream(copy->Equals(node.get()) && node->Equals(copy.get()));
    checkStream(qxTestNodeBytes(*copy) == image);
    return 0;
}
