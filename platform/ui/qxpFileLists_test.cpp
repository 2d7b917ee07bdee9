#include "platform/ui/qxpFileLists.h"

#include "platform/ui/qxpUiTesting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace qxpFileLists_test {

class FileLists : public TqxpUiTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = QDir(dir_.path()).canonicalPath();
        for (const char* folder : {"a/b", "a/C", "a/.ukryty"})
            ASSERT_TRUE(QDir(root_).mkpath(QString::fromLatin1(folder)));
        for (const char* file : {"a/karta.saj", "a/Duza.SAJ", "a/.ukryta.saj", "a/notatka.txt",
                                 "a/b/inna.saj"}) {
            QFile f(root_ + u'/' + QString::fromLatin1(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }

    static QStringList Lines(const QListWidget& list) {
        QStringList lines;
        for (int i = 0; i < list.count(); ++i)
            lines.append(list.item(i)->text());
        return lines;
    }

    QTemporaryDir dir_;
    QString root_;
};

TEST_F(FileLists, TheFolderListShowsThePathThenTheSubfoldersAndDrivesTheFileList) {
    TqxpDriveComboBox drives(nullptr);
    TqxpDirectoryListBox folders(nullptr);
    TqxpFileListBox files(nullptr);
    files.SetMask(QStringLiteral("*.saj"));
    drives.DirList = &folders;
    folders.DriveCombo = &drives;
    folders.FileList = &files;
    ASSERT_GE(drives.count(), 1);
    EXPECT_EQ(drives.itemText(0), QStringLiteral("/"));

    folders.SetDirectory(root_ + QStringLiteral("/a/"));
    EXPECT_EQ(folders.Directory(), root_ + QStringLiteral("/a"));
    EXPECT_EQ(files.Directory(), root_ + QStringLiteral("/a"));
    EXPECT_EQ(drives.Drive(), QStringLiteral("/"));
    // The path from the root, the current folder selected, then the visible
    // subfolders in order without regard to case.
    const QStringList lines = Lines(folders);
    const int depth = int(root_.split(u'/', Qt::SkipEmptyParts).size()) + 1;
    ASSERT_EQ(lines.size(), 1 + depth + 2);
    EXPECT_EQ(lines[0], QStringLiteral("/"));
    EXPECT_EQ(lines[depth].trimmed(), QStringLiteral("a"));
    EXPECT_EQ(folders.currentRow(), depth);
    EXPECT_EQ(lines[depth + 1].trimmed(), QStringLiteral("b"));
    EXPECT_EQ(lines[depth + 2].trimmed(), QStringLiteral("C"));
    EXPECT_EQ(folders.GetItemPath(depth + 1), root_ + QStringLiteral("/a/b"));
    // The mask matched without regard to case; hidden files only when asked.
    EXPECT_EQ(Lines(files), (QStringList{QStringLiteral("Duza.SAJ"), QStringLiteral("karta.saj")}));
    files.SetShowHidden(true);
    EXPECT_EQ(Lines(files), (QStringList{QStringLiteral(".ukryta.saj"), QStringLiteral("Duza.SAJ"),
                                         QStringLiteral("karta.saj")}));
    EXPECT_EQ(files.ItemIndex(), -1);
    EXPECT_EQ(files.FileName(), QString());

    // Selection by name or full path; a name not listed clears it, and it
    // survives a refresh while the file is there.
    files.SetFileName(root_ + QStringLiteral("/a/karta.saj"));
    EXPECT_EQ(files.FileName(), root_ + QStringLiteral("/a/karta.saj"));
    files.Update();
    EXPECT_EQ(files.FileName(), root_ + QStringLiteral("/a/karta.saj"));
    files.SetFileName(QStringLiteral("brak.saj"));
    EXPECT_EQ(files.ItemIndex(), -1);
    files.SetFileName(root_ + QStringLiteral("/a/b/karta.saj"));
    EXPECT_EQ(files.ItemIndex(), -1);

    // A double click on a line opens its folder; a folder that is not there
    // changes nothing.
    folders.show();
    QListWidgetItem* sub = folders.item(depth + 1);
    emit folders.itemDoubleClicked(sub);
    EXPECT_EQ(folders.Directory(), root_ + QStringLiteral("/a/b"));
    EXPECT_EQ(Lines(files), (QStringList{QStringLiteral("inna.saj")}));
    folders.setCurrentRow(depth);
    QTest::keyClick(&folders, Qt::Key_Return);
    EXPECT_EQ(folders.Directory(), root_ + QStringLiteral("/a"));
    folders.SetDirectory(root_ + QStringLiteral("/nie-ma"));
    EXPECT_EQ(folders.Directory(), root_ + QStringLiteral("/a"));
}

} // namespace qxpFileLists_test
