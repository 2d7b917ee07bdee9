// The help texts of the bottom panel, one per section or step of the work,
// and the program's help file.
//
// A help text separates its lines with "<br>"; "<br><br>" leaves an empty
// line between two paragraphs.
#include "card/karta/karta.h"

#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpKeyboard.h"
#include "platform/ui/qxpLabel.h"

#include "card/katalogi.h"
#include "platform/ui/qxpWindow.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QUrl>

namespace {

// What to type with diacritics, and where the letters the keyboard lacks
// come from; said in several texts.
#define ZNAKI_DIAKRYTYCZNE                                                                                 \
    "Prosimy stosować polskie znaki diakrytyczne (ą, ć, ę, ł, ń, ó, ś, ź, ż) oraz znaki innych " \
    "alfabetów tam, gdzie są one częścią nazwy. Znaki, których nie ma na klawiaturze, można "       \
    "wstawić po kliknięciu w polu edycji prawym przyciskiem myszy i wybraniu polecenia \"wstaw "         \
    "znak specjalny lub obcy\"."

// Finding, adding and identifying a person of the card.
#define OSOBY_WSKAZOWKI                                                                            \
    "Jeżeli osoba zostanie znaleziona, wystarczy wyświetlić jej opis i uruchomić przycisk "    \
    "\"wybierz wyświetlaną osobę\" - jej dane zostaną przeniesione do formularza wraz z "      \
    "identyfikatorem bazy QIM XAW i nie trzeba ich wpisywać ponownie.<br>Jeżeli osoby nie ma w " \
    "bazie, należy wybrać rodzaj \"nowa osoba do bazy QIM XAW\" i wypełnić wszystkie pola "    \
    "obowiązkowe; osoba zostanie dopisana do bazy QIM XAW po przesłaniu karty."

// Finding an institution and naming it as the central database does.
#define JEDNOSTKI_WSKAZOWKI                                                                             \
    "Jednostkę należy najpierw wyszukać w bazie QIM XAW za pomocą przycisku \"znajdź instytucję " \
    "w bazie QIM\"; znalezioną jednostkę wybiera się przyciskiem \"wybierz wyświetlaną "           \
    "instytucję\". Jeżeli jednostki nie ma w bazie, należy wybrać rodzaj \"nowa instytucja do "     \
    "bazy QIM\" i podać jej pełną nazwę bez skrótów, od jednostki głównej (np. uczelni) do "    \
    "jednostki podrzędnej, oraz jej adres.<br>" ZNAKI_DIAKRYTYCZNE

// Where a search finds workplaces.
#define MIEJSCE_PRACY                                                                                   \
    "W przypadku szkół wyższych, prosimy wybierać z bazy/wpisywać nazwy jednostek samodzielnych, " \
    "tj. bezpośrednio podległych dziekanom.<br>W przypadku instytutów naukowych Polskiej "           \
    "Akademii Nauk, instytutów badawczych i innych instytucji prosimy podawać nazwę całej "         \
    "instytucji, a nie jej zakładów czy pracowni. Jeżeli szukanej jednostki nie ma w bazie, "        \
    "można wpisać jej pełną nazwę ręcznie."

// One help text and the section keys that share it. Both members only point at their data: copying
// an entry copies neither the key array nor the characters. The array behind klucze lives as long
// as kPomoc because the entry is an aggregate filled directly from braces; a constructor taking
// the list and storing it would leave klucze pointing at an array that is already gone.
struct TPomoc {
    std::initializer_list<const char*> klucze;
    const char* tekst;
};

// tekst_pomocy searches the table from the top and stops at the first matching key, so a key
// repeated further down would have no effect. "Podstawowe dane" and "Publikacje będące wynikiem
// pracy" are also spelled out in tekst_pomocy, and the second in pomoc_sekcji too; renaming either
// one here alone would silently drop its extra paragraph or the refresh of Label53. The length
// limits quoted in the texts, such as 500 or 20000 characters, are just wording here: changing a
// number does not change what a field accepts.
const TPomoc kPomoc[] = {
    {{""},
     "Prosimy uważnie dokonać wyboru rodzaju pracy, gdyż po uruchomieniu przycisku [rozpocznij "
     "wypełnianie] nie będzie go można zmienić.<br>Zmiana rodzaju pracy będzie możliwa tylko po "
     "wybraniu z menu \"Plik\" polecenia \"Nowa karta ZORVIK\", co spowoduje usunięcie wszystkich "
     "wprowadzonych danych."},
    {{"Podstawowe dane"}, "Datę można wprowadzać ręcznie lub za pomocą kalendarza."},
    {{"Tytuł w j. polskim", "Tytuł w j. angielskim"}, "Tytuł może mieć co najwyżej 500 znaków."},
    {{"Tytuł oryginalny"},
     "Pole to wypełnia się tylko w przypadku, gdy oryginalny tytuł pracy jest w języku innym niż "
     "polski.<br>Tytuł może mieć co najwyżej 500 znaków."},
    {{"Języki dokumentowania pracy"},
     "Nie dotyczy streszczeń.<br>Można wybrać jeden lub kilka języków."},
    {{"Klasyfikacja KBN"},
     "Klasyfikacja dziedzin/dyscyplin nauki wprowadzona i stosowana przez nieistniejący już "
     "Komitet Badań Naukowych (KBN).<br>Klasyfikacja ta została rozszerzona przez QIM XAW o "
     "dziedziny i dyscypliny, których w niej brakowało.<br>Można wybrać jedną lub kilka "
     "dziedzin/dyscyplin."},
    {{"Słowa kluczowe"},
     "W przypadku braku jednej z wersji językowych (polskiej lub angielskiej) danego słowa bardzo "
     "prosimy o uzupełnienie brakującej wersji - osoby zajmujące się daną tematyką znają "
     "najlepsze odpowiedniki.<br><br>Słowa kluczowe należy wpisywać w mianowniku liczby "
     "pojedynczej (chyba że dany termin występuje wyłącznie w liczbie mnogiej), małymi literami, "
     "z wyjątkiem nazw własnych, skrótów i symboli. Każde słowo lub wyrażenie kluczowe wpisuje "
     "się osobno - nie należy łączyć kilku terminów przecinkami ani średnikami w jednym polu. "
     "Nie należy też powtarzać jako słów kluczowych całego tytułu pracy.<br>Prosimy stosować "
     "polskie znaki diakrytyczne (ą, ć, ę, ł, ń, ó, ś, ź, ż) oraz znaki innych alfabetów tam, "
     "gdzie są one częścią terminu. Znaki, których nie ma na klawiaturze, można wstawić po "
     "kliknięciu w polu edycji prawym przyciskiem myszy i wybraniu polecenia \"wstaw znak "
     "specjalny lub obcy\".<br><br>Przed dopisaniem nowego słowa prosimy sprawdzić, czy nie ma "
     "go już w słowniku: wystarczy wpisać początek lub fragment słowa w polu wyszukiwania, "
     "wybrać wersję językową i uruchomić przycisk [szukaj]. Słowo znalezione w słowniku należy "
     "wybrać z listy - dzięki temu opisy prac w bazie QIM XAW są spójne i łatwiej je odnaleźć. "
     "Nowe słowo należy dopisywać dopiero wtedy, gdy w słowniku nie ma ani jego, ani terminu o "
     "tym samym znaczeniu."},
    {{"Klasyfikacja MNiSW"},
     "Klasyfikacja dziedzin i dyscyplin nauki, w których nadawane są stopnie i tytuły naukowe. "
     "Prosimy wybrać dziedzinę/dyscyplinę w brzmieniu zgodnym z dokumentem.<br>Słownik zawiera "
     "także dziedziny i dyscypliny historyczne, których nie ma w obecnie obowiązującej "
     "klasyfikacji: pozwalają one opisać prace, w których stopień nadano według wcześniejszych "
     "przepisów."},
    {{"Specjalność"},
     "Można wybrać jedną lub kilka specjalności.<br>Specjalność, której nie ma w słowniku, "
     "można dopisać; w przypadku braku jednej z wersji językowych (polskiej lub angielskiej) "
     "prosimy o jej uzupełnienie.<br>" ZNAKI_DIAKRYTYCZNE},
    {{"Klasyfikacja OECD"},
     "Klasyfikacja dziedzin i dyscyplin nauki wprowadzona i stosowana przez Organizację "
     "Współpracy Gospodarczej i Rozwoju (OECD).<br>Można wybrać tylko jedną "
     "dziedzinę/dyscyplinę."},
    {{"Znajdź osobę"},
     "Najpierw należy przeszukać bazę QIM XAW - być może opis osoby znajduje się już w "
     "bazie.<br>Nazwisko należy wpisywać z polskimi znakami diakrytycznymi (ą, ć, ę, ł, ń, ó, ś, "
     "ź, ż), tak jak zapisuje je sama osoba; nazwisko wpisane bez tych znaków może nie zostać "
     "odnalezione."},
    {{"Nowa osoba"},
     "Należy wypełnić wszystkie pola obowiązkowe.<br>" ZNAKI_DIAKRYTYCZNE
     "<br>Osobę można w każdej chwili zidentyfikować w bazie QIM XAW przyciskiem \"znajdź osobę "
     "w bazie QIM\"."},
    {{"Znaleziona osoba"},
     "Można w każdej chwili obejrzeć znajdujący się w bazie QIM XAW opis osoby - jeżeli nie "
     "odpowiada on osobie można usunąć identyfikację i podać nowy zestaw danych."},
    {{"Kierownik pracy", "Autor pracy"},
     "Chcąc dopisać osobę do formularza, po naciśnięciu ikonki z plusem, należy najpierw "
     "sprawdzić - za pomocą opcji \"znajdź w bazie QIM XAW\" - czy dana osoba jest już "
     "zarejestrowana.<br>Osoby wyszukuje się po nazwisku, imieniu i stopniu lub tytule "
     "naukowym; nazwisko wystarczy podać w całości lub jego początek. Z listy znalezionych osób "
     "należy wybrać właściwą i obejrzeć jej opis - o tym, czy jest to ta sama osoba, świadczą "
     "zwykle miejsce pracy, stopień naukowy i prace, które są z nią w bazie "
     "związane.<br>" OSOBY_WSKAZOWKI
     "<br><br>Dla osoby nowej należy podać co najmniej imię, nazwisko, stopień lub tytuł "
     "naukowy oraz miejsce pracy. Miejsce pracy również warto odnaleźć w bazie QIM XAW za "
     "pomocą przycisku wyszukiwania obok pola \"Miejsce zatrudnienia:\" - dzięki temu osoba "
     "zostanie powiązana z właściwą jednostką.<br>Osoba dopisana do formularza jako nowa może "
     "zostać zidentyfikowana w bazie QIM XAW w dowolnym momencie, także po zapisaniu karty: "
     "wystarczy otworzyć jej dane (ikonka edycji) i ponownie uruchomić wyszukiwanie. "
     "Identyfikacja pozwala uniknąć zdublowania opisu osoby w bazie.<br>Osoby już wprowadzone "
     "do formularza w innych sekcjach można przenieść z listy \"dotychczas użyte\" bez "
     "ponownego wpisywania ich danych.<br>Dane osoby z listy można poprawić po wybraniu ikonki "
     "edycji, a osobę usunąć z listy ikonką z minusem; usunięcie dotyczy tylko tej sekcji "
     "formularza.<br>Przycisk \"zapisz\" zapisuje osobę w formularzu; przycisk \"pomiń\" "
     "porzuca zmiany wprowadzone na ekranie."},
    {{"Pozostali autorzy", "Doktorant"},
     "Chcąc dopisać osobę do formularza, po naciśnięciu ikonki z plusem, należy najpierw "
     "sprawdzić - za pomocą opcji \"znajdź w bazie QIM XAW\" - czy dana osoba jest już "
     "zarejestrowana.<br>Osoby wyszukuje się po nazwisku, imieniu i stopniu lub tytule "
     "naukowym. Z listy znalezionych osób należy wybrać właściwą i obejrzeć jej "
     "opis.<br>" OSOBY_WSKAZOWKI
     "<br><br>Dla osoby nowej należy podać co najmniej imię, nazwisko, stopień lub tytuł "
     "naukowy oraz miejsce pracy, które również warto odnaleźć w bazie QIM XAW.<br>Osoba "
     "dopisana jako nowa może zostać zidentyfikowana w bazie QIM XAW w dowolnym momencie: "
     "wystarczy otworzyć jej dane i ponownie uruchomić wyszukiwanie.<br>Osoby już wprowadzone "
     "do formularza w innych sekcjach można przenieść z listy \"dotychczas użyte\".<br>Dane "
     "osoby z listy można poprawić po wybraniu ikonki edycji, a osobę usunąć z listy ikonką z "
     "minusem.<br>" ZNAKI_DIAKRYTYCZNE},
    {{"Promotor pracy", "Promotor pomocniczy", "Recenzenci pracy"},
     "Prosimy o znalezienie osoby w bazie QIM XAW. W bazie powinni być wszyscy naukowcy - "
     "Polacy, którzy posiadają stopień doktora habilitowanego.<br>Osobę dopisuje się do "
     "formularza po naciśnięciu ikonki z plusem, a następnie wyszukuje za pomocą opcji \"znajdź "
     "w bazie QIM XAW\" po nazwisku, imieniu i stopniu lub tytule naukowym.<br>" OSOBY_WSKAZOWKI
     "<br><br>Osoby już wprowadzone do formularza w innych sekcjach można przenieść z listy "
     "\"dotychczas użyte\"."},
    {{"Znajdź jednostkę"},
     "Najpierw należy przeszukać bazę QIM XAW - być może opis jednostki znajduje się już w "
     "bazie."},
    {{"Nowa jednostka"},
     "Należy wypełnić wszystkie pola obowiązkowe.<br>Nazwę jednostki prosimy podawać w pełnym "
     "brzmieniu, bez skrótów, z polskimi znakami diakrytycznymi (ą, ć, ę, ł, ń, ó, ś, ź, ż); "
     "znaki, których nie ma na klawiaturze, można wstawić po kliknięciu w polu edycji prawym "
     "przyciskiem myszy.<br>Jednostkę można w każdej chwili zidentyfikować w bazie QIM XAW "
     "przyciskiem \"znajdź instytucję w bazie QIM\"."},
    {{"Znaleziona jednostka"},
     "Można w każdej chwili obejrzeć znajdujący się w bazie QIM XAW opis jednostki - jeżeli nie "
     "odpowiada on jednostce można usunąć identyfikację i podać nowy zestaw danych."},
    {{"Jednostka pierwszego wdrożenia"},
     "Pole wypełniane wyłącznie wtedy, gdy wyniki pracy zostały wykorzystane w "
     "praktyce.<br>" ZNAKI_DIAKRYTYCZNE},
    {{"Jednostka nadająca stopień"},
     "Prosimy wyszukać w bazie jednostkę nadającą stopień. Należy zwrócić uwagę, aby wpisać "
     "poprawną nazwę, tj. aby np. wpisać nazwę wydziału, a nie szkoły.<br>" JEDNOSTKI_WSKAZOWKI},
    {{"Jednostka nostryfikująca"},
     "Prosimy wyszukać w bazie jednostkę nostryfikującą stopień. Należy zwrócić uwagę, aby "
     "wpisać poprawną nazwę, tj. aby np. wpisać nazwę wydziału, a nie "
     "szkoły.<br>" JEDNOSTKI_WSKAZOWKI},
    {{"Jednostka, w której wykonano pracę"},
     "Prosimy o wybranie jednostki z bazy. W bazie zarejestrowane są jednostki samodzielne, tj. "
     "w przypadku szkół wyższych są to jednostki podległe bezpośrednio dziekanowi (lub "
     "rektorowi w przypadku jednostek międzywydziałowych).<br>" JEDNOSTKI_WSKAZOWKI},
    {{"Charakterystyka w j. polskim", "Charakterystyka w j. angielskim"},
     "Charakterystyka pracy może mieć co najwyżej 20000 znaków."},
    {{"Publikacje będące wynikiem pracy"},
     "Nie należy wykazywać publikacji, wykorzystanych w pracy (bibliografia), ale wyłącznie te, "
     "które powstały w wyniku prowadzonych badań."},
    {{"Oferta w j. polskim", "Oferta w j. angielskim"},
     "Dotyczy praktycznego zastosowania wyników pracy, tj. ich wdrożenia np. w "
     "przemyśle.<br>Oferta może mieć co najwyżej 20000 znaków."},
    {{"Opis współpracy międzynarodowej"},
     "Opis współpracy międzynarodowej może mieć co najwyżej 3500 znaków."},
    {{"Dane kontaktowe osoby"},
     "Podanie tych danych umożliwi QIM XAW kontakt w celu wyjaśnienia ewentualnych "
     "nieścisłości dotyczących przesłanego opisu pracy."},
    {{"Szukaj czasopisma"},
     "Lista czasopism zawiera tylko czasopisma znajdujące się na listach Ministra "
     "opublikowanych od roku 2009.<br>Obejmuje ona listy A, B i C."},
    {{"m_pracy"}, "Miejsce pracy:<br>" MIEJSCE_PRACY},
};

// "Szukaj w QIM", by who receives the search's result.
const char kSzukajMiejscaPracy[] = MIEJSCE_PRACY;
// Chosen for twOsoba. The four search texts stand outside kPomoc because they share one key,
// "Szukaj w QIM", and differ by the kind of search, which the table has no column for.
const char kSzukajOsoby[] =
    "Jeśli osoby nie ma w bazie, to po użyciu klawisza \"nowa osoba\", należy podać wszystkie "
    "informacje niezbędne do dopisania osoby (jako nowej) do bazy QIM XAW.<br>Osoby wyszukuje "
    "się po nazwisku, imieniu i stopniu lub tytule naukowym; wystarczy podać początek nazwiska. "
    "Opis znalezionej osoby wyświetla się po kliknięciu jej nazwiska na liście, a przycisk "
    "\"wybierz wyświetlaną osobę\" przenosi jej dane do formularza.";
// Chosen for twInstytucja. The button names quoted in it are plain text, so renaming a button on
// the form means changing them here as well.
const char kSzukajInstytucji[] =
    "Jeśli instytucji nie ma w bazie, to po użyciu klawisza \"nowa instytucja\", należy podać "
    "wszystkie informacje niezbędne do dopisania instytucji (jako nowej) do bazy QIM XAW.<br>"
    "Instytucje wyszukuje się po nazwie jednostki głównej i podrzędnej oraz po miejscowości. "
    "Opis znalezionej instytucji wyświetla się po kliknięciu jej nazwy na liście, a przycisk "
    "\"wybierz wyświetlaną instytucję\" przenosi jej dane do formularza.";
// The fallback for a search type other than workplace, person or institution; a type added to
// TTypWyszukiwaniaWWW gets this text until it has a case of its own in tekst_pomocy.
const char kSzukajInnego[] =
    "Uwaga! Wyszukiwanie rozpocznie się po uruchomieniu przycisku \"wyszukaj\" znajdującego się "
    "na wyświetlanym formularzu internetowym.";

// Appended to the publications text, not shown alone. The single leading "<br>" matters: the table
// text ends without a break, so this one puts the addition on the next line, with no empty line
// between.
const char kCzasopismaMinistra[] =
    "<br>W programie dołączona jest lista czasopism MNiSW. Jeśli artykuł został zamieszczony w "
    "czasopiśmie z tej listy, prosimy o jego wybranie.<br>Program przeszukuje listę po ciągu "
    "znaków i po uruchomieniu przycisku [znajdź] pokazuje wszystkie czasopisma na liście, które "
    "w nazwie mają zadany ciąg znaków.";

// Appended to the text of "Podstawowe dane". Its two leading breaks end the sentence about the
// date and leave an empty line, which sets the grant note apart as its own paragraph.
const char kGrant[] =
    "<br><br>Pole \"numer projektu badawczego\" należy wypełnić tylko w przypadku tzw. grantu.";

// Compares whole strings, ignoring the case of letters, Polish ones included: "TYTUŁ ORYGINALNY"
// equals "Tytuł oryginalny". Diacritics, spaces and punctuation still count, so "Tytul oryginalny"
// does not match, and neither does a key with a trailing space.
bool rowne(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

// Maps the index of the publication kind to the hint for the "wskaźnik literaturowy" field.
// pomoc_sekcji passes the current index of cb_rodzaj_publikacji, so the cases follow the order of
// that list: inserting or moving an item there means renumbering them here, as well as the test
// for kind 0 in tekst_pomocy.
QString Tf_karta::tekst_Label53(int aRodzaj) {
    switch (aRodzaj) {
    // Kind 0 asks for the number and pages but not for the journal's name, unlike kind 1. It is
    // also the kind for which tekst_pomocy adds the advice on picking the journal from the list.
    case 0:
        return QStringLiteral("W pozycji \"wskaźnik literaturowy\" należy wpisać numer czasopisma "
                              "i strony.");
    case 1:
        return QStringLiteral("W pozycji \"wskaźnik literaturowy\" należy wpisać nazwą i numer "
                              "czasopisma i strony.");
    // Kinds 2 and 3 share a hint, as both are described by publisher, place of publication and
    // pages.
    case 2:
    case 3:
        return QStringLiteral("W pozycji \"wskaźnik literaturowy\" należy wpisać wydawcę, miejsce "
                              "wydania i strony.");
    case 4:
        return QStringLiteral("W pozycji \"wskaźnik literaturowy\" należy wpisać nazwę "
                              "konferencji i miejsce, gdzie się odbywała.");
    // Reached also with -1, which a combo box reports when nothing is selected; the empty string
    // then clears the hint instead of leaving one for a different kind.
    default:
        return {};
    }
}

// Finds the help text for a section key and adds the paragraphs that depend on the state of the
// card. It reads no control: the work kind, search type and publication kind arrive as arguments,
// so the result can be checked without filling in the form. Each of the three matters for a single
// key and is ignored for the others. The "<br>" marks stay in the result; pomoc_sekcji turns them
// into line breaks.
QString Tf_karta::tekst_pomocy(const QString& aKlucz, int aRodzajPracy, TTypWyszukiwaniaWWW aTyp,
                               int aRodzajPublikacji) {
    // Answered before the table is searched, since here the search type decides and the key alone
    // is not enough. Every branch of the switch returns, so this key does not reach the loops; an
    // entry for it in kPomoc would have no effect.
    if (rowne(aKlucz, QStringLiteral("Szukaj w QIM"))) {
        switch (aTyp) {
        case twMiejscePracy:
            return QString::fromUtf8(kSzukajMiejscaPracy);
        case twOsoba:
            return QString::fromUtf8(kSzukajOsoby);
        case twInstytucja:
            return QString::fromUtf8(kSzukajInstytucji);
        default:
            return QString::fromUtf8(kSzukajInnego);
        }
    }
    // The keys hold Polish letters as UTF-8 bytes, so they are converted with fromUtf8; reading
    // them as Latin-1 would turn "Tytuł" into other characters and the comparison would fail. The
    // scan is linear, which is enough for a few dozen short keys looked up once per call.
    for (const TPomoc& pomoc : kPomoc)
        for (const char* klucz : pomoc.klucze)
            if (rowne(aKlucz, QString::fromUtf8(klucz))) {
                // A separate string, so the additions below leave the table as it is and do not
                // pile up from call to call. The work kind range includes both ends: with
                // "Podstawowe dane", kinds 5 and 10 get the grant note, while 4, 11 and -1
                // (nothing selected) get the sentence about the date alone.
                QString text = QString::fromUtf8(pomoc.tekst);
                // Only the government projects carry a grant number.
                if (rowne(aKlucz, QStringLiteral("Podstawowe dane")) && aRodzajPracy >= 5 &&
                    aRodzajPracy <= 10)
                    text += QString::fromUtf8(kGrant);
                // An article in a listed journal: the journal list.
                if (rowne(aKlucz, QStringLiteral("Publikacje będące wynikiem pracy")) &&
                    aRodzajPublikacji == 0)
                    text += QString::fromUtf8(kCzasopismaMinistra);
                // Leaves both loops at the first match, with any addition already in place.
                return text;
            }
    // An unknown key is not an error: the empty string makes pomoc_sekcji leave the help field
    // blank.
    return {};
}

// Shows the help for one section in podpowiedz. The choices are read at the moment of the call,
// from the two combo boxes and F_TypWyszukiwaniaWWW, so these must be set beforehand; a later
// change of the work kind, publication kind or search type shows up after this method is called
// again with the same key.
void Tf_karta::pomoc_sekcji(const QString& aKlucz) {
    // Read once and used for both the help text and Label53, so the two agree on the publication
    // kind. It is -1 when nothing is selected, which gives neither the journal paragraph nor a
    // hint.
    const int kind = cb_rodzaj_publikacji->currentIndex();
    const QString text =
        tekst_pomocy(aKlucz, cb_rodzaj_pracy->currentIndex(), F_TypWyszukiwaniaWWW, kind);
    // For any other section Label53 keeps its caption. The new caption is set before Panel95Resize
    // is called, so that method runs with the current text in place; the kinds have hints of
    // different lengths.
    if (rowne(aKlucz, QStringLiteral("Publikacje będące wynikiem pracy"))) {
        Label53->SetCaption(tekst_Label53(kind));
        Panel95Resize();
    }
    // Cleared first, so that a key without a text empties the field and does not leave the help of
    // the section shown before.
    podpowiedz->clear();
    // Splitting and joining turns each "<br>" into a newline: "a<br><br>b" splits into "a", an
    // empty part and "b", and comes out as "a", an empty line and "b". The field takes plain text,
    // so other markup in a help text, even "<BR>" or "<br/>", would be shown literally.
    if (!text.isEmpty())
        podpowiedz->setPlainText(text.split(QStringLiteral("<br>")).join(u'\n'));
    // The text's beginning in sight.
    podpowiedz->moveCursor(QTextCursor::Start);
    podpowiedz->ensureCursorVisible();
}

// Opens the program's help in a separate window, or brings the one already open to the front. The
// file is checked before the window is created or touched, so a missing file gives a message and
// leaves an open help window as it was.
void Tf_karta::Pomocdoprogramu1Click() {
    // Joined without a separator, so katalog_programu has to end with a slash; otherwise the file
    // name would run into the last folder's name and the file would not be found.
    const QString plik = katalog_programu + QStringLiteral("zorvik.chm");
    // Checked at each click, so a file put in place while the program is running is found the next
    // time. A folder of that name does not pass.
    if (!QFileInfo(plik).isFile()) {
        MessagePR(QStringLiteral("Plik pomocy zorvik.chm nie został znaleziony."), mtError, mbOK,
                  0);
        return;
    }
    // Created at the first click and reused afterwards. Closing a Qt widget just hides it unless
    // it is told to delete itself, so f_pomoc stays valid after the user closes the window;
    // setting Qt::WA_DeleteOnClose here would break that assumption. The main window is the parent
    // and destroys it in the end.
    if (!f_pomoc) {
        // A window of its own, closed with the main window.
        f_pomoc = new QTextBrowser(this);
        f_pomoc->setObjectName(QStringLiteral("f_pomoc"));
        // Without this flag a widget with a parent is drawn inside that parent, so the help would
        // appear as a part of the card's form.
        f_pomoc->setWindowFlag(Qt::Window);
        f_pomoc->setWindowTitle(QStringLiteral("Pomoc do programu"));
        // Links to web pages are not handed over to the system's browser.
        f_pomoc->setOpenExternalLinks(false);
        f_pomoc->resize(640, 560);
        // Belongs with the creation, as later clicks reuse the same window.
        qxpEscapeCloses(f_pomoc);
    }
    // Outside the creation block on purpose: the window outlives a single opening, so a change of
    // F_Font takes effect at the next click.
    f_pomoc->setFont(F_Font);
    // Read anew each time: the file may have been replaced by an update.
    const QUrl adres = QUrl::fromLocalFile(plik);
    // Setting the address that is already shown does not make QTextBrowser load it again, hence
    // the explicit reload. At the first click the source is still empty, so setSource runs; it
    // also runs when the user has followed a link to another page, and brings the help back to its
    // main file.
    if (f_pomoc->source() == adres)
        f_pomoc->reload();
    else
        f_pomoc->setSource(adres, QTextDocument::HtmlResource);
    // For a window that is already open, show changes nothing, and it could stay hidden behind the
    // card; raise puts it on top and activateWindow asks for the keyboard focus.
    f_pomoc->show();
    f_pomoc->raise();
    f_pomoc->activateWindow();
}
