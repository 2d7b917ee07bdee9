// The person search page: its criteria, the search in the central database
// and the result list shown in the page's browser.
#include "card/karta.h"

#include "card/karta_elementy.h"
#include "card/ludzieNaukiOpis.h"
#include "card/services/webserwisy.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/xml/qxpXml.h"
#include "platform/xml/qxpXslt.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>

#include <optional>

namespace {

using karta_elementy::named;

// The modes of a criterion row, in the selector's order.
const char* const kTrybySzukania[] = {"zawiera", "równa się", "zaczyna się", "kończy się"};

} // namespace

// Builds the page once, before any of the handlers below can run. PageControl1 and b_osoby_szukaj
// are used but not created here, so both must exist by then. The criteria rows and the degree
// boxes come from small tables, so a new one needs a table entry here and its own reading in
// b_szukaj_osobyClick.
void Tf_karta::utworz_szukaj_osoby() {
    using namespace karta_elementy;
    szukaj_w_QIM_osoby = strona(PageControl1, "szukaj_w_QIM_osoby");
    Panel130 = naglowek(szukaj_w_QIM_osoby, "Panel130",
                        QStringLiteral("Szukaj opisu osoby w bazie \"Kestrava\""));
    qxpSetAlign(Panel130, alTop);

    Panel136 = named(new TqxpPanel(szukaj_w_QIM_osoby, bvRaised), "Panel136");
    Panel136->resize(400, 33);
    b_szukanie_osoby_przypisz = przycisk(Panel136, "b_szukanie_osoby_przypisz",
                                         "wybierz wyświetlaną osobę");
    b_szukanie_osoby_wroc = przycisk(Panel136, "b_szukanie_osoby_wroc", "wróć");
    b_szukanie_osoby_usun_id =
        przycisk(Panel136, "b_szukanie_osoby_usun_id", "usuń identyfikację");
    auto* dolne = new QHBoxLayout(Panel136);
    dolne->addWidget(b_szukanie_osoby_przypisz);
    dolne->addWidget(b_szukanie_osoby_wroc);
    dolne->addWidget(b_szukanie_osoby_usun_id);
    dolne->addStretch();
    qxpSetAlign(Panel136, alBottom);

    Panel131 = named(new TqxpPanel(szukaj_w_QIM_osoby, bvNone), "Panel131");
    Panel131->resize(330, 400);
    qxpSetAlign(Panel131, alLeft);
    auto* kryteria = new QGridLayout(Panel131);
    auto* tytul = named(new TqxpLabel(QStringLiteral("Ludzie nauki"), Panel131), "Label131");
    kryteria->addWidget(tytul, 0, 0, 1, 4);

    struct Wiersz {
        // References to the form's own pointers, so the loop below stores each new widget straight
        // in its member. znak is a pointer instead, because a reference cannot be null and the ID
        // row has no character button.
        QCheckBox*& box;
        const char* boxName;
        const char* caption;
        TqxpComboBox*& tryb;
        const char* trybName;
        QLineEdit*& edit;
        const char* editName;
        QToolButton** znak;
        const char* znakName;
    };
    Wiersz wiersze[] = {
        {cb_szukaj_osoby_imie, "cb_szukaj_osoby_imie", "imię", c_szukaj_osoby_imie,
         "c_szukaj_osoby_imie", e_szukaj_osoby_imie, "e_szukaj_osoby_imie",
         &sb_szukaj_osoby_imie, "sb_szukaj_osoby_imie"},
        {cb_szukaj_osoby_nazwisko, "cb_szukaj_osoby_nazwisko", "nazwisko",
         c_szukaj_osoby_nazwisko, "c_szukaj_osoby_nazwisko", e_szukaj_osoby_nazwisko,
         "e_szukaj_osoby_nazwisko", &sb_szukaj_osoby_nazwisko, "sb_szukaj_osoby_nazwisko"},
        {cb_szukaj_osoby_ID, "cb_szukaj_osoby_ID", "ID osoby", c_szukaj_osoby_ID,
         "c_szukaj_osoby_ID", e_szukaj_osoby_ID, "e_szukaj_osoby_ID", nullptr, nullptr},
    };
    // Row 0 holds the title. The three criteria take rows 1 to 3, the degree label row 4, the
    // degree boxes rows 5 to 8 and the search button row 9.
    int row = 1;
    for (Wiersz& w : wiersze) {
        w.box = named(new QCheckBox(QString::fromUtf8(w.caption), Panel131), w.boxName);
        w.tryb = named(new TqxpComboBox(Panel131), w.trybName);
        for (const char* tryb : kTrybySzukania)
            w.tryb->addItem(QString::fromUtf8(tryb));
        w.edit = named(new QLineEdit(Panel131), w.editName);
        // Key presses in the edit reach this object first; szukaj_osoby_klawisz turns Enter into a
        // search.
        w.edit->installEventFilter(this);
        kryteria->addWidget(w.box, row, 0);
        kryteria->addWidget(w.tryb, row, 1);
        kryteria->addWidget(w.edit, row, 2);
        // The lambdas outlive this method while w refers to a local table, so they capture copies
        // of the pointers and not w itself.
        QLineEdit* edit = w.edit;
        QCheckBox* box = w.box;
        // Checked exactly while the edit holds text, blanks included.
        connect(edit, &QLineEdit::textChanged, this,
                qxpGuarded([box, edit] { box->setChecked(!edit->text().isEmpty()); }));
        if (w.znak) {
            *w.znak = named(new QToolButton(Panel131), w.znakName);
            (*w.znak)->setText(QStringLiteral("Ω"));
            kryteria->addWidget(*w.znak, row, 3);
            connect(*w.znak, &QToolButton::clicked, this,
                    qxpGuarded([this, edit] { wstaw_znak_do(edit); }));
        }
        ++row;
    }
    c_szukaj_osoby_imie->setCurrentIndex(0);
    c_szukaj_osoby_nazwisko->setCurrentIndex(0);
    // The ID mode is fixed at "równa się" and the selector disabled: b_szukaj_osobyClick converts
    // the ID to a number and never reads its mode.
    c_szukaj_osoby_ID->setCurrentIndex(1);
    c_szukaj_osoby_ID->setEnabled(false);

    auto* stopnie = named(new TqxpLabel(QStringLiteral("stopień / tytuł zawodowy / naukowy"),
                                        Panel131),
                          "Label136");
    kryteria->addWidget(stopnie, row++, 0, 1, 4);
    struct Stopien {
        QCheckBox*& box;
        const char* name;
        const char* caption;
    };
    // The entries are const, but that does not reach through a reference member, so assigning
    // s.box still sets the form's pointer.
    for (const Stopien& s : {Stopien{cb_szukaj_osoby_mgr, "cb_szukaj_osoby_mgr", "magister"},
                             Stopien{cb_szukaj_osoby_dr, "cb_szukaj_osoby_dr", "doktor"},
                             Stopien{cb_szukaj_osoby_dr_hab, "cb_szukaj_osoby_dr_hab",
                                     "doktor habilitowany"},
                             Stopien{cb_szukaj_osoby_prof, "cb_szukaj_osoby_prof", "profesor"}}) {
        s.box = named(new QCheckBox(QString::fromUtf8(s.caption), Panel131), s.name);
        kryteria->addWidget(s.box, row++, 0, 1, 4);
    }
    b_szukaj_osoby = przycisk(Panel131, "b_szukaj_osoby", "wyszukaj");
    kryteria->addWidget(b_szukaj_osoby, row++, 0, 1, 2);
    // row is now one past the search button. That empty row takes the spare height and keeps the
    // criteria together at the top.
    kryteria->setRowStretch(row, 1);
    connect(b_szukaj_osoby, &QPushButton::clicked, this,
            qxpGuarded([this] { b_szukaj_osobyClick(); }));

    Panel160 = named(new TqxpPanel(szukaj_w_QIM_osoby, bvNone), "Panel160");
    Panel160->resize(400, 33);
    Button36 = przycisk(Panel160, "Button36", "wróć do listy osób");
    auto* bar = new QHBoxLayout(Panel160);
    bar->addWidget(Button36);
    bar->addStretch();
    qxpSetAlign(Panel160, alTop);
    // Hidden until a person's details replace the list; wb_szukaj_osobyBeforeNavigate2 shows it, a
    // new search or Button36 hides it again.
    Panel160->hide();

    wb_szukaj_osoby = named(new QTextBrowser(szukaj_w_QIM_osoby), "wb_szukaj_osoby");
    // anchorClicked is still emitted with this off. Left on, a click would make the browser try to
    // load the link's address as a document and lose the list.
    wb_szukaj_osoby->setOpenLinks(false);
    qxpSetAlign(wb_szukaj_osoby, alClient);

    // The browser opens nothing itself: every clicked address comes here.
    connect(wb_szukaj_osoby, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        qxpGuarded([this, url] {
            // The handler needs a variable for its answer, but nothing reads it afterwards: with
            // links not opened there is no navigation to stop.
            bool cancel = false;
            wb_szukaj_osobyBeforeNavigate2(url.toString(), cancel);
        })();
    });
    connect(Button36, &QPushButton::clicked, this, qxpGuarded([this] { Button36Click(); }));
    connect(b_osoby_szukaj, &QPushButton::clicked, this,
            qxpGuarded([this] { b_osoby_szukajClick(); }));
}

// Inserts at the cursor, replacing a selection if there is one. The insertion emits textChanged,
// so the criterion's box gets checked as if the text had been typed. Leaving the dialog other than
// with mrOk changes nothing.
void Tf_karta::wstaw_znak_do(QLineEdit* aEdit) {
    if (f_znaki->exec() != mrOk)
        return;
    aEdit->insert(f_znaki->Edit1->text());
}

// Returns true only for Enter in one of the three criteria edits, which marks the event as
// handled; everything else is left to normal processing. The type is tested first because the cast
// to QKeyEvent below relies on it.
bool Tf_karta::szukaj_osoby_klawisz(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress ||
        (watched != e_szukaj_osoby_imie && watched != e_szukaj_osoby_nazwisko &&
         watched != e_szukaj_osoby_ID))
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Qt reports the main key as Key_Return and the one on the numeric keypad as Key_Enter, so
    // both are tested.
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    // Runs through the same wrapper as a click on the search button, so both ways of starting a
    // search behave alike on failure.
    qxpGuarded([this] { b_szukaj_osobyClick(); })();
    return true;
}

void Tf_karta::b_osoby_szukajClick() {
    F_TypWyszukiwaniaWWW = twOsoba;
    // The visibility is stored before SpeedButton1Click runs, so the flag describes the state
    // found on entry.
    F_bylo_boczne_menu = SpeedButton1->isVisible();
    if (F_bylo_boczne_menu)
        SpeedButton1Click();
    Panel131->show();
    // Clearing an edit that holds text also unchecks its box, through the textChanged connection
    // made in utworz_szukaj_osoby.
    e_szukaj_osoby_imie->clear();
    e_szukaj_osoby_nazwisko->clear();
    e_szukaj_osoby_ID->clear();
    LoadHtml(wb_szukaj_osoby, QString());
    b_szukanie_osoby_przypisz->show();
    b_szukanie_osoby_usun_id->hide();
    b_szukanie_osoby_wroc->setText(QStringLiteral("nowa osoba"));
    ustawfonty(Panel136);
    // No person is displayed yet. The button is enabled only once wb_szukaj_osobyBeforeNavigate2
    // has loaded someone's details.
    b_szukanie_osoby_przypisz->setEnabled(false);
    PageControl1->setCurrentWidget(szukaj_w_QIM_osoby);
}

// Turns the checked criteria into a request and shows the answer as a list. A criterion that is
// unchecked or unusable stays unset in the request, and kryterium records whether at least one was
// set.
void Tf_karta::b_szukaj_osobyClick() {
    personRequest request;
    bool kryterium = false;
    struct Tekstowy {
        QCheckBox* box;
        TqxpComboBox* tryb;
        QLineEdit* edit;
        // Refers to a field of request, so Set below writes directly into what is sent.
        TqxpOptional<std::u16string>& cel;
    };
    for (const Tekstowy& t : {Tekstowy{cb_szukaj_osoby_imie, c_szukaj_osoby_imie,
                                        e_szukaj_osoby_imie, request.firstName},
                               Tekstowy{cb_szukaj_osoby_nazwisko, c_szukaj_osoby_nazwisko,
                                        e_szukaj_osoby_nazwisko, request.surname}}) {
        if (!t.box->isChecked())
            continue;
        // Text of blanks alone checks the box but is no criterion. The box is unchecked, and
        // repaint draws that at once instead of waiting for the event loop, which is not reached
        // before the call.
        if (t.edit->text().trimmed().isEmpty()) {
            t.box->setChecked(false);
            t.box->repaint();
            continue;
        }
        // Lower case by the Polish rules, blanks kept as typed.
        const QString tekst = QLocale(QLocale::Polish).toLower(t.edit->text());
        QString wartosc;
        // The index follows kTrybySzukania, so the two must keep the same order. For "Kow" the
        // value becomes "%kow%" in mode 0, "kow" in mode 1, "kow%" in mode 2 and "%kow" in mode 3.
        // The default branch also covers an index of -1, when nothing is selected.
        switch (t.tryb->currentIndex()) {
        case 1: wartosc = tekst; break;
        case 2: wartosc = tekst + u'%'; break;
        case 3: wartosc = u'%' + tekst; break;
        default: wartosc = u'%' + tekst + u'%'; break;
        }
        t.cel.Set(wartosc.toStdU16String());
        kryterium = true;
    }
    if (cb_szukaj_osoby_ID->isChecked()) {
        bool ok = false;
        // Text that is not a whole number in the range of int, such as "12a", leaves ok false. The
        // ID is then dropped and its box unchecked, while the other criteria still count.
        const int32_t id = e_szukaj_osoby_ID->text().toInt(&ok);
        if (ok) {
            request.personId.Set(int64_t{id});
            kryterium = true;
        } else {
            cb_szukaj_osoby_ID->setChecked(false);
            cb_szukaj_osoby_ID->repaint();
        }
    }
    QStringList stopnie;
    if (cb_szukaj_osoby_mgr->isChecked())
        stopnie << QStringLiteral("mgr");
    if (cb_szukaj_osoby_dr->isChecked())
        stopnie << QStringLiteral("dr");
    if (cb_szukaj_osoby_dr_hab->isChecked())
        stopnie << QStringLiteral("dr hab.");
    if (cb_szukaj_osoby_prof->isChecked())
        stopnie << QStringLiteral("prof.");
    // Several degrees travel as one value separated by semicolons: doctor and professor checked
    // give "dr;prof.". With none checked the field stays unset.
    if (!stopnie.isEmpty()) {
        request.personTitle.Set(stopnie.join(u';').toStdU16String());
        kryterium = true;
    }
    // Leaves before the wait window opens, so a search without criteria keeps the page shown so
    // far.
    if (!kryterium)
        return;

    // Declared outside the block so that the finished text survives it: the wait window is gone by
    // the time the list is loaded.
    QString html;
    {
        // The wait window goes and the cursor comes back whatever the call
        // does; a failure then reaches the default error report.
        TOczekiwanie oczekiwanie(*this, wb_szukaj_osoby);
        std::unique_ptr<personSearchWSO> odpowiedz = wywolaj_liste<personSearchWSO>(
            *HTTPRIO1, [&request] { return webserwis()->getPersonList(request); });
        html = lista_osob_html(*odpowiedz);
    }
    Panel160->hide();
    // Kept so that Button36Click can bring the list back without asking the server again.
    F_lista_osob_html = html;
    LoadHtml(wb_szukaj_osoby, html);
    // A fresh list has no person opened, so nothing can be assigned and the identifier of the last
    // details is dropped.
    b_szukanie_osoby_przypisz->setEnabled(false);
    F_szczegoly_id.clear();
}

void Tf_karta::LoadHtml(QTextBrowser* aBrowser, const QString& aHtml) {
    aBrowser->setHtml(aHtml);
}

// Blanks the browser and centres the wait window over it. The caller goes on to a call without
// returning to the event loop, so everything must be drawn before this method ends.
void Tf_karta::pokaz_oczekiwanie(QTextBrowser* aBrowser) {
    LoadHtml(aBrowser, QString());
    aBrowser->repaint();
    QCoreApplication::processEvents();
    f_progressFrm2->Label1->SetCaption(
        QStringLiteral("Pobieranie danych z bazy QIM XAW - proszę czekać."));
    // The caption decides the size, and the size decides the position, so this has to come before
    // the move below.
    f_progressFrm2->adjustSize();
    f_progressFrm2->repaint();
    // The viewport is the browser's area without its frame and scroll bars. For one of 600 by 400
    // at screen point (100, 200), a 300 by 100 window goes to (250, 350).
    const QWidget* client = aBrowser->viewport();
    const QPoint lewyGorny = client->mapToGlobal(QPoint(0, 0));
    f_progressFrm2->show();
    f_progressFrm2->move(lewyGorny.x() + (client->width() - f_progressFrm2->width()) / 2,
                         lewyGorny.y() + (client->height() - f_progressFrm2->height()) / 2);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Lets the window just shown be painted; without this it could stay empty for the whole call.
    QCoreApplication::processEvents();
}

// Ties the wait window to a scope: the constructor shows it and the destructor removes it, also
// when an exception leaves the block. okno_ is a reference, so the form must outlive this object.
Tf_karta::TOczekiwanie::TOczekiwanie(Tf_karta& aOkno, QTextBrowser* aBrowser) : okno_(aOkno) {
    okno_.pokaz_oczekiwanie(aBrowser);
}

Tf_karta::TOczekiwanie::~TOczekiwanie() {
    okno_.f_progressFrm2->hide();
    // Override cursors form a stack and each restore removes one, so the loop empties it,
    // including those set elsewhere.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

namespace {

// A value from an answer as text of a page: everything escaped but the
// inline formatting tags <b>, <i>, <u>, <sup> and <sub> and their closing
// tags, without attributes.
QString wartosc_html(const std::u16string& aWartosc) {
    // Matches the escaped form of the tags, since it is applied after escaping. Being static, it
    // is compiled once.
    static const QRegularExpression formatowanie(
        QStringLiteral("&lt;(/?)(b|i|u|sup|sub)&gt;"),
        QRegularExpression::CaseInsensitiveOption);
    // Escaping comes first, then the permitted tags are restored: "<b>x</b> <a>" keeps its bold,
    // while the last tag stays visible as text. The reverse order would escape the restored tags
    // again.
    QString tekst = QString::fromStdU16String(aWartosc).toHtmlEscaped();
    tekst.replace(formatowanie, QStringLiteral("<\\1\\2>"));
    return tekst;
}

// Only a text of length zero counts as no data; blanks are passed on as they are.
QString wartosc_lub_brak(const TqxpOptional<std::u16string>& aWartosc) {
    return aWartosc.Value().empty() ? QStringLiteral("brak danych")
                                    : wartosc_html(aWartosc.Value());
}

} // namespace

QString Tf_karta::styl_czcionki() const {
    // QFont::pointSize gives -1 for a font sized in pixels, which would make the style invalid.
    // QFontInfo reports the size of the font actually used.
    const QFontInfo info(F_Font);
    return QStringLiteral("font-family: %1; font-size: %2pt;")
        .arg(F_Font.family())
        .arg(info.pointSize());
}

// Serves both the response codes of a list and an empty details answer, for which the caller
// passes 2 itself.
QString Tf_karta::strona_statusu(int32_t aKod) const {
    QString akapit;
    switch (aKod) {
    case 1:
        akapit = QStringLiteral("Wyszukiwanie zwróciło ponad 1000 pozycji. Proszę o "
                                "doprecyzowanie kryteriów wyszukiwania.");
        break;
    case 2: akapit = QStringLiteral("W systemie brak danych spełniających podane kryterium."); break;
    case 3:
        akapit = QStringLiteral("Pobranie danych z systemu Kestrava nie jest możliwe - brak "
                                "bezpiecznego połączenia.");
        break;
    // An unlisted code gives a null string, which LoadHtml shows as an empty page.
    default: return QString();
    }
    return QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                          "charset=UTF-8\"><style>p { %1 }</style></head><body><p>%2</p></body>"
                          "</html>")
        .arg(styl_czcionki(), akapit);
}

// Any response code but 0 replaces the list with a status page, so the persons are read only from
// a successful answer.
QString Tf_karta::lista_osob_html(const personSearchWSO& aOdpowiedz) const {
    if (aOdpowiedz.responseCode != 0)
        return strona_statusu(aOdpowiedz.responseCode);
    const QString font = styl_czcionki();
    // Both places marked %1 get the same font. The percent signs of the widths are followed by a
    // semicolon, not a digit, so arg leaves them alone.
    QString html = QStringLiteral(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
        "<style type=\"text/css\">"
        ".wyniki_tabela { border: 0px #dddddd solid; width: 99%; %1 }"
        ".komorka { border: 1px solid #bcbcbc; background: #f7f7f7; width: 100%; }"
        ".tabela_naglowek { text-decoration: underline; font-weight: bold; color: #2f5b8e; }"
        ".tabela_naglowek:hover { text-decoration: none; font-weight: bold; }"
        ".kolumna_wyniki { vertical-align: center; border: 0px #dddddd solid; "
        "font-weight: normal; color: black; %1 }"
        "</style></head><body><table class=\"wyniki_tabela\" align=\"center\" border=\"0\" "
        "cellpadding=\"5\" cellspacing=\"5\"><tbody>")
                       .arg(font);
    // An answer without the person field still gives a complete page, with an empty table.
    if (aOdpowiedz.person.Specified())
        for (const std::unique_ptr<personWSO>& osoba : aOdpowiedz.person.Value()) {
            html += QStringLiteral(
                        "<tr><td class=\"komorka\"><a href=\"http://osoba_id.%1\">%2</a>"
                        "<table border=\"0\" cellspacing=\"3\"><tr><td class=\"kolumna_wyniki\">"
                        "Dyscypliny KBN:</td><td class=\"kolumna_wyniki\">%3</td></tr><tr><td "
                        "class=\"kolumna_wyniki\">Specjalności:</td><td "
                        "class=\"kolumna_wyniki\">%4</td></tr></table></td></tr>")
                        .arg(QString::number(osoba->personId.Value()),
                             wartosc_html(osoba->person.Value()),
                             wartosc_lub_brak(osoba->disciplines),
                             wartosc_lub_brak(osoba->specialty));
        }
    html += QStringLiteral("</tbody></table></body></html>");
    return html;
}

namespace {

// The identifier of an entry link: a decimal number of at most 64 bits,
// nothing else.
std::optional<int64_t> identyfikator_osoby(QString aTekst) {
    // An address consisting of a host alone may come back with a slash at its end, so "12345/" is
    // accepted as 12345. Only one slash is removed.
    if (aTekst.endsWith(u'/'))
        aTekst.chop(1);
    // The largest 64-bit value, 9223372036854775807, has 19 digits, hence the limit. The pattern
    // also rules out signs and an empty text.
    static const QRegularExpression cyfry(QStringLiteral("^[0-9]{1,19}$"));
    if (!cyfry.match(aTekst).hasMatch())
        return std::nullopt;
    // The pattern alone is not enough: 9999999999999999999 has 19 digits but exceeds 64 bits, and
    // the conversion reports that here.
    bool ok = false;
    const qlonglong id = aTekst.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return int64_t{id};
}

} // namespace

// Handles a clicked link: a person's entry is fetched and shown as details, while other addresses
// load nothing. The chosen identifier is cleared first, so a link that opens no person leaves none
// chosen.
void Tf_karta::wb_szukaj_osobyBeforeNavigate2(const QString& aAdres, bool& aCancel) {
    F_szczegoly_id.clear();
    if (aAdres.contains(QStringLiteral("osoba_id."))) {
        const QString tekst = aAdres.mid(16);
        const std::optional<int64_t> id = identyfikator_osoby(tekst);
        if (id) {
            QString html;
            {
                TOczekiwanie oczekiwanie(*this, wb_szukaj_osoby);
                F_szczegoly_id = QString::number(*id);
                ustaw_token(*HTTPRIO1);
                const std::unique_ptr<personDetailWSO> odpowiedz =
                    webserwis()->getPersonDetailsById(*id);
                const TByteDynArray& bajty = odpowiedz->personDetail.Value();
                // The bytes go to the parser as received. They are decoded to a QString only to
                // test whether there is anything but blanks.
                const std::string tekstXml(bajty.begin(), bajty.end());
                if (QString::fromUtf8(tekstXml).trimmed().isEmpty()) {
                    // Nothing to show: the server has no such person.
                    F_XmlDocument.reset();
                    html = strona_statusu(2);
                } else {
                    F_XslDocument = std::make_unique<TqxpXslStylesheet>(ludzieNaukiOpisxsl);
                    // The parsed document is kept in a member after the page is made; whether it
                    // exists decides below if the person can be assigned.
                    F_XmlDocument =
                        std::make_unique<TqxpXmlDocument>(TqxpXmlDocument::Parse(tekstXml));
                    html = strona_szczegolow(F_XslDocument->Transform(*F_XmlDocument));
                }
            }
            LoadHtml(wb_szukaj_osoby, html);
            // The bar with the way back to the list follows the criteria panel, so details opened
            // while that panel is hidden offer no return.
            Panel160->setVisible(Panel131->isVisible());
            b_szukanie_osoby_przypisz->setEnabled(F_XmlDocument != nullptr);
        }
        // Set even when the identifier is malformed, so such a link is still treated as handled
        // here.
        aCancel = true;
    }
    if (aAdres.contains(QStringLiteral("http://")))
        aCancel = true;
}

// Returns from the details to the list of the last search. As no person is displayed any more,
// assigning is disabled and the identifier cleared.
void Tf_karta::Button36Click() {
    F_szczegoly_id.clear();
    b_szukanie_osoby_przypisz->setEnabled(false);
    Panel160->hide();
    LoadHtml(wb_szukaj_osoby, F_lista_osob_html);
}

// Wraps the transformed fragment in a page with the program's styles. The document type line is
// cut up to its first ">", because the fragment ends up inside a body. If there were no ">",
// indexOf would give -1 and the text would stay whole.
QString Tf_karta::strona_szczegolow(const std::string& aTresc) const {
    QString tresc = QString::fromStdString(aTresc);
    // The transformation writes a document type line before its HTML.
    if (tresc.startsWith(QStringLiteral("<!DOCTYPE")))
        tresc = tresc.mid(tresc.indexOf(u'>') + 1);
    const QString font = styl_czcionki();
    // Relative addresses in the fragment resolve against F_path, which is escaped because it
    // stands in an attribute. The fragment goes in unescaped, being HTML already. One arg call
    // fills all three values, so percent signs inside the fragment are not read as placeholders.
    return QStringLiteral(
               "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
               "charset=UTF-8\"><base href=\"%1\"><style type=\"text/css\">"
               ".wyniki_tabela { border: 0px #dddddd solid; width: 99%; %2 }"
               ".link_raport_osoba { font-weight: normal; %2 }"
               ".link_raport_instytucja { font-weight: normal; %2 }"
               ".link_raport_praca { font-weight: normal; %2 }"
               ".raporty_lista_obrazek { float: left; height: 100%; display: block; }"
               ".raport_justowanie { %2 margin-right: 0px; margin-top: 0px; margin-bottom: 0px; "
               "margin-left: 0px; padding-left: 20px; width: 95%; }"
               "table.table_ludzie { %2 border-width: 1px; border-spacing: 0px; border-style: "
               "solid; border-color: #c2d1e9; border-collapse: collapse; }"
               "table.table_ludzie td { padding: 10px 10px 10px 10px; border-width: 1px; "
               "border-spacing: 0px; border-collapse: collapse; border-style: solid; "
               "border-color: #bcbcbc; vertical-align: top; color: #000000; %2 }"
               "table.table_ludzie th { %2 border-width: 1px; border-spacing: 0px; "
               "border-collapse: collapse; border-style: solid; border-color: #c2d1e9; "
               "background-color: #FFFFFF; border: 1px solid #bcbcbc; font-weight: normal; }"
               ".teksty { padding-left: 10px; padding-right: 15px; text-align: justify; %2 }"
               "#col1 { background-color: #f7f7f7; vertical-align: top; %2 font-weight: bold; "
               "color: #092f6e; width: 15%; }"
               "#col2 { background-color: #ffffff; font-weight: normal; font-style: normal; "
               "width: 45%; }"
               "</style></head><body>%3</body></html>")
        .arg(F_path.toHtmlEscaped(), font, tresc.trimmed());
}
