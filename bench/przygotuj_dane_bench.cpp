// The data module's preparation at start (Tf_dane::PrzygotujDane) on the
// program's tables: the dictionaries from their seed rows, and the same with
// 20,000 keywords. Goal: under 1 s. Also the keyword grid's filter
// "zawiera" on the 20,000 keywords (below).
//
// Each iteration makes a new main window (not shown) and data module and
// opens both chains (untimed), then times the preparation: the twelve
// dictionary statements read in full into memory and the window, the three
// grid queries run with their row counts and a grid's first 64 rows read,
// the eight card tables opened and the (empty) card loaded. The window and
// the module are then closed (untimed).
//
// Beside it SQLite does the same reads on the same rows: its file in the
// same temporary folder, the same tables and indices, the texts compared by
// ICU's Polish collation and lower-cased by ICU (as the engine's "lower"
// maps Polish capitals); each dictionary statement read in full, each grid
// statement run with its count and its first 64 rows, the card header read
// and the four chosen-entry tables and the two role statements counted. Its
// page cache is SQLite's default (2,000 KiB); both engines' files fit their
// caches. Before timing, every dictionary statement's rows are read through
// both engines and checked equal.
//
// Reported: the engine's time (manual time), "sqlite_ms" and "vs_sqlite".
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "card/components/ModelDanych.h"
#include "card/dane/dane.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "card/tabele/opisy_tabel.h"
#include "card/tabele/tabele_programu.h"
#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "engine/db/qxdbTable.h"
#include "engine/ll/text/qxllText.h"

namespace {

using TWiersze = std::vector<std::vector<std::string>>;

void ensureApplication() {
    static std::unique_ptr<QApplication> application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "przygotuj_dane_bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv);
    }();
}

// The statements of the preparation, as the data module runs them.
const char* const kSlowniki[] = {
    "select id,nazwa from \"s_klasyfikacja_MNiSW.dat\" where id_nad is null order by nazwa",
    "select id,nazwa,id_nad from \"s_klasyfikacja_MNiSW.dat\" where id_nad is not null order by "
    "id_nad,nazwa",
    "select id,nazwa from \"s_klasyfikacja_kbn.dat\" order by nazwa",
    "select id,nazwa from \"s_kraje.dat\" order by nazwa",
    "select id,nazwa from \"s_wojewodztwa.dat\" order by nazwa",
    "select id,nazwa from \"s_jezyki.dat\" where (nazwa='angielski') or (nazwa='polski') order by "
    "nazwa desc",
    "select id,nazwa from \"s_jezyki.dat\" where (nazwa<>'angielski') and (nazwa<>'polski') order "
    "by nazwa",
    "select id,nazwa from \"s_klasyfikacja_oecd.dat\" where id_nad is null order by nazwa",
    "select id,nazwa,id_nad from \"s_klasyfikacja_oecd.dat\" where id_nad is not null order by "
    "id_nad,nazwa",
};
const char* const kSiatki[] = {
    "select id,nazwa_p,lower(nazwa_p) as lnazwa_p,nazwa_a,lower(nazwa_a) as lnazwa_a from "
    "s_slowa_kluczowe order by nazwa_p",
    "select id,nazwa_p,lower(nazwa_p) as lnazwa_p,nazwa_a,lower(nazwa_a) as lnazwa_a from "
    "s_specjalnosci order by nazwa_p",
    "select id,rok,czasopismo,lower(czasopismo) as lczasopismo from s_lista_ministerstwa order by "
    "rok, czasopismo",
};
const char* const kKarta[] = {
    "select * from \"dane_podstawowe.dat\"",
    "select count(*) from \"jezyki.dat\"",
    "select count(*) from \"kbn.dat\"",
    "select count(*) from \"slowa_kluczowe.dat\"",
    "select count(*) from \"specjalnosci.dat\"",
    "select rola,count(*) as n from \"osoby.dat\" group by rola order by rola",
    "select rola,count(*) as n from \"instytucje.dat\" as i,\"rola_instytucji.dat\" as r where "
    "i.id=r.instytucje_id group by rola order by rola",
    "select count(*) from \"publikacje.dat\"",
};
constexpr int kPierwszyBlok = 64;

// A keyword's Polish text of row n: syllables with Polish letters.
std::u16string slowo(int aN) {
    static const std::u16string sylaby[] = {u"ka", u"ła", u"źd", u"żu", u"mo", u"lę", u"ąb",
                                            u"sz", u"ni", u"ó",  u"ce", u"Ła", u"Że", u"wo"};
    std::u16string s;
    for (int n = aN, i = 0; i < 5; ++i, n /= 14)
        s += sylaby[n % 14];
    return s + u" " + std::u16string(qxUtf8ToUtf16(std::to_string(aN)));
}

// ---- SQLite -----------------------------------------------------------------------------

int polskiPorzadek(void* aCollator, int aN1, const void* a1, int aN2, const void* a2) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        ucol_strcollUTF8(static_cast<UCollator*>(aCollator), static_cast<const char*>(a1), aN1,
                         static_cast<const char*>(a2), aN2, &status);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// lower() by ICU, for Polish capitals as the engine's.
void malePolskie(sqlite3_context* aContext, int, sqlite3_value** aArgs) {
    if (sqlite3_value_type(aArgs[0]) == SQLITE_NULL) {
        sqlite3_result_null(aContext);
        return;
    }
    const auto* tekst = static_cast<const UChar*>(sqlite3_value_text16(aArgs[0]));
    const int dlugosc = sqlite3_value_bytes16(aArgs[0]) / 2;
    std::u16string wynik(size_t(dlugosc) * 2 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        u_strToLower(wynik.data(), int32_t(wynik.size()), tekst, dlugosc, "pl", &status);
    sqlite3_result_text16(aContext, wynik.data(), n * 2, SQLITE_TRANSIENT);
}

void lite(sqlite3* aDb, const std::string& aSql) {
    char* blad = nullptr;
    if (sqlite3_exec(aDb, aSql.c_str(), nullptr, nullptr, &blad) != SQLITE_OK) {
        const std::string tekst = blad ? blad : "?";
        sqlite3_free(blad);
        throw std::runtime_error(tekst + ": " + aSql);
    }
}

// The rows of a statement read through SQLite, at most aNajwyzej.
TWiersze liteWiersze(sqlite3* aDb, const char* aSql, int aNajwyzej = INT32_MAX) {
    sqlite3_stmt* z = nullptr;
    if (sqlite3_prepare_v2(aDb, aSql, -1, &z, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(aDb));
    TWiersze wiersze;
    while (int(wiersze.size()) < aNajwyzej && sqlite3_step(z) == SQLITE_ROW) {
        std::vector<std::string> w;
        for (int k = 0; k < sqlite3_column_count(z); ++k) {
            const auto* t = sqlite3_column_text(z, k);
            w.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        wiersze.push_back(std::move(w));
    }
    sqlite3_finalize(z);
    return wiersze;
}

// ---- The fixture ------------------------------------------------------------------------

class TFolder {
public:
    explicit TFolder(int aSlowa) {
        ensureApplication();
        katalog_ = QString::fromStdString(benchTempFolder("przygotuj_dane_bench")) + u'/' +
                   QString::number(aSlowa);
        const QString dane = katalog_ + QStringLiteral("/dane/");
        const QString stale = katalog_ + QStringLiteral("/dane stale/");
        QDir().mkpath(dane);
        QDir().mkpath(stale);
        TqxOwnedComponent<TqxComponent_BCB> w(new TqxComponent_BCB(nullptr));
        new TqxseAllEngines(w.get());
        TqxStateComponent* sql = qxseCreateSqlEngine(w.get(), u"sql");
        TqxBaseServerEngine* serwer = qxseCreateServerEngine(w.get(), u"serwer", sql);
        auto* sesja = new TqxSession(w.get());
        sesja->SetServerEngine(serwer);
        auto* karta = new TqxDatabase(w.get());
        karta->SetSession(sesja);
        karta->SetAliasPath(dane.toStdU16String());
        UtworzTabeleKarty(*karta);
        auto* slowniki = new TqxDatabase(w.get());
        slowniki->SetSession(sesja);
        slowniki->SetAliasPath(stale.toStdU16String());
        UtworzSlowniki(*slowniki, qxUtf8ToUtf16(QX_DICTIONARIES_DIR));
        if (aSlowa > 0) {
            // The seed's keywords replaced by aSlowa of them.
            slowniki->ExecQuery(u"delete from s_slowa_kluczowe");
            TqxOwnedComponent<TqxTable> t(new TqxTable(nullptr));
            t->SetDatabase(slowniki);
            t->SetTableName(u"s_slowa_kluczowe.dat");
            t->Open();
            t->BeginBatchAppend(1 << 20);
            for (int i = 1; i <= aSlowa; ++i) {
                t->Append();
                t->FieldByName(u"id")->SetAsInteger(i);
                t->FieldByName(u"nazwa_p")->SetAsString(slowo(i * 7919 % aSlowa));
                t->FieldByName(u"nazwa_a")
                    ->SetAsString(u"keyword " + qxUtf8ToUtf16(std::to_string(i)));
                t->Post();
            }
            t->EndBatchAppend();
        }
        ZrobLite(*slowniki);
        sesja->Close();
        serwer->Close();
        sql->Close();
    }
    ~TFolder() {
        sqlite3_close(lite_);
        if (collator_)
            ucol_close(collator_);
    }

    // One preparation of the data module; its time in seconds.
    double Przygotuj() {
        ustaw_katalogi(katalog_);
        auto okno = std::make_unique<Tf_karta>();
        auto dane = std::make_unique<Tf_dane>(*okno);
        const auto otworz = [](TqxStateComponent* aSql, TqxBaseServerEngine* aSerwer,
                               TqxSession* aSesja, TqxDatabase* aBaza, const QString& aKatalog) {
            aSql->Open();
            aSerwer->Open();
            aSesja->Open();
            aBaza->SetAliasPath(aKatalog.toStdU16String());
            aBaza->Open();
        };
        otworz(dane->qxSqlEngine1, dane->qxServerEngine1, dane->qxSession1, dane->qxDatabase1,
               katalog_danych);
        otworz(dane->qxSqlEngine2, dane->qxServerEngine2, dane->qxSession2, dane->qxDatabase2,
               katalog_slownikow);
        const auto od = std::chrono::steady_clock::now();
        dane->PrzygotujDane();
        for (TModelDanych* model : {dane->m_slowa_klucz, dane->m_specjalnosci, dane->m_czasopisma})
            for (int r = 0; r < std::min(model->rowCount(), kPierwszyBlok); ++r)
                benchmark::DoNotOptimize(model->data(model->index(r, 0)));
        const double czas =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - od).count();
        dane->DataModuleDestroy();
        for (TqxStateComponent* c :
             {static_cast<TqxStateComponent*>(dane->qxDatabase1),
              static_cast<TqxStateComponent*>(dane->qxSession1),
              static_cast<TqxStateComponent*>(dane->qxServerEngine1), dane->qxSqlEngine1,
              static_cast<TqxStateComponent*>(dane->qxDatabase2),
              static_cast<TqxStateComponent*>(dane->qxSession2),
              static_cast<TqxStateComponent*>(dane->qxServerEngine2), dane->qxSqlEngine2})
            c->Close();
        return czas;
    }

    // The same reads through SQLite; their time in seconds.
    double Lite() {
        const auto od = std::chrono::steady_clock::now();
        size_t wierszy = 0;
        for (const char* z : kSlowniki)
            wierszy += liteWiersze(lite_, z).size();
        for (const char* z : kSiatki) {
            wierszy += liteWiersze(lite_, z, kPierwszyBlok).size();
            wierszy += liteWiersze(lite_, ("select count(*) from (" + std::string(z) + ")").c_str())
                           .size();
        }
        for (const char* z : kKarta)
            wierszy += liteWiersze(lite_, z).size();
        benchmark::DoNotOptimize(wierszy);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - od).count();
    }

    const QString& Katalog() const { return katalog_; }
    sqlite3* Lite3() const { return lite_; }

private:
    // SQLite's file with the same tables, indices and rows; the dictionary
    // statements' rows checked equal to the engine's.
    void ZrobLite(TqxDatabase& aSlowniki) {
        const std::string plik = katalog_.toStdString() + "/lite.db";
        std::filesystem::remove(plik);
        if (sqlite3_open(plik.c_str(), &lite_) != SQLITE_OK)
            throw std::runtime_error("sqlite");
        UErrorCode status = U_ZERO_ERROR;
        collator_ = ucol_open("pl", &status);
        sqlite3_create_collation_v2(lite_, "pl", SQLITE_UTF8, collator_, polskiPorzadek, nullptr);
        sqlite3_create_function(lite_, "lower", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                                malePolskie, nullptr, nullptr);
        lite(lite_, "BEGIN");
        for (const auto* opisy : {&opisy_tabel_karty(), &opisy_slownikow()})
            for (const TOpisTabeli& opis : *opisy) {
                const std::string nazwa = qxUtf16ToUtf8(opis.plik);
                const std::string bez = nazwa.substr(0, nazwa.size() - 4);
                std::string kolumny;
                for (const TKolumna& k : opis.kolumny)
                    kolumny += (kolumny.empty() ? "" : ",") + qxUtf16ToUtf8(k.nazwa) +
                               (k.rodzaj == TRodzajKolumny::Tekst        ? " TEXT COLLATE pl"
                                : k.rodzaj == TRodzajKolumny::DlugiTekst ? " TEXT"
                                                                         : " INTEGER");
                lite(lite_, "CREATE TABLE \"" + nazwa + "\"(" + kolumny + ")");
                lite(lite_, "CREATE VIEW \"" + bez + "\" AS SELECT * FROM \"" + nazwa + "\"");
                for (const TIndeks& i : opis.indeksy) {
                    std::string pola = qxUtf16ToUtf8(i.pola);
                    for (char& c : pola)
                        if (c == ';')
                            c = ',';
                    lite(lite_, "CREATE INDEX \"" + bez + "_" + qxUtf16ToUtf8(i.nazwa) +
                                    "\" ON \"" + nazwa + "\"(" + pola + ")");
                }
            }
        for (const TOpisTabeli& opis : opisy_slownikow()) {
            TqxOwnedComponent<TqxTable> t(new TqxTable(nullptr));
            t->SetDatabase(&aSlowniki);
            t->SetTableName(opis.plik);
            t->Open();
            sqlite3_stmt* z = nullptr;
            std::string znaki;
            for (size_t k = 0; k < opis.kolumny.size(); ++k)
                znaki += k ? ",?" : "?";
            sqlite3_prepare_v2(
                lite_,
                ("INSERT INTO \"" + qxUtf16ToUtf8(opis.plik) + "\" VALUES (" + znaki + ")").c_str(),
                -1, &z, nullptr);
            for (t->First(); !t->Eof(); t->Next()) {
                for (size_t k = 0; k < opis.kolumny.size(); ++k) {
                    TqxField* pole = t->Fields(int(k));
                    if (pole->IsNull())
                        sqlite3_bind_null(z, int(k) + 1);
                    else if (opis.kolumny[k].rodzaj == TRodzajKolumny::Liczba)
                        sqlite3_bind_int(z, int(k) + 1, pole->AsInteger());
                    else
                        sqlite3_bind_text(z, int(k) + 1, qxUtf16ToUtf8(pole->AsString()).c_str(),
                                          -1, SQLITE_TRANSIENT);
                }
                sqlite3_step(z);
                sqlite3_reset(z);
            }
            sqlite3_finalize(z);
        }
        lite(lite_, "COMMIT");
        for (const char* tekst : kSlowniki) {
            TqxOwnedComponent<TqxQuery> q(new TqxQuery(nullptr));
            q->SetDatabase(&aSlowniki);
            q->SetParamCheck(false);
            q->SetSQL(qxUtf8ToUtf16(tekst));
            q->Open();
            TWiersze nasze;
            for (q->First(); !q->Eof(); q->Next()) {
                std::vector<std::string> w;
                for (int k = 0; k < q->FieldCount(); ++k)
                    w.push_back(q->Fields(k)->IsNull() ? "NULL"
                                                       : qxUtf16ToUtf8(q->Fields(k)->AsString()));
                nasze.push_back(std::move(w));
            }
            if (nasze != liteWiersze(lite_, tekst))
                throw std::runtime_error(std::string("the engines read different rows: ") + tekst);
        }
    }

    QString katalog_;
    sqlite3* lite_ = nullptr;
    UCollator* collator_ = nullptr;
};

// The folder with aSlowa keywords (0: the seed's), made on first use.
TFolder& folderSlow(int aSlowa) {
    static std::map<int, std::unique_ptr<TFolder>> foldery;
    auto& f = foldery[aSlowa];
    if (!f)
        f = std::make_unique<TFolder>(aSlowa);
    return *f;
}

void BM_PrzygotujDane(benchmark::State& aState) {
    TFolder* folder = &folderSlow(int(aState.range(0)));
    folder->Przygotuj();
    folder->Lite();
    double nasze = 0, lite = 0;
    for (auto _ : aState) {
        const double czas = folder->Przygotuj();
        aState.SetIterationTime(czas);
        nasze += czas;
        lite += folder->Lite();
    }
    aState.counters["sqlite_ms"] = lite * 1000 / double(aState.iterations());
    aState.counters["vs_sqlite"] = lite > 0 ? nasze / lite : 0;
}

// The journal grid's filter ("znajdź" of the journal page) on the seed's
// ministry list: the query open as the data module opens it, then each
// iteration sets the filter, refreshes and counts the rows left (a fragment
// found in the list of 2006).
void BM_FiltrCzasopism(benchmark::State& aState) {
    static std::unique_ptr<TFolder> folder = std::make_unique<TFolder>(0);
    (void)folder;
    ustaw_katalogi(QString::fromStdString(benchTempFolder("przygotuj_dane_bench")) +
                   QStringLiteral("/0"));
    TqxOwnedComponent<TqxComponent_BCB> w(new TqxComponent_BCB(nullptr));
    new TqxseAllEngines(w.get());
    TqxStateComponent* sql = qxseCreateSqlEngine(w.get(), u"sql");
    TqxBaseServerEngine* serwer = qxseCreateServerEngine(w.get(), u"serwer", sql);
    auto* sesja = new TqxSession(w.get());
    sesja->SetServerEngine(serwer);
    auto* baza = new TqxDatabase(w.get());
    baza->SetSession(sesja);
    baza->SetAliasPath(katalog_slownikow.toStdU16String());
    auto* q = new TqxQuery(w.get());
    q->SetDatabase(baza);
    q->SetParamCheck(false);
    q->SetReadOnly(true);
    q->SetFilterType(ftSqlWhere);
    q->SetFilterTimeout(5000000);
    q->SetSQL(qxUtf8ToUtf16(kSiatki[2]));
    q->Open();
    int wierszy = 0;
    for (auto _ : aState) {
        q->SetFiltered(false);
        q->SetFilter(u"lczasopismo like '%polonica%' and rok=2006");
        q->SetFiltered(true);
        q->Refresh();
        wierszy = q->RecordCount();
        benchmark::DoNotOptimize(wierszy);
    }
    aState.counters["rows"] = wierszy;
    q->Close();
}
BENCHMARK(BM_FiltrCzasopism)->Unit(benchmark::kMillisecond);

// The keyword grid's filter "zawiera" (contains) on 20,000 keywords, as the
// keyword page sets it (Tf_karta::c_slowo_filtrujClick): the data module
// prepared on the folder (untimed), then each iteration times the filter
// on the grid's query as that handler runs it (the condition of
// Tf_karta::filtr_slow on lnazwa_p set as its SQL-where filter and the query
// refreshed, the grid told once; the query found not empty), the grid's
// model counting its rows and its first 64 rows read; the filter is taken
// off again untimed, as the next change of the search box does. Goal: under
// 10 ms.
//
// Beside it SQLite runs the grid's statement with the same LIKE on the same
// lower-cased column (lower by ICU), counts its rows and reads the first 64.
// Before timing both give the same rows.
//
// Reported: the engine's time (manual time), "sqlite_ms", "vs_sqlite" and
// "rows" (how many keywords contain the text).
void BM_FiltrSlowZawiera(benchmark::State& aState) {
    TFolder& f = folderSlow(20000);
    const QString tekst = QStringLiteral("ŁAŹD");
    const QString warunek = Tf_karta::filtr_slow(tekst, 1, true);
    ustaw_katalogi(f.Katalog());
    auto okno = std::make_unique<Tf_karta>();
    auto dane = std::make_unique<Tf_dane>(*okno);
    const auto otworz = [](TqxStateComponent* aSql, TqxBaseServerEngine* aSerwer,
                           TqxSession* aSesja, TqxDatabase* aBaza, const QString& aKatalog) {
        aSql->Open();
        aSerwer->Open();
        aSesja->Open();
        aBaza->SetAliasPath(aKatalog.toStdU16String());
        aBaza->Open();
    };
    otworz(dane->qxSqlEngine1, dane->qxServerEngine1, dane->qxSession1, dane->qxDatabase1,
           katalog_danych);
    otworz(dane->qxSqlEngine2, dane->qxServerEngine2, dane->qxSession2, dane->qxDatabase2,
           katalog_slownikow);
    dane->PrzygotujDane();
    TqxQuery& q = *dane->aq_slowa_klucz;
    TModelDanych& m = *dane->m_slowa_klucz;

    const std::string lite = "select id,nazwa_p,lnazwa_p from (" + std::string(kSiatki[0]) +
                             ") where " + warunek.toStdString();
    const auto nasz = [&] {
        q.DisableControls();
        q.SetFilter(warunek.toStdU16String());
        q.SetFiltered(true);
        q.Refresh();
        q.EnableControls();
        if (q.IsEmpty())
            return 0;
        const int wierszy = m.rowCount();
        for (int r = 0; r < std::min(wierszy, kPierwszyBlok); ++r)
            benchmark::DoNotOptimize(m.data(m.index(r, 0)));
        return wierszy;
    };
    const auto bezFiltra = [&] {
        q.SetFiltered(false);
        q.Refresh();
        benchmark::DoNotOptimize(m.rowCount());
    };
    const auto ich = [&] {
        const size_t wierszy =
            std::stoul(liteWiersze(f.Lite3(), ("select count(*) from (" + lite + ")").c_str())[0][0]);
        benchmark::DoNotOptimize(liteWiersze(f.Lite3(), lite.c_str(), kPierwszyBlok));
        return wierszy;
    };

    // The same rows by both.
    const int wierszy = nasz();
    std::vector<std::string> nasze, ichWiersze;
    for (int r = 0; r < m.rowCount(); ++r)
        nasze.push_back(m.wartosc(r, QStringLiteral("id")).toStdString());
    for (const auto& w : liteWiersze(f.Lite3(), lite.c_str()))
        ichWiersze.push_back(w[0]);
    std::sort(nasze.begin(), nasze.end());
    std::sort(ichWiersze.begin(), ichWiersze.end());
    if (wierszy <= 0 || nasze != ichWiersze || size_t(wierszy) != ich())
        throw std::runtime_error("the engines filter different rows");
    bezFiltra();

    double nasze_s = 0, ich_s = 0;
    for (auto _ : aState) {
        const auto od = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(nasz());
        const double czas =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - od).count();
        aState.SetIterationTime(czas);
        nasze_s += czas;
        bezFiltra();
        const auto od2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ich());
        ich_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - od2).count();
    }
    aState.counters["sqlite_ms"] = ich_s * 1000 / double(aState.iterations());
    aState.counters["vs_sqlite"] = ich_s > 0 ? nasze_s / ich_s : 0;
    aState.counters["rows"] = wierszy;
    dane->DataModuleDestroy();
    for (TqxStateComponent* c :
         {static_cast<TqxStateComponent*>(dane->qxDatabase1),
          static_cast<TqxStateComponent*>(dane->qxSession1),
          static_cast<TqxStateComponent*>(dane->qxServerEngine1), dane->qxSqlEngine1,
          static_cast<TqxStateComponent*>(dane->qxDatabase2),
          static_cast<TqxStateComponent*>(dane->qxSession2),
          static_cast<TqxStateComponent*>(dane->qxServerEngine2), dane->qxSqlEngine2})
        c->Close();
}
BENCHMARK(BM_FiltrSlowZawiera)->UseManualTime()->Unit(benchmark::kMillisecond);

// 0: the seed's keywords; 20,000 keywords.
BENCHMARK(BM_PrzygotujDane)
    ->Arg(0)
    ->Arg(20000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
