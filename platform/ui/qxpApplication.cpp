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

void qxpHandleException() {
    QString text;
    try {
        throw;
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
    box.setEscapeButton(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    box.exec();
}
