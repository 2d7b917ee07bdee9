// Helpers of the small windows.
#pragma once

#include <QPoint>
#include <cstdint>

class QDialog;
class QWidget;
class TqxpPanel;

// The client area of form: a panel without a bevel that always fills it and
// places the controls aligned in it.
TqxpPanel* obszar_klienta(QDialog* form);

// Gives control a background of a toolkit colour.
void pomaluj(QWidget* control, uint32_t colour);

// Puts window's client area at the centre of the screen or of another
// window.
void wysrodkuj_na_ekranie(QWidget* window);
void wysrodkuj_nad(QWidget* window, const QWidget* over);
