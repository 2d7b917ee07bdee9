/*
 * An event filter on the application notices a modal window as it is shown and, once the event
 * loop runs again, applies the front entry of a queue to it: a button click, a dialog result or a
 * callback. Failures end in closing the window, so that the call waiting on it returns. The free
 * functions share one filter object, created and installed by the first of them that needs it, so
 * the QApplication has to exist by then.
 */
#include "platform/ui/qxpModalAnswers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <deque>

namespace {

int boundMs = 10000;

class TqxpModalAnswerer : public QObject {
public:
    std::function<void(const QString&)> failure;
    std::deque<TqxpModalAnswer> queue;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            if (window->isWindow() && window->isModal())
                // Answered once the modal loop runs, as a user would.
                QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(window)] {
                    // The window may have been hidden or destroyed since its show event; then no
                    // answer is used up.
                    if (target && target->isVisible())
                        Answer(target);
                });
        }
        return false;
    }

private:
    static QString Describe(QWidget* window) {
        return QStringLiteral("\"%1\" (%2)")
            .arg(window->windowTitle(), QString::fromLatin1(window->metaObject()->className()));
    }

    void Fail(QWidget* window, const QString& text) {
        // Without a handler the failure goes unreported, but the window is still closed.
        if (failure)
            failure(text);
        Close(window);
    }

    static void Close(QWidget* window) {
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->done(QDialog::Rejected);
        else
            window->close();
    }

    void Answer(QWidget* window) {
        if (queue.empty()) {
            Fail(window, QStringLiteral("modal window %1 shown with no answer queued")
                             .arg(Describe(window)));
            return;
        }
        // The entry leaves the queue before it is applied: a click or action may open another
        // modal window, whose nested loop runs Answer again and must find the following entry at
        // the front.
        TqxpModalAnswer next = std::move(queue.front());
        queue.pop_front();
        if (const QString* caption = std::get_if<QString>(&next.answer)) {
            if (!qxpClickButton(window, *caption)) {
                Fail(window, QStringLiteral("modal window %1 has no button \"%2\"")
                                 .arg(Describe(window), *caption));
                return;
            }
        } else if (const int* result = std::get_if<int>(&next.answer)) {
            if (auto* dialog = qobject_cast<QDialog*>(window))
                dialog->done(*result);
            else
                Fail(window, QStringLiteral("modal window %1 is no dialog to give a result")
                                 .arg(Describe(window)));
        } else {
            std::get<std::function<void(QWidget*)>>(next.answer)(window);
        }
        const QString description = Describe(window);
        // The bound counts from the return of the click or action, so time spent in a modal window
        // opened by it is not included. The timer is not cancelled when the window closes; the
        // checks make it do nothing then.
        QTimer::singleShot(boundMs, this, [this, target = QPointer<QWidget>(window), description] {
            if (target && target->isVisible() && target->isModal())
                Fail(target, QStringLiteral("modal window %1 still open after "
                                            "its answer")
                                 .arg(description));
        });
    }
};

TqxpModalAnswerer* answerer() {
    static QPointer<TqxpModalAnswerer> instance;
    if (!instance) {
        instance = new TqxpModalAnswerer;
        // The application owns the filter. When it is destroyed the QPointer turns null, and the
        // next call makes a new filter with an empty queue and no handler.
        instance->setParent(qApp);
        qApp->installEventFilter(instance);
    }
    return instance;
}

} // namespace

int qxpModalAnswerBound() {
    return boundMs;
}

void qxpSetModalAnswerBound(int milliseconds) {
    boundMs = milliseconds;
}

void qxpInstallModalAnswers(std::function<void(const QString&)> failure) {
    answerer()->failure = std::move(failure);
}

std::function<void(const QString&)>
qxpSetModalFailureHandler(std::function<void(const QString&)> failure) {
    return std::exchange(answerer()->failure, std::move(failure));
}

void qxpQueueModalAnswer(TqxpModalAnswer answer) {
    answerer()->queue.push_back(std::move(answer));
}

size_t qxpPendingModalAnswers() {
    return answerer()->queue.size();
}

void qxpClearModalAnswers() {
    answerer()->queue.clear();
}

bool qxpClickButton(QWidget* window, QStringView caption) {
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        // The marks are removed from the button's text only, so "&Tak" is found by "Tak" but not
        // by "&Tak". Of several matches the first is clicked.
        if (button->isVisible() && button->isEnabled() &&
            QString(button->text()).remove(u'&') == caption) {
            button->click();
            return true;
        }
    }
    return false;
}
