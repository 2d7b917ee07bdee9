// What the window tests of every library share: one application object for
// the test executable, modal windows answered from a queue (an unanswered
// one fails the test), screenshots named after the test, and the comparison of
// a window's picture with its reviewed reference.
//
// Include it in the tests only; the executable runs under an X server.
#pragma once

#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpModalAnswers.h"
#include "platform/ui/qxpScreenshot.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QStyleFactory>
#include <QWidget>

#include <QDir>
#include <QImage>
#include <QPixmap>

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
        // The same look on every machine, whatever its desktop: one style, the
        // installed Liberation fonts, a caret that does not blink (a picture
        // of a focused edit is the same whenever it is taken).
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
        QApplication::setCursorFlashTime(0);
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

    // Compares widget's picture with the reference picture aReference (a
    // path from the source root, as "testdata/ekrany/x.png"), passing over
    // aMasks (in widget's pixels); a mismatch fails the test and leaves the
    // actual and a difference picture in <build>/screenshots. The
    // environment's QX_REWRITE_SCREENSHOTS=1 rewrites the reference instead.
    static void CompareScreenshot(QWidget* widget, const QString& aReference,
                                  const QList<QRect>& aMasks = {}) {
        CompareScreenshot(widget->grab().toImage(), aReference, aMasks);
    }
    static void CompareScreenshot(const QImage& aPicture, const QString& aReference,
                                  const QList<QRect>& aMasks = {}) {
        const QString file = QDir(QStringLiteral(QX_SOURCE_DIR)).filePath(aReference);
        QString name = aReference;
        name.replace(u'/', u'_').chop(4);
        const QString failure = qxpCompareScreenshot(
            aPicture, file, aMasks, {}, QStringLiteral(QX_SCREENSHOT_DIR), name,
            qEnvironmentVariableIntValue("QX_REWRITE_SCREENSHOTS") == 1);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
};
