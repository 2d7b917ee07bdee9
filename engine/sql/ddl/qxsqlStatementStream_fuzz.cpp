// Fuzz target: an input is a compiled-node stream from outside (the BLOB of
// a stored view or routine) read with the node classes up to the
// definitions library (table, index, view, alias, assembly, trigger and
// routine definitions, data changes, transactions, ASSERT TABLE, queries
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

#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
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
    u"CREATE TABLE db.t BLOCKSIZE 8 DEFAULT LOCALE 1045 IGNORE WIDTH (a AUTOINC(2, 3) PRIMARY "
    u"KEY, b VARCHAR(10) CODEPAGE 1250 DEFAULT 'x' NOT NULL CHECK (b > 'a') REFERENCES u (k) ON "
    u"DELETE CASCADE, UNIQUE (a, b), FOREIGN KEY (b) REFERENCES m (p), LIKE s)",
    u"CREATE TABLE t2 (x) AS (SELECT a FROM t) WITH NO DATA",
    u"CREATE UNIQUE INDEX ix ON t (a DESC, b LOCALE 1045 IGNORE SYMBOLS NULLS LAST)",
    u"DROP INDEX IF EXISTS db.t.ix",
    u"DROP TABLE db.t",
    u"ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 4 NOT NULL",
    u"ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (a) REFERENCES u (b) ON DELETE CASCADE",
    u"ALTER TABLE t ALTER a CAST VARCHAR(20) COLLATE 'y' IGNORE WIDTH RESTRICT",
    u"ALTER TABLE t ALTER a CAST AS BIGINT IGNORE",
    u"ALTER TABLE t ALTER a RENAME TO b RESTRICT",
    u"ALTER TABLE t DROP COLUMN IF EXISTS a",
    u"CREATE ALIAS a FROM 'c:\\data' ENFORCE",
    u"ALTER ALIAS a SET NAME TO b",
    u"DROP ALIAS a",
    u"DROP TRIGGER IF EXISTS db.tr",
    u"DROP ROUTINE r NORESTRICT",
    u"CREATE NET ASSEMBLY x FROM 'p'",
    u"DROP ASSEMBLY x",
    u"CREATE VIEW v (a, b) DESCRIPTION 'x' AS SELECT p, q FROM t",
    u"DROP VIEW IF EXISTS v",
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
    qxTestSetDdlBuilders();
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
