// The program's string grid of the person, institution and publication
// lists: cells word-wrapped, each row as high as its tallest text (growing
// and shrinking with it), non-fixed cells aligned by ColAlign. With Tag 1 it
// offers no pop-up menu; it always takes its Ctrl shortcuts.
#pragma once

#include "card/components/SiatkaPR.h"

class TStringGridPR : public TSiatkaPR {
    Q_OBJECT

public:
    explicit TStringGridPR(QWidget* parent);

    void DrawCell(QPainter& aCanvas, int aCol, int aRow, const QRect& aRect,
                  TGridDrawState aState) override;

protected:
    bool MaMenu() const override;
    bool MaSkroty() const override { return true; }
};
