/*
 * Saves the card's tables as one archive file and shows the dialog that asks for its name. The
 * dialog turns the typed name into a full path, asks before replacing a file other than the loaded
 * card, and hands over to zapisz_karte. That closes the tables and the engine, has the archive
 * written and checked under a temporary name and renamed over the target, then opens everything
 * again whatever the outcome. The main window's F_wczytany_plik links one save to the next: a
 * successful save sets it, and the dialog reads it to preselect the file and to skip the question.
 */
#include "card/plik/eksport.h"

#include "card/cardfile/ZLIBArchive.h"
#include "card/dane/dane.h"
#include "card/dialogs/about.h"
#include "card/dialogs/formularz.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "card/tabele/stale.h"
#include "platform/files/qxpFiles.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpFileLists.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpSplitter.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An array and not a pointer, because plik_zapisu_przerwanego takes its length with sizeof: 8
// bytes with the closing zero, so 7 characters.
const char kPrzedrostekZapisu[] = ".zapis-";

// Every file a save writes beside its target is named ".zapis-" and eight
// random letters, the archive's own rewrites too: what a killed save leaves
// is known by its name and nothing of the user's is.
class TArchiwumZapisu final : public TZLBArchive {
public:
    explicit TArchiwumZapisu(TqxpFileSystem& aPliki) : TZLBArchive(aPliki), pliki_(aPliki) {}

protected:
    // Hands back the name of a file that already exists: CreateUnique makes it in the archive's
    // own folder, and the open file is dropped so that only the name is kept.
    void GetTempArchiveName(std::u16string& aNazwa) override {
        const std::string archiwum = QFile::encodeName(QString::fromStdU16String(ArchiveName()))
                                         .toStdString();
        TqxpCreatedFile nowy =
            pliki_.CreateUnique(qxpFolderOf(archiwum), kPrzedrostekZapisu, archiwum);
        nowy.file.reset();
        aNazwa = QFile::decodeName(nowy.path.c_str()).toStdU16String();
    }

private:
    TqxpFileSystem& pliki_;
};

// A name matches when it has 7 + 8 = 15 characters and the last eight are ASCII letters or digits.
// ".zapis-a1B2c3D4" matches; ".zapis-moja.saj" has the right length but is kept because of its
// dot.
bool plik_zapisu_przerwanego(const std::string& aNazwa) {
    const size_t przedrostek = sizeof kPrzedrostekZapisu - 1;
    if (aNazwa.size() != przedrostek + 8 || aNazwa.compare(0, przedrostek, kPrzedrostekZapisu) != 0)
        return false;
    return std::all_of(aNazwa.begin() + przedrostek, aNazwa.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

} // namespace

// Exceptions pass to the caller. The folder is synced once after all removals, and not at all when
// nothing was removed.
void usun_pozostalosci_zapisu(const std::string& aFolder, TqxpFileSystem& aPliki) {
    bool usuniete = false;
    for (const std::string& nazwa : aPliki.ListFiles(aFolder))
        if (plik_zapisu_przerwanego(nazwa)) {
            aPliki.Remove(aFolder + '/' + nazwa);
            usuniete = true;
        }
    if (usuniete)
        aPliki.SyncFolder(aFolder);
}

// Takes the path of a card file, not of a folder, and cleans the folder that file lies in.
void usun_pozostalosci_zapisu(const QString& aPlik) {
    try {
        const std::string cel = QFile::encodeName(aPlik).toStdString();
        usun_pozostalosci_zapisu(qxpFolderOf(cel), qxpLocalFileSystem());
    } catch (const std::exception& e) {
        // A folder that cannot be listed or cleaned keeps its leftovers;
        // nothing depends on their going.
        qWarning("ZORVIK: %s", e.what());
    }
}

// Until the rename the previous file at aPlik is untouched, and a failure at any step is thrown on
// to the caller. aKatalog has to end with a separator, since the table names are appended to it
// directly.
void zapisz_archiwum_karty(const QString& aKatalog, const QString& aPlik, TqxpFileSystem& aPliki) {
    const std::string cel = QFile::encodeName(aPlik).toStdString();
    const std::string folder = qxpFolderOf(cel);
    // What a save killed before left beside its target goes first.
    usun_pozostalosci_zapisu(folder, aPliki);
    // Made only after the cleaning, which would take this file for a leftover because its name has
    // the same form. It lies in the target's folder, so the final rename stays within one file
    // system.
    TqxpCreatedFile nowy =
        aPliki.CreateUnique(folder, kPrzedrostekZapisu, aPliki.Exists(cel) ? cel : std::string());
    nowy.file.reset();
    const std::u16string archiwum = QFile::decodeName(nowy.path.c_str()).toStdU16String();
    try {
        {
            // The inner block destroys the writing archive before the check below opens the same
            // file.
            TArchiwumZapisu a(aPliki);
            a.OpenArchive(archiwum);
            std::vector<std::u16string> tabele;
            for (std::u16string_view n : tabele_karty)
                tabele.push_back(aKatalog.toStdU16String() + std::u16string(n));
            a.AddFiles(tabele);
            a.CloseArchive();
        }
        // A member the component skipped, or one whose bytes do not match
        // their CRC, fails the save before the previous file is touched.
        {
            // A second archive object reads the result back from disk, so the check doesn't rest
            // on what the writing one remembers.
            TZLBArchive a(aPliki);
            a.SetCheckCRC(true);
            a.OpenArchive(archiwum);
            if (a.FileCount() != int(tabele_karty.size()))
                throw std::runtime_error("the card file lacks a table");
            for (int i = 0; i < a.FileCount(); ++i) {
                const TZLBFileRec rec = a.GetFileItem(i);
                // Members have to stand in the order of tabele_karty under bare names, although
                // AddFiles was given full paths.
                if (rec.Name() != tabele_karty[size_t(i)] || !rec.Path().empty())
                    throw std::runtime_error("the card file lacks a table");
                TZLBMemoryStream tresc;
                // The extracted bytes are thrown away; the extraction is done for its CRC check,
                // which raises on a mismatch.
                a.ExtractStreamByIndex(tresc, i);
            }
            a.CloseArchive();
        }
        aPliki.Rename(nowy.path, cel);
        // Syncing the folder after the rename makes the new directory entry last through a power
        // failure.
        aPliki.SyncFolder(folder);
    } catch (...) {
        try {
            // When the sync is what failed, the rename has already taken the temporary name away,
            // so there may be nothing to remove.
            if (aPliki.Exists(nowy.path))
                aPliki.Remove(nowy.path);
        } catch (...) {
            // The failure that got here is the one to report.
        }
        // Rethrows the first exception, since one raised during the clean-up has already been
        // handled by the inner catch.
        throw;
    }
}

void zapisz_archiwum_karty(const QString& aKatalog, const QString& aPlik) {
    zapisz_archiwum_karty(aKatalog, aPlik, qxpLocalFileSystem());
}

// Builds the full path of the card file, or an empty string when the name is unusable. The last
// extension is replaced: "karta.txt" in "/home/a/" gives "/home/a/karta.saj", and "karta.2008.saj"
// gives "/home/a/karta.2008.saj".
QString plik_zapisu(const QString& aFolder, const QString& aNazwa) {
    const QString nazwa = aNazwa.trimmed();
    // The dialog starts with "*.saj" in the name field, so the asterisk also catches a user who
    // typed nothing.
    if (nazwa.isEmpty() || nazwa.contains(u'*'))
        return QString();
    QString folder = aFolder;
    if (folder.endsWith(u'/') && folder.size() > 1)
        folder.chop(1);
    const QString baza = QFileInfo(nazwa).completeBaseName();
    const QString sciezka = QFileInfo(nazwa).path();
    // ".saj" alone would be a hidden file without a name.
    if (baza.isEmpty())
        return QString();
    // QFileInfo gives "." as the path of a name without a folder part. A name such as
    // "kopie/karta" keeps its subfolder.
    const QString bez = sciezka == QStringLiteral(".") ? baza : sciezka + u'/' + baza;
    return folder + u'/' + bez + QStringLiteral(".saj");
}

namespace {

// Reads column 1 of the grid. Without the about window or the cell the text is empty, and the save
// goes on with an empty version.
QString komorka(Tf_karta& aOkno, int aWiersz) {
    if (!aOkno.f_about)
        return QString();
    const QTableWidgetItem* k = aOkno.f_about->StringGrid1->item(aWiersz, 1);
    return k ? k->text() : QString();
}

} // namespace

// Returns true only when the card file is written and the tables are open again; on failure the
// user has already been told. A null aPliki means the local file system.
bool zapisz_karte(Tf_karta& aOkno, Tf_dane& aDane, const QString& aPlik,
                  TqxpFileSystem* aPliki) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    Tf_dane& d = aDane;
    bool udany = false;
    try {
        // The same eight tables are opened again below, so a table added to one list belongs in
        // the other too.
        for (TqxTable* t : {d.t_dane_podstawowe, d.t_publikacje, d.t_instytucje, d.t_osoby,
                            d.t_jezyki, d.t_kbn, d.t_slowa_kluczowe, d.t_specjalnosci})
            t->Close();
        // Clearing first keeps "wersje.dat" at two rows, 'program' and 'dane', however often the
        // card is saved. The queries need the engine, so they come before it is closed.
        d.qxDatabase1->ExecQuery(u"delete from \"wersje.dat\"");
        d.qxDatabase1->ExecQuery(
            (QStringLiteral("insert into \"wersje.dat\" (wersja, rodzaj) values (") +
             Tf_dane::literal(komorka(aOkno, 0)) + QStringLiteral(",'program')"))
                .toStdU16String());
        d.qxDatabase1->ExecQuery(
            (QStringLiteral("insert into \"wersje.dat\" (wersja, rodzaj) values (") +
             Tf_dane::literal(komorka(aOkno, 1)) + QStringLiteral(",'dane')"))
                .toStdU16String());
        // The table files complete on disk and free while they are read.
        d.qxServerEngine1->Close();
        zapisz_archiwum_karty(katalog_danych, aPlik, aPliki ? *aPliki : qxpLocalFileSystem());
        // The card file holds all the card tables do.
        usun_znacznik_zmian();
        // Reached only when nothing above threw, so a failure at any step counts as a failed save.
        udany = true;
    } catch (const std::exception& e) {
        qWarning("ZORVIK: %s", e.what());
    }
    // Opened again on every path: the user may store or retry at once.
    try {
        d.qxServerEngine1->Open();
        for (TqxTable* t : {d.t_dane_podstawowe, d.t_jezyki, d.t_kbn, d.t_slowa_kluczowe,
                            d.t_specjalnosci, d.t_osoby, d.t_instytucje, d.t_publikacje})
            t->Open();
    } catch (const std::exception& e) {
        qWarning("ZORVIK: %s", e.what());
        // The save is reported as failed even if the card file was written, because the window
        // can't go on with closed tables.
        udany = false;
    }
    // Restored before the message below, so that the message doesn't appear under the wait cursor.
    QGuiApplication::restoreOverrideCursor();
    if (!udany) {
        aOkno.MessagePR(QStringLiteral("Uwaga! Plik nie został zapisany!\nProsze spróbować "
                                       "zapisać go w innym miejscu lub na innym nośniku."),
                        mtWarning, mbOK, 0);
        return false;
    }
    // Changed only after a success: a failed save leaves the window with its former file and
    // title.
    aOkno.F_wczytany_plik = aPlik;
    aOkno.setWindowTitle(QStringLiteral("ZORVIK - ") + aPlik);
    aOkno.repaint();
    aOkno.F_zapisane = true;
    return true;
}

Tf_eksport::Tf_eksport(Tf_karta& aOkno, Tf_dane& aDane)
    : QDialog(&aOkno, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      okno_(aOkno), dane_(aDane) {
    setObjectName(QStringLiteral("f_eksport"));
    setWindowTitle(QStringLiteral("Zapisywanie danych"));
    resize(295, 369);
    setMinimumSize(295, 369);
    klient_ = obszar_klienta(this);
    // The form's border width.
    layout()->setContentsMargins(4, 4, 4, 4);
    const auto nazwany = [](QWidget* aKontrolka, const char* aNazwa) {
        aKontrolka->setObjectName(QString::fromLatin1(aNazwa));
    };
    // Aligned controls stack in the order they are made: the note, drive, folders and splitter
    // from the top, the buttons and then the name from the bottom. The file list takes what is
    // left.
    Label1 = new TqxpLabel(QString(), klient_);
    nazwany(Label1, "Label1");
    Label1->AutoSize = false;
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->resize(100, 0);
    qxpSetAlign(Label1, alTop);
    Panel2 = new TqxpPanel(klient_, bvNone);
    nazwany(Panel2, "Panel2");
    Panel2->resize(100, 30);
    qxpSetAlign(Panel2, alTop);
    DriveComboBox1 = new TqxpDriveComboBox(Panel2);
    nazwany(DriveComboBox1, "DriveComboBox1");
    DriveComboBox1->move(0, 4);
    Panel4 = new TqxpPanel(klient_, bvNone);
    nazwany(Panel4, "Panel4");
    Panel4->resize(100, 140);
    qxpSetAlign(Panel4, alTop);
    DirectoryListBox1 = new TqxpDirectoryListBox(Panel4);
    nazwany(DirectoryListBox1, "DirectoryListBox1");
    qxpSetAlign(DirectoryListBox1, alClient);
    Splitter1 = new TqxpSplitter(klient_, alTop, Panel4);
    nazwany(Splitter1, "Splitter1");
    // The buttons at the very bottom, the name above them.
    Panel1 = new TqxpPanel(klient_, bvNone);
    nazwany(Panel1, "Panel1");
    Panel1->resize(100, 33);
    qxpSetAlign(Panel1, alBottom);
    Button1 = new QPushButton(QStringLiteral("zrezygnuj"), Panel1);
    nazwany(Button1, "Button1");
    Button1->setGeometry(0, 4, 75, 25);
    Button2 = new QPushButton(QStringLiteral("zapisz"), Panel1);
    nazwany(Button2, "Button2");
    Button2->setGeometry(100, 4, 75, 25);
    Panel3 = new TqxpPanel(klient_, bvNone);
    nazwany(Panel3, "Panel3");
    Panel3->resize(100, 30);
    qxpSetAlign(Panel3, alBottom);
    Edit1 = new QLineEdit(QStringLiteral("*.saj"), Panel3);
    nazwany(Edit1, "Edit1");
    Edit1->move(0, 4);
    FileListBox1 = new TqxpFileListBox(klient_);
    nazwany(FileListBox1, "FileListBox1");
    FileListBox1->SetMask(QStringLiteral("*.saj"));
    qxpSetAlign(FileListBox1, alClient);
    DriveComboBox1->DirList = DirectoryListBox1;
    DirectoryListBox1->DriveCombo = DriveComboBox1;
    DirectoryListBox1->FileList = FileListBox1;
    // Sets the current folder once more now that the links exist, so the drive and file lists
    // follow it.
    DirectoryListBox1->SetDirectory(DirectoryListBox1->Directory());
    Panel1->OnResize = qxpGuarded([this] { Panel1Resize(); });
    Panel2->OnResize = qxpGuarded([this] { Panel2Resize(); });
    Panel3->OnResize = qxpGuarded([this] { Panel3Resize(); });
    klient_->OnResize = qxpGuarded([this] { Label1Resize(); });
    connect(Button1, &QPushButton::clicked, this, qxpGuarded([this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, qxpGuarded([this] { Button2Click(); }));
    connect(Edit1, &QLineEdit::returnPressed, this, qxpGuarded([this] { Button2Click(); }));
    connect(Edit1, &QLineEdit::textChanged, this, qxpGuarded([this] { Edit1Change(); }));
    connect(FileListBox1, &QListWidget::itemClicked, this,
            qxpGuarded([this] { FileListBox1Click(); }));
    // Enter in the name saves; no button takes it as the default.
    for (QPushButton* b : {Button1, Button2})
        b->setAutoDefault(false);
    // Tab goes as the dialog reads, top to bottom: the drive, the folders,
    // the files, the name, then the buttons left to right (the files were
    // made last and came after the name).
    setTabOrder(DriveComboBox1, DirectoryListBox1);
    setTabOrder(DirectoryListBox1, FileListBox1);
    setTabOrder(FileListBox1, Edit1);
    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button2);
    FileListBox1->installEventFilter(this);
    FormCreate();
}

void Tf_eksport::FormCreate() {
    // The folder is read from the file list but set on the folder list, which passes it on through
    // its FileList link.
    if (Tf_karta::sprawdz_czy_ukryty(FileListBox1->Directory()))
        DirectoryListBox1->SetDirectory(Tf_karta::folder_dokumentow());
}

void Tf_eksport::showEvent(QShowEvent* aEvent) {
    qxpGuarded([this] { FormShow(); })();
    QDialog::showEvent(aEvent);
}

void Tf_eksport::FormShow() {
    // The fonts come first, because the heights below are taken from size hints and text measures
    // that depend on them.
    okno_.ustawfonty(this);
    DriveComboBox1->resize(DriveComboBox1->width(), DriveComboBox1->sizeHint().height());
    Panel2->SetClientHeight(DriveComboBox1->height() + 8);
    Edit1->resize(Edit1->width(), Edit1->sizeHint().height());
    Panel3->SetClientHeight(Edit1->height() + 8);
    // The 8 is 4 pixels above and 4 below the control, matching the offset used in the resize
    // methods: a button 25 high gives a panel of 33.
    Panel1->SetClientHeight(std::max(Button1->height(), Button2->height()) + 8);
    Label1Resize();
    Panel1Resize();
    Panel2Resize();
    Panel3Resize();
    setMinimumWidth(width());
    setMinimumHeight(Label1->height() + Panel2->height() + Panel3->height() + Panel1->height() +
                     50);
    // Room for the note above and four lines of the file list: a long note
    // in a large font would leave the list none.
    const int linie = 4 * QFontMetrics(FileListBox1->font()).height() + 8;
    const int potrzebna = height() - klient_->height() + Label1->height() + Panel2->height() +
                          Panel4->height() + Splitter1->height() + Panel3->height() +
                          Panel1->height() + linie;
    // The window only grows here, and does so before it is centred, so the final size is what gets
    // centred.
    if (height() < potrzebna)
        resize(width(), potrzebna);
    wysrodkuj_na_ekranie(this);
    if (!okno_.F_wczytany_plik.isEmpty()) {
        const QFileInfo karta(okno_.F_wczytany_plik);
        Edit1->setText(karta.fileName());
        DirectoryListBox1->SetDirectory(karta.absolutePath());
        // Chosen last, once the list shows the card's folder; setting the name above made
        // Edit1Change look for it among the files of the folder shown before.
        FileListBox1->SetFileName(karta.absoluteFilePath());
    } else {
        FileListBox1->Update();
    }
    Edit1->setFocus();
}

bool Tf_eksport::eventFilter(QObject* aObiekt, QEvent* aZdarzenie) {
    // The list entered by the keyboard with no file chosen shows the first
    // as current and chosen; the name typed in Edit1 stays until the user
    // moves in the list (a click, or Return on a file). A click chooses
    // its own file.
    if (aObiekt == FileListBox1 && aZdarzenie->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(aZdarzenie)->reason() != Qt::MouseFocusReason &&
        FileListBox1->count() > 0 && FileListBox1->ItemIndex() < 0)
        FileListBox1->SetItemIndex(0);
    if (aObiekt == FileListBox1 && aZdarzenie->type() == QEvent::KeyPress) {
        const auto* klawisz = static_cast<QKeyEvent*>(aZdarzenie);
        // Enter on the keypad carries KeypadModifier, so that one is masked out; with Ctrl, Shift
        // or Alt held the key is left to the list.
        if ((klawisz->key() == Qt::Key_Return || klawisz->key() == Qt::Key_Enter) &&
            (klawisz->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            FileListBox1->ItemIndex() >= 0) {
            qxpGuarded([this] {
                // Button2Click reads the name from Edit1 and not from the list, so the chosen file
                // has to be copied there first.
                FileListBox1Click();
                Button2Click();
            })();
            // The key is used up here, so neither the list nor the dialog acts on it again.
            return true;
        }
    }
    return QDialog::eventFilter(aObiekt, aZdarzenie);
}

void Tf_eksport::Label1Resize() {
    const int wysokosc = Label1->text().isEmpty() ? 0 : Label1->heightForWidth(klient_->width());
    // Resized only when the height differs, so a repeated call with the same width and text
    // changes nothing.
    if (Label1->height() != wysokosc)
        Label1->resize(Label1->width(), wysokosc);
}

void Tf_eksport::Panel1Resize() {
    // Button2 is placed first because Button1 is measured from it. In a panel 287 wide with
    // buttons of 75, Button2 starts at 287 - 8 - 75 = 204 and Button1 at 204 - 8 - 75 = 121.
    Button2->move(Panel1->ClientWidth() - 8 - Button2->width(), 4);
    Button1->move(Button2->x() - 8 - Button1->width(), 4);
}

void Tf_eksport::Panel2Resize() {
    DriveComboBox1->setGeometry(0, 4, Panel2->ClientWidth(), DriveComboBox1->height());
}

void Tf_eksport::Panel3Resize() {
    // The left edge stays where it is and 4 pixels remain free on the right: 287 wide with x at 0
    // gives a field of 283.
    Edit1->setGeometry(Edit1->x(), 4, Panel3->ClientWidth() - 4 - Edit1->x(), Edit1->height());
}

void Tf_eksport::Edit1Change() {
    // The text has to equal an item in full, extension included; otherwise the choice in the list
    // is cleared, so the list doesn't point at a file other than the one typed.
    const QList<QListWidgetItem*> pliki = FileListBox1->findItems(Edit1->text(), Qt::MatchExactly);
    FileListBox1->SetItemIndex(pliki.isEmpty() ? -1 : FileListBox1->row(pliki.first()));
}

void Tf_eksport::FileListBox1Click() {
    const QString plik = FileListBox1->FileName();
    // Setting the text runs Edit1Change, which chooses the same name in the list. It ends there,
    // since this method is called for a click or Return and not for a changed choice.
    if (!plik.isEmpty())
        Edit1->setText(QFileInfo(plik).fileName());
}

void Tf_eksport::Button1Click() {
    done(mrCancel);
}

void Tf_eksport::Button2Click() {
    QString folder = DirectoryListBox1->Directory();
    const QString plik = plik_zapisu(folder, Edit1->text());
    if (plik.isEmpty()) {
        okno_.MessagePR(
            QStringLiteral("Proszę podać nazwę pliku, w którym mają zostać zapisane dane."),
            mtWarning, mbOK, 0);
        Edit1->setFocus();
        return;
    }
    // Saving over the loaded card asks nothing; any other existing file
    // only after the user agrees. The same file is the same path here,
    // where names differing in case are different files.
    const QFileInfo cel(plik);
    const bool wczytany =
        !okno_.F_wczytany_plik.isEmpty() &&
        cel.absoluteFilePath() == QFileInfo(okno_.F_wczytany_plik).absoluteFilePath();
    if (cel.exists() && !wczytany &&
        okno_.MessagePR(QStringLiteral("Uwaga! Wskazany zbiór już istnieje.\nCzy na pewno chcesz "
                                       "zmienić jego zawartość?"),
                        mtConfirmation, mbYes | mbNo, 0, mbNo) != mrYes)
        return;
    if (folder.endsWith(u'/') && folder.size() > 1)
        folder.chop(1);
    // Both are set before the save, so they hold the attempted target even if it fails; only a
    // result of mrOk says that the file was written.
    F_folder = folder;
    F_plik = plik;
    // After a failed save the dialog stays open with the name kept, so the user can pick another
    // place.
    if (!zapisz_karte(okno_, dane_, plik, F_pliki))
        return;
    FileListBox1->Update();
    done(mrOk);
}
