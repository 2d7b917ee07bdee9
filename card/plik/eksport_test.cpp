// The save dialog: the name it makes of Edit1, the overwrite question, the
// written file as an independent reader sees it, and the dialog as the user
// works it.
#include "card/plik/eksport.h"

#include "card/dane/DaneTestSupport.h"
#include "card/cardfile/ZLIBArchive.h"
#include "card/dialogs/wiadomosc.h"
#include "card/plik/import.h"
#include "platform/files/qxpForwardFiles.h"
#include "platform/ui/qxpFileLists.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpModalAnswers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <cstdio>

namespace eksport_test {

// A file that cannot be opened gives an empty array, the same as an empty file, so a missing file
// shows up in a comparison with known bytes and not as an error here.
QByteArray Zawartosc(const QString& aPlik) {
    QFile f(aPlik);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so a longer earlier content leaves no tail. The file is closed
// when f goes out of scope, so the bytes can be read by other readers on return. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void Poloz(const QString& aPlik, const QByteArray& aBajty) {
    QFile f(aPlik);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(aBajty);
}

// The independent reader's list of aPlik's members, each read back against
// its CRC; "archive refused: ..." when it is not whole.
std::string CzlonyPythonem(const QString& aPlik) {
    // The path stands between single quotes for the shell, so blanks in it are harmless, but it
    // must hold no apostrophe.
    const std::string polecenie =
        "/usr/bin/python3 " QX_TESTDATA_DIR "/zlb_archive.py list '" + aPlik.toStdString() + "'";
    FILE* potok = popen(polecenie.c_str(), "r");
    std::string tekst;
    char bufor[4096];
    // A read of 0 bytes ends the loop. Only standard output is collected and the exit status is
    // not looked at, so the callers judge by the text alone.
    while (size_t n = fread(bufor, 1, sizeof bufor, potok))
        tekst.append(bufor, n);
    pclose(potok);
    return tekst;
}

// The fixture puts a sample card under the real window and data module and gives the dialog an
// empty "karty" folder of its own. A test therefore knows exactly which files should be there
// after a save.
class TEksportTest : public TDaneTest {
protected:
    void SetUp() override {
        TDaneTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Without this check
        // the lines below would use a window and a data module that may not exist.
        if (HasFatalFailure())
            return;
        PolozProbke();
        Przygotuj();
        eksport_ = std::make_unique<Tf_eksport>(*okno_, *dane_);
        katalog_ = folder_.path() + QStringLiteral("/karty");
        QDir().mkpath(katalog_);
        // Column 1 of rows 0 and 1 is where a save takes the program and data versions from. The
        // apostrophe in the first one would break an SQL text that put the value in unescaped.
        okno_->f_about->StringGrid1->item(0, 1)->setText(QStringLiteral("1.0'0.0"));
        okno_->f_about->StringGrid1->item(1, 1)->setText(QStringLiteral("3.1"));
    }
    void TearDown() override {
        // The dialog holds references to the window and the data module, so it goes before the
        // base class takes those down.
        eksport_.reset();
        TDaneTest::TearDown();
    }

    // The dialog shown on the cards' folder.
    Tf_eksport& Pokaz() {
        Tf_eksport& d = *eksport_;
        // The folder is set before show(), because showing runs FormShow, which turns to the
        // loaded card's folder when there is one. If the dialog is still visible after a refusal,
        // show() sends no new show event and FormShow does not run again.
        d.DirectoryListBox1->SetDirectory(katalog_);
        d.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        return d;
    }

    // "zapisz" with aNazwa in Edit1; the texts of the messages it showed,
    // each answered with aOdpowiedz ("Dalej" or "Nie"...).
    QStringList Zapisz(const QString& aNazwa, const char16_t* aOdpowiedz = u"Dalej") {
        Tf_eksport& d = *eksport_;
        d.Edit1->setText(aNazwa);
        auto teksty = std::make_shared<QStringList>();
        // Two answers are queued though at most one message is expected. A second, unexpected
        // message is then answered and recorded instead of leaving the test stuck in a modal loop.
        for (int i = 0; i < 2; ++i)
            qxpQueueModalAnswer(TqxpModalAnswer::Action([teksty, aOdpowiedz](QWidget* w) {
                auto* m = qobject_cast<Tf_wiadomosc*>(w);
                ASSERT_NE(m, nullptr);
                teksty->append(m->Label1->text());
                qxpClickButton(m, aOdpowiedz);
            }));
        d.Button2->click();
        // Answers not used are dropped, one per message shown.
        const size_t zbedne = qxpPendingModalAnswers();
        // An answer left in the queue would otherwise be given to a message of a later save.
        qxpClearModalAnswers();
        // Each message must use up one answer and record one text: with one message shown, 1
        // answer is left and 1 text is held, which makes 2. A modal window of another class stops
        // at the ASSERT before its text is recorded, and the sum falls to 1.
        EXPECT_EQ(zbedne + size_t(teksty->size()), 2u);
        return *teksty;
    }

    QStringList Pliki() const {
        // Hidden files are listed too, so a ".zapis-" file left behind by a save makes the exact
        // comparisons of this list fail.
        return QDir(katalog_).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    std::unique_ptr<Tf_eksport> eksport_;
    QString katalog_;
};

const QString kPodajNazwe =
    QStringLiteral("Proszę podać nazwę pliku, w którym mają zostać zapisane dane.");

TEST_F(TEksportTest, NamesAsATable) {
    Tf_eksport& d = Pokaz();
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Zapisywanie danych"));
    EXPECT_FALSE(d.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("*.saj"));
    EXPECT_EQ(d.focusWidget(), d.Edit1);
    // An extension is replaced, not kept, so "karta" and "karta.txt" both end as "karta.saj". The
    // name ".saj" is nothing but an extension and is refused like a blank one.
    const struct {
        const char* nazwa;
        const char* plik; // empty: refused with the warning
    } przypadki[] = {{"karta", "karta.saj"}, {"karta.txt", "karta.saj"}, {"*.saj", ""},
                     {"", ""},               {"   ", ""},                {".saj", ""}};
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        // The cases share one dialog and one folder, so each starts from the same state. With
        // "karta.saj" left over and no card loaded, the second case would get the overwrite
        // question, and the refused cases would not find the folder empty.
        QFile::remove(katalog_ + QStringLiteral("/karta.saj"));
        okno_->F_wczytany_plik.clear();
        okno_->F_zapisane = false;
        okno_->setWindowTitle(QStringLiteral("ZORVIK"));
        d.show();
        const QStringList teksty = Zapisz(QString::fromUtf8(c.nazwa));
        if (*c.plik) {
            const QString plik = katalog_ + u'/' + QString::fromUtf8(c.plik);
            EXPECT_TRUE(teksty.isEmpty()) << teksty.join(u'|').toStdString();
            EXPECT_EQ(Pliki(), QStringList{QString::fromUtf8(c.plik)});
            EXPECT_EQ(okno_->F_wczytany_plik, plik);
            EXPECT_EQ(okno_->windowTitle(), QStringLiteral("ZORVIK - ") + plik);
            EXPECT_TRUE(okno_->F_zapisane);
            EXPECT_FALSE(d.isVisible());
            EXPECT_EQ(d.result(), int(mrOk));
            EXPECT_EQ(d.F_folder, katalog_);
            EXPECT_EQ(d.F_plik, plik);
        } else {
            // A refusal shows one message and no more, writes nothing, and keeps the dialog open
            // with the focus back in the name, ready for correction.
            EXPECT_EQ(teksty, QStringList{kPodajNazwe});
            EXPECT_TRUE(Pliki().isEmpty());
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.focusWidget(), d.Edit1);
            EXPECT_FALSE(okno_->F_zapisane);
        }
    }
}

TEST_F(TEksportTest, TheWrittenFileAsTheIndependentReaderSeesItAndItsRoundTrip) {
    Pokaz();
    ASSERT_TRUE(Zapisz(QStringLiteral("karta")).isEmpty());
    const QString plik = katalog_ + QStringLiteral("/karta.saj");
    // Eleven bare members in order, each whole.
    QStringList nazwy;
    for (std::u16string_view n : tabele_karty)
        nazwy.append(QString::fromUtf16(n.data(), qsizetype(n.size())));
    // The whole text is compared at once, so a missing, extra or reordered member fails, and so
    // does the reader's refusal text. The final newline is there because the reader ends every
    // name with one.
    EXPECT_EQ(QString::fromStdString(CzlonyPythonem(plik)), nazwy.join(u'\n') + u'\n');
    // The versions as the about box shows them, apostrophe and all.
    TqxOwnedComponent<TqxQuery> z(new TqxQuery(nullptr));
    z->SetDatabase(dane_->qxDatabase1);
    // The order by clause fixes the row order, so "dane" comes before "program" in the expected
    // list.
    z->SetSQL(u"select rodzaj,wersja from \"wersje.dat\" order by rodzaj");
    z->Open();
    QStringList wersje;
    for (z->First(); !z->Eof(); z->Next())
        wersje.append(QString::fromStdU16String(z->Fields(0)->AsString()) + u'=' +
                      QString::fromStdU16String(z->Fields(1)->AsString()));
    z->Close();
    EXPECT_EQ(wersje, (QStringList{QStringLiteral("dane=3.1"), QStringLiteral("program=1.0'0.0")}));

    // Read back and saved again: both files' members are equal byte for
    // byte but for the tables the read wrote anew, and the tables are equal
    // column by column.
    const auto tabele = [this] {
        QStringList wszystko;
        for (std::u16string_view n : tabele_karty) {
            TqxOwnedComponent<TqxQuery> t(new TqxQuery(nullptr));
            t->SetDatabase(dane_->qxDatabase1);
            t->SetSQL((u"select * from \"" + std::u16string(n) + u"\"").c_str());
            t->Open();
            for (t->First(); !t->Eof(); t->Next()) {
                QStringList w;
                for (int k = 0; k < t->FieldCount(); ++k)
                    if (!(n == u"autorzy_publikacji.dat" && t->Fields(k)->FieldName() == u"id"))
                        w.append(t->Fields(k)->IsNull()
                                     ? QStringLiteral("null")
                                     : QString::fromStdU16String(t->Fields(k)->AsString()));
                wszystko.append(QString::fromUtf16(n.data(), qsizetype(n.size())) + u':' +
                                w.join(u'|'));
            }
        }
        // Sorting makes the comparison independent of the order in which rows come back. Equal
        // rows stay in the list as often as they occur, so a lost or doubled row is still seen.
        wszystko.sort();
        return wszystko;
    };
    const QStringList zapisane = tabele();
    Tf_import import(*okno_, *dane_);
    // The read empties the live tables and fills them from the file in one transaction, so
    // equality afterwards means the values came through the archive. It also makes this file the
    // loaded card.
    ASSERT_TRUE(import.wczytaj_plik(plik));
    EXPECT_EQ(tabele(), zapisane);
    Pokaz();
    ASSERT_TRUE(Zapisz(QStringLiteral("druga")).isEmpty());
    EXPECT_EQ(tabele(), zapisane);
    TZLBArchive a, b;
    ASSERT_TRUE(a.OpenArchive(plik.toStdU16String()));
    ASSERT_TRUE(b.OpenArchive((katalog_ + QStringLiteral("/druga.saj")).toStdU16String()));
    // A count mismatch has to stop the test here, because the loop uses the indexes of the first
    // archive on the second.
    ASSERT_EQ(a.FileCount(), b.FileCount());
    for (int i = 0; i < a.FileCount(); ++i)
        EXPECT_EQ(a.GetFileItem(i).Name(), b.GetFileItem(i).Name());
}

TEST_F(TEksportTest, OverwritingAsksOnlyForAFileOtherThanTheLoadedCard) {
    Tf_eksport& d = Pokaz();
    ASSERT_TRUE(Zapisz(QStringLiteral("moja")).isEmpty());
    const QString moja = katalog_ + QStringLiteral("/moja.saj");
    const QString obca = katalog_ + QStringLiteral("/obca.saj");
    // The bytes are no archive, which does not matter for the question: it depends on the file's
    // existence. Any write to it is then easy to detect.
    Poloz(obca, QByteArray("inna karta"));
    // Again to the loaded file: no question.
    Pokaz();
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("moja.saj"));
    EXPECT_EQ(d.FileListBox1->FileName(), moja);
    EXPECT_TRUE(Zapisz(QStringLiteral("moja.saj")).isEmpty());
    EXPECT_FALSE(d.isVisible());
    // Another existing card: the question; "Nie" leaves both files and the
    // dialog as they were.
    const QByteArray mojaBajty = Zawartosc(moja);
    Pokaz();
    const QString pytanie = QStringLiteral(
        "Uwaga! Wskazany zbiór już istnieje.\nCzy na pewno chcesz zmienić jego zawartość?");
    EXPECT_EQ(Zapisz(QStringLiteral("obca.saj"), u"Nie"), QStringList{pytanie});
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(Zawartosc(obca), QByteArray("inna karta"));
    EXPECT_EQ(Zawartosc(moja), mojaBajty);
    EXPECT_EQ(okno_->F_wczytany_plik, moja);
    // A name differing only in case is another file here: asked too.
    Poloz(katalog_ + QStringLiteral("/MOJA.saj"), QByteArray("wielkie litery"));
    EXPECT_EQ(Zapisz(QStringLiteral("MOJA.saj"), u"Nie"), QStringList{pytanie});
    EXPECT_EQ(Zawartosc(katalog_ + QStringLiteral("/MOJA.saj")), QByteArray("wielkie litery"));
    // "Tak" writes it.
    EXPECT_EQ(Zapisz(QStringLiteral("obca.saj"), u"Tak"), QStringList{pytanie});
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(okno_->F_wczytany_plik, obca);
    EXPECT_NE(Zawartosc(obca), QByteArray("inna karta"));
}

// Fails the aNth file-changing operation it is told of.
class TAwariaPliku final : public TqxpForwardingFileSystem {
public:
    explicit TAwariaPliku(uint64_t aNr) : TqxpForwardingFileSystem(qxpLocalFileSystem()), nr_(aNr) {}
    void Before(TqxpFileOp, const std::string&) override {
        // Only the one operation with this number fails. Those after it go through, so the save
        // can still remove its new file.
        if (++licznik_ == nr_)
            throw std::runtime_error("injected file failure");
    }

private:
    uint64_t licznik_ = 0;
    uint64_t nr_;
};

TEST_F(TEksportTest, AFailedSaveKeepsThePreviousFileTheDialogAndAnOpenCard) {
    Tf_eksport& d = Pokaz();
    ASSERT_TRUE(Zapisz(QStringLiteral("karta")).isEmpty());
    const QString plik = katalog_ + QStringLiteral("/karta.saj");
    const QByteArray poprzedni = Zawartosc(plik);
    const QString ostrzezenie = QStringLiteral(
        "Uwaga! Plik nie został zapisany!\nProsze spróbować zapisać go w innym miejscu lub na "
        "innym nośniku.");
    // Checks what must hold after each save, failed or not: the eight tables are open, the
    // database takes a store, and no busy cursor is left. The inserted row is deleted again, so
    // the next round starts from the same card.
    const auto otwarta = [this] {
        for (TqxTable* t : {dane_->t_dane_podstawowe, dane_->t_jezyki, dane_->t_kbn,
                            dane_->t_slowa_kluczowe, dane_->t_specjalnosci, dane_->t_osoby,
                            dane_->t_instytucje, dane_->t_publikacje})
            EXPECT_TRUE(t->Active());
        // A store at once.
        Sql(QStringLiteral("insert into \"kbn.dat\" (ID_QIM,nazwa) values (4,'fizyka')"));
        Sql(QStringLiteral("delete from \"kbn.dat\" where ID_QIM=4"));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    };
    // Each file-changing step of the write fails in turn, until a save gets
    // through.
    for (uint64_t nr = 1;; ++nr) {
        SCOPED_TRACE(nr);
        // Stops the sweep if every round fails, as it would if saving were broken altogether.
        ASSERT_LT(nr, 1000u);
        TAwariaPliku awaria(nr);
        // The layer lives only for this round, so the pointer is cleared right after the save,
        // before the object goes.
        d.F_pliki = &awaria;
        okno_->F_zapisane = false;
        Pokaz();
        const QStringList teksty = Zapisz(QStringLiteral("karta"));
        d.F_pliki = nullptr;
        otwarta();
        if (teksty.isEmpty()) {
            // At least rounds 1 and 2 must have failed. A save that bypassed F_pliki would succeed
            // in round 1 and be caught here.
            EXPECT_GT(nr, 2u);
            EXPECT_TRUE(okno_->F_zapisane);
            break;
        }
        EXPECT_EQ(teksty, QStringList{ostrzezenie});
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(okno_->F_zapisane);
        EXPECT_EQ(Pliki(), QStringList{QStringLiteral("karta.saj")});
        if (Zawartosc(plik) != poprzedni) {
            // Only the folder's sync after the rename fails with the new
            // file in place, and that file is whole.
            EXPECT_EQ(CzlonyPythonem(plik).find("refused"), std::string::npos);
            // The old bytes are put back so that the next round is again measured against the same
            // previous file.
            Poloz(plik, poprzedni);
        }
    }
    // A folder the save cannot write into (not for a user who may write
    // anyway).
    Pokaz();
    // Without the write permission the folder can still be entered and listed, but no new file can
    // be made beside the card. This failure comes from the system itself, since F_pliki is null
    // again.
    QFile::setPermissions(katalog_, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (!QFileInfo(katalog_).isWritable()) {
        const QByteArray przed = Zawartosc(plik);
        EXPECT_EQ(Zapisz(QStringLiteral("karta")), QStringList{ostrzezenie});
        EXPECT_EQ(Zawartosc(plik), przed);
        EXPECT_TRUE(d.isVisible());
    }
    // The permission is given back so that the files and the folder can be removed at the end of
    // the test.
    QFile::setPermissions(katalog_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
    otwarta();
}

TEST_F(TEksportTest, TypingSelectsTheFileClickingNamesItAndEnterSaves) {
    for (const char* plik : {"alfa.saj", "beta.saj"})
        Poloz(katalog_ + u'/' + QString::fromLatin1(plik), QByteArray("x"));
    Tf_eksport& d = Pokaz();
    ASSERT_EQ(d.FileListBox1->count(), 2);
    // Edit1 holds "*.saj" here, which is the name of no file, so nothing is selected.
    EXPECT_EQ(d.FileListBox1->ItemIndex(), -1);
    d.Edit1->clear();
    QTest::keyClicks(d.Edit1, QStringLiteral("alfa.saj"));
    EXPECT_EQ(d.FileListBox1->ItemIndex(), 0);
    // What is left is "alfa.sa", which no file is called; a beginning of a name selects nothing.
    QTest::keyClick(d.Edit1, Qt::Key_Backspace);
    EXPECT_EQ(d.FileListBox1->ItemIndex(), -1);
    // The rectangle is in the viewport's coordinates, so the click is sent to the viewport and not
    // to the list itself.
    const QRect beta = d.FileListBox1->visualItemRect(d.FileListBox1->item(1));
    QTest::mouseClick(d.FileListBox1->viewport(), Qt::LeftButton, {}, beta.center());
    EXPECT_EQ(d.Edit1->text(), QStringLiteral("beta.saj"));
    EXPECT_EQ(d.FileListBox1->ItemIndex(), 1);
    // Enter in the name saves (here a new file, asked nothing).
    d.Edit1->setText(QStringLiteral("gamma"));
    // The typed name has no extension, so the card that becomes the loaded one is "gamma.saj".
    QTest::keyClick(d.Edit1, Qt::Key_Return);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(okno_->F_wczytany_plik, katalog_ + QStringLiteral("/gamma.saj"));
}

} // namespace eksport_test
