/*
 * Tests the record mapper and the table mapper that holds it: filling by name and by position,
 * edits, nested tables, and streams both intact and damaged. The fixture registers the mapper
 * classes and supplies a dictionary that serves as the old table. Mappings are compared as
 * "source>target" strings in list order and streams as whole byte vectors, so a wrong order fails
 * as well as a wrong value.
 */
#include "engine/mappers/qxsdRecordMapperDescriptor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/mappers/qxsdMapperRegistration.h"
#include "engine/mappers/qxsdTableMapperDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdRecordMapperDescriptor_test {

// Reading a stream finds classes by the names stored in it, so the mapper classes must be
// registered before a test body runs. Every test calls this; the registration's own flag makes
// repeats harmless.
class RecordMapperDescriptors : public TqxDictionaryTest {
protected:
    void SetUp() override {
        TqxDictionaryTest::SetUp();
        qxMapperRegisterClasses();
    }
};

// All fields get the same type, since these tests look only at names and positions.
void addFields(TqxFieldsDescriptor& aFields, std::initializer_list<const char16_t*> aNames) {
    for (const char16_t* name : aNames)
        aFields.AddField(name, u"", qxtInt32, 0, 0, false);
}

// "source>target" of every mapping, in list order.
std::vector<std::string> pairs(const TqxRecordMapperDescriptor& aMapper) {
    std::vector<std::string> result;
    for (int32_t i = 0; i < aMapper.FieldMapperCount(); ++i) {
        // Takes the target name from the mapping, not from the list key; the two differ in
        // spelling after a rename of letter case only.
        const TqxFieldMapperDescriptor* m = aMapper.rmdGetMapper(i);
        result.push_back(u8(m->SourceName()) + ">" + u8(m->TargetName()));
    }
    return result;
}

// The descriptor's complete stream form, class name included, as readTable and readRecord expect
// it. The inner scope ends the writer before the stream's memory is copied out.
template <class T>
std::vector<uint8_t> written(const T& aDescriptor) {
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        aDescriptor.WriteToWriter(writer, qxEngineVersion);
    }
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

// The bytes are taken by value, so the stream has a buffer of its own that lives until the call
// returns. The class name in the stream decides what is created; callers cast the result to the
// concrete class.
std::unique_ptr<TqxBaseTableMapperDescriptor> readTable(std::vector<uint8_t> aBytes) {
    TqxStaticMemoryStream stream(aBytes.data(), int64_t(aBytes.size()));
    TqxReader reader(stream);
    return TqxBaseTableMapperDescriptor::CreateFromReader(reader);
}

std::unique_ptr<TqxBaseRecordMapperDescriptor> readRecord(std::vector<uint8_t> aBytes) {
    TqxStaticMemoryStream stream(aBytes.data(), int64_t(aBytes.size()));
    TqxReader reader(stream);
    return TqxBaseRecordMapperDescriptor::CreateFromReader(reader);
}

TEST_F(RecordMapperDescriptors, MapsByNameAndByPosition) {
    TqxDataDictionary other;
    TqxFieldsDescriptor& three = *dictionary.FieldsDescriptor();
    TqxFieldsDescriptor& five = *other.FieldsDescriptor();
    addFields(three, {u"A", u"b", u"C"});
    addFields(five, {u"B", u"c", u"D", u"E", u"F"});

    struct Case {
        bool byName;
        std::vector<std::string> want;
    };
    // By name, A finds no partner while b meets B and C meets c. By position, the three old fields
    // go into B, c and D whatever their names are.
    for (const Case& c : {Case{true, {"b>B", "C>c"}}, Case{false, {"A>B", "b>c", "C>D"}}}) {
        SCOPED_TRACE(c.byName);
        TqxRecordMapperDescriptor mapper;
        EXPECT_TRUE(mapper.ApplyDefaultForUnmapped());
        if (c.byName)
            mapper.MapAllFieldsByName(three, five, dlaBestFit);
        else
            mapper.MapAllFieldsByPosition(three, five, dlaBestFit);
        EXPECT_EQ(pairs(mapper), c.want);
        for (int32_t i = 0; i < mapper.FieldMapperCount(); ++i) {
            EXPECT_EQ(mapper.rmdGetMapper(i)->DataLossAction(), dlaBestFit);
            // The flag of the single mapping stays false, although the mapper's own flag for
            // unmapped targets starts out true.
            EXPECT_FALSE(mapper.rmdGetMapper(i)->ApplyDefault());
        }
        // The surplus fields of either side have none.
        EXPECT_EQ(mapper.FieldMapperIndexOf(u"D"), c.byName ? -1 : 2);
        // E is the fourth new field, beyond the three old ones, and has no namesake either, so
        // both ways leave it unmapped.
        EXPECT_EQ(mapper.FieldMapperIndexOf(u"E"), -1);
    }
}

TEST_F(RecordMapperDescriptors, EditsKeepOneMappingPerTargetIgnoringCase) {
    TqxRecordMapperDescriptor mapper;
    mapper.AddMapping(u"s1", u"Name", dlaFail);
    mapper.AddMapping(u"s2", u"Alpha", dlaNull);
    // Alpha was added second but comes first, because the list is ordered by target name.
    EXPECT_EQ(pairs(mapper), (std::vector<std::string>{"s2>Alpha", "s1>Name"}));
    EXPECT_EQ(mapper.FieldMapperIndexOf(u"NAME"), 1);

    // A target that differs only in letter case is a duplicate; the list
    // stays as it was.
    EXPECT_THROW(mapper.AddMapping(u"x", u"nAmE", dlaFail), EStringListError);
    EXPECT_EQ(mapper.FieldMapperCount(), 2);

    // A rename of letter case only keeps the key, changes the mapping.
    TqxFieldMapperDescriptor* renamed = mapper.UpdateTargetName(u"Name", u"NAME");
    EXPECT_EQ(u8(mapper.MapperKey(1)), "Name");
    EXPECT_EQ(u8(renamed->TargetName()), "NAME");
    // A real rename re-keys it; onto a name with a mapping it is refused.
    EXPECT_THROW(mapper.UpdateTargetName(u"NAME", u"alpha"), EStringListError);
    // The refused rename left both entries as they were; the target still reads NAME from the
    // rename before it.
    EXPECT_EQ(pairs(mapper), (std::vector<std::string>{"s2>Alpha", "s1>NAME"}));
    // Finds the entry whose key is still spelled Name. The new key replaces that spelling, as
    // MapperKey shows below.
    mapper.UpdateTargetName(u"name", u"Beta");
    EXPECT_EQ(pairs(mapper), (std::vector<std::string>{"s2>Alpha", "s1>Beta"}));
    EXPECT_EQ(u8(mapper.MapperKey(1)), "Beta");

    EXPECT_EQ(u8(mapper.UpdateSourceName(u"BETA", u"s9")->SourceName()), "s9");
    mapper.DeleteMapping(u"alpha");
    EXPECT_EQ(pairs(mapper), (std::vector<std::string>{"s9>Beta"}));

    // Names without a mapping and bad positions are the list's index error.
    EXPECT_THROW(mapper.DeleteMapping(u"Gamma"), EStringListError);
    // Gamma has no mapping, so the lookup yields -1 and the list raises before any name is
    // changed.
    EXPECT_THROW(mapper.UpdateSourceName(u"Gamma", u"x"), EStringListError);
    EXPECT_THROW(mapper.UpdateTargetName(u"Gamma", u"x"), EStringListError);
    // Only Beta is left, so position 1 is just past the end.
    EXPECT_THROW(mapper.rmdGetMapper(1), EStringListError);
}

// T1, T2 against t2, T3: only T2 gets a nested mapper, named as in the old
// table and mapped recursively; its own nested table too.
TEST_F(RecordMapperDescriptors, MapsNestedTablesByName) {
    TqxDataDictionary newTable;
    // Id and ID pair up ignoring case; Old and New have no partner and must not appear among the
    // mappings.
    addFields(*dictionary.FieldsDescriptor(), {u"Id", u"Old"});
    addFields(*newTable.FieldsDescriptor(), {u"ID", u"New"});
    // Of X, Y here and y, Z in the new tables only Y has a partner, so a nested mapper holds
    // exactly one mapping.
    for (const char16_t* name : {u"T1", u"T2"})
        addFields(*dictionary.TablesDescriptor()->AddTable(name)->FieldsDescriptor(),
                  {u"X", u"Y"});
    for (const char16_t* name : {u"t2", u"T3"})
        addFields(*newTable.TablesDescriptor()->AddTable(name)->FieldsDescriptor(), {u"y", u"Z"});
    // A third level, below T2 and t2 only, shows that the mapping goes on below the first nested
    // tables.
    addFields(*dictionary.TablesDescriptor()
                   ->GetTableDescriptorFromName(u"T2")
                   ->TablesDescriptor()
                   ->AddTable(u"Deep")
                   ->FieldsDescriptor(),
              {u"Q"});
    addFields(*newTable.TablesDescriptor()
                   ->GetTableDescriptorFromName(u"t2")
                   ->TablesDescriptor()
                   ->AddTable(u"deep")
                   ->FieldsDescriptor(),
              {u"q"});

    TqxTableMapperDescriptor top;
    top.MapAllTablesAndFieldsByName(dictionary, newTable, dlaNull);
    EXPECT_EQ(pairs(*top.Mappings()), (std::vector<std::string>{"Id>ID"}));
    ASSERT_EQ(top.TableCount(), 1);
    auto* t2 = static_cast<TqxTableMapperDescriptor*>(top.TableDescriptor(0));
    EXPECT_EQ(u8(t2->Name()), "T2");
    // The parent must be this very object, not merely a table mapper with equal content.
    EXPECT_EQ(t2->Parent(), &top);
    EXPECT_EQ(t2->ClassName(), u"TqxTableMapperDescriptor");
    EXPECT_EQ(pairs(*t2->Mappings()), (std::vector<std::string>{"Y>y"}));
    ASSERT_EQ(t2->TableCount(), 1);
    auto* deep = static_cast<TqxTableMapperDescriptor*>(t2->TableDescriptor(0));
    EXPECT_EQ(u8(deep->Name()), "Deep");
    EXPECT_EQ(pairs(*deep->Mappings()), (std::vector<std::string>{"Q>q"}));
    // The action given at the top call must reach the deepest mapping.
    EXPECT_EQ(deep->Mappings()->rmdGetMapper(0)->DataLossAction(), dlaNull);

    // Mapping again replaces the record mapper, but a nested mapper of the
    // same name is a duplicate.
    EXPECT_EQ(engineError([&] { top.MapAllTablesAndFieldsByName(dictionary, newTable, dlaNull); })
                  .first,
              qxeNameNotUnique);
}

TEST_F(RecordMapperDescriptors, TableMappersRoundTripThroughStreams) {
    TqxTableMapperDescriptor top;
    auto* records = static_cast<TqxRecordMapperDescriptor*>(
        top.AddRecordMapper(TqxRecordMapperDescriptor::StaticClass()));
    // Added out of order on purpose. Ignoring case, the list order is Alpha, mu, Zeta; an order by
    // character code would put the lower-case mu last.
    records->AddMapping(u"z", u"Zeta", dlaFail);
    records->AddMapping(u"", u"Alpha", dlaBestFit)->SetApplyDefault(true);
    records->AddMapping(u"m", u"mu", dlaNull);
    // The opposite of the constructor's default, so a flag lost in the stream would be noticed.
    records->SetApplyDefaultForUnmapped(false);
    auto* nested = static_cast<TqxTableMapperDescriptor*>(
        top.AddTable(u"Pozycje", &TqxTableMapperDescriptor::StaticClass()));
    nested->SetMapTo(u"Wiersze");
    static_cast<TqxRecordMapperDescriptor*>(
        nested->AddRecordMapper(TqxRecordMapperDescriptor::StaticClass()))
        ->AddMapping(u"Ilość", u"Qty", dlaBestFit);
    // Gets no record mapper, so the stream must also carry the absence of one.
    top.AddTable(u"Empty", &TqxTableMapperDescriptor::StaticClass());

    const std::vector<uint8_t> bytes = written(top);
    // A copy read from the stream and one made by Duplicate must pass the same checks.
    for (const auto& back : {readTable(bytes), top.Duplicate()}) {
        ASSERT_EQ(back->ClassName(), u"TqxTableMapperDescriptor");
        // Writing the copy again must give the same bytes, which also covers parts that the checks
        // below do not look at.
        EXPECT_EQ(written(*back), bytes);
        const auto* backRecords = static_cast<TqxTableMapperDescriptor&>(*back).Mappings();
        ASSERT_NE(backRecords, nullptr);
        EXPECT_FALSE(backRecords->ApplyDefaultForUnmapped());
        EXPECT_EQ(pairs(*backRecords), (std::vector<std::string>{">Alpha", "m>mu", "z>Zeta"}));
        // In list order, not in the order of adding: Alpha, mu, Zeta.
        const std::vector<std::pair<TqxDataLossAction, bool>> flags = {
            {dlaBestFit, true}, {dlaNull, false}, {dlaFail, false}};
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(backRecords->rmdGetMapper(i)->DataLossAction(), flags[size_t(i)].first);
            EXPECT_EQ(backRecords->rmdGetMapper(i)->ApplyDefault(), flags[size_t(i)].second);
        }
        ASSERT_EQ(back->TableCount(), 2);
        // Nested tables keep the order in which they were added: Pozycje at 0, Empty at 1.
        EXPECT_EQ(u8(back->TableDescriptor(0)->MapTo()), "Wiersze");
        // The nested mapper must point to the copy that holds it, not to the original.
        EXPECT_EQ(back->TableDescriptor(0)->Parent(), back.get());
        EXPECT_EQ(pairs(*static_cast<TqxTableMapperDescriptor*>(back->TableDescriptor(0))
                             ->Mappings()),
                  (std::vector<std::string>{"Ilość>Qty"}));
        EXPECT_EQ(back->TableDescriptor(1)->RecordMapper(), nullptr);
    }

    // A record mapper alone, without mappings.
    TqxRecordMapperDescriptor none;
    // An empty mapping list must read back as empty, and the flag as its default of true.
    const auto noneBack = readRecord(written(none));
    EXPECT_EQ(static_cast<TqxRecordMapperDescriptor&>(*noneBack).FieldMapperCount(), 0);
    EXPECT_TRUE(static_cast<TqxRecordMapperDescriptor&>(*noneBack).ApplyDefaultForUnmapped());
}

// Damaged streams: every cut, every version byte and a duplicated target
// are 15498; an unknown class 15499; nothing else escapes.
TEST_F(RecordMapperDescriptors, DamagedStreamsAreRefused) {
    TqxTableMapperDescriptor top;
    auto* records = static_cast<TqxRecordMapperDescriptor*>(
        top.AddRecordMapper(TqxRecordMapperDescriptor::StaticClass()));
    records->AddMapping(u"a", u"A", dlaFail);
    records->AddMapping(u"b", u"B", dlaFail);
    top.AddTable(u"N", &TqxTableMapperDescriptor::StaticClass());
    // The intact stream; each damage below starts again from these bytes.
    const std::vector<uint8_t> bytes = written(top);

    // Starts with an empty stream and ends one byte short of the whole one, so every proper prefix
    // is tried.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
        EXPECT_EQ(engineError([&] { readTable(part); }).first, qxeIncompatibleStream);
    }
    // Every single byte changed: an error of the stream or a mapper, never a
    // crash or another exception.
    for (size_t at = 0; at < bytes.size(); ++at)
        for (uint8_t value : {uint8_t(0), uint8_t(2), uint8_t(0x7F), uint8_t(0xFF)}) {
            // A fresh copy for each value, so that exactly one byte is replaced at a time.
            std::vector<uint8_t> changed = bytes;
            changed[at] = value;
            try {
                // A changed stream may still read, for instance when a letter of a name became
                // another character; that counts as a pass. An exception that is not an
                // EqxBaseException leaves the handler aside and fails the test.
                readTable(changed);
            } catch (const EqxBaseException& e) {
                EXPECT_TRUE(e.GetErrorCode() == qxeIncompatibleStream ||
                            e.GetErrorCode() == qxeUnsupportedDescriptor)
                    << at << " " << e.GetErrorCode();
            }
        }

    // Two mappings of one target (differing in case) in a stream.
    std::string text(bytes.begin(), bytes.end());
    // The literal is split because "\x01B" would be read as one hex escape, 0x1B. The search finds
    // the upper-case target B of the second mapping, not its source b.
    const size_t second = text.find("\x01" "B");
    ASSERT_NE(second, std::string::npos);
    // The targets are now A and a, which are equal ignoring case, so the duplicate test in
    // LoadFromReader refuses the second.
    text[second + 1] = 'a';
    EXPECT_EQ(engineError([&] { readTable({text.begin(), text.end()}); }).first,
              qxeIncompatibleStream);

    // The record mapper's class name unknown.
    text.assign(bytes.begin(), bytes.end());
    const size_t cls = text.find("TqxRecordMapperDescriptor");
    // Offset 3 skips "Tqx" and replaces the R. The length is unchanged, so the stream is still
    // well formed and only the class lookup can fail.
    text[cls + 3] = 'X';
    const auto unknown = engineError([&] { readTable({text.begin(), text.end()}); });
    EXPECT_EQ(unknown.first, qxeUnsupportedDescriptor);
    EXPECT_EQ(unknown.second, "RecordMapperDescriptor class is not supported: TqxXecordMapperDescriptor");
}



// The seed of the table mapper fuzz target is written by a script from the
// stream layout alone; it reads, and writes back byte for byte.
TEST_F(RecordMapperDescriptors, ReadsTheScriptWrittenSeed) {
    std::FILE* file =
        std::fopen(QX_TESTDATA_DIR "/fuzz/qxsdTableMapperDescriptor_fuzz/nested", "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> seed(4096);
    // fread returns the number of bytes read, and the buffer shrinks to it; a seed has to fit into
    // the 4096 bytes.
    seed.resize(std::fread(seed.data(), 1, seed.size(), file));
    std::fclose(file);
    const auto table = readTable(seed);
    // This holds only if the seed lists its mappings in sorted order, since the mapper writes them
    // in that order.
    EXPECT_EQ(written(*table), seed);
    const auto* records = static_cast<TqxTableMapperDescriptor&>(*table).Mappings();
    EXPECT_EQ(pairs(*records), (std::vector<std::string>{"A>a", "B>b"}));
    EXPECT_FALSE(records->ApplyDefaultForUnmapped());
    EXPECT_EQ(u8(table->TableDescriptor(0)->Name()), "Lines");
}

} // namespace qxsdRecordMapperDescriptor_test
