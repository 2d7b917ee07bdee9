// The save dialog Tf_eksport ("Zapisywanie danych") and the card-file
// writer's steps, whose archive part the installer shares: the eleven card
// tables into one card file, never destroying the previous file on a failure.
//
//   +------------------------------------+
//   | Label1: the File menu's note       |
//   | Panel2: [DriveComboBox1         v] |
//   | DirectoryListBox1 (the folders)    |
//   | Splitter1 ======================== |
//   | FileListBox1 ("*.saj")             |
//   | Panel3: [Edit1                   ] |
//   | Panel1:      [zrezygnuj] [zapisz]  |
//   +------------------------------------+
#pragma once

#include <QDialog>
#include <QString>

#include <string>

class TqxpFileSystem;

// The eleven card tables of folder aKatalog (ending in "/"), in tabele_karty
// order by bare name at the default level, into card file aPlik. The archive
// is written into a new file beside aPlik, checked to hold exactly the
// eleven members, each read back against its CRC, and only then renamed
// over aPlik, with the folder synced. On any failure it raises and aPlik is
// as it was; the new file is removed. The table files must be complete and
// free (the card chain's server engine closed).
void zapisz_archiwum_karty(const QString& aKatalog, const QString& aPlik, TqxpFileSystem& aPliki);
void zapisz_archiwum_karty(const QString& aKatalog, const QString& aPlik);

class Tf_dane;
class Tf_karta;

// Removes what saves killed before left in aFolder: the files named
// ".zapis-" and eight letters or digits, which only a save writes (the
// archive beside its target and the archive's own rewrites of it).
void usun_pozostalosci_zapisu(const std::string& aFolder, TqxpFileSystem& aPliki);
// The same for the folder of card file aPlik on the local file system; a
// failure is only logged.
void usun_pozostalosci_zapisu(const QString& aPlik);

// The card file a save writes for name aNazwa in folder aFolder: the name
// with its extension replaced by (or given) ".saj". Empty for a name with
// "*" or a blank one, which the save refuses.
QString plik_zapisu(const QString& aFolder, const QString& aNazwa);

// The save of the card into aPlik: the eight card tables closed, the version
// rows written from the about box, the card chain's server engine closed,
// the archive steps, and the engine and the tables opened again on every
// path. On success F_wczytany_plik, the caption and F_zapisane follow and
// true is returned; on a failure the warning is shown, aPlik is as it was
// and false is returned. The file is written through aPliki (null: the
// local file system).
bool zapisz_karte(Tf_karta& aOkno, Tf_dane& aDane, const QString& aPlik,
                  TqxpFileSystem* aPliki = nullptr);

class QLineEdit;
class QPushButton;
class TqxpDirectoryListBox;
class TqxpDriveComboBox;
class TqxpFileListBox;
class TqxpLabel;
class TqxpPanel;
class TqxpSplitter;

class Tf_eksport : public QDialog {
    Q_OBJECT

public:
    // On the main window aOkno and its data module aDane.
    Tf_eksport(Tf_karta& aOkno, Tf_dane& aDane);

    TqxpLabel* Label1;
    TqxpPanel* Panel2;
    TqxpDriveComboBox* DriveComboBox1;
    // DirectoryListBox1 fills Panel4, the part the splitter resizes.
    TqxpPanel* Panel4;
    TqxpDirectoryListBox* DirectoryListBox1;
    TqxpSplitter* Splitter1;
    TqxpFileListBox* FileListBox1;
    TqxpPanel* Panel3;
    QLineEdit* Edit1;
    TqxpPanel* Panel1;
    QPushButton* Button1;
    QPushButton* Button2;

    // The folder (without a trailing "/") and the card file of the last
    // save, kept until the next one.
    QString F_folder;
    QString F_plik;
    // The file layer the save writes through; null: the local file system.
    TqxpFileSystem* F_pliki = nullptr;

    // Starts in the documents folder instead of a hidden one.
    void FormCreate();
    // The program font, the sizes and the minimums; the loaded card's name
    // in Edit1, its folder shown and its file selected; the focus on Edit1.
    void FormShow();
    // Typing in Edit1 selects the file of that name, or none.
    void Edit1Change();
    // A click on a file puts its name into Edit1.
    void FileListBox1Click();
    // "zapisz" (also Enter in Edit1): the writer. The dialog closes with OK
    // after a save; after a refusal or a failure it stays open.
    void Button2Click();
    // "zrezygnuj": closed with Cancel.
    void Button1Click();
    void Panel1Resize();
    void Panel2Resize();
    void Panel3Resize();
    // Label1 as high as its wrapped note.
    void Label1Resize();

protected:
    void showEvent(QShowEvent* aEvent) override;
    // Return in the file list saves under the chosen file's name; the list
    // entered by the keyboard with no file chosen chooses its first.
    bool eventFilter(QObject* aObiekt, QEvent* aZdarzenie) override;

private:
    Tf_karta& okno_;
    Tf_dane& dane_;
    TqxpPanel* klient_;
};
