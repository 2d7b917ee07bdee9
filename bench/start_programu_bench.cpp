// The program's start: from the main window's creation to ready, on the
// dictionaries laid out from their seed rows and with a card file to read.
// Goal: under 1 s.
//
// The program folder is laid out once, by a first start (untimed): the
// empty card tables, the ten dictionaries from the seed rows, the help
// document and "zorvik.ini", which then names the sample card file
// (testdata/karta_probna.saj, copied beside). The update stand-in runs on a
// free port and offers nothing newer.
//
// Each iteration times what the entry does between making the window and
// its message loop: the main window made (the splash shown), the data
// module made, the window shown and its first showing run to ready
// (required files, both chains opened, the update check over loopback, the
// table and server checks, the settings, the card file read by the reader,
// the data module's preparation, the fonts and the edit lengths). The
// window is then closed as "Koniec" closes it and both are destroyed
// (untimed).
//
// Reported: the time (manual time) in ms, "cpu_ms" (the thread's processor
// time) and "vs_goal" (time / 1 s).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_clock.h"
#include "bench/bench_folder.h"
#include "card/dane/dane.h"
#include "card/karta/karta.h"
#include "card/karta/karta_aktualizacja.h"
#include "card/katalogi.h"
#include "tools/standin/StandinAktualizacje.h"

namespace {

constexpr double kCelMs = 1000;

void zapisz(const QString& aSciezka, const QByteArray& aBajty) {
    QFile plik(aSciezka);
    if (!plik.open(QIODevice::WriteOnly | QIODevice::Truncate) || plik.write(aBajty) != aBajty.size())
        throw std::runtime_error("a file cannot be written: " + aSciezka.toStdString());
}

class TProgram {
public:
    TProgram() {
        const QString folder = QString::fromStdString(benchTempFolder("start_programu_bench"));
        const QString program = folder + QStringLiteral("/program/");
        const QString serwer = folder + QStringLiteral("/serwer/");
        QDir().mkpath(program);
        QDir().mkpath(serwer);
        ustaw_katalogi(program);
        // Only its presence is checked at start.
        zapisz(program + QStringLiteral("aktualizuj.exe"), "#!/bin/sh\n");
        zapisz(serwer + QStringLiteral("zorvik_version.conf"), "ZORVIK update list\r\n");
        standin_ = std::make_unique<TStandinAktualizacje>(serwer.toStdString());
        ustaw_serwer_aktualizacji(QString::fromStdString(standin_->BaseUrl()));
        // The first start lays the folder out; the card file is named after it.
        Start();
        karta_ = program + QStringLiteral("karta.saj");
        if (!QFile::copy(QStringLiteral(QX_TESTDATA_DIR "/karta_probna.saj"), karta_))
            throw std::runtime_error("the sample card file cannot be copied");
        zapisz(program + QStringLiteral("zorvik.ini"), "[Dane]\r\nPlik=" + karta_.toUtf8() + "\r\n");
        // Once more: the card is read and remembered.
        if (Start().wczytany != karta_)
            throw std::runtime_error("the card file was not read at start");
    }

    struct TWynik {
        double wall = 0;
        double cpu = 0;
        QString wczytany;
    };

    // One start to ready, then closed (untimed).
    TWynik Start() {
        TWynik wynik;
        std::unique_ptr<Tf_karta> okno;
        std::unique_ptr<Tf_dane> dane;
        {
            const TBenchTimer timer;
            okno = std::make_unique<Tf_karta>();
            dane = std::make_unique<Tf_dane>(*okno);
            okno->show();
            okno->FormShow();
            timer.Stop(wynik.wall, wynik.cpu);
        }
        if (okno->F_zakonczony || !okno->F_gotowe)
            throw std::runtime_error("the start did not reach ready");
        wynik.wczytany = okno->F_wczytany_plik;
        if (!okno->FormClose())
            throw std::runtime_error("the window did not close");
        okno->hide();
        dane.reset();
        okno.reset();
        return wynik;
    }

private:
    std::unique_ptr<TStandinAktualizacje> standin_;
    QString karta_;
};

// Made at its first use and destroyed by main, while the application and
// the engines still stand.
std::unique_ptr<TProgram> g_program;

TProgram& program() {
    if (!g_program)
        g_program = std::make_unique<TProgram>();
    return *g_program;
}

void BM_StartDoGotowosci(benchmark::State& aState) {
    TProgram& p = program();
    double wall = 0, cpu = 0;
    for (auto _ : aState) {
        const TProgram::TWynik w = p.Start();
        aState.SetIterationTime(w.wall);
        wall += w.wall;
        cpu += w.cpu;
    }
    const double n = double(aState.iterations());
    aState.counters["cpu_ms"] = cpu * 1000 / n;
    aState.counters["vs_goal"] = wall * 1000 / n / kCelMs;
}
BENCHMARK(BM_StartDoGotowosci)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

// The application lives in main's frame, so that it and the program's
// folder are gone before the exit handlers destroy what Qt and the engines
// keep in statics (a QApplication left to them crashed the process at its
// end).
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_program.reset();
    benchmark::Shutdown();
    return 0;
}
