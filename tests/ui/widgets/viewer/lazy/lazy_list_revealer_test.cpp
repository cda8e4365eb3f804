/*
 * Tests that LazyListRevealer scrolls a lazily built list to an item that may have no widget yet.
 * A reveal sets a target and proceeds over passes of the event loop; scrolling makes the test list
 * build hosts around the new position, and the revealer can then place the item exactly. The
 * target is cleared when the item is shown or given up.
 */
#include "ui/widgets/viewer/lazy/lazy_list_revealer.h"

#include "support/async.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace orvo {
namespace {

// A list of `count` items 50 high in a 400-high scroll area that builds hosts only for the
// items within a screen of the view, as a lazy list does.
struct LazyTestList {
    explicit LazyTestList(int count, bool build = true) : count(count), build(build)
    {
        area.resize(300, 400);
        area.setWidget(content);
        area.setWidgetResizable(false);
        content->resize(280, count * 50);
        // The callbacks and the slot below capture this, so the object must stay where it was
        // built; this->count is the member, not the constructor's parameter.
        revealer = std::make_unique<LazyListRevealer>(
            &area, [] { return false; }, [this] { return this->count; });
        QObject::connect(area.verticalScrollBar(), &QScrollBar::valueChanged, content,
                         [this] { rebuild(); });
        area.show();
        rebuild();
    }
    void rebuild()
    {
        if (!build)
            return;
        const int top = area.verticalScrollBar()->value();
        // Two extra items on either side of the view: at top 1000 the range is 18 to 30, cut to
        // the list's ends.
        const int first = std::max(0, top / 50 - 2);
        const int last = std::min(count - 1, (top + 400) / 50 + 2);
        for (auto it = hosts.begin(); it != hosts.end();)
            it = it->first < first || it->first > last ? (delete it->second, hosts.erase(it))
                                                       : std::next(it);
        for (int i = first; i <= last; ++i)
            if (!hosts.count(i)) {
                auto *host = new LazyListItemHost(i, revealer.get(), new QWidget, {}, content);
                host->setGeometry(0, i * 50, 280, 50);
                host->show();
                hosts[i] = host;
            }
    }
    int count;
    bool build;
    QScrollArea area;
    // Owned by area from setWidget on.
    QWidget *content = new QWidget;
    std::unique_ptr<LazyListRevealer> revealer;
    std::map<int, QWidget *> hosts;
};

// One pass of the event loop counts as one frame here.
void lazyTestFrames(int frames)
{
    for (int i = 0; i < frames; ++i)
        QCoreApplication::processEvents();
}

TEST(LazyListRevealer, AFarItemIsAimedAtThenShown)
{
    LazyTestList list(1000);
    list.revealer->reveal(500);
    lazyTestFrames(40);
    EXPECT_FALSE(list.revealer->target());
    EXPECT_EQ(list.area.verticalScrollBar()->value(), 500 * 50);
}

TEST(LazyListRevealer, WithNothingMeasuredTheFirstJumpIsProportional)
{
    LazyTestList list(1000, false);
    QScrollBar *bar = list.area.verticalScrollBar();
    list.revealer->reveal(500);
    lazyTestFrames(1);
    QCoreApplication::processEvents();
    // Half of the content's height: the maximum plus the viewport is 1000 × 50 = 50,000, so
    // 25,000.
    EXPECT_NEAR(bar->value(), 0.5 * (bar->maximum() + list.area.viewport()->height()), 1);
    // An item that never gets built is given up after 60 frames.
    lazyTestFrames(80);
    EXPECT_FALSE(list.revealer->target());
}

TEST(LazyListRevealer, ABuiltItemIsShownAfterOneFrameAndANewerRevealTakesOver)
{
    LazyTestList list(1000);
    list.revealer->reveal(3);
    QCoreApplication::processEvents();
    // Item 3 was already built at the start, so a single pass is enough: 3 × 50 = 150.
    EXPECT_EQ(list.area.verticalScrollBar()->value(), 150);
    list.revealer->reveal(800);
    list.revealer->reveal(2);
    lazyTestFrames(40);
    EXPECT_EQ(list.area.verticalScrollBar()->value(), 100);
}

TEST(LazyListRevealer, AVisibleRectangleMovesOnlyWhenAlways)
{
    LazyTestList list(1000);
    const auto locate = [](QWidget *element) -> std::optional<std::pair<QWidget *, QRectF>> {
        return std::make_pair(element, QRectF(0, 10, 100, 20));
    };
    list.revealer->reveal(2, false, locate);
    lazyTestFrames(3);
    // The rectangle at 110 to 130 is already in view. With always set, its top still moves to the
    // top of the view: 2 × 50 + 10 = 110.
    EXPECT_EQ(list.area.verticalScrollBar()->value(), 0);
    list.revealer->reveal(2, true, locate, 0);
    lazyTestFrames(3);
    EXPECT_EQ(list.area.verticalScrollBar()->value(), 110);
}

TEST(LazyListRevealer, WithoutAScrollPositionItStopsAfterTwentyFrames)
{
    auto list = std::make_unique<LazyTestList>(100);
    list->area.hide();
    list->revealer->reveal(50);
    lazyTestFrames(19);
    EXPECT_TRUE(list->revealer->target());
    lazyTestFrames(5);
    EXPECT_FALSE(list->revealer->target());
}

} // namespace
} // namespace orvo
