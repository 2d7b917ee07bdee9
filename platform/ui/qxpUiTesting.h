// What the window tests of every library share: one application object for
// the test executable, modal windows answered from a queue (an unanswered
// one fails the test), and screenshots named after the test.
//
// Include it in the tests only; the executable runs under an X server.
#pragma once

#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpModalAnswers.h"
#include "platform/ui/qxpScreenshot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyleFactory>
#include <QWidget>

#include <memory>
#include <ostream>

// Texts in test messages as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

class TqxpUiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "qx_ui_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<TqxpApplication>(argc, argv);
        // The same look on every machine, whatever its desktop.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        qxpInstallModalAnswers(
            [](const QString& failure) { ADD_FAILURE() << failure.toStdString(); });
    }

    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<TqxpApplication> application_;
};

inline ::testing::Environment* const qxpUiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TqxpUiEnvironment);

class TqxpUiTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(qxpPendingModalAnswers(), 0u) << "answers queued for modal windows never shown";
        qxpClearModalAnswers();
    }

    // Lets the X server catch up: a top-level window resized while it was
    // being shown gets the server's notices of its earlier sizes later, and
    // each one resizes it for a moment. After this, every notice sent so far
    // has been handled, and the window has the size it was given last.
    static void SettleWindows() {
        QGuiApplication::sync();
        QCoreApplication::processEvents();
    }

    // Saves widget as <build>/screenshots/<suite>.<test>[-<suffix>].png.
    static void Screenshot(QWidget* widget, const QString& suffix = {}) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QString name = QString::fromUtf8(test->test_suite_name()) + u'.' +
                       QString::fromUtf8(test->name()).replace(u'/', u'_');
        if (!suffix.isEmpty())
            name += u'-' + suffix;
        EXPECT_TRUE(qxpSaveScreenshot(widget, QStringLiteral(QX_SCREENSHOT_DIR), name))
            << name.toStdString();
    }
};
