/*
 * Holds the connection to the central database's web service and supplies its calls with a token
 * that depends on the time. polacz_webserwis builds the shared state and must come first.
 * ustaw_token then authenticates if needed, moves the local time to the server's clock, hashes the
 * address, salt, date, hour and quarter-hour key, and hands the header to the component. An
 * authentication is reused between calls until its address is empty or it lacks the key needed.
 * plik_do_bajtow is independent of all this and reads a file into bytes.
 */
#include "card/services/webserwisy.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>

#include "card/services/MessageDigest_5.h"
#include "engine/ll/text/qxllText.h"

namespace {

using namespace std::chrono;

std::shared_ptr<IBrevianDatabaseWebService> usluga;
// The component the service is bound through, which may hold the header.
TqxpRemoteInterface* komponent = nullptr;
// Owned here but handed to components through Send, so they must be told to forget it before it is
// destroyed.
std::unique_ptr<token> naglowek;
std::unique_ptr<authWSO> uwierzytelnienie;
TPrzesunieciaCzasu przesuniecia;
// Server minus local time at authentication, to the minute; none when the
// server's date is no real date.
std::optional<minutes> roznica;
// When empty, ustaw_token reads the system clock.
TZegarLokalny zegar;

local_seconds czasSystemu() {
    const std::time_t teraz = std::time(nullptr);
    std::tm t{};
    localtime_r(&teraz, &t);
    return local_days{year{t.tm_year + 1900} / (t.tm_mon + 1) / t.tm_mday} + hours{t.tm_hour} +
           minutes{t.tm_min} + seconds{t.tm_sec};
}

// A moment split into the parts the token uses.
struct Czesci {
    int32_t rok, miesiac, dzien, godzina, minuta;
};

// Seconds are dropped. floor rather than truncation keeps the time of day non-negative for moments
// before 1970 as well.
Czesci rozloz(local_seconds chwila) {
    const local_days dni = floor<days>(chwila);
    const year_month_day data{dni};
    const hh_mm_ss czas{floor<minutes>(chwila - dni)};
    return {static_cast<int32_t>(data.year()), static_cast<int32_t>(unsigned(data.month())),
            static_cast<int32_t>(unsigned(data.day())), static_cast<int32_t>(czas.hours().count()),
            static_cast<int32_t>(czas.minutes().count())};
}

// Also receives sums of parts and offsets, so values such as month 0 or minute 75 are normal
// input. The upper limit of the day depends on the month and is left to ok(), which refuses 30
// February.
bool prawdziwyCzas(const Czesci& c) {
    if (c.rok < 1 || c.rok > 9999 || c.miesiac < 1 || c.miesiac > 12 || c.dzien < 1 ||
        c.godzina < 0 || c.godzina > 23 || c.minuta < 0 || c.minuta > 59)
        return false;
    return year_month_day{year{c.rok} / c.miesiac / c.dzien}.ok();
}

local_seconds chwilaZ(const Czesci& c) {
    return local_days{year{c.rok} / c.miesiac / c.dzien} + hours{c.godzina} + minutes{c.minuta};
}

[[noreturn]] void zlaData(const std::u16string& data) {
    throw EWebserwis("Serwer podał datę w nieoczekiwanej postaci: \"" + qxUtf16ToUtf8(data) + "\"");
}

// The characters from..from+count of date (counted from 1) as an integer.
int32_t liczba(const std::u16string& data, size_t od, size_t ile) {
    if (data.size() < od - 1 + ile)
        zlaData(data);
    const std::u16string_view tekst = std::u16string_view(data).substr(od - 1, ile);
    int64_t wartosc = 0;
    size_t i = 0;
    if (!tekst.empty() && (tekst[0] == u'-' || tekst[0] == u'+'))
        i = 1;
    if (i == tekst.size())
        zlaData(data);
    for (; i < tekst.size(); ++i) {
        if (tekst[i] < u'0' || tekst[i] > u'9')
            zlaData(data);
        wartosc = wartosc * 10 + (tekst[i] - u'0');
    }
    return static_cast<int32_t>(tekst[0] == u'-' ? -wartosc : wartosc);
}

void uwierzytelnij(local_seconds teraz) {
    std::unique_ptr<authWSO> dane = usluga->getAuthentication();
    const std::u16string& data = dane->date.Value();
    const Czesci serwer{liczba(data, 1, 4), liczba(data, 6, 2), liczba(data, 9, 2),
                        liczba(data, 12, 2), liczba(data, 15, 2)};
    const Czesci lokalnie = rozloz(teraz);
    // Stored only after every part of the date has been read, so a malformed date leaves the
    // earlier authentication and offsets in place.
    uwierzytelnienie = std::move(dane);
    przesuniecia = {serwer.rok - lokalnie.rok, serwer.miesiac - lokalnie.miesiac,
                    serwer.dzien - lokalnie.dzien, serwer.godzina - lokalnie.godzina,
                    serwer.minuta - lokalnie.minuta};
    roznica.reset();
    if (prawdziwyCzas(serwer))
        roznica = floor<minutes>(chwilaZ(serwer) - floor<minutes>(teraz));
}

// The local time moved to the server's clock. Each part plus its offset
// when that gives a real date and time; otherwise, since the parts do not
// carry into each other, the local time plus the whole difference.
Czesci skoryguj(local_seconds teraz) {
    const Czesci l = rozloz(teraz);
    const Czesci s{l.rok + przesuniecia.rok, l.miesiac + przesuniecia.miesiac,
                   l.dzien + przesuniecia.dzien, l.godzina + przesuniecia.godzina,
                   l.minuta + przesuniecia.minuta};
    if (prawdziwyCzas(s))
        return s;
    if (!roznica)
        zlaData(uwierzytelnienie->date.Value());
    return rozloz(floor<minutes>(teraz) + *roznica);
}

} // namespace

void polacz_webserwis(TqxpRemoteInterface& aHTTPRIO) {
    naglowek = std::make_unique<token>();
    uwierzytelnienie = std::make_unique<authWSO>();
    przesuniecia = {};
    roznica.reset();
    komponent = &aHTTPRIO;
    usluga = GetBrevianService(true, "", &aHTTPRIO);
}

// Forget comes first, while the header still exists. The clock set by ustaw_zegar stays.
void rozlacz_webserwis() {
    if (komponent)
        komponent->Forget(naglowek.get());
    komponent = nullptr;
    naglowek.reset();
    uwierzytelnienie.reset();
    usluga.reset();
}

void ustaw_token(TqxpRemoteInterface& aHTTPRIO) {
    if (!usluga)
        throw EWebserwis("Nie połączono z usługą sieciową bazy centralnej");
    // At most two rounds: the second runs only after the first found too few keys.
    for (int proba = 0;; ++proba) {
        // One reading, so that date and time agree even at midnight.
        const local_seconds teraz = zegar ? zegar() : czasSystemu();
        if (uwierzytelnienie->ipAdress.Value().empty()) {
            // The authentication goes without a token, even one left unsent.
            aHTTPRIO.Forget(naglowek.get());
            if (komponent)
                komponent->Forget(naglowek.get());
            uwierzytelnij(teraz);
        }
        const Czesci czas = skoryguj(teraz);
        // Minute 37 gives 37 / 15 = 2. Minutes 0 to 59 need the indexes 0 to 3, so four keys cover
        // the whole hour.
        const size_t indeks = static_cast<size_t>(czas.minuta / 15);
        const Array_Of_string& klucze = uwierzytelnienie->keys.Value();
        if (indeks >= klucze.size()) {
            if (proba == 1)
                throw EWebserwis("Serwer podał " + std::to_string(klucze.size()) +
                                 " kluczy, a potrzebny jest klucz " + std::to_string(indeks));
            // Not enough keys: the next round authenticates once more.
            uwierzytelnienie->ipAdress.Set(u"");
            continue;
        }
        char godzina[64];
        // Gives for example "2015-03-07 14". The minute enters the hash only through the choice of
        // key.
        std::snprintf(godzina, sizeof godzina, "%.4d-%.2d-%.2d %.2d", czas.rok, czas.miesiac,
                      czas.dzien, czas.godzina);
        const std::u16string tekst = uwierzytelnienie->ipAdress.Value() + kSolTokenu +
                                     qxUtf8ToUtf16(godzina) + klucze[indeks];
        const std::shared_ptr<IMD5> md5 = GetMD5();
        md5->Update(tekst);
        naglowek->Value.Set(md5->AsString());
        aHTTPRIO.Send(*naglowek);
        return;
    }
}

// Raises std::system_error on failure. If the file cannot be opened or measured, aBajty is
// untouched; after a later failure it may hold part of the data.
void plik_do_bajtow(const std::string& aNazwaPliku, TByteDynArray& aBajty) {
    std::FILE* plik = std::fopen(aNazwaPliku.c_str(), "rb");
    if (!plik)
        throw std::system_error(errno, std::generic_category(),
                                "Nie można otworzyć pliku " + aNazwaPliku);
    // Closes the file on every way out, including the exceptions below.
    struct Zamknij {
        std::FILE* f;
        ~Zamknij() { std::fclose(f); }
    } zamknij{plik};
    auto blad = [&](const char* co) {
        return std::system_error(errno ? errno : EIO, std::generic_category(), co + aNazwaPliku);
    };
    if (std::fseek(plik, 0, SEEK_END) != 0)
        throw blad("Nie można odczytać pliku ");
    const long rozmiar = std::ftell(plik);
    if (rozmiar < 0 || std::fseek(plik, 0, SEEK_SET) != 0)
        throw blad("Nie można odczytać pliku ");
    aBajty.assign(static_cast<size_t>(rozmiar), 0);
    size_t przeczytane = 0;
    for (;;) {
        // Never asks for more than the size measured above, so bytes appended meanwhile are
        // ignored. A file of 2048 bytes takes two full pieces and a third of 0, which ends the
        // loop.
        const size_t porcja = std::min<size_t>(aBajty.size() - przeczytane, 1024);
        const size_t n = std::fread(aBajty.data() + przeczytane, 1, porcja, plik);
        przeczytane += n;
        if (n < 1024)
            break;
    }
    if (std::ferror(plik))
        throw blad("Nie można odczytać pliku ");
    // A file that shrank while being read would leave zeros at the end.
    if (przeczytane != aBajty.size())
        throw std::system_error(EIO, std::generic_category(),
                                "Plik zmienił się podczas odczytu: " + aNazwaPliku);
}

// Not owned by the caller; null before polacz_webserwis and after rozlacz_webserwis.
IBrevianDatabaseWebService* webserwis() {
    return usluga.get();
}

TqxpRemoteInterface* komponent_webserwisu() {
    return komponent;
}

// The object is replaced at each authentication, so the pointer must not be kept across a call of
// ustaw_token.
authWSO* dane_uwierzytelnienia() {
    return uwierzytelnienie.get();
}

token* naglowek_tokenu() {
    return naglowek.get();
}

TPrzesunieciaCzasu przesuniecia_czasu() {
    return przesuniecia;
}

// An empty function brings back the system clock.
void ustaw_zegar(TZegarLokalny aZegar) {
    zegar = std::move(aZegar);
}
