// Row ranges and key relations: one table of a row build, the key relation
// the planner chose for it, and the reading of exactly the records that
// relation allows: an index range computed from the current values of the
// other tables, one range per value of an IN list or IN sub-query, a range
// from the table's constant filters, or a full scan. Also the merge join's
// record-ID list and the join column list.
//
// Key values the key field cannot hold: an = value (or an IN value, or a
// begins-with prefix) that does not fit the column yields no record, and
// its factor is never folded; a bound of <, <=, > or >= that does not fit
// leaves that side of the range open, the condition (evaluated per record,
// since only all-= relations fold) keeping the right rows. A value does not
// fit when it is a text longer than a text column, or a number outside an
// integer column's range or with a fraction.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/containers/qxllList.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/expr/qxsqlCompare.h"

// The most values of an IN sub-query's result sorted in memory for its
// lookups; a larger result is given to them sorted, without repeats.
inline constexpr size_t qxSqlInSubqueryValuesHeld = 65536;

class TqxSqlCondFactor;
class TqxSqlCondTerm;
class TqxSqlContext;
class TqxSqlFieldProxy;
class TqxSqlNode;
class TqxSqlRowRangeList;
class TqxSqlServerTableProxy;
class TqxSqlSimpleExpression;
class TqxSqlTableProxy;
struct TqxSqlIndexSegmentInfo;

// The display name of a table in the plan log: its name with its alias
// suffix; when that is blank "#INTERNAL_" and the proxy's identity in
// upper-case hexadecimal.
std::u16string qxSqlTableDisplayName(const TqxSqlTableProxy* aProxy);
// " (alias)", or empty without an alias.
std::u16string qxSqlAliasSuffix(std::u16string_view aAlias);

// What the table proxy tells of one index.
struct TqxSqlIndexProperties {
    TqxIndexDups Dups = idAll;
    bool Filtered = false;
    int32_t SegmentCount = 0;
    std::vector<TqxSqlIndexSegmentInfo> Segments;
};
TqxSqlIndexProperties qxSqlIndexProperties(TqxSqlServerTableProxy* aTable,
                                           const std::u16string& aIndexName);

// The plan log's text of a key field's null behaviour ("nulls at top", ...).
std::u16string_view qxSqlNullBehaviourText(TqxNullBehaviour aBehaviour);

// Whether the operator can drive an index range (its log text:
// qxSqlRelOpText).
bool qxSqlRelOpRanges(TqxSqlRelOp aOp);

// Where the planner's lines go: the row builder's statement log.
class IqxSqlPlanLog {
public:
    virtual ~IqxSqlPlanLog() = default;
    virtual bool IsVerboseLogging() = 0;
    virtual void LogVerbose(std::u16string_view aText) = 0;
    virtual void IndentLog() = 0;
    virtual void OutdentLog() = 0;
};

// Set by the query library: whether the joined table expression a row
// builder serves is NATURAL or has a USING list (the global filters of its
// tables are then not handed to the context). Unset: never.
using TqxSqlNamedColumnsJoinTest = bool (*)(TqxSqlNode* aJoin);
void qxSqlSetNamedColumnsJoinTest(TqxSqlNamedColumnsJoinTest aTest);
// The same for NATURAL alone (the hash join declines those).
void qxSqlSetNaturalJoinTest(TqxSqlNamedColumnsJoinTest aTest);
// The installed tests' answers (false while unset).
bool qxSqlJoinHasNamedColumns(TqxSqlNode* aJoin);
bool qxSqlJoinIsNatural(TqxSqlNode* aJoin);
// Set by the query library: whether the rows of one operand (0 the left,
// 1 the right) of the joined table expression reach its owning SELECT's
// WHERE as they are, with no outer join on the way (this one or an
// enclosing one) adding rows of NULLs in their place. Only then may the
// WHERE's filters on that operand's table be applied while the join is
// built. Unset: always.
using TqxSqlJoinSideKeptTest = bool (*)(TqxSqlNode* aJoin, int aSide);
void qxSqlSetJoinSideKeptTest(TqxSqlJoinSideKeptTest aTest);
bool qxSqlJoinSideKept(TqxSqlNode* aJoin, int aSide);

// Whether a key value fits the column: NULL always; a text not longer than
// a text column; a number without fraction inside an integer column's
// range; anything else.
bool qxSqlKeyValueFits(TqxSqlFieldProxy* aField, const TqxVariant& aValue);

// A blank-padded text column compares its texts without their trailing
// blanks, and its index holds them as stored: a file written before they
// were cut at store may hold 'b', 'b ' and 'b  ', three keys of one value.
// The keys equal to a text lie from the text without its trailing blanks to
// that text padded to the column's width (a blank sorts before every
// printable character), so a range bound on such a column takes the first
// of the two where it keeps every key of its value inside the range (an
// inclusive start, an exclusive end) and the last where it keeps them
// outside (an exclusive start, an inclusive end); on a descending index the
// other way round. Any other column's bound, and a value that is no text,
// stays as it is.
TqxVariant qxSqlPaddedKeyBound(TqxSqlFieldProxy* aField, const TqxVariant& aValue, bool aEnd,
                               bool aInclusive, bool aAscending);

// ---- Key relations ----------------------------------------------------------------------------

// One key segment of a key relation.
struct TqxSqlKeyRelationSegmentData {
    TqxSqlRelOp RelationOperator = roNone;
    bool RelationKeyIsCaseInsensitive = false;
    bool RelationKeyFieldIsAlpha = false;
    bool RelationKeyIndexAsc = false;
    // The other side: a simple expression, an expression list or a
    // sub-query.
    TqxSqlNode* ArgExpression = nullptr;
    TqxSqlFieldProxy* RelationField = nullptr;
    bool SameCase = false;
    bool IsNullTest = false;
    // A second bound on the same column, or nullptr.
    TqxSqlCondFactor* RelationB = nullptr;
    TqxSqlRelOp RelationOperatorB = roNone;
    TqxSqlNode* ArgExpressionB = nullptr;
    bool SameCaseB = false;
};

// How a search condition maps onto the leading segments of one index.
class TqxSqlKeyRelation {
public:
    // A zeroed segment at the end, made BottomSegment.
    TqxSqlKeyRelationSegmentData* AddSegment();
    // EqxInternalSQLException "Index out of range" outside the segments.
    // Asked several times in every key range read: the check in line, the
    // refusal out of it.
    TqxSqlKeyRelationSegmentData& Segment(int32_t aIndex) {
        if (aIndex < 0 || aIndex >= SegmentCount())
            RaiseSegmentOutOfRange();
        return SegmentData[size_t(aIndex)];
    }
    int32_t SegmentCount() const { return int32_t(SegmentData.size()); }
    // Same operators, column names, argument texts and flags.
    static bool IsEqual(const TqxSqlKeyRelationSegmentData& aSegment1,
                        const TqxSqlKeyRelationSegmentData& aSegment2);
    // The last segment's operator is = or IN.
    bool UniqueValue() const;
    // ... or it has a second bound.
    bool ClosedSegment() const;
    // The leading segments with = or IN.
    int32_t EqualKeyDepth() const;
    // The first argument is static or a parameter (every item of a list).
    bool StartsWithLiterals(TqxSqlContext* aContext) const;

    TqxSqlCondFactor* FCondF = nullptr;
    std::u16string FIndexName;
    int32_t FRelationKeyFieldCount = 0;
    bool FRelationKeyIsUnique = false;
    int32_t FDepIndex = -1;
    // Stable addresses: BottomSegment stays valid as segments are added.
    std::deque<TqxSqlKeyRelationSegmentData> SegmentData;
    TqxSqlKeyRelationSegmentData* BottomSegment = nullptr;

private:
    [[noreturn]] static void RaiseSegmentOutOfRange();
};
using TqxSqlKeyRelationRef = std::shared_ptr<TqxSqlKeyRelation>;

// ---- Row ranges -------------------------------------------------------------------------------

// What ComputeRangeBounds makes of the value arrays for SetRange.
struct TqxSqlRangeBounds {
    std::vector<TqxVariant> Start;
    std::vector<TqxVariant> End;
    int32_t StartCount = 0;
    int32_t EndCount = 0;
    bool StartInclusive = true;
    bool EndInclusive = true;
    int32_t PrefixLength = 0;
};

using TqxSqlRowCallback = std::function<bool(void* aCookie)>;

class TqxSqlRowRange : public TqxObject {
public:
    explicit TqxSqlRowRange(TqxSqlServerTableProxy* aTable);
    ~TqxSqlRowRange() override;

    // Table, key relation (the same object), outer flag and opposite table.
    void Assign(const TqxSqlRowRange& aSource);
    // Every record of the table's current index and range, forwards or
    // backwards, until the callback answers false.
    void Iterate(void* aCookie, bool aReadReversed, const TqxSqlRowCallback& aCallback);
    // Frees the old filters, takes aList (its factors owned; may be nullptr).
    void ReplaceGlobalFilterList(std::unique_ptr<TqxList> aList);
    // ApplyRange reads through the key relation's index, so the WHERE's
    // filters of the table (the global filter list) go unused.
    bool ReadsByKeyRelation() const;
    // ReadsByKeyRelation's answer held for the run of one OR-term (the row
    // builder's join loop sets it before the term's Join and clears it
    // after): ApplyRange, run again for each row of the tables before this
    // one, does not look the index up by name each time. -1: not held.
    int8_t fReadsByKeyHeld = -1;
    // Reads the records the key relation allows, calling aOwner's
    // ProcessRow with aContext for each.
    void ApplyRange(TqxSqlContext* aContext, TqxSqlRowRangeList* aOwner, bool aReadReversed);
    // Sets a range on aTable's best index from constant filters (factors of
    // aFilters; one that raises while examined is removed); whether it set
    // one (and its start's key field count in aStartCount). With aLog, the
    // plan lines of the join filter range.
    static bool ApplyFilterRange(TqxSqlContext* aContext, TqxSqlServerTableProxy* aTable,
                                 std::vector<TqxSqlCondFactor*>& aFilters,
                                 IqxSqlPlanLog* aLog = nullptr, int32_t* aStartCount = nullptr);

    // The key range's values: false when a value is NULL where no NULL is
    // wanted.
    bool ComputeRangeValues(TqxSqlContext* aContext, int32_t aSegmentCount);
    // The bounds of the relation's N segments from the value arrays (into
    // aBounds, every member set).
    TqxSqlRangeBounds ComputeRangeBounds(int32_t aSegmentCount) const;
    void ComputeRangeBounds(int32_t aSegmentCount, TqxSqlRangeBounds& aBounds) const;
    // Checks the bounds against the key fields: false when an = value does
    // not fit (nothing to read); a range bound that does not fit opens its
    // side.
    bool RangeValuesFit(TqxSqlRangeBounds& aBounds, int32_t aSegmentCount) const;
    // The range of aBounds takes exactly the records its relation's two
    // comparisons take: one segment of an integer column, bounded on both
    // sides by integers it holds, by two plain comparisons.
    bool RangeIsExact(const TqxSqlRangeBounds& aBounds, int32_t aSegmentCount) const;

    TqxSqlKeyRelation* KeyRelation() const { return FKeyRelation.get(); }

    TqxSqlKeyRelationRef FKeyRelation;
    TqxSqlKeyRelation* FKeyRelationRef = nullptr;
    int32_t FRelations = 0;
    TqxSqlServerTableProxy* FTable;
    TqxSqlServerTableProxy* FOpposite = nullptr;
    bool FOuter = false;
    std::vector<TqxVariant> PrimaryValues;
    std::vector<TqxVariant> SecondaryValues;
    // The bounds of the last key range read (IterateKeyRange): set anew
    // for every range but one column's equality (its value is both ends),
    // kept for their vectors' room.
    TqxSqlRangeBounds fBounds;
    uint32_t fEstimatedRangeCount = 0;
    // Constant filters on this table (TqxSqlCondFactor, owned).
    std::unique_ptr<TqxList> fGLobalList;
    bool EvalGlobalFilter = false;
    // Factors each record of this table must satisfy before the tables
    // after it are read for it (not owned; set for one run of the row
    // builder): the enclosing WHERE's factors over this table's columns
    // alone, on a side of a join whose rows keep this table's values.
    std::vector<TqxSqlCondFactor*> fRowFilters;

private:
    void IterateKeyRange(bool aReadReversed, int32_t aSegmentCount, TqxSqlRowRangeList* aOwner,
                         TqxSqlContext* aContext);
    // The range of a LIKE's prefix read with each key checked against the
    // pattern's lead before its record; false, with nothing read, where
    // the keys cannot tell (Iterate then).
    bool IterateCheckingLead(bool aReadReversed, int32_t aSegmentCount,
                             TqxSqlRowRangeList* aOwner, TqxSqlContext* aContext,
                             const TqxSqlRowCallback& aProcess);
    void IterateInList(TqxSqlContext* aContext, bool aReadReversed, TqxSqlRowRangeList* aOwner);
    void IterateInSubquery(bool aReadReversed, TqxSqlRowRangeList* aOwner,
                           TqxSqlContext* aContext);
    // A one-field range [aValue, aValue] read through.
    void IterateOneValue(const TqxVariant& aValue, bool aReadReversed, TqxSqlRowRangeList* aOwner,
                         TqxSqlContext* aContext);
    void FreeGlobalFilters();
};

// The tables of a row build in order (an OR-term's ordered sources: inner
// to outer). The join operations are the join execution's.
class TqxSqlRowRangeList : public TqxObject {
public:
    explicit TqxSqlRowRangeList(TqxObject* aOwner) : FOwner(aOwner) {}
    ~TqxSqlRowRangeList() override;

    void Add(TqxSqlRowRange* aItem) { FList.push_back(aItem); }
    // At position 0.
    void Insert(TqxSqlRowRange* aItem) { FList.insert(FList.begin(), aItem); }
    // Removes without freeing.
    void Delete(int32_t aIndex);
    TqxSqlRowRange* GetItem(int32_t aIndex) const { return FList[size_t(aIndex)]; }
    int32_t GetCount() const { return int32_t(FList.size()); }
    void FreeItems();
    // FreeItems, then a new row range per source item assigned from it.
    void Assign(const TqxSqlRowRangeList& aSource);
    // Some item's key relation has that factor.
    bool RelationUsed(const TqxSqlCondFactor* aFactor) const;
    // The first item whose key relation has an argument depending on
    // aTable, or -1.
    int32_t DependencyExists(TqxSqlContext* aContext, TqxSqlTableProxy* aTable) const;

    // The nested loop of one OR-term over this list, outermost (the last
    // item) first: every combination the term keeps goes to aHandler with
    // aUserData.
    void Join(TqxSqlContext* aContext, TqxSqlCondTerm* aCondTerm, bool aReadReversed,
              void* aUserData, const TqxSqlRowCallback& aHandler);
    // Reads the item at Level through its range; under an outer join a
    // level 0 that wrote nothing hands on its table's null record once.
    void ProcessLevel(TqxSqlContext* aContext);
    // Called for every record a row range reads, with the context as the
    // cookie. Answers whether to go on.
    virtual bool ProcessRow(void* aCookie);
    // A record of the range that its key alone rules out, stepped over
    // unread: counted as read, as ProcessRow counts it.
    void StepOverRecord();

    std::vector<TqxSqlRowRange*> FList;
    int64_t FRecordsRead = 0;
    int32_t Level = 0;
    TqxSqlCondTerm* FCondTerm = nullptr;
    TqxSqlRowCallback FCreateResultRecord;
    bool WroteRow = false;
    bool FOuterJoin = false;
    bool FSkipInner = false;
    void* FUserData = nullptr;
    bool FReadReversed = false;
    // The list's one table is read for its record numbers alone (set by
    // the row builder for a run of one OR-term without an outer join): a
    // key range that answers the whole term hands its records' numbers
    // without reading them.
    bool FRecordNumbersOnly = false;
    // With FRecordNumbersOnly, where the row builder sets it: a key range
    // that answers the whole term hands its records' numbers to
    // aTake(aTaker, numbers, count) through TakeRecordNumbers, counted and
    // timed as ProcessRow would, instead of making a row of each for the
    // handler.
    TqxRecordNumbersTaker FTakeRecordNumbers = nullptr;
    void* FRecordNumberTaker = nullptr;
    // ProcessRow for records known by their numbers alone
    // (FTakeRecordNumbers set), aList the list: answers whether to go on.
    static bool TakeRecordNumbers(void* aList, const int64_t* aRefNrs, size_t aCount);
    TqxObject* FOwner;
};

// Whether the argument (a simple expression or a list of them) depends on
// the table.
bool qxSqlArgumentDependsOn(TqxSqlContext* aContext, TqxSqlNode* aArgument,
                            TqxSqlTableProxy* aTable);

// ---- Small containers -------------------------------------------------------------------------

// The merge join's record IDs: grows by 512 entries when full.
class TqxSqlRecPosList {
public:
    TqxSqlRecPosList() = default;
    ~TqxSqlRecPosList();
    TqxSqlRecPosList(const TqxSqlRecPosList&) = delete;
    TqxSqlRecPosList& operator=(const TqxSqlRecPosList&) = delete;

    void Add(int64_t aID);
    // Keeps the buffer.
    void Clear() { FCount = 0; }
    int64_t Item(int32_t aIndex) const { return FBuffer[aIndex]; }

    int64_t* FBuffer = nullptr;
    int32_t FCount = 0;
    int32_t FBufferCount = 0;
};

// Join column names (no regard to case) with their objects; the simple
// expressions among them are owned.
class TqxSQLJoinColumns : public TqxFastStringListIC {
public:
    TqxSQLJoinColumns();
    ~TqxSQLJoinColumns() override;

    int32_t AddObject(std::u16string_view aName, TqxObject* aObject);
    void FreeExpressions();

    std::unique_ptr<TqxList> expressions;
};
