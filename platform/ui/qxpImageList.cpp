/*
 * Brings each pixmap to the list's width and height when it is added, without keeping its
 * proportions, so drawing needs only a bounds check.
 */
#include "platform/ui/qxpImageList.h"

#include <QPainter>

void TqxpImageList::Add(const QPixmap& image) {
    images_.push_back(
        image.size() == QSize(width_, height_)
            ? image
            : image.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void TqxpImageList::Draw(QPainter& canvas, int x, int y, int index) const {
    if (index >= 0 && index < Count())
        canvas.drawPixmap(x, y, images_[static_cast<size_t>(index)]);
}
