/*
 * Turns exceptions that leave event handlers into a visible report instead of letting them unwind
 * through Qt. Both notify and the qxpGuarded wrapper end in qxpHandleException, which tries the
 * program's own report first and falls back to qxpShowError. The default box is modal, so the code
 * that raised the event goes on only after the box is closed.
 */
#include "platform/ui/qxpApplication.h"

#include <QMessageBox>
#include <QPushButton>

#include <exception>

TqxpApplication::TqxpApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TqxpApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        qxpHandleException();
        return false;
    }
}

namespace {

std::function<void(std::exception_ptr)>& programReport() {
    // A local static exists from the first call on, whatever the order of static initialisation.
    static std::function<void(std::exception_ptr)> report;
    return report;
}

} // namespace

void qxpSetExceptionReport(std::function<void(std::exception_ptr)> aReport) {
    programReport() = std::move(aReport);
}

void qxpHandleException() {
    // Taken first, since the original is needed again if the report below throws an exception of
    // its own.
    const std::exception_ptr error = std::current_exception();
    if (programReport()) {
        try {
            programReport()(error);
            return;
        } catch (...) {
            // The program's report failed: the default box still shows it.
        }
    }
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Nieznany wyjątek.");
    }
    qxpShowError(text);
}

void qxpShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::NoButton, QApplication::activeWindow());
    // Escape and closing the box count as a click on OK.
    box.setEscapeButton(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    box.exec();
}
