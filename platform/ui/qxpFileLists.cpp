/*
 * Links a drive box, a folder list and a file list through plain pointers that the owner sets and
 * that are tested for null before use. The folder list's SetDirectory() is the hub: a drive chosen
 * by the user, a double click and Enter all end there, and it passes the folder on to the other
 * two. Both lists keep their folder as a clean absolute path and rebuild their lines from the disk
 * in Update(), so item pointers do not survive a change of folder.
 */
#include "platform/ui/qxpFileLists.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>

namespace {

// A folder as the controls keep it: absolute and clean.
QString czysty_folder(const QString& aFolder) {
    // A relative path is taken from the process's current folder, and "/x/../y/" becomes "/y", so
    // that folders can be compared as plain text. Symbolic links are not resolved.
    return QDir::cleanPath(QFileInfo(aFolder).absoluteFilePath());
}

} // namespace

// ---- Drive box --------------------------------------------------------------

TqxpDriveComboBox::TqxpDriveComboBox(QWidget* aParent) : QComboBox(aParent) {
    for (const QFileInfo& root : QDir::drives())
        addItem(QDir::cleanPath(root.absoluteFilePath()));
    // activated comes only from the user's choice, not from setCurrentIndex(), so SetDriveOf(),
    // called by the folder list, does not call back into it.
    connect(this, &QComboBox::activated, this, [this](int) {
        if (DirList && !DirList->Directory().startsWith(Drive()))
            DirList->SetDirectory(Drive());
    });
}

QString TqxpDriveComboBox::Drive() const {
    return currentText();
}

void TqxpDriveComboBox::SetDriveOf(const QString& aFolder) {
    // The longest root that starts the folder.
    int best = -1;
    for (int i = 0; i < count(); ++i)
        if (aFolder.startsWith(itemText(i)) &&
            (best < 0 || itemText(i).size() > itemText(best).size()))
            best = i;
    // When no root fits, the box keeps its present choice.
    if (best >= 0)
        setCurrentIndex(best);
}

// ---- Folder list ------------------------------------------------------------

TqxpDirectoryListBox::TqxpDirectoryListBox(QWidget* aParent) : QListWidget(aParent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* aLinia) {
        // The path is copied out first, because SetDirectory() clears the list and with it deletes
        // the clicked item.
        const QString folder = aLinia ? aLinia->data(Qt::UserRole).toString() : QString();
        if (!folder.isEmpty())
            SetDirectory(folder);
    });
    // This first call runs before the owner can set the links or OnChange, so controls linked
    // later learn the folder only at the next SetDirectory().
    SetDirectory(QDir::currentPath());
}

void TqxpDirectoryListBox::SetDirectory(const QString& aFolder) {
    if (aFolder.isEmpty() || !QFileInfo(aFolder).isDir())
        return;
    // Stored before Update(), which reads it.
    directory_ = czysty_folder(aFolder);
    Update();
    if (DriveCombo)
        DriveCombo->SetDriveOf(directory_);
    if (FileList)
        FileList->SetDirectory(directory_);
    // Called last, so the handler finds the linked controls already moved. It also runs when the
    // folder given is the one already shown.
    if (OnChange)
        OnChange();
}

void TqxpDirectoryListBox::Update() {
    clear();
    // The path from the root down, each folder indented under its parent.
    QStringList czesci = directory_.split(u'/', Qt::SkipEmptyParts);
    QString sciezka = QStringLiteral("/");
    auto* korzen = new QListWidgetItem(sciezka, this);
    korzen->setData(Qt::UserRole, sciezka);
    int wciecie = 1;
    for (const QString& czesc : czesci) {
        // For "/home/a" the lines hold "/", "/home" and "/home/a", shown with 0, 2 and 4 spaces
        // before the name. The test for a trailing "/" keeps the first step from giving "//home".
        sciezka = sciezka.endsWith(u'/') ? sciezka + czesc : sciezka + u'/' + czesc;
        auto* linia = new QListWidgetItem(QString(wciecie * 2, u' ') + czesc, this);
        linia->setData(Qt::UserRole, sciezka);
        ++wciecie;
    }
    // Taken before the subfolders are added, while the last line is still the current folder; for
    // the root that is the "/" line.
    QListWidgetItem* biezacy = item(count() - 1);
    // The subfolders, hidden ones left out as the file system's own lists
    // leave them out.
    const QDir folder(directory_);
    for (const QString& nazwa :
         folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        auto* linia = new QListWidgetItem(QString(wciecie * 2, u' ') + nazwa, this);
        linia->setData(Qt::UserRole, folder.filePath(nazwa));
    }
    setCurrentItem(biezacy);
}

QString TqxpDirectoryListBox::GetItemPath(int aIndex) const {
    const QListWidgetItem* linia = item(aIndex);
    // An index out of range, such as the -1 of no current row, gives an empty path, which
    // OpenCurrent() relies on to do nothing.
    return linia ? linia->data(Qt::UserRole).toString() : QString();
}

void TqxpDirectoryListBox::keyPressEvent(QKeyEvent* aEvent) {
    if (aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter) {
        OpenCurrent();
        // The event stays accepted, so Enter does not go on to a dialog around the list and press
        // its default button.
        return;
    }
    QListWidget::keyPressEvent(aEvent);
}

void TqxpDirectoryListBox::OpenCurrent() {
    const QString folder = GetItemPath(currentRow());
    if (!folder.isEmpty())
        SetDirectory(folder);
}

// ---- File list --------------------------------------------------------------

TqxpFileListBox::TqxpFileListBox(QWidget* aParent) : QListWidget(aParent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    directory_ = czysty_folder(QDir::currentPath());
}

void TqxpFileListBox::SetMask(const QString& aMask) {
    mask_ = aMask;
    Update();
}

void TqxpFileListBox::SetShowHidden(bool aShow) {
    showHidden_ = aShow;
    Update();
}

void TqxpFileListBox::SetDirectory(const QString& aFolder) {
    directory_ = czysty_folder(aFolder);
    Update();
}

QString TqxpFileListBox::FileName() const {
    const int i = ItemIndex();
    return i < 0 ? QString() : QDir(directory_).filePath(item(i)->text());
}

void TqxpFileListBox::SetFileName(const QString& aFile) {
    const QFileInfo plik(aFile);
    // A full path counts only if its folder is the one listed: with "/a" listed, "/a/b/karta.saj"
    // clears the selection even if "/a" has a karta.saj.
    const bool wFolderze = plik.isRelative() || czysty_folder(plik.absolutePath()) == directory_;
    const QList<QListWidgetItem*> znalezione =
        wFolderze ? findItems(plik.fileName(), Qt::MatchExactly) : QList<QListWidgetItem*>();
    SetItemIndex(znalezione.isEmpty() ? -1 : row(znalezione.first()));
}

int TqxpFileListBox::ItemIndex() const {
    // Read from the selection, not the current row, since a line can be current without being
    // selected.
    const QList<QListWidgetItem*> wybrane = selectedItems();
    return wybrane.isEmpty() ? -1 : row(wybrane.first());
}

void TqxpFileListBox::SetItemIndex(int aIndex) {
    if (aIndex < 0 || aIndex >= count()) {
        clearSelection();
        setCurrentRow(-1, QItemSelectionModel::Clear);
        return;
    }
    setCurrentRow(aIndex, QItemSelectionModel::ClearAndSelect);
}

void TqxpFileListBox::Update() {
    // The name is kept, not the index, because the rebuilt list may have the file on another line.
    const QString wybrany = ItemIndex() < 0 ? QString() : item(ItemIndex())->text();
    clear();
    QDir::Filters filtr = QDir::Files;
    if (showHidden_)
        filtr |= QDir::Hidden;
    // The masks matched without regard to case, as the toolkit matches them.
    const QStringList maski = mask_.split(u';', Qt::SkipEmptyParts);
    QStringList nazwy;
    for (const QString& nazwa : QDir(directory_).entryList(filtr, QDir::Name | QDir::IgnoreCase))
        for (const QString& maska : maski)
            if (QDir::match(maska, nazwa)) {
                nazwy.append(nazwa);
                // One matching mask is enough: with "*.saj;k*", karta.saj is listed once. An empty
                // mask lists nothing.
                break;
            }
    addItems(nazwy);
    SetItemIndex(-1);
    if (!wybrany.isEmpty())
        SetFileName(wybrany);
}
