// The data module Tf_dane, the program's single owner of stored card data,
// and the dictionary entries the card's editors choose from.
//
// It holds two chains of engine components, each SQL engine, server engine,
// session and database (the card chain on katalog_danych, the dictionary
// chain on katalog_slownikow), and the tables and queries through which the
// program reads and writes the card. It writes the main window's controls
// directly and names a section by its display text (its tree node's text),
// compared without regard to case.
//
// Its components are owned by the module and freed last to first: queries
// and tables, then each chain from its database down to its SQL engine.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

class TModelDanych;
class TStringGridPR;
class TqxBaseServerEngine;
class TqxComponent_BCB;
class TqxDatabase;
class TqxDataset;
class TqxQuery;
class TqxSession;
class TqxStateComponent;
class TqxTable;
class TqxseAllEngines;
class Tf_karta;

// A domain of a two-level classification.
struct TSlownik {
    int32_t id = 0; // its id in its dictionary table
    QString n;      // its name
};

// A discipline of a two-level classification, under the domain d.
struct TDyscyplina {
    int32_t id = 0;
    QString n;
    int32_t d = 0; // the id of the parent domain
};

// A bilingual entry: Polish p, English a.
struct Tspecjalnosc {
    int32_t id = 0;
    QString p;
    QString a;
};

// MNiSW and OECD domains by name; their disciplines by parent id, then name.
// Each is replaced as a whole when loaded.
extern std::vector<TSlownik> dziedziny_MNiSW;
extern std::vector<TDyscyplina> dyscypliny_MNiSW;
extern std::vector<TSlownik> dziedziny_OECD;
extern std::vector<TDyscyplina> dyscypliny_OECD;

// The role stored in osoby.rola or rola_instytucji.rola for the persons or
// institutions of section aSekcja on a card of kind of work aRodzajPracy
// ("Autor pracy": the habilitation's author above kind 2); empty for a
// section without a role.
QString rola_sekcji(const QString& aSekcja, int aRodzajPracy);
// The section whose persons or institutions hold role aRola (both authors'
// roles: "Autor pracy"); empty for a text that is no role.
QString sekcja_roli(const QString& aRola);

// A store refused before it wrote anything: a text a column cannot hold, or
// a list row that names no stored entry. Its text is the Polish message for
// the user.
class EOdmowaZapisu : public std::runtime_error {
public:
    explicit EOdmowaZapisu(const QString& aTekst);
    const QString& Tekst() const { return tekst_; }

private:
    QString tekst_;
};

// An engine error met on one table of the card or of the dictionaries: its
// text is the Polish message naming the table, the engine's own text its
// details.
class EBladTabeli : public std::runtime_error {
public:
    // aTabela: the table's file name; aSlownik: a dictionary table;
    // aZapis: the error came from a store (else from a read).
    EBladTabeli(const QString& aTabela, bool aSlownik, bool aZapis, const QString& aSzczegoly);
    const QString& Tabela() const { return tabela_; }
    bool Slownik() const { return slownik_; }
    const QString& Tekst() const { return tekst_; }
    const QString& Szczegoly() const { return szczegoly_; }

private:
    QString tabela_;
    bool slownik_;
    QString tekst_;
    QString szczegoly_;
};

// The file in the card folder that says the card tables hold stores made
// after the card file was last saved or read: made (durably) before a store
// writes, removed after a save or a read. While it is there the next start
// keeps the card tables and does not read the remembered card file over them.
QString plik_zmian_karty();
bool sa_niezapisane_zmiany();
// Makes the file when it is not there; raises when it cannot be made (the
// store is then not made).
void zaznacz_niezapisane_zmiany();
// Removes the file; a failure is only logged.
void usun_znacznik_zmian();

class Tf_dane {
public:
    // Made once, after the main window aOkno; its components closed.
    explicit Tf_dane(Tf_karta& aOkno);
    ~Tf_dane();
    Tf_dane(const Tf_dane&) = delete;
    Tf_dane& operator=(const Tf_dane&) = delete;

    // ---- Preparation and clean-up -------------------------------------------

    // After both chains were opened (and a card file read into the card
    // tables): the dictionaries into memory and the window, the dictionary
    // grids' queries and the card tables opened, the card into the window.
    // The progress window stays shown; the caller hides it.
    void PrzygotujDane();
    // Closes the dictionary queries and the card tables.
    void DataModuleDestroy();
    // Before PrzygotujDane: every card table and every dictionary opened and
    // read whole, row by row, every field; the first that fails raises
    // EBladTabeli naming it. The card tables' components stay closed.
    void SprawdzTabele();

    // ---- Dictionaries in memory --------------------------------------------

    // Once, from PrzygotujDane: the classifications into the four arrays and
    // their combos, the KBN disciplines, countries, voivodeships and
    // languages into the window's lists and combos.
    void wczytaj_slowniki();

    // ---- Loading the card into the window ----------------------------------
    //
    // An engine error of a load goes on as EBladTabeli naming its table.

    // The header row's kind of work and report, basic data, classifications
    // and filling person into the window, and every section's state.
    void wczytaj_dane();
    // One long-text section's column into the window's Editor.
    void Wczytaj_RTF(const QString& aSekcja);
    // "Języki dokumentowania pracy" or "Klasyfikacja KBN" into lv_wybrane.
    void WczytajDaneSlownika(const QString& aSekcja);
    // "Słowa kluczowe" or "Specjalność" into lv_slo_klucz.
    void WczytajSlowaKluczowe(const QString& aSekcja);
    // The persons of the section's role into sg_wykaz, or with "Wszystkie
    // osoby" every person into sg_wykaz_wszystkie.
    void Wczytaj_Osoby(const QString& aSekcja);
    // Person aId into the person editor; t_osoby stays filtered to it.
    void WczytajDaneOsoby(int32_t aId);
    // Ticks the degrees a stored degree text holds in clb_stopien.
    void ustaw_stopien(const QString& aStopien);
    // The institutions of the section's role into sg_wykaz, or with
    // "Wszystkie instytucje" every institution into sg_wykaz_wszystkie.
    void Wczytaj_Instytucje(const QString& aSekcja);
    // Institution aId into the institution editor; t_instytucje stays
    // filtered to it.
    void WczytajDaneInstytucji(int32_t aId);
    // Every publication into sg_wykaz_publikacji.
    void Wczytaj_Publikacje();
    // Publication aId with its authors and units into the publication
    // editor; t_publikacje stays filtered to it.
    void WczytajDanePublikacji(int32_t aId);

    // ---- Storing the card's sections -----------------------------------------
    //
    // Each checks its plain texts first and raises EOdmowaZapisu, writing
    // nothing, when one cannot be stored; an engine error goes on to the
    // caller as EBladTabeli naming the section's table, after the store was
    // rolled back whole (each store is one post or one transaction). A
    // section is marked filled only after its store succeeded.

    // One part of the header row: 0 kind of work and report, 1 basic data,
    // 15 MNiSW, 16 OECD, 17 the filling person; a part above 0 marks the
    // selected section filled.
    void ZachowajDane(int aCzesc);
    // Editor into the section's long-text column (any other name posts the
    // row unchanged); the section's state.
    void Zapisz_RTF(const QString& aSekcja);
    // "jezyki.dat" or "kbn.dat" replaced by lv_wybrane.
    void ZapiszDaneSlownika(const QString& aSekcja);
    // "slowa_kluczowe.dat" or "specjalnosci.dat" replaced by lv_slo_klucz.
    void ZapiszSlowaKluczowe(const QString& aSekcja);
    // The person editor as row aId: aTypOperacji 1 a new row, 0 the stored
    // one (t_osoby stays filtered to it).
    void ZapiszDaneOsoby(const QString& aSekcja, int32_t aId, int aTypOperacji);
    // The institution editor as row aId, a new one with the section's role.
    void ZapiszDaneInstytucji(const QString& aSekcja, int32_t aId, int aTypOperacji);
    // Institution aId given or taken the section's role.
    void ZapiszRoleInstytucji(const QString& aSekcja, int32_t aId);
    void UsunRoleInstytucji(const QString& aSekcja, int32_t aId);
    // The publication editor as row aId, with the links of its author and
    // unit grids in grid order.
    void ZapiszDanePublikacji(int32_t aId, int aTypOperacji);
    // Publication aId and its links deleted, in one transaction.
    void UsunPublikacje(int32_t aId);
    // Empties the card for a new card ("wersje.dat" stays) and resets the
    // header's controls.
    void wyczysc_dane();
    // The highest id of "<aTabela>.dat" plus one; 1 for an empty table.
    int32_t nastepne_ID(const QString& aTabela);
    // Whether the person (aOsobyId) or else the institution (aInstytucjeId)
    // is linked to a publication.
    bool czy_jest_autorem(const QString& aOsobyId, const QString& aInstytucjeId);

    // ---- Completeness -----------------------------------------------------

    // What the stored card of kind of work aRodzaj lacks for its report
    // (the window's kind of report), under "Dane niekompletne - brak:\n",
    // one " - ..." line each; empty when it is complete.
    QString sprawdz_kopletnosc(int aRodzaj);
    // The names ("imie1 nazwisko", joined by ", ") of the card's main
    // persons for kind of work aRodzaj; a single blank when there is none.
    QString kierownik(int aRodzaj);

    // ---- Duplicate checks ----------------------------------------------------

    // Whether the card holds the person of the person editor (by central
    // id, else PESEL, then first name and surname) or the unit of the
    // institution editor: aKomunikat empty when not; else ending in the
    // question, with the found id in aId, or in a refusal, with aStop set.
    void SprawdzCzyJestOsoba(const QString& aSekcja, QString& aKomunikat, int32_t& aIdOsoby,
                             bool& aStop);
    void SprawdzCzyJestInstytucja(const QString& aSekcja, QString& aKomunikat,
                                  int32_t& aIdInstytucji, bool& aStop);
    // A text as an SQL literal: in apostrophes, its own doubled.
    static QString literal(const QString& aTekst);

    // Called with each direct statement of a store before it runs; empty
    // but in tests, which fail one.
    std::function<void(const QString& aTekst)> F_przed_wykonaniem;

    // ---- Components ---------------------------------------------------------

    // The card chain, on katalog_danych.
    TqxStateComponent* qxSqlEngine1;
    TqxBaseServerEngine* qxServerEngine1;
    TqxseAllEngines* qxseAllEngines1;
    TqxSession* qxSession1;
    TqxDatabase* qxDatabase1;
    // The dictionary chain, on katalog_slownikow.
    TqxStateComponent* qxSqlEngine2;
    TqxBaseServerEngine* qxServerEngine2;
    TqxseAllEngines* qxseAllEngines2;
    TqxSession* qxSession2;
    TqxDatabase* qxDatabase2;

    // The card tables with a component; rola_instytucji.dat,
    // autorzy_publikacji.dat and wersje.dat are reached by SQL only.
    TqxTable* t_dane_podstawowe;
    TqxTable* t_jezyki;
    TqxTable* t_kbn;
    TqxTable* t_slowa_kluczowe;
    TqxTable* t_specjalnosci;
    TqxTable* t_osoby;
    TqxTable* t_instytucje;
    TqxTable* t_publikacje;
    // The card-file reader's table, named per table.
    TqxTable* Table1;

    // Card queries (live results asked for: read-only ones come).
    TqxQuery* Query3;
    TqxQuery* Query4;
    // Dictionary queries: Query1 loads the dictionaries, Query2 reads the
    // installed versions.
    TqxQuery* Query1;
    TqxQuery* Query2;
    // The keyword, speciality and journal grids' queries.
    TqxQuery* aq_slowa_klucz;
    TqxQuery* aq_specjalnosci;
    TqxQuery* aq_czasopisma;

    // The grids' models over their queries.
    TModelDanych* m_slowa_klucz;
    TModelDanych* m_specjalnosci;
    TModelDanych* m_czasopisma;

private:
    // Query aZapytanie holding aTekst, opened.
    void otworz(TqxQuery& aZapytanie, const QString& aTekst);
    // The first column of count statement aZapytanie on Query3; 0 when it
    // gives no row.
    int32_t liczba_wierszy(std::u16string_view aZapytanie);
    // The long-text column into Editor with its section's state.
    void SprawdzRTF(std::u16string_view aKolumna, const QString& aSekcja);
    // A table's filter to aFiltr (off, set, on), or off when empty.
    static void filtruj(TqxTable& aTabela, const QString& aFiltr);
    // Refuses text aTekst of field aPole (as the user knows it) that code page
    // 1250 cannot hold or that is longer than aRozmiar (0: no limit).
    static void sprawdz_tekst(const QString& aPole, const QString& aTekst, int aRozmiar);
    // The same for a column of aTabela.
    static void sprawdz_pole(TqxTable& aTabela, std::u16string_view aKolumna, const QString& aPole,
                             const QString& aTekst);
    // The institution editor's texts and identifier.
    void sprawdz_instytucje();
    // The ids of the rows of a publication's list grid, each the integer id of
    // a row of aTabela; refused otherwise.
    std::vector<int32_t> identyfikatory(const TStringGridPR& aSiatka, std::u16string_view aTabela,
                                        const QString& aPole);
    // aKroki in one transaction of the card database; on an error the
    // transaction is rolled back, aTabele cancel their edits and show the
    // rows again, and the error goes on.
    void w_transakcji(std::initializer_list<TqxTable*> aTabele,
                      const std::function<void()>& aKroki);
    // A direct statement on the card database.
    void wykonaj(const QString& aTekst);
    // A found person's name: degrees, first names, prefix and surname.
    static QString polacz_osobe(TqxDataset& aDane);

    Tf_karta& okno_;
    // Owns every component.
    std::unique_ptr<TqxComponent_BCB, void (*)(TqxComponent_BCB*)> wlasciciel_;
};
