// The card-file reader: a card file made here replaces the live tables whole;
// every failure leaves them, the file name and the card tables' state as they
// were, shows its message and leaves no extraction folder.
#include "card/import.h"

#include "card/DaneTestSupport.h"
#include "card/cardfile/ZLIBArchive.h"
#include "card/eksport.h"
#include "card/dialogs/wiadomosc.h"
#include "platform/files/qxpForwardFiles.h"
#include "platform/ui/qxpModalAnswers.h"

#include <QLabel>
#include <QTableWidget>

namespace import_test {

using TWiersze = std::vector<std::string>;

// Passes the length along, because a view need not end in a null character.
QString q(std::u16string_view a) {
    return QString::fromUtf16(a.data(), qsizetype(a.size()));
}

// Gives each test an importer over the base fixture's window and data, with the card tables open,
// and helpers that make card files, read them in and take snapshots of the rows to compare.
class TImportTest : public TDaneTest {
protected:
    void SetUp() override {
        TDaneTest::SetUp();
        // A fatal assertion in the base only leaves the base's SetUp; without this check the lines
        // below would use an incomplete fixture.
        if (HasFatalFailure())
            return;
        import_ = std::make_unique<Tf_import>(*okno_, *dane_);
        for (TqxTable* t : Osiem())
            t->Open();
    }
    void TearDown() override {
        // The importer was made from the window and the data, so it goes before the base takes
        // those down.
        import_.reset();
        TDaneTest::TearDown();
    }

    // The same eight tables, in the same order, that zapisz_karte opens again after a save.
    std::vector<TqxTable*> Osiem() {
        Tf_dane& d = *dane_;
        return {d.t_dane_podstawowe, d.t_jezyki,  d.t_kbn,        d.t_slowa_kluczowe,
                d.t_specjalnosci,    d.t_osoby,   d.t_instytucje, d.t_publikacje};
    }

    // Every card table's rows as text ("null" for a null), sorted; the
    // numbers the engine gives the link table's "id" are left out.
    TWiersze Wszystko() {
        TWiersze wszystko;
        for (std::u16string_view plik : tabele_karty) {
            // A new query for each table reads the rows from the database, apart from the table
            // components of Tf_dane.
            TqxOwnedComponent<TqxQuery> z(new TqxQuery(nullptr));
            z->SetDatabase(dane_->qxDatabase1);
            z->SetParamCheck(false);
            z->SetSQL((u"select * from \"" + std::u16string(plik) + u"\"").c_str());
            z->Open();
            for (z->First(); !z->Eof(); z->Next()) {
                QStringList w;
                for (int k = 0; k < z->FieldCount(); ++k)
                    if (!(plik == u"autorzy_publikacji.dat" && z->Fields(k)->FieldName() == u"id"))
                        w.append(z->Fields(k)->IsNull() ? QStringLiteral("null")
                                                        : q(z->Fields(k)->AsString()));
                // The file name in front keeps equal rows of different tables apart, as in
                // "wersje.dat:2.0|dane".
                wszystko.push_back((q(plik) + u':' + w.join(u'|')).toStdString());
            }
        }
        // Sorting makes two snapshots equal whatever order the rows are stored in; repeated rows
        // still count.
        std::sort(wszystko.begin(), wszystko.end());
        return wszystko;
    }

    // A card file of the live tables as they lie on disk, less the members
    // named in aBez; aZamiana gives a member other bytes.
    QString Karta(const QString& aNazwa, const QStringList& aBez = {},
                  const std::pair<QString, std::string>& aZamiana = {}) {
        // The archive takes the table files from disk, so the engine has to let go of them first.
        dane_->qxServerEngine1->Close();
        const QString plik = folder_.path() + u'/' + aNazwa;
        {
            TZLBArchive a;
            a.CreateArchive(plik.toStdU16String());
            for (std::u16string_view n : tabele_karty) {
                if (aBez.contains(q(n)))
                    continue;
                // The default pair has an empty name, which equals no table, so each member then
                // comes from disk.
                if (aZamiana.first == q(n)) {
                    TZLBMemoryStream s(aZamiana.second);
                    a.AddStream(std::u16string(n), s);
                } else {
                    a.AddFile((katalog_danych + q(n)).toStdU16String());
                }
            }
            a.CloseArchive();
        }
        // Closing the engine ended the chains too; they come back before the tables that depend on
        // them.
        dane_test::otworz_lancuchy(*dane_);
        for (TqxTable* t : Osiem())
            t->Open();
        return plik;
    }

    // Empties the tables but keeps them, so rows found after a read must have come from the card
    // file.
    void Wyczysc() {
        for (std::u16string_view n : tabele_karty)
            Sql(QStringLiteral("delete from \"") + q(n) + u'"');
    }

    // Reads aPlik through the dialog's path; the text of any message shown.
    bool Wczytaj(const QString& aPlik, QString& aKomunikat) {
        aKomunikat.clear();
        // The answer is queued beforehand because a message box is modal and would hold up
        // wczytaj_plik until someone clicks. The action notes the text and then clicks.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
            auto* m = qobject_cast<Tf_wiadomosc*>(w);
            ASSERT_NE(m, nullptr);
            aKomunikat = m->Label1->text();
            // "Dalej" is the caption of a lone OK button.
            qxpClickButton(m, u"Dalej");
        }));
        const bool wynik = import_->wczytaj_plik(aPlik);
        // After a success no box has used up the answer; left in the queue it would reply to a
        // later, unrelated one.
        if (wynik)
            qxpClearModalAnswers();
        return wynik;
    }

    // Hidden folders are listed too, so an extraction folder cannot go unnoticed by its
    // attributes.
    bool BezFolderowWyciagu() {
        return QDir(katalog_danych)
            .entryList({QStringLiteral("wczytaj-*")}, QDir::Dirs | QDir::Hidden)
            .isEmpty();
    }

    std::unique_ptr<Tf_import> import_;
};

TEST_F(TImportTest, ACardFileReplacesTheLiveTablesRowForRowAndLeavesNoFolder) {
    PolozProbke();
    const TWiersze probka = Wszystko();
    const QString plik = Karta(QStringLiteral("karta.saj"));
    Wyczysc();
    // A row that is not in the file: it would survive if the read merged the tables instead of
    // replacing them.
    Sql(QStringLiteral("insert into \"osoby.dat\" (id,nazwisko) values (99,'Obca')"));
    // The leftovers of an earlier read in the old folder reach nothing.
    QDir().mkpath(katalog_danych + QStringLiteral("tmp"));
    // The planted file has the name of one table and the content of another, so using it would
    // show up in the comparison.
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
    // The four link rows carry new numbers, 5 to 8, which is why Wszystko leaves this column out.
    EXPECT_EQ(id, (std::vector<int32_t>{5, 6, 7, 8}));
    EXPECT_EQ(okno_->F_wczytany_plik, plik);
    EXPECT_EQ(okno_->windowTitle(), QStringLiteral("ZORVIK - ") + plik);
    EXPECT_TRUE(BezFolderowWyciagu());
    // The read must also hand the tables back open, as the window goes on working with them.
    for (TqxTable* t : Osiem())
        EXPECT_TRUE(t->Active());
}

// The archive is made without wersje.dat, and the 2.0 row is inserted only afterwards, so finding
// that row at the end shows the live table was left alone.
TEST_F(TImportTest, AFileWithoutATableLeavesItsLiveRows) {
    PolozProbke();
    const QString plik = Karta(QStringLiteral("bez.saj"), {QStringLiteral("wersje.dat")});
    Sql(QStringLiteral("delete from \"osoby.dat\""));
    Sql(QStringLiteral("insert into \"wersje.dat\" (wersja,rodzaj) values ('2.0','dane')"));
    const TWiersze przed = Wszystko();
    QString komunikat;
    ASSERT_TRUE(Wczytaj(plik, komunikat));
    // The persons came back; the versions stayed.
    const TWiersze po = Wszystko();
    // The snapshot was taken with the persons deleted, so a difference shows that the other tables
    // really were read.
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
    // XOR with a value other than zero always changes the byte, while the file keeps its length.
    bajty[bajty.size() / 3] = char(bajty[bajty.size() / 3] ^ 0x5a);
    QFile z(zepsuty);
    ASSERT_TRUE(z.open(QIODevice::WriteOnly));
    z.write(bajty);
    z.close();
    // Here the archive is well formed and only the content of one member is not a table, so the
    // failure lies beyond the archive's own checks.
    const QString zle_osoby = Karta(QStringLiteral("osoby.saj"), {},
                                    {QStringLiteral("osoby.dat"), std::string(4096, 'x')});
    // The live card differs from every file.
    Sql(QStringLiteral("delete from \"publikacje.dat\""));
    // With other rows in the live card, a table replaced by mistake would change the snapshot.
    Sql(QStringLiteral("insert into \"osoby.dat\" (id,nazwisko) values (99,'Żywa')"));
    okno_->F_wczytany_plik = QStringLiteral("/dane/poprzednia.saj");
    const TWiersze przed = Wszystko();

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
        // The hook counts the tables as the copy reaches them and throws at the sixth, when work
        // on earlier tables has begun and must be undone.
        import_->F_przed_tabela = [&](const QString&) {
            if (++tabela == 6 && c.szosta)
                throw std::runtime_error("injected copy failure");
        };
        QString komunikat;
        EXPECT_FALSE(Wczytaj(c.plik, komunikat));
        // One text serves all four causes, so the message alone does not tell which of them was
        // met.
        EXPECT_EQ(komunikat, QStringLiteral("Pliki danych nie mogą być wczytane - nieprawidłowa "
                                            "zawartość zbioru danych."));
        // Shows that the case got as far as the injected failure and did not stop sooner for
        // another reason.
        if (c.szosta) {
            EXPECT_EQ(tabela, 6);
        }
        EXPECT_EQ(Wszystko(), przed);
        EXPECT_EQ(okno_->F_wczytany_plik, QStringLiteral("/dane/poprzednia.saj"));
        EXPECT_TRUE(BezFolderowWyciagu());
        for (TqxTable* tt : Osiem())
            EXPECT_TRUE(tt->Active());
        // The card takes a store at once.
        Sql(QStringLiteral("insert into \"kbn.dat\" (ID_QIM,nazwa) values (4,'fizyka')"));
        // Takes the trial row out again, so the next case still starts from the snapshot in przed.
        Sql(QStringLiteral("delete from \"kbn.dat\" where ID_QIM=4"));
    }
}

// Fails the aNth file-changing operation it is told of, once.
class TAwaria final : public TqxpForwardingFileSystem {
public:
    TAwaria(uint64_t aNr) : TqxpForwardingFileSystem(qxpLocalFileSystem()), nr_(aNr) {}
    void Before(TqxpFileOp, const std::string&) override {
        // The test is for equality, so operations after the failed one go through, among them the
        // removal of the temporary file. As this runs before the operation, the failing one is not
        // carried out.
        if (++licznik_ == nr_)
            throw std::runtime_error("injected file failure");
    }
    uint64_t licznik_ = 0;

private:
    uint64_t nr_;
};

// A file that cannot be opened gives no bytes, so a lost file also differs from the expected
// content.
QByteArray Bajty(const QString& aPlik) {
    QFile f(aPlik);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(TImportTest, ASavedCardHoldsTheElevenTablesAndReadsBackEqual) {
    PolozProbke();
    const TWiersze probka = Wszystko();
    const QString plik = folder_.path() + QStringLiteral("/zapis.saj");
    // zapisz_archiwum_karty needs the table files complete and free; zapisz_karte does this
    // itself, but here the archive step is called alone.
    dane_->qxServerEngine1->Close();
    zapisz_archiwum_karty(katalog_danych, plik);
    {
        TZLBArchive a;
        ASSERT_TRUE(a.OpenArchive(plik.toStdU16String()));
        ASSERT_EQ(a.FileCount(), int(tabele_karty.size()));
        for (int i = 0; i < a.FileCount(); ++i) {
            // Names are compared by position, so the order of the members is tested together with
            // their presence.
            EXPECT_EQ(a.GetFileItem(i).Name(), tabele_karty[size_t(i)]);
            EXPECT_TRUE(a.GetFileItem(i).Path().empty());
        }
    }
    dane_test::otworz_lancuchy(*dane_);
    for (TqxTable* t : Osiem())
        t->Open();
    // Without this the final comparison would hold even if the read did nothing.
    Wyczysc();
    QString komunikat;
    ASSERT_TRUE(Wczytaj(plik, komunikat)) << komunikat.toStdString();
    EXPECT_EQ(Wszystko(), probka);
}

// Runs the save again and again, failing operation 1, then 2 and so on. While the old bytes are in
// place, the folder must list the same files as before.
TEST_F(TImportTest, AFailedSaveLeavesThePreviousFileWholeAndNoOtherFile) {
    const QString plik = folder_.path() + QStringLiteral("/stara.saj");
    {
        QFile f(plik);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("poprzednia karta");
    }
    PolozProbke();
    dane_->qxServerEngine1->Close();
    // Hidden files are included because the temporary name starts with a dot.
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
        // Success would mean that a failure was swallowed or that the steps ran out; the loop is
        // meant to end below, at the step after the rename.
        if (udany) {
            ADD_FAILURE() << "a save got through with a step failed";
            break;
        }
        if (Bajty(plik) != QByteArray("poprzednia karta")) {
            // Only the folder's sync after the rename may fail with the new
            // file in place, and that file is whole.
            TZLBArchive a;
            // Turned on before opening, as the save's own check does.
            a.SetCheckCRC(true);
            ASSERT_TRUE(a.OpenArchive(plik.toStdU16String()));
            EXPECT_EQ(a.FileCount(), int(tabele_karty.size()));
            a.CloseArchive();
            // The sync was step nr and the last one, so a failure set for nr + 1 never comes and
            // this save must succeed.
            TAwaria dalej(nr + 1);
            EXPECT_NO_THROW(zapisz_archiwum_karty(katalog_danych, plik, dalej));
            break;
        }
        EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden), przed);
        // Stops the loop if no step ever leads to one of the exits above.
        ASSERT_LT(nr, 1000u);
    }
    // A folder the save cannot write into.
    const QString tylko = folder_.path() + QStringLiteral("/tylko");
    QDir().mkpath(tylko);
    QFile::copy(plik, tylko + QStringLiteral("/karta.saj"));
    const QByteArray karta = Bajty(tylko + QStringLiteral("/karta.saj"));
    // Without the right to write, no new file can be created beside the target, so the save fails
    // at its first step.
    QFile::setPermissions(tylko, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // (Skipped where the user may write anyway.)
    if (!QFileInfo(tylko).isWritable()) {
        EXPECT_ANY_THROW(
            zapisz_archiwum_karty(katalog_danych, tylko + QStringLiteral("/karta.saj")));
    }
    // The right to write comes back so that the folder can be cleared away later.
    QFile::setPermissions(tylko, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner);
    EXPECT_EQ(Bajty(tylko + QStringLiteral("/karta.saj")), karta);
    // The engine has been closed since before the loop; the chains are opened again before the
    // fixture is taken down.
    dane_test::otworz_lancuchy(*dane_);
}

TEST(Zapis, TheSavedFileIsTheNameWithSajOrNoneForAWildcardOrBlank) {
    const struct {
        const char* nazwa;
        const char* plik;
    } przypadki[] = {{"karta", "/x/karta.saj"}, {"karta.txt", "/x/karta.saj"},
                     {"karta.saj", "/x/karta.saj"}, {"*.saj", ""}, {"", ""}, {"   ", ""},
                     {".saj", ""}};
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        // The folder ends in a slash, and the expected results show that it is not doubled. ".saj"
        // has no base name and is refused like a blank name.
        EXPECT_EQ(plik_zapisu(QStringLiteral("/x/"), QString::fromUtf8(c.nazwa)),
                  QString::fromUtf8(c.plik));
    }
}

TEST_F(TImportTest, SavingWritesTheVersionsAndTheCaptionAndAFailureKeepsTheCardOpen) {
    PolozProbke();
    // The apostrophe would end the SQL text early if Tf_dane::literal did not quote it; the row is
    // looked for unchanged below.
    okno_->f_about->StringGrid1->item(0, 1)->setText(QStringLiteral("1.0'0.0"));
    okno_->f_about->StringGrid1->item(1, 1)->setText(QStringLiteral("2.5"));
    // Starts as false, so that finding it true later proves the save set it.
    okno_->F_zapisane = false;
    const QString plik = folder_.path() + QStringLiteral("/wersje.saj");
    ASSERT_TRUE(zapisz_karte(*okno_, *dane_, plik));
    EXPECT_EQ(okno_->F_wczytany_plik, plik);
    EXPECT_EQ(okno_->windowTitle(), QStringLiteral("ZORVIK - ") + plik);
    EXPECT_TRUE(okno_->F_zapisane);
    for (TqxTable* t : Osiem())
        EXPECT_TRUE(t->Active());
    const TWiersze zapisane = Wszystko();
    // Exactly two rows: those left by an earlier save or by the sample must be gone.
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
    // The version rows were emptied too, so they are back only because the file carried them.
    EXPECT_EQ(Wszystko(), zapisane);
    const QString drugi = folder_.path() + QStringLiteral("/drugi.saj");
    ASSERT_TRUE(zapisz_karte(*okno_, *dane_, drugi));
    {
        TZLBArchive a, b;
        ASSERT_TRUE(a.OpenArchive(plik.toStdU16String()));
        ASSERT_TRUE(b.OpenArchive(drugi.toStdU16String()));
        ASSERT_EQ(a.FileCount(), b.FileCount());
        for (int i = 0; i < a.FileCount(); ++i) {
            SCOPED_TRACE(i);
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
    // The name is still that of the last good save, not of the file that failed.
    EXPECT_EQ(okno_->F_wczytany_plik, drugi);
    for (TqxTable* t : Osiem())
        EXPECT_TRUE(t->Active());
    // A plain insert shows that the engine is running again after the failed save, beyond the
    // tables reporting themselves active.
    Sql(QStringLiteral("insert into \"kbn.dat\" (ID_QIM,nazwa) values (4,'fizyka')"));
}

} // namespace import_test
