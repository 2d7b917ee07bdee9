// The toolkit's bitmap button ("TBitBtn"): a push button with a glyph, sized
// by its caption alone when the program font is applied.
#pragma once

#include <QPushButton>

class TqxpBitBtn : public QPushButton {
    Q_OBJECT

public:
    TqxpBitBtn(const QString& caption, QWidget* parent);
};
