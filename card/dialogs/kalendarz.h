// The date picker "Kalendarz": a month calendar (weeks from Monday) driven
// by a month combo and a year combo that offers the years rok_min to
// rok_max. The caller sets the range and the calendar's date, shows the
// window modally and reads the date when the result is 1 ("wybierz" or a
// double click); "wróć" returns 2.
//
//   +--------------------------------+
//   | Panel2: [2015 v] [czerwiec  v] |
//   | Calendar1                      |
//   | Panel1: [wróć]       [wybierz] |
//   +--------------------------------+
#pragma once

#include <QDialog>

class QCalendarWidget;
class QPushButton;
class TOknoGlowne;
class TqxpComboBox;
class TqxpPanel;

class Tf_kalendarz : public QDialog {
    Q_OBJECT

public:
    explicit Tf_kalendarz(TOknoGlowne& glowne);

    // The years offered (1980 and 2020 after creation).
    int rok_min;
    int rok_max;

    TqxpPanel* Panel2;
    TqxpComboBox* Combo_rok;
    TqxpComboBox* Combo_miesiac;
    QCalendarWidget* Calendar1;
    TqxpPanel* Panel1;
    QPushButton* Button1;
    QPushButton* Button2;

    void FormCreate();
    void FormShow();
    void Combo_miesiacChange();
    void Combo_rokChange();
    void Calendar1DblClick();
    void Button1Click();
    void Button2Click();
    void Panel1Resize();

protected:
    void showEvent(QShowEvent* event) override;
    // Closing the window is "wróć".
    void reject() override;

private:
    // Sets the calendar to day, month and year; a day beyond the month's end
    // becomes its last day.
    void ustaw_date(int year, int month, int day);

    TOknoGlowne& glowne_;
};
