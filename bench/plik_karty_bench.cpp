// Saving a card as a card file and reading it back, on a card of 200
// persons, 100 publications (each with two authors) and ten texts of 20,000
// characters (the header's nine long texts and one abstract). Goal: each
// under 200 ms.
//
// BM_ZapisKarty times the whole save (zapisz_karte): the eight card tables
// closed, the version rows written, the card chain's server engine closed,
// the eleven members archived into a new file, checked and read back against
// their CRCs, renamed over the card file with the folder synced, and the
// engine and the tables opened again. "archive_ms" is the archive steps
// alone (zapisz_archiwum_karty) on the same table files, and "zlib_ms" what
// zlib alone takes to compress the same eleven files' bytes in memory at the
// default level, once each (the floor of what adding eleven members costs).
//
// BM_WczytanieKarty times the reader (wczytaj_plik): the members extracted
// into a private folder, opened by the reader's own engine chain and copied
// by column name into the live tables in one transaction, the tables opened
// again. The rows read back are counted before timing.
//
// Reported: each step's time (manual time) in ms beside the goal of 200 ms
// ("vs_goal": time / 200 ms).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "card/dane/dane.h"
#include "card/plik/eksport.h"
#include "card/plik/import.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "card/tabele/stale.h"
#include "card/tabele/tabele_programu.h"
#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "engine/db/qxdbTable.h"
#include "engine/ll/text/qxllText.h"

namespace {

constexpr double kCelMs = 200;
constexpr int kOsoby = 200;
constexpr int kPublikacje = 100;
constexpr int kDlugosc = 20000;

void aplikacja() {
    static std::unique_ptr<QApplication> application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "plik_karty_bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv);
    }();
}

// A Polish text of aDlugosc characters.
std::u16string tekst(int aNr, int aDlugosc) {
    static const std::u16string zdanie =
        u"Zażółć gęślą jaźń: badanie właściwości łąk i pól uprawnych w regionie łódzkim. ";
    std::u16string wynik = u"Tekst " + qxUtf8ToUtf16(std::to_string(aNr)) + u". ";
    while (wynik.size() < size_t(aDlugosc))
        wynik += zdanie;
    wynik.resize(size_t(aDlugosc));
    return wynik;
}

// The program folder with the card tables filled, the window and the data
// module with the card chain open and the eight tables open.
class TKarta {
public:
    TKarta() {
        aplikacja();
        const QString folder = QString::fromStdString(benchTempFolder("plik_karty_bench"));
        ustaw_katalogi(folder);
        QDir().mkpath(katalog_danych);
        QDir().mkpath(katalog_slownikow);
        okno_ = std::make_unique<Tf_karta>();
        dane_ = std::make_unique<Tf_dane>(*okno_);
        Tf_dane& d = *dane_;
        d.qxSqlEngine1->Open();
        d.qxServerEngine1->Open();
        d.qxSession1->Open();
        d.qxDatabase1->SetAliasPath(katalog_danych.toStdU16String());
        UtworzTabeleKarty(*d.qxDatabase1);
        d.qxDatabase1->Open();
        Wypelnij();
        for (TqxTable* t : Osiem())
            t->Open();
        plik_ = folder + QStringLiteral("/karta.saj");
        import_ = std::make_unique<Tf_import>(*okno_, *dane_);
    }
    ~TKarta() {
        import_.reset();
        dane_->DataModuleDestroy();
        for (TqxStateComponent* c : {static_cast<TqxStateComponent*>(dane_->qxDatabase1),
                                     static_cast<TqxStateComponent*>(dane_->qxSession1),
                                     static_cast<TqxStateComponent*>(dane_->qxServerEngine1),
                                     dane_->qxSqlEngine1})
            c->Close();
    }

    std::vector<TqxTable*> Osiem() const {
        Tf_dane& d = *dane_;
        return {d.t_dane_podstawowe, d.t_jezyki,  d.t_kbn,        d.t_slowa_kluczowe,
                d.t_specjalnosci,    d.t_osoby,   d.t_instytucje, d.t_publikacje};
    }

    // One save; its time in seconds.
    double Zapisz() {
        const auto od = std::chrono::steady_clock::now();
        if (!zapisz_karte(*okno_, *dane_, plik_))
            throw std::runtime_error("the save failed");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - od).count();
    }

    // The archive steps alone, the engine closed meanwhile (untimed).
    double Archiwum() {
        for (TqxTable* t : Osiem())
            t->Close();
        dane_->qxServerEngine1->Close();
        const auto od = std::chrono::steady_clock::now();
        zapisz_archiwum_karty(katalog_danych, plik_);
        const double czas =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - od).count();
        dane_->qxServerEngine1->Open();
        for (TqxTable* t : Osiem())
            t->Open();
        return czas;
    }

    // zlib alone on the eleven files' bytes, read beforehand.
    double Zlib() {
        std::vector<QByteArray> pliki;
        for (std::u16string_view n : tabele_karty) {
            QFile f(katalog_danych + QString::fromUtf16(n.data(), qsizetype(n.size())));
            if (!f.open(QIODevice::ReadOnly))
                throw std::runtime_error("a table file cannot be read");
            pliki.push_back(f.readAll());
        }
        const auto od = std::chrono::steady_clock::now();
        for (const QByteArray& p : pliki) {
            uLongf dlugosc = compressBound(uLong(p.size()));
            std::vector<Bytef> wynik(dlugosc);
            compress2(wynik.data(), &dlugosc, reinterpret_cast<const Bytef*>(p.data()),
                      uLong(p.size()), Z_DEFAULT_COMPRESSION);
            benchmark::DoNotOptimize(wynik.data());
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - od).count();
    }

    // One read of the card file; its time in seconds.
    double Wczytaj() {
        const auto od = std::chrono::steady_clock::now();
        if (!import_->wczytaj_plik(plik_))
            throw std::runtime_error("the read failed");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - od).count();
    }

    int Wiersze(const char16_t* aTabela) {
        TqxOwnedComponent<TqxQuery> z(new TqxQuery(nullptr));
        z->SetDatabase(dane_->qxDatabase1);
        z->SetSQL((u"select count(*) from \"" + std::u16string(aTabela) + u"\"").c_str());
        z->Open();
        return z->Fields(0)->AsInteger();
    }

private:
    void Wypelnij() {
        TqxDatabase& baza = *dane_->qxDatabase1;
        const auto tabela = [&baza](const char16_t* aNazwa) {
            TqxOwnedComponent<TqxTable> t(new TqxTable(nullptr));
            t->SetDatabase(&baza);
            t->SetTableName(aNazwa);
            t->Open();
            return t;
        };
        {
            auto t = tabela(u"dane_podstawowe.dat");
            t->Append();
            t->FieldByName(u"rodzaj_pracy")->SetAsString(u"doktorat");
            t->FieldByName(u"rodzaj_zgloszenia")->SetAsString(u"zakończenie");
            int nr = 0;
            for (const char16_t* kolumna :
                 {u"tytul_p", u"tytul_a", u"tytul_org", u"charakterystyka_p", u"charakterystyka_a",
                  u"oferta_p", u"oferta_a", u"wspolpraca_miedzynar", u"uwagi"})
                t->FieldByName(kolumna)->SetAsString(tekst(++nr, kDlugosc));
            t->Post();
        }
        {
            auto t = tabela(u"osoby.dat");
            for (int i = 1; i <= kOsoby; ++i) {
                t->Append();
                t->FieldByName(u"id")->SetAsInteger(i);
                t->FieldByName(u"rola")->SetAsString(i == 1 ? u"autor rozprawy doktorskiej"
                                                            : u"wykonawca");
                t->FieldByName(u"imie1")->SetAsString(u"Łucja");
                t->FieldByName(u"nazwisko")
                    ->SetAsString(u"Żółkiewska-" + qxUtf8ToUtf16(std::to_string(i)));
                t->FieldByName(u"stopien")->SetAsString(u"dr hab. inż.");
                t->FieldByName(u"miejsce_pracy")->SetAsString(u"Politechnika Łódzka");
                t->FieldByName(u"email_kontaktowy")->SetAsString(u"osoba@example.invalid");
                t->Post();
            }
        }
        {
            auto t = tabela(u"publikacje.dat");
            for (int i = 1; i <= kPublikacje; ++i) {
                t->Append();
                t->FieldByName(u"id")->SetAsInteger(i);
                t->FieldByName(u"rodzaj")->SetAsString(u"artykuł w czasopiśmie");
                t->FieldByName(u"tytul")->SetAsString(tekst(100 + i, 200));
                t->FieldByName(u"rok")->SetAsString(u"2014");
                if (i == 1)
                    t->FieldByName(u"streszczenie_p")->SetAsString(tekst(10, kDlugosc));
                t->Post();
            }
        }
        for (int i = 1; i <= kPublikacje; ++i)
            for (int a = 0; a < 2; ++a)
                baza.ExecQuery(qxUtf8ToUtf16(
                    "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (" +
                    std::to_string(i) + "," + std::to_string(1 + (2 * i + a) % kOsoby) + ")"));
        baza.ExecQuery(u"insert into \"instytucje.dat\" (id,nazwa_1) values (1,'Politechnika')");
        baza.ExecQuery(
            u"insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (1,'wykonująca')");
        baza.ExecQuery(u"insert into \"kbn.dat\" (ID_QIM,nazwa) values (3,'chemia')");
    }

    std::unique_ptr<Tf_karta> okno_;
    std::unique_ptr<Tf_dane> dane_;
    std::unique_ptr<Tf_import> import_;
    QString plik_;
};

TKarta& karta() {
    static TKarta k;
    return k;
}

void BM_ZapisKarty(benchmark::State& aState) {
    TKarta& k = karta();
    k.Zapisz();
    double razem = 0, archiwum = 0, zlib = 0;
    for (auto _ : aState) {
        const double czas = k.Zapisz();
        aState.SetIterationTime(czas);
        razem += czas;
        archiwum += k.Archiwum();
        zlib += k.Zlib();
    }
    const double n = double(aState.iterations());
    aState.counters["archive_ms"] = archiwum * 1000 / n;
    aState.counters["zlib_ms"] = zlib * 1000 / n;
    aState.counters["vs_goal"] = razem * 1000 / n / kCelMs;
}
BENCHMARK(BM_ZapisKarty)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WczytanieKarty(benchmark::State& aState) {
    TKarta& k = karta();
    k.Zapisz();
    k.Wczytaj();
    if (k.Wiersze(u"osoby.dat") != kOsoby || k.Wiersze(u"publikacje.dat") != kPublikacje ||
        k.Wiersze(u"autorzy_publikacji.dat") != 2 * kPublikacje) {
        aState.SkipWithError("the card read back differs");
        return;
    }
    double razem = 0;
    for (auto _ : aState) {
        const double czas = k.Wczytaj();
        aState.SetIterationTime(czas);
        razem += czas;
    }
    aState.counters["vs_goal"] = razem * 1000 / double(aState.iterations()) / kCelMs;
}
BENCHMARK(BM_WczytanieKarty)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
