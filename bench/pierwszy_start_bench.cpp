// The first start's layout: the program's start to its ready window through
// the start routine its entry runs, on a fresh folder and on the folder that
// start left, side by side (start_programu_bench times the window's own part
// of a later start, with a card file read). Offscreen, with the update
// stand-in answering (it offers nothing):
//
//   FirstStart: a fresh program folder (the updater alone): the first start
//     lays out the 21 tables, the help document and the settings, then opens
//     the card and the dictionaries and shows the empty card.
//   LaterStart: the folder a first start left: the tables opened as they are.
//
// Each iteration times the start routine from its call to the moment the
// main window reports itself ready (the message loop running, nothing modal
// open); preparing the folder and closing the window are not timed. There
// is no peer: the goal is a start the user does not wait for.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "bench/bench_folder.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "card/karta/karta_aktualizacja.h"
#include "card/start_programu.h"
#include "tools/standin/StandinAktualizacje.h"

namespace {

// The update stand-in with an empty version list in both folders, and the
// single-instance lock in the benchmark's own folder.
class TOtoczenie {
public:
    TOtoczenie() {
        const QString korzen = QString::fromStdString(benchTempFolder("pierwszy_start_bench"));
        const QString serwer = korzen + QStringLiteral("/serwer");
        QDir().mkpath(serwer + QStringLiteral("/test"));
        for (const char* folder : {"/", "/test/"}) {
            QFile lista(serwer + QLatin1String(folder) + QStringLiteral("zorvik_version.conf"));
            if (!lista.open(QIODevice::WriteOnly))
                std::abort();
            lista.write("ZORVIK update list\r\n");
        }
        QDir().mkpath(korzen + QStringLiteral("/run"));
        qputenv("XDG_RUNTIME_DIR", (korzen + QStringLiteral("/run")).toLocal8Bit());
        standin_ = std::make_unique<TStandinAktualizacje>(serwer.toStdString());
        ustaw_serwer_aktualizacji(QString::fromStdString(standin_->BaseUrl()));
        program_ = korzen + QStringLiteral("/program");
    }

    // An empty program folder beside the updater.
    void Nowy() const {
        QDir(program_).removeRecursively();
        QDir().mkpath(program_);
        if (!QFile::copy(QStringLiteral(QX_AKTUALIZUJ_EXE),
                         program_ + QStringLiteral("/aktualizuj.exe")))
            std::abort();
        ustaw_katalogi(program_);
    }

    // The start routine to the ready window, in seconds; the window is then
    // closed as "Koniec" closes it.
    static double Start() {
        QElapsedTimer zegar;
        double sekundy = -1;
        // Polled from the message loop until the window is ready.
        std::function<void()> czekaj = [&] {
            Tf_karta* okno = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* k = qobject_cast<Tf_karta*>(w))
                    okno = k;
            if (!okno || !okno->F_gotowe || QApplication::activeModalWidget()) {
                QTimer::singleShot(1, czekaj);
                return;
            }
            sekundy = double(zegar.nsecsElapsed()) / 1e9;
            okno->F_zapisane = true;
            okno->Koniec1Click();
            QCoreApplication::exit(0);
        };
        QTimer::singleShot(0, czekaj);
        zegar.start();
        start_programu({QStringLiteral("zorvik")});
        if (sekundy < 0)
            std::abort(); // the start was refused
        return sekundy;
    }

private:
    std::unique_ptr<TStandinAktualizacje> standin_;
    QString program_;
};

// Made at its first use and destroyed by main, while the application and
// the engines still stand.
std::unique_ptr<TOtoczenie> g_otoczenie;

TOtoczenie& otoczenie() {
    if (!g_otoczenie)
        g_otoczenie = std::make_unique<TOtoczenie>();
    return *g_otoczenie;
}

void BM_FirstStart(benchmark::State& state) {
    TOtoczenie& o = otoczenie();
    for (auto _ : state) {
        o.Nowy();
        state.SetIterationTime(o.Start());
    }
}
BENCHMARK(BM_FirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LaterStart(benchmark::State& state) {
    TOtoczenie& o = otoczenie();
    o.Nowy();
    o.Start();
    for (auto _ : state)
        state.SetIterationTime(o.Start());
}
BENCHMARK(BM_LaterStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// The application lives in main's frame, so that it and the environment are
// gone before the exit handlers destroy what Qt and the engines keep in
// statics (a QApplication left to them crashed the process at its end).
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    g_otoczenie.reset();
    benchmark::Shutdown();
    return 0;
}
