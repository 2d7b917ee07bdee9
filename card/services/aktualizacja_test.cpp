/*
 * Checks the update ground work, from plain text functions up to real sockets and child processes.
 * Version texts, version lists and server-supplied names go in as literals, and the results are
 * compared value by value. The Pobieranie fixture writes a folder of files, serves it through
 * TStandinAktualizacje and sets faults on single paths, so its tests can compare a download's
 * result with the requests the server counted. The program tests start shell scripts that report
 * back through files. obsluga_komunikatow and the environment variables belong to the whole
 * process, so whatever sets them here also clears them.
 */
#include "card/services/aktualizacja.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "card/services/ServiceTestSupport.h"
#include "engine/ll/text/qxllText.h"
#include "tools/standin/StandinAktualizacje.h"

// POSIX leaves this declaration to the program. The last test hands it to posix_spawn so that the
// child gets the test's own environment.
extern char** environ;

namespace aktualizacja_test {

using servicetest::TempDir;

// A missing file gives an empty string, not an error; the polling loop in the Uruchom test relies
// on that while the script has not written yet.
std::string czytaj(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::u16string u(const char* text) {
    return qxUtf8ToUtf16(text);
}

// --- Version numbers --------------------------------------------------------

TEST(Wersje, ConvertBothWays) {
    // 3*1000 + 0 + 0 + 0. Going back, 1234 splits into 1234/1000 = 1, 234/100 = 2, 34/10 = 3 and
    // 4.
    EXPECT_EQ(wersja_na_liczbe(u"3.0.0.0"), 3000);
    EXPECT_EQ(liczba_na_wersje(3000), u"3.0.0.0");
    EXPECT_EQ(liczba_na_wersje(1234), u"1.2.3.4");
    EXPECT_EQ(wersja_na_liczbe(u"1.0.2.0"), 1020);
    // Parts are not limited to one digit.
    EXPECT_EQ(wersja_na_liczbe(u"2.0.10.0"), 2100);
    EXPECT_EQ(wersja_na_liczbe(u"2.1.0.0"), 2100);
    EXPECT_EQ(wersja_na_liczbe(u"0.0.0.0"), 0);
    // 2147483000 + 600 + 40 + 7 is exactly 2^31-1, the largest result allowed; the next test takes
    // one more and expects EWersja.
    EXPECT_EQ(wersja_na_liczbe(u"2147483.6.4.7"), 2147483647);
}

TEST(Wersje, MalformedRaise) {
    // Besides wrong shapes, three entries test the range: 99999999999 is too big as a part,
    // 2147483.6.4.8 passes the limit only in the sum, and 4294967296 is 2^32, which would turn
    // into 0 if it were cut to 32 bits unchecked.
    for (const char16_t* bad :
         {u"1.x.0.0", u"", u"1.0.0", u"1.0.0.0.0", u"1..0.0", u" 1.0.0.0", u"1.0.0.0 ", u"-1.0.0.0",
          u"+1.0.0.0", u"1.0.0.99999999999", u"2147483.6.4.8", u"4294967296.0.0.0", u"1,0,0,0"})
        EXPECT_THROW(wersja_na_liczbe(bad), EWersja) << qxUtf16ToUtf8(bad);
}

// --- The version list -------------------------------------------------------

struct ListCase {
    // Printed when the case fails, since all cases run in one loop.
    const char* name;
    const char* text;
    // name|version text|kind|package|www|folder per object, in order.
    std::vector<std::string> objects;
};

std::string opis(const Tobiekt_aktualizacji& o) {
    return qxUtf16ToUtf8(o.nazwa) + "|" + qxUtf16ToUtf8(o.wersja_serwer_txt) + "=" +
           std::to_string(o.wersja_serwer) + "|" + std::to_string(o.typ) + "|" +
           qxUtf16ToUtf8(o.plik) + "|" + qxUtf16ToUtf8(o.www) + "|" + qxUtf16ToUtf8(o.lokalnie);
}

TEST(Lista, TableOfCases) {
    // Points that are easy to miss: the ignored first line may itself be a well-formed object;
    // blanks are dropped before a value but kept after it and around the name; a value may contain
    // colons, as the web address does; and a kind of -1 is still read, because the parser does not
    // limit its range. Among the malformed lines, c is one field short and the line starting with
    // a colon has an empty name.
    const ListCase cases[] = {
        {"the example",
         "ZORVIK version list\n"
         "s_kraje:1.0.2.0;typ:1;plik:s_kraje.zlb;www:;lokalnie:;\n",
         {"s_kraje|1.0.2.0=1020|1|s_kraje.zlb||"}},
        {"the first line is never an object",
         "program:9.0.0.0;typ:0;plik:p.zlb;www:;lokalnie:;\n"
         "pomoc:1.0.0.0;typ:2;plik:h.zlb;www:;lokalnie:;\n",
         {"pomoc|1.0.0.0=1000|2|h.zlb||"}},
        {"only a first line", "program:9.0.0.0;typ:0;plik:p.zlb;www:;lokalnie:;", {}},
        {"empty", "", {}},
        {"blanks skipped, labels ignored, name unchanged",
         "header\n"
         " Obj :  2.0.10.0;  anything at all:\t 4; x:  run.zlb;y:  https://a.example/x ;z: "
         "narzedzia/bin; trailing ignored\n",
         {" Obj |2.0.10.0=2100|4|run.zlb|https://a.example/x |narzedzia/bin"}},
        {"malformed lines skipped, the next still read",
         "header\r\n"
         "\r\n"
         "a:1.x.0.0;t:1;p:a.zlb;w:;l:;\r\n"
         "b:1.0.0.0;t:one;p:b.zlb;w:;l:;\r\n"
         "c:1.0.0.0;t:1;p:c.zlb;w:;\r\n"
         "no colon at all\r\n"
         ":1.0.0.0;t:1;p:e.zlb;w:;l:;\r\n"
         "d:1.0.0.1;t:2;p:d.zlb;w:;l:;\r\n",
         {"d|1.0.0.1=1001|2|d.zlb||"}},
        {"last line without a line break, CR line ends",
         "header\rx:0.0.0.1;t:-1;p:x;w:;l:;\ry:0.0.1.0;t:0;p:y;w:;l:;",
         {"x|0.0.0.1=1|-1|x||", "y|0.0.1.0=10|0|y||"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& o : czytaj_liste_aktualizacji(u(c.text))) {
            got.push_back(opis(o));
            EXPECT_FALSE(o.zrobione);
            EXPECT_FALSE(o.pobrane);
        }
        EXPECT_EQ(got, c.objects) << c.name;
    }
}

// --- Untrusted names ---------------------------------------------------------

TEST(Nazwy, ServerSuppliedNamesAreChecked) {
    // Two dots are refused only as the whole name, so "..x" and "x.." pass.
    for (const char16_t* ok : {u"s_kraje.zlb", u"a b.zlb", u"..x", u"x.."})
        EXPECT_TRUE(poprawna_nazwa_pakietu(ok)) << qxUtf16ToUtf8(ok);
    for (const char16_t* bad : {u"", u".", u"..", u"../x", u"/etc/x", u"a/b", u"a\\b", u"C:x"})
        EXPECT_FALSE(poprawna_nazwa_pakietu(bad)) << qxUtf16ToUtf8(bad);

    // Unlike a package name, a folder may contain either separator and may end in one. Parts are
    // compared whole, so "..x" is an ordinary folder.
    for (const char16_t* ok : {u"", u"pomoc", u"a/b/", u"a\\b", u"..x/y"})
        EXPECT_TRUE(poprawny_folder_lokalny(ok)) << qxUtf16ToUtf8(ok);
    // "a/.." is refused although it would lead back to the program folder itself: the rule looks
    // for the part, not at where the path ends up.
    for (const char16_t* bad : {u"/etc", u"\\x", u"..", u"../x", u"a/../../x", u"a/..", u"C:/x"})
        EXPECT_FALSE(poprawny_folder_lokalny(bad)) << qxUtf16ToUtf8(bad);

    for (const char16_t* ok : {u"http://a.example/x", u"HTTPS://a.example", u"https://a:8/b?c"})
        EXPECT_TRUE(poprawny_adres_www(ok)) << qxUtf16ToUtf8(ok);
    for (const char16_t* bad :
         {u"file:///etc/passwd", u"http://", u"ftp://a.example", u"/usr/bin/xterm", u"javascript:x",
          u"http:///x", u"http://a b", u"mailto:a@b"})
        EXPECT_FALSE(poprawny_adres_www(bad)) << qxUtf16ToUtf8(bad);
}

// --- Downloads from the update stand-in -------------------------------------

class Pobieranie : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(folder_.Path("serwer/test"));
        // Carriage returns and a last line without a line break, so that the text test sees both
        // being normalised.
        folder_.File("serwer/zorvik_version.conf", "produkcja\r\nx:1.0.0.0;t:1;p:x;w:;l:;");
        folder_.File("serwer/test/zorvik_version.conf", "test\n");
        // Not UTF-8: "łódź" in code page 1250.
        folder_.File("serwer/cp1250.conf", "\xB3\xF3\x64\x9F\n");
        std::string big(5000, '\0');
        // Seven is odd, so the low bytes run through all 256 values before repeating, including
        // NUL and both line end characters. A download that treated the body as text would change
        // it.
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>(i * 7);
        big_ = big;
        folder_.File("serwer/pakiet.zlb", big);
        standin_ = std::make_unique<TStandinAktualizacje>(folder_.Path("serwer"));
    }
    // The handler may capture a test's local variables by reference, so it must not outlive the
    // test.
    void TearDown() override { obsluga_komunikatow = {}; }

    // Members are destroyed in reverse order, so the server goes before the folder it serves.
    TempDir folder_;
    std::string big_;
    std::unique_ptr<TStandinAktualizacje> standin_;
};

TEST_F(Pobieranie, TextIsDecodedAndEveryLineEnded) {
    EXPECT_EQ(pobierz_tekst(standin_->BaseUrl() + "zorvik_version.conf"),
              u"produkcja\nx:1.0.0.0;t:1;p:x;w:;l:;\n");
    EXPECT_EQ(pobierz_tekst(standin_->BaseUrl() + "test/zorvik_version.conf"), u"test\n");
    // The file begins with 0xB3, a byte that cannot start a UTF-8 sequence, which forces the
    // fallback to code page 1250.
    EXPECT_EQ(pobierz_tekst(standin_->BaseUrl() + "cp1250.conf"), u("łódź\n"));
    EXPECT_EQ(standin_->Ile("test/zorvik_version.conf"), 1u);
}

TEST_F(Pobieranie, FailedAnswersGiveNoText) {
    standin_->Usterka("zorvik_version.conf", TStandinUsterka::BladSerwera);
    standin_->Usterka("test/zorvik_version.conf", TStandinUsterka::Urwany);
    EXPECT_EQ(pobierz_tekst(standin_->BaseUrl() + "zorvik_version.conf"), u"");
    EXPECT_EQ(pobierz_tekst(standin_->BaseUrl() + "test/zorvik_version.conf"), u"");
    EXPECT_EQ(pobierz_tekst(standin_->BaseUrl() + "brak.conf"), u"");
    const auto log = standin_->Log();
    // Three fetches and three entries: a failed answer is not asked for again. The entries stand
    // in request order.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].status, 500);
    EXPECT_EQ(log[2].status, 404);
    EXPECT_EQ(log[2].sciezka, "/aktualizacje/brak.conf");
}

TEST_F(Pobieranie, FileIsWrittenWholeIntoNewFolders) {
    int pieces = 0;
    obsluga_komunikatow = [&] { ++pieces; };
    // None of the folders program, tmp and sub exists yet.
    const std::string target = folder_.Path("program/tmp/sub/pakiet.zlb");
    EXPECT_TRUE(pobierz_plik(standin_->BaseUrl() + "pakiet.zlb", target));
    EXPECT_EQ(czytaj(target), big_);
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    // Before opening and after each of the five pieces of up to 1024 bytes.
    EXPECT_EQ(pieces, 6);
}

TEST_F(Pobieranie, FailedFileLeavesNothing) {
    // The same target serves all three rounds, so anything left behind by one fault would also
    // show in the next. The count of 3 afterwards proves that each attempt sent one request.
    const std::string target = folder_.Path("tmp/pakiet.zlb");
    for (auto usterka :
         {TStandinUsterka::NieZnaleziono, TStandinUsterka::BladSerwera, TStandinUsterka::Urwany}) {
        standin_->Usterka("pakiet.zlb", usterka);
        EXPECT_FALSE(pobierz_plik(standin_->BaseUrl() + "pakiet.zlb", target));
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    }
    EXPECT_EQ(standin_->Ile("pakiet.zlb"), 3u);
    // Nothing is served outside the folder.
    EXPECT_EQ(pobierz_tekst(standin_->BaseUrl() + "..%2Fserwer%2Fpakiet.zlb"), u"");
}

TEST_F(Pobieranie, RefusedConnections) {
    const std::string base = standin_->BaseUrl();
    // Shows that the address works before the server starts refusing, so the failures below come
    // from the refusal.
    EXPECT_TRUE(polaczenie_dostepne(base + "zorvik_version.conf"));
    standin_->OdmawiajPolaczen();
    EXPECT_FALSE(polaczenie_dostepne(base + "zorvik_version.conf"));
    EXPECT_EQ(pobierz_tekst(base + "zorvik_version.conf"), u"");
    EXPECT_FALSE(pobierz_plik(base + "pakiet.zlb", folder_.Path("p.zlb")));
}

TEST(Polaczenie, AddressForms) {
    // A listening socket that never accepts still completes the handshake.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system pick a free one; getsockname reads it back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t size = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    EXPECT_TRUE(polaczenie_dostepne("http://127.0.0.1:" + port + "/a/zorvik_version.conf"));
    // A user name before the host is skipped, and the path may be absent.
    EXPECT_TRUE(polaczenie_dostepne("http://user@localhost:" + port));
    // From here the same port refuses, so the next check differs from the first only in the closed
    // socket.
    close(fd);
    EXPECT_FALSE(polaczenie_dostepne("http://127.0.0.1:" + port + "/a/"));
    EXPECT_FALSE(polaczenie_dostepne("http://:80/"));
    EXPECT_FALSE(polaczenie_dostepne("http://[::1/"));
    // The top-level name "invalid" is reserved and never resolves.
    EXPECT_FALSE(polaczenie_dostepne("http://no-such-host.invalid/x"));
}

// --- Starting programs -------------------------------------------------------

TEST(Uruchom, ArgumentsAreSeparateAndWaitingWaits) {
    // The script prints each argument in brackets, so a shell in between would show: it would
    // split "a b" and try to run $(x).
    TempDir dir;
    const std::string out = dir.Path("out");
    const std::string script = dir.File("s.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' "
                                                "\"$a\"; done > \"$OUT\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("OUT", out.c_str(), 1);
    EXPECT_TRUE(uruchom_program(script, {"a b", "\"q\"", "$(x);y"}, true));
    // Reading straight after the call is sound only because the call waited for the script to end.
    EXPECT_EQ(czytaj(out), "[a b][\"q\"][$(x);y]");

    // Without waiting the call returns while the program still waits for
    // the test: it gives up after 20 s and says so when the call waited.
    const std::string go = dir.Path("go");
    const std::string waiter = dir.File(
        "w.sh", "#!/bin/sh\ni=0\nwhile [ ! -e \"$GO\" ] && [ $i -lt 400 ]; do sleep 0.05; "
                "i=$((i+1)); done\nif [ -e \"$GO\" ]; then echo started > \"$OUT\"; else echo "
                "waited > \"$OUT\"; fi\n");
    std::filesystem::permissions(waiter, std::filesystem::perms::owner_all);
    // The first script's output must go, or the loop below would take it for the waiter's answer.
    std::filesystem::remove(out);
    setenv("GO", go.c_str(), 1);
    EXPECT_TRUE(uruchom_program(waiter, {}, false));
    // Created only after the call has returned. Had the call waited, the script would have given
    // up after 400 * 0.05 s = 20 s and written "waited".
    dir.File("go", "");
    // Polls for up to 1200 * 50 ms = 60 s, well beyond the script's own 20 s.
    for (int i = 0; i < 1200 && czytaj(out).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(czytaj(out), "started\n");
    unsetenv("GO");
    unsetenv("OUT");

    EXPECT_FALSE(uruchom_program(dir.Path("missing"), {}, true));
    EXPECT_FALSE(uruchom_program(dir.Path("missing"), {}, false));
}

// The shipped stand-in as a user starts it, with an update folder.
TEST(Offline, TheShippedStandinServesUpdates) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path("serwer/test"));
    dir.File("serwer/test/zorvik_version.conf", "test\nx:1.0.0.0;t:1;p:x.zlb;w:;l:;\n");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string folder = dir.Path("serwer");
    // Port 0 for both servers avoids clashes with ports in use; the address is then read from the
    // program's output.
    std::vector<std::string> args = {QX_STANDIN_EXE, "--port",         "0", "--updates",
                                     folder,         "--updates-port", "0"};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which therefore must stay unchanged until the
    // spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, QX_STANDIN_EXE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to be closed, or read would never report the end if
    // the child died early.
    close(out[1]);
    std::string text;
    char c = 0;
    // Reads byte by byte and stops at the second line feed, because the child keeps running and a
    // larger read could block.
    while (std::count(text.begin(), text.end(), '\n') < 2 && read(out[0], &c, 1) == 1)
        text += c;
    close(out[0]);
    const std::string prefix = "The update stand-in serves ";
    const size_t at = text.find(prefix);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string base =
        text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size());
    EXPECT_TRUE(base.ends_with("/aktualizacje/")) << base;
    const auto list = czytaj_liste_aktualizacji(pobierz_tekst(base + "test/zorvik_version.conf"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].nazwa, u"x");
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // WIFEXITED is false for a process killed by the signal, so the program must handle SIGTERM
    // and exit by itself.
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

} // namespace aktualizacja_test
