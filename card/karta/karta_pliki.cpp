// Where the card-file dialogs start: a hidden folder (one whose name, or a
// name above it, begins with a dot) gives way to the user's documents.
#include "card/karta/karta.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

bool Tf_karta::sprawdz_czy_ukryty(const QString& aFolder) {
    // The toolkit's unfilled "%s" names no folder.
    if (aFolder.compare(QStringLiteral("%s"), Qt::CaseInsensitive) == 0)
        return false;
    if (!QFileInfo(aFolder).isDir())
        return false;
    // The folder and every folder above it, each by its own name.
    QString path = QDir::cleanPath(aFolder);
    while (!path.isEmpty()) {
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString name = path.mid(slash + 1);
        if (name.startsWith(u'.') && name != QStringLiteral(".") && name != QStringLiteral(".."))
            return true;
        path = slash > 0 ? path.left(slash) : QString();
    }
    return false;
}

QString Tf_karta::folder_dokumentow() {
    const QString home = QDir::homePath();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    for (const QString& folder :
         {documents, home + QStringLiteral("/Documents"), home + QStringLiteral("/Moje dokumenty")})
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    return home;
}
