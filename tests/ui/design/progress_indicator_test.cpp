/*
 * Checks the thin progress bar by what it paints, when it animates and what it reports to
 * accessibility tools. The fixture places the bar above a label inside a holder in a window, so a
 * test can hide any ancestor and see whether a frame repaints the neighbours. segmentColumns()
 * turns a grab into the coloured columns, while PaintCounter records paint events through an event
 * filter. Several tests wait in real time, because the animation has to advance between two looks.
 */
#include "ui/design/progress_indicator.h"
#include "ui/design/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPaintEvent>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

// Both are 0xAARRGGBB and compared exactly with grabbed pixels, so a change to these theme colours
// has to be repeated here.
constexpr QRgb kBarTrack = 0xFF2B2C31;
constexpr QRgb kBarSegment = 0xFFFF895E;

// Counts the paint events of the widgets it watches, with the rectangles they asked for.
class PaintCounter : public QObject {
public:
    void watch(QWidget *widget) { widget->installEventFilter(this); }
    int paintsOf(QWidget *widget) const { return m_painted.count(widget); }
    QList<QRect> rectsOf(QWidget *widget) const
    {
        QList<QRect> rects;
        for (qsizetype i = 0; i < m_painted.size(); ++i)
            if (m_painted[i] == widget)
                rects.append(m_rects[i]);
        return rects;
    }
    void clear()
    {
        m_painted.clear();
        m_rects.clear();
    }

protected:
    // Returning false passes the event on, so watched widgets still paint as usual. The cast is
    // valid because the type was checked first.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            m_painted.append(watched);
            m_rects.append(static_cast<QPaintEvent *>(event)->rect());
        }
        return false;
    }

private:
    // Parallel lists: m_rects[i] belongs to m_painted[i]. Append to and clear both together, or
    // rectsOf() pairs rectangles with the wrong widget.
    QList<QObject *> m_painted;
    QList<QRect> m_rects;
};

// The columns of the bar's middle row painted in the segment's colour.
QList<int> segmentColumns(design::ThinProgressBar *bar)
{
    // The grab renders the bar and so causes a paint of its own; take paint counts before calling
    // this. For an image 2 pixels high the middle row is y = 1.
    const QImage image = bar->grab().toImage();
    QList<int> columns;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, image.height() / 2) == kBarSegment)
            columns.append(x);
    return columns;
}

class ThinProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        window = std::make_unique<QWidget>();
        window->resize(400, 120);
        auto *column = new QVBoxLayout(window.get());
        holder = new QWidget(window.get());
        auto *inside = new QVBoxLayout(holder);
        bar = design::thinProgressBar(holder, "probe-progress");
        inside->addWidget(bar);
        sibling = new QLabel(QStringLiteral("Loading the sessions"), holder);
        inside->addWidget(sibling);
        column->addWidget(holder);
    }

    // The extra 50 ms let the first layout and paints pass, so that a counter installed afterwards
    // sees animation frames rather than the window's opening.
    void showWindow()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(50);
    }

    // The window owns the widgets below through Qt's parent chain; the QPointers merely observe
    // them and turn null when it is destroyed.
    std::unique_ptr<QWidget> window;
    QPointer<QWidget> holder;
    QPointer<design::ThinProgressBar> bar;
    QPointer<QLabel> sibling;
};

TEST_F(ThinProgressBarTest, SlidesWhileShownAndBusyAndStopsWhenHidden)
{
    EXPECT_EQ(bar->objectName(), QStringLiteral("probe-progress"));
    EXPECT_EQ(bar->height(), 2);
    // A bar that has not been shown yet must not run its animation.
    EXPECT_FALSE(bar->isAnimating());
    showWindow();
    ASSERT_TRUE(bar->isAnimating());

    const QList<int> before = segmentColumns(bar);
    QTest::qWait(200);
    const QList<int> after = segmentColumns(bar);
    EXPECT_NE(before, after);

    // Hides the parent, not the bar itself: the animation has to follow actual visibility,
    // including that of ancestors.
    holder->hide();
    EXPECT_FALSE(bar->isAnimating());
    holder->show();
    EXPECT_TRUE(bar->isAnimating());
    window->hide();
    EXPECT_FALSE(bar->isAnimating());
}

TEST_F(ThinProgressBarTest, EachFramePaintsTheBarAloneAndWhole)
{
    showWindow();
    PaintCounter counter;
    for (QWidget *widget : {window.get(), holder.data(), static_cast<QWidget *>(sibling.data()),
                            static_cast<QWidget *>(bar.data())})
        counter.watch(widget);
    QTest::qWait(300);

    // At 60 Hz, 300 ms would bring about 18 paints. The upper limit of 12 stays below that, and
    // the lower one of 3 leaves room for a slow machine.
    EXPECT_GE(counter.paintsOf(bar), 3);
    // Not every frame of a 60 Hz animation: a modest rate.
    EXPECT_LE(counter.paintsOf(bar), 12);
    // Zero paints here shows that a frame does not drag the window, holder or label beneath and
    // beside it into the repaint.
    EXPECT_EQ(counter.paintsOf(window.get()), 0);
    EXPECT_EQ(counter.paintsOf(holder), 0);
    EXPECT_EQ(counter.paintsOf(sibling), 0);
    for (const QRect &rect : counter.rectsOf(bar))
        EXPECT_TRUE(bar->rect().contains(rect)) << rect.x() << "," << rect.width();

    // Opaque: every pixel is the track or the segment, none the window beneath.
    const QImage image = bar->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_TRUE(image.pixel(x, y) == kBarTrack || image.pixel(x, y) == kBarSegment)
                << x << "," << y << ": " << std::hex << image.pixel(x, y);
}

TEST_F(ThinProgressBarTest, ScreenReadersFindABusyProgressBarByItsName)
{
    bar->setAccessibleName(QStringLiteral("Refreshing recent activity"));
    showWindow();
    QAccessibleInterface *read = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::ProgressBar);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Refreshing recent activity"));
    EXPECT_TRUE(read->state().busy);
    EXPECT_TRUE(read->state().readOnly);
    EXPECT_FALSE(read->state().focusable);
    EXPECT_EQ(read->text(QAccessible::Value), QString());
    ASSERT_NE(read->valueInterface(), nullptr);

    // A real range ends the busy state. The interface fetched earlier is reused, so it must report
    // live values and not those from the time of the query.
    bar->setRange(0, 4);
    bar->setValue(1);
    EXPECT_FALSE(read->state().busy);
    EXPECT_EQ(read->valueInterface()->currentValue().toInt(), 1);
    EXPECT_EQ(read->valueInterface()->maximumValue().toInt(), 4);
}

TEST_F(ThinProgressBarTest, ABarGivenARangeStopsAndShowsItsShare)
{
    showWindow();
    ASSERT_TRUE(bar->isAnimating());
    bar->setRange(0, 4);
    bar->setValue(1);
    QTest::qWait(100);
    EXPECT_FALSE(bar->isAnimating());
    const QList<int> filled = segmentColumns(bar);
    ASSERT_FALSE(filled.isEmpty());
    EXPECT_EQ(filled.first(), 0);
    // Value 1 of 4 fills a quarter: a bar 360 wide has 90 coloured columns, give or take one for
    // rounding.
    EXPECT_NEAR(filled.size(), bar->width() / 4.0, 1.0);

    // Busy again, it slides again.
    bar->setRange(0, 0);
    QTest::qWait(100);
    EXPECT_TRUE(bar->isAnimating());
}

} // namespace
} // namespace orvo
