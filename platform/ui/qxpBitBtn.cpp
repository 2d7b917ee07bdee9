/*
 * Passes caption and parent on to QPushButton and adds nothing.
 */
#include "platform/ui/qxpBitBtn.h"

TqxpBitBtn::TqxpBitBtn(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {}
