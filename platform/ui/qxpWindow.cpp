/*
 * Sets or clears a window's maximized flag through a bit mask, which keeps its other state flags.
 */
#include "platform/ui/qxpWindow.h"

#include <QScreen>
#include <QWidget>

void qxpSetMaximized(QWidget* window, bool maximized) {
    if (maximized) {
        window->setGeometry(window->screen()->availableGeometry());
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
    } else {
        window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
    }
}
