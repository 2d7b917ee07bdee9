#include "card/eksport.h"

#include "card/cardfile/ZLIBArchive.h"
#include "card/tabele/stale.h"
#include "platform/files/qxpFiles.h"

#include <QFile>

#include <stdexcept>
#include <string>
#include <vector>

void zapisz_archiwum_karty(const QString& aKatalog, const QString& aPlik, TqxpFileSystem& aPliki) {
    const std::string cel = QFile::encodeName(aPlik).toStdString();
    const std::string folder = qxpFolderOf(cel);
    TqxpCreatedFile nowy =
        aPliki.CreateUnique(folder, ".zapis-", aPliki.Exists(cel) ? cel : std::string());
    nowy.file.reset();
    const std::u16string archiwum = QFile::decodeName(nowy.path.c_str()).toStdU16String();
    try {
        {
            TZLBArchive a(aPliki);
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
                a.ExtractStreamByIndex(tresc, i);
            }
            a.CloseArchive();
        }
        aPliki.Rename(nowy.path, cel);
        aPliki.SyncFolder(folder);
    } catch (...) {
        try {
            if (aPliki.Exists(nowy.path))
                aPliki.Remove(nowy.path);
        } catch (...) {
            // The failure that got here is the one to report.
        }
        throw;
    }
}

void zapisz_archiwum_karty(const QString& aKatalog, const QString& aPlik) {
    zapisz_archiwum_karty(aKatalog, aPlik, qxpLocalFileSystem());
}
