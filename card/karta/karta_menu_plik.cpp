// The menu "Plik": a new card, opening and saving a card file, the
// completeness check and sending the saved card file to the central
// database.
#include "card/karta/karta.h"

#include "card/plik/eksport.h"
#include "card/plik/import.h"
#include "card/katalogi.h"
#include "card/dialogs/potwierdzenie.h"
#include "card/services/webserwisy.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTreeWidget>

namespace {

// Where the save dialog's note sends a complete card.
const char kAdresPomocy[] = "pomoc@zorvik.pl";

// Sprawd1Click shows this text alone and PrzelijdanedoQIM1Click appends a question to it, so it
// has to read as a finished sentence in both places.
const char16_t kKompletne[] =
    u"Dane sprawdzono wyłącznie pod względem ilościowym - dane są kompletne.";

// No length is passed, so fromUtf16 reads up to the terminating zero; the argument must be a
// zero-terminated string such as a u"" literal.
QString z_tekstu(const char16_t* aTekst) {
    return QString::fromUtf16(aTekst);
}

} // namespace

// The dialog is built on the first call and reused afterwards, so it is handed *f_dane only once,
// at that moment. The reference returned stays valid as long as f_import keeps the object.
Tf_import& Tf_karta::okno_wczytywania() {
    if (!f_import)
        f_import = std::make_unique<Tf_import>(*this, *f_dane);
    return *f_import;
}

Tf_eksport& Tf_karta::okno_zapisu() {
    if (!f_eksport)
        f_eksport = std::make_unique<Tf_eksport>(*this, *f_dane);
    return *f_eksport;
}

// Asks in either state, and F_zapisane only picks the wording; Wczytaj1Click, by contrast, skips
// the question when the card is saved. Any answer but mrYes leaves before anything is cleared.
void Tf_karta::Nowyplik1Click() {
    const QString pytanie =
        F_zapisane
            ? QStringLiteral("Utworzenie nowego pliku danych spowoduje usunięcie wszystkich "
                             "danych!\nCzy chcesz kontynuować?")
            : QStringLiteral("Uwaga!!!\nUtworzenie nowego pliku danych spowoduje całkowite "
                             "usunięcie wprowadzonych/zmienionych danych!\nCzy chcesz "
                             "kontynuować?");
    if (MessagePR(pytanie, mtConfirmation, mbYes | mbNo, 0, mbNo) != mrYes)
        return;
    wyczysc_wszystko();
    f_dane->wyczysc_dane();
    for (TqxpPanel* p : {Panel1, Panel2, Panel103, Panel114})
        p->hide();
    Panel3->show();
    Panel3Resize();
    pomoc_sekcji(QString());
    // With no path and F_zapisane false, PrzelijdanedoQIM1Click insists on a save before sending,
    // and Wczytaj1Click asks before replacing the card, even though F_zmienione says nothing was
    // changed.
    F_wczytany_plik.clear();
    F_zapisane = false;
    F_zmienione = false;
    F_TylkoNostryfikacja = false;
    setWindowTitle(QStringLiteral("ZORVIK - nowy opis - niezapisany"));
    // Emptying the pages ran their change handlers, which locked the menus;
    // nothing is being edited now, and "Wczytaj dane" must stay reachable.
    blokada_edycji(false);
}

void Tf_karta::Wczytaj1Click() {
    // The && stops at a saved card, so the question appears only when F_zapisane is false.
    if (!F_zapisane &&
        MessagePR(QStringLiteral("Uwaga!!!\nWczytanie nowego zbioru danych spowoduje całkowite "
                                 "usunięcie wprowadzonych/zmienionych danych!.\nCzy chcesz "
                                 "kontynuować?"),
                  mtConfirmation, mbYes | mbNo, 0, mbNo) != mrYes)
        return;
    // The dialog runs before the pages are emptied, so backing out of it leaves them filled.
    if (okno_wczytywania().exec() != mrOk)
        return;
    // Only the pages are emptied here. Nowyplik1Click also calls f_dane->wyczysc_dane(), but here
    // f_dane supplies what the next call puts on the pages.
    wyczysc_wszystko();
    f_dane->wczytaj_dane();
    // Filling the pages from the card ran their change handlers; the card
    // just read is unchanged, so the shown page's buttons are set as its
    // selection sets them, as after a start.
    if (TreeView1->currentItem() && !Panel2->isHidden())
        TreeView1Change();
    // The flags are set after the last call that can run change handlers; set earlier, they could
    // be overwritten and the fresh card would count as edited.
    F_zmienione = false;
    F_zapisane = true;
    blokada_edycji(false);
}

// Returns no result: a caller that needs to know whether a file was written has to look at
// F_zapisane and F_wczytany_plik afterwards, as PrzelijdanedoQIM1Click does.
void Tf_karta::Zapisz1Click() {
    zapytaj_o_zapis();
    if (przerwij)
        return;
    // An empty result means complete. Missing data does not stop the save, it only changes the
    // note in the dialog.
    const QString braki = f_dane->sprawdz_kopletnosc(cb_rodzaj_pracy->currentIndex());
    Tf_eksport& dialog = okno_zapisu();
    dialog.Label1->AutoSize = false;
    dialog.Label1->SetCaption(
        braki.isEmpty()
            ? QStringLiteral("Wprowadzone dane są kompletne po względem ilościowym.\nJeżeli dane są "
                             "również kompletne pod względem merytorycznym, prosimy o przesłanie "
                             "pliku do QIM XAW, na adres ") +
                  QString::fromLatin1(kAdresPomocy)
            : QStringLiteral("Wprowadzone dane nie są kompletne.\nZapisany plik nie może być "
                             "jeszcze wysłany do QIM XAW."));
    dialog.Label1->AutoSize = true;
    dialog.Label1Resize();
    dialog.repaint();
    dialog.exec();
}

void Tf_karta::Sprawd1Click() {
    const QString braki = f_dane->sprawdz_kopletnosc(cb_rodzaj_pracy->currentIndex());
    MessagePR(braki.isEmpty() ? z_tekstu(kKompletne) : braki, mtInformation, mbOK, 0);
}

// Sends the file on disk, not the contents of the pages, which is why the card must be complete
// and saved first. Each refusal or declined question on the way returns before the service is
// contacted.
void Tf_karta::PrzelijdanedoQIM1Click() {
    zapytaj_o_zapis();
    if (przerwij)
        return;
    const int rodzaj = cb_rodzaj_pracy->currentIndex();
    const QString braki = f_dane->sprawdz_kopletnosc(rodzaj);
    if (!braki.isEmpty()) {
        MessagePR(QStringLiteral("Dane nie mogą zostać przesłane do QIM XAW!\n") + braki,
                  mtWarning, mbOK, 0);
        return;
    }
    if (MessagePR(z_tekstu(kKompletne) + QStringLiteral("\nCzy przesłać je do QIM XAW."),
                  mtConfirmation, mbYes | mbNo, 0) != mrYes)
        return;
    // Either condition is enough: a card without a path has no file to read, and an unsaved one
    // would send outdated contents.
    if (F_wczytany_plik.isEmpty() || !F_zapisane) {
        if (MessagePR(QStringLiteral("Przed wysłaniem do QIM XAW dane muszą zostać zapisane.\nCzy "
                                     "chcesz zapisać dane?"),
                      mtConfirmation, mbYes | mbNo, 0) != mrYes)
            return;
        Zapisz1Click();
        // A save that was cancelled or failed sends nothing: not an older
        // file, not a missing one.
        if (!F_zapisane || F_wczytany_plik.isEmpty() || !QFileInfo(F_wczytany_plik).isFile())
            return;
    }
    // The same text goes out as the request's description and is quoted in the confirmation, so
    // the user sees the name under which the file was sent.
    const QString opis = cb_rodzaj_pracy->currentText() + QStringLiteral(" - ") +
                         f_dane->kierownik(rodzaj);

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    f_progressFrm2->Label1->SetCaption(
        QStringLiteral("Przesyłanie danych do bazy QIM XAW - proszę czekać."));
    // The size must follow the new caption before the move below, which centres by width and
    // height: a client width of 1000 and a window of 300 give an offset of 350 from x().
    f_progressFrm2->adjustSize();
    f_progressFrm2->repaint();
    f_progressFrm2->move(x() + (ClientWidth() - f_progressFrm2->width()) / 2,
                         y() + (ClientHeight() - f_progressFrm2->height()) / 2);
    f_progressFrm2->show();
    // The service call below blocks this thread, so pending events are handled now to let the wait
    // window be painted.
    QCoreApplication::processEvents();
    // Declared outside the block so that it outlives the guard: the wait window is gone and the
    // cursor restored before a result message opens. Null stands for a failed send.
    std::unique_ptr<zorvikResponseWSO> odpowiedz;
    {
        // The wait window and the cursor go on every path.
        const auto koniec = qScopeGuard([this] {
            f_progressFrm2->hide();
            QGuiApplication::restoreOverrideCursor();
        });
        try {
            zorvikRequest zadanie;
            zadanie.description.Set(opis.toStdU16String());
            TByteDynArray bajty;
            plik_do_bajtow(QFile::encodeName(F_wczytany_plik).toStdString(), bajty);
            // The bytes are moved into the request, which the second attempt reuses, so the file
            // is read only once.
            zadanie.inputStream.Set(std::move(bajty));
            ustaw_token(*HTTPRIO1);
            odpowiedz = webserwis()->addZorvikBlob(zadanie);
            // A second attempt is made only when an answer arrived that is neither a success nor
            // code 4, which is reported below as already sent. An exception goes straight to the
            // catch without a retry.
            if (!odpowiedz->isAdded && odpowiedz->responseCode != 4) {
                odpowiedz.reset();
                dane_uwierzytelnienia()->ipAdress.Set(u"");
                // The token is set again because the credentials were changed after the first
                // call.
                ustaw_token(*HTTPRIO1);
                odpowiedz = webserwis()->addZorvikBlob(zadanie);
            }
        } catch (const std::exception& e) {
            // Reported as a failed send, below.
            qWarning("ZORVIK: %s", e.what());
            odpowiedz.reset();
        }
    }
    // The pointer is tested before each access, so a null answer falls through to the last branch
    // together with a refusal other than code 4.
    if (odpowiedz && odpowiedz->isAdded) {
        // The Polish form and the local time, whatever the machine's locale.
        const QDateTime teraz = QDateTime::currentDateTime();
        Tf_potwierdzenie potwierdzenie(*this);
        potwierdzenie.Memo1->setPlainText(
            QStringList{
                QStringLiteral("Przesłanie opisu pracy do bazy QIM XAW zakończyło się "
                               "powodzeniem."),
                QString(),
                QStringLiteral("Plik przesłano: ") +
                    teraz.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                QStringLiteral("Plik jest widoczny dla operatora QIM jako: ") + opis,
                QString(),
                QStringLiteral("Dziękujemy za przesłanie opisu pracy.")}
                .join(u'\n'));
        potwierdzenie.exec();
    } else if (odpowiedz && odpowiedz->responseCode == 4) {
        MessagePR(QStringLiteral("Plik został już wcześniej przesłany do bazy QIM XAW.\nNie można "
                                 "tego samego pliku przesyłać wielokrotnie."),
                  mtInformation, mbOK, 0);
    } else {
        MessagePR(QStringLiteral("Przesłanie pliku do QIM XAW nie powiodło się.\nProszę spróbować "
                                 "w późniejszym terminie.\nW przypadku powtarzających się "
                                 "problemów z przesłaniem pliku prosimy o kontakt z QIM XAW."),
                  mtWarning, mbOK, 0);
    }
}
