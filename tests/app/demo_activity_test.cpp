// The account's activity through the window against the demo control plane: Nova's chat draws its
// recent-activity card, "View all activity" opens Nova's history, and the Activity section lists
// the whole history with each item's result beside it.
#include "demo_app_host.h"

#include "ui/activity/account_activity_history.h"
#include "ui/activity/activity_result_list.h"
#include "ui/activity/activity_result_view.h"
#include "ui/activity/bot_activity_card.h"
#include "ui/chat/chat_panel.h"
#include "ui/home/home_state.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// ORVO_UPDATE_DOCS_IMAGES=1 with ORVO_TEST_SOURCE_DIR set to the checkout writes the README's
// pictures.
void saveActivityDocsPicture(const QImage &image, const char *name)
{
    // Both variables have to be set, so an ordinary test run returns here and leaves the checkout
    // untouched.
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") != QStringLiteral("1") ||
        sourceDir.isEmpty())
        return;
    // QImage::save does not create directories, so docs is made first. mkpath also succeeds when
    // it already exists.
    QDir(sourceDir).mkpath(QStringLiteral("docs"));
    EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/") + QString::fromUtf8(name)));
}

// Searches the application's top-level widgets, because the dialog is a window of its own and not
// a widget inside the main window. Hidden widgets are passed over, so a null result also stands
// for a dialog that has been closed, and the test waits on exactly that after clicking close.
QWidget *shownActivityDialog(const QString &key)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == key && widget->isVisible())
            return widget;
    return nullptr;
}

TEST(DemoActivity, NovasCardOpensTheHistoryAndTheSectionShowsResults)
{
    // Declared before the host, so it is destroyed after it. The host's destructor still runs the
    // event loop while App's last steps end, and the server and the data directory have to be
    // there until then.
    test::DemoAppService service(QStringLiteral("e2e-demo-password"));
    auto host = std::make_unique<test::DemoAppHost>();
    ASSERT_NO_FATAL_FAILURE(host->start());
    ASSERT_NO_FATAL_FAILURE(host->signIn(service.credentials));
    OrvoHome *home = host->home();
    ASSERT_TRUE(home);

    host->window.resize(1600, 900);
    ASSERT_NO_FATAL_FAILURE(host->clickBotRow(QStringLiteral("nova")));
    BotActivityCard *card = nullptr;
    // The card is fetched anew in each turn of the wait, so one that the panel creates late is
    // still found. Visibility alone is not enough, since the items arrive separately; the wait
    // ends on exactly ten.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            card = home->chatPanel()->activityCardView();
            return card && card->isVisible() && card->inputs().items.size() == 10;
        },
        20000));
    // The wait ends the moment the items are set. Settling lets the queued calls behind them run
    // before the window is grabbed.
    test::demoAppSettle();
    EXPECT_EQ(card->inputs().items.first()->title,
              QStringLiteral("Refreshed the pricing dashboard"));
    saveActivityDocsPicture(host->window.grab().toImage(), "activity-card.png");

    // "View all activity": the history locked to Nova, its first page of 30.
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("view-all-bot-activity")));
    QWidget *dialog = nullptr;
    // The assignment inside the lambda is also the condition: the wait ends on the first non-null
    // dialog and leaves it in the outer variable.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return (dialog =
                        shownActivityDialog(QStringLiteral("account-activity-history-dialog")));
        },
        20000));
    auto *history = dialog->findChild<AccountActivityHistoryDialog *>();
    ASSERT_TRUE(history);
    ASSERT_TRUE(test::processEventsUntil([&] { return history->items().size() == 30; }, 20000));
    // The lock is checked on the items themselves, then on the label, so a filter that is only
    // displayed but not applied would fail.
    for (const auto &item : history->items())
        EXPECT_EQ(item->botId, QStringLiteral("nova"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("activity-locked-bot-filter"))->text(),
              QStringLiteral("Nova"));
    dialog->findChild<QPushButton *>(QStringLiteral("activity-history-close"))->click();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return !shownActivityDialog(QStringLiteral("account-activity-history-dialog")); },
        5000));

    // The Activity section: the sidebar lists every bot's history; the report's result beside it.
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("rail-section-activity")));
    AccountActivityHistoryDialog *sidebar = nullptr;
    // Several histories can hang below the window, so the type alone does not identify the
    // sidebar's. The visible one with listOnly set is taken.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            for (auto *found : host->window.findChildren<AccountActivityHistoryDialog *>())
                if (found->isVisible() && found->inputs().listOnly)
                    sidebar = found;
            return sidebar && sidebar->items().size() == 30;
        },
        20000));
    activity::ActivityPtr report;
    // Looks through the 30 items already loaded and, after a miss, asks for the next page and
    // looks again, three looks at most. The bound makes a missing report end in the assertion
    // below instead of paging on.
    for (int page = 0; !report && page < 3; ++page) {
        for (const auto &item : sidebar->items())
            if (item->title == u"Compiled the competitor pricing report")
                report = item;
        if (!report) {
            // The next page arrives through the event loop, so the old length is kept and the wait
            // ends once the list has grown past it.
            const qsizetype before = sidebar->items().size();
            sidebar->loadNextPage();
            ASSERT_TRUE(
                test::processEventsUntil([&] { return sidebar->items().size() > before; }, 20000));
        }
    }
    ASSERT_TRUE(report);
    sidebar->open(report);
    AccountActivityDetailsPage *details = nullptr;
    // The details page, its result view and the loaded details appear one after another. The
    // checks run in that order so that no null pointer is followed.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            details = host->window.findChild<AccountActivityDetailsPage *>();
            return details && details->resultView() && details->resultView()->details();
        },
        20000));
    ActivityResultView *result = details->resultView();
    // The parts are counted by the prefix of their keys, so the test depends neither on the file
    // ids nor on the order of the parts.
    const QStringList parts = result->scrollArea()->partKeys();
    EXPECT_EQ(parts.filter(QRegularExpression("^activity-result-file-")).size(),
              2); // one repeated, one of another bot left out
    EXPECT_FALSE(parts.filter(QRegularExpression("^activity-result-text-")).isEmpty());
    // The picture: the chosen row in view, and the result's end with its files and steps.
    const int row = int(sidebar->items().indexOf(report));
    sidebar->list()->scrollTo(sidebar->list()->model()->index(row, 0));
    test::demoAppSettle();
    QScrollBar *resultBar = result->scrollArea()->verticalScrollBar();
    // The maximum depends on the laid-out height of the result, so it is read only after the
    // settle above. The second settle lets the scrolled view finish before the grab.
    resultBar->setValue(resultBar->maximum());
    test::demoAppSettle();
    saveActivityDocsPicture(host->window.grab().toImage(), "activity.png");
}

} // namespace
} // namespace orvo
