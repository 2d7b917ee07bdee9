// The program's constant lists: the card tables, the dictionary tables and
// the degrees and titles.
#pragma once

#include <array>
#include <string_view>

// The eleven tables of a card, in the card folder, in this order: the
// members of a card file, checked at start.
inline constexpr std::array<std::u16string_view, 11> tabele_karty{u"autorzy_publikacji.dat",
                                                                  u"dane_podstawowe.dat",
                                                                  u"instytucje.dat",
                                                                  u"jezyki.dat",
                                                                  u"kbn.dat",
                                                                  u"osoby.dat",
                                                                  u"publikacje.dat",
                                                                  u"rola_instytucji.dat",
                                                                  u"slowa_kluczowe.dat",
                                                                  u"specjalnosci.dat",
                                                                  u"wersje.dat"};

// The ten read-only dictionaries, in the dictionary folder.
inline constexpr std::array<std::u16string_view, 10> tabele_slownikow{u"s_jezyki.dat",
                                                                      u"s_klasyfikacja_KBN.dat",
                                                                      u"s_klasyfikacja_MNiSW.dat",
                                                                      u"s_klasyfikacja_OECD.dat",
                                                                      u"s_kraje.dat",
                                                                      u"s_lista_ministerstwa.dat",
                                                                      u"s_slowa_kluczowe.dat",
                                                                      u"s_specjalnosci.dat",
                                                                      u"s_wojewodztwa.dat",
                                                                      u"s_wersje.dat"};

// Degrees and titles. Each longer form stands before every shorter form it
// contains, so that a stored degree text matched against the list in this
// order finds the longer form first.
inline constexpr std::array<std::u16string_view, 12> stopnie{
    u"prof. zagr.", u"prof.",      u"dr hab. zagr.",  u"dr hab.", u"przew. kwal. II",
    u"dr zagr.",    u"dr",         u"przew. kwal. I", u"mgr",     u"lek.",
    u"inż.",        u"bez stopnia"};

// The role stored in osoby.rola or rola_instytucji.rola for each card
// section whose persons or institutions have one. "Autor pracy" has two:
// the doctorate's author for the kinds of work 1 and 2, the habilitation's
// above them.
struct TRolaSekcji {
    std::u16string_view sekcja;
    std::u16string_view rola;
};
inline constexpr std::array<TRolaSekcji, 12> role_sekcji{{
    {u"Kierownik pracy", u"kierownik"},
    {u"Pozostali autorzy", u"wykonawca"},
    {u"Autor pracy", u"autor rozprawy doktorskiej"},
    {u"Autor pracy", u"autor rozprawy habilitacyjnej"},
    {u"Promotor pracy", u"promotor"},
    {u"Promotor pomocniczy", u"promotor pomocniczy"},
    {u"Doktorant", u"doktorant"},
    {u"Recenzenci pracy", u"recenzent"},
    {u"Jednostka pierwszego wdrożenia", u"pierwszego wdrożenia"},
    {u"Jednostka nadająca stopień", u"nadająca stopień"},
    {u"Jednostka nostryfikująca", u"nostryfikująca"},
    {u"Jednostka, w której wykonano pracę", u"wykonująca"},
}};

// The long-text sections and their columns of "dane_podstawowe.dat", in
// this order.
struct TSekcjaRTF {
    std::u16string_view sekcja;
    std::u16string_view kolumna;
};
inline constexpr std::array<TSekcjaRTF, 9> sekcje_rtf{{
    {u"Tytuł w j. polskim", u"tytul_p"},
    {u"Tytuł w j. angielskim", u"tytul_a"},
    {u"Tytuł oryginalny", u"tytul_org"},
    {u"Charakterystyka w j. polskim", u"charakterystyka_p"},
    {u"Charakterystyka w j. angielskim", u"charakterystyka_a"},
    {u"Oferta w j. polskim", u"oferta_p"},
    {u"Oferta w j. angielskim", u"oferta_a"},
    {u"Opis współpracy międzynarodowej", u"wspolpraca_miedzynar"},
    {u"Aktualizacja danych osobowych i uwagi do programu", u"uwagi"},
}};
