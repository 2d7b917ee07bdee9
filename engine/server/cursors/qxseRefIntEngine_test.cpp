// The referential-integrity engines through real server databases: the
// edge cases of each action kind, a model against SQLite with foreign keys
// on, and the bound on nested cascades.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/cursors/qxseRefIntEngine.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"

using namespace qxsr_test;

// A modify action that only counts its runs, and an action whose engine is
// never registered.
class TqxTestCountModifyActionDescriptor : public TqxBlockModifyActionDescriptor {
    // Nothing is overridden here. The descriptor only gives a reference an action whose engine,
    // TqxTestCountModifyActionEngine, counts instead of blocking.
    QX_CLASS(TqxTestCountModifyActionDescriptor, TqxBlockModifyActionDescriptor)
public:
    using TqxBlockModifyActionDescriptor::TqxBlockModifyActionDescriptor;
};

// The class name matters: the engine is looked up by name, and the test of the unregistered class
// expects "TqxTestUnknownActionEngine" in the message. Registering an engine of that name would
// defeat that test.
class TqxTestUnknownActionDescriptor : public TqxBlockDeleteActionDescriptor {
    QX_CLASS(TqxTestUnknownActionDescriptor, TqxBlockDeleteActionDescriptor)
public:
    using TqxBlockDeleteActionDescriptor::TqxBlockDeleteActionDescriptor;
};

class TqxTestCountModifyActionEngine : public TqxBaseActionEngine {
    QX_CLASS(TqxTestCountModifyActionEngine, TqxBaseActionEngine)
public:
    using TqxBaseActionEngine::TqxBaseActionEngine;
    // Returning 0 lets the modification through, so a test can tell whether the action ran only by
    // the counter.
    uint32_t Execute(TqxEngineAction, bool, TqxVarRecs) override {
        ++runs;
        return 0;
    }
    // The engine asks to run after a record has been modified, and for no other event.
    TqxEngineActions RequiredAfterActions() const override { return {eaRecordModify}; }
    // The counter is static because a test has no pointer to the engine instance that the cursor
    // works with. It carries over between tests, so a test sets it to 0 before it counts.
    static inline int runs = 0;
};

namespace qxseRefIntEngine_test {

using TqxRow = std::pair<int32_t, std::optional<int32_t>>;
using TqxRows = std::vector<TqxRow>;

// These class pointers let a reference layout list its actions as plain data. Build passes each
// one to AddAction, which makes the descriptor of that class.
const TqxClass* const kCascadeDelete = &TqxCascadeDeleteActionDescriptor::StaticClass();
const TqxClass* const kClearDelete = &TqxClearDeleteActionDescriptor::StaticClass();
const TqxClass* const kDefaultDelete = &TqxSetDefaultDeleteActionDescriptor::StaticClass();
const TqxClass* const kBlockDelete = &TqxBlockDeleteActionDescriptor::StaticClass();
const TqxClass* const kCascadeModify = &TqxCascadeModifyActionDescriptor::StaticClass();
const TqxClass* const kClearModify = &TqxClearModifyActionDescriptor::StaticClass();
const TqxClass* const kDefaultModify = &TqxSetDefaultModifyActionDescriptor::StaticClass();
const TqxClass* const kBlockModify = &TqxBlockModifyActionDescriptor::StaticClass();
const TqxClass* const kRequired = &TqxTargetRequiredActionDescriptor::StaticClass();

// What one reference of a table says.
struct TqxRefLayout {
    const char16_t* target; // nullptr: the table itself
    const char16_t* index;
    // This is the number of the field in the declaring table whose value is looked up in the
    // target's index. 0 is Id, used by a master to find its dependents through "ByRef"; 1 is Ref,
    // used by a dependent to find its master through "Pk".
    int32_t source;
    std::vector<const TqxClass*> actions;
    // Build applies this to the source field and to each action of the reference, so the two
    // always agree.
    bool skipOnNull = true;
};

// Every table here: Id (required, index "Pk" unique) and Ref (index "ByRef"
// with duplicates), both 32-bit integers, Ref with an optional default.
class RefIntEngine : public ServerSessionTest {
public:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        // SetUp runs once for each test, but the class registry outlives a test. The static flag
        // keeps the three test classes from being registered again by the next one.
        static bool registered = false;
        if (!registered) {
            TqxRegisterableClasses::Register(TqxTestCountModifyActionDescriptor::StaticClass());
            TqxRegisterableClasses::Register(TqxTestUnknownActionDescriptor::StaticClass());
            TqxRegisterableClasses::Register(TqxTestCountModifyActionEngine::StaticClass());
            registered = true;
        }
        Start();
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
                  0u);
        // DatabaseOpen hands out the abstract type. The fixture needs the server class to build
        // tables, open cursors and reach the transaction context.
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_NE(database, nullptr);
    }
    // The cursors belong to the fixture and are freed before the base class takes down the session
    // under which they were opened.
    void TearDown() override {
        Reset();
        ServerSessionTest::TearDown();
    }
    // The cursors closed; tables are built anew over the old ones.
    void Reset() {
        // This must run before a table is built again under the same name. Cursor() keeps its
        // cursors by table name and would otherwise hand out one opened on the previous table.
        for (auto& [name, cursor] : cursors)
            cursor->Free();
        cursors.clear();
    }

    // Puts a whole table layout into a dictionary and builds the table from it. Field 0 is Id and
    // field 1 is Ref, and these numbers are used in the keys, the references and the record
    // helpers alike, so the order of the two AddField calls must not change. It returns void
    // because the ASSERT macros can only be used in such a function.
    void Build(const char16_t* aName, const std::vector<TqxRefLayout>& aRefs,
               std::optional<int32_t> aRefDefault = {}, bool aRefKeyIndex = false) {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        TqxFieldDescriptor* ref = fields.AddField(u"Ref", u"", qxtInt32, 0, 0, false);
        if (aRefDefault) {
            auto* value = static_cast<TqxConstDefaultValueDescriptor*>(ref->AddDefaultValue());
            value->SetDefaultValue(TqxVariant(*aRefDefault));
            // The default is applied on the server side only, where the set-default engines run.
            value->SetApplyAt({aaServer});
            // Only the set-default actions give it: a null inserted stays.
            value->SetApplyOnInsert(false);
        }
        // The main indices descriptor has to exist before an index can be added, so it is created
        // on demand. The key descriptors come back as a base type; the casts to the composite key
        // hold because that class is passed to AddIndex in the same expression.
        TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
        static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"Pk", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor())
            .Add(0);
        // idAll admits equal keys, which this index needs: dependents 10 and 11 both carry Ref 1.
        static_cast<TqxCompKeyDescriptor&>(
            *indices.AddIndex(u"ByRef", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor())
            .Add(1);
        // This index has a key that is not made of fields. It exists so that a reference can name
        // a target index that is present but unfit.
        if (aRefKeyIndex)
            indices.AddIndex(u"ByRecord", 0, idNone, u"", &TqxRefKeyDescriptor::StaticClass());
        // A table without references gets no referential-integrity descriptor at all.
        if (!aRefs.empty()) {
            TqxRefIntegrityDescriptor& refInt = qxEnsureRefIntegrityDescriptor(dictionary);
            for (const TqxRefLayout& layout : aRefs) {
                // Without a table name the reference gets a clone target, which leads back to the
                // table itself. That is how the tree finds parents and children among its own
                // rows.
                TqxReferenceDescriptor* reference = refInt.AddReference(
                    nullptr, layout.target ? &TqxTableTargetCursorDescriptor::StaticClass()
                                           : &TqxCloneTargetCursorDescriptor::StaticClass());
                // Only the table target has a name to set, and the cast is valid only for that
                // class, so the condition must stay the same as the one that chose the class
                // above.
                if (layout.target)
                    static_cast<TqxTableTargetCursorDescriptor*>(reference->TargetCursor())
                        ->SetTableName(layout.target);
                reference->SetTargetIndex(layout.index);
                auto* source = static_cast<TqxFieldSourceDescriptor*>(reference->AddSource());
                source->SetFieldNumber(layout.source);
                source->SetSkipOnNull(layout.skipOnNull);
                for (const TqxClass* cls : layout.actions)
                    reference->AddAction(cls)->SetSkipOnNull(layout.skipOnNull);
            }
        }
        // The tables that the references name need not exist yet. BuildMasterDetail relies on this
        // when it builds "M", which refers to "D", before "D" itself.
        ASSERT_EQ(database->TableBuild(true, aName, u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
    }
    // A master "M" whose dependents "D" (Ref -> M.Id) get aOnDelete and
    // aOnModify; "D" requires its master.
    void BuildMasterDetail(std::vector<const TqxClass*> aMasterActions,
                           std::optional<int32_t> aDetailDefault = {}) {
        // The two tables refer to each other. This reference goes from M.Id to the index on D.Ref
        // and carries the actions under test, which find the dependents of a changed master.
        Build(u"M", {{u"D", u"ByRef", 0, aMasterActions}});
        // The opposite reference goes from D.Ref to M.Id and checks that the master exists. It
        // also judges what the master's actions write into "D": a default key of 7 is refused when
        // "M" has no row 7.
        Build(u"D", {{u"M", u"Pk", 1, {kRequired}}}, aDetailDefault);
    }
    // A tree "T": Ref is the parent's Id, deleted and re-keyed with it.
    void BuildTree() { Build(u"T", {{nullptr, u"Pk", 1, {kRequired}},
                                    {nullptr, u"ByRef", 0, {kCascadeDelete, kCascadeModify}}}); }

    // Opens one cursor for each table on first use and keeps it until Reset. The reference into
    // the map lets the opened cursor be stored in its slot directly.
    TqxServerTableCursor& Cursor(const std::u16string& aTable) {
        TqxServerTableCursor*& cursor = cursors[aTable];
        if (cursor == nullptr) {
            TqxAbstractCursor* opened = nullptr;
            const uint32_t code =
                database->CursorOpen(opened, aTable, u"", omReadWrite, smShared, 0, false);
            // The function returns a reference, so the ASSERT macros cannot be used here and the
            // failures are reported with EXPECT.
            EXPECT_EQ(code, 0u) << qxTestLastError().second;
            cursor = dynamic_cast<TqxServerTableCursor*>(opened);
            // OnRecord needs this index to find a row by Id, and Rows needs it to return the rows
            // in Id order, which is the order of the expected lists.
            EXPECT_EQ(cursor->SwitchToIndex(u"Pk", 0, false), 0u);
        }
        return *cursor;
    }
    // Makes a record buffer in the layout of the given cursor's table. Without aRef the second
    // field stays as InitRecord leaves it, which reads back as null.
    std::vector<uint8_t> Record(TqxAbstractCursor& aCursor, int32_t aId,
                                std::optional<int32_t> aRef) {
        TqxFieldsDescriptor& fields = *aCursor.TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()) + 4);
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(aId));
        if (aRef)
            fields.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(*aRef));
        return record;
    }
    uint32_t Insert(const std::u16string& aTable, int32_t aId, std::optional<int32_t> aRef) {
        TqxServerTableCursor& cursor = Cursor(aTable);
        std::vector<uint8_t> record = Record(cursor, aId, aRef);
        return cursor.RecordInsert(qxltNoLock, record.data());
    }
    // Puts the cursor on record aId and runs aChange on it with its record.
    template <class Change>
    uint32_t OnRecord(const std::u16string& aTable, int32_t aId, Change&& aChange) {
        // The record filled with only aId serves as both ends of an inclusive range on "Pk", so
        // for aId 10 the range holds row 10 or nothing. If the row is missing, the read returns
        // its end-of-table code, aChange is not run and that code goes back to the caller.
        TqxServerTableCursor& cursor = Cursor(aTable);
        std::vector<uint8_t> record = Record(cursor, aId, {});
        uint32_t code = cursor.RangeSet(1, 0, false, record.data(), true, 1, 0, false,
                                        record.data(), true);
        if (code == 0) {
            // Setting the range does not read a row. The cursor goes before the first one, and the
            // read that follows puts it on the row that a delete or modify then works on.
            cursor.SetToBegin();
            code = cursor.RecordGetNext(qxltNoLock, record.data());
        }
        if (code == 0)
            code = aChange(cursor, record);
        // The cursor is shared with Rows, which would see just this one row if the range stayed.
        // It is therefore reset after a failure as well.
        EXPECT_EQ(cursor.RangeReset(), 0u);
        return code;
    }
    uint32_t Delete(const std::u16string& aTable, int32_t aId) {
        return OnRecord(aTable, aId, [](TqxServerTableCursor& aCursor, std::vector<uint8_t>& aRec) {
            return aCursor.RecordDelete(aRec.data());
        });
    }
    // Replaces the whole record, both Id and Ref. A caller that changes only the key must pass the
    // old Ref again: Modify(T, 10, 15, 1) keeps parent 1, while an empty aRef would store null.
    uint32_t Modify(const std::u16string& aTable, int32_t aId, int32_t aNewId,
                    std::optional<int32_t> aRef) {
        return OnRecord(aTable, aId, [&](TqxServerTableCursor& aCursor, std::vector<uint8_t>&) {
            std::vector<uint8_t> record = Record(aCursor, aNewId, aRef);
            return aCursor.RecordModify(record.data(), true);
        });
    }
    // Reads the whole table in Id order through the same cursor that makes the changes, so inside
    // an open transaction it shows that transaction's own rows.
    TqxRows Rows(const std::u16string& aTable) {
        TqxServerTableCursor& cursor = Cursor(aTable);
        TqxFieldsDescriptor& fields = *cursor.TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()) + 4);
        TqxRows rows;
        cursor.SetToBegin();
        uint32_t code;
        while ((code = cursor.RecordGetNext(qxltNoLock, record.data())) == 0) {
            std::optional<int32_t> ref;
            // A null is kept apart from the value 0, since 0 is a valid key.
            if (!fields.IsRecordFieldNull(1, record.data()))
                ref = fields.fsdGetFieldByIndexAsVariant(record.data(), 1).AsInteger();
            rows.emplace_back(fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger(),
                              ref);
        }
        // The loop stops on any code other than 0. Checking for the end of the table keeps a read
        // that failed halfway from passing as a shorter table.
        EXPECT_EQ(code, qxeAtEndOfTable);
        return rows;
    }
    TqxAbstractTransContext& Context() { return *database->TransContext(); }

    TqxServerDatabase* database = nullptr;
    std::map<std::u16string, TqxServerTableCursor*> cursors;
};

// Each case builds its tables anew, fills them, makes one change and compares the returned code,
// the message if one is given, and the rows. For a refused change the expected rows are those of
// the fill, which shows that nothing of it was left behind.
TEST_F(RefIntEngine, EdgeCasesOfEveryKindOfAction) {
    const std::u16string kNoMessage;
    struct Case {
        const char* name;
        std::function<void(RefIntEngine&)> build;
        // The change under test; the fill before it inserts masters 1 and 2
        // and dependents 10, 11 of 1 and 20 of 2 (in a tree: 1 <- 10 <- 11).
        std::function<uint32_t(RefIntEngine&)> change;
        // The value that change must return. It is an error code or 0, except in the counting
        // case, where it is the number of runs.
        uint32_t code;
        // Only the tables listed here are compared. A "T" among them also tells the loop below to
        // fill a tree instead of a master and its dependents.
        std::map<std::u16string, TqxRows> rows;
        // A null pointer leaves the message unchecked.
        const char* message = nullptr;
    };
    const Case cases[] = {
        {"a block-delete master with dependents is refused before anything is deleted",
         [](RefIntEngine& t) { t.BuildMasterDetail({kBlockDelete}); },
         [](RefIntEngine& t) { return t.Delete(u"M", 1); }, qxeMasterHasDetails,
         {{u"M", {{1, {}}, {2, {}}}}, {u"D", {{10, 1}, {11, 1}, {20, 2}}}},
         "Referential Integrity Violation. M(Id) -> D(Ref): Master has detail records. Cannot "
         "delete or modify."},
        {"a block-delete master without dependents goes",
         [](RefIntEngine& t) { t.BuildMasterDetail({kBlockDelete}); },
         [](RefIntEngine& t) {
             // Row 20 is the only dependent of master 2, so once it is gone the blocking action
             // finds nothing to object to.
             EXPECT_EQ(t.Delete(u"D", 20), 0u);
             return t.Delete(u"M", 2);
         },
         0, {{u"M", {{1, {}}}}, {u"D", {{10, 1}, {11, 1}}}}},
        {"a cascade delete removes the dependents",
         [](RefIntEngine& t) { t.BuildMasterDetail({kCascadeDelete}); },
         [](RefIntEngine& t) { return t.Delete(u"M", 1); }, 0,
         {{u"M", {{2, {}}}}, {u"D", {{20, 2}}}}},
        {"a cascade delete cascades further through the dependents' own references",
         [](RefIntEngine& t) { t.BuildTree(); },
         [](RefIntEngine& t) { return t.Delete(u"T", 1); }, 0, {{u"T", {{2, {}}, {20, 2}}}}},
        {"a clear delete sets the dependents' key null",
         [](RefIntEngine& t) { t.BuildMasterDetail({kClearDelete}); },
         [](RefIntEngine& t) { return t.Delete(u"M", 1); }, 0,
         {{u"M", {{2, {}}}}, {u"D", {{10, {}}, {11, {}}, {20, 2}}}}},
        {"a set-default delete gives the dependents the default key",
         [](RefIntEngine& t) { t.BuildMasterDetail({kDefaultDelete}, 2); },
         [](RefIntEngine& t) { return t.Delete(u"M", 1); }, 0,
         {{u"M", {{2, {}}}}, {u"D", {{10, 2}, {11, 2}, {20, 2}}}}},
        {"a set-default delete to a missing master is refused",
         [](RefIntEngine& t) { t.BuildMasterDetail({kDefaultDelete}, 7); },
         [](RefIntEngine& t) { return t.Delete(u"M", 1); }, qxeMasterRecordMissing,
         {{u"M", {{1, {}}, {2, {}}}}, {u"D", {{10, 1}, {11, 1}, {20, 2}}}}},
        {"a dependent without its master is refused",
         [](RefIntEngine& t) { t.BuildMasterDetail({kBlockDelete}); },
         [](RefIntEngine& t) { return t.Insert(u"D", 30, 3); }, qxeMasterRecordMissing,
         {{u"D", {{10, 1}, {11, 1}, {20, 2}}}},
         "Referential Integrity Violation. D(Ref) -> M(Id): Master record missing."},
        {"a dependent moved to a missing master is refused",
         [](RefIntEngine& t) { t.BuildMasterDetail({kBlockDelete}); },
         [](RefIntEngine& t) { return t.Modify(u"D", 10, 10, 3); }, qxeMasterRecordMissing,
         {{u"D", {{10, 1}, {11, 1}, {20, 2}}}}},
        {"a null key in a skip-on-null source passes unchecked",
         [](RefIntEngine& t) { t.BuildMasterDetail({kBlockDelete}); },
         [](RefIntEngine& t) { return t.Insert(u"D", 30, {}); }, 0,
         {{u"D", {{10, 1}, {11, 1}, {20, 2}, {30, {}}}}}},
        {"a master modified without changing its key runs no action",
         [](RefIntEngine& t) {
             t.BuildMasterDetail({&TqxTestCountModifyActionDescriptor::StaticClass()});
         },
         [](RefIntEngine& t) {
             // The first change sets only Ref of master 1, and its Id stays 1. The reference is
             // keyed on Id, so the counter must still be 0. The second moves master 2 to Id 3 and
             // must give exactly one run, which is returned as the code and compared with 1.
             TqxTestCountModifyActionEngine::runs = 0;
             EXPECT_EQ(t.Modify(u"M", 1, 1, 5), 0u);
             EXPECT_EQ(TqxTestCountModifyActionEngine::runs, 0);
             EXPECT_EQ(t.Modify(u"M", 2, 3, {}), 0u);
             return uint32_t(TqxTestCountModifyActionEngine::runs);
         },
         1, {{u"M", {{1, 5}, {3, {}}}}}},
        {"a cascade modify carries the new key into every dependent of the old",
         [](RefIntEngine& t) { t.BuildMasterDetail({kCascadeModify}); },
         [](RefIntEngine& t) { return t.Modify(u"M", 1, 5, {}); }, 0,
         {{u"M", {{2, {}}, {5, {}}}}, {u"D", {{10, 5}, {11, 5}, {20, 2}}}}},
        {"a cascade modify in a tree re-parents the children",
         [](RefIntEngine& t) { t.BuildTree(); },
         [](RefIntEngine& t) { return t.Modify(u"T", 10, 15, 1); }, 0,
         {{u"T", {{1, {}}, {2, {}}, {11, 15}, {15, 1}, {20, 2}}}}},
        {"a clear modify sets the dependents' key null",
         [](RefIntEngine& t) { t.BuildMasterDetail({kClearModify}); },
         [](RefIntEngine& t) { return t.Modify(u"M", 1, 5, {}); }, 0,
         {{u"D", {{10, {}}, {11, {}}, {20, 2}}}}},
        {"a set-default modify gives the dependents the default key",
         [](RefIntEngine& t) { t.BuildMasterDetail({kDefaultModify}, 2); },
         [](RefIntEngine& t) { return t.Modify(u"M", 1, 5, {}); }, 0,
         {{u"D", {{10, 2}, {11, 2}, {20, 2}}}}},
        {"a block modify of a master with dependents is refused",
         [](RefIntEngine& t) { t.BuildMasterDetail({kBlockModify}); },
         [](RefIntEngine& t) { return t.Modify(u"M", 1, 5, {}); }, qxeMasterHasDetails,
         {{u"M", {{1, {}}, {2, {}}}}, {u"D", {{10, 1}, {11, 1}, {20, 2}}}}},
        {"a target index that is not composite fails on first use",
         [](RefIntEngine& t) {
             // The index "ByRecord" does exist in "M", so the lookup by name succeeds and the
             // error comes from the kind of its key.
             t.Build(u"M", {}, {}, true);
             t.Build(u"D", {{u"M", u"ByRecord", 1, {kRequired}}});
         },
         [](RefIntEngine& t) { return t.Insert(u"D", 30, 1); }, qxeInvalidIndexDescriptor,
         {{u"D", {{10, 1}, {11, 1}, {20, 2}}}}, "A composite index is required"},
        {"a target index that does not exist fails on first use",
         [](RefIntEngine& t) {
             // "M" is built without an index of that name. Building "D" still succeeds, and the
             // error appears only when a row is inserted.
             t.Build(u"M", {});
             t.Build(u"D", {{u"M", u"Nowhere", 1, {kRequired}}});
         },
         [](RefIntEngine& t) { return t.Insert(u"D", 30, 1); }, qxeIndexDoesNotExist,
         {{u"D", {{10, 1}, {11, 1}, {20, 2}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        c.build(*this);
        // In a tree the masters and the dependents are rows of one table, so both names below
        // become "T".
        const bool tree = c.rows.count(u"T") != 0;
        const std::u16string master = tree ? u"T" : u"M";
        const std::u16string detail = tree ? u"T" : u"D";
        // The fill runs before the bad reference is first used.
        const bool badIndex = c.code == qxeInvalidIndexDescriptor || c.code == qxeIndexDoesNotExist;
        // The masters go in first, because the required reference of each dependent looks for its
        // master at the time of the insert.
        ASSERT_EQ(Insert(master, 1, {}), 0u) << qxTestLastError().second;
        ASSERT_EQ(Insert(master, 2, {}), 0u);
        // With an unusable target index these inserts would already fail, so the change under test
        // is the first one to touch the reference.
        if (!badIndex) {
            ASSERT_EQ(Insert(detail, 10, 1), 0u) << qxTestLastError().second;
            // In a tree row 11 hangs under 10 and not under 1. Deleting 1 must then reach it
            // through the delete of 10, which tests the second level of the cascade.
            ASSERT_EQ(Insert(detail, 11, tree ? 10 : 1), 0u);
            ASSERT_EQ(Insert(detail, 20, 2), 0u);
        }
        const uint32_t code = c.change(*this);
        // (reading the thread's last error consumes it)
        const std::string message = qxTestLastError().second;
        EXPECT_EQ(code, c.code) << message;
        if (c.message) {
            EXPECT_EQ(message, c.message);
        }
        // The dependents were not filled in for these cases, so the rows are not compared.
        if (badIndex)
            continue;
        for (const auto& [table, rows] : c.rows)
            EXPECT_EQ(Rows(table), rows) << utf8(table);
    }
}

TEST_F(RefIntEngine, AReferenceToAnUnregisteredEngineClassIsRefused) {
    // The engine class is looked for when the cursor is opened, not at the first change as with a
    // bad target index. Building the table succeeds, and "D" does not have to exist for the error
    // to appear.
    Build(u"M", {{u"D", u"ByRef", 0, {&TqxTestUnknownActionDescriptor::StaticClass()}}});
    TqxAbstractCursor* opened = nullptr;
    EXPECT_EQ(database->CursorOpen(opened, u"M", u"", omReadWrite, smShared, 0, false),
              qxeSubEngineNotSupported);
    EXPECT_EQ(opened, nullptr);
    const std::string message = qxTestLastError().second;
    EXPECT_NE(message.find("Unknown Action engine: \"TqxTestUnknownActionEngine\""),
              std::string::npos)
        << message;
}

// A target that cannot be prepared still gives a violation naming the
// source fields, and the target's index in place of its unknown fields.
TEST_F(RefIntEngine, AViolationNamesTheFieldsAlsoWhenTheTargetCannotBeOpened) {
    // The expected text is only the start of the message, up to the colon. Where a usable target
    // gives "M(Id)", these give the index name, as in "M(index Nowhere)", because the fields of
    // the target are not known.
    const struct {
        const char* name;
        TqxRefLayout layout;
        const char* text;
    } cases[] = {
        {"no such table", {u"Nowhere", u"Pk", 1, {kRequired}},
         "Referential Integrity Violation. D(Ref) -> Nowhere(index Pk): "},
        {"no such index", {u"M", u"Nowhere", 1, {kRequired}},
         "Referential Integrity Violation. D(Ref) -> M(index Nowhere): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Build(u"M", {});
        Build(u"D", {c.layout});
        // The two cases fail for different reasons, so only the fact of a failure is checked here
        // and the text tells them apart.
        EXPECT_NE(Insert(u"D", 30, 1), 0u);
        const std::string message = qxTestLastError().second;
        EXPECT_NE(message.find(c.text), std::string::npos) << message;
        EXPECT_EQ(Rows(u"D"), TqxRows{});
    }
}

TEST_F(RefIntEngine, ARefusedChangeInAClientTransactionLeavesItToBeRolledBack) {
    BuildMasterDetail({kCascadeDelete, kCascadeModify});
    // This master is inserted before the client transaction starts, so it must survive the
    // rollback at the end.
    ASSERT_EQ(Insert(u"M", 1, {}), 0u);
    ASSERT_EQ(Context().TransactionStart(false, false), 0u);
    ASSERT_EQ(Insert(u"D", 10, 1), 0u);
    EXPECT_EQ(Insert(u"D", 11, 9), qxeMasterRecordMissing);
    // The refused change was its own nested level: what came before stays.
    EXPECT_EQ(Rows(u"D"), (TqxRows{{10, 1}}));
    // The rollback takes away row 10 too, although its insert succeeded, because it belonged to
    // the client transaction.
    ASSERT_EQ(Context().TransactionRollback(), 0u);
    EXPECT_EQ(Rows(u"D"), TqxRows{});
    EXPECT_EQ(Rows(u"M"), (TqxRows{{1, {}}}));
}

TEST_F(RefIntEngine, AMasterThatCannotBeReadIsReportedAsTheReadFailureNotAsMissing) {
    BuildMasterDetail({kCascadeDelete});
    ASSERT_EQ(Insert(u"M", 1, {}), 0u);
    // Another session's open transaction holds the master table's content
    // for writing, so the check cannot read it before the deadline.
    TqxAbstractSession* other = nullptr;
    // The second session has to be on the same engine and open the same directory, so that both
    // compete for the content of one table.
    ASSERT_EQ(engine->SessionOpen(other, u"other", u"pw", u"direct", 0), 0u);
    TqxAbstractDatabase* otherDatabase = nullptr;
    ASSERT_EQ(other->DatabaseOpen(otherDatabase, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
              0u);
    TqxAbstractCursor* otherMaster = nullptr;
    ASSERT_EQ(otherDatabase->CursorOpen(otherMaster, u"M", u"", omReadWrite, smShared, 0, false),
              0u);
    ASSERT_EQ(otherDatabase->TransContext()->TransactionStart(false, false), 0u);
    std::vector<uint8_t> master = Record(*otherMaster, 2, {});
    // The insert, not the start of the transaction alone, is what makes the other session hold the
    // content of "M" for writing.
    ASSERT_EQ(otherMaster->RecordInsert(qxltNoLock, master.data()), 0u);
    TqxAbstractCursor* detail = nullptr;
    // A cursor of its own is opened here because the one kept by Cursor() has a timeout of 0. This
    // one gets 100, which sets the deadline for the wait.
    ASSERT_EQ(database->CursorOpen(detail, u"D", u"", omReadWrite, smShared, 100, false), 0u);
    std::vector<uint8_t> record = Record(*detail, 10, 1);
    // Master 1 is there, but the check cannot see it. Answering qxeMasterRecordMissing would claim
    // something that was never established, so the lock error itself must come through.
    EXPECT_EQ(detail->RecordInsert(qxltNoLock, record.data()), qxeLockTimeout);
    detail->Free();
    // The other transaction is rolled back before its cursor and session are closed, which also
    // gives up its hold on "M" before the rows are read below.
    EXPECT_EQ(otherDatabase->TransContext()->TransactionRollback(), 0u);
    otherMaster->Free();
    EXPECT_EQ(other->Close(), 0u);
    EXPECT_EQ(Rows(u"D"), TqxRows{});
}

// The same schema in SQLite with foreign keys on, and random changes
// through cursors on both sides: the same rows after every change, refused
// exactly where SQLite refuses.
class RefIntModel : public RefIntEngine {
public:
    void SetUp() override {
        RefIntEngine::SetUp();
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        ASSERT_EQ(Exec("PRAGMA foreign_keys = ON;"
                       "CREATE TABLE M(id INTEGER PRIMARY KEY, ref INTEGER);"
                       "CREATE TABLE D1(id INTEGER PRIMARY KEY, ref INTEGER REFERENCES M(id) "
                       "ON DELETE CASCADE ON UPDATE CASCADE);"
                       "CREATE TABLE D2(id INTEGER PRIMARY KEY, ref INTEGER DEFAULT 0 "
                       "REFERENCES M(id) ON DELETE SET DEFAULT ON UPDATE SET NULL);"
                       "CREATE TABLE D3(id INTEGER PRIMARY KEY, ref INTEGER REFERENCES M(id) "
                       "ON DELETE RESTRICT ON UPDATE RESTRICT);"
                       "CREATE TABLE T(id INTEGER PRIMARY KEY, ref INTEGER REFERENCES T(id) "
                       "ON DELETE CASCADE ON UPDATE CASCADE);"),
                  SQLITE_OK);
        Build(u"M", {{u"D1", u"ByRef", 0, {kCascadeDelete, kCascadeModify}},
                     {u"D2", u"ByRef", 0, {kDefaultDelete, kClearModify}},
                     {u"D3", u"ByRef", 0, {kBlockDelete, kBlockModify}}});
        // Only "D2" gets a default, 0, like its column in SQLite. The comparison goes through a
        // string view because comparing two char16_t pointers would compare addresses and not
        // text.
        for (const char16_t* detail : {u"D1", u"D2", u"D3"})
            Build(detail, {{u"M", u"Pk", 1, {kRequired}}},
                  detail == std::u16string_view(u"D2") ? std::optional<int32_t>(0)
                                                       : std::nullopt);
        BuildTree();
    }
    void TearDown() override {
        sqlite3_close(db);
        RefIntEngine::TearDown();
    }
    int Exec(const std::string& aSql) {
        return sqlite3_exec(db, aSql.c_str(), nullptr, nullptr, nullptr);
    }
    TqxRows SqliteRows(const std::u16string& aTable) {
        sqlite3_stmt* statement = nullptr;
        // The order by id matches the order of the "Pk" index in which Rows reads, so the two
        // lists can be compared directly.
        const std::string sql = "SELECT id, ref FROM " + utf8(aTable) + " ORDER BY id";
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
        TqxRows rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::optional<int32_t> ref;
            // sqlite3_column_int gives 0 for a null column, which would look like a reference to
            // master 0. The column type is therefore asked first.
            if (sqlite3_column_type(statement, 1) != SQLITE_NULL)
                ref = sqlite3_column_int(statement, 1);
            rows.emplace_back(sqlite3_column_int(statement, 0), ref);
        }
        sqlite3_finalize(statement);
        return rows;
    }
    bool SqliteHas(const std::u16string& aTable, int32_t aId) {
        for (const TqxRow& row : SqliteRows(aTable))
            if (row.first == aId)
                return true;
        return false;
    }
    static std::string Value(std::optional<int32_t> aValue) {
        return aValue ? std::to_string(*aValue) : "NULL";
    }

    sqlite3* db = nullptr;
};

TEST_F(RefIntModel, RandomChangesKeepTheSameRowsAndAreRefusedWhereSqliteRefuses) {
    const std::u16string tables[] = {u"M", u"D1", u"D2", u"D3", u"T"};
    // The fixed seed makes a failing walk repeatable with the same standard library. An added or
    // removed draw shifts all the choices after it.
    std::mt19937 random(20261214);
    // Both ends are included, so pick(0, 4) can give each of five values.
    auto pick = [&](int32_t aLow, int32_t aHigh) {
        return std::uniform_int_distribution<int32_t>(aLow, aHigh)(random);
    };
    // A tree row never names itself: the cascade would have to change the
    // very record the cursor holds locked (refused with 10254, see the
    // engine's head).
    auto ref = [&](const std::u16string& aTable, int32_t aId) -> std::optional<int32_t> {
        // References and Ids come from the same small range, so that many references hit an
        // existing row and many miss. About one in five becomes null.
        const int32_t value = pick(0, 30);
        if (pick(0, 4) == 0 || (aTable == u"T" && value == aId))
            return std::nullopt;
        return value;
    };
    // Master 0 is the default of "D2", so set-default deletes can succeed from the start. The walk
    // may delete this row later, and both sides must then refuse alike.
    ASSERT_EQ(Insert(u"M", 0, {}), 0u);
    ASSERT_EQ(Exec("INSERT INTO M VALUES (0, NULL)"), SQLITE_OK);
    int refusals = 0;
    int cascades = 0;
    int operations = 0;
    // The counter advances in the inner loop, so the last batch may go slightly past 5000. A
    // refused change in a client transaction leaves that loop by break and is not counted.
    while (operations < 5000) {
        // About half of the batches run in an explicit transaction of one to five changes. The
        // others are single changes without one, so both ways of undoing a refused change are met.
        const bool client = pick(0, 1) == 0;
        const int batch = client ? pick(1, 5) : 1;
        if (client) {
            ASSERT_EQ(Context().TransactionStart(false, false), 0u);
            ASSERT_EQ(Exec("BEGIN"), SQLITE_OK);
        }
        bool refused = false;
        for (int i = 0; i < batch && !refused; ++i, ++operations) {
            const std::u16string& table = tables[pick(0, 4)];
            const std::string name = utf8(table);
            const int32_t id = pick(0, 30);
            const int kind = pick(0, 3);
            std::string sql;
            uint32_t code = 0;
            // "D1" and "T" are the tables that lose rows through a cascading delete, so their
            // total is taken before the change and compared after it.
            const size_t before = SqliteRows(u"D1").size() + SqliteRows(u"T").size();
            // An Id that is not present always leads to an insert. An UPDATE or DELETE that
            // matches no row succeeds in SQLite, while OnRecord returns an error for it, and the
            // two would differ for no useful reason. Kind 0 on an existing Id tries a duplicate
            // key, which both sides must refuse.
            if (kind == 0 || !SqliteHas(table, id)) {
                const std::optional<int32_t> value = ref(table, id);
                sql = "INSERT INTO " + name + " VALUES (" + std::to_string(id) + ", " +
                      Value(value) + ")";
                code = Insert(table, id, value);
            } else if (kind == 1) {
                const int32_t newId = pick(0, 30);
                // The SQL statement leaves ref alone, but Modify writes the whole record. The
                // present value is fetched so that the engine changes only the key too.
                std::optional<int32_t> stored;
                for (const TqxRow& row : SqliteRows(table))
                    if (row.first == id)
                        stored = row.second;
                sql = "UPDATE " + name + " SET id = " + std::to_string(newId) +
                      " WHERE id = " + std::to_string(id);
                code = Modify(table, id, newId, stored);
            } else if (kind == 2) {
                const std::optional<int32_t> value = ref(table, id);
                sql = "UPDATE " + name + " SET ref = " + Value(value) +
                      " WHERE id = " + std::to_string(id);
                code = Modify(table, id, id, value);
            } else {
                sql = "DELETE FROM " + name + " WHERE id = " + std::to_string(id);
                code = Delete(table, id);
            }
            SCOPED_TRACE(sql);
            const int rc = Exec(sql);
            // A constraint error is a refusal. Anything else means that the statement itself went
            // wrong and says nothing about the model.
            ASSERT_TRUE(rc == SQLITE_OK || rc == SQLITE_CONSTRAINT) << sqlite3_errmsg(db);
            const std::string message = qxTestLastError().second;
            // Only whether each side refused is compared, since the error codes of the two have
            // nothing in common.
            ASSERT_EQ(code != 0, rc != SQLITE_OK) << message << " / " << sqlite3_errmsg(db);
            refused = code != 0;
            refusals += refused;
            if (SqliteRows(u"D1").size() + SqliteRows(u"T").size() < before && kind == 3 &&
                (table == u"M" || table == u"T"))
                ++cascades;
            if (refused && client)
                break;
            // All tables are compared and not just the changed one, because a change in "M" can
            // reach each of its three dependents.
            for (const std::u16string& each : tables)
                ASSERT_EQ(Rows(each), SqliteRows(each)) << utf8(each);
        }
        if (client) {
            if (refused) {
                // A refused statement in SQLite is undone by itself but leaves the transaction
                // open, as the engine does. Both are rolled back explicitly, and the comparison
                // below shows that the earlier changes of the batch are gone as well.
                ASSERT_EQ(Context().TransactionRollback(), 0u);
                ASSERT_EQ(Exec("ROLLBACK"), SQLITE_OK);
            } else {
                ASSERT_EQ(Context().TransactionCommit(), 0u) << qxTestLastError().second;
                ASSERT_EQ(Exec("COMMIT"), SQLITE_OK);
            }
            for (const std::u16string& each : tables)
                ASSERT_EQ(Rows(each), SqliteRows(each)) << utf8(each);
        }
    }
    // The walk met both refusals and cascades often.
    EXPECT_GT(refusals, 200);
    EXPECT_GT(cascades, 20);
}

// A row that references itself changes its key: the cascade carries the
// new key into the row itself (and the rows under it), as SQLite does, and
// the row's own required reference then finds it; the other changes of
// such a row (a clear on modify, a delete) go as for any row.
TEST_F(RefIntEngine, ARowReferencingItselfChangesItsKeyAsSqliteDoes) {
    BuildTree();
    ASSERT_EQ(Insert(u"T", 1, {}), 0u);
    // Row 3 is its own parent. The insert can succeed only if the required check finds the row
    // that is just being inserted.
    ASSERT_EQ(Insert(u"T", 3, 3), 0u) << qxTestLastError().second;
    ASSERT_EQ(Insert(u"T", 4, 3), 0u);
    ASSERT_EQ(Insert(u"T", 5, 1), 0u);
    // The record passed in still has Ref 3, a key that no longer exists once the row is 30. The
    // cascade has to replace it in the row itself and in row 4, while row 5 under parent 1 stays
    // as it is.
    EXPECT_EQ(Modify(u"T", 3, 30, 3), 0u) << qxTestLastError().second;
    const TqxRows expected = {{1, {}}, {4, 30}, {5, 1}, {30, 30}};
    EXPECT_EQ(Rows(u"T"), expected);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA foreign_keys = ON; CREATE TABLE t(id INTEGER PRIMARY KEY, "
                           "ref INTEGER REFERENCES t(id) ON UPDATE CASCADE ON DELETE CASCADE); "
                           "INSERT INTO t VALUES (1, NULL), (3, 3), (4, 3), (5, 1); "
                           "UPDATE t SET id = 30 WHERE id = 3;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    TqxRows sqlite;
    sqlite3_stmt* select = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, ref FROM t ORDER BY id", -1, &select, nullptr),
              SQLITE_OK);
    while (sqlite3_step(select) == SQLITE_ROW)
        sqlite.emplace_back(sqlite3_column_int(select, 0),
                            sqlite3_column_type(select, 1) == SQLITE_NULL
                                ? std::optional<int32_t>()
                                : std::optional<int32_t>(sqlite3_column_int(select, 1)));
    sqlite3_finalize(select);
    sqlite3_close(db);
    EXPECT_EQ(sqlite, expected);
    // Its key changed back and the row deleted with what hangs on it.
    EXPECT_EQ(Modify(u"T", 30, 3, 30), 0u) << qxTestLastError().second;
    EXPECT_EQ(Rows(u"T"), (TqxRows{{1, {}}, {3, 3}, {4, 3}, {5, 1}}));
    // The row is among its own dependents here. The delete must remove 3 and 4 and end without
    // tripping over the row it started from.
    EXPECT_EQ(Delete(u"T", 3), 0u) << qxTestLastError().second;
    EXPECT_EQ(Rows(u"T"), (TqxRows{{1, {}}, {5, 1}}));
    // A clear on modify empties the row's own reference.
    Reset();
    // The reference to the parent is required, but a null key is skipped by default. That lets the
    // cleared row stand without a parent.
    Build(u"C", {{nullptr, u"Pk", 1, {kRequired}}, {nullptr, u"ByRef", 0, {kClearModify}}});
    ASSERT_EQ(Insert(u"C", 7, 7), 0u) << qxTestLastError().second;
    // Ref is passed as 7, the old key, yet the row ends as 70 with null, so the clearing action
    // has worked on the very row being modified.
    EXPECT_EQ(Modify(u"C", 7, 70, 7), 0u) << qxTestLastError().second;
    EXPECT_EQ(Rows(u"C"), (TqxRows{{70, {}}}));
}

// A self-referencing chain 1 <- 2 <- ... <- aLength with cascading deletes.
class RefIntChain : public RefIntEngine {
protected:
    // Row 1 has no parent and each later row names the one before it: row 3 gets Ref 2. The
    // ascending order is needed because the parent must exist at the insert. One transaction
    // around the inserts spares a commit for each row, which counts with 10000 of them.
    void Chain(int32_t aLength) {
        BuildTree();
        ASSERT_EQ(Context().TransactionStart(false, false), 0u);
        for (int32_t i = 1; i <= aLength; ++i)
            ASSERT_EQ(Insert(u"T", i, i == 1 ? std::optional<int32_t>() : i - 1), 0u)
                << qxTestLastError().second;
        ASSERT_EQ(Context().TransactionCommit(), 0u);
    }
};

TEST_F(RefIntChain, ADeleteCascadingDeeperThanTheBoundFailsAndChangesNothing) {
    constexpr int32_t kLength = 10000;
    Chain(kLength);
    // The cascade goes down one row at a time, so this chain passes the bound long before its end.
    // The deletes already made by then must be undone.
    EXPECT_EQ(Delete(u"T", 1), qxeRefIntNestedTooDeeply);
    const std::string message = qxTestLastError().second;
    // The number 100 is written out in this text, so a change of the bound that the message
    // reports has to be made here too.
    EXPECT_NE(message.find("nest deeper than 100 levels"), std::string::npos) << message;
    EXPECT_EQ(Rows(u"T").size(), size_t(kLength));
    // SQLite, foreign keys on, stops the same chain at its trigger depth
    // (1000 by default): the delete fails and changes nothing there either.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // The recursive query yields 1 to 10000, and NULLIF turns the parent 0 of row 1 into null, so
    // this is the same chain that Chain builds.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA foreign_keys = ON; CREATE TABLE t(id INTEGER PRIMARY KEY, "
                           "ref INTEGER REFERENCES t(id) ON DELETE CASCADE); BEGIN; "
                           "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                           "WHERE i < 10000) INSERT INTO t SELECT i, NULLIF(i - 1, 0) FROM c; "
                           "COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The result is SQLITE_ERROR and not SQLITE_CONSTRAINT: SQLite gives up because of the depth,
    // not because a reference is violated.
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM t WHERE id = 1", nullptr, nullptr, nullptr),
              SQLITE_ERROR);
    EXPECT_NE(std::string(sqlite3_errmsg(db)).find("too many levels of trigger recursion"),
              std::string::npos)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(RefIntChain, ADeleteCascadingWithinTheBoundRemovesTheChain) {
    // The length follows the constant, so this test moves with the bound. With a bound of 100 the
    // chain has 99 rows, and the delete of row 1 brings 98 more, each nested in the one before.
    Chain(qxRefIntMaxNesting - 1);
    EXPECT_EQ(Delete(u"T", 1), 0u) << qxTestLastError().second;
    EXPECT_EQ(Rows(u"T"), TqxRows{});
}

} // namespace qxseRefIntEngine_test
