// What the window tests of the search pages share: the main window with a
// stand-in of the central database started for it, the requests the
// stand-in received, typing into an edit, and the check that a page parses.
#pragma once

#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "card/services/webserwisy.h"
#include "card/services/ZegarTestSupport.h"
#include "platform/ui/qxpUiTesting.h"
#include "tools/standin/Standin.h"

#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The entry links of a list page that begin with aPrefiks, in order.
inline QStringList Linki(const QString& aHtml, const QString& aPrefiks) {
    const QRegularExpression link(QStringLiteral("href=\"(") +
                                  QRegularExpression::escape(aPrefiks) +
                                  QStringLiteral("[0-9]+)\""));
    QStringList found;
    for (const auto& m : link.globalMatch(aHtml))
        found << m.captured(1);
    return found;
}

class TSzukajTest : public TqxpUiTest {
protected:
    using Elements = std::vector<std::pair<std::string, std::string>>;

    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ustaw_katalogi(folder_.path());
        TStandinOptions options;
        options.fixtures = QX_TESTDATA_DIR "/standin";
        options.directory = true;
        zegar_.Podlacz(options);
        standin_ = std::make_unique<TStandin>(options);
        SetBrevianServiceHost(standin_->BaseUrl());
        okno_ = std::make_unique<Tf_karta>();
        okno_->resize(1200, 800);
        okno_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(okno_.get()));
    }
    void TearDown() override {
        okno_.reset();
        standin_.reset();
        SetBrevianServiceHost(kBrevianDefaultHost);
        TqxpUiTest::TearDown();
    }

    // The requests of operation aOperation the stand-in received, their
    // elements each.
    std::vector<Elements> Wyslane(const std::string& aOperation) const {
        std::vector<Elements> sent;
        for (const TStandinRequest& r : standin_->Log())
            if (r.operation == aOperation)
                sent.push_back(r.elements);
        return sent;
    }

    // The program font at aPunkty points applied to the window; the size as
    // screenshots name it ("12pt").
    QString Czcionka(int aPunkty) {
        okno_->F_Font = QFont(QStringLiteral("Arial"), aPunkty);
        okno_->ustawfonty(okno_.get());
        return QString::number(aPunkty) + QStringLiteral("pt");
    }

    static void Wpisz(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        for (QChar c : text) {
            QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
        }
    }

    // The page's HTML is a well-formed HTML document for xmllint.
    static void Parsuje(const QString& html) {
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(html.toUtf8());
        file.close();
        QProcess lint;
        lint.start(QStringLiteral("xmllint"),
                   {QStringLiteral("--html"), QStringLiteral("--noout"), file.fileName()});
        ASSERT_TRUE(lint.waitForFinished(30000));
        EXPECT_EQ(lint.exitCode(), 0);
        const QByteArray errors = lint.readAllStandardError();
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString() << html.toStdString();
    }

    QTemporaryDir folder_;
    // Tokens judged in the quarter hour they were made for, however slowly
    // the machine runs.
    TZegarTestowy zegar_;
    std::unique_ptr<TStandin> standin_;
    std::unique_ptr<Tf_karta> okno_;
};
