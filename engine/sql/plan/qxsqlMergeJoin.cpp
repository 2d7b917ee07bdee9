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
// Both sides are read in the order of one key per join column: the same
// key-field type, size, locale and comparison flags on either side (the
// locale the comparison itself applies: the column's, or the other
// column's where this one has none), NULLs first. Each side's comparison
// engine is the key engine of that order over the side's records: of the
// sort's key for a copy, of the join index for a side read through one. A
// side whose index orders otherwise than the other side's key (another
// locale, case ignored, NULLs last, a prefix) is copied and sorted instead.
// Heads, group members and the fast-forward compare through these engines,
// so the walk follows exactly the order the sides were read in; values the
// comparison finds equal are equal keys (a key sets apart at most what the
// comparison sets apart, the copy of a blank-padded text loses its trailing
// blanks as the comparison does), and every pair of two equal groups is
// written only when the relations themselves hold for it. NULL orders
// below every value, and equal heads holding NULL write nothing.
//
// Columns compared with a tolerance (floating point, dates and times) and
// columns no key orders (BLOBs, intervals) are left to the standard join.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"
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

// Types compared with a tolerance: equality is not a key's equality.
bool mergeToleranceType(TqxFieldType aType) {
    return aType == qxtSingle || aType == qxtDouble || aType == qxtExtended || aType == qxtDate ||
           aType == qxtTime || aType == qxtDateTime;
}

// Types a key orders so that values the comparison finds equal are equal
// keys.
bool mergeKeyedType(TqxFieldType aType) {
    switch (aType) {
    case qxtBoolean:
    case qxtChar:
    case qxtWideChar:
    case qxtCurrency:
    case qxtBCD:
    case qxtFmtBCD:
    case qxtByteArray:
    case qxtGuid:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
        return true;
    default:
        return qxSqlIsIntegerType(aType);
    }
}

bool mergeTextType(TqxFieldType aType) {
    return aType == qxtChar || aType == qxtWideChar || aType == qxtShortString ||
           aType == qxtNullString || aType == qxtWideString;
}

bool mergeByteText(TqxFieldType aType) {
    return aType == qxtChar || aType == qxtShortString || aType == qxtNullString;
}

uint32_t mergeLocaleOf(const TqxLocaleDescriptor* aLocale) {
    return aLocale ? aLocale->Locale() : 0;
}

uint32_t mergeFlagsOf(const TqxLocaleDescriptor* aLocale) {
    return aLocale ? aLocale->Flags() : 0;
}

} // namespace

// The key of one join column on both sides: the comparison's locale and
// flags (0: none), and per side whether its text is blank-padded (the
// comparison cuts the trailing blanks of a padded side).
struct TqxSqlMergeKeyRule {
    uint32_t Locale = 0;
    uint32_t Flags = 0;
    bool Pad[2] = {false, false};
};

// One side of a merge join: the table read in key order (the source table
// itself through its join index, or its sorted temporary copy), its key
// columns there, its comparison engine, the current group and the first
// record of the next one.
struct TqxSqlMergeSide {
    int32_t Number = 0;
    const std::vector<TqxSqlMergeKeyRule>* Rules = nullptr;
    // A join index may serve (no padded text among the key columns, and
    // not refused for ordering otherwise than the other side).
    bool AllowIndex = true;
    TqxSqlServerTableProxy* Source = nullptr;
    TqxSqlServerTableProxy* Table = nullptr;
    std::unique_ptr<TqxSqlServerTableProxy> Temporary;
    std::vector<TqxSqlServerFieldProxy*> Keys;
    // The temporary copy's column of the source record ID.
    TqxSqlFieldProxy* RecNo = nullptr;
    // The join index the side is read through.
    std::u16string IndexName;
    // The comparison over the side's records (the join index's key-field
    // engines, made in the dictionary's own layer: the SQL engine reaches no
    // storage engine), its dictionary, and the comparison buffer: a record
    // of this side holding the other side's key values.
    std::unique_ptr<TqxDataDictionary> CompareDictionary;
    std::unique_ptr<TqxCompositeKeyLayout> CompareLayout;
    std::vector<uint8_t> CompareBuffer;
    // The group head: a copy of its record, and whether its key holds NULL.
    std::vector<uint8_t> Head;
    bool HeadNull = false;
    // The source record IDs of the current group.
    TqxSqlRecPosList Group;
    int64_t NextGroupID = 0;
    bool Exhausted = false;
    bool FastForward = false;
    bool Collect = true;

    bool OwnTable() const { return !Temporary; }
    int32_t KeyCount() const { return int32_t(Keys.size()); }
    int64_t SourceID() const {
        return RecNo ? RecNo->GetValue(nullptr, false, qxtInt64, false).AsInt64()
                     : Table->GetCurrentRecordID();
    }
    // Two records of this side on the join fields, as the join index
    // orders them: nulls first (last with InvertNull), then each key-field
    // engine on the fields' bytes; -1, 0 or 1.
    int Compare(const uint8_t* aA, const uint8_t* aB) const {
        return CompareLayout->CompareRecords(aA, aB, KeyCount());
    }
    // Back to nothing prepared (the source left on no index).
    void Reset() {
        if (OwnTable() && Table)
            Table->SetIndex(u"");
        Table = nullptr;
        Temporary.reset();
        Keys.clear();
        RecNo = nullptr;
        IndexName.clear();
        CompareLayout.reset();
        CompareDictionary.reset();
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

namespace {

// The index of a side's copy in key order ("SortIndex") and of its
// comparison engine ("CompareIndex"): one key field per join column, in
// the comparison's locale, NULLs first, letter case as the locale has it.
std::unique_ptr<TqxIndexDescriptor> mergeIndex(std::u16string_view aName,
                                               const std::vector<TqxSqlMergeKeyRule>& aRules) {
    std::unique_ptr<TqxIndexDescriptor> index =
        TqxIndexDescriptor::CreateStandalone(0, aName, 0, &TqxCompKeyDescriptor::StaticClass());
    index->SetDups(idAll);
    auto& key = static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor());
    for (size_t i = 0; i < aRules.size(); ++i) {
        TqxKeyFieldDescriptor* field =
            key.Add(int32_t(i), &TqxExtTextKeyFieldDescriptor::StaticClass());
        field->SetNullBehaviour(nbTop);
        if (aRules[i].Locale != 0) {
            TqxLocaleDescriptor* own = field->AddLocaleDescriptor();
            own->SetLocale(aRules[i].Locale);
            own->SetFlags(aRules[i].Flags);
        }
    }
    return index;
}

// The side's comparison engine: a copy of its table's dictionary with the
// join index (a side read through it) or "CompareIndex" (a copy), and the
// key engine of that index; the head and comparison buffers.
void CreateCompareKeyEngine(TqxSqlMergeSide& aSide) {
    TqxSqlAbstractCursor* cursor = aSide.Table->GetCursor();
    TqxDataDictionary* dictionary = cursor ? cursor->_Dictionary() : nullptr;
    if (!dictionary)
        throw EqxInternalSQLException("Assertion failure");
    aSide.CompareDictionary = std::make_unique<TqxDataDictionary>();
    aSide.CompareDictionary->Assign(*dictionary);
    TqxIndexDescriptor* index = nullptr;
    if (aSide.OwnTable()) {
        if (TqxMainIndicesDescriptor* indices = aSide.CompareDictionary->IndicesDescriptor())
            index = indices->GetDescriptorFromName(aSide.IndexName);
    } else {
        aSide.CompareDictionary->RemoveIndicesDescriptor();
        index = aSide.CompareDictionary->EnsureIndicesDescriptor()->AddIndex(
            *mergeIndex(u"CompareIndex", *aSide.Rules));
    }
    if (!index ||
        aSide.CompareDictionary->FieldsDescriptor()->GetRecordLength() > aSide.Table->RecordLen())
        throw EqxInternalSQLException("Assertion failure");
    // A join index of another key kind (record numbers) orders no join
    // field: the side is then copied (mergeEnginesAgree says no).
    if (auto* key = dynamic_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor()))
        aSide.CompareLayout = std::make_unique<TqxCompositeKeyLayout>(
            *key, *aSide.CompareDictionary->FieldsDescriptor());
    aSide.CompareBuffer.assign(size_t(aSide.Table->RecordLen()), 0);
    aSide.Head.assign(size_t(aSide.Table->RecordLen()), 0);
}

} // namespace

void TqxSqlRowBuilder::PrepareMergeSide(TqxSqlServerTableProxy* Table,
                                        const std::vector<TqxSqlFieldProxy*>& JoinColumns,
                                        std::vector<TqxSqlCondFactor*>& Filters,
                                        TqxSqlMergeSide& Side, int64_t& RowsRead) {
    Side.Source = Table;
    const std::vector<TqxSqlMergeKeyRule>& rules = *Side.Rules;
    LogVerbose(u"Preparing " + qxSqlTableDisplayName(Table));
    if (Filters.empty()) {
        LogVerbose(u"No filters");
        bool unique = false;
        if (Side.AllowIndex) {
            Side.IndexName = FindJoinIndex(Table, JoinColumns, unique, true, true);
            if (!Side.IndexName.empty()) {
                LogVerbose(u"Table seems to have a join index");
                Side.Table = Table;
                for (TqxSqlFieldProxy* column : JoinColumns)
                    Side.Keys.push_back(static_cast<TqxSqlServerFieldProxy*>(column));
                CreateCompareKeyEngine(Side);
                return;
            }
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
    // The copy's columns are named by position: an ON may pair one column
    // twice (a.c = b.d AND b.d = a.c), and a column may be named recno.
    int32_t position = 0;
    for (TqxSqlFieldProxy* column : JoinColumns) {
        auto* field = static_cast<TqxSqlServerFieldProxy*>(column);
        defs.AddField(u"k" + qxIntToStr(++position), u"", field->FType, field->GetSize(),
                      field->GetDecimals(), 1, 1, false, dtNull, TqxVariant(), false,
                      field->GetLocaleDesc(), nullptr);
    }
    defs.AddField(u"recno", u"", qxtInt64, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                  nullptr);
    Side.Temporary.reset(database->CreateTemporaryTableWithoutIndex(nullptr, defs));
    Side.Table = Side.Temporary.get();
    TqxSqlServerTableProxy& temp = *Side.Temporary;
    for (size_t i = 0; i < JoinColumns.size(); ++i)
        Side.Keys.push_back(temp.FieldNC(int32_t(i)));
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
            for (size_t i = 0; i < JoinColumns.size(); ++i) {
                // The text as stored; a padded one without the trailing
                // blanks the comparison cuts.
                TqxVariant value =
                    JoinColumns[i]->GetValue(nullptr, false, JoinColumns[i]->FType, false);
                if (rules[i].Pad[Side.Number] && value.VarType() == TqxVarType::UString) {
                    std::u16string text;
                    qxSqlTrimRightBlanks(value.Get<std::u16string>(), text);
                    value = TqxVariant(std::move(text));
                }
                Side.Keys[i]->SetValue(value, false, false);
            }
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

    // The copy into key order.
    std::unique_ptr<TqxIndexDescriptor> index = mergeIndex(u"SortIndex", rules);
    TqxSqlAbstractCursor* cursor = temp.GetCursor();
    const uint32_t code = cursor ? cursor->stcSortRecords(*index) : qxeCapabilityNotSupported;
    if (code != 0)
        throw EqxSqlException(code);
    CreateCompareKeyEngine(Side);
}

// ---- Walking the two sides ------------------------------------------------------------------------

namespace {

// The side's group from its current record: the records whose key equals
// the head's, and with aFastForward also every record below the key in the
// comparison buffer on the way; the side stays on the first record after
// the group (NextGroupID, 0 at the end).
void CollectMergeGroup(TqxSqlMergeSide& aSide, bool aFastForward, uint64_t& aLoop) {
    if (aSide.Table->GetCurrentRecordID() == 0)
        throw EqxInternalSQLException("Assertion failure");
    aSide.Group.Clear();
    aSide.Group.Add(aSide.SourceID());
    std::memcpy(aSide.Head.data(), aSide.Table->RecordBuffer(), aSide.Head.size());
    aSide.HeadNull = false;
    for (TqxSqlServerFieldProxy* key : aSide.Keys)
        aSide.HeadNull = aSide.HeadNull || key->IsNull();
    for (;;) {
        if (!aSide.Table->Next()) {
            aSide.NextGroupID = 0;
            return;
        }
        if (++aLoop % kMergeCheckEvery == 0)
            TimeoutCheck();
        const uint8_t* record = aSide.Table->RecordBuffer();
        const bool belongs = aSide.Compare(record, aSide.Head.data()) == 0 ||
                             (aFastForward && aSide.Compare(aSide.CompareBuffer.data(), record) > 0);
        if (!belongs) {
            aSide.NextGroupID = aSide.Table->GetCurrentRecordID();
            return;
        }
        aSide.Group.Add(aSide.SourceID());
    }
}

// The other side's head key into this side's comparison buffer, through
// this side's key columns (the buffer made this side's record for it).
void placeMergeKey(TqxSqlMergeSide& aSide, TqxSqlMergeSide& aOther) {
    uint8_t* const own = aSide.Table->SwapRecordBuffer(aSide.CompareBuffer.data());
    uint8_t* const other = aOther.Table->SwapRecordBuffer(aOther.Head.data());
    try {
        for (size_t i = 0; i < aSide.Keys.size(); ++i)
            aSide.Keys[i]->SetValue(
                aOther.Keys[i]->GetValue(nullptr, false, aOther.Keys[i]->FType, false), false,
                false);
    } catch (...) {
        aSide.Table->SwapRecordBuffer(own);
        aOther.Table->SwapRecordBuffer(other);
        throw;
    }
    aSide.Table->SwapRecordBuffer(own);
    aOther.Table->SwapRecordBuffer(other);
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

// Whether the two sides' comparison engines order their first aCount key
// fields alike: the same type, key length, locale or byte order, flags,
// code page of 8-bit text, direction, NULL place and key-field engine.
bool mergeEnginesAgree(const TqxSqlMergeSide& aSide0, const TqxSqlMergeSide& aSide1) {
    const TqxCompositeKeyLayout* engine0 = aSide0.CompareLayout.get();
    const TqxCompositeKeyLayout* engine1 = aSide1.CompareLayout.get();
    if (!engine0 || !engine1 || engine0->FieldCount() < aSide0.KeyCount() ||
        engine1->FieldCount() < aSide1.KeyCount())
        return false;
    for (int32_t i = 0; i < aSide0.KeyCount(); ++i) {
        const TqxCompositeKeyFieldEngine& a = engine0->Engine(i);
        const TqxCompositeKeyFieldEngine& b = engine1->Engine(i);
        if (&a.ClassType() != &b.ClassType() || a.FieldType() != b.FieldType() ||
            a.KeyLength() != b.KeyLength() || a.KeyChars() != b.KeyChars() ||
            a.Locale() != b.Locale() || a.UseByteOrder() != b.UseByteOrder() ||
            a.CompareFlags() != b.CompareFlags() ||
            (mergeByteText(a.FieldType()) && a.KeyCodePage() != b.KeyCodePage()) ||
            a.Descending() != b.Descending() || a.InvertNull() != b.InvertNull() ||
            a.FilterNull() || b.FilterNull())
            return false;
    }
    return true;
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
    IqxSqlRowBuilderSelect* select = fSelect;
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
    std::vector<TqxSqlMergeKeyRule> rules;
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
        if (mergeToleranceType(s0->FType)) {
            LogVerbose(u"Join fields are compared with a tolerance. Can't use merge join");
            return false;
        }
        // Texts of two locales the comparison refuses are refused by the
        // standard join as well.
        if (!mergeKeyedType(s0->FType) ||
            !qxSqlLocalesCompatible(s0->GetLocaleDesc(), s1->GetLocaleDesc())) {
            LogVerbose(u"Join fields are not ordered as they compare. Can't use merge join");
            return false;
        }
        TqxSqlMergeKeyRule rule;
        if (mergeTextType(s0->FType)) {
            qxSqlComparisonLocale(s0->GetLocaleDesc(), s1->GetLocaleDesc(), rule.Locale,
                                  rule.Flags);
            rule.Pad[0] = s0->GetDecimals() != 0;
            rule.Pad[1] = s1->GetDecimals() != 0;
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
    side0.Number = 0;
    side1.Number = 1;
    side0.Rules = side1.Rules = &rules;
    for (const TqxSqlMergeKeyRule& rule : rules) {
        // A padded text's index holds the trailing blanks the comparison
        // cuts.
        side0.AllowIndex = side0.AllowIndex && !rule.Pad[0];
        side1.AllowIndex = side1.AllowIndex && !rule.Pad[1];
    }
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
    // A side whose join index orders otherwise than the other side is
    // copied in the other's order.
    for (TqxSqlMergeSide* side : {&side1, &side0}) {
        if (mergeEnginesAgree(side0, side1) || !side->OwnTable())
            continue;
        side->Reset();
        side->AllowIndex = false;
        PrepareMergeSide(side->Number == 0 ? t0 : t1, side->Number == 0 ? columns0 : columns1,
                         side->Number == 0 ? FiltersT0 : FiltersT1, *side, rowsRead);
        LogVerbose(u"");
    }
    if (!mergeEnginesAgree(side0, side1)) {
        LogVerbose(u"Join fields are not ordered as they compare. Can't use merge join");
        return false;
    }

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
            CollectMergeGroup(side0, side0.FastForward, loop);
        if (side1.Collect)
            CollectMergeGroup(side1, side1.FastForward, loop);
        side0.Collect = side1.Collect = false;
        side0.FastForward = side1.FastForward = false;
        // The heads in side 0's order, side 1's key in its comparison
        // buffer.
        placeMergeKey(side0, side1);
        const int order = side0.Compare(side0.Head.data(), side0.CompareBuffer.data());
        if (order < 0) {
            // Side 0 skips everything below side 1's head.
            side0.FastForward = true;
            advanceMergeSide(side0, false);
            continue;
        }
        if (order > 0) {
            placeMergeKey(side1, side0);
            side1.FastForward = true;
            advanceMergeSide(side1, false);
            continue;
        }
        // Equal keys holding NULL match nothing.
        const bool write = !side0.HeadNull;
        for (int32_t a = 0; write && a < side0.Group.FCount && !LimitReached; ++a) {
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
        advanceMergeSide(side0, write);
        advanceMergeSide(side1, write);
    }
    LogNormal(u"Elapsed:" + mergeMilliseconds(start));
    LogNormal(u"Records written:" + mergeCount(RecordsWritten));
    LogNormal(u"");
    return true;
}
