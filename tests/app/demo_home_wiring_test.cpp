// The home's activity, call button and inbox monitors through the window against the demo control
// plane: Nova's recent activity reaches its chat, Atlas's call button says why Atlas cannot be
// called, and the inbox's monitor item opens the monitor's dialog.
#include "demo_app_host.h"

#include "ui/chat/chat_panel.h"
#include "ui/home/home_state.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvo {
namespace {

QStringList demoLabelTexts(const QWidget *parent)
{
    QStringList texts;
    for (const QLabel *label : parent->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

TEST(DemoHomeWiring, ActivityCallRefusalAndTheMonitorDialog)
{
    test::DemoAppService service(QStringLiteral("e2e-demo-password"));
    auto host = std::make_unique<test::DemoAppHost>();
    ASSERT_NO_FATAL_FAILURE(host->start());
    ASSERT_NO_FATAL_FAILURE(host->signIn(service.credentials));
    OrvoHome *home = host->home();
    ASSERT_TRUE(home);
    OrvoHomeState &state = *home->state();
    QSignalSpy notices(&state, &OrvoHomeState::transientNoticeShown);

    // Nova's chat loads its ten activity items; the card beside the chat takes them once the chat
    // area is at least 1000 wide.
    host->window.resize(1600, 900);
    ASSERT_NO_FATAL_FAILURE(host->clickBotRow(QStringLiteral("nova")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return state.activity.botActivity.value(QStringLiteral("nova")).size() == 10; },
        20000));
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            const std::optional<ChatActivityCard> &card = home->chatPanel()->inputs().activityCard;
            return card && card->items.size() == 10;
        },
        20000));
    const ChatActivityCard card = *home->chatPanel()->inputs().activityCard;
    EXPECT_EQ(card.botName, QStringLiteral("Nova"));
    // The newest is the demo's live run, then the data file's items.
    EXPECT_EQ(card.items.first()->title, QStringLiteral("Refreshed the pricing dashboard"));
    EXPECT_EQ(card.items.at(1)->title, QStringLiteral("Checked competitor pricing"));
    EXPECT_FALSE(card.error);

    // Atlas's voice calls are off: the header's call button says why and asks for no session.
    ASSERT_NO_FATAL_FAILURE(host->clickBotRow(QStringLiteral("atlas")));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return state.selection.selectedBotId == QStringLiteral("atlas"); }, 20000));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-action-call")));
    const QString reason = QStringLiteral(
        "Atlas works in chat only. Turn on voice calls in Atlas’s settings to call it.");
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            for (const QList<QVariant> &notice : std::as_const(notices))
                if (notice.at(0).toString() == reason)
                    return true;
            return false;
        },
        20000));
    EXPECT_TRUE(service.server.requestsTo("POST", "/v1/computers/atlas/voice/sessions").isEmpty());

    // The inbox's monitor item opens the monitor's dialog, which reads the monitor's state.
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("attention-launcher-button")));
    QWidget *item = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return (item = host->visible(QStringLiteral("attention-item-inbox-monitor-1"))); },
        20000));
    auto *open = item->findChild<QPushButton *>(QStringLiteral("attention-open"));
    ASSERT_TRUE(open);
    ASSERT_TRUE(open->isVisible());
    QTest::mouseClick(open, Qt::LeftButton);
    QWidget *dialog = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            dialog = test::shownTopLevel(QStringLiteral("inbox-monitor-dialog"));
            if (!dialog)
                dialog = host->visible(QStringLiteral("inbox-monitor-dialog"));
            return dialog &&
                   demoLabelTexts(dialog).contains(QStringLiteral("Monitoring is active."));
        },
        20000));
    const QStringList texts = demoLabelTexts(dialog);
    EXPECT_TRUE(texts.contains(QStringLiteral("Weekly sign-ups")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Bot: Nova")));
    EXPECT_EQ(service.server.requestsTo("GET", "/v1/computers/nova/monitors").size(), 1);
    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("inbox-monitor-close"));
    ASSERT_TRUE(close);
    const QPointer<QWidget> shown(dialog);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(test::processEventsUntil([&] { return !shown || !shown->isVisible(); }));
    host.reset();
    test::demoAppSettle();
}

} // namespace
} // namespace orvo
