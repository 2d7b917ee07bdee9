#include "card/start_programu.h"

#include "card/dane.h"
#include "card/karta.h"
#include "card/services/aktualizacja.h"
#include "platform/ui/qxpApplication.h"

#include <QSocketNotifier>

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

// The handlers for the life of the message loop, the pipe closed after.
class TSygnaly {
public:
    explicit TSygnaly(Tf_karta& aOkno) {
        if (::pipe2(gSygnaly, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        notifier_ = std::make_unique<QSocketNotifier>(gSygnaly[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &aOkno,
                         qxpGuarded([&aOkno] {
                             char buffer[16];
                             while (::read(gSygnaly[0], buffer, sizeof buffer) > 0) {
                             }
                             aOkno.Koniec1Click();
                         }));
        struct sigaction action {};
        action.sa_handler = sygnal_zamkniecia;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &int_);
        sigaction(SIGTERM, &action, &term_);
    }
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

} // namespace

int start_programu(const QStringList& aParametry) {
    // 2. A second start ends at once, silently.
    const int blokada = zablokuj_program(false);
    if (blokada < 0)
        return 0;
    Tf_karta::F_parametry = aParametry;
    {
        // 3. The main window first (it makes the windows it owns), the data
        // module after it.
        Tf_karta okno;
        Tf_dane dane(okno);
        okno.show();
        okno.FormShow();
        if (!okno.F_zakonczony) {
            TSygnaly sygnaly(okno);
            QApplication::exec();
        }
        okno.hide();
    }
    odblokuj_program(blokada);
    return 0;
}
