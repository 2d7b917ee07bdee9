// The help texts of the bottom panel and the program's help window.
#include "card/karta/karta.h"

#include "card/dialogs/wiadomosc.h"
#include "card/katalogi.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpUiTesting.h"

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

#include <memory>

namespace karta_pomoc_test {

// Runs a real, shown card window and checks the help it gives. Three tests call pomoc_sekcji
// directly with a section key and read the podpowiedz memo back, as lines, length, caret or font.
// The last one clicks through the real menu and looks at either the message box or the f_pomoc
// window. The answer depends on window state as well as on the key, namely the index of
// cb_rodzaj_pracy and F_TypWyszukiwaniaWWW, so a test sets that state before it asks. SetUp builds
// a fresh window for each test, so no choice carries over from one test to the next.
class Pomoc : public TqxpUiTest {
protected:
    // The directories are set before the window is constructed, and the settings are read before
    // the fonts are applied. The wait for exposure matters to the menu test, which clicks at
    // positions taken from the laid-out menu bar. A failed ASSERT here makes googletest skip the
    // test body, so the tests may rely on okno_ being there.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ustaw_katalogi(folder_.path());
        okno_ = std::make_unique<Tf_karta>();
        okno_->wczytaj_ustawienia();
        okno_->ustawfonty(okno_.get());
        okno_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(okno_.get()));
    }

    // The window goes before the base fixture cleans up. The temporary folder is a member declared
    // ahead of okno_, so it outlives the window in any case.
    void TearDown() override {
        okno_.reset();
        TqxpUiTest::TearDown();
    }

    // Splitting an empty string would give one empty entry, so empty text is turned into an empty
    // list, which is what the rows expecting nothing compare with. Blank lines inside a text are
    // kept: "a\n\nb" gives three entries, the middle one empty.
    QStringList Wiersze() const {
        const QString text = okno_->podpowiedz->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }

    // Opens a top-level menu and picks an entry with real mouse clicks. actionGeometry is relative
    // to the widget that holds the action, hence the bar for the first click and the popup for the
    // second. When the entry raises a modal message, the second click comes back only after it is
    // closed, so its answer must be queued beforehand. The ASSERT leaves this helper alone; the
    // calling test runs on.
    void Menu(QAction* top, QAction* item) {
        QMenuBar* bar = okno_->MainMenu1;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        QMenu* menu = top->menu();
        ASSERT_TRUE(menu && menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }

    QTemporaryDir folder_;
    std::unique_ptr<Tf_karta> okno_;
};

// Compares the whole memo, line by line, for each key. The first rows show that "Podstawowe dane"
// depends on the kind of work: indices 5, 6, 7 and 10 add a blank line and the grant sentence,
// while 1, 4, 11 and 15 give the date sentence alone. The keys in unusual capitals show that
// letter case does not matter.
TEST_F(Pomoc, KeysGiveTheirTextsOneMemoLinePerPiece) {
    Tf_karta& k = *okno_;
    const QString grant =
        QStringLiteral("Pole \"numer projektu badawczego\" należy wypełnić tylko w przypadku "
                       "tzw. grantu.");
    const QString date = QStringLiteral("Datę można wprowadzać ręcznie lub za pomocą kalendarza.");
    // In the rows below, adjacent literals without a comma join into one expected line and a comma
    // starts the next. A comma lost or added therefore changes the expected number of lines, not
    // just the layout.
    const struct {
        const char* key;
        // Index put into cb_rodzaj_pracy. It varies only in the "Podstawowe dane" rows; the others
        // pass 1.
        int kind;
        QStringList lines;
    } cases[] = {
        {"Podstawowe dane", 5, {date, QString(), grant}},
        {"Podstawowe dane", 6, {date, QString(), grant}},
        {"Podstawowe dane", 10, {date, QString(), grant}},
        {"Podstawowe dane", 1, {date}},
        {"Podstawowe dane", 4, {date}},
        {"Podstawowe dane", 11, {date}},
        {"Podstawowe dane", 15, {date}},
        {"PODSTAWOWE DANE", 7, {date, QString(), grant}},
        {"Dane kontaktowe osoby",
         1,
         {"Podanie tych danych umożliwi QIM XAW kontakt w celu wyjaśnienia ewentualnych "
          "nieścisłości dotyczących przesłanego opisu pracy."}},
        {"dane kontaktowe OSOBY",
         1,
         {"Podanie tych danych umożliwi QIM XAW kontakt w celu wyjaśnienia ewentualnych "
          "nieścisłości dotyczących przesłanego opisu pracy."}},
        {"Tytuł w j. polskim", 1, {"Tytuł może mieć co najwyżej 500 znaków."}},
        {"Tytuł w j. angielskim", 1, {"Tytuł może mieć co najwyżej 500 znaków."}},
        {"Tytuł oryginalny",
         1,
         {"Pole to wypełnia się tylko w przypadku, gdy oryginalny tytuł pracy jest w języku "
          "innym niż polski.",
          "Tytuł może mieć co najwyżej 500 znaków."}},
        {"Języki dokumentowania pracy",
         1,
         {"Nie dotyczy streszczeń.", "Można wybrać jeden lub kilka języków."}},
        {"Klasyfikacja OECD",
         1,
         {"Klasyfikacja dziedzin i dyscyplin nauki wprowadzona i stosowana przez Organizację "
          "Współpracy Gospodarczej i Rozwoju (OECD).",
          "Można wybrać tylko jedną dziedzinę/dyscyplinę."}},
        {"Znaleziona osoba",
         1,
         {"Można w każdej chwili obejrzeć znajdujący się w bazie QIM XAW opis osoby - jeżeli nie "
          "odpowiada on osobie można usunąć identyfikację i podać nowy zestaw danych."}},
        {"Znajdź jednostkę",
         1,
         {"Najpierw należy przeszukać bazę QIM XAW - być może opis jednostki znajduje się już w "
          "bazie."}},
        {"Znaleziona jednostka",
         1,
         {"Można w każdej chwili obejrzeć znajdujący się w bazie QIM XAW opis jednostki - jeżeli "
          "nie odpowiada on jednostce można usunąć identyfikację i podać nowy zestaw danych."}},
        {"Charakterystyka w j. polskim",
         1,
         {"Charakterystyka pracy może mieć co najwyżej 20000 znaków."}},
        {"Charakterystyka w j. angielskim",
         1,
         {"Charakterystyka pracy może mieć co najwyżej 20000 znaków."}},
        {"Publikacje będące wynikiem pracy",
         1,
         {"Nie należy wykazywać publikacji, wykorzystanych w pracy (bibliografia), ale "
          "wyłącznie te, które powstały w wyniku prowadzonych badań."}},
        {"Oferta w j. polskim",
         1,
         {"Dotyczy praktycznego zastosowania wyników pracy, tj. ich wdrożenia np. w przemyśle.",
          "Oferta może mieć co najwyżej 20000 znaków."}},
        {"Oferta w j. angielskim",
         1,
         {"Dotyczy praktycznego zastosowania wyników pracy, tj. ich wdrożenia np. w przemyśle.",
          "Oferta może mieć co najwyżej 20000 znaków."}},
        {"Opis współpracy międzynarodowej",
         1,
         {"Opis współpracy międzynarodowej może mieć co najwyżej 3500 znaków."}},
        {"Szukaj czasopisma",
         1,
         {"Lista czasopism zawiera tylko czasopisma znajdujące się na listach Ministra "
          "opublikowanych od roku 2009.",
          "Obejmuje ona listy A, B i C."}},
        // Groups, the two end sections and unknown keys: nothing.
        {"Klasyfikacje", 1, {}},
        {"Dane podstawowe", 1, {}},
        {"Koniec formularza", 1, {}},
        {"Aktualizacja danych osobowych i uwagi do programu", 1, {}},
        {"Koniec", 1, {}},
        {"Podstawowe", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " kind " << c.kind);
        // Something to replace first.
        k.pomoc_sekcji(QString());
        // The kind has to be in place before the key is asked for, as the text is chosen from
        // both.
        k.cb_rodzaj_pracy->setCurrentIndex(c.kind);
        k.pomoc_sekcji(QString::fromUtf8(c.key));
        // For the rows with an empty list this also proves that the memo was cleared, because the
        // call with the empty key had just filled it.
        EXPECT_EQ(Wiersze(), c.lines);
    }
}

// Long texts are pinned by their first line and a minimum length instead of being repeated in
// full. Keys grouped in one row must give the same beginning. The second half covers the search
// page, where one key gives different texts depending on F_TypWyszukiwaniaWWW.
TEST_F(Pomoc, LongTextsBeginAsQuotedAndSearchTextsFollowTheSearchTarget) {
    Tf_karta& k = *okno_;
    const struct {
        std::initializer_list<const char*> keys;
        const char* first; // the first line
        int atLeast;       // characters of the whole text
    } cases[] = {
        {{""},
         "Prosimy uważnie dokonać wyboru rodzaju pracy, gdyż po uruchomieniu przycisku "
         "[rozpocznij wypełnianie] nie będzie go można zmienić.",
         200},
        {{"Klasyfikacja KBN"},
         "Klasyfikacja dziedzin/dyscyplin nauki wprowadzona i stosowana przez nieistniejący już "
         "Komitet Badań Naukowych (KBN).",
         150},
        {{"Słowa kluczowe"},
         "W przypadku braku jednej z wersji językowych (polskiej lub angielskiej) danego słowa "
         "bardzo prosimy o uzupełnienie brakującej wersji - osoby zajmujące się daną tematyką "
         "znają najlepsze odpowiedniki.",
         1300},
        {{"Klasyfikacja MNiSW"},
         "Klasyfikacja dziedzin i dyscyplin nauki, w których nadawane są stopnie i tytuły "
         "naukowe. Prosimy wybrać dziedzinę/dyscyplinę w brzmieniu zgodnym z dokumentem.",
         250},
        {{"Specjalność"}, "Można wybrać jedną lub kilka specjalności.", 250},
        {{"Znajdź osobę"},
         "Najpierw należy przeszukać bazę QIM XAW - być może opis osoby znajduje się już w "
         "bazie.",
         150},
        {{"Nowa osoba"}, "Należy wypełnić wszystkie pola obowiązkowe.", 200},
        {{"Kierownik pracy", "Autor pracy"},
         "Chcąc dopisać osobę do formularza, po naciśnięciu ikonki z plusem, należy najpierw "
         "sprawdzić - za pomocą opcji \"znajdź w bazie QIM XAW\" - czy dana osoba jest już "
         "zarejestrowana.",
         1700},
        {{"Pozostali autorzy", "Doktorant"},
         "Chcąc dopisać osobę do formularza, po naciśnięciu ikonki z plusem, należy najpierw "
         "sprawdzić - za pomocą opcji \"znajdź w bazie QIM XAW\" - czy dana osoba jest już "
         "zarejestrowana.",
         1300},
        {{"Promotor pracy", "Promotor pomocniczy", "Recenzenci pracy"},
         "Prosimy o znalezienie osoby w bazie QIM XAW. W bazie powinni być wszyscy naukowcy - "
         "Polacy, którzy posiadają stopień doktora habilitowanego.",
         500},
        {{"Nowa jednostka"}, "Należy wypełnić wszystkie pola obowiązkowe.", 200},
        {{"Jednostka pierwszego wdrożenia"},
         "Pole wypełniane wyłącznie wtedy, gdy wyniki pracy zostały wykorzystane w praktyce.",
         200},
        {{"Jednostka nadająca stopień"},
         "Prosimy wyszukać w bazie jednostkę nadającą stopień. Należy zwrócić uwagę, aby wpisać "
         "poprawną nazwę, tj. aby np. wpisać nazwę wydziału, a nie szkoły.",
         400},
        {{"Jednostka nostryfikująca"},
         "Prosimy wyszukać w bazie jednostkę nostryfikującą stopień. Należy zwrócić uwagę, aby "
         "wpisać poprawną nazwę, tj. aby np. wpisać nazwę wydziału, a nie szkoły.",
         400},
        {{"Jednostka, w której wykonano pracę"},
         "Prosimy o wybranie jednostki z bazy. W bazie zarejestrowane są jednostki samodzielne, "
         "tj. w przypadku szkół wyższych są to jednostki podległe bezpośrednio dziekanowi (lub "
         "rektorowi w przypadku jednostek międzywydziałowych).",
         400},
        {{"m_pracy"}, "Miejsce pracy:", 150},
    };
    for (const auto& c : cases) {
        for (const char* key : c.keys) {
            SCOPED_TRACE(key);
            k.pomoc_sekcji(QString::fromUtf8(key));
            const QStringList lines = Wiersze();
            // front() on an empty list is undefined, so a missing text has to stop the test here.
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_EQ(lines.front(), QString::fromUtf8(c.first));
            EXPECT_GE(k.podpowiedz->toPlainText().size(), c.atLeast);
            // Line breaks must reach the memo as real line ends, not as literal markup.
            EXPECT_FALSE(k.podpowiedz->toPlainText().contains(QStringLiteral("<br>")));
        }
    }
    // The workplace row repeats the workplace search's guidance.
    k.F_TypWyszukiwaniaWWW = twMiejscePracy;
    k.pomoc_sekcji(QStringLiteral("Szukaj w QIM"));
    const QStringList search = Wiersze();
    k.pomoc_sekcji(QStringLiteral("m_pracy"));
    // mid(1) drops the heading "Miejsce pracy:" checked in the table above; what remains must
    // equal the workplace search text, line for line.
    EXPECT_EQ(Wiersze().mid(1), search);

    const struct {
        TTypWyszukiwaniaWWW target;
        const char* first;
        // True when the first line is the entire text; false when further lines must follow it.
        bool whole;
    } searches[] = {
        {twMiejscePracy,
         "W przypadku szkół wyższych, prosimy wybierać z bazy/wpisywać nazwy jednostek "
         "samodzielnych, tj. bezpośrednio podległych dziekanom.",
         false},
        {twOsoba,
         "Jeśli osoby nie ma w bazie, to po użyciu klawisza \"nowa osoba\", należy podać "
         "wszystkie informacje niezbędne do dopisania osoby (jako nowej) do bazy QIM XAW.",
         false},
        {twInstytucja,
         "Jeśli instytucji nie ma w bazie, to po użyciu klawisza \"nowa instytucja\", należy "
         "podać wszystkie informacje niezbędne do dopisania instytucji (jako nowej) do bazy QIM "
         "XAW.",
         false},
        {twPraca,
         "Uwaga! Wyszukiwanie rozpocznie się po uruchomieniu przycisku \"wyszukaj\" "
         "znajdującego się na wyświetlanym formularzu internetowym.",
         true},
        {twNostryfikacja,
         "Uwaga! Wyszukiwanie rozpocznie się po uruchomieniu przycisku \"wyszukaj\" "
         "znajdującego się na wyświetlanym formularzu internetowym.",
         true},
    };
    // The target is set before each call because the key stays the same. It is written in lower
    // case here and in mixed case above, so both spellings are covered.
    for (const auto& s : searches) {
        SCOPED_TRACE(s.target);
        k.F_TypWyszukiwaniaWWW = s.target;
        k.pomoc_sekcji(QStringLiteral("szukaj w qim"));
        const QStringList lines = Wiersze();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.front(), QString::fromUtf8(s.first));
        if (s.whole) {
            EXPECT_EQ(lines.size(), 1);
        } else {
            EXPECT_GT(lines.size(), 1);
        }
    }
}

// Two font sizes are tried so that a size left over from the first pass cannot satisfy the check
// in the second.
TEST_F(Pomoc, TheMemoShowsTheTextsBeginningInTheProgramFont) {
    Tf_karta& k = *okno_;
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        k.F_Font = QFont(QStringLiteral("Arial"), points);
        k.ustawfonty(okno_.get());
        // A long text scrolled to its end and the caret there; the next text
        // starts at its top.
        k.pomoc_sekcji(QStringLiteral("Kierownik pracy"));
        k.podpowiedz->moveCursor(QTextCursor::End);
        k.podpowiedz->ensureCursorVisible();
        // Makes sure the memo really scrolled. With a text that fits, the later checks for
        // position 0 would pass without proving anything.
        ASSERT_GT(k.podpowiedz->verticalScrollBar()->value(), 0);
        k.pomoc_sekcji(QStringLiteral("Słowa kluczowe"));
        EXPECT_EQ(k.podpowiedz->textCursor().position(), 0);
        EXPECT_EQ(k.podpowiedz->verticalScrollBar()->value(), 0);
        k.pomoc_sekcji(QString());
        EXPECT_EQ(k.podpowiedz->textCursor().position(), 0);
        EXPECT_EQ(k.podpowiedz->font().pointSize(), points);
    }
}

// Goes through the life of the help file in order: absent, present, replaced, removed. Later
// stages build on earlier ones, because f_pomoc stays null until the first successful opening and
// is kept from then on.
TEST_F(Pomoc, HelpMenuShowsTheShippedDocumentOrSaysTheFileIsMissing) {
    Tf_karta& k = *okno_;
    const QString target = katalog_programu + QStringLiteral("zorvik.chm");

    // Without the file: the message, no window.
    QString said;
    // Queued before the click, since the message is modal and holds up the menu call until it is
    // answered. Clicking "Dalej" ends it, and the captured text is compared after Menu returns.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&said](QWidget* window) {
        auto* message = qobject_cast<Tf_wiadomosc*>(window);
        ASSERT_NE(message, nullptr);
        said = message->Label1->text();
        EXPECT_TRUE(qxpClickButton(window, u"Dalej"));
    }));
    Menu(k.Pomoc1->menuAction(), k.Pomocdoprogramu1);
    EXPECT_EQ(said, QStringLiteral("Plik pomocy zorvik.chm nie został znaleziony."));
    EXPECT_EQ(k.f_pomoc, nullptr);

    // With the shipped file beside the program.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QX_HELP_FILE), target));
    Menu(k.Pomoc1->menuAction(), k.Pomocdoprogramu1);
    ASSERT_NE(k.f_pomoc, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(k.f_pomoc));
    EXPECT_TRUE(k.f_pomoc->isWindow());
    EXPECT_EQ(k.f_pomoc->windowTitle(), QStringLiteral("Pomoc do programu"));
    QFile shipped(QStringLiteral(QX_HELP_FILE));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    // The expected text goes through a QTextDocument too, so both sides have tags removed and
    // white space folded by the same rules.
    QTextDocument expected;
    expected.setHtml(QString::fromUtf8(shipped.readAll()));
    EXPECT_EQ(k.f_pomoc->document()->toPlainText(), expected.toPlainText());
    // Fixed phrases guard against both documents being equal merely because both are empty.
    EXPECT_TRUE(k.f_pomoc->toPlainText().contains(QStringLiteral("ZORVIK - pomoc do programu")));
    EXPECT_TRUE(k.f_pomoc->toPlainText().contains(QStringLiteral("Wybór rodzaju pracy")));
    Screenshot(k.f_pomoc);

    // A file replaced meanwhile is read anew; one removed gives the message.
    k.f_pomoc->close();
    {
        // The inner block closes the file, and so flushes it, before the menu entry reads it
        // again.
        QFile replaced(target);
        ASSERT_TRUE(replaced.open(QIODevice::WriteOnly | QIODevice::Truncate));
        replaced.write("<html><body><p>Nowa wersja pomocy</p></body></html>");
    }
    Menu(k.Pomoc1->menuAction(), k.Pomocdoprogramu1);
    EXPECT_TRUE(k.f_pomoc->isVisible());
    EXPECT_EQ(k.f_pomoc->toPlainText(), QStringLiteral("Nowa wersja pomocy"));
    k.f_pomoc->close();
    ASSERT_TRUE(QFile::remove(target));
    // Emptied so that the message from the first stage cannot pass for a new one.
    said.clear();
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&said](QWidget* window) {
        said = static_cast<Tf_wiadomosc*>(window)->Label1->text();
        EXPECT_TRUE(qxpClickButton(window, u"Dalej"));
    }));
    Menu(k.Pomoc1->menuAction(), k.Pomocdoprogramu1);
    EXPECT_EQ(said, QStringLiteral("Plik pomocy zorvik.chm nie został znaleziony."));
    // The window object still exists from the earlier stages, so the test is that it stays hidden,
    // not that the pointer is null.
    EXPECT_FALSE(k.f_pomoc->isVisible());
}

} // namespace karta_pomoc_test
