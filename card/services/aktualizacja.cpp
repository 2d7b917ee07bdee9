/*
 * Provides the steps of a program update. pobierz_tekst fetches a list as text,
 * czytaj_liste_aktualizacji turns its lines into records with numeric versions, and pobierz_plik
 * stores a file on disk. The parser does not judge the file names, folders and addresses it reads;
 * separate checks do that and are left to the caller. Further functions probe a server, start a
 * program and hold a lock file, reporting failure by their return value.
 */
#include "card/services/aktualizacja.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "platform/network/qxpHttp.h"

extern char** environ;

std::vector<Tobiekt_aktualizacji> lista_aktualizacji;
// Runs on the downloading thread, before each request and after each 1024-byte piece is handled;
// when empty it is skipped.
std::function<void()> obsluga_komunikatow;

namespace {

// The part of the read and write loops of a download.
constexpr size_t kKawalekPobierania = 1024;

// Accepts ASCII digits only, so a sign, a space or an empty text is refused.
bool aktCyfry(std::u16string_view text) {
    if (text.empty())
        return false;
    for (char16_t c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// A decimal integer of digits only, at most INT32_MAX; -1 when it is not.
int64_t aktLiczba(std::u16string_view text) {
    if (!aktCyfry(text))
        return -1;
    int64_t value = 0;
    for (char16_t c : text) {
        value = value * 10 + (c - u'0');
        // Checking after every digit stops long input well before the 64-bit value could overflow.
        if (value > INT32_MAX)
            return -1;
    }
    return value;
}

bool aktOdstep(char16_t c) {
    return c == u' ' || c == u'\t';
}

void aktPomin(std::u16string_view line, size_t& pos) {
    while (pos < line.size() && aktOdstep(line[pos]))
        ++pos;
}

// The text from pos up to the next stop (not included); pos moves past the
// stop. False when there is none.
bool aktDo(std::u16string_view line, size_t& pos, char16_t stop, std::u16string_view& out) {
    // On failure pos and out keep their values. out is a view into line and is valid only as long
    // as line's text.
    const size_t end = line.find(stop, pos);
    if (end == std::u16string_view::npos)
        return false;
    out = line.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

bool aktLinia(std::u16string_view line, Tobiekt_aktualizacji& obj) {
    size_t pos = 0;
    std::u16string_view name, version;
    if (!aktDo(line, pos, u':', name) || name.empty())
        return false;
    aktPomin(line, pos);
    if (!aktDo(line, pos, u';', version))
        return false;
    std::u16string_view values[4];
    for (auto& value : values) {
        std::u16string_view label;
        if (!aktDo(line, pos, u':', label))
            return false;
        aktPomin(line, pos);
        if (!aktDo(line, pos, u';', value))
            return false;
    }
    // A malformed version costs this line only; the exception must not end the reading of the
    // whole list.
    try {
        obj.wersja_serwer = wersja_na_liczbe(version);
    } catch (const EWersja&) {
        return false;
    }
    // The kind may carry a sign, as a number read by the program always could.
    std::u16string_view kind = values[0];
    bool minus = false;
    // The sign comes off first because aktLiczba takes digits only: "-5" is read as 5 and negated
    // below, while "--5" is refused.
    if (!kind.empty() && (kind[0] == u'-' || kind[0] == u'+')) {
        minus = kind[0] == u'-';
        kind.remove_prefix(1);
    }
    const int64_t typ = aktLiczba(kind);
    if (typ < 0)
        return false;
    obj.nazwa = std::u16string(name);
    obj.wersja_serwer_txt = std::u16string(version);
    obj.typ = static_cast<int32_t>(minus ? -typ : typ);
    obj.plik = std::u16string(values[1]);
    obj.www = std::u16string(values[2]);
    obj.lokalnie = std::u16string(values[3]);
    return true;
}

// The body's lines, split at CR LF, LF or CR, each ended by a line feed.
std::u16string aktLinie(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + 1);
    size_t i = 0;
    while (i < text.size()) {
        const size_t end = text.find_first_of(u"\r\n", i);
        if (end == std::u16string_view::npos) {
            out.append(text.substr(i));
            out += u'\n';
            break;
        }
        out.append(text.substr(i, end - i));
        out += u'\n';
        i = end + 1;
        // Takes CR LF as one line end; otherwise each such pair would add an empty line.
        if (text[end] == u'\r' && i < text.size() && text[i] == u'\n')
            ++i;
    }
    return out;
}

void aktKomunikaty() {
    if (obsluga_komunikatow)
        obsluga_komunikatow();
}

// The answer's body when it is whole and 200; false otherwise.
bool aktPobierz(const std::string& adres, std::string& body) {
    aktKomunikaty();
    TqxpHttpResponse response;
    try {
        TqxpHttpOptions options;
        options.connectTimeoutMs = 10000;
        options.transferTimeoutMs = 600000;
        response = qxpHttpGet(adres, {}, options);
    } catch (const EqxpHttpError&) {
        return false;
    }
    if (response.status != 200)
        return false;
    // A negative announcedLength skips the comparison, and testing the sign first keeps the cast
    // from turning it into a huge number.
    if (response.announcedLength >= 0 &&
        static_cast<uint64_t>(response.announcedLength) != response.body.size())
        return false;
    body = std::move(response.body);
    return true;
}

// Both slashes count on every platform, so a path written the Windows way is split or refused
// alike.
bool aktSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

} // namespace

int32_t wersja_na_liczbe(std::u16string_view wersja) {
    static const int64_t kWagi[4] = {1000, 100, 10, 1};
    int64_t total = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes all the remaining text, so a fifth part leaves a dot in it and
        // aktLiczba refuses it.
        size_t end = part < 3 ? wersja.find(u'.', pos) : wersja.size();
        if (end == std::u16string_view::npos)
            throw EWersja("'" + qxUtf16ToUtf8(wersja) + "' is not a version");
        const int64_t value = aktLiczba(wersja.substr(pos, end - pos));
        if (value < 0)
            throw EWersja("'" + qxUtf16ToUtf8(wersja) + "' is not a version");
        total += value * kWagi[part];
        // Testing in each round keeps the sum small; a single product is at most INT32_MAX * 1000,
        // which fits 64 bits.
        if (total > INT32_MAX)
            throw EWersja("'" + qxUtf16ToUtf8(wersja) + "' is out of range");
        pos = end + 1;
    }
    return static_cast<int32_t>(total);
}

std::u16string liczba_na_wersje(int32_t liczba) {
    return qxFmt("%d.%d.%d.%d", liczba / 1000, liczba % 1000 / 100, liczba % 100 / 10, liczba % 10);
}

// Skips the first line without looking at it and drops each line aktLinia refuses, keeping the
// order of the rest. Empty text gives an empty list.
std::vector<Tobiekt_aktualizacji> czytaj_liste_aktualizacji(std::u16string_view tekst) {
    std::vector<Tobiekt_aktualizacji> list;
    const std::u16string lines = aktLinie(tekst);
    size_t pos = lines.find(u'\n');
    if (pos == std::u16string::npos)
        return list;
    ++pos;
    while (pos < lines.size()) {
        // Always finds a line feed, because aktLinie ends even the last line with one.
        const size_t end = lines.find(u'\n', pos);
        Tobiekt_aktualizacji obj;
        if (aktLinia(std::u16string_view(lines).substr(pos, end - pos), obj))
            list.push_back(std::move(obj));
        pos = end + 1;
    }
    return list;
}

// Accepts a single path component only: "a/b", "a\b" and "C:a" are refused, as is a zero
// character, which would cut the name short in a C string.
bool poprawna_nazwa_pakietu(std::u16string_view plik) {
    if (plik.empty() || plik == u"." || plik == u"..")
        return false;
    for (char16_t c : plik)
        if (aktSeparator(c) || c == u':' || c == 0)
            return false;
    return true;
}

// Accepts a relative folder, and an empty one. Only a whole ".." component is refused: "a/../b"
// fails, "a..b" passes.
bool poprawny_folder_lokalny(std::u16string_view lokalnie) {
    if (lokalnie.empty())
        return true;
    if (aktSeparator(lokalnie[0]) || lokalnie.find(u':') != std::u16string_view::npos ||
        lokalnie.find(char16_t(0)) != std::u16string_view::npos)
        return false;
    size_t pos = 0;
    // pos may equal the size, after a trailing separator; the empty component is then examined and
    // the next step ends the loop.
    while (pos <= lokalnie.size()) {
        size_t end = pos;
        while (end < lokalnie.size() && !aktSeparator(lokalnie[end]))
            ++end;
        if (lokalnie.substr(pos, end - pos) == u"..")
            return false;
        pos = end + 1;
    }
    return true;
}

bool poprawny_adres_www(std::u16string_view www) {
    auto starts = [&](std::u16string_view prefix) {
        // The strict comparison demands at least one character after the prefix; letter case in
        // the scheme does not matter.
        return www.size() > prefix.size() && qxSameTextAscii(www.substr(0, prefix.size()), prefix);
    };
    std::u16string_view rest;
    if (starts(u"http://"))
        rest = www.substr(7);
    else if (starts(u"https://"))
        rest = www.substr(8);
    else
        return false;
    if (rest.empty() || aktSeparator(rest[0]))
        return false;
    for (char16_t c : rest)
        if (c <= u' ' || c == 0x7F)
            return false;
    return true;
}

// Returns lines ended by line feeds, or an empty text both when the download fails and when the
// body is empty.
std::u16string pobierz_tekst(const std::string& adres) {
    std::string body;
    if (!aktPobierz(adres, body))
        return {};
    std::string read;
    // The body is already in memory; copying it in pieces serves to call the message handler. 2500
    // bytes give three calls.
    for (size_t i = 0; i < body.size(); i += kKawalekPobierania) {
        read.append(body, i, kKawalekPobierania);
        aktKomunikaty();
    }
    std::u16string text = qxUtf8ToUtf16(read);
    // Bytes that do not survive the round trip through UTF-16 were not valid UTF-8 and are read as
    // code page 1250 instead.
    if (qxUtf16ToUtf8(text) != read)
        text = qxStringToWideString(read, 1250);
    return aktLinie(text);
}

// Writes to a ".part" file beside the target and renames it only when complete, so a failed
// download leaves an earlier file untouched.
bool pobierz_plik(const std::string& adres, const std::string& plik) {
    std::string body;
    if (!aktPobierz(adres, body))
        return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(plik);
    // The error is not examined here: if the folder is missing, opening the part file fails and
    // the function returns false below.
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    const std::string part = plik + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        for (size_t i = 0; out && i < body.size(); i += kKawalekPobierania) {
            out.write(body.data() + i,
                      static_cast<std::streamsize>(std::min(kKawalekPobierania, body.size() - i)));
            aktKomunikaty();
        }
        // Pushes out buffered bytes so that a write error, such as a full disk, shows in out
        // before the rename.
        out.flush();
        if (!out) {
            out.close();
            fs::remove(part, ec);
            return false;
        }
    }
    // The stream's scope has ended, so the file is closed by now. Being in the same folder, the
    // rename replaces an existing target in one step.
    fs::rename(part, target, ec);
    if (ec) {
        fs::remove(part, ec);
        return false;
    }
    return true;
}

// Tells whether a TCP connection to the address's host can be opened; no request is sent. czas
// limits all connection attempts together, but not the name lookup, which comes before the
// deadline is set.
bool polaczenie_dostepne(const std::string& adres, std::chrono::milliseconds czas) {
    std::string port = "80";
    size_t pos = adres.find("://");
    std::string scheme = pos == std::string::npos ? "http" : adres.substr(0, pos);
    for (char& c : scheme)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (scheme == "https")
        port = "443";
    pos = pos == std::string::npos ? 0 : pos + 3;
    std::string authority = adres.substr(pos, adres.find_first_of("/?#", pos) - pos);
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    std::string host = authority;
    // A bracketed IPv6 address must be handled first, since its own colons would be taken for the
    // port's: "[::1]:8080" gives host "::1" and port "8080".
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            port = authority.substr(close + 2);
    } else if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || port.empty())
        return false;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + czas;
    bool ok = false;
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and poll can enforce the deadline.
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            for (;;) {
                // Worked out anew in each round, so interrupting signals cannot prolong the wait.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    break;
                const int r = poll(&p, 1, static_cast<int>(left.count()));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r > 0) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    // The socket also becomes ready when the connection was refused; only SO_ERROR
                    // tells the two apart.
                    ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
                }
                break;
            }
        }
        close(fd);
    }
    freeaddrinfo(found);
    return ok;
}

// True means the program was started; its exit status is not reported even when czekaj waits for
// it. program is used as a path, without a search through PATH.
bool uruchom_program(const std::string& program, const std::vector<std::string>& argumenty,
                     bool czekaj) {
    std::vector<char*> argv;
    // The pointers borrow the callers' strings, which outlive the call; the list must end with a
    // null pointer.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : argumenty)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    if (czekaj) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return true;
}

// Prefers a non-empty XDG_RUNTIME_DIR. Otherwise it uses a temporary folder named after the user's
// id, created here if needed, so users do not share one lock. The file itself is created by
// zablokuj_program.
std::string plik_blokady_programu() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string folder;
    if (runtime && *runtime) {
        folder = runtime;
    } else {
        std::error_code ec;
        folder = (std::filesystem::temp_directory_path(ec) / ("zorvik-" + std::to_string(getuid())))
                     .string();
        mkdir(folder.c_str(), 0700);
    }
    if (folder.back() != '/')
        folder += '/';
    return folder + "ZORVIK_2015_dziala";
}

// Returns the descriptor that holds the lock; keep it open and hand it to odblokuj_program.
// Without czekaj a lock held elsewhere gives -1 at once, the same value as any other failure.
int zablokuj_program(bool czekaj) {
    // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the lock
    // after this process has ended.
    const int fd = open(plik_blokady_programu().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    int r;
    while ((r = flock(fd, LOCK_EX | (czekaj ? 0 : LOCK_NB))) < 0 && errno == EINTR) {
    }
    if (r < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Closing the descriptor releases the lock and leaves the file in place. A negative value is
// ignored, so a failed result may be passed on.
void odblokuj_program(int blokada) {
    if (blokada >= 0)
        close(blokada);
}
