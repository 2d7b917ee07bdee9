/*
 * Shows a splash picture with two captions. The captions are child labels placed once in the
 * constructor, while paintEvent draws the frame and the card straight onto the window. Both take
 * their places from kObraz, so moving that box moves the picture and the captions together.
 */
#include "card/dialogs/logo.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

namespace {

// The window's size, in pixels.
constexpr int kSzerokosc = 420;
constexpr int kWysokosc = 300;
// The picture's box: a card of three sections, in the window's top part.
constexpr QRect kObraz(150, 24, 120, 140);

} // namespace

Tf_logo::Tf_logo() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("f_logo"));
    setFixedSize(kSzerokosc, kWysokosc);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0xF4, 0xF7, 0xFB));
    setPalette(colours);

    Label1 = new QLabel(QStringLiteral("Badania naukowe"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont small(QStringLiteral("Arial"));
    small.setPixelSize(18);
    Label1->setFont(small);
    Label2 = new QLabel(QStringLiteral("ZORVIK"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    QFont large(QStringLiteral("Arial"));
    large.setPixelSize(40);
    large.setBold(true);
    Label2->setFont(large);
    QPalette navy = Label2->palette();
    navy.setColor(QPalette::WindowText, QColor(0x1F, 0x3A, 0x68));
    Label2->setPalette(navy);
    for (QLabel* label : {Label1, Label2}) {
        label->setAlignment(Qt::AlignCenter);
        // The fonts are set by now, so this yields the heights that the placing below keeps; the
        // widths give way to the window's full width, in which the text is centred.
        label->adjustSize();
    }
    // kObraz ends at y = 163 (24 + 140 - 1), so the first caption starts at 177.
    Label1->setGeometry(0, kObraz.bottom() + 14, kSzerokosc, Label1->height());
    Label2->setGeometry(0, Label1->geometry().bottom() + 6, kSzerokosc, Label2->height());
}

void Tf_logo::Pokaz() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
    raise();
    // repaint draws at once instead of queueing a paint, and processEvents then handles what the
    // window system has sent, so no running event loop is needed. Other events already queued are
    // handled here too.
    repaint();
    QCoreApplication::processEvents();
}

void Tf_logo::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter canvas(this);
    canvas.setRenderHint(QPainter::Antialiasing);
    // The frame of the window.
    canvas.setPen(QPen(QColor(0x1F, 0x3A, 0x68), 2));
    // The pen is 2 pixels wide and centred on its path, so the path lies 1 pixel inside the window
    // to keep the whole line visible.
    canvas.drawRect(rect().adjusted(1, 1, -1, -1));
    // A card with a folded corner.
    const QRect card = kObraz;
    QPolygon sheet;
    // The top right corner is cut by 24 pixels; the two lines drawn after the sheet complete the
    // fold.
    sheet << card.topLeft() << QPoint(card.right() - 24, card.top())
          << QPoint(card.right(), card.top() + 24) << card.bottomRight() << card.bottomLeft();
    canvas.setBrush(Qt::white);
    canvas.drawPolygon(sheet);
    canvas.drawLine(QPoint(card.right() - 24, card.top()), QPoint(card.right() - 24, card.top() + 24));
    canvas.drawLine(QPoint(card.right() - 24, card.top() + 24), QPoint(card.right(), card.top() + 24));
    // Its sections: a filled, a required and an optional one, as the tree
    // marks them.
    const QColor marks[] = {QColor(0x1F, 0x3A, 0x68), QColor(0xD0, 0x20, 0x20),
                            QColor(0x80, 0x80, 0x80)};
    for (int i = 0; i < 3; ++i) {
        // The rows stand at y = 64, 94 and 124, inside the card.
        const int y = card.top() + 40 + i * 30;
        // The dot is filled without an outline; the pen is set again for the line beside it.
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(marks[i]);
        canvas.drawEllipse(QPoint(card.left() + 18, y), 6, 6);
        canvas.setPen(QPen(marks[i], 3));
        canvas.drawLine(card.left() + 32, y, card.right() - 16, y);
    }
}
