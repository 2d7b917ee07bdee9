#include "card/start_programu.h"

#include "card/dane/dane.h"
#include "card/karta/karta.h"
#include "card/karta/karta_aktualizacja.h"
#include "card/services/BrevianDatabaseService.h"
#include "card/services/aktualizacja.h"
#include "card/tlumaczenie_qt.h"
#include "platform/ui/qxpApplication.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTranslator>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM reach the message loop through a pipe: a signal
// handler may only write to it.
int gSygnaly[2] = {-1, -1};

extern "C" void sygnal_zamkniecia(int) {
    const char c = 1;
    const ssize_t written = ::write(gSygnaly[1], &c, 1);
    (void)written;
}

// The handlers from the start on, the pipe closed at the end: a signal that
// comes while the program starts closes the window once the message loop
// runs.
class TSygnaly {
public:
    TSygnaly() {
        if (::pipe2(gSygnaly, O_CLOEXEC | O_NONBLOCK) != 0) {
            gSygnaly[0] = gSygnaly[1] = -1;
            return;
        }
        struct sigaction action {};
        action.sa_handler = sygnal_zamkniecia;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &int_);
        sigaction(SIGTERM, &action, &term_);
    }
    // From now on the window is closed as "Koniec" closes it.
    void Polacz(Tf_karta& aOkno) {
        if (gSygnaly[0] < 0)
            return;
        notifier_ = std::make_unique<QSocketNotifier>(gSygnaly[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &aOkno,
                         qxpGuarded([&aOkno] {
                             char buffer[16];
                             while (::read(gSygnaly[0], buffer, sizeof buffer) > 0) {
                             }
                             aOkno.Koniec1Click();
                         }));
    }
    void Odlacz() { notifier_.reset(); }
    ~TSygnaly() {
        if (gSygnaly[0] < 0)
            return;
        sigaction(SIGINT, &int_, nullptr);
        sigaction(SIGTERM, &term_, nullptr);
        notifier_.reset();
        ::close(gSygnaly[0]);
        ::close(gSygnaly[1]);
        gSygnaly[0] = gSygnaly[1] = -1;
    }
    TSygnaly(const TSygnaly&) = delete;
    TSygnaly& operator=(const TSygnaly&) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction int_ {};
    struct sigaction term_ {};
};

// The message loop ends when the main window has closed (is hidden), and
// not through the application's own quit on the last window closed, which
// is delivered later, as a posted event, to whatever loop runs then.
class TKoniecPetli : public QObject {
public:
    explicit TKoniecPetli(QWidget& aOkno) : QObject(&aOkno), okno_(aOkno) {
        aOkno.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide && !okno_.isVisible())
            QCoreApplication::exit(0);
        return false;
    }

private:
    QWidget& okno_;
};

} // namespace

int start_programu(const QStringList& aParametry) {
    // 2. A second start ends at once, silently.
    const int blokada = zablokuj_program(false);
    if (blokada < 0)
        return 0;
    Tf_karta::F_parametry = aParametry;
    // Qt's dialogs (the PDF file's question among them) in Polish.
    const std::unique_ptr<QTranslator> tlumaczenie = zaladuj_tlumaczenie_qt();
    // Other addresses of the central service and of the update server than
    // the loopback stand-ins' (tests run them on free ports).
    if (const QByteArray usluga = qgetenv("ZORVIK_USLUGA"); !usluga.isEmpty())
        SetBrevianServiceHost(usluga.toStdString());
    if (const QByteArray aktualizacje = qgetenv("ZORVIK_AKTUALIZACJE"); !aktualizacje.isEmpty())
        ustaw_serwer_aktualizacji(QString::fromLocal8Bit(aktualizacje));
    const bool quitOnClose = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    {
        TSygnaly sygnaly;
        // 3. The main window first (it makes the windows it owns), the data
        // module after it.
        Tf_karta okno;
        Tf_dane dane(okno);
        okno.show();
        okno.FormShow();
        if (!okno.F_zakonczony) {
            sygnaly.Polacz(okno);
            TKoniecPetli koniec(okno);
            QApplication::exec();
            okno.removeEventFilter(&koniec);
            sygnaly.Odlacz();
        }
        okno.hide();
    }
    QGuiApplication::setQuitOnLastWindowClosed(quitOnClose);
    odblokuj_program(blokada);
    return 0;
}
