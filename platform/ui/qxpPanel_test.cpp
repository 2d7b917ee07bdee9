/*
 * Checks placement, size limits, captions, tab pages and splitters by the pixel geometry that
 * comes out. Tests that depend on a visible window show the panel and wait for its exposure first;
 * the others use panels that are never shown, where sizes have to spread without resize events.
 * Splitters are driven with simulated mouse drags.
 */
#include "platform/ui/qxpPanel.h"

#include "platform/ui/qxpSplitter.h"
#include "platform/ui/qxpTabSheet.h"
#include "platform/ui/qxpUiTesting.h"

#include <QImage>
#include <QTabWidget>
#include <QTest>

namespace qxpPanel_test {

class Panel : public TqxpUiTest {};

TEST_F(Panel, PlacesAlignedControlsSideBySideAndFillsTheRest) {
    TqxpPanel panel(nullptr, bvRaised);
    panel.resize(400, 300);
    // The panel owns the controls made here. Of the size given, placement keeps only one
    // direction: the top control keeps its height of 20 and loses its width of 10.
    const auto control = [&panel](TqxpAlign align, int w, int h) {
        auto* c = new TqxpPanel(&panel, bvNone);
        c->resize(w, h);
        qxpSetAlign(c, align);
        return c;
    };
    auto* top = control(alTop, 10, 20);
    // Taller than the whole panel, so it would visibly push the others away if hidden controls
    // took space.
    auto* hidden = control(alTop, 10, 500);
    hidden->hide();
    auto* bottom = control(alBottom, 10, 30);
    auto* left = control(alLeft, 40, 10);
    auto* left2 = control(alLeft, 5, 10);
    auto* right = control(alRight, 50, 10);
    auto* client = control(alClient, 1, 1);
    auto* loose = control(alNone, 7, 8);
    loose->move(100, 100);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    // The bevel is 1 pixel wide.
    EXPECT_EQ(panel.ClientWidth(), 398);
    EXPECT_EQ(top->geometry(), QRect(1, 1, 398, 20));
    // The client area covers rows 1 to 298, so the strip of 30 starts at 298 + 1 - 30 = 269. Rows
    // 21 to 268 remain for the sides, 248 in all.
    EXPECT_EQ(bottom->geometry(), QRect(1, 269, 398, 30));
    EXPECT_EQ(left->geometry(), QRect(1, 21, 40, 248));
    EXPECT_EQ(left2->geometry(), QRect(41, 21, 5, 248));
    EXPECT_EQ(right->geometry(), QRect(349, 21, 50, 248));
    // Starts after both left controls, 1 + 40 + 5 = 46, and is 398 - 40 - 5 - 50 = 303 wide.
    EXPECT_EQ(client->geometry(), QRect(46, 21, 303, 248));
    EXPECT_EQ(loose->geometry(), QRect(100, 100, 7, 8));

    // Showing, hiding and resizing a control, or losing its alignment, moves
    // the others at once.
    hidden->show();
    // The shown control moves the free area's top to 21 + 500 = 521, below its bottom, so the
    // height is cut to 0.
    EXPECT_EQ(left->geometry(), QRect(1, 521, 40, 0));
    hidden->hide();
    left->SetWidth(60);
    EXPECT_EQ(client->geometry(), QRect(66, 21, 283, 248));
    qxpSetAlign(left, alNone);
    // Only the second left control still takes space on that side: 1 + 5 = 6, and 398 - 5 - 50 =
    // 343.
    EXPECT_EQ(client->geometry(), QRect(6, 21, 343, 248));

    // Client sizes and minimum sizes.
    panel.SetClientWidth(200);
    EXPECT_EQ(panel.Width(), 202);
    right->SetMinWidth(70);
    EXPECT_EQ(right->Width(), 70);
    right->SetWidth(3);
    EXPECT_EQ(right->Width(), 70);
}

TEST_F(Panel, ResizeHandlerRunsOnceControlsArePlacedAlsoWhileHidden) {
    TqxpPanel panel(nullptr);
    auto* inner = new TqxpPanel(&panel);
    qxpSetAlign(inner, alClient);
    QSize seen;
    inner->OnResize = [&] { seen = inner->size(); };
    // The panel is never shown, so the handler can only run through the direct calls: SetSize
    // places the inner panel, and placing it runs its handler. The bevel leaves 50 - 2 = 48 by 100
    // - 2 = 98.
    panel.SetHeight(100);
    panel.SetWidth(50);
    EXPECT_EQ(seen, QSize(48, 98));
}

TEST_F(Panel, CaptionIsDrawnCentredInTheTextColour) {
    TqxpPanel panel(nullptr, bvNone);
    panel.resize(200, 40);
    QPalette colours = panel.palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::red);
    panel.setPalette(colours);
    panel.setAutoFillBackground(true);
    // Gives the rectangle around all clearly red pixels. Uniting with a null rectangle gives the
    // other one, so the result stays null when there is no such pixel.
    const auto red = [&panel] {
        const QImage picture = panel.grab().toImage();
        QRect found;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (QColor(picture.pixel(x, y)).red() > 200 &&
                    QColor(picture.pixel(x, y)).green() < 80)
                    found |= QRect(x, y, 1, 1);
        return found;
    };
    // No red before the caption is set proves that the red found later is its text.
    EXPECT_TRUE(red().isNull());
    panel.SetCaption(QStringLiteral("Tytuł w j. polskim"));
    EXPECT_EQ(panel.Caption(), QStringLiteral("Tytuł w j. polskim"));
    const QRect text = red();
    ASSERT_FALSE(text.isNull());
    // The panel's middle is at 100, 20. The ink of the glyphs need not be centred exactly in the
    // line, so a few pixels are allowed.
    EXPECT_LE(std::abs(text.center().x() - 100), 2);
    EXPECT_LE(std::abs(text.center().y() - 20), 3);
}

TEST_F(Panel, APageOfAPageControlPlacesItsAlignedControls) {
    QTabWidget pages;
    auto* page = new TqxpTabSheet(&pages);
    pages.addTab(page, QStringLiteral("strona"));
    auto* bar = new TqxpPanel(page, bvNone);
    bar->resize(10, 30);
    qxpSetAlign(bar, alBottom);
    auto* rest = new QWidget(page);
    qxpSetAlign(rest, alClient);
    int runs = 0;
    page->OnResize = [&runs] { ++runs; };
    page->SetWidth(300);
    page->SetHeight(200);
    // The bar keeps its height and starts at 200 - 30 = 170; the client control takes the rows
    // above.
    EXPECT_EQ(bar->geometry(), QRect(0, 170, 300, 30));
    EXPECT_EQ(rest->geometry(), QRect(0, 0, 300, 170));
    EXPECT_GT(runs, 0);
    EXPECT_EQ(qxpClassName(page), QStringLiteral("TTabSheet"));
}

TEST_F(Panel, SplitterResizesItsControlWithinTheLimitsAndReportsTheEnd) {
    TqxpPanel form(nullptr, bvNone);
    form.resize(500, 400);
    auto* left = new TqxpPanel(&form);
    left->resize(100, 10);
    qxpSetAlign(left, alLeft);
    auto* bottom = new TqxpPanel(&form);
    bottom->resize(10, 80);
    qxpSetAlign(bottom, alBottom);
    // Each splitter is created after the control it resizes, so placement in creation order puts
    // it on that control's inner side.
    auto* vertical = new TqxpSplitter(&form, alLeft, left);
    auto* horizontal = new TqxpSplitter(&form, alBottom, bottom);
    vertical->MinSize = 22;
    auto* client = new TqxpPanel(&form);
    qxpSetAlign(client, alClient);
    int moved = 0;
    vertical->OnMoved = [&moved] { ++moved; };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The bottom panel and the horizontal bar go first, which leaves 400 - 80 - 3 = 317 rows for
    // the vertical one.
    EXPECT_EQ(vertical->geometry(), QRect(100, 0, 3, 317));
    EXPECT_EQ(horizontal->geometry(), QRect(0, 317, 500, 3));

    // The pointer's path is fixed on the screen while the bar moves under it.
    const auto drag = [](QWidget* splitter, QPoint by) {
        const QPoint from = splitter->mapToGlobal(QPoint(1, 1));
        QTest::mousePress(splitter, Qt::LeftButton, {}, splitter->mapFromGlobal(from));
        QTest::mouseMove(splitter, splitter->mapFromGlobal(from + by / 2));
        QTest::mouseMove(splitter, splitter->mapFromGlobal(from + by));
        QTest::mouseRelease(splitter, Qt::LeftButton, {}, splitter->mapFromGlobal(from + by));
    };
    // The drags run in turn on the same form, each starting from the size the last one left. The
    // left panel goes from 100 to 150, then stops at its MinSize of 22. The bottom one grows from
    // 80 to 180, then stops at 30, as its splitter was given no MinSize.
    const struct {
        QWidget* splitter;
        QPoint by;
        TqxpPanel* control;
        QSize size;
    } cases[] = {
        {vertical, {50, 0}, left, {150, 317}},
        {vertical, {-500, 0}, left, {22, 317}},
        // The client control keeps the other side's minimum: 500 - 3 - 22.
        {vertical, {900, 0}, left, {475, 317}},
        {horizontal, {0, -100}, bottom, {500, 180}},
        {horizontal, {0, 900}, bottom, {500, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.by.x() << "," << c.by.y());
        drag(c.splitter, c.by);
        EXPECT_EQ(c.control->size(), c.size);
    }
    // Three drags of the vertical bar give three reports, although each drag moves the mouse
    // twice.
    EXPECT_EQ(moved, 3);
    // What the last drags leave: 475 + 3 = 478 from the left, 500 - 478 = 22 wide, and 400 - 30 -
    // 3 = 367 high.
    EXPECT_EQ(client->geometry(), QRect(478, 0, 22, 367));
}



TEST_F(Panel, AnUnalignedSplitterLetsItsRowGrowPastItsContainer) {
    // Rows stacked by their owner: the bar under a row stands where the
    // owner puts it, and the row grows as far as it is dragged.
    TqxpPanel form(nullptr, bvNone);
    form.resize(300, 120);
    auto* row = new TqxpPanel(&form);
    row->setGeometry(0, 0, 300, 100);
    auto* bar = new TqxpSplitter(&form, alTop, row);
    // Without alignment the form's placement passes the bar over, so the geometry set below stays.
    qxpSetAlign(bar, alNone);
    bar->MinSize = 40;
    bar->setGeometry(0, 100, 300, 2);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(bar->geometry(), QRect(0, 100, 300, 2));
    const QPoint from = bar->mapToGlobal(QPoint(5, 1));
    QTest::mousePress(bar, Qt::LeftButton, {}, bar->mapFromGlobal(from));
    QTest::mouseMove(bar, bar->mapFromGlobal(from + QPoint(0, 150)));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->mapFromGlobal(from + QPoint(0, 150)));
    // 100 + 150 = 250, well beyond the form's height of 120.
    EXPECT_EQ(row->height(), 250);
    QTest::mousePress(bar, Qt::LeftButton, {}, bar->mapFromGlobal(from));
    QTest::mouseMove(bar, bar->mapFromGlobal(from + QPoint(0, -500)));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->mapFromGlobal(from + QPoint(0, -500)));
    // Dragging up by 500 from a height of 250 would go below zero, so MinSize stops it.
    EXPECT_EQ(row->height(), 40);
}

} // namespace qxpPanel_test
