// Fuzz target: an input is a compiled-node stream from outside (the BLOB of
// a stored view or routine) read with the query node classes and those of
// the libraries below; only engine exceptions may come out. A stream that
// reads is written again: that image reads back equal, leaves nothing
// unread and writes the same bytes once more.
//
// The corpus is seeded with the records of queries of every form (set
// operators, joins with ON and USING, derived tables, table functions,
// GROUP BY and ORDER BY with their options, TOP, INTO) and with a SELECT
// record of the older layouts, written into the first corpus folder when it
// lacks them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/query/qxsqlQueryTestSupport.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

void check(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

const char16_t* const kSeedQueries[] = {
    u"SELECT a FROM t",
    u"SELECT DISTINCT TOP 3, 2 r.a AS x, COUNT(*) n, t.* FROM d.t1 AS r LEFT OUTER JOIN t2"
    u" USING (k) NATURAL RIGHT JOIN (SELECT c FROM t3) AS q, TABLE(f(1, 'x')) AS fx,"
    u" t4 CROSS JOIN t5 z, d.t6 AS s (a, b) WHERE r.a IN (SELECT b FROM u)"
    u" GROUP BY r.a COLLATE 'pl' IGNORE KANA TYPE, b HAVING COUNT(*) > 1"
    u" ORDER BY 1 DESC NULLS LAST, r.a COLLATE 'pl' IGNORE CASE NO NULLS",
    u"SELECT a FROM t UNION ALL SELECT a FROM u INTERSECT ALL (SELECT a FROM w)"
    u" EXCEPT SELECT a FROM v",
    u"SELECT TOP 5 PERCENT * INTO db.t FROM (t1 JOIN t2 ON t1.a = t2.a) x",
    u"select rola,count(*) as n from \"instytucje.dat\" as i,\"rola_instytucji.dat\" as r"
    u" where i.id=r.instytucje_id group by rola order by rola",
};

void writeSeeds(const char* aFolder) {
    int n = 0;
    for (const char16_t* sql : kSeedQueries) {
        TqxQueryScript s = qxTestCompileQuery(sql);
        if (s.query() == nullptr)
            continue;
        const std::vector<uint8_t> bytes = qxTestNodeBytes(*s.query());
        const std::string name = "seed-query-" + std::to_string(n++);
        qxpWriteFuzzSeed(aFolder, name, bytes.data(), bytes.size());
        if (n == 1) {
            // The same SELECT in the layout before the TOP fields: the
            // literal count (3) in the marker's place, nothing after field 8.
            std::vector<uint8_t> old = qxTestNodeBytes(*s.select());
            const size_t marker = 1 + 4 + 1 + 12 + 1;
            old[marker] = 3;
            old[marker + 1] = old[marker + 2] = old[marker + 3] = 0;
            old.resize(old.size() - 6);
            qxpWriteFuzzSeed(aFolder, "seed-old-select", old.data(), old.size());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qxTestSetQueryBuilders();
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
    check(node != nullptr);

    std::vector<uint8_t> image;
    try {
        image = qxTestNodeBytes(*node);
    } catch (const EqxBaseException&) {
        // A node that refuses to be written (a parameter) refuses every time.
        return 0;
    }
    TqxStaticMemoryStream again(image.data(), int64_t(image.size()));
    TqxSqlPSMReader rereader(again);
    std::unique_ptr<TqxSqlNode> copy(rereader.ReadNode(nullptr));
    check(rereader.Remaining() == 0);
    check(copy->Equals(node.get()) && node->Equals(copy.get()));
    check(qxTestNodeBytes(*copy) == image);
    return 0;
}
