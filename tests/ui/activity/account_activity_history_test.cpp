/*
 * Tests the activity history dialog, both as an embedded sidebar list and as a modal form locked
 * to one bot. Scripted page and run loaders answer in the order in which their replies were
 * queued, and record each call, so a test queues its answers, shows the view, lets events run and
 * then compares rows, messages and calls. Much of the checking concerns pages the view must
 * refuse: too many items, items of the wrong bot and bad cursors. The rest covers scroll position,
 * filtering, reloads, and what happens when a bot leaves or the session ends.
 */
#include "ui/activity/account_activity_history.h"

#include "activity_fakes.h"
#include "support/async.h"
#include "ui/activity/activity_result_list.h"
#include "ui/activity/activity_result_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace orvo {
namespace {

using test::activityItem;
using test::activityItems;
using test::activityPage;

const QString kHistoryNova = QStringLiteral("nova");
const QString kHistoryAtlas = QStringLiteral("atlas");
// One sentence serves both an oversized page and a page with an item of a bot that does not belong
// in the view.
const QString kHistoryOutside =
    QStringLiteral("The server returned activity outside this account view.");
const QString kHistoryBadCursor =
    QStringLiteral("The server returned an invalid activity page cursor.");

// The loaders share the scripts through the shared pointers, and the callbacks capture the fixture
// itself. A view is a local of its test, so it is gone before the fixture that its callbacks point
// to.
struct ActivityHistoryFixture : ::testing::Test {
    std::shared_ptr<test::ScriptedPages> pages = std::make_shared<test::ScriptedPages>();
    std::shared_ptr<test::ScriptedRuns> runs = std::make_shared<test::ScriptedRuns>();
    bool sessionCurrent = true;
    QList<std::optional<QString>> filters;
    QList<std::shared_ptr<const BotActivity>> opened;

    // One flag picks between the two forms. The sidebar is embedded, shows just the list and
    // leaves the bot filter free; the modal form locks the filter to Nova and can show an item's
    // details.
    AccountActivityHistoryInputs inputs(bool sidebar)
    {
        AccountActivityHistoryInputs in;
        in.bots = {test::namedBot(kHistoryNova, QStringLiteral("Nova")),
                   test::namedBot(kHistoryAtlas, QStringLiteral("Atlas"))};
        in.loadActivityPage = test::pageLoader(pages);
        in.loadRun = test::runLoader(runs);
        // The flag is read at each call, not copied, so a test can end the session while a request
        // is still pending.
        in.isSessionCurrent = [this] { return sessionCurrent; };
        in.embedded = sidebar;
        in.listOnly = sidebar;
        in.lockBotFilter = !sidebar;
        if (!sidebar)
            in.initialBotId = kHistoryNova;
        in.onBotFilterChanged = [this](std::optional<QString> bot) { filters.append(bot); };
        in.onActivitySelected = [this](std::shared_ptr<const BotActivity> item) {
            opened.append(item);
        };
        return in;
    }

    // The inputs go in before the view is shown. The fixed size matters to the scroll tests, which
    // need thirty rows to be much taller than the window.
    std::unique_ptr<AccountActivityHistoryDialog> shown(AccountActivityHistoryInputs in)
    {
        auto view = std::make_unique<AccountActivityHistoryDialog>();
        view->setInputs(std::move(in));
        view->resize(420, 640);
        view->show();
        return view;
    }

    // Handles the events that are pending now and does not wait for later ones. That is enough for
    // scripted answers; whatever needs more time uses processEventsUntil().
    static void settle() { QCoreApplication::processEvents(); }

    static QStringList ids(const AccountActivityHistoryDialog &view)
    {
        QStringList out;
        for (const auto &item : view.items())
            out.append(item->id);
        return out;
    }

    // Gives null when no such button exists at the moment, as with the buttons that come and go
    // with the list's last row.
    static QPushButton *button(QWidget *root, const char *key)
    {
        return root->findChild<QPushButton *>(QString::fromUtf8(key));
    }
};

TEST_F(ActivityHistoryFixture, PagesOfThirtyAppendInOrderAndARepeatedItemStaysAtItsFirstPlace)
{
    pages->answer(activityPage(activityItems(kHistoryNova, 0, 30), QStringLiteral("c1")));
    QList<BotActivity> second = activityItems(kHistoryAtlas, 30, 5);
    // The second page has six items, of which a3 is a repeat, so 30 + 6 - 1 = 35 rows remain and
    // a3 keeps index 3.
    second.prepend(activityItem(kHistoryNova, QStringLiteral("a3"))); // already on the first page
    pages->answer(activityPage(second));
    auto view = shown(inputs(true));
    settle();
    ASSERT_EQ(view->items().size(), 30);
    // The button to load more belongs to the list's last row, so that row is scrolled into view
    // before the button is looked up.
    view->list()->scrollToBottom();
    settle();
    ASSERT_TRUE(button(view.get(), "activity-load-more"));
    QTest::mouseClick(button(view.get(), "activity-load-more"), Qt::LeftButton);
    settle();
    EXPECT_EQ(view->items().size(), 35);
    EXPECT_EQ(ids(*view).indexOf(QStringLiteral("a3")), 3);
    ASSERT_EQ(pages->calls.size(), 2);
    EXPECT_EQ(pages->calls[0].limit, 30);
    // The first request has no cursor; the second carries the one that came with the first page.
    EXPECT_FALSE(pages->calls[0].cursor);
    EXPECT_EQ(pages->calls[1].cursor, QStringLiteral("c1"));
    // No next cursor and no error: no last row.
    EXPECT_FALSE(view->list()->model()->index(35, 0).isValid());
    // Rows speak their title, status, bot and time.
    const QString spoken =
        view->list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(spoken.startsWith(QStringLiteral("Task a0, Completed, Nova, ")))
        << spoken.toStdString();
}

TEST_F(ActivityHistoryFixture, HostilePagesEndInTheirSentenceAndAddNothing)
{
    struct Case {
        const char *name;
        AccountActivityPage second;
        QString error;
    };
    // Two of these items are valid. The whole page is refused all the same, so the count below
    // must stay at 32 and not rise to 34.
    QList<BotActivity> foreign = activityItems(kHistoryNova, 40, 2);
    foreign.append(activityItem(QStringLiteral("stranger"), QStringLiteral("x")));
    // By the time one of these pages arrives, c0 and c1 have both been used, so a page naming
    // either would send the view round in a loop. Thirty-one items is one more than the 30 asked
    // for. An empty cursor is an error, unlike an absent one, which marks the last page.
    const QList<Case> cases = {
        {"31 items", activityPage(activityItems(kHistoryNova, 40, 31)), kHistoryOutside},
        {"a bot not listed", activityPage(foreign), kHistoryOutside},
        {"the cursor just used",
         activityPage(activityItems(kHistoryNova, 40, 2), QStringLiteral("c1")), kHistoryBadCursor},
        {"an earlier cursor",
         activityPage(activityItems(kHistoryNova, 40, 2), QStringLiteral("c0")), kHistoryBadCursor},
        {"a cursor of 2,049 characters",
         activityPage(activityItems(kHistoryNova, 40, 2), QString(2049, QChar(u'k'))),
         kHistoryBadCursor},
        {"an empty cursor", activityPage(activityItems(kHistoryNova, 40, 2), QString()),
         kHistoryBadCursor},
    };
    for (const Case &c : cases) {
        // The new script must be in place before inputs() runs, because the loader is built from
        // the pointer as it is then.
        pages = std::make_shared<test::ScriptedPages>();
        // The first page hands out c0 and the second, fetched with c0, hands out c1. That gives 30
        // + 2 = 32 rows, and the page under test is the answer to c1.
        pages->answer(activityPage(activityItems(kHistoryNova, 0, 30), QStringLiteral("c0")));
        pages->answer(activityPage(activityItems(kHistoryNova, 30, 2), QStringLiteral("c1")));
        pages->answer(c.second);
        auto view = shown(inputs(true));
        settle();
        view->loadNextPage();
        settle();
        ASSERT_EQ(view->items().size(), 32) << c.name;
        view->loadNextPage();
        settle();
        EXPECT_EQ(view->items().size(), 32) << c.name;
        EXPECT_EQ(view->error(), c.error) << c.name;
        // A failed next page keeps its cursor: "Retry" asks for the same page again.
        EXPECT_EQ(view->nextCursor(), QStringLiteral("c1")) << c.name;
        const auto *message = view->findChild<QLabel *>(QStringLiteral("activity-page-error"));
        ASSERT_TRUE(message) << c.name;
        EXPECT_EQ(message->text(), c.error);
        // The retry gets one good item and no cursor, so the rows go from 32 to 33 and the error
        // clears.
        pages->answer(activityPage(activityItems(kHistoryNova, 50, 1)));
        view->list()->scrollToBottom();
        settle();
        QTest::mouseClick(button(view.get(), "activity-page-retry"), Qt::LeftButton);
        settle();
        EXPECT_EQ(pages->calls.constLast().cursor, QStringLiteral("c1")) << c.name;
        EXPECT_EQ(view->items().size(), 33) << c.name;
        EXPECT_FALSE(view->error()) << c.name;
    }
}

TEST_F(ActivityHistoryFixture, AFilteredPageWithAnotherBotsItemIsOutsideTheView)
{
    pages->answer(activityPage(activityItems(kHistoryNova, 0, 3)));
    // Atlas is a known bot, so this page would pass in the unfiltered list. It is refused because
    // the view has asked for Nova alone by then, and its Nova item is dropped with it.
    pages->answer(activityPage({activityItem(kHistoryNova, QStringLiteral("n")),
                                activityItem(kHistoryAtlas, QStringLiteral("t"))}));
    auto view = shown(inputs(true));
    settle();
    view->selectBot(kHistoryNova);
    settle();
    EXPECT_TRUE(view->items().isEmpty());
    EXPECT_EQ(view->error(), kHistoryOutside);
    // With no rows to keep, the failure takes the place of the list and has its own retry button,
    // unlike a failed later page, which reports in the last row.
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("activity-history-message"))->text(),
              kHistoryOutside);
    EXPECT_TRUE(button(view.get(), "activity-history-retry")->isVisible());
}

TEST_F(ActivityHistoryFixture, RefreshEmptiesTheListAndShowsTheIndicatorUntilThePageArrives)
{
    pages->answer(activityPage(activityItems(kHistoryNova, 0, 4)));
    pages->answer(activityPage(activityItems(kHistoryNova, 10, 2)));
    auto view = shown(inputs(true));
    settle();
    ASSERT_EQ(view->items().size(), 4);
    // Holding starts after the first load, so just the refresh stays pending and the state in
    // between can be looked at.
    pages->hold = true;
    QPushButton *refresh = button(view.get(), "activity-sidebar-refresh");
    QTest::mouseClick(refresh, Qt::LeftButton);
    settle();
    EXPECT_TRUE(view->items().isEmpty());
    EXPECT_TRUE(view->isLoading());
    EXPECT_TRUE(
        view->findChild<QWidget *>(QStringLiteral("activity-history-loading"))->isVisible());
    // Refresh and the filter are both locked during a load, so a second request cannot be started
    // from them.
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_FALSE(view->findChild<QComboBox *>(QStringLiteral("activity-bot-filter"))->isEnabled());
    pages->release();
    settle();
    EXPECT_EQ(ids(*view), (QStringList{QStringLiteral("a10"), QStringLiteral("a11")}));
    EXPECT_TRUE(refresh->isEnabled());
}

TEST_F(ActivityHistoryFixture, TheBotFilterTellsTheOwnerAndStartsAtTheTop)
{
    // The answers alternate between Atlas and Nova to match the steps below: all bots, then Nova,
    // then all bots again. The second has to hold Nova's items alone, or the filtered view would
    // refuse it.
    for (int i = 0; i < 4; ++i)
        pages->answer(
            activityPage(activityItems(i % 2 ? kHistoryNova : kHistoryAtlas, i * 40, 30)));
    pages->answers.replace(1, [] { return activityPage(activityItems(kHistoryNova, 40, 30)); });
    auto view = shown(inputs(true));
    settle();
    // A position other than 0 is needed here, or the return to the top could not be seen.
    view->list()->verticalScrollBar()->setValue(300);
    auto *filter = view->findChild<QComboBox *>(QStringLiteral("activity-bot-filter"));
    ASSERT_TRUE(filter);
    // Two bots and the entry for all of them, which comes first.
    EXPECT_EQ(filter->count(), 3);
    EXPECT_EQ(filter->itemText(0), QStringLiteral("All bots"));
    EXPECT_EQ(filter->itemText(1), QStringLiteral("Nova"));
    filter->setCurrentIndex(1);
    // Qt emits activated() for a user's choice and not for setCurrentIndex(), so the test emits it
    // by hand.
    emit filter->activated(1);
    settle();
    // Exactly one entry: neither the setup of the view nor setCurrentIndex() may report a filter
    // change.
    EXPECT_EQ(filters, (QList<std::optional<QString>>{kHistoryNova}));
    EXPECT_EQ(pages->calls.constLast().botId, kHistoryNova);
    EXPECT_EQ(view->list()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(view->listScrollOffset(), 0);
    // The test emits just the signal this time, without setting the box to 0, so the filter has to
    // follow the index passed with it. No bot id then stands for all bots.
    emit filter->activated(0);
    settle();
    EXPECT_EQ(filters.constLast(), std::nullopt);
    EXPECT_FALSE(pages->calls.constLast().botId);
}

TEST_F(ActivityHistoryFixture, EmptyAndFailedFirstPages)
{
    pages->answer(activityPage({}));
    auto view = shown(inputs(true));
    settle();
    // The label is looked up once and read after each reload, so the view has to reuse it and not
    // build a new one.
    const auto *message = view->findChild<QLabel *>(QStringLiteral("activity-history-message"));
    EXPECT_EQ(message->text(), QStringLiteral("No tasks or activity yet."));
    EXPECT_FALSE(button(view.get(), "activity-history-retry")->isVisible());

    // An ordinary exception gives the general sentence and its own text, "socket", is not shown.
    // The failure queued through fail() further down has its sentence shown word for word.
    pages->answers.append([]() -> AccountActivityPage { throw std::runtime_error("socket"); });
    view->loadFromStart();
    settle();
    EXPECT_EQ(message->text(), QStringLiteral("Could not load account activity."));
    pages->fail(QStringLiteral("Your Orvo session has ended."));
    QTest::mouseClick(button(view.get(), "activity-history-retry"), Qt::LeftButton);
    settle();
    EXPECT_EQ(message->text(), QStringLiteral("Your Orvo session has ended."));
}

TEST_F(ActivityHistoryFixture, ALockedFormWithoutItsBotSaysSo)
{
    AccountActivityHistoryInputs in = inputs(false);
    // The locked form has no picker, so without a bot there is nothing it could ask for. It
    // reports the problem without making a request.
    in.initialBotId.reset();
    auto view = shown(std::move(in));
    settle();
    EXPECT_TRUE(pages->calls.isEmpty());
    EXPECT_EQ(view->error(), QStringLiteral("The selected teammate is no longer available."));
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("activity-locked-bot-filter"))->text(),
              QStringLiteral("Selected bot"));
}

TEST_F(ActivityHistoryFixture, TheModalFormOpensItsItemAndComesBackToTheSameOffset)
{
    pages->answer(activityPage(activityItems(kHistoryNova, 0, 30), QStringLiteral("c1")));
    runs->answers.append([] {
        return test::runDetails(
            QStringLiteral("r1"), kHistoryNova, AgentRunStatus::completed,
            {test::runEvent(1, "assistant_message", Json{{"content", "Done"}})});
    });
    auto view = shown(inputs(false));
    settle();
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("activity-locked-bot-filter"))->text(),
              QStringLiteral("Nova"));
    EXPECT_EQ(pages->calls[0].botId, kHistoryNova);
    QScrollBar *bar = view->list()->verticalScrollBar();
    // Guards the check at the end: if the list could not scroll past 400, the value would be cut
    // to the maximum and the comparison would mean nothing.
    ASSERT_GT(bar->maximum(), 400);
    bar->setValue(400);
    // Items are shared as const, so the test changes a copy. The run id is what makes the detail
    // view load a run, which is why one was queued above.
    BotActivity withRun = *view->items().at(12);
    withRun.runId = QStringLiteral("r1");
    view->open(std::make_shared<const BotActivity>(withRun));
    settle();
    EXPECT_TRUE(view->findChild<QWidget *>(QStringLiteral("activity-detail"))->isVisible());
    EXPECT_FALSE(view->findChild<QWidget *>(QStringLiteral("activity-list-page"))->isVisible());
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("activity-history-title"))->text(),
              QStringLiteral("Task a12"));
    ASSERT_TRUE(view->detailView());
    EXPECT_EQ(runs->calls,
              (QList<std::pair<QString, QString>>{{QStringLiteral("r1"), kHistoryNova}}));
    EXPECT_EQ(view->detailView()->scrollArea()->objectName(),
              QStringLiteral("activity-result-content"));
    QPushButton *back = button(view.get(), "activity-detail-back");
    ASSERT_TRUE(back->isVisible());
    EXPECT_EQ(back->accessibleName(), QStringLiteral("Back to activity"));
    QTest::mouseClick(back, Qt::LeftButton);
    // The offset may come back only after the list has been laid out again, so this waits up to a
    // second and does not check at once.
    test::processEventsUntil([&] { return bar->value() == 400; }, 1000);
    EXPECT_EQ(bar->value(), 400);
    EXPECT_FALSE(view->selected());
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("activity-history-title"))->text(),
              QStringLiteral("Activity history"));
}

TEST_F(ActivityHistoryFixture, AModalFormOpenedWithAnotherBotsItemOpensNone)
{
    pages->answer(activityPage(activityItems(kHistoryNova, 0, 3)));
    AccountActivityHistoryInputs in = inputs(false);
    // The form is locked to Nova and the item is Atlas's. Atlas is in the bot list, so the lock
    // alone keeps the item from opening.
    in.initialActivity =
        std::make_shared<const BotActivity>(activityItem(kHistoryAtlas, QStringLiteral("t")));
    auto view = shown(std::move(in));
    settle();
    EXPECT_FALSE(view->selected());
    EXPECT_FALSE(view->findChild<QWidget *>(QStringLiteral("activity-detail"))->isVisible());
}

TEST_F(ActivityHistoryFixture, ARowWhoseBotLeftKeepsItsPlaceAndItsDetailSaysItIsGone)
{
    pages->answer(activityPage(activityItems(kHistoryAtlas, 0, 3)));
    AccountActivityHistoryInputs in = inputs(true);
    auto view = shown(in);
    settle();
    in.bots.removeLast(); // Atlas leaves
    // The new inputs do not empty or reload the list. The three rows stay, and the bot's name in
    // them gives way to a general label.
    view->setInputs(in);
    ASSERT_EQ(view->items().size(), 3);
    const QString spoken =
        view->list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(spoken.contains(QStringLiteral(", Account activity, "))) << spoken.toStdString();

    AccountActivityDetailsPage page;
    // The details page is used on its own here, to tell apart an item whose bot is gone and no
    // item at all, each with its own message.
    page.setInputs({in.bots, view->items().at(0), in.loadRun, in.isSessionCurrent, {}});
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("activity-details-message"))->text(),
              QStringLiteral("This activity is no longer available."));
    page.setInputs({in.bots, nullptr, in.loadRun, in.isSessionCurrent, {}});
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("activity-details-message"))->text(),
              QStringLiteral("Select an activity to view its details."));
}

TEST_F(ActivityHistoryFixture, ThePageDropsAnAnswerOnceTheSessionHasEnded)
{
    // Holding from the start keeps the first page pending while the session ends, so the answer
    // arrives for a session that is no longer current. The view must drop it and ask to be closed.
    pages->hold = true;
    pages->answer(activityPage(activityItems(kHistoryNova, 0, 3)));
    auto view = shown(inputs(false));
    bool closed = false;
    QObject::connect(view.get(), &AccountActivityHistoryDialog::closeRequested,
                     [&] { closed = true; });
    settle();
    sessionCurrent = false;
    pages->release();
    settle();
    EXPECT_TRUE(view->items().isEmpty());
    EXPECT_TRUE(closed);
}

TEST_F(ActivityHistoryFixture, EndlessPagesLoadOneAtATimeWithoutFreezing)
{
    // Each page starts at i * 30, so no id repeats and no row is dropped as a duplicate, and each
    // brings a new cursor, so none is refused as already used.
    for (int i = 0; i < 60; ++i)
        pages->answer(activityPage(activityItems(i % 2 ? kHistoryNova : kHistoryAtlas, i * 30, 30),
                                   QStringLiteral("c%1").arg(i)));
    auto view = shown(inputs(true));
    settle();
    // Starts at 1 because showing the view has loaded the first page. With 59 more that makes 60
    // calls and 60 * 30 = 1800 rows, which also shows that no page was fetched ahead.
    for (int i = 1; i < 60; ++i) {
        view->loadNextPage();
        settle();
    }
    EXPECT_EQ(view->items().size(), 1800);
    EXPECT_EQ(pages->calls.size(), 60);
    view->list()->scrollToBottom();
    settle();
}

} // namespace
} // namespace orvo
