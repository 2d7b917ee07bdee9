// A page of a page control (QTabWidget).
#pragma once

#include <QWidget>

class TqxpTabSheet : public QWidget {
    Q_OBJECT

public:
    explicit TqxpTabSheet(QWidget* parent = nullptr);
};
