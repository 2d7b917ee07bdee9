// Running ASSERT TABLE a = TABLE b [IGNORE ORDER].
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/ddl/qxsqlAssertion.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace {

// A value as the difference message shows it.
std::u16string assertText(const TqxVariant& aValue) {
    // Execute treats null and empty alike, so both get the same text here.
    if (aValue.IsNull() || aValue.IsEmpty())
        return u"<null>";
    // A value that cannot be converted must not replace the difference being reported with a
    // conversion error.
    try {
        return aValue.AsString();
    } catch (const ErtlException&) {
        return u"<cannot convert to string>";
    }
}

} // namespace

// Returns 0 when the tables match and reports any mismatch by exception; the live-result flag,
// cursor and row counters are left as the caller passed them.
int32_t TqxSqlAssertion::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                 int32_t&) {
    // The node's own database wins over the context's. The cast gives null both for a missing
    // database and for one of another kind, so a single test covers both.
    auto* database = dynamic_cast<TqxSqlServerDatabaseProxy*>(
        FDatabase ? FDatabase : (Context ? Context->FDataBase : nullptr));
    if (!database)
        RaiseStatementError(u"ASSERT TABLE without a database");
    const auto open = [&](const TTokenRecord* aToken, const std::u16string& aName) {
        std::unique_ptr<TqxSqlServerTableProxy> table(
            database->TableByName(this, u"", aName, u"", somReadOnly, false, u""));
        if (!table)
            RaiseUnableToOpenTable(aName, TokenLocationText(aToken));
        return table;
    };
    // Each table is owned by its pointer, so the first is released if opening the second throws.
    std::unique_ptr<TqxSqlServerTableProxy> table1 = open(FTableName1, GetTableName1Str());
    std::unique_ptr<TqxSqlServerTableProxy> table2 = open(FTableName2, GetTableName2Str());
    // This has to come first, because the loops below index both tables by the first one's field
    // count.
    if (table1->FieldCount() != table2->FieldCount())
        throw EqxSqlTestException(u"Column counts differ");
    for (int32_t p = 0; p < table1->FieldCount(); ++p) {
        TqxSqlServerFieldProxy* field1 = table1->FieldC(p);
        TqxSqlServerFieldProxy* field2 = table2->FieldC(p);
        if (field1->Name() != field2->Name())
            throw EqxSqlTestException(qxFormat("The names of column #%d differs (%s <> %s)", int(p),
                                               field1->Name(), field2->Name()));
        if (field1->FType != field2->FType)
            throw EqxSqlTestException(
                qxFormat("The type of column #%d (%s) differs", int(p), field1->Name()));
        if (field1->GetSize() != field2->GetSize())
            throw EqxSqlTestException(
                qxFormat("The size of column #%d (%s) differs", int(p), field1->Name()));
    }
    // The new copy is made before reset deletes the table it is read from. From here on, row
    // numbers in messages count sorted rows, not stored ones.
    if (FIgnoreOrder) {
        table1.reset(table1->CopySortedOnAllFields(this));
        table2.reset(table2->CopySortedOnAllFields(this));
    }
    int64_t rows1 = 0;
    int64_t rows2 = 0;
    // An empty table starts with false here, so two empty tables skip all the loops and pass with
    // 0 rows each.
    bool more1 = table1->First() && !table1->Eof();
    bool more2 = table2->First() && !table2->Eof();
    while (more1 && more2) {
        // Counted before the values are compared, so rows are reported from 1 while fields are
        // reported from 0: a first row with n = 1 against n = 2 gives "field 0 (n) differs in row
        // 1 (1 vs 2)".
        ++rows1;
        ++rows2;
        for (int32_t p = 0; p < table1->FieldCount(); ++p) {
            TqxSqlServerFieldProxy* field1 = table1->FieldC(p);
            TqxSqlServerFieldProxy* field2 = table2->FieldC(p);
            const TqxVariant value1 = field1->GetValue(Context, false, qxtBoolean, false);
            const TqxVariant value2 = field2->GetValue(Context, false, qxtBoolean, false);
            const bool null1 = value1.IsNull() || value1.IsEmpty();
            const bool null2 = value2.IsNull() || value2.IsEmpty();
            // Two nulls count as equal here and never reach the relational test.
            if (null1 && null2)
                continue;
            // A null on one side only is already a difference, and the short circuit keeps it out
            // of qxSqlTestRelOp.
            if (null1 != null2 ||
                !qxSqlTestRelOp(roEQ, value1, value2, field1->GetLocaleDesc(),
                                field2->GetLocaleDesc(), field1->GetDecimals() != 0,
                                field2->GetDecimals() != 0, false))
                throw EqxSqlTestException(qxFormat(
                    "Value of field %d (%s) differs in row %lld (%s vs %s)", int(p), field1->Name(),
                    (long long)rows1, assertText(value1), assertText(value2)));
        }
        // Both tables advance before the loop condition is tested, so the longer one already
        // stands on its first unmatched row. With 3 rows against 4, the loop ends at 3 and 3 with
        // more2 true, and the second counting loop brings rows2 to 4.
        more1 = table1->Next() && !table1->Eof();
        more2 = table2->Next() && !table2->Eof();
    }
    // Whichever has rows left is only counted on.
    for (; more1; more1 = table1->Next() && !table1->Eof())
        ++rows1;
    for (; more2; more2 = table2->Next() && !table2->Eof())
        ++rows2;
    if (rows1 != rows2)
        throw EqxSqlTestException(
            qxFormat("Number of rows differ. Table %s has %lld rows whereas table %s has %lld rows",
                     table1->FName, (long long)rows1, table2->FName, (long long)rows2));
    return 0;
}
