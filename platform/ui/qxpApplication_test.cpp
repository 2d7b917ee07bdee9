/*
 * Drives the error report from end to end, with a clicked button and a posted event. Since the box
 * blocks inside exec, each answer has to be queued before the event that raises it. The queued
 * action notes title and text in reports_ and clicks OK, which lets the failing call return.
 */
#include "platform/ui/qxpApplication.h"

#include "platform/ui/qxpUiTesting.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

namespace qxpApplication_test {

// Throws from its event handler whatever event it gets.
class Thrower : public QObject {
protected:
    bool event(QEvent*) override { throw std::runtime_error("zdarzenie nie powiodło się"); }
};

class DefaultErrorReport : public TqxpUiTest {
protected:
    // Queues the answer to the next error report, keeping what it showed.
    void ExpectReport() {
        qxpQueueModalAnswer(TqxpModalAnswer::Action([this](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            reports_.append(box->windowTitle() + u'|' + box->text());
            EXPECT_TRUE(qxpClickButton(window, u"OK"));
        }));
    }

    QStringList reports_;
};

TEST_F(DefaultErrorReport, ShowsTheTextOfAnExceptionLeftByAHandlerAndTheProgramGoesOn) {
    QGuiApplication::setApplicationDisplayName(QStringLiteral("ZORVIK"));
    QPushButton button(QStringLiteral("Koniec"));
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, qxpGuarded([&clicks] {
        ++clicks;
        throw std::runtime_error("Błąd zapisu ł");
    }));
    button.show();
    // The second round shows that the button still works after an exception was reported.
    for (int round = 1; round <= 2; ++round) {
        ExpectReport();
        QTest::mouseClick(&button, Qt::LeftButton);
        EXPECT_EQ(clicks, round);
    }
    EXPECT_EQ(reports_, QStringList({"ZORVIK|Błąd zapisu ł", "ZORVIK|Błąd zapisu ł"}));

    // What a handler leaves to Qt's event delivery is caught there.
    Thrower thrower;
    ExpectReport();
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // Delivers the posted event at once, through the application's notify, where the exception is
    // caught; no event loop has to run.
    QCoreApplication::sendPostedEvents(&thrower);
    ASSERT_EQ(reports_.size(), 3);
    EXPECT_EQ(reports_.back(), QStringLiteral("ZORVIK|zdarzenie nie powiodło się"));
    // The display name belongs to the whole application, so it is cleared for whatever runs next.
    QGuiApplication::setApplicationDisplayName({});
}

} // namespace qxpApplication_test
