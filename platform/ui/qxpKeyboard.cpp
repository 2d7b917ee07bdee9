/*
 * Turns key presses into button clicks and Escape into a close action, using event filters and a
 * shortcut. Each helper object is a child of the widget it serves and is deleted with it, so
 * callers have nothing to keep or free. The filter for Return sits on the application and picks
 * out its own window's buttons, while the one for list keys sits on the list alone.
 */
#include "platform/ui/qxpKeyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QWidget>

#include <utility>

namespace {

// Keypad Enter arrives with the keypad modifier set, so that flag is ignored; Return with Ctrl,
// Shift or Alt does not count.
bool enter(const QKeyEvent* aKey) {
    const int key = aKey->key();
    return (key == Qt::Key_Return || key == Qt::Key_Enter) &&
           (aKey->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Watches the key presses the application delivers, for the buttons of one
// window; it ends with the window.
class TReturnPressesButtons : public QObject {
public:
    explicit TReturnPressesButtons(QWidget* aWindow) : QObject(aWindow), window_(aWindow) {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || !(qobject_cast<QPushButton*>(button) || qobject_cast<QToolButton*>(button)))
            return false;
        // A dialog opened from the window is a window of its own, so its buttons fail the last
        // test and keep their usual handling.
        if (!enter(static_cast<QKeyEvent*>(event)) || !button->hasFocus() ||
            !button->isEnabled() || button->window() != window_)
            return false;
        button->click();
        // Ends the delivery here, so the same key does not also reach the button or its parents.
        return true;
    }

private:
    QPointer<QWidget> window_;
};

class TListKeys : public QObject {
public:
    TListKeys(QWidget* aList, QAbstractButton* aAdd, QAbstractButton* aEdit,
              QAbstractButton* aDelete)
        : QObject(aList), add_(aAdd), edit_(aEdit), delete_(aDelete) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        QAbstractButton* button = nullptr;
        // Combinations such as Ctrl+Insert go on to the list, while the Insert and Delete of the
        // keypad still count.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        if (key->key() == Qt::Key_Insert)
            button = add_;
        else if (enter(key) || key->key() == Qt::Key_F2)
            button = edit_;
        else if (key->key() == Qt::Key_Delete)
            button = delete_;
        // Null for an unrelated key and also for a button that was not given or has since been
        // deleted, as QPointer clears itself; the list then handles the key.
        if (!button)
            return false;
        // A button the window does not offer now offers no key either.
        if (button->isEnabled() && button->isVisibleTo(button->window()))
            button->click();
        return true;
    }

private:
    QPointer<QAbstractButton> add_;
    QPointer<QAbstractButton> edit_;
    QPointer<QAbstractButton> delete_;
};

} // namespace

void qxpReturnPressesButtons(QWidget* aWindow) {
    new TReturnPressesButtons(aWindow);
}

void qxpEscapeCloses(QWidget* aWindow, std::function<void()> aClose) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), aWindow);
    shortcut->setContext(Qt::WindowShortcut);
    // An empty function must be replaced before it is connected, since calling it would throw.
    if (!aClose)
        aClose = [aWindow] { aWindow->close(); };
    QObject::connect(shortcut, &QShortcut::activated, aWindow, std::move(aClose));
}

void qxpListKeys(QWidget* aList, QAbstractButton* aAdd, QAbstractButton* aEdit,
                 QAbstractButton* aDelete) {
    aList->installEventFilter(new TListKeys(aList, aAdd, aEdit, aDelete));
}
