/*
 * Gives the small print windows a fixed font, fits and centres them, and adds a pair of buttons
 * whose clicks end the dialog with accept or reject.
 */
#include "card/components/RicheditPR3_Okna.h"

#include <QBoxLayout>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

void czcionka_okna_wydruku(QWidget* window) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    window->setFont(font);
}

void wysrodkuj_okno_wydruku(QWidget* window) {
    // The size must be final before the centring uses it: a window 400 wide in an area 1000 wide
    // starts 300 from the area's left edge.
    window->adjustSize();
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    window->move(area.x() + (area.width() - window->width()) / 2,
                 area.y() + (area.height() - window->height()) / 2);
}

void przyciski_okna_wydruku(QDialog* form, QBoxLayout* layout, QPushButton*& ok,
                            const QString& okCaption, QPushButton*& cancel,
                            const QString& cancelCaption) {
    auto* buttons = new QHBoxLayout;
    ok = new QPushButton(okCaption, form);
    ok->setObjectName(QStringLiteral("Button1"));
    cancel = new QPushButton(cancelCaption, form);
    cancel->setObjectName(QStringLiteral("Button2"));
    ok->setDefault(true);
    ok->setAutoDefault(true);
    // Without autoDefault this button does not take over as the default when it gets the focus.
    cancel->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, form, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, form, &QDialog::reject);
}
