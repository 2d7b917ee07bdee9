// The page setup of the printable rich edit: the dialog filled from the
// component's properties, and what "Zastosuj" and "Pomiń" take back.
#include "card/components/RicheditPR3_Options.h"

#include "card/components/RicheditPR3.h"
#include "platform/print/qxpPdfTestSupport.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpUiTesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <functional>
#include <memory>

namespace RicheditPR3_Options_test {

// Collects the items in list order, so a comparison checks the order as well as the content.
QStringList Elementy(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// Holds a component with known print settings, runs its page setup with a scripted answer, and
// turns its state into one text to compare before and after.
class UstawieniaWydruku : public TqxpUiTest {
protected:
    // Also called from inside tests to start again: it replaces the component with a new one,
    // which drops earlier changes and locks. The four margins all differ, so that a mix-up between
    // them would show.
    void SetUp() override {
        edit_ = std::make_unique<TRichEditPR3>(nullptr);
        QFont font(QStringLiteral("Liberation Serif"));
        font.setPointSize(12);
        edit_->header_Font = font;
        edit_->footer_Font = font;
        edit_->Margin_left = 20;
        edit_->Margin_right = 15;
        edit_->Margin_top = 25;
        edit_->Margin_bottom = 5;
        // Both heights are 15, while the texts, alignments and line lengths differ between header
        // and footer.
        edit_->header_height = edit_->footer_height = 15;
        edit_->header_align = mal_center;
        edit_->footer_align = mal_right;
        edit_->header_text = QStringLiteral("Karta informacyjna pracy");
        edit_->footer_text = QStringLiteral("strona &p");
        edit_->header_line = 100;
        edit_->footer_line = 50;
    }

    // Runs the page setup with its dialog answered by akcja.
    void Ustaw(const std::function<void(Tf_RichEditPR3_options&)>& akcja) {
        // A failed ASSERT inside the answer returns from the lambda alone. The flag then stays
        // false, so the check after Page_Setup fails too, as it does when no dialog appears.
        bool shown = false;
        // The answer must be queued before Page_Setup, which returns only after the dialog has
        // been answered.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
            auto* dialog = qobject_cast<Tf_RichEditPR3_options*>(window);
            ASSERT_NE(dialog, nullptr);
            shown = true;
            akcja(*dialog);
        }));
        edit_->Page_Setup();
        EXPECT_TRUE(shown);
    }

    // What the component holds, as one text.
    static QString Stan(const TRichEditPR3& e) {
        // Bold adds " b" and italic " i" after the size, as in "Liberation Sans 14 b i".
        const auto font = [](const QFont& f) {
            return QStringLiteral("%1 %2%3%4").arg(f.family()).arg(f.pointSize())
                .arg(f.bold() ? QStringLiteral(" b") : QString())
                .arg(f.italic() ? QStringLiteral(" i") : QString());
        };
        // Each arg() fills the lowest marker left, so the values must come in the order of the
        // markers. The first bracket is the header, the second the footer: text, height, line,
        // alignment, font. The texts used here must hold no "%1"-like marker, as a later arg()
        // would fill it.
        return QStringLiteral("%1/%2/%3/%4 [%5|%6|%7|%8|%9] [%10|%11|%12|%13|%14]")
            .arg(e.Margin_left).arg(e.Margin_right).arg(e.Margin_top).arg(e.Margin_bottom)
            .arg(e.header_text).arg(e.header_height).arg(e.header_line).arg(int(e.header_align))
            .arg(font(e.header_Font))
            .arg(e.footer_text).arg(e.footer_height).arg(e.footer_line).arg(int(e.footer_align))
            .arg(font(e.footer_Font));
    }

    // Holds the path given to the PDF printer; the directory is removed with the fixture.
    QTemporaryDir dir_;
    std::unique_ptr<TRichEditPR3> edit_;
};

// Checks what does not depend on the component's values: captions, masks, list items, window flags
// and placement.
TEST_F(UstawieniaWydruku, TheDialogShowsThePrinterTheMarginsAndTheHeaderAndFooterControls) {
    TqxpPdfPrinterEnv env(dir_.filePath(QStringLiteral("wydruk.pdf")));
    Ustaw([&](Tf_RichEditPR3_options& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Ustawienia wydruku"));
        EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        const QRect screen = d.screen()->availableGeometry();
        // Halving odd sizes rounds, so the centres may differ by up to 2 pixels.
        EXPECT_NEAR(d.geometry().center().x(), screen.center().x(), 2);
        EXPECT_NEAR(d.geometry().center().y(), screen.center().y(), 2);
        EXPECT_EQ(d.Label1->text(), QStringLiteral("Drukarka"));
        // The environment above makes the PDF printer the single entry of the list, hence index 0
        // below.
        EXPECT_EQ(Elementy(d.ComboBox1), QStringList{QString::fromUtf16(kqxpPdfPrinterName)});
        EXPECT_EQ(d.ComboBox1->currentIndex(), 0);
        EXPECT_EQ(d.Button4->text(), QStringLiteral("Właściwości"));
        EXPECT_EQ(d.GroupBox1->title(), QStringLiteral("Marginesy"));
        EXPECT_EQ(d.GroupBox3->title(), QStringLiteral("Nagłówek strony"));
        EXPECT_EQ(d.GroupBox4->title(), QStringLiteral("Stopka strony"));
        QStringList captions;
        // The labels come in the order in which the rows were made, each caption followed by its
        // unit.
        for (const QLabel* label : d.GroupBox1->findChildren<QLabel*>())
            captions.append(label->text());
        EXPECT_EQ(captions, QStringList({"Lewy=", "mm", "Prawy=", "mm", "Górny=", "mm", "Dolny=",
                                         "mm"}));
        for (QGroupBox* group : {d.GroupBox3, d.GroupBox4}) {
            // The note Label20 exists in the footer alone; leaving it out lets both groups be
            // compared with one list.
            QStringList texts;
            for (const QLabel* label : group->findChildren<QLabel*>())
                if (label != d.Label20)
                    texts.append(label->text());
            EXPECT_EQ(texts, QStringList({"Tekst", "Wyrównanie", "Font", "Wysokość=", "mm",
                                          "Szerokość=", "%"}));
        }
        EXPECT_EQ(d.CheckBox1->text(), QStringLiteral("Linia oddzielająca"));
        EXPECT_EQ(d.CheckBox2->text(), QStringLiteral("Linia oddzielająca"));
        // kUwagaStopki has "&&p", and the label must show a single ampersand. The two spaces
        // before "numer" belong to the constant.
        EXPECT_EQ(d.Label20->text(),
                  QStringLiteral("(znacznik &p w tekście zostanie zamieniony na  numer strony)"));
        // The millimetre fields have two places; the two percentage fields below have three.
        for (const TqxpMaskEdit* edit : {d.MaskEdit1, d.MaskEdit2, d.MaskEdit3, d.MaskEdit4,
                                         d.MaskEdit5, d.MaskEdit7}) {
            EXPECT_EQ(edit->EditMask(), QStringLiteral("09;1; "));
            EXPECT_EQ(edit->maxLength(), 2);
        }
        for (const TqxpMaskEdit* edit : {d.MaskEdit6, d.MaskEdit8}) {
            EXPECT_EQ(edit->EditMask(), QStringLiteral("099;1; "));
            EXPECT_EQ(edit->maxLength(), 3);
        }
        const QStringList aligns = {"lewo", "środek", "prawo"};
        const QStringList styles = {"normalny", "pogrubiony", "pochylony",
                                    "pogrubiony i pochylony"};
        EXPECT_EQ(Elementy(d.ComboBox2), aligns);
        EXPECT_EQ(Elementy(d.ComboBox6), aligns);
        EXPECT_EQ(Elementy(d.ComboBox5), styles);
        EXPECT_EQ(Elementy(d.ComboBox9), styles);
        EXPECT_EQ(Elementy(d.ComboBox4),
                  QStringList({"8", "9", "10", "11", "12", "13", "14", "15", "16"}));
        // Sorted as texts, the footer's sizes put 8 and 9 last, so an index means another size
        // here than in the header's list.
        EXPECT_EQ(Elementy(d.ComboBox8),
                  QStringList({"10", "11", "12", "13", "14", "15", "16", "8", "9"}));
        // The header's fonts sorted, the footer's in the printer's order.
        const QStringList fonts = QFontDatabase::families();
        EXPECT_EQ(Elementy(d.ComboBox7), fonts);
        // The order is checked pair by pair, because names that differ only in case count as equal
        // and may stand either way round. The equal count shows that no font was lost.
        QStringList sorted = Elementy(d.ComboBox3);
        EXPECT_EQ(sorted.size(), fonts.size());
        for (int i = 1; i < sorted.size(); ++i)
            EXPECT_LE(QString::compare(sorted[i - 1], sorted[i], Qt::CaseInsensitive), 0) << i;
        // None of the lists can be typed into, so a choice is always one of the items.
        for (const QComboBox* combo : d.findChildren<QComboBox*>())
            EXPECT_FALSE(combo->isEditable());
        EXPECT_EQ(d.Button1->text(), QStringLiteral("Zastosuj"));
        EXPECT_EQ(d.Button2->text(), QStringLiteral("Pomiń"));
        Screenshot(&d);
        // The dialog is modal, so each answer has to close it; the click is also checked to have
        // found its button.
        EXPECT_TRUE(qxpClickButton(&d, u"Pomiń"));
    });
}

// The dialog as the component's state fills it: one row a state, one text
// for the header's or footer's controls.
TEST_F(UstawieniaWydruku, IsFilledFromTheComponent) {
    TqxpPdfPrinterEnv env(dir_.filePath(QStringLiteral("wydruk.pdf")));
    // In the second row neither the family nor size 7 is in the lists. The item at index 2 then
    // stands in for the size, which is 10 for the header and 12 for the footer. The third row has
    // a line of -5, shown as an unticked box and 0.
    const struct {
        const char* family;
        int size;
        bool bold, italic;
        int line;
        bool lock;
        const char* header; // font item, size, style, line box, length, enabled, caption
        const char* footer;
    } cases[] = {
        {"Liberation Serif", 12, false, false, 100, false,
         "Liberation Serif|12|normalny|+|100|enabled|#000080",
         "Liberation Serif|12|normalny|+|100|enabled|#000080"},
        {"Czcionka spoza listy", 7, true, true, 0, true, "@0|10|pogrubiony i pochylony|-|0|disabled|#808080",
         "@0|12|pogrubiony i pochylony|-|0|disabled|#808080"},
        {"Liberation Sans", 9, true, false, -5, false,
         "Liberation Sans|9|pogrubiony|-|0|enabled|#000080",
         "Liberation Sans|9|pogrubiony|-|0|enabled|#000080"},
        {"Liberation Mono", 16, false, true, 7, true,
         "Liberation Mono|16|pochylony|+|7|disabled|#808080",
         "Liberation Mono|16|pochylony|+|7|disabled|#808080"},
    };
    // Joins the state of one group in the order of the table's texts; the last part is the
    // caption's colour, navy when the group is open and grey when it is locked.
    const auto stan = [](QGroupBox* group, QComboBox* font, QComboBox* size, QComboBox* style,
                         QCheckBox* line, TqxpMaskEdit* length) {
        return QStringList{font->currentText(), size->currentText(), style->currentText(),
                           line->isChecked() ? QStringLiteral("+") : QStringLiteral("-"),
                           length->Text().trimmed(),
                           group->isEnabled() ? QStringLiteral("enabled")
                                              : QStringLiteral("disabled"),
                           group->palette().color(QPalette::WindowText).name()}
            .join(u'|');
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        // The component is kept from row to row, so each row sets all four font values again, the
        // false ones included.
        for (QFont* font : {&edit_->header_Font, &edit_->footer_Font}) {
            font->setFamily(QString::fromLatin1(c.family));
            font->setPointSize(c.size);
            font->setBold(c.bold);
            font->setItalic(c.italic);
        }
        edit_->header_line = edit_->footer_line = c.line;
        edit_->header_lock = edit_->footer_lock = c.lock;
        Ustaw([&](Tf_RichEditPR3_options& d) {
            // "@0": the installed family that stands in for a font the list
            // lacks.
            const auto expected = [&c](const char* text, const QComboBox*) {
                QString row = QString::fromUtf8(text);
                return row.replace(QStringLiteral("@0"),
                                   QFontInfo(QFont(QString::fromLatin1(c.family))).family());
            };
            EXPECT_EQ(stan(d.GroupBox3, d.ComboBox3, d.ComboBox4, d.ComboBox5, d.CheckBox1,
                           d.MaskEdit6),
                      expected(c.header, d.ComboBox3));
            EXPECT_EQ(stan(d.GroupBox4, d.ComboBox7, d.ComboBox8, d.ComboBox9, d.CheckBox2,
                           d.MaskEdit8),
                      expected(c.footer, d.ComboBox7));
            EXPECT_EQ(d.Edit5->text(), edit_->header_text);
            EXPECT_EQ(d.Edit8->text(), edit_->footer_text);
            // The header is centred and the footer right-aligned, so swapped lists would be
            // noticed.
            EXPECT_EQ(d.ComboBox2->currentText(), QStringLiteral("środek"));
            EXPECT_EQ(d.ComboBox6->currentText(), QStringLiteral("prawo"));
            EXPECT_EQ(d.MaskEdit5->Text().trimmed(), QStringLiteral("15"));
            EXPECT_EQ(d.MaskEdit7->Text().trimmed(), QStringLiteral("15"));
            QStringList margins;
            for (const TqxpMaskEdit* edit : {d.MaskEdit1, d.MaskEdit2, d.MaskEdit3, d.MaskEdit4})
                margins.append(edit->Text().trimmed());
            // In the order left, right, top, bottom, as SetUp set them.
            EXPECT_EQ(margins, QStringList({"20", "15", "25", "5"}));
            if (c.lock)
                Screenshot(&d, QStringLiteral("zablokowany"));
            // Leaving with "Pomiń" keeps the component as the row set it.
            EXPECT_TRUE(qxpClickButton(&d, u"Pomiń"));
        });
    }
}

// "Zastosuj" takes the margins and the unlocked settings back; a locked
// group and "Pomiń" change nothing.
TEST_F(UstawieniaWydruku, ZastosujWritesTheSettingsBackAndPominChangesNothing) {
    TqxpPdfPrinterEnv env(dir_.filePath(QStringLiteral("wydruk.pdf")));
    // Gives the controls new values, nearly all of them different from those of SetUp, so that
    // whatever is taken back shows in Stan. The exceptions are the header's line box, which is
    // ticked already, and the footer's font, which is deselected.
    const auto zmien = [](Tf_RichEditPR3_options& d) {
        d.MaskEdit1->SetText(QStringLiteral("7"));
        d.MaskEdit2->SetText(QStringLiteral("12"));
        d.MaskEdit3->SetText(QStringLiteral("30"));
        d.MaskEdit4->SetText(QStringLiteral("9"));
        d.Edit5->setText(QStringLiteral("Nagłówek"));
        d.ComboBox2->setCurrentIndex(2);
        d.ComboBox3->setCurrentIndex(d.ComboBox3->findText(QStringLiteral("Liberation Sans")));
        d.ComboBox4->setCurrentText(QStringLiteral("14"));
        d.ComboBox5->setCurrentIndex(3);
        d.MaskEdit5->SetText(QStringLiteral("18"));
        d.CheckBox1->setChecked(true);
        d.MaskEdit6->SetText(QStringLiteral("75"));
        d.Edit8->setText(QStringLiteral("s. &p"));
        d.ComboBox6->setCurrentIndex(0);
        d.ComboBox7->setCurrentIndex(-1); // no font chosen: the name stays
        d.ComboBox8->setCurrentText(QStringLiteral("8"));
        d.ComboBox9->setCurrentIndex(2);
        d.MaskEdit7->SetText(QStringLiteral("10"));
        d.CheckBox2->setChecked(false);
        // This 40 must not arrive: the box above is unticked, so the footer's line becomes 0.
        d.MaskEdit8->SetText(QStringLiteral("40"));
    };
    const QString before = Stan(*edit_);
    // Pins the starting state, so that the comparisons below rest on known values.
    EXPECT_EQ(before, QStringLiteral("20/15/25/5 [Karta informacyjna pracy|15|100|1|Liberation "
                                     "Serif 12] [strona &p|15|50|2|Liberation Serif 12]"));
    Ustaw([&](Tf_RichEditPR3_options& d) {
        zmien(d);
        EXPECT_TRUE(qxpClickButton(&d, u"Pomiń"));
    });
    // Every control was changed, yet nothing may reach the component.
    EXPECT_EQ(Stan(*edit_), before);

    // The controls must be changed again, because this is a new page setup filled from the
    // unchanged component.
    Ustaw([&](Tf_RichEditPR3_options& d) {
        zmien(d);
        EXPECT_TRUE(qxpClickButton(&d, u"Zastosuj"));
    });
    // The header takes everything, with style 3 as bold and italic. The footer keeps the name
    // "Liberation Serif", as no font was selected, and gets size 8, italic and a line of 0.
    EXPECT_EQ(Stan(*edit_), QStringLiteral("7/12/30/9 [Nagłówek|18|75|2|Liberation Sans 14 b i] "
                                           "[s. &p|10|0|0|Liberation Serif 8 i]"));

    // Locked: the header and footer stay, the margins are taken.
    SetUp();
    // The locks are set after SetUp, whose new component has none. Code can still change the
    // controls of a disabled group, so zmien does alter them, and it is the lock check on applying
    // that keeps the header and footer.
    edit_->header_lock = edit_->footer_lock = true;
    Ustaw([&](Tf_RichEditPR3_options& d) {
        zmien(d);
        EXPECT_TRUE(qxpClickButton(&d, u"Zastosuj"));
    });
    // Only the four margins differ from the starting state.
    EXPECT_EQ(Stan(*edit_), QStringLiteral("7/12/30/9 [Karta informacyjna pracy|15|100|1|"
                                           "Liberation Serif 12] [strona &p|15|50|2|Liberation "
                                           "Serif 12]"));
}

// A header or footer font the printer does not list shows as the installed
// family that stands in for it, and "Zastosuj" untouched changes nothing;
// Escape leaves the dialog as "Pomiń" does.
TEST_F(UstawieniaWydruku, AFontNotListedShowsItsStandInAndUntouchedZastosujKeepsIt) {
    TqxpPdfPrinterEnv env(dir_.filePath(QStringLiteral("wydruk.pdf")));
    // The "Arial" row and the picks below need this family, so the test stops here without it.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Liberation Sans")));
    // One row is a header font with its size and a footer font.
    struct Przypadek {
        const char* naglowek;
        int rozmiar;
        const char* stopka;
        const char* widac; // the header list's item shown
    };
    const Przypadek przypadki[] = {
        {"Arial", 10, "Times New Roman", "Liberation Sans"},
        {"Liberation Serif", 20, "Liberation Serif", "Liberation Serif"},
        {"Czcionka, której nie ma", 12, "Arial", nullptr},
    };
    for (const Przypadek& c : przypadki) {
        SCOPED_TRACE(c.naglowek);
        // The picks at the end of a row change the component, so each row starts from a new one.
        SetUp();
        QFont header(QString::fromUtf8(c.naglowek));
        header.setPointSize(c.rozmiar);
        QFont footer(QString::fromUtf8(c.stopka));
        footer.setPointSize(12);
        edit_->header_Font = header;
        edit_->footer_Font = footer;
        const QString before = Stan(*edit_);
        Ustaw([&](Tf_RichEditPR3_options& d) {
            // The first item is what a list would show if a missing font simply fell back to index
            // 0.
            const QString first = d.ComboBox3->itemText(0);
            if (c.widac)
                EXPECT_EQ(d.ComboBox3->currentText(), QString::fromUtf8(c.widac));
            else
                EXPECT_EQ(d.ComboBox3->currentText(), QFontInfo(header).family());
            EXPECT_EQ(d.ComboBox7->currentText(), QFontInfo(footer).family());
            if (first != QFontInfo(header).family()) {
                EXPECT_NE(d.ComboBox3->currentText(), first);
            }
            EXPECT_TRUE(qxpClickButton(&d, u"Zastosuj"));
        });
        // Family and size are the component's own again, such as "Arial" and 20, not the items
        // that were shown.
        EXPECT_EQ(Stan(*edit_), before);
        // A stand-in chosen on purpose is taken.
        Ustaw([&](Tf_RichEditPR3_options& d) {
            // In the "Arial" row "Liberation Sans" is already the item shown, so the index does
            // not change and only the signal tells a choice from an untouched list.
            for (auto [list, text] : {std::pair{d.ComboBox3, "Liberation Sans"},
                                      std::pair{d.ComboBox4, "14"}}) {
                const int item = list->findText(QString::fromUtf8(text));
                list->setCurrentIndex(item);
                emit list->activated(item);
            }
            EXPECT_TRUE(qxpClickButton(&d, u"Zastosuj"));
        });
        // The same result is expected in every row, whatever font and size it started with.
        EXPECT_EQ(edit_->header_Font.family(), QStringLiteral("Liberation Sans"));
        EXPECT_EQ(edit_->header_Font.pointSize(), 14);
    }
    // Taken after the loop, so it holds the state that the last row left.
    const QString before = Stan(*edit_);
    Ustaw([&](Tf_RichEditPR3_options& d) {
        // A changed margin makes the comparison below tell whether Escape dropped the change.
        d.MaskEdit1->SetText(QStringLiteral("7"));
        QTest::keyClick(&d, Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_EQ(Stan(*edit_), before);
}

// "Właściwości" runs the system's printer setup and selects the current
// printer again; without a printer the page setup offers the PDF file.
TEST_F(UstawieniaWydruku, PropertiesRunThePrinterSetupAndNoPrinterOffersThePdfFile) {
    TqxpPdfPrinterEnv env(dir_.filePath(QStringLiteral("wydruk.pdf")));
    Ustaw([&](Tf_RichEditPR3_options& d) {
        bool setup = false;
        // This second answer is for the printer setup, which opens while the page setup is still
        // being answered, so it must be queued before the button is clicked.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
            setup = true;
            // A failure prints the class of the window that came instead.
            EXPECT_TRUE(window->inherits("QPrintDialog")) << window->metaObject()->className();
            // Cancelling the setup leaves the current printer as it was, so index 0 is expected
            // below.
            qobject_cast<QDialog*>(window)->reject();
        }));
        QTest::mouseClick(d.Button4, Qt::LeftButton);
        // The setup has already been answered when mouseClick returns, so the flag can be checked
        // at once.
        EXPECT_TRUE(setup);
        EXPECT_EQ(d.ComboBox1->currentIndex(), 0);
        EXPECT_TRUE(qxpClickButton(&d, u"Zastosuj"));
    });

    // Without a printer the page setup offers the PDF file writer.
    TqxpPdfPrinterEnv none{QString{}};
    // The text is copied out of the dialog, as the comparison comes after the page setup has
    // ended. It stays empty if the answer never ran or met another window, and the comparison then
    // fails.
    QString shown;
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        auto* d = qobject_cast<Tf_RichEditPR3_options*>(window);
        ASSERT_NE(d, nullptr) << window->metaObject()->className();
        shown = d->ComboBox1->currentText();
        // Rejecting must leave the component unchanged, which the last check confirms.
        d->reject();
    }));
    const QString before = Stan(*edit_);
    edit_->Page_Setup();
    EXPECT_EQ(shown, QString::fromUtf16(kqxpPdfFileName));
    EXPECT_EQ(Stan(*edit_), before);
}

} // namespace RicheditPR3_Options_test
