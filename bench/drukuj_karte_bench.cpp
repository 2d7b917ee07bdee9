// Preparing the print of a large card (Tf_karta::drukuj_karte): a doctorate
// card of 200 persons (50 in each of the four person sections of its tree),
// 100 publications with two authors each and the ten long texts (the three
// titles, the characteristics and offers in both languages, the cooperation
// and the remarks) of 20,000 characters each, stored as RTF with some bold
// and italic runs.
//
// The card is put into the built tables once; the main window (not shown)
// and the data module are made and the card loaded once. Each iteration then
// times the whole preparation: the progress window, every node of the tree
// read from the card tables through the data module, the long texts through
// the scratch edit and the RTF copy, and the print date. Nothing is printed
// or previewed. There is no peer: the goal is that a user waits seconds, not
// minutes, for the preview of the largest card; the benchmark reports the
// time and the characters of the prepared text.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTextDocument>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_folder.h"
#include "card/components/RicheditPR3.h"
#include "card/components/RtfWriter.h"
#include "card/dane/dane.h"
#include "card/dialogs/ProgressFrm.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "card/tabele/tabele_programu.h"
#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "engine/ll/text/qxllText.h"

namespace {

void ensureApplication() {
    static std::unique_ptr<QApplication> application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "drukuj_karte_bench";
        static char* argv[] = {name, nullptr};
        return std::make_unique<QApplication>(argc, argv);
    }();
}

// A SQL literal: in apostrophes, its own doubled.
std::u16string literal(const QString& aTekst) {
    return Tf_dane::literal(aTekst).toStdU16String();
}

// About 20,000 characters of Polish prose with a bold and an italic run in
// each paragraph, as RTF.
QString dlugiTekst(int aNumer) {
    QString html;
    int znaki = 0;
    for (int akapit = 0; znaki < 20000; ++akapit) {
        QString zdania;
        for (int i = 0; i < 8; ++i)
            zdania += QStringLiteral("Zdanie %1.%2 opisu pracy nad łąkami i żytem. ")
                          .arg(aNumer)
                          .arg(akapit * 8 + i);
        znaki += int(zdania.size()) + 16;
        html += QStringLiteral("<p><b>Akapit %1.</b> <i>Źródło:</i> ").arg(akapit) + zdania +
                QStringLiteral("</p>");
    }
    QTextDocument dokument;
    dokument.setHtml(html);
    return QString::fromLatin1(RtfWrite(dokument, 0, -1));
}

class TKarta {
public:
    TKarta() {
        ensureApplication();
        katalog_ = QString::fromStdString(benchTempFolder("drukuj_karte_bench"));
        const QString dane = katalog_ + QStringLiteral("/dane/");
        const QString stale = katalog_ + QStringLiteral("/dane stale/");
        QDir().mkpath(dane);
        QDir().mkpath(stale);
        {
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
            Wypelnij(*karta);
            karta->Close();
            slowniki->Close();
            sesja->Close();
            serwer->Close();
            sql->Close();
        }
        ustaw_katalogi(katalog_);
        okno_ = std::make_unique<Tf_karta>();
        dane_ = std::make_unique<Tf_dane>(*okno_);
        const auto otworz = [](TqxStateComponent* aSql, TqxBaseServerEngine* aSerwer,
                               TqxSession* aSesja, TqxDatabase* aBaza, const QString& aKatalog) {
            aSql->Open();
            aSerwer->Open();
            aSesja->Open();
            aBaza->SetAliasPath(aKatalog.toStdU16String());
            aBaza->Open();
        };
        otworz(dane_->qxSqlEngine1, dane_->qxServerEngine1, dane_->qxSession1, dane_->qxDatabase1,
               katalog_danych);
        otworz(dane_->qxSqlEngine2, dane_->qxServerEngine2, dane_->qxSession2, dane_->qxDatabase2,
               katalog_slownikow);
        dane_->PrzygotujDane();
        okno_->ProgressFrm->hide();
    }
    ~TKarta() {
        dane_->DataModuleDestroy();
        dane_.reset();
        okno_.reset();
    }

    // The preparation; the characters of the prepared text.
    int Drukuj() {
        okno_->drukuj_karte(okno_->wydruk);
        return okno_->wydruk->document()->characterCount();
    }

private:
    static void Wypelnij(TqxDatabase& aKarta) {
        std::u16string kolumny = u"rodzaj_pracy,rodzaj_zgloszenia";
        std::u16string wartosci = u"'doktorat','zakończenie'";
        for (const char16_t* kolumna :
             {u"tytul_p", u"tytul_a", u"tytul_org", u"charakterystyka_p", u"charakterystyka_a",
              u"oferta_p", u"oferta_a", u"wspolpraca_miedzynar", u"uwagi"}) {
            kolumny += u',' + std::u16string(kolumna);
            wartosci += u',' + literal(dlugiTekst(int(kolumny.size())));
        }
        aKarta.ExecQuery(u"insert into \"dane_podstawowe.dat\" (" + kolumny + u") values (" +
                         wartosci + u")");
        const char16_t* role[] = {u"autor rozprawy doktorskiej", u"promotor",
                                  u"promotor pomocniczy", u"recenzent"};
        for (int i = 1; i <= 200; ++i)
            aKarta.ExecQuery(
                u"insert into \"osoby.dat\" (id,rola,imie1,imie2,nazwisko,stopien) values (" +
                qxUtf8ToUtf16(std::to_string(i)) + u",'" + role[i % 4] + u"','Łukasz','Paweł'," +
                literal(QStringLiteral("Żółkiewski-%1").arg(i)) + u",'dr hab. inż.')");
        for (int i = 1; i <= 100; ++i) {
            const std::u16string id = qxUtf8ToUtf16(std::to_string(i));
            aKarta.ExecQuery(
                u"insert into \"publikacje.dat\" (id,rodzaj,tytul,wskaznik,Czasopismo_nazwa) "
                u"values (" +
                id + u",'artykuł'," +
                literal(QStringLiteral("{\\rtf1\\ansi Publikacja %1 o {\\b łąkach}\\par}").arg(i)) +
                u",'{\\rtf1\\ansi 12(3), s. 5-9\\par}','Roczniki Rolnicze')");
            for (int a : {i, i + 100})
                aKarta.ExecQuery(
                    u"insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (" +
                    id + u"," + qxUtf8ToUtf16(std::to_string(a)) + u")");
        }
    }

    QString katalog_;
    std::unique_ptr<Tf_karta> okno_;
    std::unique_ptr<Tf_dane> dane_;
};

void BM_drukuj_karte(benchmark::State& state) {
    static TKarta karta;
    int znaki = 0;
    for (auto _ : state)
        znaki = karta.Drukuj();
    state.counters["characters"] = znaki;
}
BENCHMARK(BM_drukuj_karte)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
