// The program's start and shutdown: the first showing of the main window
// (the required files, both engine chains, the update check, the table and
// server checks, the settings, the card file, the data module's preparation,
// the fonts and the edit lengths) and its closing (the store and save
// questions, the settings, the engine closed in order, the service
// released). Every refusal at start ends the program through the
// application after its message, with the chains opened so far closed
// through their SQL engines.
#include "card/karta/karta.h"

#include "card/dane/dane.h"
#include "card/dialogs/ProgressFrm.h"
#include "card/dialogs/logo.h"
#include "card/plik/eksport.h"
#include "card/plik/import.h"
#include "card/dialogs/wiadomosc.h"
#include "card/karta/karta_aktualizacja.h"
#include "card/pierwszy_start.h"
#include "card/katalogi.h"
#include "card/services/webserwisy.h"
#include "card/tabele/stale.h"
#include "card/ustawienia.h"
#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbTable.h"
#include "platform/ini/qxpIniFile.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

namespace {

const QString kBrakPlikow = QStringLiteral(
    "Program nie może zostać uruchomiony - brak plików niezbędnych do jego prawidłowego "
    "działania.\nProszę ponownie zainstalować program.");
const QString kBrakSerwera =
    QStringLiteral("Program nie może zostać uruchomiony.\nBrak połączenia z serwerem QIM XAW.");
const QString kBrakKarty =
    QStringLiteral("Uwaga! Ostatnio zapisany plik jest niedostępny.\nProgram wczyta dane z "
                   "tymczasowej bazy danych.");
const QString kInnyPlik = QStringLiteral(
    "Karta w programie zawiera dane zapisane po ostatnim zapisaniu lub wczytaniu pliku karty.\n"
    "Czy wczytać plik „%1” w ich miejsce? Dane obecnej karty zostaną wtedy utracone.\n"
    "„Nie” zachowuje obecną kartę.");
// Sections stored with "zapisz" outlive the program's end (the change mark
// keeps them for the next start): only what was never stored is lost.
const QString kPytanieOZapis = QStringLiteral(
    "Opis pracy został zmieniony, ale wprowadzone dane nie zostały zapisane w pliku.\n"
    "Sekcje zachowane przyciskiem „zapisz” pozostaną w programie do następnego zapisania danych "
    "lub utworzenia nowej karty; utracone zostaną tylko dane wpisane, lecz niezachowane.\n"
    "Czy przed zamknięciem programu chcesz zapisać dane?");

bool jest_plik(const QString& aSciezka) {
    return QFileInfo(aSciezka).isFile();
}

QString q(std::u16string_view aTekst) {
    return QString::fromUtf16(aTekst.data(), qsizetype(aTekst.size()));
}

} // namespace

QStringList Tf_karta::F_parametry;

void Tf_karta::zamknij_logo() {
    if (f_logo) {
        f_logo->hide();
        f_logo.reset();
    }
}

void Tf_karta::zakoncz_program(bool aSilnikOtwarty) {
    if (aSilnikOtwarty && f_dane) {
        f_dane->qxSqlEngine1->Close();
        f_dane->qxSqlEngine2->Close();
    }
    rozlacz_webserwis();
    // The start routine ends the program instead of entering its message
    // loop; an exit asked for before the loop runs would end every modal
    // loop of the process instead.
    F_zakonczony = true;
}

void Tf_karta::FormShow() {
    // 1.
    przerwij = false;
    F_zakonczony = false;

    // The first start on a machine lays the program folder out; what it
    // could not make is refused by the next step.
    try {
        pierwszy_start();
    } catch (...) {
        zamknij_logo();
        zglos_blad(std::current_exception());
    }

    // 2. The files nothing runs without; no engine is open yet.
    for (const QString& plik :
         {katalog_programu + QStringLiteral("zorvik.ini"),
          katalog_programu + QStringLiteral("zorvik.chm"),
          katalog_programu + QStringLiteral("aktualizuj.exe"),
          katalog_slownikow + QStringLiteral("s_wersje.dat")}) {
        if (!jest_plik(plik)) {
            zamknij_logo();
            MessagePR(kBrakPlikow, mtError, mbOK, 0);
            zakoncz_program(false);
            return;
        }
    }

    // 3. Both chains, each on its folder. A chain that does not open (its
    // folder held by another program, say) ends the start after the
    // program's message of that error, the chains closed.
    Tf_dane& d = *f_dane;
    try {
        d.qxSqlEngine1->Open();
        d.qxServerEngine1->Open();
        d.qxSession1->Open();
        d.qxDatabase1->SetAliasPath(katalog_danych.toStdU16String());
        d.qxDatabase1->Open();
        d.qxSqlEngine2->Open();
        d.qxServerEngine2->Open();
        d.qxSession2->Open();
        d.qxDatabase2->SetAliasPath(katalog_slownikow.toStdU16String());
        d.qxDatabase2->Open();
    } catch (...) {
        zamknij_logo();
        zglos_blad(std::current_exception());
        zakoncz_program(true);
        return;
    }

    // 4. Every parameter, the program file's too.
    tryb_testowy = false;
    for (const QString& parametr : F_parametry)
        if (parametr.compare(QStringLiteral("test"), Qt::CaseInsensitive) == 0)
            tryb_testowy = true;
    F_plik_pomocy = katalog_programu + QStringLiteral("zorvik.chm");

    // 5. The update check, and the installer when something is newer.
    przerwij = false;
    serwer_dostepny = false;
    if (!sprawdz_aktualizacje(*this,
                              adres_bazowy_aktualizacji() + QStringLiteral("zorvik_version.conf")))
        instaluj_aktualizacje(*this, adres_bazowy_aktualizacji());

    // 6. The installer has ended the program: nothing more is said.
    zamknij_logo();
    if (przerwij) {
        F_zakonczony = true;
        return;
    }

    // 7. Every table file in its folder.
    bool tabele = true;
    for (std::u16string_view plik : tabele_karty)
        tabele = tabele && jest_plik(katalog_danych + q(plik));
    for (std::u16string_view plik : tabele_slownikow)
        tabele = tabele && jest_plik(katalog_slownikow + q(plik));
    if (!tabele) {
        MessagePR(kBrakPlikow, mtError, mbOK, 0);
        zakoncz_program(true);
        return;
    }

    // 8. The program does not run without its update server.
    if (!serwer_dostepny) {
        MessagePR(kBrakSerwera, mtError, mbOK, 0);
        zakoncz_program(true);
        return;
    }

    // 9.
    ProgressFrm->Pasek->setRange(0, 4);
    ProgressFrm->Pasek->setValue(1);
    ProgressFrm->Lbl->setText(QStringLiteral("Przygotowanie programu do pracy"));
    ProgressFrm->show();
    ProgressFrm->repaint();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QCoreApplication::processEvents();

    // 10.
    F_TylkoNostryfikacja = false;
    for (QTreeWidgetItem* node : wezly(TreeView1)) {
        SetImageIndex(node, -1);
        SetStateIndex(node, -1);
        node->setExpanded(true);
    }

    // 11. Until a kind of work is chosen only its panel is seen.
    pomoc_sekcji(QString());
    for (QWidget* w : {static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Panel2),
                       static_cast<QWidget*>(Panel103), static_cast<QWidget*>(LowerButton)})
        w->hide();
    Panel3->show();
    Panel3Resize();
    przerwij = false;

    // 12.
    for (QPushButton* b : {b_osoby_pokaz, b_m_pracy_pokaz, b_instytucje_pokaz, b_osoby_szukaj,
                           b_m_pracy_szukaj, b_instytucje_szukaj})
        b->setEnabled(true);
    b_m_pracy_pokaz->show();

    // 13. The last parameter that names a card file replaces the remembered
    // one.
    wczytaj_ustawienia();
    const QString zapamietany = F_wczytany_plik;
    for (const QString& parametr : F_parametry)
        if (parametr.contains(QStringLiteral(".saj")))
            F_wczytany_plik = parametr;

    // Every table read whole before the card file is read into the card
    // tables and the data module prepares itself: a damaged one is told by
    // name, the user answering what follows.
    if (!sprawdz_tabele())
        return;

    // 14. A card file that cannot be read is forgotten, and the card tables
    // are used as they are: the program starts all the same. Card tables
    // that hold stores made after the file was last saved or read (the
    // program ended without saving, however it ended) are kept, and the
    // file is not read over them; its name stays for the next save.
    bool zachowane = false;
    if (!F_wczytany_plik.isEmpty()) {
        usun_pozostalosci_zapisu(F_wczytany_plik);
        if (jest_plik(F_wczytany_plik)) {
            // Another file named on the command line replaces the card
            // only when the user says so.
            if (sa_niezapisane_zmiany() &&
                (F_wczytany_plik == zapamietany ||
                 MessagePR(kInnyPlik.arg(QDir::toNativeSeparators(F_wczytany_plik)), mtConfirmation,
                           mbYes | mbNo, 0, mbNo) != mrYes)) {
                zachowane = true;
                F_wczytany_plik = zapamietany;
                setWindowTitle(zapamietany.isEmpty() ? QStringLiteral("ZORVIK")
                                                     : QStringLiteral("ZORVIK - ") + zapamietany);
            } else if (okno_wczytywania().wczytaj_wszystkie_dane(F_wczytany_plik)) {
                usun_znacznik_zmian();
            } else {
                zapomnij_plik();
            }
        } else {
            MessagePR(kBrakKarty, mtWarning, mbOK, 0);
            zapomnij_plik();
        }
    }

    // 15. An engine error the check did not meet ends the start in order,
    // told in the program's message window.
    try {
        d.PrzygotujDane();
    } catch (...) {
        ProgressFrm->hide();
        QGuiApplication::restoreOverrideCursor();
        zglos_blad(std::current_exception());
        zakoncz_program(true);
        return;
    }

    // 16.
    ustawfonty(this);
    Panel133Resize();
    Panel142Resize();
    Panel148Resize();

    // 17. The edits hold what their columns hold.
    const auto dlugosc = [](QLineEdit* aPole, TqxTable& aTabela, std::u16string_view aKolumna) {
        if (TqxField* pole = aTabela.FindField(aKolumna))
            aPole->setMaxLength(pole->Size());
    };
    TqxTable& naglowek = *d.t_dane_podstawowe;
    TqxTable& osoby = *d.t_osoby;
    dlugosc(e_numer_projektu, naglowek, u"numer_grantu");
    dlugosc(e_wyp_nazwisko, naglowek, u"wypelnia_nazwisko");
    dlugosc(e_wyp_imie, naglowek, u"wypelnia_imie");
    dlugosc(e_wyp_tel, naglowek, u"wypelnia_tel");
    dlugosc(e_wyp_mail, naglowek, u"wypelnia_email");
    dlugosc(e_imie1, osoby, u"imie1");
    dlugosc(e_imie2, osoby, u"imie2");
    dlugosc(e_przedrostek, osoby, u"przedrostek_nazwiska");
    dlugosc(e_nazwisko, osoby, u"nazwisko");
    dlugosc(e_telefon_publiczny, osoby, u"telefon_publiczny");
    dlugosc(e_telefon_kontaktowy, osoby, u"telefon_kontaktowy");
    dlugosc(e_email_publiczny, osoby, u"email_publiczny");
    dlugosc(e_email_kontaktowy, osoby, u"email_kontaktowy");

    // 18. A loaded card that has started its workflow shows its tree.
    if (!SpeedButton2->isHidden() && Panel3->isHidden() && Panel103->isHidden()) {
        Panel1->show();
        SpeedButton2Click();
    }
    if (!Panel3->isHidden())
        Panel103->hide();

    // 19. Ready. Filling the pages from the card ran their change handlers;
    // the card just read is unchanged, so the shown page's buttons are set
    // as its selection sets them. Kept stores are not in the card file yet.
    if (TreeView1->currentItem() && !Panel2->isHidden())
        TreeView1Change();
    F_zmienione = false;
    F_zapisane = !zachowane;
    blokada_edycji(false);
    ProgressFrm->hide();
    QGuiApplication::restoreOverrideCursor();
    F_gotowe = true;
}

bool Tf_karta::sprawdz_tabele() {
    Tf_dane& d = *f_dane;
    const auto koniec = [&] {
        ProgressFrm->hide();
        QGuiApplication::restoreOverrideCursor();
        zakoncz_program(true);
        return false;
    };
    for (bool odlozona = false;;) {
        try {
            d.SprawdzTabele();
            return true;
        } catch (const EBladTabeli& e) {
            qWarning("ZORVIK: %s", e.what());
            ProgressFrm->hide();
            QGuiApplication::restoreOverrideCursor();
            if (e.Slownik() || odlozona) {
                Tf_wiadomosc::Pokaz(F_Font,
                                    e.Tekst() + QStringLiteral("\nProgram nie może bez niego "
                                                               "działać i zostanie zakończony.\n"
                                                               "Proszę ponownie zainstalować "
                                                               "program."),
                                    mtError, mbOK, 0, e.Szczegoly());
                return koniec();
            }
            const QString folder =
                katalog_danych + QStringLiteral("uszkodzona-karta-") +
                QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            const uint16_t odpowiedz = Tf_wiadomosc::Pokaz(
                F_Font,
                e.Tekst() +
                    QStringLiteral("\nCzy rozpocząć nową kartę? Pliki obecnej karty zostaną "
                                   "zachowane w folderze „%1”, uszkodzony plik jako „%2”.\n"
                                   "„Nie” kończy program bez zmian.")
                        .arg(QDir::toNativeSeparators(folder),
                             QDir::toNativeSeparators(folder + u'/' + e.Tabela())),
                mtError, mbYes | mbNo, 0, e.Szczegoly());
            if (odpowiedz != mrYes)
                return koniec();
            try {
                odloz_karte(folder);
            } catch (...) {
                zglos_blad(std::current_exception());
                return koniec();
            }
            odlozona = true;
            ProgressFrm->show();
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        } catch (...) {
            ProgressFrm->hide();
            QGuiApplication::restoreOverrideCursor();
            zglos_blad(std::current_exception());
            return koniec();
        }
    }
}

void Tf_karta::odloz_karte(const QString& aFolder) {
    Tf_dane& d = *f_dane;
    for (TqxTable* t : {d.t_publikacje, d.t_instytucje, d.t_osoby, d.t_jezyki, d.t_kbn,
                        d.t_slowa_kluczowe, d.t_specjalnosci, d.t_dane_podstawowe})
        t->Close();
    // The server engine keeps the tables of a folder no database uses open
    // for the next one: closed whole, it lets go of the old files, and the
    // card read next is the new empty one, not the old card through the
    // files it still held.
    d.qxServerEngine1->Close();
    if (!QDir().mkpath(aFolder))
        throw std::runtime_error("Nie można utworzyć folderu " + aFolder.toStdString());
    // Moved, never copied: the files stay whole as they were found.
    for (std::u16string_view plik : tabele_karty) {
        const QString nazwa = q(plik);
        if (jest_plik(katalog_danych + nazwa) &&
            !QFile::rename(katalog_danych + nazwa, aFolder + u'/' + nazwa))
            throw std::runtime_error("Nie można przenieść pliku " + nazwa.toStdString());
    }
    uzupelnij_tabele_karty();
    d.qxServerEngine1->Open();
    d.qxSession1->Open();
    d.qxDatabase1->Open();
    usun_znacznik_zmian();
    zapomnij_plik();
    setWindowTitle(QStringLiteral("ZORVIK"));
}

void Tf_karta::zapomnij_plik() {
    F_wczytany_plik.clear();
    TqxpIniFile ini = otworz_ustawienia();
    ini.WriteString(u"Dane", u"Plik", QString());
    ini.UpdateFile();
}

bool Tf_karta::FormClose() {
    // 1.
    przerwij = false;
    zapytaj_o_zapis();
    if (przerwij)
        return false;
    // 2. A save that was cancelled or failed keeps the window open: the
    // next start would read the older remembered file over the card.
    if (!F_zapisane) {
        switch (MessagePR(kPytanieOZapis, mtConfirmation, mbYes | mbNo | mbCancel, 0)) {
        case mrYes:
            Zapisz1Click();
            if (!F_zapisane)
                return false;
            break;
        case mrNo:
            break;
        default:
            return false;
        }
    }
    // 3-5. The service is released, and the engine closed, even when the
    // settings cannot be written.
    try {
        zapisz_ustawienia();
    } catch (...) {
        zamknij_silnik();
        rozlacz_webserwis();
        throw;
    }
    zamknij_silnik();
    rozlacz_webserwis();
    return true;
}

void Tf_karta::zamknij_silnik() {
    if (!f_dane)
        return;
    Tf_dane& d = *f_dane;
    for (TqxStateComponent* c :
         {static_cast<TqxStateComponent*>(d.qxDatabase1),
          static_cast<TqxStateComponent*>(d.qxSession1),
          static_cast<TqxStateComponent*>(d.qxServerEngine1), d.qxSqlEngine1,
          static_cast<TqxStateComponent*>(d.qxDatabase2),
          static_cast<TqxStateComponent*>(d.qxSession2),
          static_cast<TqxStateComponent*>(d.qxServerEngine2), d.qxSqlEngine2})
        c->Close();
}
