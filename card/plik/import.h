// The open dialog Tf_import ("Wczytaj") and the card-file reader.
//
//   +------------------------------------+
//   | Panel1: [DriveComboBox1         v] |
//   | DirectoryListBox1 (the folders)    |
//   | Splitter1 ======================== |
//   | FileListBox1 ("*.saj")             |
//   | Panel5:      [zrezygnuj] [wczytaj] |
//   +------------------------------------+
//
// The reader replaces the card tables by the tables a card file carries. It
// extracts the file into a fresh private folder inside the card folder, opens
// that folder with its own engine chain, opens every table of the file, and
// only then copies them, column by column by name, into the live tables in
// one transaction of the card database: a read replaces every table the file
// carries, or none; the tables it does not carry keep their rows. The private
// folder is removed whatever it holds. A file that is no whole archive (an
// empty file too), one that carries none of the card tables, or one whose
// card table states more than kNajwiekszaTabelaKarty bytes is refused before
// anything in the program's folder changes; one whose member is another
// table than the card table of its name (most of its columns not that
// table's, or of another kind) before any live table changes.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

#include <functional>
#include <memory>

class QPushButton;
class TqxBaseServerEngine;
class TqxComponent_BCB;
class TqxDatabase;
class TqxSession;
class TqxStateComponent;
class TqxTable;
class TqxpDirectoryListBox;
class TqxpDriveComboBox;
class TqxpFileListBox;
class TqxpPanel;
class TqxpSplitter;
class TqxseAllEngines;
class Tf_dane;
class Tf_karta;

// The largest card table a card file may carry, in bytes: a card's tables are
// a few megabytes at most, and a member stating more is refused before a
// byte of it is written.
inline constexpr int32_t kNajwiekszaTabelaKarty = int32_t(64) << 20;

class Tf_import : public QDialog {
    Q_OBJECT

public:
    // On the main window aOkno and its data module aDane.
    Tf_import(Tf_karta& aOkno, Tf_dane& aDane);
    ~Tf_import() override;

    // The reader: card file aPlik into the card tables, which the caller has
    // closed. On success F_wczytany_plik and the caption name the file and
    // true is returned; on any failure every live table is as it was,
    // F_wczytany_plik is unchanged, the message has been shown and false is
    // returned.
    bool wczytaj_wszystkie_dane(const QString& aPlik);

    // The eight card table components closed in the reader's order, the
    // reader run for aPlik, and the tables opened again on every path; the
    // reader's result. After a read that succeeded the card folder's change
    // mark goes (the installer's own read back keeps it).
    bool wczytaj_plik(const QString& aPlik);

    // The dialog's controls; its folder starts where the process runs,
    // unless that is hidden (FormCreate).
    TqxpPanel* Panel1;
    TqxpDriveComboBox* DriveComboBox1;
    // DirectoryListBox1 fills Panel4, the part the splitter resizes.
    TqxpPanel* Panel4;
    TqxpDirectoryListBox* DirectoryListBox1;
    TqxpSplitter* Splitter1;
    TqxpFileListBox* FileListBox1;
    TqxpPanel* Panel5;
    QPushButton* Button1;
    QPushButton* Button2;

    // Starts in the documents folder instead of a hidden one.
    void FormCreate();
    // The program font, the sizes and the minimums; the list refreshed and
    // focused.
    void FormShow();
    // "wczytaj" (and a double click on a file): the warning when no
    // existing file is chosen; else the selected file read, the dialog
    // closed with OK after a read that succeeded (after a failure it stays
    // open, its message shown).
    void Button2Click();
    // "zrezygnuj": closed with Cancel.
    void Button1Click();
    void Panel1Resize();
    void Panel5Resize();

    // Called before each table is copied (its name); empty but in tests,
    // which fail one.
    std::function<void(const QString& aTabela)> F_przed_tabela;

    // The reader's own chain, on the extracted folder.
    TqxStateComponent* qxSqlEngine2;
    TqxBaseServerEngine* qxServerEngine2;
    TqxseAllEngines* qxseAllEngines2;
    TqxSession* qxSession2;
    TqxDatabase* qxDatabase2;
    // The source table, named per table.
    TqxTable* adoTable2;

protected:
    void showEvent(QShowEvent* aEvent) override;
    // The file list, on taking the focus, shows a current file.
    bool eventFilter(QObject* aObiekt, QEvent* aZdarzenie) override;

private:
    void zamknij_lancuch();
    // The first file made current (and chosen) when none is: a list with the
    // focus shows where the arrows and Return act.
    void pokaz_biezacy_plik();

    Tf_karta& okno_;
    Tf_dane& dane_;
    std::unique_ptr<TqxComponent_BCB, void (*)(TqxComponent_BCB*)> wlasciciel_;
};
