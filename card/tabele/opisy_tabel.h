// The descriptions of the program's tables: the eleven card tables and the
// ten dictionaries, their columns (names, kinds, sizes) and indices, from
// which UtworzTabeleKarty and UtworzSlowniki build the table files.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

enum class TRodzajKolumny : uint8_t {
    Tekst,      // a string column of `rozmiar` characters (code page 1250)
    DlugiTekst, // a memo
    Liczba,     // a 32-bit integer, null when empty
    DuzaLiczba, // a 64-bit integer, null when empty: a central identifier
    Licznik     // a 32-bit auto-increment integer the engine gives
};

struct TKolumna {
    std::u16string_view nazwa;
    TRodzajKolumny rodzaj;
    uint16_t rozmiar = 0; // characters of a text column
};

struct TIndeks {
    std::u16string_view nazwa;
    std::u16string_view pola; // ";"-separated
    bool unikalny = false;
};

struct TOpisTabeli {
    std::u16string_view plik; // the file name, as tabele_karty / tabele_slownikow give it
    std::vector<TKolumna> kolumny;
    std::vector<TIndeks> indeksy;
};

// In the order of tabele_karty and tabele_slownikow.
const std::vector<TOpisTabeli>& opisy_tabel_karty();
const std::vector<TOpisTabeli>& opisy_slownikow();
