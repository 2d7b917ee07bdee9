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
