// What the small windows need of the main window: the program font, its
// application to a window (Tf_karta::ustawfonty) and the window itself, over
// which some of them are centred. The main window implements it.
#pragma once

#include <QFont>

class QWidget;

class TOknoGlowne {
public:
    virtual QWidget* Okno() = 0;
    virtual QFont CzcionkaProgramu() const = 0;
    virtual void ustawfonty(QWidget* container) = 0;

protected:
    ~TOknoGlowne() = default;
};

// The height of a line of text in font (the measure of "Tj").
int wysokosc_tekstu(const QFont& font);
