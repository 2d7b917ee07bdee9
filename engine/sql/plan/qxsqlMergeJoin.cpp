// The merge join: an inner two-table join of a joined table expression that
// the hash join declined reads both tables in join-key order, each through
// a join index of its own or through a temporary copy of its join columns
// and record ID sorted in place, walks the two sequences in step and writes
// the cross product of every two groups of equal keys.
//
// A side's sequence, as groups:
//
//   side 0:  [1 1] [3] [5 5 5] [NULL] ...
//   side 1:  [1] [2 2] [5 5] ...
//
// The two heads are compared; the side behind moves on to its next group,
// skipping in one group every record below the other side's head. Equal
// heads write their groups' product (here 2 x 1 rows for 1 and 3 x 2 for 5)
// and both sides move on.
//
// Heads and group members compare with the comparison's own test (locale,
// letter case, trailing blanks), NULLs equal among themselves within a
// group; a key holding NULL matches nothing and only the side (or sides)
// whose head holds it moves on, so no group of the other side is skipped.
// The order each side is read in (the sort's key or the join index) must
// put the values that test finds equal side by side and in its order: a
// key compared with a tolerance, a byte array, a GUID, a text without a
// locale (whose sort follows the bytes, not the comparison) or two texts
// of different locales are left to the standard join. Every pair written
// also passes the relations themselves.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/qxllFormat.h"
#include "engine/ll/qxllText.h"
#include "engine/ll/qxllTimeout.h"
#include "engine/ll/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/plan/qxsqlHashJoin.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace {

// Records read between two cancel and time-out checks.
constexpr uint64_t kMergeCheckEvery = 1024;

std::u16string mergeCount(int64_t aValue) {
    std::string digits = std::to_string(aValue < 0 ? -aValue : aValue);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return qxUtf8ToUtf16((aValue < 0 ? "-" : "") + text);
}

std::u16string mergeMilliseconds(TqxTick aStart) {
    return qxUtf8ToUtf16(std::to_string(qxGetTickCount64() - aStart));
}

// Key types whose order a sort or an index gives as the comparison has it.
bool mergeOrderedType(TqxFieldType aType) {
    return qxSqlIsIntegerType(aType) || qxSqlIsStringType(aType) || aType == qxtCurrency ||
           aType == qxtBCD || aType == qxtFmtBCD || aType == qxtBoolean;
}

uint32_t mergeLocaleOf(const TqxLocaleDescriptor* aLocale) {
    return aLocale ? aLocale->Locale() : 0;
}

uint32_t mergeFlagsOf(const TqxLocaleDescriptor* aLocale) {
    return aLocale ? aLocale->Flags() : 0;
}

// How the values of one join column pair compare: the relation's locales
// and blank padding.
struct TMergeKeyRule {
    const TqxLocaleDescriptor* Locale0 = nullptr;
    const TqxLocaleDescriptor* Locale1 = nullptr;
    bool Pad0 = false;
    bool Pad1 = false;
};

// The outcome of comparing two keys column by column.
enum class TMergeOrder { Less, Equal, Greater, Null };

// aA against aB under the rules; Null when the first column that does not
// decide holds a NULL on either side (aNullA, aNullB say which).
TMergeOrder mergeCompare(const std::vector<TqxVariant>& aA, const std::vector<TqxVariant>& aB,
                         const std::vector<TMergeKeyRule>& aRules, bool* aNullA = nullptr,
                         bool* aNullB = nullptr) {
    for (size_t i = 0; i < aA.size(); ++i) {
        const bool nullA = aA[i].IsNull() || aA[i].IsEmpty();
        const bool nullB = aB[i].IsNull() || aB[i].IsEmpty();
        if (nullA || nullB) {
            if (aNullA)
                *aNullA = nullA;
            if (aNullB)
                *aNullB = nullB;
            return TMergeOrder::Null;
        }
        const TMergeKeyRule& r = aRules[i];
        if (qxSqlTestRelOp(roEQ, aA[i], aB[i], r.Locale0, r.Locale1, r.Pad0, r.Pad1, true))
            continue;
        return qxSqlTestRelOp(roL, aA[i], aB[i], r.Locale0, r.Locale1, r.Pad0, r.Pad1, true)
                   ? TMergeOrder::Less
                   : TMergeOrder::Greater;
    }
    return TMergeOrder::Equal;
}

// Whether two keys of one side belong to one group: every column equal
// under the comparison, or NULL in both.
bool mergeSameKey(const std::vector<TqxVariant>& aA, const std::vector<TqxVariant>& aB,
                  const std::vector<TMergeKeyRule>& aRules) {
    for (size_t i = 0; i < aA.size(); ++i) {
        const bool nullA = aA[i].IsNull() || aA[i].IsEmpty();
        const bool nullB = aB[i].IsNull() || aB[i].IsEmpty();
        if (nullA || nullB) {
            if (nullA && nullB)
                continue;
            return false;
        }
        const TMergeKeyRule& r = aRules[i];
        if (!qxSqlTestRelOp(roEQ, aA[i], aB[i], r.Locale0, r.Locale1, r.Pad0, r.Pad1, true))
            return false;
    }
    return true;
}

} // namespace

// One side of a merge join: the table read in key order (the source table
// itself or its sorted temporary copy), its key columns there, the current
// group and the first record of the next one.
struct TqxSqlMergeSide {
    TqxSqlServerTableProxy* Source = nullptr;
    TqxSqlServerTableProxy* Table = nullptr;
    std::unique_ptr<TqxSqlServerTableProxy> Temporary;
    std::vector<TqxSqlFieldProxy*> Keys;
    // The temporary copy's column of the source record ID.
    TqxSqlFieldProxy* RecNo = nullptr;
    // The source record IDs of the current group.
    TqxSqlRecPosList Group;
    std::vector<TqxVariant> Head;
    int64_t NextGroupID = 0;
    bool Exhausted = false;
    bool FastForward = false;
    bool Collect = true;

    bool OwnTable() const { return !Temporary; }
    void ReadKey(std::vector<TqxVariant>& aKey) const {
        aKey.resize(Keys.size());
        for (size_t i = 0; i < Keys.size(); ++i)
            aKey[i] = Keys[i]->GetValue(nullptr, false, Keys[i]->FType, false);
    }
    int64_t SourceID() const {
        return RecNo ? RecNo->GetValue(nullptr, false, qxtInt64, false).AsInt64()
                     : Table->GetCurrentRecordID();
    }
};

bool TqxSqlRowBuilder::ConsiderMergeJoin(bool UseIndexes, TqxSqlOuterJoinMode OuterJoinMode,
                                         const TqxSqlRowBuilderCallback& Callback, void* UserData,
                                         int64_t& RecordsRead) {
    if (!FOwnerJoin)
        return false;
    TqxSqlServerTableProxy* t0 = FSources->GetCount() > 0 ? FSources->GetItem(0)->FTable : nullptr;
    TqxSqlServerTableProxy* t1 = FSources->GetCount() > 1 ? FSources->GetItem(1)->FTable : nullptr;
    LogVerbose(u"");
    LogVerbose(u"Considering merge join");
    if (FContext && FContext->LookUpLocalIndex(qxSqlNoMergeJoinLocal) >= 0) {
        const TqxVariant disabled = FContext->GetValue(qxSqlNoMergeJoinLocal);
        if (!disabled.IsNull() && !disabled.IsEmpty() && disabled.AsBoolean()) {
            LogNormal(u"Mergejoin disabled: $SQL$NO_MERGE_JOIN = true");
            return false;
        }
    }
    if (OuterJoinMode != jmNone) {
        LogNormal(u"Mergejoin not possible with outer join.");
        return false;
    }
    if (qxSqlJoinHasNamedColumns(FOwnerJoin)) {
        LogVerbose(u"Join is natural or using -> Can't use merge join.");
        return false;
    }
    if (!UseIndexes) {
        LogVerbose(u"optimization disabled");
        return false;
    }
    if (UserData) {
        LogVerbose(u"UserData is <> nil");
        return false;
    }
    if (!FJoinCondition) {
        LogVerbose(u"No join condition");
        return false;
    }
    if (FSources->GetCount() != 2) {
        LogVerbose(u"Not a binary join");
        return false;
    }
    if (!qxSqlMergeJoinSizesFit(t0->GetRecordCount(), t1->GetRecordCount())) {
        LogVerbose(u"Mismatched table sizes - merge-joined deemed sub-optimal");
        return false;
    }
    if (t0->FIsMetaTable || t1->FIsMetaTable) {
        LogVerbose(u"One more table is a meta-table, cannot merge-join those");
        return false;
    }
    if (FJoinCondition->GetCondTermCount() != 1) {
        LogVerbose(u"More than one logical term in join condition");
        return false;
    }
    if (Callback) {
        LogVerbose(u"Loop proc assigned (not a row-producing expression)");
        return false;
    }
    TJoinSplit split;
    if (!SplitJoinConditionLogged(t0, t1, OuterJoinMode, split))
        return false;
    if (!MergeJoin(OuterJoinMode, split.relations, split.filters0, split.filters1, RecordsRead)) {
        LogVerbose(u"Simple merge join execution failed or was deemed sub-optimal");
        return false;
    }
    return true;
}

bool qxSqlMergeJoinSizesFit(uint32_t aCount0, uint32_t aCount1) {
    return uint64_t(aCount0) <= 50ull * aCount1 && uint64_t(aCount1) <= 50ull * aCount0;
}

bool qxSqlMergeJoinSubOptimal(uint32_t aOwnCount, uint32_t aOtherCount, uint32_t aOwnBefore,
                              uint32_t aOtherBefore) {
    return uint64_t(aOwnCount) > 10ull * aOtherCount && aOtherCount >= aOtherBefore / 10 &&
           aOwnCount >= aOwnBefore / 10;
}

// ---- Join indices ---------------------------------------------------------------------------------

namespace {

std::u16string mergeLocaleText(const TqxSqlIndexSegmentInfo& aSegment) {
    return aSegment.siLocale && aSegment.siLocale->Locale() != 0
               ? qxUtf8ToUtf16(std::to_string(aSegment.siLocale->Locale()))
               : std::u16string(u"no expl. locale");
}

bool mergeKeepsNulls(TqxNullBehaviour aBehaviour) {
    return aBehaviour == nbTop || aBehaviour == nbBottom || aBehaviour == nbAsAscend;
}

} // namespace

std::u16string TqxSqlRowBuilder::FindJoinIndex(TqxSqlServerTableProxy* Table,
                                               const std::vector<TqxSqlFieldProxy*>& Columns,
                                               bool& Unique, bool RequireAscending,
                                               bool MakeCurrent) {
    LogVerbose(u"Looking for existing join index");
    Unique = false;
    std::u16string found;
    for (int32_t i = 0; i < Table->GetIndexCount(); ++i) {
        const std::u16string name = Table->IndexName(i);
        // A side read through the index must be read through the table's
        // own cursor: an index kept beside the table does not serve.
        if (MakeCurrent && Table->GetIndexIndex(name) < 0)
            continue;
        TqxSqlIndexProperties properties;
        try {
            properties = qxSqlIndexProperties(Table, name);
        } catch (const EqxBaseException&) {
            continue;
        }
        if (properties.Filtered || properties.Segments.size() < Columns.size())
            continue;
        if (IsVerboseLogging()) {
            LogVerbose(u"  possible candidate key:" + name);
            std::u16string line = u" ( ";
            for (const TqxSqlIndexSegmentInfo& segment : properties.Segments)
                line += (segment.FieldNo >= 0 && segment.FieldNo < Table->FieldCount()
                             ? Table->FieldNC(segment.FieldNo)->Name()
                             : std::u16string()) +
                        u" [" + std::u16string(qxSqlNullBehaviourText(segment.NullBehaviour)) +
                        u"locale:" + mergeLocaleText(segment) + u"]";
            LogVerbose(line + u")");
        }
        bool fits = true;
        for (size_t s = 0; fits && s < Columns.size(); ++s) {
            const TqxSqlIndexSegmentInfo& segment = properties.Segments[s];
            TqxSqlServerFieldProxy* field =
                segment.FieldNo >= 0 && segment.FieldNo < Table->FieldCount()
                    ? Table->FieldNC(segment.FieldNo)
                    : nullptr;
            fits = field && field == Columns[s] && mergeKeepsNulls(segment.NullBehaviour) &&
                   (field->FType != qxtGuid || segment.IsTextKey);
            if (fits && RequireAscending) {
                const TqxLocaleDescriptor* own = field->GetLocaleDesc();
                fits = segment.Ascending;
                // A text key orders as the column compares: its locale and
                // comparison flags.
                if (fits && qxSqlIsStringType(field->FType))
                    fits = mergeLocaleOf(segment.siLocale) == mergeLocaleOf(own) &&
                           (mergeFlagsOf(segment.siLocale) |
                            (segment.IgnoreCase ? qxNORM_IGNORECASE : 0u)) == mergeFlagsOf(own);
            }
        }
        if (!fits)
            continue;
        LogVerbose(u"Found suitable join index: " + name);
        found = name;
        Unique = properties.Dups == idNone && properties.Segments.size() == Columns.size();
        if (Unique) {
            LogVerbose(u"Join index is unique");
            break;
        }
    }
    if (found.empty()) {
        LogVerbose(u"No suitable index found");
        return found;
    }
    if (MakeCurrent)
        Table->SetIndex(found);
    return found;
}

std::u16string TqxSqlRowBuilder::FindJoinRangeIndex(TqxSqlServerTableProxy* Table,
                                                    const std::vector<TqxSqlFieldProxy*>& Columns,
                                                    int32_t& Position) {
    LogVerbose(u"Looking for join range index on " + qxSqlTableDisplayName(Table));
    std::u16string found;
    for (int32_t i = 0; i < Table->GetIndexCount(); ++i) {
        const std::u16string name = Table->IndexName(i);
        TqxSqlIndexProperties properties;
        try {
            properties = qxSqlIndexProperties(Table, name);
        } catch (const EqxBaseException&) {
            continue;
        }
        if (properties.Filtered || properties.Segments.empty())
            continue;
        if (IsVerboseLogging()) {
            LogVerbose(u"  possible candidate key:" + name);
            std::u16string line = u" ( ";
            for (const TqxSqlIndexSegmentInfo& segment : properties.Segments) {
                line += segment.FieldNo >= 0 && segment.FieldNo < Table->FieldCount()
                            ? Table->FieldNC(segment.FieldNo)->Name()
                            : std::u16string();
                line += u" [";
                if (!segment.Ascending)
                    line += u", descending ";
                line += std::u16string(qxSqlNullBehaviourText(segment.NullBehaviour));
                line += segment.siLocale && segment.siLocale->Locale() != 0
                            ? u", locale:" + qxUtf8ToUtf16(std::to_string(segment.siLocale->Locale()))
                            : std::u16string(u", no expl. locale");
                line += u"]";
            }
            LogVerbose(line + u")");
        }
        const TqxSqlIndexSegmentInfo& first = properties.Segments[0];
        TqxSqlServerFieldProxy* field = first.FieldNo >= 0 && first.FieldNo < Table->FieldCount()
                                            ? Table->FieldNC(first.FieldNo)
                                            : nullptr;
        bool unique = false;
        for (size_t c = 0; field && c < Columns.size(); ++c) {
            if (Columns[c] != field || !mergeKeepsNulls(first.NullBehaviour) || !first.Ascending ||
                (field->FType == qxtGuid && !first.IsTextKey))
                continue;
            LogVerbose(u"Found suitable join range index: " + name);
            LogVerbose(u"Join field:" + field->Name());
            found = name;
            Position = int32_t(c);
            unique = properties.Dups == idNone && properties.Segments.size() == 1;
            break;
        }
        if (unique) {
            LogVerbose(u"Join index is unique");
            break;
        }
    }
    if (found.empty())
        LogVerbose(u"No suitable join range index found");
    return found;
}

// ---- Preparing a side -----------------------------------------------------------------------------

void TqxSqlRowBuilder::PrepareMergeSide(TqxSqlServerTableProxy* Table,
                                        const std::vector<TqxSqlFieldProxy*>& JoinColumns,
                                        std::vector<TqxSqlCondFactor*>& Filters,
                                        TqxSqlMergeSide& Side, int64_t& RowsRead) {
    Side.Source = Table;
    LogVerbose(u"Preparing " + qxSqlTableDisplayName(Table));
    if (Filters.empty()) {
        LogVerbose(u"No filters");
        bool unique = false;
        if (!FindJoinIndex(Table, JoinColumns, unique, true, true).empty()) {
            LogVerbose(u"Table seems to have a join index");
            Side.Table = Table;
            Side.Keys = JoinColumns;
            return;
        }
    } else if (IsVerboseLogging()) {
        LogVerbose(u"Filters:");
        for (TqxSqlCondFactor* filter : Filters)
            LogVerbose(filter->ToString());
    }
    LogVerbose(u"Table has no join index - building indirection table");
    auto* database = dynamic_cast<TqxSqlServerDatabaseProxy*>(FDatabase);
    if (!database)
        database = Table->Database();
    TqxSqlFieldDefList defs;
    for (TqxSqlFieldProxy* column : JoinColumns) {
        auto* field = static_cast<TqxSqlServerFieldProxy*>(column);
        defs.AddField(field->Name(), u"", field->FType, field->GetSize(), field->GetDecimals(), 1, 1,
                      false, dtNull, TqxVariant(), false, field->GetLocaleDesc(), nullptr);
    }
    defs.AddField(u"recno", u"", qxtInt64, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                  nullptr);
    Side.Temporary.reset(database->CreateTemporaryTableWithoutIndex(nullptr, defs));
    Side.Table = Side.Temporary.get();
    TqxSqlServerTableProxy& temp = *Side.Temporary;
    for (size_t i = 0; i < JoinColumns.size(); ++i)
        Side.Keys.push_back(temp.FieldC(int32_t(i)));
    Side.RecNo = temp.FieldC(int32_t(JoinColumns.size()));
    Table->SetIndex(u"");
    if (!Filters.empty())
        TqxSqlRowRange::ApplyFilterRange(FContext, Table, Filters, this);

    int64_t copied = 0;
    uint64_t loop = 0;
    if (const uint32_t code = database->StartTransaction(false, false, false))
        throw EqxSqlException(code);
    try {
        for (bool more = Table->First(); more; more = Table->Next()) {
            ++RowsRead;
            if (++loop % kMergeCheckEvery == 0)
                TimeoutCheck();
            bool passes = true;
            for (size_t f = 0; passes && f < Filters.size(); ++f)
                passes = Filters[f]->AsBoolean(FContext) == tsbTrue;
            if (!passes)
                continue;
            temp.Insert();
            for (size_t i = 0; i < JoinColumns.size(); ++i)
                temp.FieldNC(int32_t(i))->SetValue(
                    JoinColumns[i]->GetValue(nullptr, false, JoinColumns[i]->FType, true), false,
                    false);
            temp.FieldNC(int32_t(JoinColumns.size()))
                ->SetValue(TqxVariant(Table->GetCurrentRecordID()), false, false);
            temp.Post(false);
            ++copied;
        }
        database->Commit();
    } catch (...) {
        database->AbortTransaction();
        throw;
    }
    Table->ClearRange();
    LogVerbose(u"Rows copied:" + qxIntToStr(int32_t(std::min<int64_t>(copied, INT32_MAX))));

    // The copy into the order of its join columns, each under its locale.
    std::unique_ptr<TqxIndexDescriptor> index = TqxIndexDescriptor::CreateStandalone(
        0, u"SortIndex", 0, &TqxCompKeyDescriptor::StaticClass());
    index->SetDups(idAll);
    auto& key = static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor());
    for (size_t i = 0; i < JoinColumns.size(); ++i) {
        TqxKeyFieldDescriptor* field =
            key.Add(int32_t(i), &TqxExtTextKeyFieldDescriptor::StaticClass());
        field->SetNullBehaviour(nbTop);
        if (const TqxLocaleDescriptor* locale = JoinColumns[i]->GetLocaleDesc();
            locale && locale->Locale() != 0) {
            TqxLocaleDescriptor* own = field->AddLocaleDescriptor();
            own->SetLocale(locale->Locale());
            own->SetFlags(locale->Flags());
        }
    }
    TqxSqlAbstractCursor* cursor = temp.GetCursor();
    const uint32_t code = cursor ? cursor->stcSortRecords(*index) : qxeCapabilityNotSupported;
    if (code != 0)
        throw EqxSqlException(code);
}

// ---- Walking the two sides ------------------------------------------------------------------------

namespace {

// The side's group from its current record: the records whose key equals
// the head's, and with aFastForward also every record below aOtherKey (or
// holding NULL where the two keys are not yet told apart) on the way; the side stays on the first record after the
// group (NextGroupID, 0 at the end).
void collectMergeGroup(TqxSqlMergeSide& aSide, bool aFastForward,
                       const std::vector<TqxVariant>& aOtherKey,
                       const std::vector<TMergeKeyRule>& aRules, uint64_t& aLoop) {
    const int64_t head = aSide.Table->GetCurrentRecordID();
    if (head == 0)
        throw EqxInternalSQLException("Assertion failure");
    aSide.Group.Clear();
    aSide.Group.Add(aSide.SourceID());
    aSide.ReadKey(aSide.Head);
    std::vector<TqxVariant> key;
    for (;;) {
        if (!aSide.Table->Next()) {
            aSide.NextGroupID = 0;
            return;
        }
        if (++aLoop % kMergeCheckEvery == 0)
            TimeoutCheck();
        aSide.ReadKey(key);
        bool belongs = mergeSameKey(key, aSide.Head, aRules);
        if (!belongs && aFastForward) {
            // A record below the other side's head, or one whose own key
            // holds NULL first, cannot match it or anything after it.
            bool ownNull = false;
            const TMergeOrder order = mergeCompare(key, aOtherKey, aRules, &ownNull);
            belongs = order == TMergeOrder::Less || (order == TMergeOrder::Null && ownNull);
        }
        if (!belongs) {
            aSide.NextGroupID = aSide.Table->GetCurrentRecordID();
            return;
        }
        aSide.Group.Add(aSide.SourceID());
    }
}

// Moves the side to its next group (exhausted at the end); a side read
// through its own table is positioned there again when rows were written
// from it.
void advanceMergeSide(TqxSqlMergeSide& aSide, bool aWrote) {
    aSide.Collect = true;
    if (aSide.NextGroupID == 0) {
        aSide.Exhausted = true;
        return;
    }
    if (aWrote && aSide.OwnTable()) {
        aSide.Table->ClearNoRecordFlag();
        if (aSide.Table->GetRecordByID(aSide.NextGroupID, qxltNoLock) != 0)
            aSide.Exhausted = true;
    }
}

} // namespace

bool TqxSqlRowBuilder::MergeJoin(TqxSqlOuterJoinMode OuterJoinMode,
                                 std::vector<TqxSqlCondFactor*>& Relations,
                                 std::vector<TqxSqlCondFactor*>& FiltersT0,
                                 std::vector<TqxSqlCondFactor*>& FiltersT1, int64_t& RecordsRead) {
    TqxSqlServerTableProxy* t0 = FSources->GetItem(0)->FTable;
    TqxSqlServerTableProxy* t1 = FSources->GetItem(1)->FTable;
    LogVerbose(u"Preparing for possible merge join");
    // A build without an owning SELECT has no WHERE: no outer filters.
    auto* select = dynamic_cast<IqxSqlRowBuilderSelect*>(FOwnerSelect);
    if (TqxSqlCondExp* where = select ? select->WhereCondition() : nullptr;
        where && IsVerboseLogging())
        LogVerbose(u"Outer filter expression: " + where->ToString());
    const auto codePage = [](TqxSqlServerTableProxy* aTable) -> uint16_t {
        TqxSqlAbstractCursor* cursor = aTable->GetCursor();
        TqxBaseTableDescriptor* table = cursor ? cursor->TableDescriptor() : nullptr;
        return table ? table->UsedStorageCodePage() : 0;
    };
    if (codePage(t0) != codePage(t1)) {
        LogVerbose(u"Codepages of tables don't match. Can't merge join.");
        return false;
    }
    const uint32_t before0 = t0->GetRecordCount();
    const uint32_t before1 = t1->GetRecordCount();
    if (IsVerboseLogging()) {
        LogVerbose(u"Simple outer join between " + qxSqlTableDisplayName(t0) + u" and " +
                   qxSqlTableDisplayName(t1));
        LogVerbose(qxSqlTableDisplayName(t0) + u" - Rows in table:" + mergeCount(before0));
        LogVerbose(qxSqlTableDisplayName(t1) + u" - Rows in table:" + mergeCount(before1));
    }
    std::vector<TqxSqlFieldProxy*> columns0, columns1;
    std::vector<TMergeKeyRule> rules;
    for (TqxSqlCondFactor* relation : Relations) {
        TqxSqlFieldProxy* c0 = nullptr;
        TqxSqlFieldProxy* c1 = nullptr;
        if (!RelationColumns(relation, t0, t1, c0, c1))
            return false;
        auto* s0 = static_cast<TqxSqlServerFieldProxy*>(c0);
        auto* s1 = static_cast<TqxSqlServerFieldProxy*>(c1);
        if (s0->GetPhysicalSize() != s1->GetPhysicalSize() || s0->FType != s1->FType) {
            LogVerbose(u"Join field types are no exact match. Can't use merge join");
            return false;
        }
        TMergeKeyRule rule{s0->GetLocaleDesc(), s1->GetLocaleDesc(), s0->GetDecimals() != 0,
                           s1->GetDecimals() != 0};
        // The sort and the join index order texts by their locale: the
        // comparison must use that same one on both sides.
        const bool text = qxSqlIsStringType(s0->FType);
        if (!mergeOrderedType(s0->FType) ||
            (text && (mergeLocaleOf(rule.Locale0) == 0 ||
                      mergeLocaleOf(rule.Locale0) != mergeLocaleOf(rule.Locale1) ||
                      mergeFlagsOf(rule.Locale0) != mergeFlagsOf(rule.Locale1)))) {
            LogVerbose(u"Join fields are not ordered as they compare. Can't use merge join");
            return false;
        }
        columns0.push_back(c0);
        columns1.push_back(c1);
        rules.push_back(rule);
    }
    if (IsVerboseLogging()) {
        LogVerbose(u"Join attributes:");
        for (size_t i = 0; i < columns0.size(); ++i)
            LogVerbose(u" " + static_cast<TqxSqlServerFieldProxy*>(columns0[i])->Name() + u" and " +
                       static_cast<TqxSqlServerFieldProxy*>(columns1[i])->Name());
        LogVerbose(u"");
    }
    int64_t rowsRead = 0;
    const TqxTick start = qxGetTickCount64();
    CollectJoinOuterFilters(OuterJoinMode, t0, t1, columns0, columns1, FiltersT0, FiltersT1);

    TqxSqlMergeSide side0, side1;
    // The source tables leave the join on no index and without ranges,
    // whatever happens.
    struct TRestore {
        TqxSqlServerTableProxy* t0;
        TqxSqlServerTableProxy* t1;
        ~TRestore() {
            for (TqxSqlServerTableProxy* t : {t0, t1}) {
                try {
                    t->ClearRange();
                    t->SetIndex(u"");
                } catch (...) {
                }
            }
        }
    } restore{t0, t1};
    PrepareMergeSide(t0, columns0, FiltersT0, side0, rowsRead);
    LogVerbose(u"");
    PrepareMergeSide(t1, columns1, FiltersT1, side1, rowsRead);
    LogVerbose(u"");

    // A side read through its own table beside a far smaller filtered
    // copy of the other is better left to the nested loop.
    const uint32_t count0 = side0.Table->GetRecordCount();
    const uint32_t count1 = side1.Table->GetRecordCount();
    if ((side1.OwnTable() && qxSqlMergeJoinSubOptimal(count1, count0, before1, before0)) ||
        (side0.OwnTable() && qxSqlMergeJoinSubOptimal(count0, count1, before0, before1))) {
        t0->ClearRange();
        t1->ClearRange();
        return false;
    }
    LogNormal(u"");
    LogNormal(u"Merge join");
    LogNormal(u"");
    LogNormal(u"Prep-time:" + mergeMilliseconds(start));
    RecordsRead = std::min<int64_t>(RecordsRead + rowsRead, 2147483647);
    LogNormal(u"Records read:" + mergeCount(rowsRead));

    // The rows go through the row handler: its count and limit hold, and
    // a limit waiting for an order the merge join does not give is off.
    LimitReached = false;
    RecordsWritten = 0;
    FRecordRead = 0;
    RowHandler = [this](void* aUserData) { return HandleRow(aUserData); };
    if (LimitDependsOnMatchingSort)
        Limit = -1;
    SortedState = ssUnordered;

    side0.Exhausted = !side0.Table->First();
    side1.Exhausted = !side1.Table->First();
    uint64_t loop = 0;
    while (!side0.Exhausted && !side1.Exhausted && !LimitReached) {
        if (++loop % kMergeCheckEvery == 0)
            TimeoutCheck();
        if (side0.Collect)
            collectMergeGroup(side0, side0.FastForward, side1.Head, rules, loop);
        if (side1.Collect)
            collectMergeGroup(side1, side1.FastForward, side0.Head, rules, loop);
        side0.Collect = side1.Collect = false;
        side0.FastForward = side1.FastForward = false;
        bool null0 = false, null1 = false;
        const TMergeOrder order = mergeCompare(side0.Head, side1.Head, rules, &null0, &null1);
        if (order == TMergeOrder::Null) {
            // A key holding NULL matches nothing: only its side moves on.
            if (null0)
                advanceMergeSide(side0, false);
            if (null1)
                advanceMergeSide(side1, false);
            continue;
        }
        if (order == TMergeOrder::Less) {
            side0.FastForward = true;
            advanceMergeSide(side0, false);
            continue;
        }
        if (order == TMergeOrder::Greater) {
            side1.FastForward = true;
            advanceMergeSide(side1, false);
            continue;
        }
        for (int32_t a = 0; a < side0.Group.FCount && !LimitReached; ++a) {
            t0->GetRecordByIDDirect(side0.Group.Item(a));
            for (int32_t b = 0; b < side1.Group.FCount && !LimitReached; ++b) {
                t1->GetRecordByIDDirect(side1.Group.Item(b));
                bool passed = true;
                for (size_t r = 0; passed && r < Relations.size(); ++r)
                    passed = Relations[r]->AsBoolean(FContext) == tsbTrue;
                if (passed)
                    RowHandler(nullptr);
            }
        }
        advanceMergeSide(side0, true);
        advanceMergeSide(side1, true);
    }
    LogNormal(u"Elapsed:" + mergeMilliseconds(start));
    LogNormal(u"Records written:" + mergeCount(RecordsWritten));
    LogNormal(u"");
    return true;
}
