// The card-file reader: a card file made here replaces the live tables whole;
// every failure leaves them, the file name and the card tables' state as they
// were, shows its message and leaves no extraction folder.
#include "card/plik/import.h"

#include "card/dane/DaneTestSupport.h"
#include "card/cardfile/ZLIBArchive.h"
#include "card/plik/eksport.h"
#include "card/dialogs/wiadomosc.h"
#include "platform/files/qxpForwardFiles.h"
#include "platform/ui/qxpFileLists.h"
#include "platform/ui/qxpModalAnswers.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <zlib.h>

namespace import_test {

using TWiersze = std::vector<std::string>;

// Pointer and length are both passed, so the view needs no terminating zero. Table names from
// tabele_karty and texts from the engine both become Qt strings here.
QString q(std::u16string_view a) {
    return QString::fromUtf16(a.data(), qsizetype(a.size()));
}

// Joins the live card of TDaneTest (window, data module, temporary folder, Sql) with one Tf_import
// bound to it. Most tests go the same way: make a card file with Karta, change the live tables,
// read with Wczytaj, then compare two snapshots from Wszystko.
class TImportTest : public TDaneTest {
protected:
    void SetUp() override {
        TDaneTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function. Without this check
        // the next line could dereference a window or data module that was never made.
        if (HasFatalFailure())
            return;
        import_ = std::make_unique<Tf_import>(*okno_, *dane_);
        // wczytaj_plik closes these tables and opens them again, so each test starts with them
        // open, as they are in the running program, and can check Active() afterwards.
        for (TqxTable* t : Osiem())
            t->Open();
    }
    void TearDown() override {
        // The dialog keeps references to *okno_ and *dane_, so it has to go before the base class
        // tears the card down.
        import_.reset();
        TDaneTest::TearDown();
    }

    // Eight components stand against eleven files in tabele_karty: autorzy_publikacji.dat,
    // rola_instytucji.dat and wersje.dat have no component in this list, so the tests reach them
    // by SQL or as files. After the server engine was closed, these eight have to be opened one by
    // one again.
    std::vector<TqxTable*> Osiem() {
        Tf_dane& d = *dane_;
        return {d.t_dane_podstawowe, d.t_jezyki,  d.t_kbn,        d.t_slowa_kluczowe,
                d.t_specjalnosci,    d.t_osoby,   d.t_instytucje, d.t_publikacje};
    }

    // Every card table's rows as text ("null" for a null), sorted; the
    // numbers the engine gives the link table's "id" are left out.
    TWiersze Wszystko() {
        TWiersze wszystko;
        // All eleven tables go into one snapshot, so a single comparison also notices a change in
        // a table that the test does not otherwise look at.
        for (std::u16string_view plik : tabele_karty) {
            TqxOwnedComponent<TqxQuery> z(new TqxQuery(nullptr));
            z->SetDatabase(dane_->qxDatabase1);
            z->SetParamCheck(false);
            z->SetSQL((u"select * from \"" + std::u16string(plik) + u"\"").c_str());
            z->Open();
            for (z->First(); !z->Eof(); z->Next()) {
                QStringList w;
                // A null is written as "null" and an empty text as nothing between two bars, so a
                // column that lost its value on the way is not taken for an empty one.
                for (int k = 0; k < z->FieldCount(); ++k)
                    if (!(plik == u"autorzy_publikacji.dat" && z->Fields(k)->FieldName() == u"id"))
                        w.append(z->Fields(k)->IsNull() ? QStringLiteral("null")
                                                        : q(z->Fields(k)->AsString()));
                // The file name in front keeps equal rows of different tables apart. A row with
                // wersja 2.0 and rodzaj dane in wersje.dat becomes "wersje.dat:2.0|dane", the form
                // some tests search for.
                wszystko.push_back((q(plik) + u':' + w.join(u'|')).toStdString());
            }
        }
        // The queries state no order, so rows written anew may come back in another one. Sorting
        // makes snapshots comparable, and duplicates stay in, so a row copied twice still shows as
        // a difference.
        std::sort(wszystko.begin(), wszystko.end());
        return wszystko;
    }

    // A card file of the live tables as they lie on disk, less the members
    // named in aBez; aZamiana gives a member other bytes.
    QString Karta(const QString& aNazwa, const QStringList& aBez = {},
                  const std::pair<QString, std::string>& aZamiana = {}) {
        // The archive is made from the table files themselves and not through the engine, so the
        // engine lets go of them first. This also closes the eight tables, which is why they are
        // opened again below.
        dane_->qxServerEngine1->Close();
        const QString plik = folder_.path() + u'/' + aNazwa;
        {
            // The block ends the archive object's life before the engine opens the same table
            // files again.
            TZLBArchive a;
            a.CreateArchive(plik.toStdU16String());
            for (std::u16string_view n : tabele_karty) {
                if (aBez.contains(q(n)))
                    continue;
                // The replaced bytes go in under the table's own name and at its usual place in
                // the order, so the archive stays well formed and only the content of that one
                // member is unusual.
                if (aZamiana.first == q(n)) {
                    TZLBMemoryStream s(aZamiana.second);
                    a.AddStream(std::u16string(n), s);
                } else {
                    a.AddFile((katalog_danych + q(n)).toStdU16String());
                }
            }
            a.CloseArchive();
        }
        // Callers go on with SQL and with the reader straight away, so the chain and the eight
        // tables are back in the state SetUp left before the path is returned.
        dane_test::otworz_lancuchy(*dane_);
        for (TqxTable* t : Osiem())
            t->Open();
        return plik;
    }

    // Empties all eleven tables, so that rows found after a read can only have come from the card
    // file. Call it after Karta: a file made later would carry the empty tables.
    void Wyczysc() {
        for (std::u16string_view n : tabele_karty)
            Sql(QStringLiteral("delete from \"") + q(n) + u'"');
    }

    // Reads aPlik through the dialog's path; the text of any message shown.
    bool Wczytaj(const QString& aPlik, QString& aKomunikat) {
        // Some tests pass the same string again; an old message left in it could satisfy a check
        // although nothing was shown this time.
        aKomunikat.clear();
        // The answer has to be queued before the read, because the reader shows its message while
        // wczytaj_plik is still running and the test gets no turn until it is closed. The action
        // keeps the text first and then presses the button that closes the window.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
            auto* m = qobject_cast<Tf_wiadomosc*>(w);
            ASSERT_NE(m, nullptr);
            aKomunikat = m->Label1->text();
            qxpClickButton(m, u"Dalej");
        }));
        // wczytaj_plik is called rather than wczytaj_wszystkie_dane, so closing the eight tables
        // and opening them again is tested along with the read.
        const bool wynik = import_->wczytaj_plik(aPlik);
        // A read that succeeds shows no message, so the queued answer is still waiting. Left
        // there, it would be used up by the next message of the test.
        if (wynik)
            qxpClearModalAnswers();
        return wynik;
    }

    // Looks in the card folder for directories with the prefix of the reader's private folder.
    // Hidden ones are included, so no leftover escapes by its attributes.
    bool BezFolderowWyciagu() {
        return QDir(katalog_danych)
            .entryList({QStringLiteral("wczytaj-*")}, QDir::Dirs | QDir::Hidden)
            .isEmpty();
    }

    // Made anew for each test, so a F_przed_tabela hook set in one test does not reach another.
    std::unique_ptr<Tf_import> import_;
};

TEST_F(TImportTest, ACardFileReplacesTheLiveTablesRowForRowAndLeavesNoFolder) {
    PolozProbke();
    // The snapshot and the file are both taken before the live tables change; the read has to
    // bring back exactly this state.
    const TWiersze probka = Wszystko();
    const QString plik = Karta(QStringLiteral("karta.saj"));
    Wyczysc();
    // This row is in no card file. It has to be gone after the read, which shows that rows are
    // replaced and not added to those already there.
    Sql(QStringLiteral("insert into \"osoby.dat\" (id,nazwisko) values (99,'Obca')"));
    // The leftovers of an earlier read in the old folder reach nothing.
    QDir().mkpath(katalog_danych + QStringLiteral("tmp"));
    // The planted file holds the kbn.dat table under the name osoby.dat. If the reader took tables
    // from this folder, the persons would not match the snapshot.
    QFile::copy(katalog_danych + QStringLiteral("kbn.dat"),
                katalog_danych + QStringLiteral("tmp/osoby.dat"));
    QString komunikat;
    ASSERT_TRUE(Wczytaj(plik, komunikat)) << komunikat.toStdString();
    EXPECT_EQ(Wszystko(), probka);
    // The links kept their ids; the engine numbered the link rows anew.
    TqxOwnedComponent<TqxQuery> z(new TqxQuery(nullptr));
    z->SetDatabase(dane_->qxDatabase1);
    z->SetSQL(u"select id from \"autorzy_publikacji.dat\" order by id");
    z->Open();
    std::vector<int32_t> id;
    for (z->First(); !z->Eof(); z->Next())
        id.push_back(z->Fields(0)->AsInteger());
    // Wszystko leaves these ids out, so they are checked apart. Deleting rows does not set the
    // engine's counter back: four copied link rows are numbered on from 4 and get 5, 6, 7 and 8.
    EXPECT_EQ(id, (std::vector<int32_t>{5, 6, 7, 8}));
    EXPECT_EQ(okno_->F_wczytany_plik, plik);
    EXPECT_EQ(okno_->windowTitle(), QStringLiteral("ZORVIK - ") + plik);
    EXPECT_TRUE(BezFolderowWyciagu());
    for (TqxTable* t : Osiem())
        EXPECT_TRUE(t->Active());
}

TEST_F(TImportTest, AFileWithoutATableLeavesItsLiveRows) {
    PolozProbke();
    // The file is made first, so it holds the sample's persons but no versions table. The two
    // statements that follow make the live card differ in one table the file carries and in one it
    // does not.
    const QString plik = Karta(QStringLiteral("bez.saj"), {QStringLiteral("wersje.dat")});
    Sql(QStringLiteral("delete from \"osoby.dat\""));
    Sql(QStringLiteral("insert into \"wersje.dat\" (wersja,rodzaj) values ('2.0','dane')"));
    const TWiersze przed = Wszystko();
    QString komunikat;
    ASSERT_TRUE(Wczytaj(plik, komunikat));
    // The persons came back; the versions stayed.
    const TWiersze po = Wszystko();
    // Shows that the read did something. Without it, a read that returned true and copied nothing
    // would pass the check for the versions row.
    EXPECT_NE(po, przed);
    EXPECT_TRUE(std::find(po.begin(), po.end(), "wersje.dat:2.0|dane") != po.end());
}

TEST_F(TImportTest, EveryFailureLeavesTheCardAsItWasAndShowsItsMessage) {
    PolozProbke();
    const QString dobry = Karta(QStringLiteral("dobry.saj"));
    QFile f(dobry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bajty = f.readAll();
    f.close();
    const QString nie_archiwum = folder_.path() + QStringLiteral("/tekst.saj");
    QFile t(nie_archiwum);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("To nie jest karta.\n");
    t.close();
    const QString zepsuty = folder_.path() + QStringLiteral("/zepsuty.saj");
    // XOR with a value other than zero always changes the byte, whatever it was. In a file of 900
    // bytes it is byte 300 that changes. The result goes to another file, since the good one is
    // still needed for the last case.
    bajty[bajty.size() / 3] = char(bajty[bajty.size() / 3] ^ 0x5a);
    QFile z(zepsuty);
    ASSERT_TRUE(z.open(QIODevice::WriteOnly));
    z.write(bajty);
    z.close();
    // The archive around these bytes is whole and its checksums fit, so it passes as an archive.
    // The failure comes only when osoby.dat has to be opened as a table.
    const QString zle_osoby = Karta(QStringLiteral("osoby.saj"), {},
                                    {QStringLiteral("osoby.dat"), std::string(4096, 'x')});
    // The live card differs from every file.
    Sql(QStringLiteral("delete from \"publikacje.dat\""));
    // With the publications gone and a person added, even a partial read would show: rows would
    // come back, or this one would disappear.
    Sql(QStringLiteral("insert into \"osoby.dat\" (id,nazwisko) values (99,'Żywa')"));
    // Set by hand to a path that none of the files has, so that any write to it by a failed read
    // is noticed.
    okno_->F_wczytany_plik = QStringLiteral("/dane/poprzednia.saj");
    const TWiersze przed = Wszystko();

    // The first three cases fail because of the file. The last uses the good file and fails from
    // inside the copy, after five tables have been copied, so it shows that the transaction takes
    // back work already done.
    const struct {
        const char* nazwa;
        QString plik;
        bool szosta; // the copy fails at the sixth table
    } przypadki[] = {{"not an archive", nie_archiwum, false},
                     {"a flipped byte", zepsuty, false},
                     {"osoby.dat no table file", zle_osoby, false},
                     {"the sixth table fails", dobry, true}};
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        int tabela = 0;
        // The hook refers to this round's tabela and c, so it is set anew in each round before the
        // read. It counts in every case but throws only where szosta is set.
        import_->F_przed_tabela = [&](const QString&) {
            if (++tabela == 6 && c.szosta)
                throw std::runtime_error("injected copy failure");
        };
        QString komunikat;
        EXPECT_FALSE(Wczytaj(c.plik, komunikat));
        EXPECT_EQ(komunikat, QStringLiteral("Pliki danych nie mogą być wczytane - nieprawidłowa "
                                            "zawartość zbioru danych."));
        if (c.szosta) {
            // Exactly six calls mean that the injected failure was what stopped the read, and that
            // no further table was tried after it.
            EXPECT_EQ(tabela, 6);
        }
        EXPECT_EQ(Wszystko(), przed);
        EXPECT_EQ(okno_->F_wczytany_plik, QStringLiteral("/dane/poprzednia.saj"));
        EXPECT_TRUE(BezFolderowWyciagu());
        for (TqxTable* tt : Osiem())
            EXPECT_TRUE(tt->Active());
        // The card takes a store at once.
        Sql(QStringLiteral("insert into \"kbn.dat\" (ID_QIM,nazwa) values (4,'fizyka')"));
        Sql(QStringLiteral("delete from \"kbn.dat\" where ID_QIM=4"));
    }
}

// An archive's bytes made by hand, for files the writer never makes: each
// member (name, original bytes, stated size, compressed), stored one after
// the other, the registry compressed, the trailer's CRC right.
struct TCzlonek {
    // The stated size stands apart from the data, so a member can claim another size than it has,
    // for example n while n + 100,000 bytes come out of it.
    std::string nazwa;
    std::string dane;
    int32_t rozmiar; // the stated original size
    bool kompresja;
};

std::string zlib(const std::string& aDane) {
    // compressBound gives the largest size the result can have, so the buffer always suffices.
    // compress2 then puts the true length into dlugosc, and the string is cut to it. Empty input
    // still gives a short valid stream, which the archive without members needs.
    uLongf dlugosc = compressBound(aDane.size());
    std::string wynik(dlugosc, '\0');
    compress2(reinterpret_cast<Bytef*>(wynik.data()), &dlugosc,
              reinterpret_cast<const Bytef*>(aDane.data()), aDane.size(), Z_DEFAULT_COMPRESSION);
    wynik.resize(dlugosc);
    return wynik;
}

std::string archiwum_reczne(const std::vector<TCzlonek>& aCzlonki) {
    std::string dane;
    // Each member has a record of fixed size, so record i starts at i * kEncodedSize and can be
    // encoded straight into its place.
    std::string rejestr(aCzlonki.size() * TZLBFileRec::kEncodedSize, '\0');
    for (size_t i = 0; i < aCzlonki.size(); ++i) {
        const TCzlonek& c = aCzlonki[i];
        TZLBFileRec rec;
        rec.name = c.nazwa;
        rec.osize = c.rozmiar;
        // The offset is the length of the data gathered so far, so it has to be taken before this
        // member's bytes are appended at the end of the loop. Two members stored in 100 and 40
        // bytes start at 0 and 100.
        rec.start = int32_t(dane.size());
        // The checksum covers no more than the stated size. For a member with 100,000 bytes too
        // many it is right for the first n bytes, so the excess itself has to be noticed, not a
        // wrong checksum. The smaller of the two sizes also keeps the read inside the data when
        // the stated size is larger.
        rec.CRC = ZLBCrc32(0, c.dane.data(), std::min<size_t>(c.dane.size(), size_t(c.rozmiar)));
        const std::string zapisane = c.kompresja ? zlib(c.dane) : c.dane;
        // The size really stored, after compression, and not the stated one. The next member's
        // offset agrees with it.
        rec.csize = int32_t(zapisane.size());
        rec.Status = c.kompresja ? fsCompressed : fsStored;
        rec.CompressionLevel = c.kompresja ? fcDefault : fcNone;
        rec.Encode(reinterpret_cast<uint8_t*>(&rejestr[i * TZLBFileRec::kEncodedSize]));
        dane += zapisane;
    }
    // The trailer gives the size of the registry as compressed here, while ArchiveSize counts only
    // the members' data, which is also the offset where the registry begins.
    const std::string spakowany = zlib(rejestr);
    std::string plik = dane + spakowany;
    TZLBArchiveRec stopka;
    stopka.FileCount = int32_t(aCzlonki.size());
    stopka.Version = 1;
    stopka.RegistrySize = int32_t(spakowany.size());
    stopka.ArchiveSize = int32_t(dane.size());
    stopka.CompressedRegistry = true;
    // Taken over the data and the registry together, once both are final. The trailer that carries
    // the checksum is not part of it.
    stopka.CRC = ZLBCrc32(0, plik.data(), plik.size());
    uint8_t bajty[TZLBArchiveRec::kEncodedSize];
    stopka.Encode(bajty);
    return plik + std::string(reinterpret_cast<const char*>(bajty), sizeof bajty);
}

// The moment of the folder's last change of entries.
timespec zmiana_folderu(const QString& aFolder) {
    // A directory's modification time moves whenever an entry is made or removed in it. A folder
    // made and deleted during a read leaves the listing as it was but changes this time, down to
    // the nanoseconds compared below.
    struct stat st {};
    ::stat(aFolder.toLocal8Bit().constData(), &st);
    return st.st_mtim;
}

// Hostile card files: refused with the reader's message before anything in
// the program's folder changes (no folder made there, not even for a moment),
// the card and the file name as they were. A card file with some of the
// tables is read as any other (AFileWithoutATableLeavesItsLiveRows).
TEST_F(TImportTest, FilesThatAreNoWholeCardAreRefusedBeforeTheFolderChanges) {
    PolozProbke();
    // The real bytes of a table, so that the cases fail for the reason they name and not because
    // the member is no table. An unreadable file gives an empty string, which the assertion after
    // it stops.
    const std::string osoby = [&] {
        QFile f(katalog_danych + QStringLiteral("osoby.dat"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }();
    ASSERT_FALSE(osoby.empty());
    const std::string naglowek = [&] {
        QFile f(katalog_danych + QStringLiteral("dane_podstawowe.dat"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }();
    const int32_t n = int32_t(osoby.size());
    // Each archive built here has right checksums, so it is refused for what it holds. "osoby.txt"
    // has a table's bytes but no card table's name; "OSOBY.DAT" differs from "osoby.dat" only in
    // case and counts as the same member; the last states 64 * 1,048,576 + 1 = 67,108,865 bytes,
    // one more than allowed. In two cases a good member comes first, so a reader that wrote while
    // checking would leave a trace.
    const struct {
        const char* nazwa;
        std::string bajty;
    } przypadki[] = {
        {"an empty file", ""},
        {"an archive without members", archiwum_reczne({})},
        {"an archive with no card table",
         archiwum_reczne({{"inne.dat", osoby, n, true}, {"osoby.txt", osoby, n, false}})},
        {"osoby.dat inflating 100,000 bytes past its size",
         archiwum_reczne({{"dane_podstawowe.dat", naglowek, int32_t(naglowek.size()), true},
                          {"osoby.dat", osoby + std::string(100000, 'x'), n, true}})},
        {"osoby.dat named twice",
         archiwum_reczne({{"publikacje.dat", osoby, n, true}, {"osoby.dat", osoby, n, true},
                          {"OSOBY.DAT", osoby, n, false}})},
        {"osoby.dat stating more than a card table may hold",
         archiwum_reczne({{"osoby.dat", osoby, kNajwiekszaTabelaKarty + 1, true}})},
    };
    okno_->F_wczytany_plik = QStringLiteral("/dane/poprzednia.saj");
    const TWiersze przed = Wszystko();
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        const QString plik = folder_.path() + QStringLiteral("/wrogi.saj");
        {
            // The block closes the file, and so writes out its bytes, before the reader opens it.
            // Truncation matters because every case uses the same path, and a shorter case would
            // otherwise keep the tail of the longer one before it.
            QFile f(plik);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bajty.data(), qint64(c.bajty.size()));
        }
        // Taken right before the read. The card file itself lies in the test's folder, not in the
        // card folder, so writing it does not disturb the listing or the time.
        const QStringList wpisy = QDir(katalog_danych).entryList(QDir::AllEntries | QDir::Hidden);
        const timespec zmiana = zmiana_folderu(katalog_danych);
        QString komunikat;
        EXPECT_FALSE(Wczytaj(plik, komunikat));
        EXPECT_EQ(komunikat, QStringLiteral("Pliki danych nie mogą być wczytane - nieprawidłowa "
                                            "zawartość zbioru danych."));
        EXPECT_EQ(Wszystko(), przed);
        EXPECT_EQ(okno_->F_wczytany_plik, QStringLiteral("/dane/poprzednia.saj"));
        EXPECT_EQ(QDir(katalog_danych).entryList(QDir::AllEntries | QDir::Hidden), wpisy);
        // Equal listings alone would miss a folder that was made and removed again; the time
        // catches it.
        const timespec po = zmiana_folderu(katalog_danych);
        EXPECT_TRUE(po.tv_sec == zmiana.tv_sec && po.tv_nsec == zmiana.tv_nsec);
    }
}

// Fails the aNth file-changing operation it is told of, once.
class TAwaria final : public TqxpForwardingFileSystem {
public:
    // Operations are counted from 1 for each object, and all of them go on to the local file
    // system. A number beyond the last operation never fails.
    TAwaria(uint64_t aNr) : TqxpForwardingFileSystem(qxpLocalFileSystem()), nr_(aNr) {}
    void Before(TqxpFileOp, const std::string&) override {
        // Equality, not "at least": only one operation fails, so what the save does afterwards to
        // clean up still works and can be checked. The exception comes out of Before.
        if (++licznik_ == nr_)
            throw std::runtime_error("injected file failure");
    }
    uint64_t licznik_ = 0;

private:
    uint64_t nr_;
};

// A file that cannot be opened gives an empty array, the same as an empty file, so callers compare
// with content they know is not empty.
QByteArray Bajty(const QString& aPlik) {
    QFile f(aPlik);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(TImportTest, ASavedCardHoldsTheElevenTablesAndReadsBackEqual) {
    PolozProbke();
    const TWiersze probka = Wszystko();
    const QString plik = folder_.path() + QStringLiteral("/zapis.saj");
    // The save takes the table files from the folder, so the engine is closed around it, as in
    // Karta.
    dane_->qxServerEngine1->Close();
    zapisz_archiwum_karty(katalog_danych, plik);
    {
        TZLBArchive a;
        ASSERT_TRUE(a.OpenArchive(plik.toStdU16String()));
        // The members have to be the card tables in the order of tabele_karty, each under its
        // plain name and without a folder part.
        ASSERT_EQ(a.FileCount(), int(tabele_karty.size()));
        for (int i = 0; i < a.FileCount(); ++i) {
            EXPECT_EQ(a.GetFileItem(i).Name(), tabele_karty[size_t(i)]);
            EXPECT_TRUE(a.GetFileItem(i).Path().empty());
        }
    }
    dane_test::otworz_lancuchy(*dane_);
    for (TqxTable* t : Osiem())
        t->Open();
    Wyczysc();
    QString komunikat;
    ASSERT_TRUE(Wczytaj(plik, komunikat)) << komunikat.toStdString();
    EXPECT_EQ(Wszystko(), probka);
}

// What killed saves left beside a card file (".zapis-" and eight letters or
// digits) goes at the next save there; nothing else of the folder does.
TEST_F(TImportTest, TheNextSaveRemovesWhatKilledSavesLeft) {
    PolozProbke();
    dane_->qxServerEngine1->Close();
    const QString f = folder_.path() + u'/';
    // Both names have the full form, a prefix and eight letters or digits, once mixed and once
    // digits only.
    const QStringList pozostalosci = {QStringLiteral(".zapis-AbCd1234"),
                                      QStringLiteral(".zapis-00000000")};
    // Each name misses the pattern in one way: three characters instead of eight, no dot in front,
    // another prefix, and something after the eight characters. A looser match in the save would
    // delete one of them.
    const QStringList cudze = {QStringLiteral(".zapis-abc"), QStringLiteral("zapis-AbCd1234"),
                               QStringLiteral("ZLBabcdefgh"), QStringLiteral(".zapis-AbCd1234.saj")};
    for (const QString& n : pozostalosci + cudze) {
        QFile plik(f + n);
        ASSERT_TRUE(plik.open(QIODevice::WriteOnly));
        plik.write("x");
    }
    // The save goes into the folder with the planted files, since leftovers are looked for beside
    // the file being written.
    zapisz_archiwum_karty(katalog_danych, f + QStringLiteral("karta.saj"));
    for (const QString& n : pozostalosci)
        EXPECT_FALSE(QFile::exists(f + n)) << n.toStdString();
    for (const QString& n : cudze)
        EXPECT_TRUE(QFile::exists(f + n)) << n.toStdString();
    EXPECT_TRUE(QFile::exists(f + QStringLiteral("karta.saj")));
    dane_test::otworz_lancuchy(*dane_);
}

TEST_F(TImportTest, AFailedSaveLeavesThePreviousFileWholeAndNoOtherFile) {
    const QString plik = folder_.path() + QStringLiteral("/stara.saj");
    {
        QFile f(plik);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Content that no save could produce, so one comparison tells whether the old file is
        // still in place.
        f.write("poprzednia karta");
    }
    PolozProbke();
    dane_->qxServerEngine1->Close();
    // Hidden files are listed too, because the temporary file of a save has a name that begins
    // with a dot.
    const QStringList przed = QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden);
    // Every file-changing step of the save fails once in turn, until a save
    // gets through.
    for (uint64_t nr = 1;; ++nr) {
        SCOPED_TRACE(nr);
        TAwaria awaria(nr);
        bool udany = true;
        try {
            zapisz_archiwum_karty(katalog_danych, plik, awaria);
        } catch (const std::exception&) {
            udany = false;
        }
        // Reaching this means a failed step was swallowed, or the steps ran out before a failure
        // was ever seen with the new file in place. Either breaks the rule that a save reports
        // each failure.
        if (udany) {
            ADD_FAILURE() << "a save got through with a step failed";
            break;
        }
        if (Bajty(plik) != QByteArray("poprzednia karta")) {
            // Only the folder's sync after the rename may fail with the new
            // file in place, and that file is whole.
            TZLBArchive a;
            a.SetCheckCRC(true);
            ASSERT_TRUE(a.OpenArchive(plik.toStdU16String()));
            EXPECT_EQ(a.FileCount(), int(tabele_karty.size()));
            a.CloseArchive();
            // The step that just failed should be the last. A save told to fail one step later
            // then never meets its failure and goes through, which shows that nothing follows the
            // sync.
            TAwaria dalej(nr + 1);
            EXPECT_NO_THROW(zapisz_archiwum_karty(katalog_danych, plik, dalej));
            break;
        }
        // The old file is still there, so the listing has to be the same as before: no temporary
        // file stays behind after a failure at this step.
        EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden), przed);
        // Bounds the loop, should the save never come to replace the file.
        ASSERT_LT(nr, 1000u);
    }
    // A folder the save cannot write into.
    const QString tylko = folder_.path() + QStringLiteral("/tylko");
    QDir().mkpath(tylko);
    QFile::copy(plik, tylko + QStringLiteral("/karta.saj"));
    const QByteArray karta = Bajty(tylko + QStringLiteral("/karta.saj"));
    // Without the write right no new file can be made in the folder, though the existing one may
    // still be writable itself. A save that wrote straight into it would get through here and
    // spoil it.
    QFile::setPermissions(tylko, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // (Skipped where the user may write anyway.)
    if (!QFileInfo(tylko).isWritable()) {
        EXPECT_ANY_THROW(
            zapisz_archiwum_karty(katalog_danych, tylko + QStringLiteral("/karta.saj")));
    }
    // Given back so that the temporary folder and its content can be removed after the test.
    QFile::setPermissions(tylko, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner);
    EXPECT_EQ(Bajty(tylko + QStringLiteral("/karta.saj")), karta);
    dane_test::otworz_lancuchy(*dane_);
}

TEST(Zapis, TheSavedFileIsTheNameWithSajOrNoneForAWildcardOrBlank) {
    // Another extension is replaced, not added to: "karta.txt" gives karta.saj. A name with
    // nothing before the extension counts as blank, so ".saj" gives no file, like a wildcard or
    // spaces.
    const struct {
        const char* nazwa;
        const char* plik;
    } przypadki[] = {{"karta", "/x/karta.saj"}, {"karta.txt", "/x/karta.saj"},
                     {"karta.saj", "/x/karta.saj"}, {"*.saj", ""}, {"", ""}, {"   ", ""},
                     {".saj", ""}};
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        EXPECT_EQ(plik_zapisu(QStringLiteral("/x/"), QString::fromUtf8(c.nazwa)),
                  QString::fromUtf8(c.plik));
    }
}

TEST_F(TImportTest, SavingWritesTheVersionsAndTheCaptionAndAFailureKeepsTheCardOpen) {
    PolozProbke();
    // Row 0 holds the program's version and row 1 that of the data. The apostrophe would end a
    // quoted text in SQL, so finding it whole in the table shows that it is passed on correctly.
    okno_->f_about->StringGrid1->item(0, 1)->setText(QStringLiteral("1.0'0.0"));
    okno_->f_about->StringGrid1->item(1, 1)->setText(QStringLiteral("2.5"));
    // Cleared first, so that the true value checked below can only come from the save.
    okno_->F_zapisane = false;
    const QString plik = folder_.path() + QStringLiteral("/wersje.saj");
    ASSERT_TRUE(zapisz_karte(*okno_, *dane_, plik));
    EXPECT_EQ(okno_->F_wczytany_plik, plik);
    EXPECT_EQ(okno_->windowTitle(), QStringLiteral("ZORVIK - ") + plik);
    EXPECT_TRUE(okno_->F_zapisane);
    for (TqxTable* t : Osiem())
        EXPECT_TRUE(t->Active());
    const TWiersze zapisane = Wszystko();
    // Exactly two rows: the save replaces the version rows that were there and does not add to
    // them.
    EXPECT_EQ(std::count_if(zapisane.begin(), zapisane.end(),
                            [](const std::string& w) { return w.starts_with("wersje.dat:"); }),
              2);
    EXPECT_TRUE(std::find(zapisane.begin(), zapisane.end(), "wersje.dat:1.0'0.0|program") !=
                zapisane.end());
    EXPECT_TRUE(std::find(zapisane.begin(), zapisane.end(), "wersje.dat:2.5|dane") !=
                zapisane.end());
    // Read back and saved again: the same tables and the same members (a
    // table file's bytes differ after its rows were written anew).
    Wyczysc();
    QString komunikat;
    ASSERT_TRUE(Wczytaj(plik, komunikat));
    EXPECT_EQ(Wszystko(), zapisane);
    const QString drugi = folder_.path() + QStringLiteral("/drugi.saj");
    // This save also moves F_wczytany_plik to the second file, which is the name the failed save
    // further down has to leave in place.
    ASSERT_TRUE(zapisz_karte(*okno_, *dane_, drugi));
    {
        TZLBArchive a, b;
        ASSERT_TRUE(a.OpenArchive(plik.toStdU16String()));
        ASSERT_TRUE(b.OpenArchive(drugi.toStdU16String()));
        ASSERT_EQ(a.FileCount(), b.FileCount());
        for (int i = 0; i < a.FileCount(); ++i) {
            SCOPED_TRACE(i);
            // Names and their order are compared, not sizes or checksums, since the rows in
            // between were deleted and written anew.
            EXPECT_EQ(a.GetFileItem(i).Name(), b.GetFileItem(i).Name());
        }
    }
    // A folder that does not exist: the warning, nothing changed, the card
    // open and taking a store at once.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
        auto* m = qobject_cast<Tf_wiadomosc*>(w);
        ASSERT_NE(m, nullptr);
        komunikat = m->Label1->text();
        qxpClickButton(m, u"Dalej");
    }));
    EXPECT_FALSE(zapisz_karte(*okno_, *dane_, folder_.path() + QStringLiteral("/brak/k.saj")));
    EXPECT_EQ(komunikat, QStringLiteral("Uwaga! Plik nie został zapisany!\nProsze spróbować "
                                        "zapisać go w innym miejscu lub na innym nośniku."));
    EXPECT_EQ(okno_->F_wczytany_plik, drugi);
    for (TqxTable* t : Osiem())
        EXPECT_TRUE(t->Active());
    // The failed save has to leave no table closed or locked; an insert straight afterwards shows
    // that the card still takes changes.
    Sql(QStringLiteral("insert into \"kbn.dat\" (ID_QIM,nazwa) values (4,'fizyka')"));
}

// The bytes of a table file "osoby.dat" made here: without most of the
// live table's columns (among them "stopien") and with one it lacks.
std::string InneOsoby(const QString& aFolder, TqxSession& aSesja) {
    // The table has to be named osoby.dat like the live one, so it gets a folder of its own.
    QDir().mkpath(aFolder);
    {
        // A second database on the data module's session, pointed at the other folder. The block
        // closes and destroys the table and the database before the file's bytes are read; the
        // table was declared last, so it goes first.
        TqxOwnedComponent<TqxDatabase> baza(new TqxDatabase(nullptr));
        baza->SetSession(&aSesja);
        baza->SetAliasPath(aFolder.toStdU16String());
        TqxOwnedComponent<TqxTable> t(new TqxTable(nullptr));
        t->SetDatabase(baza.get());
        t->SetTableName(u"osoby.dat");
        // Four of the five columns belong to the live table, so the file still counts as a persons
        // table and is not refused as another one. Only "dodatkowa" is foreign to it.
        const struct {
            const char16_t* nazwa;
            TFieldType typ;
            int rozmiar;
        } pola[] = {{u"id", ftInteger, 0},
                    {u"rola", ftString, 40},
                    {u"imie1", ftString, 40},
                    {u"nazwisko", ftString, 60},
                    {u"dodatkowa", ftString, 20}};
        for (const auto& p : pola) {
            TqxFieldDef& d = t->FieldDefs().AddFieldDef();
            d.Name = p.nazwa;
            d.DataType = p.typ;
            d.Size = p.rozmiar;
        }
        // The table file is created from the field definitions, so they are complete before this
        // call, and the table can be opened only after it.
        t->CreateTable();
        t->Open();
        // Makes the rows 30 Ścibor and 31 Zofia. The extra column is filled as well, so there is a
        // value the read has to pass over.
        for (int i = 0; i < 2; ++i) {
            t->Append();
            t->FieldByName(u"id")->SetAsInteger(30 + i);
            t->FieldByName(u"rola")->SetAsString(u"recenzent");
            t->FieldByName(u"imie1")->SetAsString(i ? u"Zofia" : u"Ścibor");
            t->FieldByName(u"nazwisko")->SetAsString(u"Źdźbło");
            t->FieldByName(u"dodatkowa")->SetAsString(u"nadmiar");
            t->Post();
        }
        t->Close();
        baza->Close();
    }
    return Bajty(aFolder + QStringLiteral("/osoby.dat")).toStdString();
}

// What the independent writer of testdata/ gives for aCzlony (name, bytes).
bool PythonemArchiwum(const QString& aPlik, const std::vector<std::pair<QString, QString>>& aCzlony) {
    // Each member's bytes from a file, its name as given.
    QString lista;
    // Gives a Python tuple for each member, such as ('osoby.dat', open('/x/osoby.dat',
    // 'rb').read()), and Python accepts the comma after the last one. The name and the source path
    // are separate, so a member may be named differently from the file its bytes come from.
    for (const auto& [nazwa, plik] : aCzlony)
        lista += QStringLiteral("(%1, open(%2, 'rb').read()),")
                     .arg(QStringLiteral("'") + nazwa + u'\'', QStringLiteral("'") + plik + u'\'');
    // Both values go into one arg call, which fills the places in a single pass. With two calls, a
    // percent sign and digit inside the path could be taken for the second place.
    const QString program =
        QStringLiteral("import sys; sys.path.insert(0, '" QX_TESTDATA_DIR "'); import zlb_archive; "
                       "open('%1', 'wb').write(zlb_archive.build([%2]))")
            .arg(aPlik, lista);
    // The program stands in double quotes for the shell, so the Python text uses single quotes
    // only. Its output goes to the error stream, beside the test's own messages.
    const std::string polecenie =
        "/usr/bin/python3 -c \"" + program.toStdString() + "\" >&2";
    return std::system(polecenie.c_str()) == 0;
}

TEST_F(TImportTest, AnOsobyWithAMissingAndAnExtraColumnLoadsNullsAndIgnoresTheExtra) {
    PolozProbke();
    const std::string osoby =
        InneOsoby(folder_.path() + QStringLiteral("/inne"), *dane_->qxSession1);
    const QString plik =
        Karta(QStringLiteral("kolumny.saj"), {}, {QStringLiteral("osoby.dat"), osoby});
    QString komunikat;
    ASSERT_TRUE(Wczytaj(plik, komunikat)) << komunikat.toStdString();
    TqxOwnedComponent<TqxQuery> z(new TqxQuery(nullptr));
    z->SetDatabase(dane_->qxDatabase1);
    // "stopien" and "plec" are columns the file does not have. They have to come back as nulls and
    // not as empty texts, which the expected rows tell apart.
    z->SetSQL(u"select id,rola,imie1,nazwisko,stopien,plec from \"osoby.dat\" order by id");
    z->Open();
    TWiersze wiersze;
    for (z->First(); !z->Eof(); z->Next()) {
        QStringList w;
        for (int k = 0; k < z->FieldCount(); ++k)
            w.append(z->Fields(k)->IsNull() ? QStringLiteral("null") : q(z->Fields(k)->AsString()));
        wiersze.push_back(w.join(u'|').toStdString());
    }
    EXPECT_EQ(wiersze, (TWiersze{"30|recenzent|Ścibor|Źdźbło|null|null",
                                 "31|recenzent|Zofia|Źdźbło|null|null"}));
    EXPECT_TRUE(BezFolderowWyciagu());
}

// The bytes of a table file aNazwa made here with the live osoby.dat's
// columns, but "nazwisko" an integer: a table whose names fit and whose
// kinds do not.
std::string OsobyZLiczbowymNazwiskiem(const QString& aFolder, TqxSession& aSesja) {
    QDir().mkpath(aFolder);
    {
        TqxOwnedComponent<TqxDatabase> baza(new TqxDatabase(nullptr));
        baza->SetSession(&aSesja);
        baza->SetAliasPath(aFolder.toStdU16String());
        TqxOwnedComponent<TqxTable> t(new TqxTable(nullptr));
        t->SetDatabase(baza.get());
        t->SetTableName(u"osoby.dat");
        for (const char16_t* nazwa : {u"id", u"rola", u"imie1", u"nazwisko", u"plec"}) {
            TqxFieldDef& d = t->FieldDefs().AddFieldDef();
            d.Name = nazwa;
            // Compared through string views, since comparing the char16_t pointers would compare
            // addresses and not names. "id" and "nazwisko" become integers, the others texts of 20
            // characters.
            const bool liczba =
                std::u16string_view(nazwa) == u"id" || std::u16string_view(nazwa) == u"nazwisko";
            d.DataType = liczba ? ftInteger : ftString;
            d.Size = liczba ? 0 : 20;
        }
        t->CreateTable();
        t->Open();
        t->Append();
        t->FieldByName(u"id")->SetAsInteger(40);
        t->FieldByName(u"nazwisko")->SetAsInteger(7);
        t->Post();
        t->Close();
        baza->Close();
    }
    return Bajty(aFolder + QStringLiteral("/osoby.dat")).toStdString();
}

// A member that is another table's file (each card table in turn given the
// file of a table of other columns, and an osoby.dat whose "nazwisko" is a
// number) is refused with the reader's message before any live table
// changes: the card, its file name and the card folder as they were.
TEST_F(TImportTest, AMemberThatIsAnotherTablesFileIsRefusedAndTheCardStays) {
    PolozProbke();
    // Every card table's bytes as they lie on disk, the engine closed.
    std::map<QString, std::string> pliki;
    dane_->qxServerEngine1->Close();
    for (std::u16string_view n : tabele_karty)
        pliki[q(n)] = Bajty(katalog_danych + q(n)).toStdString();
    dane_test::otworz_lancuchy(*dane_);
    for (TqxTable* t : Osiem())
        t->Open();
    const std::string liczbowe =
        OsobyZLiczbowymNazwiskiem(folder_.path() + QStringLiteral("/liczbowe"), *dane_->qxSession1);

    // Each card table stands once as the member, with the file of another card table in its place.
    // The last case has no source table and takes the persons table with the numeric name instead,
    // where the column names fit but one kind does not.
    const struct {
        const char* czlonek;
        const char* plik; // the card table whose file is put in its place
    } przypadki[] = {
        {"autorzy_publikacji.dat", "rola_instytucji.dat"},
        {"dane_podstawowe.dat", "jezyki.dat"},
        {"instytucje.dat", "osoby.dat"},
        {"jezyki.dat", "slowa_kluczowe.dat"},
        {"kbn.dat", "wersje.dat"},
        {"osoby.dat", "publikacje.dat"},
        {"publikacje.dat", "wersje.dat"},
        {"rola_instytucji.dat", "autorzy_publikacji.dat"},
        {"slowa_kluczowe.dat", "jezyki.dat"},
        {"specjalnosci.dat", "kbn.dat"},
        {"wersje.dat", "publikacje.dat"},
        {"osoby.dat", nullptr}, // "nazwisko" a number
    };
    // Eleven tables and the extra case make twelve. A table added to the card stops the test here
    // until it has a case of its own.
    ASSERT_EQ(std::size(przypadki), tabele_karty.size() + 1);
    // The live card differs from every file.
    Sql(QStringLiteral("insert into \"osoby.dat\" (id,nazwisko) values (99,'Żywa')"));
    Sql(QStringLiteral("delete from \"kbn.dat\""));
    okno_->F_wczytany_plik = QStringLiteral("/dane/poprzednia.saj");
    const TWiersze przed = Wszystko();
    int numer = 0;
    for (const auto& c : przypadki) {
        const QString czlonek = QString::fromLatin1(c.czlonek);
        SCOPED_TRACE(c.czlonek + std::string(" holding ") + (c.plik ? c.plik : "a numeric name"));
        // Every file is otherwise a full card of the live tables, so only the exchanged member can
        // be the reason for the refusal. The counter gives each file its own name, obca1.saj and
        // on.
        const QString plik =
            Karta(QStringLiteral("obca%1.saj").arg(++numer), {},
                  {czlonek, c.plik ? pliki.at(QString::fromLatin1(c.plik)) : liczbowe});
        // Taken after Karta, which closes and opens the engine on this folder, so that only
        // changes made by the read are compared.
        const QStringList folder = QDir(katalog_danych).entryList(QDir::AllEntries | QDir::Hidden);
        QString komunikat;
        EXPECT_FALSE(Wczytaj(plik, komunikat));
        EXPECT_EQ(komunikat, QStringLiteral("Pliki danych nie mogą być wczytane - nieprawidłowa "
                                            "zawartość zbioru danych."));
        EXPECT_EQ(Wszystko(), przed);
        EXPECT_EQ(okno_->F_wczytany_plik, QStringLiteral("/dane/poprzednia.saj"));
        EXPECT_EQ(QDir(katalog_danych).entryList(QDir::AllEntries | QDir::Hidden), folder);
        for (TqxTable* t : Osiem())
            EXPECT_TRUE(t->Active());
    }
    // The same card file with its own tables reads.
    QString komunikat;
    // The counterpart to the refusals: the same live card, put into a file with nothing exchanged,
    // is accepted.
    EXPECT_TRUE(Wczytaj(Karta(QStringLiteral("wlasna.saj")), komunikat)) << komunikat.toStdString();
}

TEST_F(TImportTest, ACardWrittenByTheIndependentWriterReadsEqual) {
    PolozProbke();
    const TWiersze probka = Wszystko();
    // Python opens the table files directly, so the engine lets go of them first and is opened
    // again once the archive is written.
    dane_->qxServerEngine1->Close();
    std::vector<std::pair<QString, QString>> czlony;
    for (std::u16string_view n : tabele_karty)
        czlony.emplace_back(q(n), katalog_danych + q(n));
    const QString plik = folder_.path() + QStringLiteral("/python.saj");
    ASSERT_TRUE(PythonemArchiwum(plik, czlony));
    dane_test::otworz_lancuchy(*dane_);
    for (TqxTable* t : Osiem())
        t->Open();
    Wyczysc();
    QString komunikat;
    ASSERT_TRUE(Wczytaj(plik, komunikat)) << komunikat.toStdString();
    EXPECT_EQ(Wszystko(), probka);
}

TEST_F(TImportTest, ACardFileKeptFromAnEarlierBuildStillReads) {
    // Written once by the independent writer from the sample card's tables
    // (testdata/karta_probna.saj): a card file made earlier stays readable.
    Sql(QStringLiteral("insert into \"osoby.dat\" (id,nazwisko) values (99,'Obca')"));
    QString komunikat;
    ASSERT_TRUE(Wczytaj(QStringLiteral(QX_TESTDATA_DIR "/karta_probna.saj"), komunikat))
        << komunikat.toStdString();
    // Only the first field of the first row is compared, always as text, so the counts are given
    // as texts too. Several values hold Polish letters, which also checks that the character
    // conversion holds from the file to the query.
    const struct {
        const char16_t* zapytanie;
        const char* wynik;
    } przypadki[] = {
        {u"select count(*) from \"osoby.dat\"", "4"},
        {u"select nazwisko from \"osoby.dat\" where id=7", "Żółkiewski"},
        {u"select stopien from \"osoby.dat\" where id=12", "prof. dr hab."},
        {u"select count(*) from \"autorzy_publikacji.dat\" where publikacje_id=7", "3"},
        {u"select tytul from \"publikacje.dat\" where id=7", "Łąki"},
        {u"select nazwa_a from \"slowa_kluczowe.dat\" where zmiana_a=1", "industrial Łódź"},
        {u"select rola from \"rola_instytucji.dat\" where instytucje_id=12 order by rola",
         "nadająca stopień"},
        {u"select wypelnia_imie from \"dane_podstawowe.dat\"", "Łucja"},
        {u"select wersja from \"wersje.dat\"", "1.0.3.11"},
    };
    for (const auto& c : przypadki) {
        SCOPED_TRACE(QString::fromUtf16(c.zapytanie).toStdString());
        TqxOwnedComponent<TqxQuery> z(new TqxQuery(nullptr));
        z->SetDatabase(dane_->qxDatabase1);
        z->SetSQL(c.zapytanie);
        z->Open();
        // A query without a row stops the test here, before a field of a row that does not exist
        // is read.
        ASSERT_FALSE(z->Eof());
        EXPECT_EQ(q(z->Fields(0)->AsString()), QString::fromUtf8(c.wynik));
    }
}

TEST_F(TImportTest, MembersNamedOutsideTheFolderWriteNothingAnywhere) {
    PolozProbke();
    const TWiersze probka = Wszystko();
    dane_->qxServerEngine1->Close();
    const QString zly = folder_.path() + QStringLiteral("/zly");
    {
        QFile f(zly);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("nie do zapisania");
    }
    // The process number makes the name unique, so a file of another run in a shared place, such
    // as the root folder, cannot be mistaken for one written here.
    const QString nazwa = QStringLiteral("zorvik-poza-%1").arg(QCoreApplication::applicationPid());
    std::vector<std::pair<QString, QString>> czlony;
    // One step up, two steps up, an absolute path, a backslash as separator, and the parent folder
    // itself as a name. The single backslash survives the shell's double quotes and the Python
    // text, because the letter after it forms no escape in either.
    for (const QString& obcy :
         {QStringLiteral("../") + nazwa, QStringLiteral("../../") + nazwa, u'/' + nazwa,
          QStringLiteral("..\\") + nazwa, QStringLiteral("..")})
        czlony.emplace_back(obcy, zly);
    // The whole card follows the foreign members, so the read has to succeed: they are passed over
    // and do not make the file invalid.
    for (std::u16string_view n : tabele_karty)
        czlony.emplace_back(q(n), katalog_danych + q(n));
    const QString plik = folder_.path() + QStringLiteral("/obce.saj");
    ASSERT_TRUE(PythonemArchiwum(plik, czlony));
    dane_test::otworz_lancuchy(*dane_);
    for (TqxTable* t : Osiem())
        t->Open();
    Wyczysc();
    // The private folder lies inside the card folder, so "../" from there would land in the card
    // folder itself. This listing covers that case, and the paths below cover the places further
    // up.
    const QStringList przed = QDir(katalog_danych).entryList(QDir::AllEntries | QDir::Hidden);
    QString komunikat;
    ASSERT_TRUE(Wczytaj(plik, komunikat)) << komunikat.toStdString();
    EXPECT_EQ(Wszystko(), probka);
    // Nothing beside the tables, above them or at the root.
    EXPECT_EQ(QDir(katalog_danych).entryList(QDir::AllEntries | QDir::Hidden), przed);
    // Two steps up from the private folder is the folder above the card folder, and the absolute
    // name would land at the root. The test's folder and its parent are looked at as well.
    for (const QString& gdzie : {katalog_danych + QStringLiteral("../"), folder_.path() + u'/',
                                 folder_.path() + QStringLiteral("/../"), QStringLiteral("/")})
        EXPECT_FALSE(QFileInfo::exists(gdzie + nazwa)) << gdzie.toStdString();
}

// ---- The dialog ---------------------------------------------------------------

class TImportOknoTest : public TImportTest {
protected:
    // Answers the next message with its button, keeping its text.
    void Odpowiedz(QString& aTekst) {
        // The string is held by reference, so it has to live until the message has come. If none
        // comes, it keeps its old value, which is why a test clears it before using it again.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&aTekst](QWidget* w) {
            auto* m = qobject_cast<Tf_wiadomosc*>(w);
            ASSERT_NE(m, nullptr);
            aTekst = m->Label1->text();
            qxpClickButton(m, u"Dalej");
        }));
    }
};

TEST_F(TImportOknoTest, StartedBelowAHiddenFolderItOpensInTheDocuments) {
    QTemporaryDir dom;
    ASSERT_TRUE(dom.isValid());
    // The temporary path may lead through a symbolic link, while the current folder is reported
    // resolved. The resolved form keeps the comparisons below from failing over that.
    const QString home = QDir(dom.path()).canonicalPath();
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral(".ukryty/glebiej")));
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral("Documents")));
    // The environment and the current folder belong to the whole process, so they are kept here
    // and put back for the tests that follow.
    const QByteArray staryHome = qgetenv("HOME");
    const QByteArray staryConfig = qgetenv("XDG_CONFIG_HOME");
    const QString staryFolder = QDir::currentPath();
    // Qt finds the documents folder through the home folder and the user's configuration. Both
    // point into the temporary folder, so the result does not depend on who runs the test.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    // The current folder "glebiej" is not hidden itself, only the one above it, so the dialog has
    // to look at the whole path and not just at its last part.
    ASSERT_TRUE(QDir::setCurrent(home + QStringLiteral("/.ukryty/glebiej")));
    {
        Tf_import ukryty(*okno_, *dane_);
        EXPECT_EQ(ukryty.FileListBox1->Directory(), home + QStringLiteral("/Documents"));
        EXPECT_EQ(ukryty.DirectoryListBox1->Directory(), home + QStringLiteral("/Documents"));
        // The save dialog keeps the same rule.
        Tf_eksport zapis(*okno_, *dane_);
        EXPECT_EQ(zapis.FileListBox1->Directory(), home + QStringLiteral("/Documents"));
    }
    // The counterpart: a start folder with no hidden part is kept, though a documents folder
    // exists here too.
    ASSERT_TRUE(QDir::setCurrent(home));
    {
        Tf_import jawny(*okno_, *dane_);
        EXPECT_EQ(jawny.FileListBox1->Directory(), home);
    }
    QDir::setCurrent(staryFolder);
    qputenv("HOME", staryHome);
    // An unset variable is read as a null array, which differs from an empty one. Putting it back
    // as empty would leave the variable set, so it is removed instead.
    if (staryConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", staryConfig);
}

TEST_F(TImportOknoTest, WczytajWithoutAnExistingFileWarnsAndADoubleClickReads) {
    PolozProbke();
    const TWiersze probka = Wszystko();
    const QString plik = Karta(QStringLiteral("karta.saj"));
    Wyczysc();
    okno_->F_wczytany_plik.clear();
    const TWiersze pusta = Wszystko();
    Tf_import& d = *import_;
    // The file list follows the folder list. The folder holds only one card file, which the count
    // and the index checked below rely on.
    d.DirectoryListBox1->SetDirectory(folder_.path());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Wczytaj"));
    EXPECT_EQ(d.FileListBox1->count(), 1);
    EXPECT_EQ(d.focusWidget(), d.FileListBox1);
    const QString ostrzezenie = QStringLiteral(
        "Dane nie mogą zostać wczytane - nie wskazano skompresowanego zbioru z danymi lub zbiór "
        "nie istnieje.");
    // The list with the focus shows its file chosen.
    EXPECT_EQ(d.FileListBox1->ItemIndex(), 0);
    // Nothing selected; then a file that went away after it was listed.
    d.FileListBox1->SetItemIndex(-1);
    QString tekst;
    // Queued before the click, since click() returns only when the warning has been closed.
    Odpowiedz(tekst);
    d.Button2->click();
    EXPECT_EQ(tekst, ostrzezenie);
    // The file is listed and chosen while it exists and removed afterwards. The list is not
    // refreshed in between, so the button gets a chosen name with no file behind it.
    QFile::copy(plik, folder_.path() + QStringLiteral("/znika.saj"));
    d.FileListBox1->Update();
    d.FileListBox1->SetFileName(QStringLiteral("znika.saj"));
    QFile::remove(folder_.path() + QStringLiteral("/znika.saj"));
    // Emptied so that the text of the first warning cannot pass for the second.
    tekst.clear();
    Odpowiedz(tekst);
    d.Button2->click();
    EXPECT_EQ(tekst, ostrzezenie);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(Wszystko(), pusta);
    EXPECT_TRUE(okno_->F_wczytany_plik.isEmpty());
    for (TqxTable* t : Osiem())
        EXPECT_TRUE(t->Active());

    // A double click on the file reads it and closes the dialog with OK.
    d.FileListBox1->Update();
    // value(0) gives a null pointer when nothing was found, where indexing an empty list would not
    // be allowed; the assertion then stops the test.
    QListWidgetItem* karta = d.FileListBox1->findItems(QStringLiteral("karta.saj"),
                                                       Qt::MatchExactly).value(0);
    ASSERT_NE(karta, nullptr);
    // The signal is emitted directly instead of by mouse events, so the file has to be made
    // current first, as a real click would do.
    d.FileListBox1->setCurrentItem(karta);
    emit d.FileListBox1->itemDoubleClicked(karta);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), int(mrOk));
    EXPECT_EQ(Wszystko(), probka);
    EXPECT_EQ(okno_->F_wczytany_plik, plik);
    for (TqxTable* t : Osiem())
        EXPECT_TRUE(t->Active());
}

TEST_F(TImportOknoTest, ScreenshotsAt12And16Points) {
    PolozProbke();
    Karta(QStringLiteral("karta.saj"));
    // A long name with spaces and Polish letters shows in the picture how the list copes with it,
    // and the subfolder gives the folder list an entry.
    Karta(QStringLiteral("druga karta z długą nazwą.saj"));
    QDir().mkpath(folder_.path() + QStringLiteral("/archiwum"));
    for (int punkty : {12, 16}) {
        SCOPED_TRACE(punkty);
        // The font is set before the dialog is made and shown, because showing it is what takes
        // the program font and works out the sizes. Hence a new dialog for each size.
        Czcionka(punkty);
        Tf_import d(*okno_, *dane_);
        d.DirectoryListBox1->SetDirectory(folder_.path());
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        // The layout has to come to rest before positions are read, or the checks and the picture
        // would catch sizes that are still changing.
        SettleWindows();
        d.FileListBox1->SetItemIndex(0);
        // The program font; the buttons inside their bar at its right edge,
        // the drive box 4 px short of it.
        EXPECT_EQ(QFontInfo(d.Button2->font()).pointSize(), punkty);
        EXPECT_EQ(d.Button2->geometry().right(), d.Panel5->contentsRect().right());
        EXPECT_LT(d.Button1->geometry().right(), d.Button2->x());
        EXPECT_EQ(d.DriveComboBox1->width(), d.Panel1->ClientWidth() - 4);
        EXPECT_GE(d.Panel5->height(), d.Button2->height());
        // The dialog opens at its smallest width, so it can be made wider but not narrower than
        // its first layout. The smallest height leaves 50 pixels below the drive panel.
        EXPECT_EQ(d.minimumWidth(), d.width());
        EXPECT_EQ(d.minimumHeight(), d.Panel1->height() + 50);
        Screenshot(&d, QString::number(punkty) + QStringLiteral("pt"));
        d.hide();
    }
}

} // namespace import_test
