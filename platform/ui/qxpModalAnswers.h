// Answers to modal windows, for tests.
//
// Once installed, every modal window that is shown takes the next queued
// answer: a click on the button with a caption ("&" marks ignored), a dialog
// result, or an action that does whatever the window needs. A modal window
// shown with nothing queued, an answer naming no button of the window, and a
// window still open longer than qxpModalAnswerBound() after its answer are failures: they
// are reported and the window is closed with a rejection, so that the modal
// call returns instead of waiting for a user who is not there.
#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <functional>
#include <variant>

class QWidget;

// How long an answered modal window may stay open, in milliseconds (10000
// unless set).
int qxpModalAnswerBound();
void qxpSetModalAnswerBound(int milliseconds);

struct TqxpModalAnswer {
    std::variant<QString, int, std::function<void(QWidget* window)>> answer;

    static TqxpModalAnswer Button(const QString& caption) { return {caption}; }
    static TqxpModalAnswer Result(int result) { return {result}; }
    static TqxpModalAnswer Action(std::function<void(QWidget*)> action) {
        return {std::move(action)};
    }
};

// Starts answering modal windows; failure receives each failure's text.
void qxpInstallModalAnswers(std::function<void(const QString& failure)> failure);
// Replaces the receiver of failures; returns the one it replaced.
std::function<void(const QString&)>
qxpSetModalFailureHandler(std::function<void(const QString&)> failure);

void qxpQueueModalAnswer(TqxpModalAnswer answer);
size_t qxpPendingModalAnswers();
void qxpClearModalAnswers();

// Clicks the enabled button of window whose caption, without "&", is caption;
// false when there is none.
bool qxpClickButton(QWidget* window, QStringView caption);
