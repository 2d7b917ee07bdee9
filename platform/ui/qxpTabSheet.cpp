#include "platform/ui/qxpTabSheet.h"

TqxpTabSheet::TqxpTabSheet(QWidget* parent) : QWidget(parent) {}
