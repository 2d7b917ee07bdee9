// A page of a page control (QTabWidget): a panel without a bevel, which
// places its aligned controls and runs the resize handler its owner gives it.
#pragma once

#include "platform/ui/qxpPanel.h"

class TqxpTabSheet : public TqxpPanel {
    Q_OBJECT

public:
    explicit TqxpTabSheet(QWidget* parent = nullptr);
};
