/*
 * Keeps three things in step: the list of expression node classes, what the compiled-node stream
 * finds by name, and the seeds of the fuzz target. The first test compares names, order and
 * registered records. The second looks for each class name in the seed bytes, then reads every
 * seed back and writes it again. Both reach the registration routine, the second through the seed
 * builder.
 */
#include "engine/sql/expr/qxsqlExprRegistration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlExprFuzzSeeds.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlExprRegistration_test {

TEST(SqlExprRegistration, TheNodeClassesInTheirOrder) {
    qxRegisterSqlExprClasses();
    // These are the names as streams store them, so a changed spelling here means that streams
    // already written no longer name a known class. Case counts too: TqxSQLStringLiteral has its
    // SQL in capitals, unlike its neighbours.
    const std::vector<std::string> expected = {"TqxSqlAggregate",
                                               "TqxSqlAllOrAnyClause",
                                               "TqxSqlBlobLiteral",
                                               "TqxSqlBooleanLiteral",
                                               "TqxSqlCondExp",
                                               "TqxSqlCondFactor",
                                               "TqxSqlCondTerm",
                                               "TqxSqlCPBetween",
                                               "TqxSqlCPExists",
                                               "TqxSqlCPIn",
                                               "TqxSqlCPIs",
                                               "TqxSqlCPLike",
                                               "TqxSqlCPMatch",
                                               "TqxSqlCPSimple",
                                               "TqxSqlCPUnique",
                                               "TqxSqlDateLiteral",
                                               "TqxSqlFacAgg",
                                               "TqxSqlFacColumn",
                                               "TqxSqlFacCond",
                                               "TqxSqlFacFunc",
                                               "TqxSqlFacLit",
                                               "TqxSqlFacParm",
                                               "TqxSqlFacSub",
                                               "TqxSqlFloatLiteral",
                                               "TqxSqlGuidLiteral",
                                               "TqxSqlInSimple",
                                               "TqxSqlInSub",
                                               "TqxSqlIntegerLiteral",
                                               "TqxSqlIntervalLiteral",
                                               "TqxSqlsfCase",
                                               "TqxSqlsfCast",
                                               "TqxSqlsfCharLen",
                                               "TqxSqlsfCoalesce",
                                               "TqxSqlsfExtract",
                                               "TqxSqlsfNullIf",
                                               "TqxSqlNullLiteral",
                                               "TqxSqlsfOctetLen",
                                               "TqxSqlsfPosition",
                                               "TqxSqlsfSubString",
                                               "TqxSqlsfSystemRow",
                                               "TqxSqlsfTrim",
                                               "TqxSqlSimpleExpression",
                                               "TqxSqlSimpleExpressionList",
                                               "TqxSqlSimpleWhenClause",
                                               "TqxSqlSimpleWhenClauseList",
                                               "TqxSQLStringLiteral",
                                               "TqxSqlTerm",
                                               "TqxSqlTimeLiteral",
                                               "TqxSqlTimestampLiteral",
                                               "TqxSqlUnicodeLiteral",
                                               "TqxSqlWhenClause",
                                               "TqxSqlWhenClauseList",
                                               "TqxSqlCompareFlags"};
    std::vector<std::string> names;
    for (const TqxSqlNode::ClassRefType* nodeClass : qxSqlExprNodeClasses()) {
        names.push_back(u8(nodeClass->ClassName()));
        // Compares addresses, not names: another class record registered under the same name would
        // fail here.
        EXPECT_EQ(qxSqlFindPSMClass(nodeClass->ClassName()), nodeClass) << names.back();
    }
    // Whole vectors are compared, so a missing, extra, doubled or moved class fails alike.
    EXPECT_EQ(names, expected);
    // The list alone cannot show that these are absent, since a class can be registered outside
    // it, as the field reference is. The lookup itself has to come back empty.
    for (const char16_t* name : {u"TqxSqlCPContains", u"TqxSqlFullTextSearchTerm",
                                 u"TqxSqlFullTextSearchFactor", u"TqxSqlCPIsNullFilterOnField"})
        EXPECT_EQ(qxSqlFindPSMClass(name), nullptr) << u8(name);
}

// The node-stream fuzz target starts from seeds that name every registered
// class: the class name's record (its length, then its characters) is in
// some seed.
TEST(SqlExprRegistration, TheFuzzSeedsNameEveryRegisteredClass) {
    const std::vector<TqxTestSeed> seeds = qxTestExprNodeSeeds();
    // The seeds are plain names and byte vectors by now, so freeing the hub does not touch them.
    qxFreeServerWideResolverHub();
    for (const TqxSqlNode::ClassRefType* nodeClass : qxSqlExprNodeClasses()) {
        const std::string name = u8(nodeClass->ClassName());
        // The leading length byte keeps a short name from matching inside a longer one.
        // TqxSqlSimpleExpression gives 22 and its characters, while TqxSqlSimpleExpressionList is
        // stored with 26, so the list's seed does not count for the expression. One byte holds
        // lengths up to 255.
        std::vector<uint8_t> record = {uint8_t(name.size())};
        record.insert(record.end(), name.begin(), name.end());
        bool found = false;
        for (const TqxTestSeed& seed : seeds)
            found = found || std::search(seed.bytes.begin(), seed.bytes.end(), record.begin(),
                                         record.end()) != seed.bytes.end();
        EXPECT_TRUE(found) << name;
    }
    // Each seed reads back as a tree that writes the same bytes, except
    // those holding nodes without a stored form.
    std::vector<std::string> refused;
    // A reader that drops or defaults a field shows up as differing bytes, even though the read
    // itself succeeded.
    for (const TqxTestSeed& seed : seeds) {
        // Each seed gets a fresh statement, so nothing read from one seed can affect the next.
        TqxTestPlainStatement statement(nullptr);
        try {
            TqxSqlNode* node = readNode(seed.bytes, &statement);
            EXPECT_EQ(writeNode(*node), seed.bytes) << seed.name;
        } catch (const EqxBaseException&) {
            // An EqxBaseException from either the read or the second write lands here. Any other
            // exception type leaves the loop and fails the test.
            refused.push_back(seed.name);
        }
    }
    qxFreeServerWideResolverHub();
    // The names come in seed order, so the subqueries stand before the parameter record, which is
    // added last. A seed that newly fails to read, or one of these two starting to succeed, breaks
    // the comparison.
    EXPECT_EQ(refused, (std::vector<std::string>{"seed-subqueries", "seed-parameter"}));
    // The seed builder silently skips a script that does not parse and stops a script at the first
    // tree it cannot write, so a lower limit is needed to notice losses. With everything built
    // there are 40: 35 from the value lists, 2 conditions and 3 made singly. Losing the 13
    // literals would leave 27 and fail.
    EXPECT_GE(seeds.size(), 30u);
}

} // namespace qxsqlExprRegistration_test
