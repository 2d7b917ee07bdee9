// The keys a user of a desktop program expects of a window, in one place
// rather than in every page:
//
// - Return and keypad Enter press the focused push or tool button of a
//   window (a main window's buttons ignore them otherwise; only Space
//   would press them);
// - Escape closes a window as its close button does;
// - a list answers Insert (add), Return or F2 (edit the current entry) and
//   Delete (delete it), as its tool buttons do.
#pragma once

#include <functional>

class QAbstractButton;
class QWidget;

// Return and Enter on a focused push or tool button of aWindow press it,
// also on buttons made after this call. Other controls keep their own
// meaning of Return.
void qxpReturnPressesButtons(QWidget* aWindow);

// Escape anywhere in aWindow runs aClose (by default the window's close()).
void qxpEscapeCloses(QWidget* aWindow, std::function<void()> aClose = {});

// The keys of a list: Insert presses aAdd, Return, Enter and F2 press
// aEdit, Delete presses aDelete; a null button leaves its key alone, and a
// disabled or hidden one takes the key and does nothing.
void qxpListKeys(QWidget* aList, QAbstractButton* aAdd, QAbstractButton* aEdit,
                 QAbstractButton* aDelete);
