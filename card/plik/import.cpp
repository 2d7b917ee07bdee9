#include "card/plik/import.h"

#include "card/cardfile/ZLIBArchive.h"
#include "card/dane/dane.h"
#include "card/dialogs/ProgressFrm.h"
#include "card/dialogs/formularz.h"
#include "card/dialogs/wiadomosc.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "card/tabele/stale.h"
#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbTable.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpFileLists.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpSplitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <string>

namespace {

const char16_t kZlaZawartosc[] =
    u"Pliki danych nie mogą być wczytane - nieprawidłowa zawartość zbioru danych.";

QString q(std::u16string_view aTekst) {
    return QString::fromUtf16(aTekst.data(), qsizetype(aTekst.size()));
}

void zwolnij(TqxComponent_BCB* aWlasciciel) {
    TqxOwnedComponent<TqxComponent_BCB> wlasny(aWlasciciel);
}

// The busy cursor for the life of the value.
struct TZajety {
    TZajety() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TZajety() { QGuiApplication::restoreOverrideCursor(); }
    TZajety(const TZajety&) = delete;
    TZajety& operator=(const TZajety&) = delete;
};

// A stream that takes what is written and keeps nothing.
class TOdplyw final : public TZLBStream {
public:
    size_t Read(void*, size_t) override { return 0; }
    void Write(const void*, size_t aCount) override { rozmiar_ += int64_t(aCount); }
    int64_t Position() const override { return rozmiar_; }
    void SetPosition(int64_t aPozycja) override { rozmiar_ = aPozycja; }
    int64_t Size() const override { return rozmiar_; }

private:
    int64_t rozmiar_ = 0;
};

bool tekstowe(TFieldType aTyp) {
    return aTyp == ftString || aTyp == ftMemo || aTyp == ftWideString || aTyp == ftWideMemo;
}

// The kind of value a column holds as the copy by name sees it: every text
// type is one kind, every integer type another, any other type its own.
int rodzaj_kolumny(TFieldType aTyp) {
    switch (aTyp) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo:
    case ftFmtMemo:
        return -1;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
    case ftLongWord:
    case ftShortint:
    case ftByte:
        return -2;
    default:
        return int(aTyp);
    }
}

// Whether aZrodlo (open) is the card table aCel (open) names: each column
// of aZrodlo that aCel has is of its kind there, and more than half of
// aZrodlo's columns are aCel's. A card file of another build keeps most of
// a table's columns and drops or adds a few; another table's file shares an
// "id" or one name at most. Two card tables of the same columns ("jezyki.dat"
// and "kbn.dat", "slowa_kluczowe.dat" and "specjalnosci.dat") cannot be told
// apart this way.
void sprawdz_czlonek(TqxTable& aZrodlo, TqxTable& aCel, std::u16string_view aNazwa) {
    int wspolne = 0;
    for (int i = 0; i < aZrodlo.FieldCount(); ++i) {
        const TqxField* z = aZrodlo.Fields(i);
        const TqxField* c = aCel.FindField(z->FieldName());
        if (!c)
            continue;
        if (rodzaj_kolumny(z->DataType()) != rodzaj_kolumny(c->DataType()))
            throw std::runtime_error(
                "the card file's " + q(aNazwa).toStdString() + " is not that table: its column " +
                q(z->FieldName()).toStdString() + " is " +
                q(qxFieldTypeName(z->DataType())).toStdString() + ", the program's is " +
                q(qxFieldTypeName(c->DataType())).toStdString());
        ++wspolne;
    }
    if (2 * wspolne <= aZrodlo.FieldCount())
        throw std::runtime_error("the card file's " + q(aNazwa).toStdString() +
                                 " is not that table: " + std::to_string(wspolne) + " of its " +
                                 std::to_string(aZrodlo.FieldCount()) +
                                 " columns are the program's");
}

} // namespace

Tf_import::Tf_import(Tf_karta& aOkno, Tf_dane& aDane)
    : QDialog(&aOkno), okno_(aOkno), dane_(aDane),
      wlasciciel_(new TqxComponent_BCB(nullptr), zwolnij) {
    setObjectName(QStringLiteral("f_import"));
    setWindowTitle(QStringLiteral("Wczytaj"));
    resize(295, 369);
    setMinimumSize(295, 369);
    TqxpPanel* klient = obszar_klienta(this);
    // The form's border width.
    layout()->setContentsMargins(4, 4, 4, 4);
    const auto nazwany = [](QWidget* aKontrolka, const char* aNazwa) {
        aKontrolka->setObjectName(QString::fromLatin1(aNazwa));
    };
    Panel1 = new TqxpPanel(klient, bvNone);
    nazwany(Panel1, "Panel1");
    Panel1->resize(100, 30);
    qxpSetAlign(Panel1, alTop);
    DriveComboBox1 = new TqxpDriveComboBox(Panel1);
    nazwany(DriveComboBox1, "DriveComboBox1");
    DriveComboBox1->move(0, 4);
    Panel4 = new TqxpPanel(klient, bvNone);
    nazwany(Panel4, "Panel4");
    Panel4->resize(100, 140);
    qxpSetAlign(Panel4, alTop);
    DirectoryListBox1 = new TqxpDirectoryListBox(Panel4);
    nazwany(DirectoryListBox1, "DirectoryListBox1");
    qxpSetAlign(DirectoryListBox1, alClient);
    Splitter1 = new TqxpSplitter(klient, alTop, Panel4);
    nazwany(Splitter1, "Splitter1");
    Splitter1->MinSize = 2;
    Panel5 = new TqxpPanel(klient, bvNone);
    nazwany(Panel5, "Panel5");
    Panel5->resize(100, 33);
    qxpSetAlign(Panel5, alBottom);
    Button1 = new QPushButton(QStringLiteral("zrezygnuj"), Panel5);
    nazwany(Button1, "Button1");
    Button1->setGeometry(0, 4, 75, 25);
    Button2 = new QPushButton(QStringLiteral("wczytaj"), Panel5);
    nazwany(Button2, "Button2");
    Button2->setGeometry(100, 4, 75, 25);
    FileListBox1 = new TqxpFileListBox(klient);
    nazwany(FileListBox1, "FileListBox1");
    FileListBox1->SetMask(QStringLiteral("*.saj"));
    FileListBox1->SetShowHidden(true);
    qxpSetAlign(FileListBox1, alClient);
    DriveComboBox1->DirList = DirectoryListBox1;
    DirectoryListBox1->DriveCombo = DriveComboBox1;
    DirectoryListBox1->FileList = FileListBox1;
    DirectoryListBox1->SetDirectory(DirectoryListBox1->Directory());
    Panel1->OnResize = qxpGuarded([this] { Panel1Resize(); });
    Panel5->OnResize = qxpGuarded([this] { Panel5Resize(); });
    connect(Button1, &QPushButton::clicked, this, qxpGuarded([this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, qxpGuarded([this] { Button2Click(); }));
    connect(FileListBox1, &QListWidget::itemDoubleClicked, this,
            qxpGuarded([this] { Button2Click(); }));
    // Return on a chosen file reads it: "wczytaj" is the default button.
    Button2->setDefault(true);
    // Tab goes as the dialog reads, top to bottom: the drive, the folders,
    // the files, then the buttons left to right (the files were made last
    // and came after the buttons).
    setTabOrder(DriveComboBox1, DirectoryListBox1);
    setTabOrder(DirectoryListBox1, FileListBox1);
    setTabOrder(FileListBox1, Button1);
    setTabOrder(Button1, Button2);
    FileListBox1->installEventFilter(this);
    FormCreate();

    TqxComponent_BCB* w = wlasciciel_.get();
    qxSqlEngine2 = qxseCreateSqlEngine(w, u"qxSqlEngine2");
    qxServerEngine2 = qxseCreateServerEngine(w, u"qxServerEngine2", qxSqlEngine2);
    qxseAllEngines2 = new TqxseAllEngines(w);
    qxseAllEngines2->SetName(u"qxseAllEngines2");
    qxSession2 = new TqxSession(w);
    qxSession2->SetName(u"qxSession2");
    qxSession2->SetServerEngine(qxServerEngine2);
    qxSession2->SetTimeout(10000000);
    qxSession2->SetBeepOnLoginError(false);
    qxDatabase2 = new TqxDatabase(w);
    qxDatabase2->SetName(u"qxDatabase2");
    qxDatabase2->SetSession(qxSession2);
    qxDatabase2->SetTimeout(10000000);
    adoTable2 = new TqxTable(w);
    adoTable2->SetName(u"adoTable2");
    adoTable2->SetDatabase(qxDatabase2);
    adoTable2->SetTimeout(10000000);
    adoTable2->SetOptions({dsoOptimisticLocks});
    adoTable2->SetAutoCalcFields(false);
}

Tf_import::~Tf_import() {
    zamknij_lancuch();
}

void Tf_import::FormCreate() {
    if (Tf_karta::sprawdz_czy_ukryty(FileListBox1->Directory()))
        DirectoryListBox1->SetDirectory(Tf_karta::folder_dokumentow());
}

void Tf_import::showEvent(QShowEvent* aEvent) {
    qxpGuarded([this] { FormShow(); })();
    QDialog::showEvent(aEvent);
}

void Tf_import::FormShow() {
    okno_.ustawfonty(this);
    // The bars as high as their controls in the program font.
    DriveComboBox1->resize(DriveComboBox1->width(), DriveComboBox1->sizeHint().height());
    Panel1->SetClientHeight(DriveComboBox1->height() + 8);
    Panel5->SetClientHeight(std::max(Button1->height(), Button2->height()) + 8);
    Panel1Resize();
    Panel5Resize();
    setMinimumWidth(width());
    setMinimumHeight(Panel1->height() + 50);
    wysrodkuj_na_ekranie(this);
    FileListBox1->Update();
    FileListBox1->setFocus();
    pokaz_biezacy_plik();
}

bool Tf_import::eventFilter(QObject* aObiekt, QEvent* aZdarzenie) {
    if (aObiekt == FileListBox1 && aZdarzenie->type() == QEvent::FocusIn)
        pokaz_biezacy_plik();
    return QDialog::eventFilter(aObiekt, aZdarzenie);
}

void Tf_import::pokaz_biezacy_plik() {
    if (FileListBox1->count() > 0 && FileListBox1->ItemIndex() < 0)
        FileListBox1->SetItemIndex(0);
}

void Tf_import::Panel1Resize() {
    DriveComboBox1->setGeometry(0, 4, Panel1->ClientWidth() - 4, DriveComboBox1->height());
}

void Tf_import::Panel5Resize() {
    Button2->move(Panel5->ClientWidth() - Button2->width(), 4);
    Button1->move(Button2->x() - 8 - Button1->width(), 4);
}

void Tf_import::Button1Click() {
    done(mrCancel);
}

void Tf_import::Button2Click() {
    const QString plik = FileListBox1->FileName();
    if (plik.isEmpty() || !QFileInfo(plik).isFile()) {
        okno_.MessagePR(QStringLiteral("Dane nie mogą zostać wczytane - nie wskazano "
                                       "skompresowanego zbioru z danymi lub zbiór nie istnieje."),
                        mtWarning, mbOK, 0);
        return;
    }
    if (wczytaj_plik(plik))
        done(mrOk);
}

void Tf_import::zamknij_lancuch() {
    // Each closes though another failed: the chain is left closed.
    try {
        adoTable2->Close();
    } catch (...) {
    }
    for (TqxStateComponent* c :
         {static_cast<TqxStateComponent*>(qxDatabase2),
          static_cast<TqxStateComponent*>(qxSession2),
          static_cast<TqxStateComponent*>(qxServerEngine2), qxSqlEngine2})
        try {
            c->Close();
        } catch (...) {
        }
}

bool Tf_import::wczytaj_wszystkie_dane(const QString& aPlik) {
    TZajety zajety;
    TProgressFrm& postep = *okno_.ProgressFrm;
    bool udane = false;
    std::exception_ptr blad;
    {
        std::optional<QTemporaryDir> folder;
        try {
            // The file is judged before anything in the program's folder
            // changes: an archive whole and as strict as its format, carrying
            // at least one card table, each within the card's bounds. Only
            // the card tables are taken, by bare name: nothing else of the
            // file is written, and nothing outside the private folder.
            TZLBArchive archiwum;
            archiwum.SetCheckCRC(true);
            // The folder is thrown away after the read, and one left by a
            // crash is never read again: its files need not reach the disk
            // (the copy's own commit is durable).
            archiwum.SetSyncWrites(false);
            if (!archiwum.OpenArchive(QDir::toNativeSeparators(aPlik).toStdU16String()))
                throw std::runtime_error("no card file named");
            // A table named twice is refused: which of the two is the card's
            // cannot be told.
            std::vector<std::pair<std::u16string_view, int>> czlonki;
            for (std::u16string_view nazwa : tabele_karty) {
                int znaleziony = -1;
                for (int i = 0; i < archiwum.FileCount(); ++i) {
                    const TZLBFileRec rec = archiwum.GetFileItem(i);
                    if (!rec.Path().empty() ||
                        q(rec.Name()).compare(q(nazwa), Qt::CaseInsensitive) != 0)
                        continue;
                    if (znaleziony >= 0)
                        throw std::runtime_error("the card file holds " +
                                                 q(nazwa).toStdString() + " twice");
                    if (rec.osize > kNajwiekszaTabelaKarty)
                        throw std::runtime_error(
                            "the card file's member " + q(rec.Name()).toStdString() + " states " +
                            std::to_string(rec.osize) + " bytes, more than a card table may hold");
                    znaleziony = i;
                }
                if (znaleziony >= 0)
                    czlonki.emplace_back(nazwa, znaleziony);
            }
            if (czlonki.empty())
                throw std::runtime_error("the file carries none of the card tables");
            // Every table read through once, its bytes thrown away: a member
            // that inflates to other than its size or fails its CRC is
            // refused before the folder changes.
            archiwum.SetMaxStreamSize(kNajwiekszaTabelaKarty);
            for (const auto& [nazwa, i] : czlonki) {
                TOdplyw odplyw;
                archiwum.ExtractStreamByIndex(odplyw, i);
            }

            // A fresh private folder each time, removed with all it holds:
            // the leftovers of an earlier read never reach this one.
            folder.emplace(katalog_danych + QStringLiteral("wczytaj-XXXXXX"));
            if (!folder->isValid())
                throw std::runtime_error("the extraction folder cannot be made");
            const QString t = folder->path();
            std::vector<std::u16string_view> tabele;
            for (const auto& [nazwa, i] : czlonki) {
                const TZLBFileRec rec = archiwum.GetFileItem(i);
                archiwum.ExtractFileByIndex(t.toStdU16String(), i);
                QFile::rename(t + u'/' + q(rec.Name()), t + u'/' + q(nazwa));
                tabele.push_back(nazwa);
            }
            archiwum.CloseArchive();

            qxSqlEngine2->Open();
            qxServerEngine2->Open();
            qxSession2->Open();
            qxDatabase2->SetAliasPath(t.toStdU16String());
            qxDatabase2->Open();
            // Every source opens, and is found to be the table it is named
            // for, before any live table is touched.
            TqxTable& zywa = *dane_.Table1;
            for (std::u16string_view nazwa : tabele) {
                adoTable2->SetTableName(nazwa);
                adoTable2->SetFiltered(false);
                adoTable2->SetFilter(u"");
                adoTable2->Open();
                zywa.SetTableName(nazwa);
                zywa.SetFiltered(false);
                zywa.SetFilter(u"");
                zywa.Open();
                try {
                    sprawdz_czlonek(*adoTable2, zywa, nazwa);
                } catch (...) {
                    zywa.Close();
                    throw;
                }
                zywa.Close();
                adoTable2->Close();
            }

            postep.Pasek->setRange(0, 10);
            postep.Pasek->setValue(0);
            postep.Lbl->setText(QString());
            postep.setWindowTitle(QStringLiteral("Wczytywanie danych"));
            postep.show();
            QCoreApplication::processEvents();

            TqxTable& cel = *dane_.Table1;
            TqxDatabase& karta = *dane_.qxDatabase1;
            karta.StartTransaction(false);
            try {
                for (std::u16string_view nazwa : tabele) {
                    postep.Inc(1);
                    postep.Lbl->setText(q(nazwa));
                    postep.repaint();
                    QCoreApplication::processEvents();
                    if (F_przed_tabela)
                        F_przed_tabela(q(nazwa));
                    cel.SetTableName(nazwa);
                    cel.SetFiltered(false);
                    cel.SetFilter(u"");
                    cel.Open();
                    for (cel.First(); !cel.IsEmpty();)
                        cel.Delete();
                    adoTable2->SetTableName(nazwa);
                    adoTable2->SetFiltered(false);
                    adoTable2->SetFilter(u"");
                    adoTable2->Open();
                    for (adoTable2->First(); !adoTable2->Eof(); adoTable2->Next()) {
                        cel.Append();
                        for (int i = 0; i < adoTable2->FieldCount(); ++i) {
                            TqxField* z = adoTable2->Fields(i);
                            TqxField* do_ = cel.FindField(z->FieldName());
                            // The engine numbers an auto-increment column.
                            if (!do_ || do_->DataType() == ftAutoInc || z->IsNull())
                                continue;
                            if (tekstowe(z->DataType()))
                                do_->SetAsString(z->AsString());
                            else
                                do_->SetValue(z->Value());
                        }
                        cel.Post();
                    }
                    adoTable2->Close();
                    cel.Close();
                }
                karta.Commit();
            } catch (...) {
                if (cel.Active() && cel.State() != dsBrowse)
                    cel.Cancel();
                try {
                    cel.Close();
                } catch (...) {
                }
                try {
                    karta.Rollback();
                } catch (...) {
                    // The failure that got here is the one to report.
                }
                throw;
            }
            udane = true;
        } catch (...) {
            blad = std::current_exception();
        }
        zamknij_lancuch();
        folder.reset();
    }
    postep.hide();
    QCoreApplication::processEvents();
    if (!udane) {
        // The user's text; what went wrong under "Szczegóły" and in the log.
        const auto [tekst, szczegoly] = Tf_karta::opis_bledu(blad);
        const QString opis = szczegoly.isEmpty() ? tekst : tekst + QStringLiteral(" / ") + szczegoly;
        qWarning("ZORVIK: %s", qUtf8Printable(opis));
        Tf_wiadomosc::Pokaz(okno_.F_Font, q(kZlaZawartosc), mtError, mbOK, 0, opis);
        return false;
    }
    okno_.F_wczytany_plik = aPlik;
    okno_.setWindowTitle(QStringLiteral("ZORVIK - ") + aPlik);
    okno_.repaint();
    return true;
}

bool Tf_import::wczytaj_plik(const QString& aPlik) {
    Tf_dane& d = dane_;
    for (TqxTable* t : {d.t_publikacje, d.t_instytucje, d.t_osoby, d.t_jezyki, d.t_kbn,
                        d.t_slowa_kluczowe, d.t_specjalnosci, d.t_dane_podstawowe})
        t->Close();
    const bool udane = wczytaj_wszystkie_dane(aPlik);
    // The card tables hold the file's card now, nothing stored besides.
    if (udane)
        usun_znacznik_zmian();
    // Opened again on every path: the card stays usable after a failed read.
    for (TqxTable* t : {d.t_dane_podstawowe, d.t_jezyki, d.t_kbn, d.t_slowa_kluczowe,
                        d.t_specjalnosci, d.t_osoby, d.t_instytucje, d.t_publikacje})
        t->Open();
    return udane;
}
