// The row builder of one query block and its access-path planner.
//
// The owner (a SELECT, a joined table expression, an UPDATE or a DELETE)
// gives the builder the block's tables as sources (one row range each, in
// FROM order), the search condition as its join condition (an OR of
// AND-terms) and a column mapping or a row callback. Optimize decides for
// every OR-term which table is read through which index range and in which
// nesting order: the term's ordered sources, inner to outer (position 0 the
// innermost table, the last the one read first), which the builder keeps
// for the term. Running the join is the join execution's.
//
// A relation whose argument depends on the table it ranges (t.a = t.b) is
// never a key relation: its value is known only once the record is.
//
// Plan log: normal lines name the access path of every term; verbose lines
// tell every candidate and decision. An indent or outdent of a verbose (or
// normal) sequence happens only when the block logs at that level, so each
// sequence leaves the indentation as it found it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/containers/qxllList.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/plan/qxsqlRefNrSet.h"
#include "engine/sql/plan/qxsqlRowRange.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

class TqxIndexDescriptor;
class TqxSqlBlock;
class TqxSqlCondExp;
class TqxSqlCondFactor;
class TqxSqlCondTerm;
class TqxSqlContext;
class TqxSqlCPContains;
class TqxSqlDatabaseProxy;
class TqxSqlNode;
class TqxSqlRecordCopier;
class TqxSqlServerFieldProxy;
class TqxSqlSimpleExpression;

enum TqxSqlOuterJoinMode : uint8_t { jmNone, jmLeft, jmRight, jmFull };
enum TqxSqlSortedState : uint8_t { ssUnordered, ssReversed, ssOrdered };

// The result column names of a SELECT with their ordinals, for matching
// ORDER BY against indices.
class TqxSqlOrderByScope : public TqxObject {
public:
    TqxSqlOrderByScope();
    void Clear();
    // Adds the name with its ordinal (the number of names before it).
    void AddColumn(std::u16string_view ColumnName);
    // The ordinal; an absent name raises "Unknown column in ORDER BY
    // clause:%s" with MustExist, else answers -1.
    int32_t FindColumn(std::u16string_view ColumnName, bool MustExist) const;

    std::unique_ptr<TqxFastStringList> FUnqualColumnList;
};

// What the row builder asks of the SELECT that owns it; the query
// library's SELECT answers it.
class IqxSqlRowBuilderSelect {
public:
    virtual ~IqxSqlRowBuilderSelect() = default;
    // The SELECT reads a view.
    virtual bool IsView() const = 0;
    // Its WHERE condition, or nullptr.
    virtual TqxSqlCondExp* WhereCondition() const = 0;
    // The result column name of a table's field: the AS name of the first
    // select item that is a plain reference to it, else the field's name.
    virtual std::u16string ResultNameOfField(TqxSqlTableProxy* Table, std::u16string_view FieldName) {
        (void)Table;
        return std::u16string(FieldName);
    }
    // The first table the ORDER BY refers to, when every ORDER BY item
    // names that one table; else nullptr.
    virtual TqxSqlServerTableProxy* SingleOrderTable() { return nullptr; }
    // The SELECT is volatile or drives an IN sub-query: its reading order
    // proves nothing.
    virtual bool OrderUnreliable(TqxSqlContext* Context) {
        (void)Context;
        return false;
    }
};

// Called with the builder's user data: true goes on, false stops the
// current iteration.
using TqxSqlRowBuilderCallback = std::function<bool(void* aUserData)>;

// Joins of more tables are ordered greedily, one table at a time: the
// search by relations may leave tables of a long chain unplaced, to be read
// whole inside one another.
inline constexpr int32_t kSqlGreedyJoinTables = 8;

struct TqxSqlMergeSide;

class TqxSqlRowBuilder : public TqxObject, public IqxSqlPlanLog {
public:
    TqxSqlRowBuilder(TqxSqlContext* Context, TqxSqlNode* OwnerSelect, TqxSqlNode* OwnerJoin,
                     TqxSqlDatabaseProxy* Database, TqxSqlBlock* OwnerStatement,
                     TqxSqlCondExp* JoinCondition, bool CopyBlobs, bool LogFirstPassOnly);
    ~TqxSqlRowBuilder() override;

    // ---- Column mapping ----
    void AddColumnField(TqxSqlServerFieldProxy* SourceField, TqxSqlServerFieldProxy* TargetField);
    // A nil expression gives the target the integer 1.
    void AddColumnExpression(TqxSqlSimpleExpression* SourceExpression,
                             TqxSqlServerFieldProxy* TargetField);
    void ClearColumnList();
    void AssignOrderByDescriptor(std::unique_ptr<TqxIndexDescriptor> Descriptor);

    // ---- Planning ----
    // Places the tables of every OR-term; runs once until OptimizeCalled
    // is cleared.
    void Optimize(bool UseIndexes, TqxSqlContext* Context);
    // True when B is the better driving (outer) table. Without filter lists
    // the owning SELECT's constant filters are collected for both.
    bool DecideBetterTable(TqxSqlRowRange* RangeA, TqxSqlRowRange* RangeB,
                           std::vector<TqxSqlCondFactor*>* FiltersA,
                           std::vector<TqxSqlCondFactor*>* FiltersB);
    // Whether New should replace Old (the reasons logged verbose).
    bool IsBetterKeyRelation(const TqxSqlKeyRelation& New, const TqxSqlKeyRelation& Old);
    // The term's ordered sources (nullptr before Optimize placed it).
    TqxSqlRowRangeList* OrderedSources(const TqxSqlCondTerm* Term) const;
    // Clones of the owning SELECT's constant filters on TableA into ListA
    // and on TableB into ListB (owned by the caller), when its WHERE has
    // one term; a filter on a TableA column that Relations ties to TableB
    // is cloned onto that TableB column too.
    void CollectOuterFilters(TqxSqlServerTableProxy* TableA, TqxSqlServerTableProxy* TableB,
                             std::vector<TqxSqlCondFactor*>& ListA,
                             std::vector<TqxSqlCondFactor*>& ListB,
                             const std::vector<TqxSqlCondFactor*>& Relations);
    void CollectSelectFilters(TqxSqlServerTableProxy* Table, std::vector<TqxSqlCondFactor*>& List);
    // Runs aProbe, a try of aFactor as a filter, in a transaction level of
    // its own when a transaction runs and the factor holds a sub-query; false
    // when it raised (the factor is then left to the WHERE).
    bool ProbeFilter(TqxSqlNode* aFactor, const std::function<void()>& aProbe);
    // A clone of aFactor, a constant filter, moved onto aTo's column aColumn
    // (which a relation ties to the filter's column), owned by the caller;
    // nullptr when the moved filter does not bind as a filter on aTo.
    TqxSqlCondFactor* CarryFilter(TqxSqlCondFactor* aFactor, TqxSqlServerTableProxy* aTo,
                                  std::u16string_view aColumn);
    // Whether the owning SELECT's WHERE sees the rows of this source table
    // as the build gives them (its filters may then narrow the table).
    bool WhereReaches(TqxSqlServerTableProxy* Table) const;

    // ---- Join execution ----
    // Produces every qualifying combination of records of the sources and
    // hands it to Callback (when it has code) or writes it into the target
    // table; with an outer-join mode the two sources are the left and the
    // right table and there is no callback. The records read are added to
    // RecordsRead (capped at 2,147,483,647).
    void Execute(TqxSqlContext* Context, bool UseIndexes, const TqxSqlRowBuilderCallback& Callback,
                 TqxSqlOuterJoinMode OuterJoinMode, void* UserData, int64_t& RecordsRead);
    // ---- Hash join (qxsqlHashJoin.cpp) ----
    // Offers the run to the hash join: true when it produced the rows.
    bool ConsiderHashJoin(bool UseIndexes, TqxSqlOuterJoinMode OuterJoinMode, void* UserData,
                          int64_t& RecordsRead);
    // The hash join over Relations (column = column factors of the term)
    // with the constant filters of each table (owned clones); false when it
    // declined or ran out of memory.
    bool HashJoin(TqxSqlOuterJoinMode OuterJoinMode, std::vector<TqxSqlCondFactor*>& Relations,
                  std::vector<TqxSqlCondFactor*>& FiltersT0,
                  std::vector<TqxSqlCondFactor*>& FiltersT1, int64_t& RecordsRead, void* UserData);
    // The hash join's memory estimate, build, probe and unmatched passes,
    // the driving table read into memory and the second probing it; false
    // when the memory is not there. The records read are added to RowsRead.
    bool ExecuteHashJoin(TqxSqlServerTableProxy* Driver, TqxSqlServerTableProxy* Second,
                         const std::vector<TqxSqlFieldProxy*>& DriverColumns,
                         const std::vector<TqxSqlFieldProxy*>& SecondColumns,
                         std::vector<TqxSqlCondFactor*>& DriverFilters,
                         std::vector<TqxSqlCondFactor*>& SecondFilters,
                         std::vector<TqxSqlCondFactor*>& Relations, bool DriverPreserved,
                         bool SecondPreserved, void* UserData, int64_t& RowsRead);
    // Sorts the term's factors into relations between T0 and T1 and
    // constant filters of each (cloned; none on a preserved side); false,
    // with the failing factor's index, for anything else or no relation.
    bool SplitJoinCondition(TqxSqlContext* Context, TqxSqlCondTerm* Term,
                            TqxSqlServerTableProxy* T0, TqxSqlServerTableProxy* T1,
                            TqxSqlOuterJoinMode OuterJoinMode, int32_t& FailingFactor,
                            std::vector<TqxSqlCondFactor*>& Relations,
                            std::vector<TqxSqlCondFactor*>& FiltersT0,
                            std::vector<TqxSqlCondFactor*>& FiltersT1);
    // The relations and constant filters of the join condition's one term,
    // the filters owned; false, logged with the failing factor, when the term
    // is not a simple relation between T0 and T1.
    struct TJoinSplit {
        std::vector<TqxSqlCondFactor*> relations, filters0, filters1;
        TJoinSplit() = default;
        TJoinSplit(const TJoinSplit&) = delete;
        TJoinSplit& operator=(const TJoinSplit&) = delete;
        ~TJoinSplit();
    };
    bool SplitJoinConditionLogged(TqxSqlServerTableProxy* T0, TqxSqlServerTableProxy* T1,
                                  TqxSqlOuterJoinMode OuterJoinMode, TJoinSplit& aSplit);
    // The columns of T0 and T1 that a relation of the split join condition
    // compares; false when it does not compare one column of each.
    bool RelationColumns(TqxSqlCondFactor* aRelation, TqxSqlServerTableProxy* T0,
                         TqxSqlServerTableProxy* T1, TqxSqlFieldProxy*& aColumn0,
                         TqxSqlFieldProxy*& aColumn1);
    // The one-field range [Low, High] on Index stays when it at least
    // halves the table's estimated records; else no range and no index.
    void ApplyJoinRangeIfUseful(TqxSqlServerTableProxy* Table, const std::u16string& Index,
                                const TqxVariant& Low, const TqxVariant& High);
    // The constant filters of the owning SELECT's WHERE (one OR-term) on a
    // table this join does not null-extend, cloned into FiltersT0 and
    // FiltersT1, each also copied onto the other table through the first
    // relation of a non-text column of its name.
    void CollectJoinOuterFilters(TqxSqlOuterJoinMode OuterJoinMode, TqxSqlServerTableProxy* T0,
                                 TqxSqlServerTableProxy* T1,
                                 const std::vector<TqxSqlFieldProxy*>& Columns0,
                                 const std::vector<TqxSqlFieldProxy*>& Columns1,
                                 std::vector<TqxSqlCondFactor*>& FiltersT0,
                                 std::vector<TqxSqlCondFactor*>& FiltersT1);
    // An unfiltered index of Table whose segment i is Columns[i] for every
    // join column, none of them filtering NULLs; with RequireAscending each
    // ascending and a text segment ordering as the column compares (its
    // locale, no case ignored that the column does not ignore). A unique
    // match ends the search, else the last match is kept; MakeCurrent makes
    // it current. Empty when none; each step logged verbose.
    std::u16string FindJoinIndex(TqxSqlServerTableProxy* Table,
                                 const std::vector<TqxSqlFieldProxy*>& Columns, bool& Unique,
                                 bool RequireAscending, bool MakeCurrent);
    // An unfiltered ascending index of Table whose first segment is one of
    // Columns, not filtering NULLs (its position in Position); a unique
    // one-segment index ends the search, else the last match is kept. Empty
    // when none.
    std::u16string FindJoinRangeIndex(TqxSqlServerTableProxy* Table,
                                      const std::vector<TqxSqlFieldProxy*>& Columns,
                                      int32_t& Position);
    // ---- Merge join (qxsqlMergeJoin.cpp) ----
    // Offers an inner join of a joined table expression to the merge join:
    // true when it produced the rows.
    bool ConsiderMergeJoin(bool UseIndexes, TqxSqlOuterJoinMode OuterJoinMode,
                           const TqxSqlRowBuilderCallback& Callback, void* UserData,
                           int64_t& RecordsRead);
    bool MergeJoin(TqxSqlOuterJoinMode OuterJoinMode, std::vector<TqxSqlCondFactor*>& Relations,
                   std::vector<TqxSqlCondFactor*>& FiltersT0,
                   std::vector<TqxSqlCondFactor*>& FiltersT1, int64_t& RecordsRead);
    // One side of the merge join in key order: Table itself through a join
    // index when it has no filters (and the side may use one), else a
    // temporary copy of its join columns and record IDs (the records
    // passing Filters) sorted in place by the side's key; then the side's
    // comparison engine and buffers. The records read are added to RowsRead.
    void PrepareMergeSide(TqxSqlServerTableProxy* Table,
                          const std::vector<TqxSqlFieldProxy*>& JoinColumns,
                          std::vector<TqxSqlCondFactor*>& Filters, TqxSqlMergeSide& Side,
                          int64_t& RowsRead);
    void IterateLevel(void* Cookie);
    // A table the run needs a row of holds none (an inner join's any, an
    // outer join's preserved one): the run gives no row.
    bool NoRowCanCome(TqxSqlOuterJoinMode aOuterJoinMode) const;
    // The unoptimised nested loop's step per record; whether to go on.
    bool NestedLoopRow(void* Cookie);
    // The OR-terms of the join condition that may hold in this run: a term
    // with a factor that reads no table of the join (constants, columns of
    // enclosing queries, a sub-query reading none of them: one value for
    // the run) that is not true holds for no row and is left out. A factor
    // whose question fails is left to the rows.
    std::vector<TqxSqlCondTerm*> LiveTerms(TqxSqlContext* Context);
    // The position in aLevels of the table the sub-queries of aFactor read
    // alone (a sub-query inside another counts with it), or -1.
    static int SubQueriesTable(TqxSqlContext* aContext, TqxSqlCondFactor* aFactor,
                               const std::vector<TqxSqlRowRange*>& aLevels);
    // The row handler of every combination: OR-term duplicates, the row
    // limit and the matched records of outer joins.
    bool HandleRow(void* UserData);
    // HandleRow's count for record numbers the caller takes directly
    // (FTakeRecordNumbers), aBuilder the row builder.
    static bool TakeRecordNumbers(void* aBuilder, const int64_t* aRefNrs, size_t aCount);
    // Appends the combination to the target table (none before the limit's
    // start, none with a limit of 0).
    bool WriteResultRow(void* UserData);
    // WriteResultRow when the iterated table's record is not in Hash.
    bool WriteUnmatchedRow(TqxNRecordHash& Hash);
    // The records of the CONTAINS predicate's full-text index search, each
    // through NestedLoopRow.
    void ExecuteContainsSearch(TqxSqlContext* Context, TqxSqlServerTableProxy* Table, void* Cookie);

    // ---- Output order matching ----
    // 0 no match, 1 the index gives the reverse order, 2 the order; the
    // chosen index (or the best partial candidate) is made current.
    int32_t MatchIndexToOrder(TqxSqlOrderByScope* Scope);
    int32_t CheckKeyRelationOrder();
    void CheckOutputSorted();

    // ---- Automatic join indices ----
    // Sets every source's FKeyRelationRef to the key relation that reaches
    // its table at an inner position of some OR-term (a later term wins).
    void CopyBackKeyRelations();
    // Every ordered source of every OR-term, the outermost included, has a
    // key relation.
    bool IsFullyOptimized();
    // Requests indices on the join columns of the tables no OR-term reaches
    // through a key relation; true when at least one was requested.
    bool AddJoinIndices();
    // Two-column indices on every ordered pair of fewer than four columns,
    // else one single-column index on each of the first six.
    void AddAutoJoinIndices(TqxSqlServerTableProxy* Table, const std::vector<std::u16string>& Columns);
    // A real index on a temporary table, an external one on any other; a
    // read-only data dictionary retries with one column fewer.
    void AddAutoJoinIndex(TqxSqlServerTableProxy* Table, std::vector<std::u16string> Columns);
    // "$AUTO_JOIN_INDEX#" and the first number from 1 naming no index.
    static std::u16string NewAutoJoinIndexName(TqxSqlServerTableProxy* Table);

    // ---- Log ----
    void LogVerbose(std::u16string_view Text) override;
    void LogNormal(std::u16string_view Text);
    // A text literal's length is its array's, not counted at every call.
    template <size_t N>
    void LogVerbose(const char16_t (&Text)[N]) {
        LogVerbose(std::u16string_view(Text, N - 1));
    }
    template <size_t N>
    void LogNormal(const char16_t (&Text)[N]) {
        LogNormal(std::u16string_view(Text, N - 1));
    }
    void IndentLog() override;
    void OutdentLog() override;
    void LogVerboseBoolean(std::u16string_view Text, bool Value);
    void LogVerboseInteger(std::u16string_view Text, int64_t Value);
    bool IsVerboseLogging() override;
    bool IsLogging();
    void LogIndices();
    void LogKeyRelationVerbose(const TqxSqlKeyRelation& Relation);
    void LogKeyRelation(const TqxSqlKeyRelation& Relation);
    void LogOrderedList(const TqxSqlRowRangeList& List, std::u16string_view Title);

    std::unique_ptr<TqxIndexDescriptor> fOrderByDescriptor;
    std::unique_ptr<TqxSqlRowRangeList> FSources;
    // The levels of the nested loop without a plan, innermost first: the
    // sources, placed by OrderByFilters.
    std::vector<TqxSqlRowRange*> fLevels;
    TqxSqlServerTableProxy* FTargetTable = nullptr;
    // Set while a caller takes the rows as they are made (INSERT ... SELECT):
    // called with each row in FTargetTable's record buffer instead of its
    // post there.
    std::function<void()> RowSink;
    int32_t Level = 0;
    TqxSqlBlock* FOwnerStatement;
    TqxSqlDatabaseProxy* FDatabase;
    int64_t FRecordRead = 0;
    std::unique_ptr<TqxSqlRecordCopier> FieldCopier;
    std::vector<TqxSqlServerFieldProxy*> TargetFields;
    TqxSqlCondExp* FJoinCondition;
    // The one OR-term the unoptimised nested loop asks level by level: the
    // condition's only term, or the only one of several LiveTerms left.
    TqxSqlCondTerm* fSingleTerm = nullptr;
    // A comparison of fSingleTerm, one operand of which reads no table
    // inside the level the guard stands on: when that operand is NULL, the
    // comparison is unknown for every combination of the rows inside, none
    // of which is read then.
    struct TNullGuard {
        TqxSqlCondFactor* factor = nullptr;
        TqxSqlSimpleExpression* operand = nullptr;
        bool subQuery = false;
    };
    // The guards of each level of fLevels.
    std::vector<std::vector<TNullGuard>> fNullGuards;
    // Places the guards of fSingleTerm's comparisons on fLevels.
    void PlaceNullGuards(TqxSqlContext* Context);
    // A guard of the current level finds its operand NULL (one whose
    // question fails is left to the rows).
    bool GuardFindsNull();
    std::unique_ptr<TqxNRecordHash> RecListL, RecListR, DupList;
    bool FirstCondTerm = false;
    bool LastCondTerm = false;
    bool OptimizeCalled = false;
    bool WasOptimized = false;
    TqxSqlRowBuilderCallback RowHandler, InnerRowHandler;
    // InnerRowHandler is the one that writes the target's rows.
    bool fInnerWritesRows = false;
    // The rows go into FTargetTable (no callback of the caller's, which
    // might change the tables read).
    bool WritesTargetRows = false;
    // The caller's row handler takes the current record number of the one
    // source's table (GetCurrentRecordID) and reads nothing else of the
    // row: a record whose key range answers the whole condition is handed
    // without being read.
    bool FRecordNumbersOnly = false;
    // With FRecordNumbersOnly, where the caller sets it: aTake(aTaker, the
    // record's number) instead of the row handler for each row of a key
    // range that answers the whole condition, answering whether to go on
    // (no row made of the record, no handler called through the levels).
    // Not taken under a limit.
    TqxRecordNumbersTaker FTakeRecordNumbers = nullptr;
    void* FRecordNumberTaker = nullptr;
    bool FCopyBlobs;
    TqxSqlContext* FContext;
    int64_t Limit = -1;
    int64_t LimitStart = 0;
    int64_t RecordsWritten = 0;
    bool LimitReached = false;
    bool ReadReversed = false;
    bool FLogFirstPassOnly;
    bool NotFirstPass = false;
    TqxSqlNode* FOwnerSelect;
    // FOwnerSelect as the SELECT's interface, or nullptr: cast once, as a
    // cast across to an interface searches the class hierarchy.
    IqxSqlRowBuilderSelect* fSelect = nullptr;
    // The owning joined table expression, when the builder serves one.
    TqxSqlNode* FOwnerJoin;
    TqxSqlOuterJoinMode FOuterJoinMode = jmNone;
    int32_t fCheckedIndex = -1;
    std::vector<TqxSqlSimpleExpression*> SourceFieldExpressions;
    TqxSqlOrderByScope* OrderByScope = nullptr;
    TqxSqlSortedState SortedState = ssUnordered;
    bool LimitDependsOnMatchingSort = false;
    TqxSqlCPContains* ContainsSearch = nullptr;
    // Factors a row must satisfy to be written (not owned): the owning
    // SELECT's WHERE factors over a join's own columns, where every row of
    // the join reaches that WHERE as it is written.
    std::vector<TqxSqlCondFactor*> RowFilters;
    // Those of RowFilters that read only the left (0) or the right (1)
    // source, where every row the join writes from a record of that
    // source keeps its values (not owned): a record failing one is not
    // joined at all.
    std::vector<TqxSqlCondFactor*> SideRowFilters[2];
    // SideRowFilters of the source reading aTable (none for another).
    std::vector<TqxSqlCondFactor*> SideRowFiltersOf(TqxSqlServerTableProxy* aTable) const;

private:
    // A relation of a term's factor to a table.
    struct TRelation {
        TqxSqlCondFactor* Factor = nullptr;
        TqxSqlFieldProxy* Column = nullptr;
        TqxSqlRelOp Operator = roNone;
        TqxSqlNode* Argument = nullptr;
        bool SameCase = false;
        bool IsNullTest = false;
    };

    // A key relation of the factor on the index, without segments; the
    // index's segments into Segments.
    TqxSqlKeyRelationRef NewCandidate(TqxSqlServerTableProxy* Table, const std::u16string& IndexName,
                                      const TRelation& Relation, int32_t DepPos,
                                      TqxSqlIndexSegmentInfoArray& Segments);
    bool PlaceTablesByRelations(TqxSqlContext* Context, TqxSqlRowRangeList& WorkingList,
                                bool Multiple, TqxSqlCondTerm* Term);
    // A join of more tables than kSqlGreedyJoinTables: the tables placed
    // from the outermost in, each time the one the tables placed so far
    // narrow best (a unique key value, a key value, a key range, a
    // condition on them), the smaller table first among equals.
    void PlaceTablesGreedily(TqxSqlContext* Context, TqxSqlRowRangeList& WorkingList,
                             TqxSqlCondTerm* Term);
    // What the greedy placement asks at every step, learnt once before the
    // first: each table's relations, the tables each factor reads.
    struct TGreedyState;
    // The best key relation of the Range-th table whose arguments use only
    // the tables placed so far (nullptr when none).
    TqxSqlKeyRelationRef PlacedKeyRelation(TGreedyState& State, size_t Range,
                                           TqxSqlCondTerm* Term);
    void BuildEqualityKeyRelations(TqxSqlKeyRelationRef& Best, TqxSqlServerTableProxy* Table,
                                   const TRelation& Relation, TqxSqlCondTerm* Term,
                                   int32_t DepPos, const TqxSqlStringArray& Names);
    void BuildRangeKeyRelations(TqxSqlKeyRelationRef& Best, TqxSqlServerTableProxy* Table,
                                const TRelation& Relation, TqxSqlCondTerm* Term, int32_t DepPos,
                                const TqxSqlStringArray& Names);
    // Keeps the better of Candidate and Best in Best.
    void KeepBetter(TqxSqlKeyRelationRef& Best, const TqxSqlKeyRelationRef& Candidate,
                    bool ReasonFirst);
    // Another relation of Term on Column that an index can range, not
    // depending on Table or the tables ordered so far; aBound: only a
    // <, <=, > or >= (a range's second bound).
    bool FindAdditionalRelation(TqxSqlCondTerm* Term, TqxSqlFieldProxy* Column,
                                TqxSqlServerTableProxy* Table, const TqxSqlCondFactor* Exclude1,
                                const TqxSqlCondFactor* Exclude2, bool aBound,
                                TRelation& Found);
    void LogKeyChoiceReason(const TqxSqlKeyRelation& New, const TqxSqlKeyRelation& Old);
    bool IsBetterPick(TqxSqlRowRange* Candidate, TqxSqlRowRange* Current);
    // Ranges (outermost first in the order kept among equals) in the order
    // the nested loop reads them, outermost first: each time the table with
    // which the factors of Term that read only the tables placed so far and
    // it weigh most (among equals, the one taking part in the most weight of
    // the factors still open), a factor running a correlated sub-query far
    // more than another. A factor is asked on the level of the innermost table it
    // reads, once for every combination of the rows outside it: a sub-query
    // over one table ran for every row of the whole join when that table was
    // read innermost. Factors reading a table of Inner (read inside all of
    // Ranges) are asked there whatever the order, and do not count.
    std::vector<TqxSqlRowRange*> OrderByFilters(TqxSqlContext* Context, TqxSqlCondTerm* Term,
                                                const std::vector<TqxSqlRowRange*>& Ranges,
                                                const std::vector<TqxSqlRowRange*>& Inner);
    void EstimateRangeCount(TqxSqlRowRange* Range, std::vector<TqxSqlCondFactor*>& Filters,
                            int32_t& FilterCount);
    std::u16string RelationLine(const TqxSqlKeyRelationSegmentData& Segment, bool Second);
    void VerboseIndent();
    void VerboseOutdent();

    // The ordered sources of each OR-term.
    std::map<const TqxSqlCondTerm*, std::unique_ptr<TqxSqlRowRangeList>> fOrderedSources;
    // The term being planned.
    TqxSqlRowRangeList* fOrdered = nullptr;
    // While tables are placed greedily: the ones not placed yet.
    TqxSqlRowRangeList* fGreedyUnplaced = nullptr;
};
