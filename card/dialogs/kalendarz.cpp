/*
 * Lets the user pick a date from a month calendar steered by two combos. The calendar's selected
 * date is the state they share: a combo's handler reads it, replaces the month or the year and
 * writes it back through ustaw_date. The two buttons only end the dialog with a result. FormShow
 * fills the combos and matches them to the date at each show, so the range and the date must be
 * set before the window is shown.
 */
#include "card/dialogs/kalendarz.h"

#include "card/dialogs/formularz.h"
#include "card/dialogs/okno_glowne.h"
#include "card/dialogs/wiadomosc.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpPanel.h"

#include <QCalendarWidget>
#include <QPushButton>

#include <algorithm>

Tf_kalendarz::Tf_kalendarz(TOknoGlowne& glowne)
    : QDialog(glowne.Okno()), rok_min(1980), rok_max(2020), glowne_(glowne) {
    setObjectName(QStringLiteral("f_kalendarz"));
    setWindowTitle(QStringLiteral("Kalendarz"));
    resize(240, 240);
    TqxpPanel* client = obszar_klienta(this);

    Panel2 = new TqxpPanel(client, bvNone);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->resize(100, 33);
    qxpSetAlign(Panel2, alTop);
    Combo_rok = new TqxpComboBox(Panel2);
    Combo_rok->setObjectName(QStringLiteral("Combo_rok"));
    Combo_rok->setGeometry(4, 4, 80, 25);
    Combo_miesiac = new TqxpComboBox(Panel2);
    Combo_miesiac->setObjectName(QStringLiteral("Combo_miesiac"));
    Combo_miesiac->setGeometry(86, 4, 120, 25);
    Combo_miesiac->addItems({"styczeń", "luty", "marzec", "kwiecień", "maj", "czerwiec", "lipiec",
                             "sierpień", "wrzesień", "październik", "listopad", "grudzień"});

    Calendar1 = new QCalendarWidget(client);
    Calendar1->setObjectName(QStringLiteral("Calendar1"));
    Calendar1->setLocale(QLocale(QLocale::Polish, QLocale::Poland));
    Calendar1->setFirstDayOfWeek(Qt::Monday);
    Calendar1->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // The combos choose the month and the year.
    Calendar1->setNavigationBarVisible(false);
    // The calendar is placed by hand, not aligned, because FormShow gives it a size from its own
    // hint and then fits the window around it.
    Calendar1->move(0, Panel2->height());

    Panel1 = new TqxpPanel(client, bvNone);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->resize(100, 41);
    qxpSetAlign(Panel1, alBottom);
    Button1 = new QPushButton(QStringLiteral("wróć"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(4, 8, 75, 25);
    Button2 = new QPushButton(QStringLiteral("wybierz"), Panel1);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(100, 8, 75, 25);
    // Return in a combo chooses the shown date, never "wróć".
    Button2->setDefault(true);
    Panel1->OnResize = qxpGuarded([this] { Panel1Resize(); });

    // The signal activated comes only from a choice by the user, so setCurrentIndex in FormShow
    // does not run these handlers.
    connect(Combo_miesiac, &QComboBox::activated, this,
            qxpGuarded([this] { Combo_miesiacChange(); }));
    connect(Combo_rok, &QComboBox::activated, this, qxpGuarded([this] { Combo_rokChange(); }));
    // Qt sends activated for Return in the calendar as well as for a double click.
    connect(Calendar1, &QCalendarWidget::activated, this,
            qxpGuarded([this] { Calendar1DblClick(); }));
    connect(Button1, &QPushButton::clicked, this, qxpGuarded([this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, qxpGuarded([this] { Button2Click(); }));
    FormCreate();
}

void Tf_kalendarz::FormCreate() {
    rok_min = 1980;
    rok_max = 2020;
}

// The first of the month is checked before anything changes, so an impossible year or month leaves
// the date as it was. The day is then limited to the month: day 31 for February 2015 becomes 28,
// and adding 27 days to the first gives 28 February.
void Tf_kalendarz::ustaw_date(int year, int month, int day) {
    const QDate first(year, month, 1);
    if (!first.isValid())
        return;
    Calendar1->setSelectedDate(first.addDays(std::clamp(day, 1, first.daysInMonth()) - 1));
}

void Tf_kalendarz::Combo_miesiacChange() {
    const QDate date = Calendar1->selectedDate();
    // The index counts from 0, the month from 1. Without a selection the index is -1, which makes
    // month 0, and ustaw_date ignores it.
    ustaw_date(date.year(), Combo_miesiac->currentIndex() + 1, date.day());
}

void Tf_kalendarz::Combo_rokChange() {
    bool number = false;
    const int year = Combo_rok->currentText().toInt(&number);
    const QDate date = Calendar1->selectedDate();
    if (number)
        ustaw_date(year, date.month(), date.day());
}

void Tf_kalendarz::Calendar1DblClick() {
    Button2Click();
}

void Tf_kalendarz::Button1Click() {
    done(mrCancel);
}

void Tf_kalendarz::Button2Click() {
    done(mrOk);
}

// QDialog would end with 0 here; mrCancel makes Escape and closing the window give the same result
// as Button1.
void Tf_kalendarz::reject() {
    done(mrCancel);
}

void Tf_kalendarz::showEvent(QShowEvent* event) {
    qxpGuarded([this] { FormShow(); })();
    QDialog::showEvent(event);
}

void Tf_kalendarz::FormShow() {
    // The window can be shown more than once with another range, so the old years go first, or
    // they would be listed twice.
    Combo_rok->clear();
    for (int year = rok_min; year <= rok_max; ++year)
        Combo_rok->addItem(QString::number(year));

    // The fonts come before all the measuring, as the sizes below follow from them.
    glowne_.ustawfonty(this);
    const QFontMetrics canvas(glowne_.CzcionkaProgramu());
    // The 8 pixels are 4 above the combos, which stand at y = 4, and 4 below.
    Panel2->SetClientHeight(std::max(Combo_rok->height(), Combo_miesiac->height()) + 8);
    Combo_rok->setGeometry(Combo_rok->x(), 4, canvas.horizontalAdvance(QStringLiteral("1999")) + 48,
                           Combo_rok->height());
    Combo_miesiac->setGeometry(Combo_rok->x() + Combo_rok->width() + 2, 4,
                               canvas.horizontalAdvance(QStringLiteral("październik")) + 48,
                               Combo_miesiac->height());
    Panel1->SetClientHeight(std::max(Button1->height(), Button2->height()) + 16);
    // The calendar takes the size its font needs, at least as wide as the
    // combos.
    const QSize calendar = Calendar1->sizeHint();
    // QRect::right() is the last pixel inside, so 1 is added to turn it into a width.
    Calendar1->setGeometry(0, Panel2->Height(),
                           std::max(calendar.width(), Combo_miesiac->geometry().right() + 1),
                           calendar.height());
    resize(Calendar1->width(), Calendar1->y() + Calendar1->height() + Panel1->Height());
    // Called directly because the font may have changed the buttons' sizes while the panel kept
    // its own and sent no resize.
    Panel1Resize();

    const QDate date = Calendar1->selectedDate();
    // A year outside the range moves the date to the start of it: 2024 with the range 1980 to 2020
    // becomes 1 January 1980.
    const int offered = Combo_rok->findText(QString::number(date.year()));
    if (offered >= 0) {
        Combo_rok->setCurrentIndex(offered);
    } else if (Combo_rok->count() > 0) {
        Combo_rok->setCurrentIndex(0);
        ustaw_date(rok_min, 1, 1);
    }
    // The date is read again, since the step above may have replaced it.
    const int month = Calendar1->selectedDate().month();
    if (month >= 1 && month <= 12) {
        Combo_miesiac->setCurrentIndex(month - 1);
    } else {
        Combo_miesiac->setCurrentIndex(0);
        ustaw_date(Calendar1->selectedDate().year(), 1, 1);
    }
    Calendar1->setFocus();
}

void Tf_kalendarz::Panel1Resize() {
    const QRect inside = Panel1->contentsRect();
    Button1->move(inside.left() + 4, (Panel1->ClientHeight() - Button1->height()) / 2);
    // right() + 1 is the edge just past the panel's inside: with an inside of 0 to 239 and a
    // button 75 wide, x is 161 and 4 pixels stay free.
    Button2->move(inside.right() + 1 - 4 - Button2->width(), Button1->y());
}
