// Binding and running INSERT, UPDATE and DELETE.
//
// INSERT opens its target by name, UPDATE and DELETE through their FROM
// item; all three write through the target's table proxy inside a
// transaction over the target when no explicit one runs. UPDATE and DELETE
// collect the reference numbers of the qualifying records with a row builder
// first (two list entries each: the low, then the high 32 bits), then fetch
// every record again with a write lock and change or delete it; a record
// gone since the collection (8708) is skipped.
#include "engine/sql/engine/qxsqlDataManip.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/abstract/qxsdServerObject.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSubQuery.h"
#include "engine/sql/front/qxsqlAbstractFunc.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDeadline.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlTextHelpers.h"
#include "engine/sql/plan/qxsqlRowBuilder.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlQueryText.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"
#include "engine/sql/query/qxsqlValueList.h"

namespace {

// A record gone since it was collected.
constexpr uint32_t kDmlRecordDeleted = 8708;
// What an UPDATE's change of a record answers where making its new values
// raised; the exception itself follows once the change has ended.
constexpr uint32_t kDmlValuesRaised = 1;

const char kDmlCountMismatch[] =
    "Error in INSERT statement:Source table expression's column count does not match target "
    "table";

// BeginUse / EndUse around a scope.
struct TDmlUse {
    explicit TDmlUse(TqxSqlLockNode* aNode) : node(aNode) { node->BeginUse(); }
    ~TDmlUse() { node->EndUse(); }
    TDmlUse(const TDmlUse&) = delete;
    TDmlUse& operator=(const TDmlUse&) = delete;
    TqxSqlLockNode* node;
};

enum class TDmlClass { Text, Number, Binary, Other };

TDmlClass dmlTypeClass(TqxFieldType aType) {
    if (qxIsTextFieldType(aType))
        return TDmlClass::Text;
    if (aType == qxtBlob || aType == qxtBlobGraphic || aType == qxtByteArray)
        return TDmlClass::Binary;
    return qxSqlIsNumberGroupType(aType) ? TDmlClass::Number : TDmlClass::Other;
}

// The SQL name of a type in the type-mismatch message: the varying name of
// a character type without decimals.
std::u16string dmlTypeSqlName(TqxFieldType aType, int32_t aDecimals) {
    const std::u16string_view varying = qxFieldTypeSqlName2(aType);
    return std::u16string(aDecimals == 0 && !varying.empty() ? varying : qxFieldTypeSqlName(aType));
}

// The Double fitted to the BCD column's own digits and places: places beyond
// the column's are cut, integer digits that do not fit raise "BCD overflow"
// (9985).
TqxVariant dmlDoubleForBcd(const TqxVariant& aValue, TqxSqlServerFieldProxy* aField) {
    const TBcd number = qxFloatToBcd(aValue.AsDouble());
    TBcd fitted{};
    qxBcdToFmtBcdBufferChecked(number, fitted, aField->GetSize(), aField->GetDecimals(),
                               qxBcdTrailingDigitsLost);
    return qxFmtBcdFieldToVariant(fitted);
}

// The target proxy of a statement (the proxies made here are server ones).
TqxSqlServerTableProxy* dmlTarget(const TqxSqlColumnListOwner& aStatement) {
    return static_cast<TqxSqlServerTableProxy*>(aStatement.FT);
}

// The transaction over aTarget when none runs explicitly, or (aOwnLevel) a
// nested level of the statement's own inside the explicit one.
uint32_t dmlStartTransaction(TqxSqlServerTableProxy* aTarget, TqxSqlDatabaseProxy* aRun,
                             bool aOwnLevel, bool& aStarted) {
    aStarted = false;
    if (aRun->GetExplicitTransInProgress() && !aOwnLevel)
        return 0;
    const uint32_t code = aTarget->Database()->StartTransaction({aTarget}, true, true, false, false);
    aStarted = code == 0;
    return code;
}

// A snapshot runs on the target's database: starting a level answers
// whether the target may be written in it.
bool dmlInSnapshot(TqxSqlServerTableProxy* aTarget) {
    TqxSqlAbstractDatabase* database = aTarget->Database()->ServerDatabase();
    TqxAbstractTransContext* context = database ? database->TransContext() : nullptr;
    return context && context->stcInSnapshot();
}

// Rolls back the running level without raising again: the failure that got
// here is the one to report.
void dmlAbortQuietly(TqxSqlDatabaseProxy* aDatabase) {
    try {
        aDatabase->AbortTransaction();
    } catch (...) {
    }
}

// The run's database proxy for the explicit-transaction flag.
TqxSqlDatabaseProxy* dmlRunDatabase(TqxSqlContext* aContext, TqxSqlRootNode& aStatement) {
    if (aContext && aContext->FDataBase)
        return aContext->FDataBase;
    return aStatement.FDatabase ? aStatement.FDatabase : aStatement.BindingDatabase();
}

// A table asked to close while no run uses the statement unbinds it.
void dmlWatchClose(TqxSqlServerTableProxy* aTable, TqxSqlColumnListOwner* aStatement) {
    aTable->SetCloseNotification([aStatement](TqxSqlAbstractCursor&) {
        if (aStatement->snLockContainer->UseCount() == 0)
            aStatement->Unbind();
    });
}

// UPDATE's and DELETE's column resolution.
TqxSqlFieldProxy* dmlBindColumn(TqxSqlColumnListOwner& aStatement, TqxSqlTableRef* aTableRef,
                                TqxSqlContext* Context, bool aInAggregate,
                                std::u16string_view TableName, std::u16string_view ColumnName,
                                std::u16string_view SourceLoc, TqxSqlNode* BindingNode,
                                TqxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                                bool MustSucceed) {
    aIsOuterReference = false;
    if (aStatement.FT && aTableRef &&
        (TableName.empty() || qxSqlSameName(TableName, aTableRef->GetTableNameStr()) ||
         qxSqlSameName(TableName, aTableRef->GetAliasStr())))
        if (TqxSqlFieldProxy* field = aStatement.FT->FieldByName(ColumnName))
            return field;
    TqxSqlFieldProxy* answer = nullptr;
    if (TqxSqlNode* parent = aStatement.GetParent())
        answer = parent->BindColumn(Context, aInAggregate, TableName, ColumnName, SourceLoc,
                                    BindingNode, BindingStyle, aIsOuterReference, false);
    if (!answer && MustSucceed)
        TqxSqlNode::RaiseUnknownColumn(std::u16string(ColumnName) + std::u16string(SourceLoc));
    return answer;
}

// A view's rows are a query's result, which no change reaches back to the
// tables below it: INSERT, UPDATE and DELETE refuse it instead of changing a
// copy that is thrown away.
[[noreturn]] void dmlRaiseViewReadOnly(std::u16string_view aView) {
    throw EqxSqlException(qxeTableReadOnly, std::u16string(qxCodeMessagePlaceholder) + u" \"" +
                                                std::u16string(aView) +
                                                u"\" is a view: INSERT, UPDATE and DELETE "
                                                u"cannot change it");
}

// Opens UPDATE's and DELETE's target through the FROM item.
TqxSqlServerTableProxy* dmlOpenTarget(TqxSqlColumnListOwner& aStatement, TqxSqlTableRef* aTableRef,
                                      TqxSqlContext* Context) {
    qxAssert(aTableRef != nullptr);
    TqxSqlServerTableProxy* table = aTableRef->GetTable(Context, &aStatement, somWriteShared);
    if (!table) {
        const std::u16string alias = aTableRef->GetAliasStr();
        TqxSqlNode::RaiseUnableToOpenTable(alias.empty() ? aTableRef->GetTableNameStr() : alias,
                                           aTableRef->LocationStr());
    }
    if (aTableRef->IsView) {
        aTableRef->Unbind();
        dmlRaiseViewReadOnly(aTableRef->GetTableNameStr());
    }
    aStatement.FT = table;
    dmlWatchClose(table, &aStatement);
    return table;
}

// Every column reference below aNode forgets its field.
void dmlUnbindColumnRefs(TqxSqlNode* aNode) {
    if (!aNode)
        return;
    aNode->Traverse(
        [](TqxSqlNode* aChild, TqxObject*) {
            if (auto* ref = dynamic_cast<TqxSqlFieldRef*>(aChild))
                ref->Unbind();
        },
        nullptr, true);
}

// What UPDATE and DELETE let go of when they are unbound.
void dmlUnbindTarget(TqxSqlColumnListOwner& aStatement, TqxSqlTableRef* aTableRef,
                     TqxSqlCondExp* aWhere, TqxSqlRowBuilder*& aRowBuilder, bool& aBound) {
    if (TqxSqlServerTableProxy* table = dmlTarget(aStatement))
        table->SetCloseNotification(nullptr);
    aStatement.FT = nullptr;
    if (aTableRef)
        aTableRef->Unbind();
    if (aWhere)
        aWhere->Unbind();
    delete aRowBuilder;
    aRowBuilder = nullptr;
    aBound = false;
}

// The collected list of UPDATE and DELETE, a TqxList as any other with two
// differences in where its storage comes from, neither seen in its entries:
// - past a few thousand entries its capacity doubles instead of growing by a
//   quarter: a large block moved is a new mapping, a copy and an unmapping,
//   and the quarter growth moves it about 30 times on the way to 100,000
//   records, doubling about 5 times;
// - the storage of a large list (up to 4 MB) is kept by the thread for its
//   next UPDATE or DELETE instead of going back to the system: the first
//   touch of every fresh page costs a fault (measured at ~30 microseconds on
//   a virtual machine), more than collecting the 256 records a page holds.
class TDmlCollectedList : public TqxList {
public:
    TDmlCollectedList() {
        TSpare& spare = Spare();
        if (spare.items) {
            blList = std::exchange(spare.items, nullptr);
            blCapacity = std::exchange(spare.capacity, 0);
        }
    }
    ~TDmlCollectedList() override {
        TSpare& spare = Spare();
        if (blList && !spare.items && blCapacity >= kDoubleFrom && blCapacity <= kKeepAtMost) {
            spare.items = std::exchange(blList, nullptr);
            spare.capacity = std::exchange(blCapacity, 0);
            blCount = 0;
        }
    }

    // Room for two more entries.
    void RoomForTwo() { RoomFor(2); }
    // Room for aMore more entries.
    void RoomFor(int64_t aMore) {
        if (blCount + aMore <= blCapacity || blCount < kDoubleFrom)
            return;
        int64_t wanted = int64_t(blCapacity) * 2;
        while (wanted < blCount + aMore)
            wanted *= 2;
        wanted = std::min<int64_t>(wanted, qxMaxListSize);
        if (wanted >= blCount + aMore)
            SetCapacity(int32_t(wanted));
        // Else the list's own limit answers on the Add.
    }
    // A record number at the end, as two entries of its low and high 32
    // bits: written in place where there is room, else by Add.
    void AddID(uint64_t aID) {
        void* const low = reinterpret_cast<void*>(uintptr_t(uint32_t(aID)));
        void* const high = reinterpret_cast<void*>(uintptr_t(uint32_t(aID >> 32)));
        if (blCount + 2 > blCapacity || blUseData) {
            Add(low);
            Add(high);
            return;
        }
        blList[blCount] = low;
        blList[blCount + 1] = high;
        blCount += 2;
        blGeneration += 2;
    }
    // aCount record numbers at the end, as AddID adds each.
    void AddIDs(const int64_t* aIDs, size_t aCount) {
        RoomFor(2 * int64_t(aCount));
        if (blUseData || int64_t(blCount) + 2 * int64_t(aCount) > blCapacity) {
            for (size_t i = 0; i < aCount; ++i)
                AddID(uint64_t(aIDs[i]));
            return;
        }
        // Room for all: written in place, as AddID writes each.
        PqxPointerArray at = blList + blCount;
        for (size_t i = 0; i < aCount; ++i, at += 2) {
            const auto id = uint64_t(aIDs[i]);
            at[0] = reinterpret_cast<void*>(uintptr_t(uint32_t(id)));
            at[1] = reinterpret_cast<void*>(uintptr_t(uint32_t(id >> 32)));
        }
        blCount += int32_t(2 * aCount);
        blGeneration += uint32_t(2 * aCount);
    }
    // The record number at entries aAt and aAt + 1 (both in the list).
    uint64_t IDAt(int32_t aAt) const {
        return uint64_t(uint32_t(uintptr_t(blList[aAt]))) |
               (uint64_t(uint32_t(uintptr_t(blList[aAt + 1]))) << 32);
    }

private:
    static constexpr int32_t kDoubleFrom = 4096;
    static constexpr int32_t kKeepAtMost = (4 << 20) / int32_t(sizeof(void*));
    struct TSpare {
        PqxPointerArray items = nullptr;
        int32_t capacity = 0;
        ~TSpare() { qxFreeMem(items); }
    };
    static TSpare& Spare() {
        thread_local TSpare spare;
        return spare;
    }
};

// DELETE's collected records deleted in lists, in the order collected; one
// gone since is passed over. The statement's time-out is asked when the
// first record and every hundredth after it was deleted, and at a failure
// met there, as one by one: a list ends where the next ask falls, unless it
// passes over a record. Answers the code; aCounted the records deleted.
uint32_t dmlDeleteCollected(TqxSqlServerTableProxy& aTarget, const TDmlCollectedList& aList,
                            int32_t& aCounted) {
    constexpr int32_t kTimeoutEvery = 100;
    int64_t ids[kTimeoutEvery];
    const int32_t rows = aList.Count() / 2;
    for (int32_t row = 0; row < rows;) {
        const int32_t toAsk = aCounted == 0 ? 1 : kTimeoutEvery - (aCounted - 1) % kTimeoutEvery;
        const int32_t count = std::min(toAsk, rows - row);
        for (int32_t i = 0; i < count; ++i)
            ids[i] = int64_t(aList.IDAt(2 * (row + i)));
        int32_t taken = 0, deleted = 0;
        const uint32_t code = aTarget.DeleteByIDs(ids, count, taken, deleted);
        aCounted += deleted;
        if ((deleted > 0 || code != 0) && aCounted % kTimeoutEvery == 1)
            TimeoutCheck();
        if (code != 0)
            return code;
        row += count;
    }
    return 0;
}

// UPDATE's and DELETE's run: the collection by the row builder, then
// aAction (given the record's place in the collection and its number) on
// every record still there, changing it by its number: the change takes the
// record's lock and reads the stored record itself. DELETE deletes the
// records in lists instead (aAction empty).
// Returns the code; RowsAffected the records changed.
int32_t dmlCollectAndApply(TqxSqlColumnListOwner& aStatement, TqxSqlContext* Context,
                           TqxSqlCondExp* aWhere, TqxSqlRowBuilder*& aRowBuilder,
                           std::unique_ptr<TqxList>& aList, bool aIsUpdate,
                           const std::function<uint32_t(int32_t, int64_t)>& aAction,
                           const std::function<void()>& aBeforeRun,
                           const std::function<void()>& aOnCollect, int32_t& RecordsRead,
                           int32_t& RowsAffected) {
    TqxSqlServerTableProxy* target = dmlTarget(aStatement);
    if (target->FIsReadOnly)
        return int32_t(qxeTableReadOnly);
    TqxSqlDatabaseProxy* run = dmlRunDatabase(Context, aStatement);
    TqxSqlServerDatabaseProxy* database = target->Database();
    bool started = false;
    if (const uint32_t code = dmlStartTransaction(target, run, false, started))
        return int32_t(code);
    uint32_t result = 0;
    int32_t counted = 0;
    bool changeRun = false;
    try {
        if (aBeforeRun)
            aBeforeRun();
        if (!aRowBuilder) {
            auto* block = dynamic_cast<TqxSqlBlock*>(aStatement.GetParentBlock());
            aRowBuilder = new TqxSqlRowBuilder(Context, nullptr, nullptr, database, block, aWhere,
                                               aStatement.FCopyBlobs, false);
            aRowBuilder->FSources->Add(new TqxSqlRowRange(target));
        }
        aRowBuilder->ClearColumnList();
        aRowBuilder->FTargetTable = nullptr;
        // The collection keeps each row's record number and nothing else,
        // unless values are made from the row as it is collected.
        aRowBuilder->FRecordNumbersOnly = !aOnCollect;
        auto collected = std::make_unique<TDmlCollectedList>();
        TDmlCollectedList& list = *collected;
        aList = std::move(collected);
        // Such a record's number goes into the list straight from its key
        // where the key range answers the whole condition.
        if (!aOnCollect) {
            aRowBuilder->FTakeRecordNumbers = [](void* aList, const int64_t* aRefNrs,
                                                 size_t aCount) {
                auto& taker = *static_cast<TDmlCollectedList*>(aList);
                taker.AddIDs(aRefNrs, aCount);
                return true;
            };
            aRowBuilder->FRecordNumberTaker = &list;
        }
        struct ForgetTaker {
            TqxSqlRowBuilder* builder;
            ~ForgetTaker() {
                builder->FTakeRecordNumbers = nullptr;
                builder->FRecordNumberTaker = nullptr;
            }
        } forgetTaker{aRowBuilder};
        int64_t read = 0;
        aRowBuilder->Execute(
            Context, aStatement.FUseIndexes,
            [&](void*) {
                const uint64_t id = uint64_t(target->GetCurrentRecordID());
                list.RoomForTwo();
                list.AddID(id);
                if (aOnCollect)
                    aOnCollect();
                return true;
            },
            jmNone, nullptr, read);
        RecordsRead = read > INT32_MAX ? INT32_MAX : int32_t(read);
        target->SetIndex(u"");
        // Many rows: their index changes are made together, in each index's
        // order, at the end.
        changeRun = target->BeginChangeRun(int64_t(list.Count() / 2));
        if (!aIsUpdate) {
            result = dmlDeleteCollected(*target, list, counted);
        } else {
            for (int32_t at = 0; at + 1 < list.Count() && result == 0; at += 2) {
                if (at % 256 == 0)
                    TimeoutCheck();
                const uint64_t id = list.IDAt(at);
                uint32_t changed = 0;
                try {
                    changed = aAction(at / 2, int64_t(id));
                } catch (const EqxBaseException& e) {
                    // The cursor's direct read raises what its public one answers.
                    if (e.GetErrorCode() != kDmlRecordDeleted)
                        throw;
                    changed = kDmlRecordDeleted;
                }
                if (changed == kDmlRecordDeleted)
                    continue;
                result = changed;
                if (result == 0)
                    ++counted;
            }
        }
        aList.reset();
        if (changeRun) {
            changeRun = false;
            const uint32_t ended = target->EndChangeRun(result == 0);
            if (result == 0)
                result = ended;
        }
        if (result != 0) {
            // The record the change failed on stays locked by its read.
            target->ReleaseRecordLocks();
            database->AbortTransaction();
            run->FExplicitTransInProgress = false;
            RowsAffected = 0;
            return int32_t(result);
        }
        // Changes made past the deadline are not committed as done; the
        // deadline is judged here, before the commit, never after it.
        qxSqlCheckDeadlinePassed();
        if (started)
            database->Commit();
        qxSqlNoteChangeEnded();
    } catch (...) {
        aList.reset();
        if (changeRun)
            target->EndChangeRun(false);
        try {
            target->ReleaseRecordLocks();
        } catch (...) {
        }
        dmlAbortQuietly(database);
        run->FExplicitTransInProgress = false;
        RowsAffected = 0;
        throw;
    }
    RowsAffected = counted;
    return 0;
}

} // namespace

// ---- Assignment rule ----------------------------------------------------------------------

bool qxSqlAssignmentCompatible(TqxFieldType aSource, TqxFieldType aTarget, bool aNonStrict,
                               bool aParameter) {
    // A value of the target's own type goes in without its classes looked up
    // (the rule below answers the same; a prepared INSERT asks for every
    // column of every run).
    if (!aNonStrict && aSource == aTarget)
        return true;
    const TDmlClass source = dmlTypeClass(aSource);
    const TDmlClass target = dmlTypeClass(aTarget);
    if (aNonStrict) {
        if (source == TDmlClass::Binary)
            return aTarget == qxtChar || aTarget == qxtWideChar ||
                   (aTarget >= qxtBlob && aTarget <= qxtWideString);
        if (aSource == qxtBlobMemo || aSource == qxtBlobWideMemo)
            return target == TDmlClass::Text;
        return true;
    }
    if (aSource == aTarget || (target != TDmlClass::Other && source == target))
        return true;
    if (!aParameter)
        return false;
    if (aTarget == qxtDate || aTarget == qxtTime || aTarget == qxtDateTime)
        return aSource == qxtDateTime;
    return aTarget == qxtGuid && source == TDmlClass::Text;
}

void qxSqlCheckAssignment(TqxSqlContext* aContext, TqxSqlSimpleExpression* aValue,
                          TqxSqlServerFieldProxy* aField, bool aNonStrict) {
    const TqxFieldType source = aValue->GetType(aContext);
    const TqxFieldType target = aField->FType;
    // What any value may take needs no look at whether it is a parameter.
    if (qxSqlAssignmentCompatible(source, target, aNonStrict, false))
        return;
    const bool parameter = aValue->IsParameter();
    if (parameter && !aNonStrict && qxSqlAssignmentCompatible(source, target, false, true))
        return;
    if (parameter && !aNonStrict && aValue->GetValue(aContext).IsNull())
        return;
    throw EqxInternalSQLException(qxFormat(
        "Type mismatch: The source value type (%s) and the target site type (column: %s, [%s]) are "
        "not assignment compatible",
        dmlTypeSqlName(source, aValue->GetDecimals(aContext)), aField->Name(),
        dmlTypeSqlName(target, aField->GetDecimals())));
}

// ---- TqxSqlINSERT -------------------------------------------------------------------------------

TqxSqlServerTableProxy* TqxSqlINSERT::Target() const {
    return dmlTarget(*this);
}

void TqxSqlINSERT::Bind(bool Prebinding, TqxSqlContext* Context) {
    if (Prebinding)
        return;
    TDmlUse use(this);
    dmlUnbindColumnRefs(FInsertColumnList);
    TqxSqlDatabaseProxy* database = dmlRunDatabase(Context, *this);
    if (!database)
        throw EqxInternalSQLException(u"Assertion failure");
    TqxSqlServerTableProxy* table = static_cast<TqxSqlServerDatabaseProxy*>(database)->TableByName(
        this, GetDatabaseNameStr(), GetTableNameStr(), u"", somWriteShared, false, u"");
    if (!table) {
        if (qxSqlViewExists(static_cast<TqxSqlServerDatabaseProxy*>(database), GetTableNameStr()))
            dmlRaiseViewReadOnly(GetTableNameStr());
        if (FTableName)
            RaiseUnableToOpenTableAt(FTableName);
        RaiseUnableToOpenTable(GetTableNameStr(), u"");
    }
    FT = table;
    dmlWatchClose(table, this);
    FColumnList->Clear();
    for (int32_t i = 0; FInsertColumnList && i < FInsertColumnList->GetCount(); ++i)
        if (auto* definer = dynamic_cast<TqxSqlColumnDefiner*>(FInsertColumnList->GetItem(i)))
            definer->AddColumnDef(this);
    if (FColumnList->GetCount() > 0) {
        for (int32_t i = 0; i < FColumnList->GetCount(); ++i) {
            TqxColumn* column = FColumnList->GetColumn(i);
            TqxSqlFieldProxy* field = table->FieldByName(column->GetName());
            if (!field) {
                if (column->FToken)
                    RaiseUnknownColumnAt(column->FToken);
                RaiseUnknownColumn_2(GetTableNameStr(), column->GetName());
            }
            column->FInfo = field;
        }
    } else {
        for (int32_t i = 0; i < table->FieldCount(); ++i)
            FColumnList->AddColumn(table->FieldC(i)->Name(), table->FieldC(i));
    }
    FAssignmentsPassed.clear();
    FValueTargets.clear();
    FValueTargetsRow = nullptr;
    Bound = true;
}

void TqxSqlINSERT::Unbind() {
    TDmlUse use(this);
    if (TqxSqlServerTableProxy* table = Target()) {
        table->SetCloseNotification(nullptr);
        if (table->FOwner == this) {
            table->FOwner = nullptr;
            delete table;
        }
    }
    FT = nullptr;
    if (FTableExp)
        FTableExp->Unbind();
    if (FValueListList)
        FValueListList->Unbind();
    FAssignmentsPassed.clear();
    FValueTargets.clear();
    FValueTargetsRow = nullptr;
    Bound = false;
}

uint32_t TqxSqlINSERT::ExecuteDefaultValues(int32_t& RowsAffected) {
    TqxSqlServerTableProxy* target = Target();
    target->Insert();
    target->SetDefaults();
    const uint32_t code = target->Post(true);
    if (code == 0)
        RowsAffected = 1;
    return code;
}

uint32_t TqxSqlINSERT::ExecuteValues(TqxSqlContext* Context, int32_t& RowsAffected) {
    TqxSqlServerTableProxy* target = Target();
    const int32_t columns = FColumnList->GetCount();
    const bool nonStrict = target->GetUseNonStrictAssignment();
    const bool oneRow = FValueListList->GetCount() == 1;
    if (oneRow && FAssignmentsPassed.size() != size_t(columns))
        FAssignmentsPassed.assign(size_t(columns), TAssignmentPassed{});
    for (int32_t r = 0; r < FValueListList->GetCount(); ++r) {
        TqxSqlValueList* row = FValueListList->GetItem(r);
        target->Insert();
        target->SetDefaults();
        const int32_t items = row->GetCount();
        if (items > columns)
            throw EqxInternalSQLException(
                qxeNumberOutOfRange,
                qxFormat("Column number mismatch. Source has more columns than target (%d vs %d)",
                         items, columns));
        if (!FInsertColumnList && items != columns)
            throw EqxInternalSQLException(qxeNumberOutOfRange, qxFormat(kDmlCountMismatch));
        if (oneRow && (FValueTargetsRow != row || FValueTargets.size() != size_t(items))) {
            FValueTargetsRow = nullptr;
            FValueTargets.clear();
            for (int32_t i = 0; i < items; ++i)
                FValueTargets.push_back(
                    {row->GetItem(i),
                     static_cast<TqxSqlServerFieldProxy*>(FColumnList->GetColumn(i)->FInfo)});
            FValueTargetsRow = row;
        }
        for (int32_t i = 0; i < items; ++i) {
            TqxSqlValueItem* item;
            TqxSqlServerFieldProxy* field;
            if (oneRow) {
                item = FValueTargets[size_t(i)].item;
                field = FValueTargets[size_t(i)].field;
            } else {
                item = row->GetItem(i);
                field = static_cast<TqxSqlServerFieldProxy*>(FColumnList->GetColumn(i)->FInfo);
            }
            if (item->FDefault)
                continue;
            if (!item->FSimplex) {
                field->SetFieldToNull();
                continue;
            }
            const TqxFieldType source = item->FSimplex->GetType(Context);
            TAssignmentPassed* passed = oneRow ? &FAssignmentsPassed[size_t(i)] : nullptr;
            if (!passed || !passed->known || passed->source != source ||
                passed->nonStrict != nonStrict) {
                qxSqlCheckAssignment(Context, item->FSimplex, field, nonStrict);
                if (passed && qxSqlAssignmentCompatible(source, field->FType, nonStrict, false))
                    *passed = {true, nonStrict, source};
            }
            // A parameter's value is stored from where the statement holds
            // it, without a copy (nor a value made aside for the others).
            const TqxVariant* value = item->FSimplex->HeldValue(Context);
            if (value != nullptr && !(source == qxtDouble && field->FType == qxtBCD)) {
                field->SetValue(*value, false, true);
                continue;
            }
            TqxVariant made;
            if (value == nullptr) {
                made = item->FSimplex->GetValue(Context);
                value = &made;
            }
            if (source == qxtDouble && field->FType == qxtBCD &&
                !value->IsNull() && !value->IsEmpty()) {
                made = dmlDoubleForBcd(*value, field);
                value = &made;
            }
            // A blank-padded text column stores its texts without their
            // trailing blanks (it reads them padded): 'b' and 'b  ' are one
            // value to it, and so one key of its indices.
            field->SetValue(*value, false, true);
        }
        const uint32_t code = target->PostNoDefaults();
        if (code != 0)
            return code;
        ++RowsAffected;
    }
    return 0;
}

uint32_t TqxSqlINSERT::ExecuteQuery(TqxSqlContext* Context, int32_t& RowsAffected) {
    TqxSqlServerTableProxy* target = Target();
    const int32_t columns = FColumnList->GetCount();
    // Per column: its source and target field, and whether the value goes
    // by its stored bytes instead of through a variant.
    struct TPair {
        TqxSqlServerFieldProxy* from;
        TqxSqlServerFieldProxy* to;
        bool stored;
    };
    std::vector<TPair> pairs;
    // The source's columns against the target's: their count, then the
    // first row's values (a NULL tells nothing).
    auto matchColumns = [&](TqxSqlServerTableProxy* aSource) {
        std::vector<int32_t> visible;
        for (int32_t i = 0; i < aSource->FieldCount(); ++i)
            if (!aSource->FieldC(i)->IsHidden())
                visible.push_back(i);
        if (int32_t(visible.size()) != columns)
            throw EqxInternalSQLException(qxeNumberOutOfRange, qxFormat(kDmlCountMismatch));
        pairs.resize(static_cast<size_t>(columns));
        for (int32_t k = 0; k < columns; ++k) {
            TPair& pair = pairs[size_t(k)];
            pair.from = aSource->FieldC(visible[size_t(k)]);
            pair.to = static_cast<TqxSqlServerFieldProxy*>(FColumnList->GetColumn(k)->FInfo);
            pair.stored = pair.to->TakesStoredValueOf(*pair.from);
        }
        return visible;
    };
    auto checkFirstRow = [&](const std::vector<int32_t>& aVisible) {
        for (int32_t k = 0; k < columns; ++k) {
            const TPair& pair = pairs[size_t(k)];
            if (!pair.from->IsNull() &&
                !qxSqlAssignmentCompatible(pair.from->FType, pair.to->FType, false, false))
                RaiseStatementError(qxFormat(
                    "The type for source column %d (column name \"%s\") is incompatible with the "
                    "type for  target column %d (column name \"%s\")",
                    aVisible[size_t(k)], pair.from->Name(), aVisible[size_t(k)], pair.to->Name()));
        }
    };
    auto insertRow = [&]() -> uint32_t {
        target->Insert();
        target->SetDefaults();
        for (const TPair& pair : pairs) {
            if (pair.stored && pair.to->CopyStoredValue(*pair.from))
                continue;
            const TqxVariant value = pair.from->GetValue(Context, false, qxtBoolean, false);
            // A blank-padded text column stores its texts without their
            // trailing blanks (it reads them padded).
            if (!value.IsEmpty())
                pair.to->SetValue(value, false, true);
        }
        const uint32_t code = target->PostNoDefaults();
        if (code == 0)
            ++RowsAffected;
        return code;
    };
    // Many rows into a table whose indices are empty: the keys are written
    // together at the end. The end answers what the rows one by one would
    // have met first, a key violation of a row before the one that failed
    // or raised included.
    bool run = false;
    auto endRun = [&]() -> uint32_t {
        return std::exchange(run, false) ? target->EndInsertRun() : 0;
    };

    // A query that reads nothing the statement writes hands its rows over
    // as it makes them, instead of into a result table read again here
    // (the rows and their order are the same). What the table's road
    // answers first still comes first: the query's own failures before
    // those of the inserts, so that after a failing or raising row the
    // query runs to its end and the rest of its rows are let go.
    TqxSqlTableProxy* result = nullptr;
    TqxSqlSELECT* select = FTableExp->SingleSelect();
    if (select && !select->fRowStream && target->InsertUndoesItself()) {
        TqxSqlRowStream stream;
        stream.Target = target;
        bool first = true;
        uint32_t code = 0;
        std::exception_ptr failure;
        stream.Row = [&] {
            if (code != 0 || failure)
                return;
            try {
                if (std::exchange(first, false)) {
                    checkFirstRow(matchColumns(stream.Source));
                    run = target->BeginInsertRun(stream.SourceRows);
                }
                code = insertRow();
            } catch (...) {
                failure = std::current_exception();
            }
        };
        select->fRowStream = &stream;
        try {
            result = FTableExp->GetResultTable(Context, true);
        } catch (...) {
            // The query's failure is the answer; the inserts made go with
            // the statement's roll-back.
            select->fRowStream = nullptr;
            endRun();
            throw;
        }
        select->fRowStream = nullptr;
        if (stream.Streamed) {
            if (const uint32_t ended = endRun())
                return ended;
            if (failure)
                std::rethrow_exception(failure);
            if (first && stream.Source)
                matchColumns(stream.Source);
            return code;
        }
    } else {
        result = FTableExp->GetResultTable(Context, true);
    }

    auto* source = static_cast<TqxSqlServerTableProxy*>(result);
    if (!source)
        throw EqxInternalSQLException(u"Assertion failure");
    const std::vector<int32_t> visible = matchColumns(source);
    source->First();
    if (!source->Eof())
        checkFirstRow(visible);
    run = target->BeginInsertRun(int64_t(source->GetRecordCount()));
    uint32_t code = 0;
    try {
        for (; !source->Eof(); source->Next())
            if ((code = insertRow()) != 0)
                break;
    } catch (...) {
        if (const uint32_t ended = endRun())
            return ended;
        throw;
    }
    if (const uint32_t ended = endRun())
        return ended;
    return code;
}

int32_t TqxSqlINSERT::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*& aCursor,
                              int32_t&, int32_t& RowsAffected) {
    TDmlUse use(this);
    if (aCursor) {
        TqxAbstractServerObject::Free(aCursor);
        aCursor = nullptr;
    }
    if (!Bound)
        Bind(false, Context);
    TqxSqlServerTableProxy* target = Target();
    if (target->FIsReadOnly)
        return int32_t(qxeTableReadOnly);
    TqxSqlDatabaseProxy* run = dmlRunDatabase(Context, *this);
    TqxSqlServerDatabaseProxy* database = target->Database();
    // VALUES rows are one unit even inside an explicit transaction: they get
    // a level of their own there, which a failing row rolls back alone. One
    // row needs none where its failing insert takes itself back (a prepared
    // INSERT run for each row of a long transaction).
    const bool values = !FDefaultValues && !FTableExp;
    const bool undoesItself =
        values && FValueListList && FValueListList->GetCount() == 1 && target->InsertUndoesItself();
    const bool ownLevel = values && !undoesItself;
    // Nor does it need one inside a transaction the client began (the
    // insert undoing itself tells that one runs) where nothing can fail after
    // its insert: the deadline checked after it is the only such step. In a
    // snapshot the level's start refuses a table that may not be written.
    const TqxTick deadline = TimeoutDeadline();
    bool started = false;
    if (!(undoesItself && (deadline == 0 || deadline == qxNoDeadline) && !dmlInSnapshot(target)))
        if (const uint32_t code = dmlStartTransaction(target, run, ownLevel, started))
            return int32_t(code);
    RowsAffected = 0;
    uint32_t code = 0;
    try {
        if (FDefaultValues)
            code = ExecuteDefaultValues(RowsAffected);
        else if (FTableExp)
            code = ExecuteQuery(Context, RowsAffected);
        else if (FValueListList)
            code = ExecuteValues(Context, RowsAffected);
        if (code == 0)
            qxSqlCheckDeadlinePassed();
        if (code == 0 && started)
            database->Commit();
        if (code == 0)
            qxSqlNoteChangeEnded();
    } catch (...) {
        RowsAffected = 0;
        if (started)
            dmlAbortQuietly(database);
        if (FTableExp)
        FTableExp->Unbind();
        throw;
    }
    if (code != 0) {
        RowsAffected = 0;
        if (values) {
            if (started)
                dmlAbortQuietly(database);
        } else {
            dmlAbortQuietly(database);
            run->FExplicitTransInProgress = false;
        }
    }
    if (FTableExp)
        FTableExp->Unbind();
    return int32_t(code);
}

// ---- SET list -----------------------------------------------------------------------------------

void TqxSqlUpdateItem::DecideIntegerForm(TqxSqlContext* Context) {
    FIntegerForm = TIntegerForm::None;
    auto* target = dynamic_cast<TqxSqlServerFieldProxy*>(F);
    if (FDefault || !FSimplex || !target || !target->HoldsPlainInteger() ||
        FSimplex->HasStaticValue(Context) || FSimplex->GetTermCount() > 2)
        return;
    TqxSqlServerTableProxy* table = target->OwnerTable();
    if (!table || table->FIsMetaTable || !qxSqlIsIntegerType(FSimplex->GetType(Context)))
        return;
    // The first term a plain column of the target's record.
    TqxSqlTerm* first = FSimplex->GetTerm(0);
    auto* column = first->GetFactorCount() == 1
                       ? dynamic_cast<TqxSqlFacColumn*>(first->GetFactor(0))
                       : nullptr;
    if (!column || column->FUnaryMinus || !column->IsPlainColumn())
        return;
    TqxSqlFieldRef* ref = column->GetFieldRef();
    auto* source = dynamic_cast<TqxSqlServerFieldProxy*>(ref->GetField(Context, false));
    if (!source || ref->BoundColumn() != source || source->OwnerTable() != table ||
        !source->HoldsPlainInteger())
        return;
    // The second, if any, an integer constant added or subtracted.
    __int128 addend = 0;
    if (FSimplex->GetTermCount() == 2) {
        TqxSqlTerm* second = FSimplex->GetTerm(1);
        if ((second->FAddOp != aoPlus && second->FAddOp != aoMinus) ||
            !second->HasStaticValue(Context) || !qxSqlIsIntegerType(second->GetType(Context)))
            return;
        const TqxVariant constant = second->GetValue(Context);
        if (!qxSqlIntegerValue(constant, addend))
            return;
        if (second->FAddOp == aoMinus)
            addend = -addend;
    }
    FIntegerColumn = ref;
    FIntegerSource = source;
    FIntegerAddend = addend;
    FIntegerForm = TIntegerForm::Taken;
}

void TqxSqlUpdateItem::CalcNewValue(TqxSqlContext* Context) {
    FIntegerReady = false;
    if (FIntegerForm == TIntegerForm::Taken && FIntegerColumn->BoundColumn() == FIntegerSource) {
        // The integer arithmetic is exact within 64 bits, as the variants'
        // is; a result the target cannot hold takes the variant way below.
        int64_t value = 0;
        FIntegerNull = !FIntegerSource->ReadInteger(value);
        FIntegerValue = __int128(value) + FIntegerAddend;
        FIntegerReady = FIntegerNull || (FIntegerValue >= INT64_MIN && FIntegerValue <= INT64_MAX);
        if (FIntegerReady)
            return;
    }
    FNewValue = FSimplex ? FSimplex->GetValue(Context) : TqxVariant::Null();
    if (FIntegerForm == TIntegerForm::Undecided)
        DecideIntegerForm(Context);
}

void TqxSqlUpdateItem::AssignNewValue() {
    auto* field = static_cast<TqxSqlServerFieldProxy*>(F);
    qxAssert(field != nullptr);
    if (FDefault) {
        // The column's default, as INSERT's DEFAULT item keeps it; NULL when
        // the column has none.
        field->SetValue(TqxVariant::Null(), false, false);
        field->SetDefault();
        return;
    }
    if (std::exchange(FIntegerReady, false)) {
        if (!FIntegerNull && field->WriteInteger(FIntegerValue))
            return;
        // NULL, or what SetValue refuses with its own error.
        FNewValue = FIntegerNull ? TqxVariant::Null() : TqxVariant(int64_t(FIntegerValue));
    }
    field->SetValue(FNewValue, false, true);
}

void TqxSqlUpdateItem::CheckTypes(TqxSqlContext* Context, bool aNonStrict) {
    if (FSimplex)
        qxSqlCheckAssignment(Context, FSimplex, static_cast<TqxSqlServerFieldProxy*>(F),
                             aNonStrict);
}

void TqxSqlUpdateList::AssignNewValues(TqxSqlContext* Context) {
    for (int32_t i = 0; i < GetCount(); ++i)
        GetItem(i)->CalcNewValue(Context);
    for (int32_t i = 0; i < GetCount(); ++i)
        GetItem(i)->AssignNewValue();
}

bool TqxSqlUpdateList::ReadsTables() {
    for (int32_t i = 0; i < GetCount(); ++i)
        if (TqxSqlSimpleExpression* value = GetItem(i)->FSimplex;
            value && qxSqlReadsBeyondItsRow(value))
            return true;
    return false;
}

void TqxSqlUpdateList::CalcNewValues(TqxSqlContext* Context, std::vector<TqxVariant>& aValues) {
    for (int32_t i = 0; i < GetCount(); ++i) {
        TqxSqlUpdateItem* item = GetItem(i);
        aValues.push_back(item->FSimplex ? item->FSimplex->GetValue(Context)
                                         : TqxVariant::Null());
    }
}

void TqxSqlUpdateList::AssignWith(const TqxVariant* aValues) {
    for (int32_t i = 0; i < GetCount(); ++i) {
        GetItem(i)->FIntegerReady = false;
        GetItem(i)->FNewValue = aValues[i];
        GetItem(i)->AssignNewValue();
    }
}

void TqxSqlUpdateList::CheckTypes(TqxSqlContext* Context, bool aNonStrict) {
    for (int32_t i = 0; i < GetCount(); ++i)
        GetItem(i)->CheckTypes(Context, aNonStrict);
}

void TqxSqlUpdateList::Unbind() {
    for (int32_t i = 0; i < GetCount(); ++i) {
        TqxSqlUpdateItem* item = GetItem(i);
        if (item->FSimplex)
            item->FSimplex->Unbind();
        item->F = nullptr;
        item->FIntegerForm = TqxSqlUpdateItem::TIntegerForm::Undecided;
        item->FIntegerColumn = nullptr;
        item->FIntegerSource = nullptr;
    }
}

// ---- TqxSqlUPDATE -------------------------------------------------------------------------------

TqxSqlFieldProxy* TqxSqlUPDATE::BindColumn(TqxSqlContext* Context, bool aInAggregate,
                                           std::u16string_view TableName,
                                           std::u16string_view ColumnName,
                                           std::u16string_view SourceLoc, TqxSqlNode* BindingNode,
                                           TqxSqlBindingStyle BindingStyle,
                                           bool& aIsOuterReference, bool MustSucceed) {
    return dmlBindColumn(*this, FTableRef, Context, aInAggregate, TableName, ColumnName, SourceLoc,
                         BindingNode, BindingStyle, aIsOuterReference, MustSucceed);
}

void TqxSqlUPDATE::Bind(bool Prebinding, TqxSqlContext* Context) {
    if (Prebinding)
        return;
    TDmlUse use(this);
    dmlUnbindColumnRefs(FUpdateList);
    TqxSqlServerTableProxy* table = dmlOpenTarget(*this, FTableRef, Context);
    FColumnList->Clear();
    qxAssert(FUpdateList && FUpdateList->GetCount() > 0);
    for (int32_t i = 0; i < FUpdateList->GetCount(); ++i) {
        TqxSqlUpdateItem* item = FUpdateList->GetItem(i);
        item->AddColumnDef(this);
        TqxSqlFieldProxy* field = table->FieldByName(item->GetColumnNameStr());
        if (!field) {
            if (item->FColumnName)
                RaiseUnknownColumnAt(item->FColumnName);
            const std::u16string alias = FTableRef->GetAliasStr();
            RaiseUnknownColumn_2(alias.empty() ? FTableRef->GetTableNameStr() : alias,
                                 item->GetColumnNameStr());
        }
        item->F = field;
        item->FIntegerForm = TqxSqlUpdateItem::TIntegerForm::Undecided;
        FColumnList->GetColumn(i)->FInfo = field;
        if (item->FSimplex)
            item->FSimplex->MatchType(Context, field->FType);
    }
    if (FCondExpWhere) {
        FCondExpWhere->MatchType(Context, qxtBoolean);
        qxSqlDecideColumnReferences(Context, FCondExpWhere);
    }
    Bound = true;
}

void TqxSqlUPDATE::Unbind() {
    TDmlUse use(this);
    if (FUpdateList)
        FUpdateList->Unbind();
    dmlUnbindTarget(*this, FTableRef, FCondExpWhere, RowBuilder, Bound);
}

bool TqxSqlUPDATE::Simplify() {
    bool changed = FTableRef && FTableRef->Simplify();
    changed = (FCondExpWhere && FCondExpWhere->Simplify()) || changed;
    for (int32_t i = 0; FUpdateList && i < FUpdateList->GetCount(); ++i)
        if (TqxSqlSimpleExpression* value = FUpdateList->GetItem(i)->FSimplex)
            changed = value->Simplify() || changed;
    return changed;
}

int32_t TqxSqlUPDATE::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*& aCursor,
                              int32_t& RecordsRead, int32_t& RowsAffected) {
    TDmlUse use(this);
    if (aCursor) {
        TqxAbstractServerObject::Free(aCursor);
        aCursor = nullptr;
    }
    if (!Bound)
        Bind(false, Context);
    TqxSqlServerTableProxy* target = dmlTarget(*this);
    FRowsAffected = 0;
    int32_t counted = 0;
    // Every new value comes from the table as it was before the statement.
    // A value of the record's own columns is computed just before its write,
    // which changes that record alone; a sub-query may read the records
    // written before it, so then all values are computed while the records
    // are collected, before the first write.
    std::vector<TqxVariant> values;
    const bool beforeWrites = FUpdateList->ReadsTables();
    // The integer way is decided again by each run, on its own constants.
    for (int32_t i = 0; i < FUpdateList->GetCount(); ++i)
        FUpdateList->GetItem(i)->FIntegerForm = TqxSqlUpdateItem::TIntegerForm::Undecided;
    const int32_t items = FUpdateList->GetCount();
    // The new values are made within the cursor's change of the record; what
    // they raise is raised again once the change has ended (refused, with
    // nothing written).
    int32_t record = 0;
    std::exception_ptr raised;
    const std::function<uint32_t()> make = [&]() -> uint32_t {
        try {
            if (beforeWrites)
                FUpdateList->AssignWith(&values[size_t(record) * size_t(items)]);
            else
                FUpdateList->AssignNewValues(Context);
            return 0;
        } catch (...) {
            raised = std::current_exception();
            return kDmlValuesRaised;
        }
    };
    const int32_t result = dmlCollectAndApply(
        *this, Context, FCondExpWhere, RowBuilder, UpdateRecList, true,
        [&](int32_t aRecord, int64_t aID) {
            record = aRecord;
            const uint32_t code = target->ModifyByID(aID, make);
            if (raised)
                std::rethrow_exception(std::exchange(raised, nullptr));
            return code;
        },
        [&] { FUpdateList->CheckTypes(Context, target->GetUseNonStrictAssignment()); },
        beforeWrites ? std::function<void()>([&] { FUpdateList->CalcNewValues(Context, values); })
                     : std::function<void()>(),
        RecordsRead, counted);
    FRowsAffected = counted;
    RowsAffected = result == 0 ? FRowsAffected : 0;
    return result;
}

// ---- TqxSqlDELETE -------------------------------------------------------------------------------

TqxSqlFieldProxy* TqxSqlDELETE::BindColumn(TqxSqlContext* Context, bool aInAggregate,
                                           std::u16string_view TableName,
                                           std::u16string_view ColumnName,
                                           std::u16string_view SourceLoc, TqxSqlNode* BindingNode,
                                           TqxSqlBindingStyle BindingStyle,
                                           bool& aIsOuterReference, bool MustSucceed) {
    return dmlBindColumn(*this, FTableRef, Context, aInAggregate, TableName, ColumnName, SourceLoc,
                         BindingNode, BindingStyle, aIsOuterReference, MustSucceed);
}

void TqxSqlDELETE::Bind(bool Prebinding, TqxSqlContext* Context) {
    if (Prebinding)
        return;
    TDmlUse use(this);
    dmlOpenTarget(*this, FTableRef, Context);
    if (FCondExpWhere) {
        FCondExpWhere->MatchType(Context, qxtBoolean);
        qxSqlDecideColumnReferences(Context, FCondExpWhere);
    }
    Bound = true;
}

void TqxSqlDELETE::Unbind() {
    TDmlUse use(this);
    dmlUnbindTarget(*this, FTableRef, FCondExpWhere, RowBuilder, Bound);
}

bool TqxSqlDELETE::Simplify() {
    const bool changed = FTableRef && FTableRef->Simplify();
    return (FCondExpWhere && FCondExpWhere->Simplify()) || changed;
}

int32_t TqxSqlDELETE::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&,
                              int32_t& RecordsRead, int32_t& RowsAffected) {
    TDmlUse use(this);
    if (!Bound)
        Bind(false, Context);
    RowsAffected = 0;
    return dmlCollectAndApply(*this, Context, FCondExpWhere, RowBuilder, DeleteList, false, nullptr,
                              nullptr, nullptr, RecordsRead, RowsAffected);
}
