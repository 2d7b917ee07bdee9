/*
 * Checks that a server data dictionary survives being stored in a table file, and that its own
 * checks answer as expected. The fixture gives each test a new table on the in-memory file double.
 * A dictionary is written through a stream engine under the fixture's open transaction; after the
 * commit, a second engine made without a descriptor reads it back and then takes over the ID found
 * in it. The remaining tests cover a missing dictionary, usable block sizes, compatibility and
 * unknown engine names.
 */
#include "engine/storage/records/qxsrServerDataDict.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/ciphers/qxsrBlowfishRC4EncryptionEngine.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxsrServerDataDict_test {

class ServerDataDict : public testing::Test {
protected:
    // Classes are registered before the table is used, because engines are looked up by registered
    // name. TearDown goes the other way round and closes the table while the classes still exist.
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        table_.Create();
    }
    void TearDown() override {
        table_.Close();
        qxsrUnregisterClasses();
    }

    // A dictionary with two fields and an auto-increment value.
    static void build(TqxServerDataDict& aDictionary) {
        aDictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtAutoInc, 0, 0, true);
        aDictionary.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 40, 0, false);
        // The "autoinc" case below dereferences AutoIncDescriptor() on a dictionary built here, so
        // the descriptor has to exist.
        aDictionary.EnsureAutoIncDescriptor();
    }

    TqxBaseTransaction* trans() { return table_.Trans(); }

    // Must stay declared before table_, which holds a reference to it: members are destroyed in
    // reverse order, and the table's destructor calls Close, which may still need the manager.
    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
};

TEST_F(ServerDataDict, IsWrittenToDictAndReadBackReadOnlyWithTheFileSignature) {
    TqxServerDataDict written;
    build(written);
    auto engine = TqxBaseStreamEngine::CreateEngine(written, *table_.view, trans());
    written.WriteToFile(*engine, trans(), qxEngineVersion);
    EXPECT_TRUE(written.ReadOnly());
    EXPECT_EQ(written.BaseName(), u"test");
    // Ends the transaction, so the reads below can pass nullptr and see committed data.
    table_.Commit();

    engine = TqxBaseStreamEngine::CreateEngine(nullptr, *table_.view, nullptr);
    EXPECT_EQ(engine->bseID, 0);
    TqxServerDataDict read;
    read.ReadFromFile(*engine, nullptr);
    EXPECT_TRUE(read.ReadOnly());
    EXPECT_TRUE(read.IsEqual(written));
    EXPECT_EQ(read.HeaderSignature(), (TqxBlockSignature{'Q', 'X', '!', '2'}));
    // The engine was made before its dictionary could be read, so its ID was 0 until this call
    // copies the stream descriptor's ID.
    engine->Initialize(read);
    EXPECT_EQ(engine->bseID, read.StreamDescriptor()->ID());
    EXPECT_NE(engine->bseID, 0);

    read.ForceOffReadOnly();
    EXPECT_FALSE(read.ReadOnly());
    read.ForceOnReadOnly();
    EXPECT_TRUE(read.ReadOnly());
}

TEST_F(ServerDataDict, ATableWithoutDictionaryIsMissingIt) {
    auto engine = TqxBaseStreamEngine::CreateEngine(nullptr, *table_.view, trans());
    TqxServerDataDict read;
    // The table was just created and no dictionary was written to it. The read runs once for the
    // code and again for the text, so the first failure must not change the second answer.
    EXPECT_EQ(codeOf([&] { read.ReadFromFile(*engine, nullptr); }), qxeCannotOpenFile);
    EXPECT_EQ(qxTestTextOf([&] { read.ReadFromFile(*engine, nullptr); }),
              "The data dictionary is missing (t.dat)");
}

TEST_F(ServerDataDict, UsableBlockSizeIsTheUOfTheFile) {
    TqxServerDataDict d;
    EXPECT_EQ(d.UsableBlockSize(qxbs4k), table_.Usable());
    // 65536 bytes less 4. The cipher case below loses the same 4 bytes in addition to its trailer,
    // while signature "QX!1" leaves the whole 4096.
    EXPECT_EQ(d.UsableBlockSize(qxbs64k), 65532u);
    // A cipher keeps its trailer on every block.
    d.SetEncryptionEngine(u"ma2uNckohgq");
    EXPECT_EQ(d.UsableBlockSize(qxbs4k), 4096u - TqxBlowfishRC4BlockTrailer::kEncodedLength - 4);
    d.SetEncryptionEngine(u"");
    d.SetHeaderSignature({'Q', 'X', '!', '1'});
    EXPECT_EQ(d.UsableBlockSize(qxbs4k), 4096u);
    d.SetHeaderSignature({'N', 'O', 'N', 'E'});
    EXPECT_EQ(codeOf([&] { d.UsableBlockSize(qxbs4k); }), qxeFileHeaderAccessNotSupported);
}

TEST_F(ServerDataDict, IsCompatibleWithAPlainDictionary) {
    TqxServerDataDict server;
    TqxDataDictionary plain;
    // Asked of the server dictionary only; the opposite direction is not asserted here.
    EXPECT_TRUE(server.diIsCompatibleWith(plain));
}

// Every family names itself when a dictionary names an engine it does not
// know, at every nesting depth.
TEST_F(ServerDataDict, AnUnknownEngineIsRefusedWithItsFamilysWord) {
    struct Case {
        const char* family;
        std::function<void(TqxServerDataDict&)> name;
        const char* text;
    };
    const Case cases[] = {
        {"stream", [](TqxServerDataDict& d) { d.StreamDescriptor()->SetStreamEngine(u"Nope"); },
         "Unknown stream engine: \"Nope\""},
        {"autoinc", [](TqxServerDataDict& d) { d.AutoIncDescriptor()->SetAutoIncEngine(u"Nope"); },
         "Unknown autoinc engine: \"Nope\""},
        {"Record", [](TqxServerDataDict& d) { d.RecordDescriptor()->SetRecordEngine(u"Nope"); },
         "Unknown Record engine: \"Nope\""},
        {"nested autoinc",
         [](TqxServerDataDict& d) {
             // The nested table gets its own record and auto-increment descriptors. The name
             // "Deep" differs from the "Nope" of the other cases, so the expected text shows that
             // the nested descriptor was the one refused.
             TqxNestedTableDescriptor* nested = d.TablesDescriptor()->AddTable(u"Log");
             nested->AddRecordDescriptor();
             nested->FieldsDescriptor()->AddField(u"Id", u"", qxtAutoInc, 0, 0, true);
             nested->EnsureAutoIncDescriptor();
             nested->AutoIncDescriptor()->SetAutoIncEngine(u"Deep");
         },
         "Unknown autoinc engine: \"Deep\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        TqxServerDataDict d;
        build(d);
        // The unchanged dictionary must pass first; only then can the failure below be put down to
        // the one name that c.name sets.
        d.CheckValid(false);
        c.name(d);
        EXPECT_EQ(codeOf([&] { d.CheckValid(false); }), qxeSubEngineNotSupported);
        EXPECT_EQ(qxTestTextOf([&] { d.CheckValid(false); }), c.text);
    }
}

} // namespace qxsrServerDataDict_test
