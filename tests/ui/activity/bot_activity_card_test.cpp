/*
 * Drives the activity card with real widgets, first on its own and then inside the chat panel. The
 * fixture's card() builds the inputs and wires their callbacks to counters and a list in the
 * fixture, so a test hands inputs to the view, lets Qt process events, then reads child widgets by
 * object name or clicks them and checks what the callbacks recorded. Times are written as local
 * instants under a pinned zone, because the expected texts spell out wall-clock hours. The last
 * test covers placement: the card sits in the top right corner and the find bar gives way to it.
 */
#include "ui/activity/bot_activity_card.h"

#include "activity_fakes.h"
#include "support/local_zone.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/search/chat_find.h"
#include "ui/chat/search/chat_find_bar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace orvo {
namespace {

const QString kCardNova = QStringLiteral("nova");

// Makes an item that happened at 14:05 on 7 March 2025, which the rows print as "3/7 · 2:05 PM".
// Passing another summary leaves the time alone, so a test can vary one part of a row.
std::shared_ptr<const BotActivity> activityCardItem(const QString &id, const QString &status,
                                                    const QString &summary = QStringLiteral("Done"))
{
    BotActivity item = test::activityItem(kCardNova, id, status);
    item.summary = summary;
    item.occurredAt = test::localInstant(2025, 3, 7, 14, 5);
    return std::make_shared<const BotActivity>(item);
}

struct ActivityCardFixture : ::testing::Test {
    // The zone is declared first, so it is in place before the other members and the test body,
    // and is undone after them.
    test::PinnedLocalZone zone{"Europe/Stockholm"};
    int refreshes = 0;
    int viewAlls = 0;
    QList<std::shared_ptr<const BotActivity>> opened;

    // The callbacks capture the fixture, so a view must not outlive it; the tests keep their views
    // local to the test body. Each call makes new callbacks, but they all write to the same
    // counters.
    ChatActivityCard card(QList<std::shared_ptr<const BotActivity>> items, bool loading,
                          std::optional<QString> error = std::nullopt)
    {
        ChatActivityCard in;
        in.botName = QStringLiteral("Nova");
        in.items = std::move(items);
        in.loading = loading;
        in.error = std::move(error);
        in.onRefresh = [this] { ++refreshes; };
        in.onViewAll = [this] { ++viewAlls; };
        in.onOpenItem = [this](std::shared_ptr<const BotActivity> item) { opened.append(item); };
        return in;
    }

    // A widget that was never made and one that is hidden both give false. Visibility is taken
    // relative to root, so the answer does not depend on root itself being on screen.
    static bool shown(QWidget *root, const char *key)
    {
        QWidget *found = root->findChild<QWidget *>(QString::fromUtf8(key));
        return found && found->isVisibleTo(root);
    }
};

TEST_F(ActivityCardFixture, TheBodyFollowsTheFirstCaseThatApplies)
{
    struct Case {
        const char *name;
        bool items;
        bool loading;
        std::optional<QString> error;
        const char *shownKey;
        bool progress;
    };
    const QString failed = QStringLiteral("Could not load recent activity for this teammate.");
    // Items win over everything: with them the list stays, even beside an error or a reload.
    // Without items, loading comes before an error, so an old error does not show during a retry,
    // and the empty text is left for when there is neither. The progress bar is expected just
    // where items and loading meet.
    const QList<Case> cases = {
        {"loading, nothing yet", false, true, std::nullopt, "bot-activity-loading", false},
        {"loading with an old error", false, true, failed, "bot-activity-loading", false},
        {"nothing", false, false, std::nullopt, "bot-activity-empty", false},
        {"items and an error", true, false, failed, "bot-activity-list", false},
        {"items while loading", true, true, std::nullopt, "bot-activity-list", true},
        {"an error alone", false, false, failed, "bot-activity-error", false},
    };
    for (const Case &c : cases) {
        // A new view for each case, so no row or label from the case before can decide the result.
        BotActivityCard view;
        QList<std::shared_ptr<const BotActivity>> items;
        if (c.items)
            items = {activityCardItem(QStringLiteral("a1"), QStringLiteral("completed"))};
        view.setInputs(card(items, c.loading, c.error));
        view.show();
        QCoreApplication::processEvents();
        // All four bodies are checked, not just the expected one, so two shown at once fail. One
        // side is a std::string, which makes this a comparison of text and not of pointers.
        for (const char *key : {"bot-activity-loading", "bot-activity-empty", "bot-activity-list",
                                "bot-activity-error"})
            EXPECT_EQ(shown(&view, key), std::string(key) == c.shownKey) << c.name << " " << key;
        EXPECT_EQ(shown(&view, "bot-activity-progress"), c.progress) << c.name;
        auto *refresh = view.findChild<QPushButton *>(QStringLiteral("bot-activity-refresh"));
        // Refresh is off while a load runs, also when the list is showing; the button for all
        // activity stays on in all six cases.
        EXPECT_EQ(refresh->isEnabled(), !c.loading) << c.name;
        EXPECT_TRUE(
            view.findChild<QPushButton *>(QStringLiteral("view-all-bot-activity"))->isEnabled());
    }
}

TEST_F(ActivityCardFixture, RowsShowTheirStatusTimeAndSummaryAndOpenTheirItem)
{
    BotActivity due =
        test::activityItem(kCardNova, QStringLiteral("due"), QStringLiteral("pending"));
    // The two times differ on purpose: the row must print the scheduled 21:05 of 7 March as "Due
    // 3/7 · 9:05 PM", not the 8:00 of the day before. The "soon" item is pending too, but its text
    // is the plain time it occurred, without "Due".
    due.scheduledFor = test::localInstant(2025, 3, 7, 21, 5);
    due.occurredAt = test::localInstant(2025, 3, 6, 8, 0);
    const QList<std::shared_ptr<const BotActivity>> items = {
        std::make_shared<const BotActivity>(due),
        activityCardItem(QStringLiteral("soon"), QStringLiteral("pending")),
        activityCardItem(QStringLiteral("blank"), QStringLiteral("completed"),
                         QStringLiteral("  \n ")),
        activityCardItem(QStringLiteral("odd"), QStringLiteral("archived")),
    };
    BotActivityCard view;
    view.setInputs(card(items, false));
    view.show();
    QCoreApplication::processEvents();
    const auto tile = [&](const char *id) {
        return view.findChild<QWidget *>(QStringLiteral("bot-activity-item-") +
                                         QString::fromUtf8(id));
    };
    EXPECT_EQ(tile("due")->findChild<QLabel *>(QStringLiteral("bot-activity-time"))->text(),
              QStringLiteral("Due 3/7 \u00b7 9:05 PM"));
    EXPECT_EQ(tile("soon")->findChild<QLabel *>(QStringLiteral("bot-activity-time"))->text(),
              QStringLiteral("3/7 \u00b7 2:05 PM"));
    // A summary of nothing but white space gets no label at all, so the lookup itself comes back
    // null.
    EXPECT_FALSE(tile("blank")->findChild<QLabel *>(QStringLiteral("bot-activity-summary")));
    // "archived" has no wording of its own here and is read out as "Activity". The name also
    // carries the summary and the time, so a screen reader gets the whole row.
    EXPECT_EQ(tile("odd")->accessibleName(),
              QStringLiteral("Task odd, Activity, Done, 3/7 \u00b7 2:05 PM"));
    QTest::mouseClick(tile("soon"), Qt::LeftButton);
    // The mouse opens one row and the Return key the other, so both ways must reach onOpenItem, in
    // this order.
    tile("odd")->setFocus();
    QTest::keyClick(tile("odd"), Qt::Key_Return);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0]->id, QStringLiteral("soon"));
    EXPECT_EQ(opened[1]->id, QStringLiteral("odd"));
    QTest::mouseClick(view.findChild<QPushButton *>(QStringLiteral("view-all-bot-activity")),
                      Qt::LeftButton);
    QTest::mouseClick(view.findChild<QPushButton *>(QStringLiteral("bot-activity-refresh")),
                      Qt::LeftButton);
    EXPECT_EQ(viewAlls, 1);
    EXPECT_EQ(refreshes, 1);
}

// The home hands the card over on every change of the home: the same items keep their rows, which
// open through the callback handed over last; other items make them again.
TEST_F(ActivityCardFixture, TheSameItemsKeepTheirRowsAndOpenThroughTheLatestCallback)
{
    const QList<std::shared_ptr<const BotActivity>> items = {
        activityCardItem(QStringLiteral("a"), QStringLiteral("completed"))};
    BotActivityCard view;
    view.setInputs(card(items, false));
    view.show();
    QCoreApplication::processEvents();
    // A QPointer turns null when its widget is destroyed, which lets the end of the test tell a
    // kept row from a replaced one.
    const QPointer<QWidget> kept = view.findChild<QWidget *>(QStringLiteral("bot-activity-item-a"));
    ASSERT_TRUE(kept);

    QList<QString> later;
    // Same items, but loading now and with another open callback: the row must survive although
    // other inputs changed.
    ChatActivityCard again = card(items, true);
    again.onOpenItem = [&later](std::shared_ptr<const BotActivity> item) { later << item->id; };
    view.setInputs(again);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("bot-activity-item-a")), kept.data());
    QTest::mouseClick(kept, Qt::LeftButton);
    EXPECT_EQ(later, QList<QString>{QStringLiteral("a")});
    // The callback from the first hand-over must no longer run, or the click would have landed
    // here.
    EXPECT_TRUE(opened.isEmpty());

    // The id is still "a" but the status differs, so an equal id is not enough to keep a row.
    view.setInputs(card({activityCardItem(QStringLiteral("a"), QStringLiteral("failed"))}, false));
    // A widget released through deleteLater goes away when its DeferredDelete event is delivered,
    // so that event is flushed before the pointer is tested.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(kept);
    EXPECT_TRUE(view.findChild<QWidget *>(QStringLiteral("bot-activity-item-a")));
}

TEST_F(ActivityCardFixture, ALongTitleIsCutAfterTwoLines)
{
    BotActivity item = test::activityItem(kCardNova, QStringLiteral("long"));
    // Eight words of 40 letters with single spaces between them: 8 × 40 + 7 = 327 characters, far
    // more than two lines of the card hold.
    item.title = QString(40, QChar(u'w')).append(QStringLiteral(" ")).repeated(8).trimmed();
    BotActivityCard view;
    view.setInputs(card({std::make_shared<const BotActivity>(item)}, false));
    const QString shown = view.findChild<QLabel *>(QStringLiteral("bot-activity-title"))->text();
    // One line break at most means two lines at most, and the last one ends in an ellipsis. The
    // view is never shown, so the cut has to be made within setInputs.
    EXPECT_LE(shown.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
}

TEST_F(ActivityCardFixture, TheChatPanelDrawsTheCardAtTheTopRightAndMovesTheFindBarIn)
{
    ChatPanel panel;
    panel.resize(1200, 800);
    ChatPanelInputs in;
    in.recipient = test::namedBot(kCardNova, QStringLiteral("Nova"));
    in.chatVisible = true;
    panel.setInputs(in);
    panel.show();
    QCoreApplication::processEvents();
    // Without a card the panel may have no view yet or a hidden one; both are accepted.
    EXPECT_TRUE(!panel.activityCardView() || panel.activityCardView()->isHidden());

    in.activityCard =
        card({activityCardItem(QStringLiteral("a1"), QStringLiteral("completed"))}, false);
    in.activityCardReserve = 324;
    panel.setInputs(in);
    QCoreApplication::processEvents();
    BotActivityCard *view = panel.activityCardView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->isVisible());
    QWidget *area = view->parentWidget();
    EXPECT_EQ(view->geometry().top(), 12);
    // QRect::right() is left + width − 1, hence the + 1. In an area 1000 wide the card covers 700
    // to 986, and with the reserve of 324 the find bar below ends at 1000 − 18 − 324 = 658, clear
    // of the card.
    EXPECT_EQ(view->geometry().right() + 1, area->width() - 14);
    EXPECT_EQ(view->width(), 286);
    // The picture: the card's surface is drawn over the area's top right corner.
    const QImage picture = area->grab().toImage();
    // One point lies within the card and the other near the left edge at the area's own height of
    // 60, so equal colours would mean that the card was not painted.
    const QPoint inside = view->geometry().topLeft() + QPoint(40, 60);
    EXPECT_NE(picture.pixelColor(inside), picture.pixelColor(QPoint(20, 60)));

    panel.find()->open();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.find()->bar()->geometry().right() + 1, area->width() - 18 - 324);

    // Card and reserve are taken back together: the find bar returns to 18 from the edge. The view
    // is hidden and not deleted, so the pointer taken earlier can still be read.
    in.activityCard.reset();
    in.activityCardReserve = 0;
    panel.setInputs(in);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(panel.find()->bar()->geometry().right() + 1, area->width() - 18);
}

} // namespace
} // namespace orvo
