#include "ui/widgets/transient_notice.h"

#include "support/async.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

namespace orvo {
namespace {

using namespace std::chrono_literals;

QLabel *transientNoticeOf(QWidget *window)
{
    return window->findChild<QLabel *>(QStringLiteral("transient-notice"));
}

TEST(TransientNotice, AWindowShowsOneNoticeAndANewerOneReplacesIt)
{
    QWidget window;
    window.resize(600, 400);
    auto *panel = new QWidget(&window);
    panel->setGeometry(100, 0, 500, 400);
    window.show();

    showTransientNotice(panel, QStringLiteral("Copied"), 10s, 20);
    QLabel *notice = transientNoticeOf(&window);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("Copied"));
    // Centred on the panel, its bottom 20 above the panel's.
    EXPECT_EQ(notice->geometry().center().x(), 350);
    EXPECT_EQ(notice->geometry().bottom() + 1, 380);

    showTransientNotice(panel, QStringLiteral("Forwarded to Nova"), 10s, 20);
    EXPECT_EQ(window.findChildren<QLabel *>(QStringLiteral("transient-notice")).size(), 1);
    EXPECT_EQ(notice->text(), QStringLiteral("Forwarded to Nova"));

    // An empty text leaves the notice shown.
    showTransientNotice(panel, QString(), 10s, 20);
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
    showTransientNotice(panel, QStringLiteral("Copied"), 10s, 20);
    EXPECT_FALSE(transientNoticeOf(&window));

    panel->show();
    showTransientNotice(panel, QStringLiteral("Copied"), 1ms, 20);
    QLabel *notice = transientNoticeOf(&window);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(test::processEventsUntil([&] { return !notice->isVisible(); }));
}

} // namespace
} // namespace orvo
