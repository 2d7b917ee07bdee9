// The toolkit's three linked file controls, which the program's file dialogs
// are made of: a drive box, a folder list and a file list.
//
//   drive box  --Drive-->  folder list  --Directory-->  file list
//
// The drive box lists the file-system roots (on this system the root "/"
// stands for the drives); choosing one moves the folder list to it. The
// folder list shows the current folder's path, one line per folder from the
// root down, and then its subfolders; a double click (or Enter) on a line
// opens that folder. The file list shows the files of its folder that match
// its mask, sorted by name without regard to case. Setting a control's
// folder updates the controls linked after it.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QString>

#include <functional>

class TqxpDirectoryListBox;
class TqxpFileListBox;

class TqxpDriveComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit TqxpDriveComboBox(QWidget* aParent);

    // The folder list that follows the chosen drive; may be null.
    TqxpDirectoryListBox* DirList = nullptr;
    // The root of the chosen drive ("/").
    QString Drive() const;
    // Chooses the root that holds aFolder, without moving the folder list.
    void SetDriveOf(const QString& aFolder);
};

class TqxpDirectoryListBox : public QListWidget {
    Q_OBJECT

public:
    explicit TqxpDirectoryListBox(QWidget* aParent);

    // The file list that follows the current folder; may be null.
    TqxpFileListBox* FileList = nullptr;
    // The drive box that follows the current folder's root; may be null.
    TqxpDriveComboBox* DriveCombo = nullptr;
    // The current folder, absolute and clean (no trailing "/" but for the
    // root).
    QString Directory() const { return directory_; }
    // Moves to aFolder when it is a folder (else nothing changes), lists it
    // and updates the linked controls.
    void SetDirectory(const QString& aFolder);
    // Lists the current folder again.
    void Update();
    // The folder a line stands for.
    QString GetItemPath(int aIndex) const;
    // After the current folder changed.
    std::function<void()> OnChange;

protected:
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    void OpenCurrent();

    QString directory_;
};

class TqxpFileListBox : public QListWidget {
    Q_OBJECT

public:
    explicit TqxpFileListBox(QWidget* aParent);

    // Masks separated by ";" ("*.saj"), matched without regard to case.
    QString Mask() const { return mask_; }
    void SetMask(const QString& aMask);
    // Whether files whose names begin with "." are listed too.
    bool ShowHidden() const { return showHidden_; }
    void SetShowHidden(bool aShow);
    // The folder listed; setting it lists it.
    QString Directory() const { return directory_; }
    void SetDirectory(const QString& aFolder);
    // The full path of the selected file; empty when none is selected.
    QString FileName() const;
    // Selects the file of that full path (or name in the folder) when
    // listed; otherwise the selection is cleared.
    void SetFileName(const QString& aFile);
    // The index of the selected line; -1 when none.
    int ItemIndex() const;
    void SetItemIndex(int aIndex);
    // Lists the folder again, keeping the selected name when it is still
    // there.
    void Update();

private:
    QString directory_;
    QString mask_ = QStringLiteral("*.*");
    bool showHidden_ = false;
};
