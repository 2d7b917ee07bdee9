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
// carries, or none. The private folder is removed whatever it holds.
#pragma once

#include <QDialog>
#include <QString>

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
    // reader's result.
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

private:
    void zamknij_lancuch();

    Tf_karta& okno_;
    Tf_dane& dane_;
    std::unique_ptr<TqxComponent_BCB, void (*)(TqxComponent_BCB*)> wlasciciel_;
};
