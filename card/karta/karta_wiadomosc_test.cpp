// The message box as the main window shows it.
#include "card/dialogs/wiadomosc.h"

#include "card/karta/karta.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpUiTesting.h"

#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace karta_wiadomosc_test {

// Fixture for tests that open a real modal message. The call that shows the message returns only
// once the form is answered, so each test first queues an action that runs against the open form,
// and only then opens it. Expectations about the form therefore live inside the queued action, and
// those about the answer after the call.
class Wiadomosc : public TqxpUiTest {
protected:
    // The font is fixed here because expected widths and heights are computed from it; the tests
    // build their metrics from the same F_Font.
    Wiadomosc() { okno_.F_Font = QFont(QStringLiteral("Arial"), 12); }

    // Shows a message; check sees the message form before it is answered by
    // a click on caption.
    uint16_t Pokaz(const QString& text, TMsgDlgButtons buttons, const QString& caption,
                   std::function<void(Tf_wiadomosc&)> check) {
        // Queued before MessagePR, which blocks until the click below closes the form. An ASSERT
        // in here leaves only this lambda, not the calling test.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([=](QWidget* window) {
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            ASSERT_NE(form, nullptr);
            check(*form);
            EXPECT_TRUE(qxpClickButton(form, caption)) << caption.toStdString();
        }));
        return okno_.MessagePR(text, mtConfirmation, buttons, 0);
    }

    // Captions of the visible buttons from left to right.
    static QStringList Przyciski(Tf_wiadomosc& form) {
        // Sorted by position because member order is not screen order: with Yes and No,
        // SpeedButtonPR1 is "Tak" but stands right of SpeedButtonPR2, giving "Nie", "Tak".
        // SpeedButtonPR4, which toggles the details, is left out.
        QList<QToolButton*> shown;
        for (QToolButton* b : {form.SpeedButtonPR1, form.SpeedButtonPR2, form.SpeedButtonPR3})
            if (b->isVisible())
                shown.append(b);
        std::sort(shown.begin(), shown.end(),
                  [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
        QStringList captions;
        for (QToolButton* b : shown)
            captions.append(b->text());
        return captions;
    }

    // True when no visible button is cut off by the panel's edge. A button's geometry is relative
    // to its parent, so the comparison needs the buttons to be direct children of Panel0. Hidden
    // buttons are skipped, as their places do not matter.
    static bool WPanelu(Tf_wiadomosc& form) {
        for (QToolButton* b : {form.SpeedButtonPR1, form.SpeedButtonPR2, form.SpeedButtonPR3})
            if (b->isVisible() && !form.Panel0->contentsRect().contains(b->geometry()))
                return false;
        return true;
    }

    // Each test gets its own fixture object, so a font size changed in one test does not reach the
    // next.
    Tf_karta okno_;
};

TEST_F(Wiadomosc, ButtonSetsGiveTheirCaptionsInOrderAndTheirResults) {
    // The results are tied to the captions: "Tak" gives 6, "Nie" 7 and "Wróć" 2. A lone "Dalej"
    // also gives 6, so a caller cannot tell it from "Tak" by the result.
    const struct {
        TMsgDlgButtons buttons;
        QStringList captions;
        QString click;
        uint16_t result;
        const char* screenshot;
    } cases[] = {
        {mbYes | mbNo, {"Nie", "Tak"}, "Nie", 7, "dwa"},
        {mbYes | mbNo, {"Nie", "Tak"}, "Tak", 6, nullptr},
        {mbYes | mbNo | mbCancel, {"Tak", "Nie", "Wróć"}, "Wróć", 2, "trzy"},
        {mbYes | mbNo | mbCancel, {"Tak", "Nie", "Wróć"}, "Nie", 7, nullptr},
        {mbOK, {"Dalej"}, "Dalej", 6, "jeden"},
        // OK is ignored beside the others.
        {mbOK | mbYes | mbNo, {"Nie", "Tak"}, "Tak", 6, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.click.toStdString() + " of " + c.captions.join(u',').toStdString());
        const uint16_t result = Pokaz(
            QStringLiteral("Czy zapisać zmiany w danych podstawowych karty?"), c.buttons, c.click,
            [&](Tf_wiadomosc& form) {
                EXPECT_EQ(Przyciski(form), c.captions);
                EXPECT_TRUE(WPanelu(form));
                // The first button has the focus whatever its place; in the two-button layout that
                // is the right-hand one.
                EXPECT_EQ(form.focusWidget(), form.SpeedButtonPR1);
                EXPECT_EQ(form.windowTitle(), QStringLiteral("ZORVIK"));
                EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
                EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
                // A single button is centred; two stand on either side of the middle with 8 pixels
                // between them. With a panel 300 wide and buttons 80 wide, a single one starts at
                // 110, while a pair starts at 66 and 154.
                const int W = form.Panel0->width();
                if (c.captions.size() == 1) {
                    EXPECT_EQ(form.SpeedButtonPR1->x(), (W - form.SpeedButtonPR1->width()) / 2);
                } else if (c.captions.size() == 2) {
                    EXPECT_EQ(form.SpeedButtonPR2->x(), W / 2 - form.SpeedButtonPR2->width() - 4);
                    EXPECT_EQ(form.SpeedButtonPR1->x(), W / 2 + 4);
                }
                // A null name means no picture, so each layout is captured once although two of
                // them are tested with several clicks.
                if (c.screenshot)
                    Screenshot(&form, QString::fromLatin1(c.screenshot));
            });
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(Wiadomosc, SizeFollowsTheTextInTheProgramFont) {
    const QFontMetrics metrics(okno_.F_Font);
    const QString zdanie = QStringLiteral("Nie wypełniono wymaganych pól sekcji. ");
    // Wrapped means broken by the label because the text is too wide; a text whose lines are split
    // only by its own newlines counts as not wrapped.
    const struct {
        QString text;
        bool wrapped;
    } cases[] = {
        {QStringLiteral("Dane zostały zapisane w pliku karty."), false},
        {QStringLiteral("Pierwszy wiersz.\nDrugi, znacznie dłuższy wiersz tej wiadomości.\nKoniec"),
         false},
        {zdanie.repeated(6) + QStringLiteral("\nOstatni wiersz."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The longest line between newlines sets the width, so the three-line text is measured by
        // its second line.
        int widest = 0;
        for (const QString& line : c.text.split(u'\n'))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        Pokaz(c.text, mbOK, QStringLiteral("Dalej"), [&](Tf_wiadomosc& form) {
            // The 16 is a margin of 8 on each side of the label: a widest line of 300 gives a form
            // of 316. A wrapped text gets a fixed form width of 560, leaving 544 for the label.
            const int width = c.wrapped ? 560 : widest + 16;
            EXPECT_EQ(form.width(), width);
            EXPECT_EQ(form.Label1->wordWrap(), c.wrapped);
            EXPECT_EQ(form.Label1->geometry(), QRect(8, 8, width - 16, form.Label1->height()));
            // The rectangle's zero height does not limit the result; only its width matters, since
            // it decides where lines break.
            EXPECT_EQ(form.Label1->height(),
                      metrics.boundingRect(QRect(0, 0, width - 16, 0), Qt::TextWordWrap, c.text)
                          .height());
            if (c.wrapped) {
                EXPECT_GT(form.Label1->height(), 3 * metrics.height());
            }
            EXPECT_EQ(form.SpeedButtonPR1->height(), metrics.height() + 8);
            // The 16 is the 8 above the label and the 8 between it and the panel, which leaves
            // nothing below the panel.
            EXPECT_EQ(form.height(), form.Label1->height() + form.Panel0->height() + 16);
            // QRect::bottom() is top + height - 1, so a panel flush with the form's lower edge
            // ends at height - 1.
            EXPECT_EQ(form.Panel0->geometry().bottom(), form.height() - 1);
            EXPECT_EQ(form.geometry().center(),
                      QGuiApplication::primaryScreen()->availableGeometry().center());
            if (c.wrapped)
                Screenshot(&form, QStringLiteral("zawiniety"));
        });
    }
}

TEST_F(Wiadomosc, AShortMessageStillShowsEveryButtonWhole) {
    for (TMsgDlgButtons buttons : {TMsgDlgButtons(mbOK), TMsgDlgButtons(mbYes | mbNo),
                                   TMsgDlgButtons(mbYes | mbNo | mbCancel)}) {
        SCOPED_TRACE(buttons);
        // The text is a single short word, so here the buttons, not the text, have to decide how
        // wide the form is, at a small and at a large font. The size must be set before Pokaz, as
        // the message takes the window's font when it opens.
        for (int points : {8, 18}) {
            okno_.F_Font.setPointSize(points);
            Pokaz(QStringLiteral("Zapisać?"), buttons,
                  buttons == mbOK ? QStringLiteral("Dalej") : QStringLiteral("Tak"),
                  [&](Tf_wiadomosc& form) {
                      EXPECT_TRUE(WPanelu(form));
                      EXPECT_GE(form.width(), 113);
                      EXPECT_GE(form.height(), 57);
                      // The largest font with three buttons needs the most room, so that is the
                      // combination pictured.
                      if (buttons == (mbYes | mbNo | mbCancel) && points == 18)
                          Screenshot(&form, QStringLiteral("krotka"));
                  });
        }
    }
}

TEST_F(Wiadomosc, AMessageOverAModalWindowBecomesTheActiveModalWindowAboveIt) {
    QDialog inne;
    inne.setWindowTitle(QStringLiteral("Inne okno"));
    inne.resize(700, 500);
    // Half of 700 by 500 is 350 by 250, so this window is centred on the screen just like the
    // message. It covers the message's centre point, which makes the stacking check below
    // meaningful.
    inne.move(QGuiApplication::primaryScreen()->availableGeometry().center() - QPoint(350, 250));
    uint16_t result = 0;
    // This action runs inside inne.exec() and opens the message from there, so two modal loops are
    // nested. Pokaz queues its own answer for the inner one. Capturing by reference works because
    // exec() returns before the locals go away.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        EXPECT_EQ(window, &inne);
        result = Pokaz(QStringLiteral("Czy przerwać pobieranie danych?"), mbYes | mbNo,
                       QStringLiteral("Tak"), [&](Tf_wiadomosc& form) {
                           EXPECT_EQ(QApplication::activeModalWidget(), &form);
                           // Lets pending events be handled before the window system is asked
                           // which window is on top.
                           QTest::qWait(0);
                           const QPoint centre = form.geometry().center();
                           EXPECT_EQ(QGuiApplication::topLevelAt(centre), form.windowHandle());
                       });
        // Once the message is answered, the modal state must return to the window below; accept()
        // then ends the outer loop.
        EXPECT_EQ(QApplication::activeModalWidget(), &inne);
        inne.accept();
    }));
    inne.exec();
    EXPECT_EQ(result, 6);
}

TEST_F(Wiadomosc, KeysSentToTheFocusedButtonAnswerTheMessage) {
    // The focus starts on the first button and Right moves it on by one. With three buttons, Right
    // then Return answers "Nie", 7; Right twice then Enter answers "Wróć", 2.
    const struct {
        TMsgDlgButtons buttons;
        QList<int> keys;
        uint16_t result;
    } cases[] = {
        {mbOK, {Qt::Key_Return}, 6},
        {mbOK, {Qt::Key_Enter}, 6},
        {mbYes | mbNo | mbCancel, {Qt::Key_Right, Qt::Key_Return}, 7},
        {mbYes | mbNo | mbCancel, {Qt::Key_Right, Qt::Key_Right, Qt::Key_Enter}, 2},
        {mbYes | mbNo | mbCancel, {Qt::Key_Escape}, 2},
        {mbYes | mbNo | mbCancel, {Qt::Key_Right, Qt::Key_Escape}, 2},
        {mbYes | mbNo, {Qt::Key_Return}, 6},
        // Escape is the answer that changes nothing: "Nie" to a question,
        // "Dalej" to a message alone, wherever the focus stands.
        {mbYes | mbNo, {Qt::Key_Escape}, 7},
        {mbYes | mbNo, {Qt::Key_Left, Qt::Key_Escape}, 7},
        {mbOK, {Qt::Key_Escape}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "buttons " << c.buttons << ", " << c.keys.size()
                                        << " keys, answer " << c.result);
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&c](QWidget* window) {
            for (int key : c.keys) {
                // Read again for each key, because an arrow moves the focus and the next key must
                // go to the newly focused button.
                QWidget* focused = window->focusWidget();
                ASSERT_NE(focused, nullptr);
                // Qt's Key_Enter is the keypad key, so it is sent with the keypad modifier a real
                // press carries.
                QTest::keyClick(focused, Qt::Key(key),
                                key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            }
        }));
        EXPECT_EQ(
            okno_.MessagePR(QStringLiteral("Czy zapisać zmiany?"), mtConfirmation, c.buttons, 0),
            c.result);
    }
}

// A question whose "Tak" deletes or discards data starts on "Nie": a stray
// Return keeps the data. The buttons keep their captions and places; a
// message with no "Nie" starts on its first button.
TEST_F(Wiadomosc, AQuestionStartingOnNieAnswersReturnWithNie) {
    const struct {
        TMsgDlgButtons buttons;
        int key;
        QString focused;
        uint16_t result;
    } cases[] = {
        {mbYes | mbNo, Qt::Key_Return, "Nie", 7},
        {mbYes | mbNo, Qt::Key_Enter, "Nie", 7},
        {mbYes | mbNo, Qt::Key_Escape, "Nie", 7},
        {mbYes | mbNo | mbCancel, Qt::Key_Return, "Nie", 7},
        {mbOK, Qt::Key_Return, "Dalej", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "buttons " << c.buttons << ", key " << c.key);
        // Declared outside the inner loop because they carry the layout from its first pass to its
        // second.
        QList<QPoint> places;
        QStringList captions;
        // The order matters: the mbYes pass records captions and places, and the mbNo pass
        // compares with them and presses the key.
        for (TMsgDlgBtn focused : {mbYes, mbNo}) {
            qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
                auto* form = qobject_cast<Tf_wiadomosc*>(window);
                ASSERT_NE(form, nullptr);
                auto* button = qobject_cast<QToolButton*>(form->focusWidget());
                ASSERT_NE(button, nullptr);
                if (focused == mbNo) {
                    EXPECT_EQ(button->text(), c.focused);
                    EXPECT_EQ(Przyciski(*form), captions);
                    // All three positions are compared, hidden buttons included, so the starting
                    // focus may not move any of them.
                    EXPECT_EQ(places, (QList<QPoint>{form->SpeedButtonPR1->pos(),
                                                     form->SpeedButtonPR2->pos(),
                                                     form->SpeedButtonPR3->pos()}));
                    QTest::keyClick(button, Qt::Key(c.key),
                                    c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
                } else {
                    captions = Przyciski(*form);
                    places = {form->SpeedButtonPR1->pos(), form->SpeedButtonPR2->pos(),
                              form->SpeedButtonPR3->pos()};
                    // The first pass only needs the layout, so it closes the form without choosing
                    // a button; its result is not checked.
                    form->reject();
                }
            }));
            // The last argument names the button that starts with the focus. Calls that omit it
            // start on the first button.
            const uint16_t result = okno_.MessagePR(
                QStringLiteral("Czy na pewno chcesz usunąć WSZYSTKIE pozycje z tej listy?"),
                mtWarning, c.buttons, 0, focused);
            if (focused == mbNo) {
                EXPECT_EQ(result, c.result);
            }
        }
    }
}

// The focused button, the one Return answers, is seen at a glance: framed,
// the frame moving with the arrows. The window keeps the size of its text,
// so that a window manager gives it no resize handle below the buttons.
TEST_F(Wiadomosc, TheFocusedButtonIsFramedAndTheWindowKeepsItsSize) {
    qxpQueueModalAnswer(TqxpModalAnswer::Action([this](QWidget* window) {
        auto* form = qobject_cast<Tf_wiadomosc*>(window);
        ASSERT_NE(form, nullptr);
        // The focus follows the window's activation, which the window manager
        // sends when it gets to it (late on a busy machine).
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        SettleWindows();
        // Equal minimum, maximum and current sizes are what make the window fixed.
        EXPECT_EQ(form->minimumSize(), form->size());
        EXPECT_EQ(form->maximumSize(), form->size());
        // hasFocus() is true only in an active window, unlike focusWidget(), hence the wait above.
        ASSERT_TRUE(form->SpeedButtonPR1->hasFocus());
        // Taken while the button is unfocused. The later picture shows the same button with the
        // same caption, so a difference comes from the focus.
        const QImage nie = form->SpeedButtonPR2->grab().toImage();
        QTest::keyClick(form->focusWidget(), Qt::Key_Right);
        ASSERT_TRUE(form->SpeedButtonPR2->hasFocus());
        EXPECT_NE(form->SpeedButtonPR2->grab().toImage(), nie);
        // The screenshot must come before Return, which closes the form; it shows the frame on the
        // second button.
        CompareScreenshot(form, QStringLiteral("testdata/ekrany/wiadomosc.png"));
        QTest::keyClick(form->focusWidget(), Qt::Key_Return);
    }));
    EXPECT_EQ(okno_.MessagePR(QStringLiteral("Czy zapisać zmiany w danych podstawowych karty?"),
                              mtConfirmation, mbYes | mbNo | mbCancel, 0),
              7);
    // Details shown and hidden again: still a fixed size.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* window) {
        auto* form = qobject_cast<Tf_wiadomosc*>(window);
        ASSERT_NE(form, nullptr);
        // The size with details hidden, to which the second click must bring the form back
        // exactly.
        const QSize size = form->size();
        form->SpeedButtonPR4->click();
        EXPECT_GT(form->height(), size.height());
        // The fixed size has to be moved along with the growth, or the limit set for the smaller
        // form would hold the window back.
        EXPECT_EQ(form->maximumSize(), form->size());
        form->SpeedButtonPR4->click();
        EXPECT_EQ(form->size(), size);
        EXPECT_EQ(form->maximumSize(), size);
        form->SpeedButtonPR1->click();
    }));
    // Called directly rather than through MessagePR in order to pass a details text, which
    // SpeedButtonPR4 shows and hides. The closing click on the only answer button gives 6.
    EXPECT_EQ(Tf_wiadomosc::Pokaz(okno_.F_Font, QStringLiteral("Błąd tabeli."), mtError, mbOK, 0,
                                  QStringLiteral("8708")),
              6);
}

} // namespace karta_wiadomosc_test
