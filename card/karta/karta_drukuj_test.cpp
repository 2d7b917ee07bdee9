// Printing the whole card: cards stored in the built tables, loaded as the
// start loads them, printed through "Drukuj" and its preview to the PDF
// printer, and read back with poppler's tools.
#include "card/dane/DaneTestSupport.h"
#include "card/components/RicheditPR3.h"
#include "card/components/RicheditPR3_Preview.h"
#include "card/components/RicheditPR3_PrintRange.h"
#include "card/components/RtfWriter.h"
#include "platform/print/qxpPdfTestSupport.h"
#include "platform/ui/qxpMaskEdit.h"

#include <QAction>
#include <QComboBox>
#include <QDate>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextDocument>

namespace karta_drukuj_test {

// Must equal the header text set in drukuj_karte: tresc drops the lines equal to it and the first
// test looks for it at the top of each page.
const QString kNaglowek = QStringLiteral("Karta informacyjna systemu ZORVIK");

// A stored long text: the RTF our writer makes of an HTML fragment.
QString rtf(const QString& html) {
    // Made by the writer rather than by hand, so the tests can state formatting as HTML tags and
    // still store the RTF form that the print reads.
    QTextDocument document;
    document.setHtml(html);
    return QString::fromLatin1(RtfWrite(document, 0, -1));
}

// The text of a page without its header and footer lines, blanks squeezed.
QString tresc(const QString& aStrona) {
    QStringList wiersze;
    for (QString wiersz : aStrona.split(u'\n')) {
        // The text read back from a PDF carries layout blanks; simplified trims the ends and turns
        // each run of blanks into one, so expected texts can be written plainly.
        wiersz = wiersz.simplified();
        if (wiersz.isEmpty() || wiersz == kNaglowek ||
            wiersz.contains(QRegularExpression(QStringLiteral("^strona \\d+$"))))
            continue;
        wiersze.append(wiersz);
    }
    return wiersze.join(u'\n');
}

// The first of aKolejne missing from aTekst in that order; empty when all
// are there.
QString brakujacy(const QString& aTekst, const QStringList& aKolejne) {
    // Search position, moved past each text found. A text listed twice must therefore occur twice,
    // as the line of the institution with two roles does in the filled card.
    qsizetype od = 0;
    for (const QString& s : aKolejne) {
        const qsizetype i = aTekst.indexOf(s, od);
        if (i < 0)
            return s;
        od = i + s.size();
    }
    return QString();
}

// Today in the Polish form, which the print uses whatever the machine's
// locale.
QString dzis() {
    return QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
}

// The order in a test is fixed: Karta and Sql store the rows, Przygotuj loads them, and Drukuj
// prints. Rows stored after Przygotuj would not be part of what it loaded.
class Wydruk : public TDaneTest {
protected:
    QString Pdf() const { return pdf_.filePath(QStringLiteral("karta.pdf")); }

    // The header row of a card of kind aRodzaj with its report, and more
    // columns ("kolumna", "SQL value" pairs).
    void Karta(const QString& aRodzaj, const QString& aZgloszenie,
               const QList<QPair<QString, QString>>& aKolumny = {}) {
        QString kolumny = QStringLiteral("rodzaj_pracy,rodzaj_zgloszenia");
        // The two fixed values are turned into SQL literals here, so callers pass them as plain
        // text.
        QString wartosci = Tf_dane::literal(aRodzaj) + u',' + Tf_dane::literal(aZgloszenie);
        for (const auto& [kolumna, wartosc] : aKolumny) {
            kolumny += u',' + kolumna;
            // Taken as it stands, so the caller supplies the quotes: "'agronomia'", or a text
            // passed through Tf_dane::literal, which the RTF columns use.
            wartosci += u',' + wartosc;
        }
        Sql(QStringLiteral("insert into \"dane_podstawowe.dat\" (") + kolumny +
            QStringLiteral(") values (") + wartosci + u')');
    }

    // "Drukuj": the preview answered by aPodglad, then everything printed
    // from it to the PDF printer. The text of each printed page.
    QStringList Drukuj(const std::function<void(Tf_RichEditPR3_Preview&)>& aPodglad = {}) {
        // An earlier print of the same test would otherwise be counted if this one wrote nothing.
        QFile::remove(Pdf());
        bool pokazany = false;
        // The answer is queued before the action is triggered, because the trigger returns only
        // after the modal preview has been closed, and that closing is done in here.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
            auto* podglad = qobject_cast<Tf_RichEditPR3_Preview*>(window);
            // Leaves only this lambda, not the test. pokazany then stays false, and the check
            // after the trigger reports it.
            ASSERT_NE(podglad, nullptr);
            pokazany = true;
            if (aPodglad)
                aPodglad(*podglad);
            // aPodglad gets the open preview and could print from it, so the file is cleared once
            // more; what is read below comes from the print that follows.
            QFile::remove(Pdf());
            // Answers the print range dialog that the next call opens, pressing "drukuj" without
            // changing the choice, which prints every page.
            qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("drukuj")));
            podglad->Drukuj();
            podglad->Zamknij1->trigger();
        }));
        okno_->Drukuj1->trigger();
        EXPECT_TRUE(pokazany);
        QStringList strony;
        // Pages are numbered from 1. Without a file to read the list is expected to be short, so
        // tests check its size before using an index.
        for (int n = 1; n <= qxpPdfPages(Pdf()); ++n)
            strony.append(qxpPdfText(Pdf(), n));
        return strony;
    }

    // Joins the pages without their headers and footers, so a section that runs over a page end
    // reads as continuous text.
    static QString Calosc(const QStringList& aStrony) {
        QStringList tresci;
        for (const QString& s : aStrony)
            tresci.append(tresc(s));
        return tresci.join(u'\n');
    }

    // Must stay declared before env_: members are initialised in this order, and env_'s
    // initialiser calls Pdf(), which needs the directory to exist.
    QTemporaryDir pdf_;
    // At the screen's resolution: Qt's font cache would otherwise hand later tests of
    // this program a face made for the printer, of another point size.
    TqxpPdfPrinterEnv env_{Pdf(), QStringLiteral("A4"), 96};
};

// Fills nearly every section and checks four things on the printed pages: header and page number
// on each, the sections in tree order, no trace of the sections left empty, and a print of pages 2
// to 3 alone.
TEST_F(Wydruk, AFilledDoctorateCardPrintsEverySectionInTreeOrderFromThePreview) {
    // Long texts that take the card over three pages.
    QString dlugi;
    // Numbered sentences let the list below check that both the first and the 120th came through
    // the page breaks.
    for (int i = 1; i <= 120; ++i)
        dlugi += QStringLiteral("Zdanie %1 charakterystyki pracy o łąkach i polach. ").arg(i);
    // The kind "doktorat" brings in the sections for scientific degrees, and the report
    // "zakończenie" goes with the filled dates. oferta_a is left out on purpose, so its label must
    // be missing.
    Karta(QStringLiteral("doktorat"), QStringLiteral("zakończenie"),
          {{"data_rozpoczecia", "'01-10-2010'"},
           {"data_zakonczenia", "'30-06-2014'"},
           {"data_uchwaly", "'15-09-2014'"},
           {"tytul_p", Tf_dane::literal(rtf(QStringLiteral("Łąki <b>Mazowsza</b>")))},
           {"tytul_a", Tf_dane::literal(rtf(QStringLiteral("Meadows of Masovia")))},
           {"tytul_org", Tf_dane::literal(rtf(QStringLiteral("Wiesen Masowiens")))},
           {"dziedzina_men", "'Dziedzina nauk rolniczych'"},
           {"dyscyplina_men", "'agronomia'"},
           {"dziedzina_oecd", "'Nauki rolnicze'"},
           {"dyscyplina_oecd", "'Rolnictwo'"},
           {"charakterystyka_p", Tf_dane::literal(rtf(dlugi))},
           {"charakterystyka_a", Tf_dane::literal(rtf(QStringLiteral("Meadows described.")))},
           {"oferta_p", Tf_dane::literal(rtf(QStringLiteral("Oferta dla rolników.")))},
           {"wspolpraca_miedzynar", Tf_dane::literal(rtf(QStringLiteral("Współpraca z Litwą.")))},
           {"wypelnia_nazwisko", "'Źrebiec'"},
           {"wypelnia_imie", "'Łucja'"},
           {"wypelnia_tel", "'42 111 22 33'"},
           {"wypelnia_faks", "'42 111 22 34'"},
           {"wypelnia_email", "'lucja@example.pl'"}});
    // Several rows hold cases the expected list checks: a keyword without an English name, a first
    // name with blanks around it, a reviewer without a degree, an institution with only two of
    // five levels that holds two roles, and a publication with two authors.
    for (const char* sql : {
             "insert into \"jezyki.dat\" (ID_QIM,nazwa) values (300,'polski')",
             "insert into \"jezyki.dat\" (ID_QIM,nazwa) values (301,'angielski')",
             "insert into \"kbn.dat\" (ID_QIM,nazwa) values (3,'rolnictwo')",
             "insert into \"slowa_kluczowe.dat\" (nazwa_p,nazwa_a,zmiana_p,zmiana_a) values "
             "('łąka','meadow',0,0)",
             "insert into \"slowa_kluczowe.dat\" (nazwa_p,nazwa_a,zmiana_p,zmiana_a) values "
             "('pole','',0,0)",
             "insert into \"specjalnosci.dat\" (nazwa_p,nazwa_a,zmiana_p,zmiana_a) values "
             "('uprawa roślin','crop science',0,0)",
             "insert into \"osoby.dat\" (id,rola,imie1,imie2,nazwisko,stopien) values "
             "(1,'autor rozprawy doktorskiej',' Łukasz ','Paweł','Żółkiewski','mgr inż.')",
             "insert into \"osoby.dat\" (id,rola,imie1,nazwisko,stopien) values "
             "(2,'promotor','Jan','Kowalski','prof. dr hab.')",
             "insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (3,'recenzent','Ewa',"
             "'Nowak')",
             "insert into \"osoby.dat\" (id,rola,imie1,nazwisko,stopien) values (4,'recenzent',"
             "'Adam','Wiśniewski','dr hab.')",
             "insert into \"instytucje.dat\" (id,ID_QIM,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5,"
             "kraj) values (12,12,'Szkoła Główna','Wydział Rolniczy','','','','Polska')",
             "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (12,'nadająca "
             "stopień')",
             "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (12,'wykonująca')",
             "insert into \"publikacje.dat\" (id,rodzaj,tytul,wskaznik,Czasopismo_nazwa) values "
             "(7,'artykuł','{\\rtf1\\ansi Uprawa\\par}','{\\rtf1\\ansi 12(3), s. 5-9\\par}',"
             "'Roczniki Rolnicze')",
             "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (7,1)",
             "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (7,2)",
         })
        Sql(QString::fromUtf8(sql));
    // Comes after all inserts, so the card is loaded from the complete tables.
    Przygotuj();

    int podglad = 0;
    const QStringList strony = Drukuj([&](Tf_RichEditPR3_Preview& okno) {
        // The preview's page count is taken while it is open and compared with the printed pages
        // further down.
        podglad = okno.N;
        Screenshot(&okno, QStringLiteral("strona1"));
        okno.Nastepna();
        Screenshot(&okno, QStringLiteral("strona2"));
    });
    // Stops the test here if the card is too short, since the last part prints pages 2 to 3.
    ASSERT_GE(strony.size(), 3);
    EXPECT_EQ(podglad, strony.size());
    for (int n = 1; n <= strony.size(); ++n) {
        SCOPED_TRACE(n);
        // Blanks are squeezed first, so the header can be compared as the opening characters of
        // the page and the page number as its end.
        EXPECT_EQ(strony[n - 1].simplified().left(kNaglowek.size()), kNaglowek);
        EXPECT_TRUE(strony[n - 1].simplified().endsWith(QStringLiteral("strona %1").arg(n)));
    }
    const QString tekst = Calosc(strony);
    // In the order of the tree. A label and its value stand in one entry where they must share a
    // line, as "Rodzaj pracy: doktorat"; a label above a long text or a list has its own.
    const QStringList kolejne = {
        "Dane podstawowe", "Rodzaj pracy: doktorat",
        "Rodzaj zgłoszenia: zakończenie", "Data rozpoczęcia: 01-10-2010",
        "Data zakończenia: 30-06-2014", "Data uchwały rady jednostki: 15-09-2014",
        "Tytuł pracy", "Tytuł w języku polskim:", "Łąki Mazowsza",
        "Tytuł w języku angielskim:", "Meadows of Masovia", "Tytuł oryginalny:",
        "Wiesen Masowiens", "Klasyfikacje", "Języki dokumentowania pracy: polski, angielski",
        "Klasyfikacja KBN: rolnictwo", "Słowa kluczowe:", "- łąka - meadow", "- pole",
        "Klasyfikacja MNiSW: Dziedzina nauk rolniczych - agronomia", "Specjalność:",
        "- uprawa roślin - crop science", "Klasyfikacja OECD: Nauki rolnicze - Rolnictwo",
        "Osoby związane z wykonaniem pracy", "Autor pracy:",
        "- mgr inż. Łukasz Paweł Żółkiewski", "Promotor pracy:", "- prof. dr hab. Jan Kowalski",
        "Recenzenci pracy:", "- Ewa Nowak", "- dr hab. Adam Wiśniewski",
        "Jednostki związane z wykonaniem pracy", "Jednostka nadająca stopień:",
        "- Szkoła Główna, Wydział Rolniczy", "Jednostka, w której wykonano pracę:",
        "- Szkoła Główna, Wydział Rolniczy", "Charakterystyka",
        "Charakterystyka w języku polskim:", "Zdanie 1 charakterystyki", "Zdanie 120",
        "Charakterystyka w języku angielskim:", "Meadows described.", "Wykaz publikacji",
        "- Łukasz Żółkiewski, Jan Kowalski, Roczniki Rolnicze, Uprawa", ", 12(3), s. 5-9",
        "Oferta wykorzystania efektów pracy", "Oferta w języku polskim:",
        "Oferta dla rolników.", "Współpraca międzynarodowa", "Opis współpracy międzynarodowej:",
        "Współpraca z Litwą.", "Osoba wypełniająca kartę", "Nazwisko: Źrebiec", "Imię: Łucja",
        "Telefon: 42 111 22 33", "Faks: 42 111 22 34", "E-mail: lucja@example.pl",
        "Koniec formularza", "Data wydruku: " + dzis()};
    // An empty result means all were found in order; otherwise the message names the first missing
    // text and the whole print is shown.
    EXPECT_EQ(brakujacy(tekst, kolejne), QString()) << tekst.toStdString();
    // The optional sections left empty print nothing.
    for (const char* brak : {"Promotor pomocniczy", "Oferta w języku angielskim",
                             "Jednostka pierwszego wdrożenia", "Numer projektu", "Polska"})
        EXPECT_FALSE(tekst.contains(QString::fromUtf8(brak))) << brak;

    // Pages 2 to 3 printed from the preview.
    QFile::remove(Pdf());
    // Two dialogs are nested: this answer is for the preview, and from inside it the next one is
    // queued for the range dialog that the preview's Drukuj opens.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        auto* okno = qobject_cast<Tf_RichEditPR3_Preview*>(window);
        ASSERT_NE(okno, nullptr);
        qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* window) {
            auto* zakres = qobject_cast<Tf_RichEditPR3_PrintRange*>(window);
            ASSERT_NE(zakres, nullptr);
            // Switches the dialog to a page range, whose ends are typed into the two edit fields.
            zakres->RadioButton2->setChecked(true);
            zakres->MaskEdit1->SetText(QStringLiteral("2"));
            zakres->MaskEdit2->SetText(QStringLiteral("3"));
            EXPECT_TRUE(qxpClickButton(zakres, u"drukuj"));
        }));
        okno->Drukuj();
        okno->Zamknij1->trigger();
    }));
    okno_->Drukuj1->trigger();
    // Two pages in the file, but their footers say 2 and 3: the numbers are those of the whole
    // card and do not start again with the range.
    ASSERT_EQ(qxpPdfPages(Pdf()), 2);
    EXPECT_TRUE(qxpPdfText(Pdf(), 1).simplified().endsWith(QStringLiteral("strona 2")));
    EXPECT_TRUE(qxpPdfText(Pdf(), 2).simplified().endsWith(QStringLiteral("strona 3")));
}

// With only the header row stored, this fixes which labels print without data. The labels of
// author and supervisor stay because their sections have jeden set, while reviewers, assistant
// supervisor and institutions disappear.
TEST_F(Wydruk, AnEmptyCardPrintsTheHeadingsTheSinglePersonLabelsAndTheDate) {
    Karta(QStringLiteral("doktorat"), QStringLiteral("rozpoczęcie"));
    Przygotuj();
    const QStringList strony = Drukuj();
    // The first page is read by index below, and an empty card must fit on it.
    ASSERT_EQ(strony.size(), 1);
    const QString tekst = tresc(strony[0]);
    // The line break after "Klasyfikacja KBN:" checks that nothing follows the label, and the dash
    // after "Klasyfikacja OECD:" is the separator between two empty values.
    EXPECT_EQ(brakujacy(tekst, {"Dane podstawowe", "Rodzaj pracy: doktorat", "Tytuł pracy",
                                "Tytuł w języku polskim:", "Tytuł w języku angielskim:",
                                "Klasyfikacje", "Klasyfikacja KBN:\n",
                                "Klasyfikacja MNiSW:", "Klasyfikacja OECD: -",
                                "Osoby związane z wykonaniem pracy", "Autor pracy:",
                                "Promotor pracy:", "Jednostki związane z wykonaniem pracy",
                                "Osoba wypełniająca kartę", "Nazwisko:", "Faks:", "E-mail:",
                                "Koniec formularza", "Data wydruku: " + dzis()}),
              QString())
        << tekst.toStdString();
    // "Jednostka" can be searched for although the group heading prints, because the heading
    // begins with "Jednostki". "Specjalność" is missing for want of rows, not because of the kind
    // of work.
    for (const char* brak :
         {"Charakterystyka", "Oferta", "Wykaz publikacji", "Współpraca międzynarodowa",
          "Recenzenci pracy", "Promotor pomocniczy", "Słowa kluczowe: -", "Specjalność",
          "Języki dokumentowania", "Tytuł oryginalny", "Jednostka"})
        EXPECT_FALSE(tekst.contains(QString::fromUtf8(brak))) << brak;
}

// The rules of single sections, one card each.
TEST_F(Wydruk, SectionRules) {
    // One row is one card: what is stored, what the print must contain and what it must not.
    struct Przypadek {
        // Shown through SCOPED_TRACE, so a failure tells which card it belongs to.
        const char* nazwa;
        const char* rodzaj;
        // Further columns of the card's header row, passed on to Karta; their values are SQL text
        // with quotes.
        QList<QPair<QString, QString>> naglowek;
        // Inserts into the other tables, run after the header row and before the card is loaded.
        std::vector<const char*> sql;
        // Each text is looked for on its own, without regard to order; a "\n" inside one requires
        // neighbouring lines.
        QStringList jest;
        QStringList nie_ma;
    };
    // The institution case stores an empty second level and a third with blanks around it, so it
    // also checks that levels are skipped and trimmed: the line reads "Uniwersytet Wileński,
    // Wydział Rolny - Litwa".
    const Przypadek przypadki[] = {
        {"an empty characteristic has no heading", "doktorat", {}, {}, {}, {"Charakterystyka"}},
        {"one language of the characteristic prints the group",
         "doktorat",
         {{"charakterystyka_a", Tf_dane::literal(rtf(QStringLiteral("Only English.")))}},
         {},
         {"Charakterystyka", "Charakterystyka w języku angielskim:", "Only English."},
         {"Charakterystyka w języku polskim"}},
        {"a new institution shows its country, an identified one does not",
         "doktorat",
         {},
         {"insert into \"instytucje.dat\" (id,ID_QIM,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5,"
          "kraj) values (1,null,'Uniwersytet Wileński','',' Wydział Rolny ','','','Litwa')",
          "insert into \"instytucje.dat\" (id,ID_QIM,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5,"
          "kraj) values (2,77,'Szkoła Główna','','','','','Polska')",
          "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (1,'wykonująca')",
          "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (2,'nadająca "
          "stopień')"},
         {"Jednostka nadająca stopień:\n- Szkoła Główna\n",
          "Jednostka, w której wykonano pracę:\n- Uniwersytet Wileński, Wydział Rolny - Litwa"},
         {"Polska"}},
        {"a doctoral nostrification prints its stored author",
         "nostryfikacja stopnia doktora",
         {},
         {"insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (1,'autor rozprawy "
          "doktorskiej','Iwan','Petrenko')"},
         {"Autor pracy:\n- Iwan Petrenko"},
         {}},
    };
    bool pierwszy = true;
    for (const Przypadek& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        if (!pierwszy) {
            // Empties the tables that the cases write to, so rows of the case before do not appear
            // in the next card. A case using a further table needs it added here.
            for (const char* tabela :
                 {"dane_podstawowe", "osoby", "instytucje", "rola_instytucji"})
                Sql(QStringLiteral("delete from \"%1.dat\"").arg(QLatin1String(tabela)));
            // Called between the clearing and the next card's inserts, and not for the first case,
            // which starts from the fixture's fresh state.
            Ponownie();
        }
        pierwszy = false;
        Karta(QString::fromUtf8(p.rodzaj), QStringLiteral("rozpoczęcie"), p.naglowek);
        for (const char* sql : p.sql)
            Sql(QString::fromUtf8(sql));
        Przygotuj();
        // The nostrification case is meant to go through the printing of the full card, so the
        // form must not be in its nostrification-only mode.
        ASSERT_FALSE(okno_->F_TylkoNostryfikacja);
        // All pages are joined, so the cases do not depend on where a page ends.
        const QString tekst = Calosc(Drukuj());
        for (const QString& s : p.jest)
            EXPECT_TRUE(tekst.contains(s)) << s.toStdString() << "\n" << tekst.toStdString();
        for (const QString& s : p.nie_ma)
            EXPECT_FALSE(tekst.contains(s)) << s.toStdString();
    }
}

// A publication's authors print in the order the publication editor and the
// publication list show them, which is neither the order of the persons'
// identifiers nor its reverse, also after the publication was stored again
// (its links deleted and written anew, as an edit's store does).
TEST_F(Wydruk, APublicationsAuthorsPrintInTheEditorsOrder) {
    Karta(QStringLiteral("doktorat"), QStringLiteral("rozpoczęcie"));
    // The links name persons 2, 3 and 1. An order by person would give 1, 2, 3 and its reverse 3,
    // 2, 1, so only the order of the links themselves yields the expected list.
    const char* const linki[] = {
        "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (5,2)",
        "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (5,3)",
        "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (5,1)",
    };
    // The persons have no role, so they can reach the print only through their links to the
    // publication. No journal is stored either, so the title follows the last author directly.
    for (const char* sql : {
             "insert into \"osoby.dat\" (id,imie1,nazwisko) values (1,'Adam','Abacki')",
             "insert into \"osoby.dat\" (id,imie1,nazwisko) values (2,'Beata','Babacka')",
             "insert into \"osoby.dat\" (id,imie1,nazwisko) values (3,'Cezary','Cabacki')",
             "insert into \"publikacje.dat\" (id,rodzaj,tytul,wskaznik) values (5,'monografia',"
             "'{\\rtf1\\ansi Łąki\\par}','{\\rtf1\\ansi s. 1-9\\par}')",
         })
        Sql(QString::fromUtf8(sql));
    for (const char* sql : linki)
        Sql(QString::fromUtf8(sql));
    // The same links are removed and written again in the same order, which gives new rows; the
    // authors must still come out as 2, 3, 1.
    Sql(QStringLiteral("delete from \"autorzy_publikacji.dat\" where publikacje_id=5"));
    for (const char* sql : linki)
        Sql(QString::fromUtf8(sql));
    Przygotuj();
    // Expected in three places: the editor's grid, the publication list and the print.
    const QStringList kolejnosc = {QStringLiteral("Beata Babacka"),
                                   QStringLiteral("Cezary Cabacki"),
                                   QStringLiteral("Adam Abacki")};

    Tf_karta& k = *okno_;
    // Loads publication 5 into the editor, whose grid is then read row by row from column 1.
    dane_->WczytajDanePublikacji(5);
    QStringList edytor;
    for (int r = 0; r < k.sg_autorzy_publikacji->RowCount(); ++r)
        edytor.append(k.sg_autorzy_publikacji->Cells(1, r));
    EXPECT_EQ(edytor, kolejnosc);
    dane_->Wczytaj_Publikacje();
    // Authors and title in the form shared by the list and the print. The list is compared only at
    // its start, because more text may follow the title.
    const QString wiersz = kolejnosc.join(QStringLiteral(", ")) + QStringLiteral(", Łąki");
    EXPECT_TRUE(k.sg_wykaz_publikacji->Cells(1, 0).startsWith(wiersz))
        << k.sg_wykaz_publikacji->Cells(1, 0).toStdString();

    // The preview's document, closed without printing.
    QString podglad;
    // Queued by hand rather than through the fixture's Drukuj, because this test reads the
    // document behind the preview and prints nothing.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        auto* okno = qobject_cast<Tf_RichEditPR3_Preview*>(window);
        ASSERT_NE(okno, nullptr);
        // Read while the preview is open, thus after drukuj_karte has filled wydruk for this
        // click.
        podglad = k.wydruk->toPlainText();
        okno->Zamknij1->trigger();
    }));
    k.Drukuj1->trigger();
    // The print puts "- " before each publication; the rest must match the list.
    EXPECT_TRUE(podglad.contains(QStringLiteral("- ") + wiersz)) << podglad.toStdString();
}

TEST_F(Wydruk, ALongTextKeepsItsBoldItalicSubscriptAndSuperscript) {
    // One title with each kind of formatting, so that every formatted word becomes a run of its
    // own in the document.
    Karta(QStringLiteral("doktorat"), QStringLiteral("rozpoczęcie"),
          {{"tytul_p", Tf_dane::literal(rtf(QStringLiteral(
                           "zwykły <b>gruby</b> <i>pochyły</i> H<sub>2</sub>O m<sup>3</sup>")))}});
    Przygotuj();
    const QStringList strony = Drukuj();
    ASSERT_EQ(strony.size(), 1);
    // Checked only as far as "H", since the lowered 2 after it may come back from the PDF on
    // another line.
    EXPECT_TRUE(tresc(strony[0]).contains(QStringLiteral("zwykły gruby pochyły H")));

    // The runs of wydruk's document by their text.
    QMap<QString, QTextCharFormat> runy;
    // wydruk keeps its content after the preview has closed, so the formats can be read from the
    // document that was printed.
    const QTextDocument& dokument = *okno_->wydruk->document();
    // Runs are keyed by their trimmed text, and a later run with the same text replaces an earlier
    // one, so the words looked up below must be distinct in the card.
    for (QTextBlock b = dokument.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            runy[it.fragment().text().trimmed()] = it.fragment().charFormat();
    // Without this check the map would quietly add a default format for a missing word, and the
    // failures after it would mislead.
    ASSERT_TRUE(runy.contains(QStringLiteral("gruby")));
    EXPECT_EQ(runy[QStringLiteral("gruby")].fontWeight(), QFont::Bold);
    EXPECT_FALSE(runy[QStringLiteral("gruby")].fontItalic());
    EXPECT_TRUE(runy[QStringLiteral("pochyły")].fontItalic());
    EXPECT_NE(runy[QStringLiteral("pochyły")].fontWeight(), QFont::Bold);
    EXPECT_EQ(runy[QStringLiteral("2")].verticalAlignment(), QTextCharFormat::AlignSubScript);
    EXPECT_EQ(runy[QStringLiteral("3")].verticalAlignment(), QTextCharFormat::AlignSuperScript);
    // The size set by drukuj_rtf over the stored text's own, while the checks above show that its
    // bold and italic were kept.
    EXPECT_EQ(runy[QStringLiteral("zwykły")].fontPointSize(), 10);
    // The label before it: bold italic; the heading: bold underlined, 11 pt.
    const QTextCharFormat etykieta = runy[QStringLiteral("Tytuł w języku polskim:")];
    EXPECT_EQ(etykieta.fontWeight(), QFont::Bold);
    EXPECT_TRUE(etykieta.fontItalic());
    const QTextCharFormat naglowek = runy[QStringLiteral("Tytuł pracy")];
    EXPECT_TRUE(naglowek.fontUnderline());
    EXPECT_EQ(naglowek.fontPointSize(), 11);

    // The PDF sets the bold run in a bold face.
    const QString fonty = QString::fromUtf8(qxpRunTool(QStringLiteral("pdffonts"), {Pdf()}));
    // The word boundary keeps a face named BoldItalic from matching, so the label, which is bold
    // italic, cannot satisfy the check by itself.
    EXPECT_TRUE(fonty.contains(QRegularExpression(QStringLiteral("Bold\\b")))) << fonty.toStdString();
}

} // namespace karta_drukuj_test
