// The application object and the toolkit's default error report.
//
// An exception that leaves an event handler is not the end of the program:
// it is shown in a message box with its text (caption: the application's
// display name, one button "OK") and the program goes on. Handlers wired with
// qxpGuarded report their exceptions before they reach Qt; the application's
// notify catches what a handler left to Qt's event delivery.
#pragma once

#include <QApplication>

#include <exception>
#include <functional>
#include <utility>

class TqxpApplication : public QApplication {
    Q_OBJECT

public:
    TqxpApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows the exception being handled (call it inside a catch block): through
// the program's own report when one is set, else as the default box.
void qxpHandleException();
// The program's own report of an exception that left a handler, given the
// exception; an empty one brings the default box back.
void qxpSetExceptionReport(std::function<void(std::exception_ptr)> aReport);
// Shows text as the default error report shows an exception's.
void qxpShowError(const QString& text);

// handler (taking no arguments) wrapped so that an exception it throws is
// shown by qxpHandleException; connects to any signal.
template <class F>
auto qxpGuarded(F handler) {
    return [handler = std::move(handler)]() mutable {
        try {
            handler();
        } catch (...) {
            qxpHandleException();
        }
    };
}
