// The person search page: its criteria, the search in the central database
// and the result list shown in the page's browser.
#include "card/karta/karta.h"

#include "card/karta/karta_elementy.h"
#include "card/opisy/ludzieNaukiOpis.h"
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

} // namespace

// Builds the person search page and runs it. Checked criteria become a personRequest, the answer
// becomes an HTML list in wb_szukaj_osoby, and a click on an entry comes back as an address to
// wb_szukaj_osobyBeforeNavigate2, which loads that person's detail. F_lista_osob_html keeps the
// last list so that Button36Click can show it again without a call, while F_szczegoly_id is
// cleared whenever no detail is on show. This method has to run before the others, because they
// use the controls it creates and the signals it connects.
void Tf_karta::utworz_szukaj_osoby() {
    TStronaWyszukiwania s = utworz_strone_wyszukiwania(
        "szukaj_w_QIM_osoby", "Panel130", QStringLiteral("Szukaj opisu osoby w bazie \"Kestrava\""),
        "Panel131", "Ludzie nauki", "Panel137", "Panel136", "b_szukaj_osoby", "Panel160",
        "Button36", "wróć do listy osób", "wb_szukaj_osoby", "Panel133",
        [this] { b_szukaj_osobyClick(); });
    szukaj_w_QIM_osoby = s.strona;
    Panel130 = szukaj_w_QIM_osoby->findChild<TqxpPanel*>(QStringLiteral("Panel130"));
    Panel131 = s.kryteria;
    Panel137 = s.wiersze;
    Panel136 = s.przycisk_panel;
    b_szukaj_osoby = s.wyszukaj;
    Panel160 = s.pasek_listy;
    Button36 = s.do_listy;
    wb_szukaj_osoby = s.przegladarka;
    Panel133 = s.dolny;
    // This button and b_szukanie_osoby_usun_id take turns at the right of the bar: the methods
    // that open the page show one and hide the other.
    b_szukanie_osoby_przypisz = karta_elementy::przycisk(Panel133, "b_szukanie_osoby_przypisz",
                                                         "wybierz wyświetlaną osobę");
    b_szukanie_osoby_wroc = karta_elementy::przycisk(Panel133, "b_szukanie_osoby_wroc", "wróć");
    b_szukanie_osoby_usun_id =
        karta_elementy::przycisk(Panel133, "b_szukanie_osoby_usun_id", "usuń identyfikację");
    connect(b_szukanie_osoby_przypisz, &QPushButton::clicked, this,
            qxpGuarded([this] { b_szukanie_osoby_przypiszClick(); }));
    connect(b_szukanie_osoby_usun_id, &QPushButton::clicked, this,
            qxpGuarded([this] { b_szukanie_osoby_usun_idClick(); }));
    connect(b_szukanie_osoby_wroc, &QPushButton::clicked, this,
            qxpGuarded([this] { b_szukanie_osoby_wrocClick(); }));

    // One action for the three criteria rows, the same one the search button was given above, so
    // both ways of starting a search send the same request.
    const auto szukaj = [this] { b_szukaj_osobyClick(); };
    const TKryterium imie =
        kryterium(Panel137, "cb_szukaj_osoby_imie", "imię", "c_szukaj_osoby_imie",
                  "e_szukaj_osoby_imie", "sb_szukaj_osoby_imie", szukaj);
    const TKryterium nazwisko =
        kryterium(Panel137, "cb_szukaj_osoby_nazwisko", "nazwisko", "c_szukaj_osoby_nazwisko",
                  "e_szukaj_osoby_nazwisko", "sb_szukaj_osoby_nazwisko", szukaj);
    // The nullptr stands where the other rows name their sign button: an identifier row has none,
    // so id.znak is not stored below either.
    const TKryterium id = kryterium(Panel137, "cb_szukaj_osoby_ID", "ID osoby",
                                    "c_szukaj_osoby_ID", "e_szukaj_osoby_ID", nullptr, szukaj);
    // The rows are copied into members because the layout and the search work on the members; the
    // TKryterium values live only until this method ends.
    cb_szukaj_osoby_imie = imie.box;
    c_szukaj_osoby_imie = imie.tryb;
    e_szukaj_osoby_imie = imie.edit;
    sb_szukaj_osoby_imie = imie.znak;
    cb_szukaj_osoby_nazwisko = nazwisko.box;
    c_szukaj_osoby_nazwisko = nazwisko.tryb;
    e_szukaj_osoby_nazwisko = nazwisko.edit;
    sb_szukaj_osoby_nazwisko = nazwisko.znak;
    cb_szukaj_osoby_ID = id.box;
    c_szukaj_osoby_ID = id.tryb;
    e_szukaj_osoby_ID = id.edit;

    Label136 = named(new TqxpLabel(QStringLiteral("stopień / tytuł zawodowy / naukowy"), Panel137),
                     "Label136");
    Label136->setWordWrap(true);
    Label136->setAlignment(Qt::AlignCenter);
    // The reference to the member pointer lets the loop below store each new check box straight in
    // the class.
    struct Stopien {
        QCheckBox*& box;
        const char* name;
        const char* caption;
    };
    for (const Stopien& st : {Stopien{cb_szukaj_osoby_mgr, "cb_szukaj_osoby_mgr", "magister"},
                              Stopien{cb_szukaj_osoby_dr, "cb_szukaj_osoby_dr", "doktor"},
                              Stopien{cb_szukaj_osoby_dr_hab, "cb_szukaj_osoby_dr_hab",
                                      "doktor habilitowany"},
                              Stopien{cb_szukaj_osoby_prof, "cb_szukaj_osoby_prof", "profesor"}})
        st.box = named(new QCheckBox(QString::fromUtf8(st.caption), Panel137), st.name);

    // Has to come after the loop that creates the degree boxes: the pointers are copied into the
    // list here, so earlier they would not yet point to the boxes.
    kolejnosc_wyszukiwania(Panel137, Panel136, wb_szukaj_osoby, Panel133, {imie, nazwisko, id},
                           {cb_szukaj_osoby_mgr, cb_szukaj_osoby_dr, cb_szukaj_osoby_dr_hab,
                            cb_szukaj_osoby_prof});
    // The handlers are set only now because they use all the controls of their panel; a resize
    // during the construction above would otherwise reach pointers not yet set.
    Panel137->OnResize = qxpGuarded([this] { Panel137Resize(); });
    Panel136->OnResize = qxpGuarded([this] { Panel136Resize(); });
    Panel133->OnResize = qxpGuarded([this] { Panel133Resize(); });
    // Runs the first layout by hand, so that the x of the first name's edit read just below is
    // already the laid out one.
    Panel137Resize();
    // The criteria never get narrower than their name row's edit needs.
    Panel131->SetMinWidth(e_szukaj_osoby_imie->x() + 104);

    // The browser opens nothing itself: every clicked address comes here.
    connect(wb_szukaj_osoby, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // The guarded callable takes no arguments, so the address is captured by value and the
        // callable is run at once. The value left in cancel is not needed here, as the browser
        // follows no link itself.
        qxpGuarded([this, url] {
            bool cancel = false;
            wb_szukaj_osobyBeforeNavigate2(url.toString(), cancel);
        })();
    });
    // b_osoby_szukaj and b_osoby_pokaz below are not created by this method, so they must exist
    // before it is called.
    connect(Button36, &QPushButton::clicked, this, qxpGuarded([this] { Button36Click(); }));
    connect(b_osoby_szukaj, &QPushButton::clicked, this,
            qxpGuarded([this] { b_osoby_szukajClick(); }));
    connect(b_osoby_pokaz, &QPushButton::clicked, this,
            qxpGuarded([this] { b_osoby_pokazClick(); }));
}

// Lays the panel out from top to bottom: the criteria rows, then the degrees with their heading,
// and at last the panel's own height, which follows from the content. It runs on a resize and is
// also called directly when the page is opened.
void Tf_karta::Panel137Resize() {
    const int client = Panel137->ClientWidth();
    int wzor = 0;
    QString najszerszy;
    // Looks for the widest caption by its measured width, not by its number of letters. That text
    // is handed to uloz_kryteria for all rows, so their check boxes get one width and the next
    // columns line up.
    for (QCheckBox* box : {cb_szukaj_osoby_imie, cb_szukaj_osoby_nazwisko, cb_szukaj_osoby_ID})
        if (szerokosc_tekstu(box->text()) > wzor) {
            wzor = szerokosc_tekstu(box->text());
            najszerszy = box->text();
        }
    // The result is the y below the last row; the degrees start 4 px further down.
    int top = uloz_kryteria(
        Panel137,
        {{cb_szukaj_osoby_imie, c_szukaj_osoby_imie, e_szukaj_osoby_imie, sb_szukaj_osoby_imie},
         {cb_szukaj_osoby_nazwisko, c_szukaj_osoby_nazwisko, e_szukaj_osoby_nazwisko,
          sb_szukaj_osoby_nazwisko},
         {cb_szukaj_osoby_ID, c_szukaj_osoby_ID, e_szukaj_osoby_ID, nullptr}},
        4, najszerszy, 0, 2);
    // The degrees in one column 4 px from the right edge, each 1 px below the
    // one before; their heading from 4 to 12 px before the column.
    const int width = szerokosc_tekstu(QStringLiteral("doktor habilitowany")) + 32;
    // With a client width of 400 and a box width of 162, left is 400 - 162 - 4 = 234, so the
    // column ends at 396.
    const int left = client - width - 4;
    int y = top + 4;
    const int first = y;
    for (QCheckBox* box : {cb_szukaj_osoby_mgr, cb_szukaj_osoby_dr, cb_szukaj_osoby_dr_hab,
                           cb_szukaj_osoby_prof}) {
        box->setGeometry(left, y, width, box->sizeHint().height());
        y += box->height() + 1;
    }
    // The heading starts at 4 and ends 12 px before the column: for left = 234 it is 218 wide and
    // ends at 222. In a very narrow panel the difference would be negative, hence the lower limit
    // of 0.
    const int labelWidth = std::max(left - 12 - 4, 0);
    const int labelHeight = Label136->heightForWidth(labelWidth);
    // By now y lies 1 px below the last box, so y - first covers the whole column. With four boxes
    // of 20 px it is 84, and a heading 40 px high starts 22 px below first.
    Label136->setGeometry(4, first + (y - first - labelHeight) / 2, labelWidth, labelHeight);
    const int height = y + 4;
    // Setting the height can resize the panel and so call this method again through OnResize; the
    // comparison ends that as soon as the height fits.
    if (Panel137->ClientHeight() != height)
        Panel137->SetClientHeight(height);
    // Set again after each layout, because the edit's x depends on the measured captions and moves
    // when the font changes.
    Panel131->SetMinWidth(e_szukaj_osoby_imie->x() + 104);
}

void Tf_karta::Panel136Resize() {
    b_szukaj_osoby->move((Panel136->ClientWidth() - b_szukaj_osoby->width()) / 2,
                         (Panel136->ClientHeight() - b_szukaj_osoby->height()) / 2);
}

// Places "wróć" beside whichever right-hand button is in use. isHidden() is asked rather than
// isVisible(), because a button on a page that is not on show counts as not visible even when
// nobody has hidden it, and then the wrong one would be placed.
void Tf_karta::Panel133Resize() {
    pasek_wyniku(Panel133, b_szukanie_osoby_wroc,
                 !b_szukanie_osoby_przypisz->isHidden() ? b_szukanie_osoby_przypisz
                                                        : b_szukanie_osoby_usun_id);
}

// Opens the page in one of two states: on the detail of an already identified person, with the
// criteria above it, or empty for a new search.
void Tf_karta::b_osoby_szukajClick() {
    F_TypWyszukiwaniaWWW = twOsoba;
    zwin_drzewo_dla_wyszukiwania();
    // Has to precede the loading of a detail: wb_szukaj_osobyBeforeNavigate2 shows the bar that
    // leads back to the list only when this panel is not hidden.
    Panel131->show();
    bool number = false;
    // An empty or non-numeric caption leaves number false, and "0" parses but fails the test for
    // id > 0; both lead to a new search.
    const qlonglong id = osoba_id->text().trimmed().toLongLong(&number);
    if (number && id > 0) {
        // An identified person: its detail.
        b_szukanie_osoby_przypisz->hide();
        b_szukanie_osoby_usun_id->show();
        e_szukaj_osoby_imie->clear();
        e_szukaj_osoby_nazwisko->clear();
        e_szukaj_osoby_ID->setText(osoba_id->text().trimmed());
        b_szukanie_osoby_wroc->setText(QStringLiteral("wróć"));
        bool cancel = false;
        // Goes the way of a clicked entry: the address is built as the list builds it, so there is
        // one place that loads details.
        wb_szukaj_osobyBeforeNavigate2(QStringLiteral("http://osoba_id.") + osoba_id->text().trimmed(),
                                       cancel);
    } else {
        // A new search: no list and no detail, whatever the last opening
        // left on the page.
        LoadHtml(wb_szukaj_osoby, QString());
        // The property is true only while a result list is loaded; an empty page and a detail both
        // set it to false.
        wb_szukaj_osoby->setProperty("lista", false);
        Panel160->hide();
        e_szukaj_osoby_imie->clear();
        e_szukaj_osoby_nazwisko->clear();
        e_szukaj_osoby_ID->clear();
        b_szukanie_osoby_przypisz->show();
        // Nothing can be chosen before a detail has been loaded, so the button is shown but off.
        b_szukanie_osoby_przypisz->setEnabled(false);
        b_szukanie_osoby_usun_id->hide();
        b_szukanie_osoby_wroc->setText(QStringLiteral("nowa osoba"));
    }
    ustawfonty(Panel133);
    Panel137Resize();
    Panel133Resize();
    pomoc_sekcji(QStringLiteral("Szukaj w QIM"));
    // Repeated for both branches: loading an identified person's detail may just have enabled the
    // button, though it is hidden in that state.
    b_szukanie_osoby_przypisz->setEnabled(false);
    PageControl1->setCurrentWidget(szukaj_w_QIM_osoby);
    // Laid out once more after the page has become the current one, as showing it may have changed
    // the bar's width.
    Panel133Resize();
}

// Shows the identified person's detail alone. The criteria are hidden before the detail is loaded,
// which also keeps the bar leading back to the list hidden.
void Tf_karta::b_osoby_pokazClick() {
    F_TypWyszukiwaniaWWW = twOsoba;
    Panel131->hide();
    const QString id = osoba_id->text().trimmed();
    b_szukanie_osoby_przypisz->hide();
    b_szukanie_osoby_usun_id->show();
    e_szukaj_osoby_imie->clear();
    e_szukaj_osoby_nazwisko->clear();
    e_szukaj_osoby_ID->setText(id);
    b_szukanie_osoby_wroc->setText(QStringLiteral("wróć"));
    bool cancel = false;
    wb_szukaj_osobyBeforeNavigate2(QStringLiteral("http://osoba_id.") + id, cancel);
    ustawfonty(Panel133);
    Panel137Resize();
    pomoc_sekcji(QStringLiteral("Szukaj w QIM"));
    PageControl1->setCurrentWidget(szukaj_w_QIM_osoby);
    Panel133Resize();
}

// Collects the usable criteria, asks the database and replaces the page with the answer. Without a
// usable criterion it returns before any call and leaves the page as it was.
void Tf_karta::b_szukaj_osobyClick() {
    personRequest request;
    bool kryterium = false;
    // The results are joined with |= and not with ||, because each call also fills its own field
    // of the request; a short circuit would drop the criteria after the first usable one.
    kryterium |= kryterium_tekstu({cb_szukaj_osoby_imie, c_szukaj_osoby_imie, e_szukaj_osoby_imie},
                                  request.firstName);
    kryterium |= kryterium_tekstu(
        {cb_szukaj_osoby_nazwisko, c_szukaj_osoby_nazwisko, e_szukaj_osoby_nazwisko},
        request.surname);
    kryterium |= kryterium_id({cb_szukaj_osoby_ID, c_szukaj_osoby_ID, e_szukaj_osoby_ID},
                              request.personId);
    QStringList stopnie;
    if (cb_szukaj_osoby_mgr->isChecked())
        stopnie << QStringLiteral("mgr");
    if (cb_szukaj_osoby_dr->isChecked())
        stopnie << QStringLiteral("dr");
    if (cb_szukaj_osoby_dr_hab->isChecked())
        stopnie << QStringLiteral("dr hab.");
    if (cb_szukaj_osoby_prof->isChecked())
        stopnie << QStringLiteral("prof.");
    if (!stopnie.isEmpty()) {
        // The checked degrees travel in one field, in the fixed order above: doctor and
        // habilitated doctor together give "dr;dr hab.".
        request.personTitle.Set(stopnie.join(u';').toStdU16String());
        kryterium = true;
    }
    if (!kryterium)
        return;

    // Declared outside the block so that the page is loaded only after the wait window has gone.
    // If the call throws, nothing below runs, and the previous list stays in F_lista_osob_html.
    QString html;
    {
        // The wait window goes and the cursor comes back whatever the call
        // does; a failure then reaches the default error report.
        TOczekiwanie oczekiwanie(*this, wb_szukaj_osoby);
        // The call is passed as a lambda so that it can be made more than once: an answer of code
        // 3 leads to a new authentication and one repetition.
        std::unique_ptr<personSearchWSO> odpowiedz = wywolaj_liste<personSearchWSO>(
            *HTTPRIO1, [&request] { return webserwis()->getPersonList(request); });
        // An answer with a code other than 0 gives a page as well, so html is filled for every
        // answer that arrives.
        html = lista_osob_html(*odpowiedz);
    }
    Panel160->hide();
    // Whatever page was built is kept, a status page too, and Button36Click shows it again.
    F_lista_osob_html = html;
    LoadHtml(wb_szukaj_osoby, html);
    wb_szukaj_osoby->setProperty("lista", true);
    b_szukanie_osoby_przypisz->setEnabled(false);
    F_szczegoly_id.clear();
}

namespace {

QString wartosc_lub_brak(const TqxpOptional<std::u16string>& aWartosc) {
    // Text from the service passes through wartosc_html before it enters the page; a field without
    // text becomes a fixed phrase, so its cell is not left blank.
    return aWartosc.Value().empty() ? QStringLiteral("brak danych")
                                    : Tf_karta::wartosc_html(aWartosc.Value());
}

} // namespace

QString Tf_karta::styl_listy_osob() const {
    // %1 stands in the text twice and the single arg() fills both places. The percent signs of the
    // widths are left alone, since no digit follows them.
    return QStringLiteral(
               "<style type=\"text/css\">"
               ".wyniki_tabela { border: 0px #dddddd solid; width: 99%; %1 }"
               ".komorka { border: 1px solid #bcbcbc; background: #f7f7f7; width: 100%; }"
               ".tabela_naglowek { text-decoration: underline; font-weight: bold; color: #2f5b8e; }"
               ".tabela_naglowek:hover { text-decoration: none; font-weight: bold; }"
               ".kolumna_wyniki { vertical-align: center; border: 0px #dddddd solid; "
               "font-weight: normal; color: black; %1 }"
               "</style>")
        .arg(styl_czcionki());
}

// Turns an answer into a whole page: a status page for a code other than 0, otherwise a table with
// one cell for each person.
QString Tf_karta::lista_osob_html(const personSearchWSO& aOdpowiedz) const {
    if (aOdpowiedz.responseCode != 0)
        return strona_statusu(aOdpowiedz.responseCode);
    QString html = QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" "
                                  "content=\"text/html; charset=UTF-8\">") +
                   styl_listy_osob() +
                   QStringLiteral("</head><body><table class=\"wyniki_tabela\" align=\"center\" "
                                  "border=\"0\" cellpadding=\"5\" cellspacing=\"5\"><tbody>");
    // An answer without persons still gives a complete page, with an empty table body.
    if (aOdpowiedz.person.Specified())
        for (const std::unique_ptr<personWSO>& osoba : aOdpowiedz.person.Value()) {
            // The four values are passed to one arg() call, which replaces them in a single pass;
            // in chained calls a "%2" inside a name would be taken for a marker. The address
            // written here is the one wb_szukaj_osobyBeforeNavigate2 takes apart again.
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

// Receives clicked addresses and those built by the methods that open the page. A person's address
// loads the detail; web addresses are only marked as cancelled.
void Tf_karta::wb_szukaj_osobyBeforeNavigate2(const QString& aAdres, bool& aCancel) {
    // Cleared before the address is looked at, so an address that leads to no detail leaves no
    // person chosen.
    F_szczegoly_id.clear();
    if (aAdres.contains(QStringLiteral("osoba_id."))) {
        if (const std::optional<int64_t> id = identyfikator_z_adresu(aAdres, 16)) {
            const QString html = szczegoly(
                wb_szukaj_osoby, *id, ludzieNaukiOpisxsl,
                [id] {
                    // Only the fetching is specific to persons; szczegoly gets it as a lambda that
                    // returns the document together with its response code.
                    const auto odpowiedz = webserwis()->getPersonDetailsById(*id);
                    return TSzczegol{odpowiedz->personDetail.Value(), odpowiedz->responseCode};
                },
                false);
            LoadHtml(wb_szukaj_osoby, html);
            wb_szukaj_osoby->setProperty("lista", false);
            // The way back to the list makes sense only under the criteria; b_osoby_pokazClick
            // hides them, and then the bar stays away too.
            Panel160->setVisible(!Panel131->isHidden());
            // A person can be taken over only from a loaded document; an empty answer leaves none
            // and the button off.
            b_szukanie_osoby_przypisz->setEnabled(F_XmlDocument != nullptr);
        }
        aCancel = true;
    }
    // Our browser loads no page itself: web addresses go nowhere.
    if (aAdres.contains(QStringLiteral("http://")) || aAdres.contains(QStringLiteral("https://")))
        aCancel = true;
}

// Returns from a detail to the kept list without asking the database again. The detail's
// identifier and the button that would assign it are reset, since no single person is on show any
// more.
void Tf_karta::Button36Click() {
    F_szczegoly_id.clear();
    b_szukanie_osoby_przypisz->setEnabled(false);
    Panel160->hide();
    LoadHtml(wb_szukaj_osoby, F_lista_osob_html);
    wb_szukaj_osoby->setProperty("lista", true);
}
