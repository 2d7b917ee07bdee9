// The updater the card program hands its own update over to: it waits until
// the program has ended, then replaces one file with the package's member of
// the same bare name.
//
//   aktualizuj.exe <its own path> <the file to replace> <the package>
//
// The program has ended when its single-instance lock is free. The member is
// unpacked into a temporary folder beside the file, given the file's
// permissions and renamed over it, so the file is either the old one or the
// whole new one. Exit status 0 when the file was replaced, 1 when not, 2 for
// a wrong command line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "card/cardfile/ZLIBArchive.h"
#include "card/services/aktualizacja.h"
#include "engine/ll/memory/qxllMemoryReservation.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

int blad(const std::string& text) {
    std::fprintf(stderr, "aktualizuj.exe: %s\n", text.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: aktualizuj.exe <own path> <file> <package>\n");
        return 2;
    }
    if (std::string why; !qxMemoryManagerStart(why)) {
        std::fprintf(stderr, "aktualizuj: %s\n", why.c_str());
        return 1;
    }
    namespace fs = std::filesystem;
    const fs::path target = fs::absolute(argv[2]);
    const std::string package = argv[3];
    const std::u16string name = qxUtf8ToUtf16(target.filename().string());
    if (name.empty())
        return blad("no file to replace");

    // Until the program has ended.
    const int lock = zablokuj_program(true);
    if (lock < 0)
        return blad("cannot take the lock " + plik_blokady_programu());

    std::string staging = (target.parent_path() / ".aktualizuj-XXXXXX").string();
    if (!mkdtemp(staging.data())) {
        odblokuj_program(lock);
        return blad("cannot make a temporary folder beside " + target.string());
    }
    int status = 1;
    std::error_code ec;
    try {
        TZLBArchive archive;
        archive.SetCheckCRC(true);
        archive.SetExtractWithPath(false);
        if (!archive.OpenArchive(qxUtf8ToUtf16(package)))
            throw std::runtime_error("cannot open the package " + package);
        int found = -1;
        for (int i = 0; i < archive.FileCount() && found < 0; ++i)
            if (qxSameTextAscii(qxStringToWideString(archive.GetFileItem(i).name, 1250), name))
                found = i;
        if (found < 0)
            throw std::runtime_error("the package holds no " + target.filename().string());
        archive.ExtractFileByIndex(qxUtf8ToUtf16(staging), found);
        archive.CloseArchive();
        // The member as extracted (its own spelling of the name).
        fs::path extracted;
        for (const auto& entry : fs::directory_iterator(staging))
            extracted = entry.path();
        if (extracted.empty())
            throw std::runtime_error("nothing was extracted");
        struct stat old {};
        if (stat(target.c_str(), &old) == 0)
            chmod(extracted.c_str(), old.st_mode & 07777);
        fs::rename(extracted, target);
        status = 0;
    } catch (const std::exception& e) {
        blad(e.what());
    } catch (...) {
        blad("the package cannot be unpacked");
    }
    fs::remove_all(staging, ec);
    odblokuj_program(lock);
    return status;
}
