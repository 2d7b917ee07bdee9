// Where the card-file dialogs start: the hidden-folder test and the user's
// documents folder.
#include "card/karta/karta.h"

#include "platform/ui/qxpUiTesting.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

namespace karta_pliki_test {

// The folders are created for real because sprawdz_czy_ukryty answers false for anything that is
// not an existing directory; without them the cases expecting true would fail.
TEST(Pliki, AHiddenFolderIsOneWhoseNameOrAParentsBeginsWithADot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    for (const char* folder : {"a/b", "a/.ukryty/c", ".konfiguracja", "a/..b"})
        ASSERT_TRUE(QDir(root).mkpath(QString::fromLatin1(folder)));
    // The path "/a/b/../.ukryty/c/" is cleaned to "/a/.ukryty/c" first, so the hidden parent
    // "/a/.ukryty" is still found. "..b" counts as hidden, since just the exact names "." and ".."
    // are exempt.
    const struct {
        QString folder;
        bool hidden;
    } cases[] = {
        {root + QStringLiteral("/a/b"), false},
        {root + QStringLiteral("/a/.ukryty/c"), true},
        {root + QStringLiteral("/a/.ukryty"), true},
        {root + QStringLiteral("/.konfiguracja"), true},
        {root + QStringLiteral("/a/..b"), true},
        {root + QStringLiteral("/a/b/../.ukryty/c/"), true},
        {root + QStringLiteral("/a/b/./"), false},
        {root + QStringLiteral("/a/.nie-ma"), false}, // no such folder
        {QStringLiteral("%s"), false},
        {QStringLiteral("%S"), false},
        {QString(), false},
    };
    for (const auto& c : cases) {
        // Names the folder in a failure message, as the loop reports the same line for all the
        // cases.
        SCOPED_TRACE(c.folder.toStdString());
        EXPECT_EQ(Tf_karta::sprawdz_czy_ukryty(c.folder), c.hidden);
    }
}

// The folders are added from the least preferred to the most preferred, so each new one has to win
// over the answer before it.
TEST(Pliki, TheDocumentsFolderIsDocumentsElseMojeDokumentyElseHome) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    // No user-dirs file: the documents are the home folder's "Documents".
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    EXPECT_EQ(Tf_karta::folder_dokumentow(), home.path());
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Moje dokumenty")));
    EXPECT_EQ(Tf_karta::folder_dokumentow(), home.path() + QStringLiteral("/Moje dokumenty"));
    ASSERT_TRUE(QDir(home.path()).mkdir(QStringLiteral("Documents")));
    EXPECT_EQ(Tf_karta::folder_dokumentow(), home.path() + QStringLiteral("/Documents"));
    qputenv("HOME", oldHome);
    // A null value means the variable was not set, so it is removed again instead of being left
    // behind as an empty one.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

} // namespace karta_pliki_test
