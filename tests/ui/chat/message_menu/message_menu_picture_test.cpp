/*
 * Renders a chat panel holding a short two-message conversation, opens the context menu on the
 * bot's reply with a real right-click, and composes panel and menu into one image. The
 * conversation builder supplies the data, the panel lays it out once events are processed, and the
 * row widget reports where the bubble is so the press lands on it. Order matters throughout:
 * inputs before show, events before lookups, and the menu hidden before the panel is destroyed.
 * The image is saved only when two environment variables ask for it; otherwise the checks alone
 * run.
 */
#include "support/test_bots.h"
#include "ui/chat/chat_panel.h"

#include "services/store/chat_recovery_store.h"
#include "support/async.h"
#include "support/temp_dir.h"
#include "ui/chat/chat_drafts.h"
#include "ui/chat/reactions/chat_reaction_picker.h"
#include "ui/chat/timeline/chat_timeline.h"
#include "ui/chat/timeline/timeline_row_widget.h"
#include "ui/design/theme.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo {
namespace {

// Shared by the conversation and the test, since the row and its bubble part are both looked up by
// this id.
const QString kMenuPictureReply =
    QStringLiteral("run:9d3c1f52-7a0e-4b8e-8f2d-6c1a0b5e4d37:assistant");

// A direct chat with Nova: a request that Nova reacted to, and a reply that the user reacted to.
ConversationPtr menuPictureConversation()
{
    // Both messages count from 10:04 local time today: the request is stamped 10:04 and the reply,
    // 2 minutes or 120 seconds later, 10:06. Using the current date means the picture's day does
    // not age.
    const QDateTime today(QDate::currentDate(), QTime(10, 4), Qt::LocalTime);
    Conversation conversation;
    conversation.id = QStringLiteral("nova");
    conversation.title = QStringLiteral("Nova");
    conversation.botIds = {QStringLiteral("nova")};
    // The message is taken by value, so the time and bot id are set on a copy and the caller's
    // object stays as it was. Messages are appended in call order, so the older one has to be
    // added first.
    const auto add = [&](ChatMessage message, int minutes) {
        message.createdAt = Instant::fromQDateTime(today.addSecs(minutes * 60));
        message.botId = QStringLiteral("nova");
        conversation.messages.append(std::make_shared<const ChatMessage>(message));
    };
    ChatMessage ask;
    ask.id = QStringLiteral("run:9d3c1f52-7a0e-4b8e-8f2d-6c1a0b5e4d37:user");
    ask.role = MessageRole::user;
    ask.receipt = MessageReceipt::read;
    ask.content = QStringLiteral("Could you compare the three venue quotes for the offsite?");
    ask.reactions = {{ChatReaction::Reactor::bot, QStringLiteral("nova"), QStringLiteral("👀")}};
    add(ask, 0);
    ChatMessage reply;
    reply.id = kMenuPictureReply;
    reply.role = MessageRole::assistant;
    reply.addressable = true;
    reply.content = QStringLiteral(
        "**Harbour Hall** is the cheapest at $4,200 with catering included.\n"
        "- Riverside Loft: $5,100, no parking\n"
        "- The Foundry: $4,900, free shuttle\n"
        "The full table is in [venues.xlsx](https://files.example.com/venues.xlsx).");
    reply.reactions = {{ChatReaction::Reactor::owner, std::nullopt, QStringLiteral("🎉")}};
    add(reply, 2);
    return std::make_shared<const Conversation>(conversation);
}

QMenu *menuPictureMenu()
{
    // A popup menu is a top-level window and not found among the panel's painted contents, so the
    // search goes through the application's windows. Hidden menus of the same name are passed
    // over, and null means that none is open.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *menu = qobject_cast<QMenu *>(widget);
        if (menu && menu->objectName() == QStringLiteral("chat-message-menu") && menu->isVisible())
            return menu;
    }
    return nullptr;
}

// The picture in the README is this grab, the menu drawn where it opened; ORVO_UPDATE_DOCS_IMAGES=1
// with ORVO_TEST_SOURCE_DIR set to the checkout writes it into its docs/.
TEST(MessageMenuPicture, GrabOfABotMessageWithItsMenuOpen)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    test::ScopedAppDirectories dirs;
    // Opened inside the temporary directories, which are declared first and therefore destroyed
    // after the store.
    const std::shared_ptr<ChatRecoveryStore> store = test::await(
        ChatRecoveryStore::open(dirs.path(QStringLiteral("account")), [] { return true; }));
    auto panel = std::make_unique<ChatPanel>();
    ChatPanelInputs inputs;
    inputs.recoveryStore = store;
    inputs.bots = {test::namedBot(QStringLiteral("nova"), QStringLiteral("Nova"))};
    inputs.recipient = inputs.bots[0];
    inputs.conversation = menuPictureConversation();
    inputs.agentRunsAvailable = true;
    inputs.sessionToken = std::make_shared<const int>(1);
    inputs.chatActionsAvailable = [](QString) { return true; };
    inputs.forwardTargets = {test::namedBot(QStringLiteral("atlas"), QStringLiteral("Atlas"))};
    panel->resize(900, 620);
    panel->setInputs(inputs);
    panel->show();
    // Lets the show and layout events run, so that the timeline has a row widget to return and
    // part rectangles to measure.
    QCoreApplication::processEvents();
    auto *timeline = panel->findChild<ChatTimeline *>();
    TimelineRowWidget *row = timeline->rowWidget(kMenuPictureReply);
    ASSERT_TRUE(row);
    // The reaction chip has to be laid out too, or the picture would lack the owner's reaction.
    ASSERT_TRUE(row->partRect(QStringLiteral("reaction-owner")));
    const QRect bubble = *row->partRect(QStringLiteral("message-bubble-") + kMenuPictureReply);
    // 60 right and 20 down from the bubble's corner: a bubble at (50, 100) is pressed at (110,
    // 120), in the row's own coordinates.
    const QPoint at(bubble.left() + 60, bubble.top() + 20);
    QTest::mousePress(row, Qt::RightButton, {}, at);
    QCoreApplication::processEvents();
    QMenu *menu = menuPictureMenu();
    ASSERT_TRUE(menu);

    // Grabbing the panel renders that widget and its children only. The menu is a separate window,
    // so it is grabbed on its own and painted on top below.
    QImage image = panel->grab().toImage();
    {
        QPainter painter(&image);
        // The menu carries its opening point as a property in global coordinates, which has to be
        // mapped back into the panel.
        const QPoint inPanel =
            panel->mapFromGlobal(menu->property(kChatPopupAtProperty).toPoint()) *
            panel->devicePixelRatio();
        const QImage popup = menu->grab().toImage();
        // Kept inside the picture, as the menu system keeps it inside the screen.
        const QPoint place(std::min(inPanel.x(), image.width() - popup.width()),
                           std::min(inPanel.y(), image.height() - popup.height()));
        painter.drawImage(place, popup);
    }
    ASSERT_EQ(image.size(), QSize(900, 620) * panel->devicePixelRatio());
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        // QImage::save does not create directories, so docs has to exist before the write.
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/message-menu.png")));
    }
    menu->hide();
    QCoreApplication::processEvents();
    // Taken while the panel still exists, because the test has to wait for the drafts after the
    // panel is gone. Waiting here, inside the test body, also means the temporary directories
    // outlive that work.
    const std::shared_ptr<ChatDraftKeeper> drafts = panel->drafts();
    panel.reset();
    test::await(drafts->settled());
}

} // namespace
} // namespace orvo
