// The original toolkit's view of a window's widgets, which the program's code
// is written against:
//
// - every control carries an integer Tag, 0 unless set, and a tab order
//   among its siblings;
// - every control has a class name of the toolkit ("TPanel", "TButton",
//   "TComboBox"...): a widget class of our own whose name starts with "T"
//   (TComboBoxPR, Tf_karta) is its own class name, a Qt class maps to the
//   toolkit class it stands in for;
// - a container's controls are its child widgets as the toolkit saw them:
//   a form's are those of its client area, a page control's are its pages, a
//   scroll box's are the widgets it scrolls, and the inner parts of a combo
//   box, an edit or a list are none;
// - a control is aligned to a side of its parent panel or fills it (see
//   TqxpPanel);
// - colours are numbers of the toolkit: 0x00BBGGRR.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>

class QWidget;

int qxpTag(const QWidget* control);
void qxpSetTag(QWidget* control, int tag);

// The tab order of a control among its siblings, -1 until set. Setting it
// also orders Qt's focus chain: the focusable controls inside the siblings
// that have a tab order follow one another by it (a row panel's edits come
// before those of the next row), so Tab walks them in that order.
int qxpTabOrder(const QWidget* control);
void qxpSetTabOrder(QWidget* control, int order);

QString qxpClassName(const QWidget* control);
// Whether the control's class name is name, compared without regard to case.
bool qxpIsClass(const QWidget* control, QStringView name);

QList<QWidget*> qxpControls(QWidget* container);

// Runs the resize handler of a panel or a page, or of the panel a scroll box
// scrolls, when it has one; false when there is none.
bool qxpRunResizeHandler(QWidget* control);

// Where a control sits in its parent panel.
enum TqxpAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
TqxpAlign qxpAlign(const QWidget* control);
// Sets the alignment and lets the parent panel place its controls again.
void qxpSetAlign(QWidget* control, TqxpAlign align);

// A toolkit colour number as a colour: 8388608 is navy, 255 red.
QColor qxpColor(uint32_t color);
