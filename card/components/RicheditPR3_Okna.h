// What the small windows of the printable rich edit share: their design
// font, their placement and their two buttons.
#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QPushButton;
class QWidget;

// The design font (the program font is not applied to these windows).
void czcionka_okna_wydruku(QWidget* window);

// Sizes window to its content and puts it at the centre of its screen.
void wysrodkuj_okno_wydruku(QWidget* window);

// Adds the row of the OK button (the default: Return clicks it) and the
// Cancel button (as Escape), centred, to layout.
void przyciski_okna_wydruku(QDialog* form, QBoxLayout* layout, QPushButton*& ok,
                            const QString& okCaption, QPushButton*& cancel,
                            const QString& cancelCaption);
