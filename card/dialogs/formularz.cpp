/*
 * Free functions with no state of their own that give a small window its client area, a background
 * colour and its place on the screen. The centring functions read the window's size at the time of
 * the call, so a caller must size the window first.
 */
#include "card/dialogs/formularz.h"

#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpPanel.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

TqxpPanel* obszar_klienta(QDialog* form) {
    auto* client = new TqxpPanel(form, bvNone);
    client->setObjectName(QStringLiteral("Klient"));
    auto* fill = new QVBoxLayout(form);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(client);
    return client;
}

void pomaluj(QWidget* control, uint32_t colour) {
    QPalette palette = control->palette();
    palette.setColor(QPalette::Window, qxpColor(colour));
    control->setPalette(palette);
    // A child widget paints its palette's Window colour only when it fills its own background.
    control->setAutoFillBackground(true);
}

void wysrodkuj_na_ekranie(QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    // An area 1920 wide and a window 400 wide give an offset of 760.
    window->move(area.x() + (area.width() - window->width()) / 2,
                 area.y() + (area.height() - window->height()) / 2);
}

void wysrodkuj_nad(QWidget* window, const QWidget* over) {
    const QRect area = over->geometry();
    window->move(area.x() + (area.width() - window->width()) / 2,
                 area.y() + (area.height() - window->height()) / 2);
}
