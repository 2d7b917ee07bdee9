/*
 * Runs a two-button dialog through exec() once for each row of a table, which covers the three
 * kinds of answer and the three failures, and compares the dialog's result and the failure text
 * collected on the way.
 */
#include "platform/ui/qxpModalAnswers.h"

#include "platform/ui/qxpUiTesting.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

#include <optional>

namespace qxpModalAnswers_test {

// A dialog whose buttons "Tak" and "Nie" end it with 1 and 2.
class TwoButtons : public QDialog {
public:
    // The class has no Q_OBJECT, so its meta-object is that of its base; this is why the expected
    // failure text says QDialog.
    TwoButtons() {
        setWindowTitle(QStringLiteral("Pytanie"));
        auto* layout = new QHBoxLayout(this);
        for (int result : {1, 2}) {
            auto* button =
                new QPushButton(result == 1 ? QStringLiteral("&Tak") : QStringLiteral("Nie"), this);
            connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
            layout->addWidget(button);
        }
    }
};

class ModalAnswers : public TqxpUiTest {};

TEST_F(ModalAnswers, EachKindOfAnswerEndsTheModalCallAndMissingOnesFail) {
    // Rows that fail expect the result 0, QDialog::Rejected, since a failure closes the dialog
    // that way.
    const struct {
        const char* name;
        std::optional<TqxpModalAnswer> answer;
        int result;
        const char* failure; // part of the failure's text, nullptr for none
    } cases[] = {
        {"caption", TqxpModalAnswer::Button(QStringLiteral("Nie")), 2, nullptr},
        {"caption without its mark", TqxpModalAnswer::Button(QStringLiteral("Tak")), 1, nullptr},
        {"result", TqxpModalAnswer::Result(7), 7, nullptr},
        {"action", TqxpModalAnswer::Action([](QWidget* w) { qxpClickButton(w, u"Tak"); }), 1,
         nullptr},
        {"nothing queued", std::nullopt, 0, "\"Pytanie\" (QDialog) shown with no answer"},
        {"unknown caption", TqxpModalAnswer::Button(QStringLiteral("Może")), 0,
         "has no button \"Może\""},
        {"action leaving it open", TqxpModalAnswer::Action([](QWidget*) {}), 0,
         "still open after its answer"},
    };
    const int bound = qxpModalAnswerBound();
    // The last row has to wait for the bound to run out; 50 ms spares it the usual ten seconds.
    // The bound is shared by the whole process, so the old one is put back at the end.
    qxpSetModalAnswerBound(50);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList failures;
        const auto previous = qxpSetModalFailureHandler(
            [&failures](const QString& failure) { failures.append(failure); });
        // The answer must be queued before exec(), which does not return until the dialog has been
        // ended.
        if (c.answer)
            qxpQueueModalAnswer(*c.answer);
        TwoButtons dialog;
        EXPECT_EQ(dialog.exec(), c.result);
        // The handler refers to the local list, so it must be replaced before that list goes out
        // of scope.
        qxpSetModalFailureHandler(previous);
        if (c.failure) {
            ASSERT_EQ(failures.size(), 1);
            EXPECT_TRUE(failures.front().contains(QString::fromUtf8(c.failure)))
                << failures.front().toStdString();
        } else {
            EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
        }
    }
    qxpSetModalAnswerBound(bound);
}

} // namespace qxpModalAnswers_test
