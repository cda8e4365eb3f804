/*
 * Checks the short notice that a window shows over one of its panels. A window keeps a single
 * label and reuses it: a newer notice replaces the text, the running time and any action button.
 * The tests find the label by object name, which is the notice's key if it has one, and use a
 * manual clock to see which timers are pending and when the label hides.
 */
#include "ui/widgets/transient_notice.h"

#include "core/clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <vector>

namespace orvo {
namespace {

// Searches from the window because the label need not be a child of the panel; gives null while no
// notice was made.
QLabel *transientNoticeOf(QWidget *window)
{
    return window->findChild<QLabel *>(QStringLiteral("transient-notice"));
}

TEST(TransientNotice, AWindowShowsOneNoticeAndANewerOneReplacesIt)
{
    QWidget window;
    window.resize(600, 400);
    auto *panel = new QWidget(&window);
    // The panel is off-centre in the window so that the two centres differ: 100 + 500 / 2 = 350
    // for the panel, 300 for the window.
    panel->setGeometry(100, 0, 500, 400);
    window.show();

    showTransientNotice(panel, QStringLiteral("Copied"), 10000, 20);
    QLabel *notice = transientNoticeOf(&window);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("Copied"));
    // Centred on the panel, its bottom 20 above the panel's.
    EXPECT_EQ(notice->geometry().center().x(), 350);
    // QRect's bottom() is the last row inside the rectangle, hence the added one: 400 - 20 = 380.
    EXPECT_EQ(notice->geometry().bottom() + 1, 380);

    showTransientNotice(panel, QStringLiteral("Forwarded to Nova"), 10000, 20);
    EXPECT_EQ(window.findChildren<QLabel *>(QStringLiteral("transient-notice")).size(), 1);
    EXPECT_EQ(notice->text(), QStringLiteral("Forwarded to Nova"));

    // An empty text leaves the notice shown.
    showTransientNotice(panel, QString(), 10000, 20);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("Forwarded to Nova"));
}

TEST(TransientNotice, AHiddenViewShowsNothingAndANoticeGoesAfterItsTime)
{
    QWidget window;
    window.resize(400, 300);
    auto *panel = new QWidget(&window);
    panel->resize(400, 300);
    panel->hide();
    window.show();
    showTransientNotice(panel, QStringLiteral("Copied"), 10000, 20);
    // The window is visible here, so it is the hidden panel alone that keeps the notice away.
    EXPECT_FALSE(transientNoticeOf(&window));

    panel->show();
    ManualClock clock;
    showTransientNotice(panel, QStringLiteral("Copied"), 3000, 20, &clock);
    QLabel *notice = transientNoticeOf(&window);
    ASSERT_TRUE(notice);
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{3000});
    clock.advance(2000);
    // A newer notice starts its own time; the earlier end does not cut it short.
    showTransientNotice(panel, QStringLiteral("Forwarded to Nova"), 3000, 20, &clock);
    // The clock is now at 3500, past the first notice's end at 3000 but before the second's at
    // 2000 + 3000 = 5000.
    clock.advance(1500);
    QCoreApplication::processEvents();
    EXPECT_TRUE(notice->isVisible());
    clock.advance(1500);
    QCoreApplication::processEvents();
    EXPECT_FALSE(notice->isVisible());
}

// A keyed notice with an action stays until it is used or dismissed; the same window's next plain
// notice takes its place and leaves on time again.
TEST(TransientNotice, AKeyedNoticeWithAnActionStaysUntilUsedOrDismissed)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    ManualClock clock;
    int used = 0;
    // The fields are the key, which becomes the label's object name, the button's text and what a
    // click runs.
    const TransientNoticeAction manage{QStringLiteral("file-storage-full"),
                                       QStringLiteral("Manage storage"), [&] { ++used; }};
    showTransientNotice(&window, QStringLiteral("Your storage is full."), 8000, 20, manage, &clock);
    auto *notice = window.findChild<QLabel *>(QStringLiteral("file-storage-full"));
    ASSERT_TRUE(notice);
    // With an action no timer is started, although 8000 is passed.
    EXPECT_TRUE(clock.pendingDueIn().empty());
    auto *action = notice->findChild<QPushButton *>(QStringLiteral("transient-notice-action"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("Manage storage"));
    action->click();
    EXPECT_EQ(used, 1);
    EXPECT_FALSE(notice->isVisible());

    // The label was only hidden, so showing again reuses it and the pointer stays valid.
    showTransientNotice(&window, QStringLiteral("Your storage is full."), 8000, 20, manage, &clock);
    notice->findChild<QToolButton *>(QStringLiteral("transient-notice-dismiss"))->click();
    EXPECT_FALSE(notice->isVisible());
    // Dismissing hides the notice without running the action, so the count stays at one.
    EXPECT_EQ(used, 1);

    // Without an action the keyed notice leaves after its time; a plain one reuses the label.
    showTransientNotice(&window, QStringLiteral("Your storage is full."), 8000, 20,
                        TransientNoticeAction{QStringLiteral("file-storage-full"), {}, {}}, &clock);
    EXPECT_EQ(clock.pendingDueIn(), std::vector<std::int64_t>{8000});
    showTransientNotice(&window, QStringLiteral("Copied"), 3000, 20, &clock);
    // The same label has gone back to the plain name, and its action button is hidden with the
    // keyed notice.
    EXPECT_EQ(transientNoticeOf(&window), notice);
    EXPECT_FALSE(action->isVisible());
    EXPECT_EQ(window.findChildren<QLabel *>(QStringLiteral("file-storage-full")).size(), 0);
}

} // namespace
} // namespace orvo
