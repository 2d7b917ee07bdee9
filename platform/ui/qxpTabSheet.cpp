/*
 * Forwards the parent to the TqxpPanel base, always with bvNone.
 */
#include "platform/ui/qxpTabSheet.h"

TqxpTabSheet::TqxpTabSheet(QWidget* parent) : TqxpPanel(parent, bvNone) {}
