#include "ui/widgets/hidden_widget_preparation.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Draws its width in its font and counts what it is told, as a view that lays itself out on
// resize would: a size it had not taken yet is a resize it handles.
class CountingView : public QWidget {
public:
    using QWidget::QWidget;
    int resizes = 0;
    int paints = 0;
    QSize lastResize;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        ++resizes;
        lastResize = event->size();
    }
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xFF204080));
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QString::number(width()));
    }
};

// A stack showing its first page, its second one (a view in a margin) behind it.
struct HiddenPageStack {
    QStackedWidget stack;
    QWidget *shown = new QWidget(&stack);
    QWidget *page = new QWidget(&stack);
    CountingView *view = new CountingView(page);
    CountingView *hiddenChild = new CountingView(page);

    HiddenPageStack()
    {
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(10, 20, 10, 20);
        column->addWidget(view);
        hiddenChild->hide(); // stays hidden when the page shows
        stack.addWidget(shown);
        stack.addWidget(page);
        stack.resize(400, 300);
        stack.show();
    }
    // What the stack gives the page it shows.
    void sizePageAsShown() { page->setGeometry(stack.contentsRect()); }
};

class HiddenWidgetPreparationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QTest::qWaitForWindowExposed(&ahead.stack)); }
    HiddenPageStack ahead;
};

TEST_F(HiddenWidgetPreparationTest, AHiddenPageIsStyledAndLaidOutAheadAndShowingItOnlyShowsIt)
{
    ahead.sizePageAsShown();
    EXPECT_EQ(ahead.view->resizes, 0);

    EXPECT_TRUE(prepareHiddenWidget(ahead.page));

    EXPECT_FALSE(ahead.page->isVisible());
    EXPECT_TRUE(ahead.view->testAttribute(Qt::WA_WState_Polished));
    EXPECT_EQ(ahead.view->geometry(), QRect(10, 20, 380, 260));
    EXPECT_EQ(ahead.view->resizes, 1);
    EXPECT_EQ(ahead.view->lastResize, QSize(380, 260));
    // A child hidden on its own is left as showing the page leaves it.
    EXPECT_EQ(ahead.hiddenChild->resizes, 0);
    // Nothing new: nothing to do.
    EXPECT_FALSE(prepareHiddenWidget(ahead.page));

    ahead.stack.setCurrentWidget(ahead.page);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ahead.view->isVisible());
    EXPECT_EQ(ahead.view->geometry(), QRect(10, 20, 380, 260));
    EXPECT_EQ(ahead.view->resizes, 1);
}

TEST_F(HiddenWidgetPreparationTest, ANewSizeOrAShownWidgetIsNothingToPrepare)
{
    ahead.sizePageAsShown();
    ASSERT_TRUE(prepareHiddenWidget(ahead.page));
    ahead.page->resize(300, 200);
    EXPECT_TRUE(prepareHiddenWidget(ahead.page));
    EXPECT_EQ(ahead.view->lastResize, QSize(280, 160));
    EXPECT_EQ(ahead.view->resizes, 2);

    EXPECT_FALSE(prepareHiddenWidget(ahead.shown));
    EXPECT_FALSE(prepareHiddenWidget(nullptr));
}

// Painted ahead while hidden, the page shows the same picture as a page shown without it.
TEST_F(HiddenWidgetPreparationTest, APagePaintedAheadShowsTheSameAsOneThatWasNot)
{
    HiddenPageStack plain;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain.stack));
    ahead.sizePageAsShown();
    ASSERT_TRUE(prepareHiddenWidget(ahead.page));
    paintHiddenWidgetAhead(ahead.page);
    EXPECT_EQ(ahead.view->paints, 1);
    EXPECT_FALSE(ahead.page->isVisible());

    ahead.stack.setCurrentWidget(ahead.page);
    plain.stack.setCurrentWidget(plain.page);
    QCoreApplication::processEvents();
    EXPECT_EQ(ahead.stack.grab().toImage(), plain.stack.grab().toImage());
    EXPECT_EQ(plain.view->resizes, 1);
}

TEST_F(HiddenWidgetPreparationTest, AShownOrEmptyWidgetIsNotPaintedAhead)
{
    auto *shownView = new CountingView(ahead.shown);
    shownView->resize(50, 50);
    shownView->show();
    QCoreApplication::processEvents();
    const int paints = shownView->paints;
    paintHiddenWidgetAhead(ahead.shown);
    EXPECT_EQ(shownView->paints, paints);

    ahead.page->resize(0, 0);
    paintHiddenWidgetAhead(ahead.page);
    EXPECT_EQ(ahead.view->paints, 0);
}

} // namespace
} // namespace orvo
