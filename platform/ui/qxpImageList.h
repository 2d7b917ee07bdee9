// An image list of the toolkit: images of one size, drawn by their index.
#pragma once

#include <QPixmap>

#include <vector>

class QPainter;

class TqxpImageList {
public:
    TqxpImageList(int width, int height) : width_(width), height_(height) {}

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Count() const { return static_cast<int>(images_.size()); }
    // Appends an image, scaled to the list's size when it differs.
    void Add(const QPixmap& image);
    // Draws image index with its top left corner at (x, y); an index outside
    // the list (-1 is "no image") draws nothing.
    void Draw(QPainter& canvas, int x, int y, int index) const;

private:
    int width_;
    int height_;
    std::vector<QPixmap> images_;
};
