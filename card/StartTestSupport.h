// What the window tests of the whole program share: the start routine run
// as the entry runs it, with the ready window handed to the test.
#pragma once

#include "card/karta/karta.h"
#include "card/start_programu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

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
