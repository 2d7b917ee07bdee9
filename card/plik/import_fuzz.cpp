// Fuzz target: an input is a whole card file, read through the program's
// reader (the open dialog's path: the card tables closed, read, opened
// again) into a scratch program folder with the eleven card tables. When the
// first byte is odd the trailer CRC is set right, so that inputs get past the
// check to the registry, the members and the tables inside them. A read
// that leaves its extraction folder behind, or any file written outside the
// card folder, stops the run; so does a read that succeeds without a card
// table in the file.
//
// The window runs on Qt's offscreen platform; every message the reader shows
// is closed as a user would close it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "card/cardfile/ZLIBArchive.h"
#include "card/dane/dane.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "card/pierwszy_start.h"
#include "card/plik/import.h"
#include "card/tabele/stale.h"
#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbTable.h"
#include "engine/ll/text/qxllText.h"
#include "platform/files/qxpFuzzSeeds.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpModalAnswers.h"

#include <QFile>

namespace {

namespace fs = std::filesystem;

struct TProgram {
    fs::path folder;
    std::unique_ptr<TqxpApplication> aplikacja;
    std::unique_ptr<Tf_karta> okno;
    std::unique_ptr<Tf_dane> dane;
    std::set<std::string> korzen; // the entries of the program folder
};

TProgram& program() {
    // Never destroyed: the engine and the windows live as long as the run.
    static TProgram* p = [] {
        auto* made = new TProgram;
        char pattern[] = "/tmp/kartafuzzXXXXXX";
        made->folder = mkdtemp(pattern);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(program().folder, ignored);
        });
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "import_fuzz";
        static char* argv[] = {name, nullptr};
        made->aplikacja = std::make_unique<TqxpApplication>(argc, argv);
        // A message of the reader is closed unanswered, as "Wróć" would.
        qxpInstallModalAnswers([](const QString&) {});
        qxpSetModalAnswerBound(1000);
        ustaw_katalogi(QString::fromStdString(made->folder.string()));
        uzupelnij_tabele_karty();
        made->okno = std::make_unique<Tf_karta>();
        made->dane = std::make_unique<Tf_dane>(*made->okno);
        Tf_dane& d = *made->dane;
        d.qxSqlEngine1->Open();
        d.qxServerEngine1->Open();
        d.qxSession1->Open();
        d.qxDatabase1->SetAliasPath(katalog_danych.toStdU16String());
        d.qxDatabase1->Open();
        for (TqxTable* t : {d.t_dane_podstawowe, d.t_jezyki, d.t_kbn, d.t_slowa_kluczowe,
                            d.t_specjalnosci, d.t_osoby, d.t_instytucje, d.t_publikacje})
            t->Open();
        for (const auto& e : fs::directory_iterator(made->folder))
            made->korzen.insert(e.path().filename().string());
        made->korzen.insert("karta.saj");
        return made;
    }();
    return *p;
}

bool tabela_karty(const std::string& aNazwa) {
    for (std::u16string_view t : tabele_karty)
        if (QString::fromStdString(aNazwa).compare(
                QString::fromUtf16(t.data(), qsizetype(t.size())), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// What the window system's libraries keep for the life of the process (the
// font configuration the message window's text loads) is not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    program();
    // The sample card, the best start there is.
    if (const char* corpus = qxpFuzzCorpusFolder(*argc, *argv)) {
        std::ifstream probka(QX_FUZZ_SAMPLE_CARD, std::ios::binary);
        const std::string bajty((std::istreambuf_iterator<char>(probka)), {});
        if (!bajty.empty())
            qxpWriteFuzzSeed(corpus, "karta_probna.saj", bajty);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TProgram& p = program();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size >= TZLBArchiveRec::kEncodedSize && (data[0] & 1)) {
        const uint32_t crc = ZLBCrc32(0, bytes.data(), size - TZLBArchiveRec::kEncodedSize);
        for (int i = 0; i < 4; ++i)
            bytes[size - TZLBArchiveRec::kEncodedSize + i] = static_cast<char>(crc >> (8 * i));
    }
    const fs::path plik = p.folder / "karta.saj";
    std::ofstream(plik, std::ios::binary | std::ios::trunc) << bytes;

    const bool wczytany =
        p.okno->okno_wczytywania().wczytaj_plik(QString::fromStdString(plik.string()));
    qxpClearModalAnswers();

    // A read took at least one card table from a whole archive.
    if (wczytany) {
        bool tabela = false;
        TZLBArchive archiwum;
        try {
            archiwum.OpenArchive(qxUtf8ToUtf16(plik.string()));
            for (int i = 0; i < archiwum.FileCount(); ++i)
                tabela = tabela || (archiwum.GetFileItem(i).Path().empty() &&
                                    tabela_karty(archiwum.GetFileItem(i).name));
        } catch (const EZLBArchiveError&) {
            std::abort();
        }
        if (!tabela)
            std::abort();
    }
    // Nothing left beside the tables, nothing new in the program folder.
    for (const auto& e : fs::directory_iterator(p.folder / "dane"))
        if (e.path().filename().string().rfind("wczytaj-", 0) == 0)
            std::abort();
    for (const auto& e : fs::directory_iterator(p.folder))
        if (!p.korzen.count(e.path().filename().string()))
            std::abort();
    return 0;
}
