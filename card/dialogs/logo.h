// The splash window Tf_logo: a borderless window centred on the screen with
// the captions "Badania naukowe" and "ZORVIK" under a picture of our own (a
// card with its section tree), shown while the program starts.
#pragma once

#include <QWidget>

class QLabel;

class Tf_logo : public QWidget {
    Q_OBJECT

public:
    Tf_logo();

    // Shows the window centred on the primary screen and paints it at once.
    void Pokaz();

    QLabel* Label1; // "Badania naukowe"
    QLabel* Label2; // "ZORVIK"

protected:
    void paintEvent(QPaintEvent* event) override;
};
