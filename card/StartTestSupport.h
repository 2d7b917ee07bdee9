// What the window tests of the whole program share: the start routine run
// as the entry runs it, with the ready window handed to the test.
#pragma once

#include "card/karta/karta.h"
#include "card/start_programu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>

#include <functional>
#include <memory>

// The start routine with aParametry (the program file first); once the
// message loop runs, aGotowe is given the ready window, and the window is
// then closed as "Koniec" closes it. True when the loop ran.
inline bool uruchom_program(const QStringList& aParametry,
                            const std::function<void(Tf_karta&)>& aGotowe = {}) {
    // The waiting outlives this call in the timer's queue: it shares its
    // state and stops once the start routine has returned.
    struct TStan {
        bool ready = false;
        bool done = false;
        std::function<void(Tf_karta&)> gotowe;
    };
    auto stan = std::make_shared<TStan>();
    stan->gotowe = aGotowe;
    struct TCzekaj {
        std::shared_ptr<TStan> stan;
        void operator()() const {
            if (stan->done)
                return;
            Tf_karta* window = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* k = qobject_cast<Tf_karta*>(w))
                    window = k;
            // Until the window is ready and nothing modal is open.
            if (!window || !window->F_gotowe || QApplication::activeModalWidget()) {
                QTimer::singleShot(10, *this);
                return;
            }
            stan->done = stan->ready = true;
            if (stan->gotowe)
                stan->gotowe(*window);
            if (window->isVisible())
                window->Koniec1Click();
            // A window kept open by its questions ends the loop all the
            // same.
            QCoreApplication::exit(0);
        }
    };
    QTimer::singleShot(0, TCzekaj{stan});
    EXPECT_EQ(start_programu(QStringList{QStringLiteral("zorvik")} + aParametry), 0);
    stan->done = true;
    return stan->ready;
}

// The program started in a child process (this test program, running
// Start.ChildStoresASectionAndWaitsToBeKilled) on program folder aFolder
// with the update server at aAktualizacje: it reads its remembered card,
// stores the filling person's surname "Zachowana-Żółć" and is killed at
// once with SIGKILL. True when the store was made and the child killed.
inline bool zapisz_i_zabij(const QString& aFolder, const QString& aAktualizacje) {
    QProcess dziecko;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child's own temporary folders (its fixture's) made in one of ours:
    // killed, it cannot remove them itself.
    QTemporaryDir tymczasowe;
    env.insert(QStringLiteral("TMPDIR"), tymczasowe.path());
    env.insert(QStringLiteral("ZORVIK_TEST_DZIECKO"), aFolder);
    env.insert(QStringLiteral("ZORVIK_AKTUALIZACJE"), aAktualizacje);
    // The child runs its one test whatever share of the tests this one runs.
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    env.remove(QStringLiteral("GTEST_OUTPUT"));
    dziecko.setProcessEnvironment(env);
    dziecko.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=Start.ChildStoresASectionAndWaitsToBeKilled")});
    if (!dziecko.waitForStarted(30000))
        return false;
    QByteArray wyjscie;
    while (!wyjscie.contains("zapisane\n") && dziecko.state() == QProcess::Running &&
           dziecko.waitForReadyRead(120000))
        wyjscie += dziecko.readAllStandardOutput();
    if (!wyjscie.contains("zapisane\n")) {
        ADD_FAILURE() << wyjscie.toStdString() << dziecko.readAllStandardError().toStdString();
        dziecko.kill();
        dziecko.waitForFinished(60000);
        return false;
    }
    ::kill(pid_t(dziecko.processId()), SIGKILL);
    return dziecko.waitForFinished(60000) && dziecko.exitStatus() == QProcess::CrashExit;
}
