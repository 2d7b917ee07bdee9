// What the mapper tests of the server share: a started engine with one
// database, tables made from a dictionary built by the test with a cursor on
// each, and records read and written by field number. Included by tests
// only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/storage/records/qxsrServerDataDict.h"

using TBuild = std::function<void(TqxDataDictionary&)>;

// Owns everything a mapper test opens: SetUp opens the database, Table adds a table and a cursor
// to the lists, and TearDown releases them. Records are plain byte vectors whose layout comes from
// the table's field descriptors, so a record fits the table it was made for.
class TqxMapperTableTest : public qxsr_test::ServerSessionTest {
protected:
    // The classes are registered before the engine starts and the database is opened, and opening
    // needs the session, so it comes last.
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        Start();
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
                  0u);
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_NE(database, nullptr);
    }
    // Cursors go before the tables they were made on, and both go before the base class takes the
    // engine down.
    void TearDown() override {
        int32_t level = 0;
        // A test that stopped at a failed ASSERT may leave nested transactions behind. Each pass
        // rolls one back until asking for the level fails; the break prevents an endless loop when
        // a rollback itself fails.
        while (database->TransactionGetLevel(level) == 0)
            if (database->TransactionRollback() != 0)
                break;
        for (auto it = cursors.rbegin(); it != cursors.rend(); ++it)
            (*it)->Free();
        for (TqxServerRootTable* each : tables)
            each->Free();
        ServerSessionTest::TearDown();
    }

    // A table built by aBuild, and a cursor (of aCursor's class) on it.
    template <class Cursor = TqxServerTableCursor>
    Cursor& Table(const char16_t* aName, const TBuild& aBuild) {
        auto* made = TqxAbstractServerObject::Create<TqxServerRootTable>(
            database->Folder(), aName, omReadWrite, smShared, tsPersistent);
        // Listed before its files are created, so TearDown frees the table even when that creation
        // fails.
        tables.push_back(made);
        TqxDataDictionary dictionary;
        aBuild(dictionary);
        // Every table gets a BLOB descriptor, whether or not its fields need one.
        dictionary.EnsureBlobDescriptor();
        int32_t autoInc;
        // Just the result matters; the field number written to autoInc is not used.
        if (dictionary.FieldsDescriptor()->HasAutoIncField(autoInc))
            dictionary.EnsureAutoIncDescriptor();
        // The files are created in a transaction of their own that is committed before the cursor
        // is made, so a rollback later in the test does not undo the table.
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        EXPECT_EQ(made->srtCreateFiles(&trans, {}, dictionary, false), 0u)
            << qxTestLastError().second;
        trans.Commit();
        // A cursor class of a test must accept these same arguments, which inheriting the
        // constructors gives it. The returned reference stays valid until TearDown, also after
        // further calls of Table, because the list holds pointers.
        auto* cursor = TqxAbstractServerObject::Create<Cursor>(database, made, 0u, omReadWrite,
                                                               smShared, false);
        cursors.push_back(cursor);
        return *cursor;
    }
    static TqxFieldDescriptor* Field(TqxDataDictionary& aDictionary, const char16_t* aName,
                                     TqxFieldType aType, int32_t aUnits = 0,
                                     bool aRequired = false) {
        return aDictionary.FieldsDescriptor()->AddField(aName, u"", aType, aUnits, 0, aRequired);
    }
    // Replaces nothing in the records by itself; it sets the constant on the field's descriptor
    // while the dictionary is being built. The cast relies on AddDefaultValue creating a constant
    // default.
    static void Default(TqxFieldDescriptor* aField, const TqxVariant& aValue) {
        static_cast<TqxConstDefaultValueDescriptor*>(aField->AddDefaultValue())
            ->SetDefaultValue(aValue);
    }
    // The field numbers become key fields in the order given, so {2, 0} sorts by field 2 first.
    // The fields have to be in the dictionary already.
    static void Index(TqxDataDictionary& aDictionary, const char16_t* aName, TqxIndexDups aDups,
                      std::initializer_list<int32_t> aFields) {
        auto& key = static_cast<TqxCompKeyDescriptor&>(
            *aDictionary.EnsureIndicesDescriptor()
                 ->AddIndex(aName, 0, aDups, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
        for (int32_t field : aFields)
            key.Add(field);
    }
    static TqxFieldsDescriptor& Fields(TqxServerTableCursor& aCursor) {
        return *aCursor.Table().sbtFieldsDescriptor;
    }
    // InitRecord sets the starting state of the fields; a vector of zeros alone would not be a
    // valid substitute for it.
    static std::vector<uint8_t> NewRecord(TqxServerTableCursor& aCursor) {
        std::vector<uint8_t> record(size_t(Fields(aCursor).GetRecordLength()));
        Fields(aCursor).InitRecord(record.data());
        return record;
    }
    // A record of aCursor's table with the values given by field number.
    static std::vector<uint8_t> Record(TqxServerTableCursor& aCursor,
                                       const std::map<int32_t, TqxVariant>& aValues) {
        std::vector<uint8_t> record = NewRecord(aCursor);
        // A null value is skipped and leaves the field as InitRecord made it, the same as a field
        // missing from the map.
        for (const auto& [field, value] : aValues)
            if (!value.IsNull())
                Fields(aCursor).fsdSetFieldByIndexAsVariant(record.data(), field, value);
        return record;
    }
    static TqxVariant Value(TqxServerTableCursor& aCursor, const std::vector<uint8_t>& aRecord,
                            int32_t aField) {
        return Fields(aCursor).fsdGetFieldByIndexAsVariant(aRecord.data(), aField);
    }
    // Every record of the table in the order of its references.
    static std::vector<std::vector<uint8_t>> ReadAll(TqxServerTableCursor& aCursor) {
        std::vector<std::vector<uint8_t>> result;
        aCursor.SetToBegin();
        std::vector<uint8_t> record = NewRecord(aCursor);
        // The one buffer is reused and copied into the result each time. Any nonzero code ends the
        // loop, so an error while reading looks like a shorter table.
        while (aCursor.RecordGetNext(qxltNoLock, record.data()) == 0)
            result.push_back(record);
        return result;
    }
    // The message without the product's prefix and the code's line.
    static std::string UserText(const EqxBaseException& aError) {
        // Cuts after the first colon and space, then before the last space and bracket: "P: Bad
        // value. [L]" becomes "Bad value.". Line ends left at the end are removed too.
        std::string text = qxsr_test::utf8(aError.Message());
        text = text.substr(text.find(": ") + 2);
        text = text.substr(0, text.rfind(" ["));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    // The code and the user's text of the exception raised later with the
    // code of a failed record.
    static std::pair<uint32_t, std::string> Raised(uint32_t aCode) {
        try {
            throw EqxBaseException(aCode);
        } catch (const EqxBaseException& e) {
            return {e.GetErrorCode(), UserText(e)};
        }
    }
    // Code 0 with a fixed text means that aCall returned normally. Exceptions of other types are
    // not caught and reach the test.
    static std::pair<uint32_t, std::string> Error(const std::function<void()>& aCall) {
        try {
            aCall();
        } catch (const EqxBaseException& e) {
            return {e.GetErrorCode(), UserText(e)};
        }
        return {0, "(nothing raised)"};
    }

    // Table creates in this database and TearDown rolls back on it; a test that points it
    // elsewhere has to restore it.
    TqxServerDatabase* database = nullptr;
    std::vector<TqxServerRootTable*> tables;
    // Freed from the last to the first.
    std::vector<TqxServerTableCursor*> cursors;
};

