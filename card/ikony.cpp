/*
 * Draws the pictures at run time, with no image files. Both public functions pass a drawing
 * routine to obraz, which supplies the canvas. An icon's place in the list is its number, so the
 * order of the Add calls matters and the empty images keep the optional ring at 5.
 */
#include "card/ikony.h"

#include "platform/ui/qxpImageList.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The routine runs before this returns, so callers may capture their locals by reference.
QPixmap obraz(int size, const std::function<void(QPainter&)>& rysuj) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    rysuj(painter);
    return pixmap;
}

} // namespace

void wypelnij_ikony_stanow(TqxpImageList& list) {
    const QColor navy(0, 0, 128);
    // 0: filled, a navy tick in a pale green box.
    list.Add(obraz(16, [&](QPainter& p) {
        p.setPen(QPen(QColor(0, 128, 0), 1));
        // With the half-pixel offset the 1-pixel outline covers whole pixels, from 1 to 15, and
        // stays sharp under antialiasing.
        p.setBrush(QColor(214, 245, 214));
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
        p.setPen(QPen(navy, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({{4, 8.5}, {7, 11.5}, {12, 4.5}}));
    }));
    // 1: selected, a blue pointer.
    list.Add(obraz(16, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 90, 200));
        p.drawPolygon(QPolygonF({{4, 2}, {13, 8}, {4, 14}}));
    }));
    // 2: required, a white exclamation mark on red.
    list.Add(obraz(16, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 0, 0));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setBrush(Qt::white);
        // Bar and dot are both 2 wide from x = 7, centred on the circle's middle at 8.
        p.drawRoundedRect(QRectF(7, 3.5, 2, 6.5), 1, 1);
        p.drawEllipse(QRectF(7, 11, 2, 2));
    }));
    // 3 and 4 are not used.
    for (int i = 0; i < 2; ++i)
        list.Add(obraz(16, [](QPainter&) {}));
    // 5: optional, a grey ring.
    list.Add(obraz(16, [](QPainter& p) {
        // A pen of 2 on a circle from 3 to 13 paints one pixel to each side, so the ring reaches
        // from 2 to 14.
        p.setPen(QPen(QColor(128, 128, 128), 2));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(3, 3, 10, 10));
    }));
}

// Points are fractions of the size: a left arrow of 10 has its tip at (2, 5) and its base at x =
// 7.5 from y = 1 to 9.
QPixmap strzalka(Qt::ArrowType side, int size) {
    return obraz(size, [side, size](QPainter& p) {
        const double s = size;
        QPolygonF triangle;
        switch (side) {
        case Qt::LeftArrow:
            triangle = {{s * 0.75, s * 0.1}, {s * 0.2, s * 0.5}, {s * 0.75, s * 0.9}};
            break;
        case Qt::RightArrow:
            triangle = {{s * 0.25, s * 0.1}, {s * 0.8, s * 0.5}, {s * 0.25, s * 0.9}};
            break;
        case Qt::UpArrow:
            triangle = {{s * 0.1, s * 0.75}, {s * 0.5, s * 0.2}, {s * 0.9, s * 0.75}};
            break;
        // The down arrow, and also the result for Qt::NoArrow.
        default:
            triangle = {{s * 0.1, s * 0.25}, {s * 0.5, s * 0.8}, {s * 0.9, s * 0.25}};
            break;
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 40, 40));
        p.drawPolygon(triangle);
    });
}
