// The program's own pictures: the section-state icons of ImageList1 and the
// arrow glyphs of the panel buttons.
#pragma once

#include <QPixmap>

class TqxpImageList;

// Fills list (16 x 16) with the images 0 filled, 1 selected, 2 required,
// 3 and 4 empty, and 5 optional.
void wypelnij_ikony_stanow(TqxpImageList& list);

// A filled arrow pointing to the given side, in a square of size pixels.
QPixmap strzalka(Qt::ArrowType side, int size);
