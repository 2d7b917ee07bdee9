/*
 * Writes the open card to a file. zapisz_karte closes the tables and the engine, has
 * zapisz_archiwum_karty build, check and rename the archive, and then opens everything again.
 * Failures travel as exceptions up to zapisz_karte, which logs them and turns them into one
 * warning and a false result.
 */
#include "card/eksport.h"

#include "card/cardfile/ZLIBArchive.h"
#include "card/dane.h"
#include "card/dialogs/about.h"
#include "card/karta.h"
#include "card/katalogi.h"
#include "card/tabele/stale.h"
#include "platform/files/qxpFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTableWidget>

#include <stdexcept>
#include <string>
#include <vector>

void zapisz_archiwum_karty(const QString& aKatalog, const QString& aPlik, TqxpFileSystem& aPliki) {
    const std::string cel = QFile::encodeName(aPlik).toStdString();
    const std::string folder = qxpFolderOf(cel);
    TqxpCreatedFile nowy =
        aPliki.CreateUnique(folder, ".zapis-", aPliki.Exists(cel) ? cel : std::string());
    // The handle is released because the archive component opens the file by its name.
    nowy.file.reset();
    const std::u16string archiwum = QFile::decodeName(nowy.path.c_str()).toStdU16String();
    try {
        {
            // This block ends the writing object before a second one reads the result back from
            // disk.
            TZLBArchive a(aPliki);
            a.OpenArchive(archiwum);
            std::vector<std::u16string> tabele;
            for (std::u16string_view n : tabele_karty)
                tabele.push_back(aKatalog.toStdU16String() + std::u16string(n));
            // Members go in by the order of tabele_karty, which the check below compares index by
            // index.
            a.AddFiles(tabele);
            a.CloseArchive();
        }
        // A member the component skipped, or one whose bytes do not match
        // their CRC, fails the save before the previous file is touched.
        {
            TZLBArchive a(aPliki);
            a.SetCheckCRC(true);
            a.OpenArchive(archiwum);
            if (a.FileCount() != int(tabele_karty.size()))
                throw std::runtime_error("the card file lacks a table");
            for (int i = 0; i < a.FileCount(); ++i) {
                const TZLBFileRec rec = a.GetFileItem(i);
                if (rec.Name() != tabele_karty[size_t(i)] || !rec.Path().empty())
                    throw std::runtime_error("the card file lacks a table");
                TZLBMemoryStream tresc;
                // The extracted bytes are thrown away; extracting is what makes the component
                // compare them with the CRC.
                a.ExtractStreamByIndex(tresc, i);
            }
            a.CloseArchive();
        }
        // Until this rename the target is untouched. If the sync after it throws, the new file is
        // already in place.
        aPliki.Rename(nowy.path, cel);
        aPliki.SyncFolder(folder);
    } catch (...) {
        try {
            // After a successful rename the temporary name is gone, so there is nothing to remove.
            if (aPliki.Exists(nowy.path))
                aPliki.Remove(nowy.path);
        } catch (...) {
            // The failure that got here is the one to report.
        }
        // The inner handler has finished, so this rethrows the exception that started the cleanup.
        throw;
    }
}

void zapisz_archiwum_karty(const QString& aKatalog, const QString& aPlik) {
    zapisz_archiwum_karty(aKatalog, aPlik, qxpLocalFileSystem());
}

// Only the last extension is replaced: folder "/x/" with "karta.txt" gives "/x/karta.saj", and
// "a.b.c" gives "/x/a.b.saj".
QString plik_zapisu(const QString& aFolder, const QString& aNazwa) {
    const QString nazwa = aNazwa.trimmed();
    if (nazwa.isEmpty() || nazwa.contains(u'*'))
        return QString();
    QString folder = aFolder;
    if (folder.endsWith(u'/') && folder.size() > 1)
        folder.chop(1);
    const QString baza = QFileInfo(nazwa).completeBaseName();
    // path() is "." for a name without a folder; otherwise the folder part is kept, so "pod/karta"
    // becomes "/x/pod/karta.saj".
    const QString sciezka = QFileInfo(nazwa).path();
    // ".saj" alone would be a hidden file without a name.
    if (baza.isEmpty())
        return QString();
    const QString bez = sciezka == QStringLiteral(".") ? baza : sciezka + u'/' + baza;
    return folder + u'/' + bez + QStringLiteral(".saj");
}

namespace {

// Reads a version from column 1 of the about box; a missing box or cell gives an empty text, and
// the row is written all the same.
QString komorka(Tf_karta& aOkno, int aWiersz) {
    if (!aOkno.f_about)
        return QString();
    const QTableWidgetItem* k = aOkno.f_about->StringGrid1->item(aWiersz, 1);
    return k ? k->text() : QString();
}

} // namespace

bool zapisz_karte(Tf_karta& aOkno, Tf_dane& aDane, const QString& aPlik) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    Tf_dane& d = aDane;
    bool udany = false;
    try {
        for (TqxTable* t : {d.t_dane_podstawowe, d.t_publikacje, d.t_instytucje, d.t_osoby,
                            d.t_jezyki, d.t_kbn, d.t_slowa_kluczowe, d.t_specjalnosci})
            t->Close();
        // The old rows go first, so a save leaves exactly one 'program' and one 'dane' row however
        // often it is repeated.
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
        zapisz_archiwum_karty(katalog_danych, aPlik);
        // Reached only if no step above threw.
        udany = true;
    } catch (const std::exception& e) {
        qWarning("ZORVIK: %s", e.what());
    }
    // Opened again on every path: the user may store or retry at once.
    try {
        // A try of its own, so that a failed save cannot skip the reopening. A failure here also
        // makes the result false.
        d.qxServerEngine1->Open();
        for (TqxTable* t : {d.t_dane_podstawowe, d.t_jezyki, d.t_kbn, d.t_slowa_kluczowe,
                            d.t_specjalnosci, d.t_osoby, d.t_instytucje, d.t_publikacje})
            t->Open();
    } catch (const std::exception& e) {
        qWarning("ZORVIK: %s", e.what());
        udany = false;
    }
    // Balances setOverrideCursor before the message appears, so the user does not answer it under
    // a wait cursor.
    QGuiApplication::restoreOverrideCursor();
    if (!udany) {
        aOkno.MessagePR(QStringLiteral("Uwaga! Plik nie został zapisany!\nProsze spróbować "
                                       "zapisać go w innym miejscu lub na innym nośniku."),
                        mtWarning, mbOK, 0);
        return false;
    }
    aOkno.F_wczytany_plik = aPlik;
    aOkno.setWindowTitle(QStringLiteral("ZORVIK - ") + aPlik);
    aOkno.repaint();
    aOkno.F_zapisane = true;
    return true;
}
