// A whole conversation through the window against the demo control plane: sign in, send a
// message from the composer, see the scripted reply arrive, then start again on the same data
// directory and find the conversation without signing in.
#include "demo_app_host.h"
#include "demo_chat_messages.h"

#include "core/json.h"
#include "models/chat_records.h"
#include "services/store/app_store.h"
#include "ui/chat/chat_panel.h"
#include "ui/home/home_state.h"
#include "ui/home/orvo_home.h"

#include "demo_routes.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

using test::demoConversationIn;
using test::demoMessageIn;
using test::demoUserMessageFor;

const QString kDemoConversationPassword = QStringLiteral("e2e-demo-password");
const QString kDemoConversationText = QStringLiteral("Summarise where the launch plan stands");

// Some file of the account's store under `root` holds `needle`: the write has reached the disk.
bool demoStoreFileHolds(const QString &root, const QByteArray &needle)
{
    QDirIterator files(root, {QStringLiteral("orvo.json")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        if (test::readFile(files.next()).contains(needle))
            return true;
    }
    return false;
}

// What the store holds, for a failure's message.
std::string demoStoreSummary(const OrvoHome *home)
{
    if (!home || !home->state()->inputs().store)
        return "(no store)";
    std::string summary;
    for (const ConversationPtr &conversation : home->state()->inputs().store->data()->conversations)
        summary += conversation->id.toStdString() + " (" +
                   conversation->botIds.join(u',').toStdString() +
                   "): " + std::to_string(conversation->messages.size()) + " messages; ";
    summary += std::to_string(home->state()->inputs().store->data()->bots.size()) + " bots; " +
               std::to_string(home->window()->findChildren<OrvoHome *>().size()) + " homes; ";
    return summary + "selected " +
           home->state()
               ->selection.selectedConversationId.value_or(QStringLiteral("none"))
               .toStdString();
}

// The requests the service received, one a line, for a failure's message.
std::string demoRequestList(const test::FakeControlPlane &server)
{
    std::string list;
    for (const test::RecordedRequest &request : server.requests())
        list += "\n" + request.method.toStdString() + " " + request.path.toStdString();
    return list;
}

bool demoSecretServiceRuns()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
}

TEST(DemoConversation, ASentMessageIsAnsweredAndStaysAfterARestart)
{
    test::DemoAppService service(kDemoConversationPassword);
    test::FakeControlPlane &server = service.server;
    const test::DemoCredentials &credentials = service.credentials;
    const QTemporaryDir &data = service.data;

    QString runId;
    {
        auto host = std::make_unique<test::DemoAppHost>();
        ASSERT_NO_FATAL_FAILURE(host->start());
        // Sign in through the page's fields.
        ASSERT_NO_FATAL_FAILURE(host->signIn(credentials));

        // Nova's conversation opens from its row in the sidebar, with its history from the
        // service. Atlas's row first, so that the click is seen to move the selection.
        OrvoHome *home = host->home();
        ASSERT_TRUE(home);
        for (const QString &botId : {QStringLiteral("atlas"), QStringLiteral("nova")}) {
            ASSERT_NO_FATAL_FAILURE(host->clickBotRow(botId))
                << demoStoreSummary(home) << demoRequestList(server);
            // The click may first store the bot's one-bot conversation: as long as a write.
            ASSERT_TRUE(test::processEventsUntil(
                [&] { return home->state()->selection.selectedBotId == botId; }, 15000))
                << botId.toStdString() << ": " << demoStoreSummary(home);
        }
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                return home->state()->selection.selectedConversationId ==
                           QStringLiteral("conv-nova") &&
                       demoUserMessageFor(demoConversationIn(home, QStringLiteral("conv-nova")),
                                          QStringLiteral("Is there any recent news on the EU "
                                                         "AI Act timeline?"));
            },
            20000))
            << demoStoreSummary(home) << demoRequestList(server);

        // Type into the composer and press Enter.
        QWidget *field = nullptr;
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                field = host->visible(QStringLiteral("chat-composer-field"));
                return field && field->isEnabled() && home->state()->session.agentRunsAvailable;
            },
            15000));
        field->setFocus();
        QTest::keyClicks(field, kDemoConversationText);
        QTest::keyClick(field, Qt::Key_Return);

        // The scripted answer streams over a few seconds and quotes the message.
        ChatMessagePtr reply;
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                const ConversationPtr conversation =
                    demoConversationIn(home, QStringLiteral("conv-nova"));
                const ChatMessagePtr sent = demoUserMessageFor(conversation, kDemoConversationText);
                if (!sent)
                    return false;
                runId = sent->id.section(QLatin1Char(':'), 1, 1);
                reply = demoMessageIn(conversation, QStringLiteral("run:%1:assistant").arg(runId));
                return reply != nullptr;
            },
            30000));
        EXPECT_TRUE(reply->content.startsWith(QStringLiteral("“") + kDemoConversationText +
                                              QStringLiteral("”")))
            << reply->content.toStdString();
        EXPECT_EQ(reply->role, MessageRole::assistant);
        EXPECT_EQ(reply->botId.value_or(QString()), QStringLiteral("nova"));

        // What went over the wire: one sign-in, one run for Nova's conversation with a client
        // nonce, and its events read from the start.
        const QList<test::RecordedRequest> logins = server.requestsTo("POST", "/v1/auth/login");
        ASSERT_EQ(logins.size(), 1);
        EXPECT_EQ(logins.first().body,
                  QByteArray(R"({"username":"demo","password":"e2e-demo-password"})"));
        const QList<test::RecordedRequest> submits =
            server.requestsTo("POST", "/v1/computers/nova/runs");
        ASSERT_EQ(submits.size(), 1);
        const std::optional<Json> body = json::parseObject(submits.first().body);
        ASSERT_TRUE(body);
        EXPECT_EQ(json::member(*body, "conversation_id"), Json("conv-nova"));
        EXPECT_EQ(json::member(*body, "prompt"), Json(kDemoConversationText.toStdString()));
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^client-nonce-[0-9]+-[0-9a-f]+$"))
                .match(json::stringOrNone(json::member(*body, "client_nonce")).value_or(QString()))
                .hasMatch())
            << submits.first().body.toStdString();
        EXPECT_FALSE(body->contains("attachment_ids"));
        const QList<test::RecordedRequest> reads =
            server.requestsTo("GET", QStringLiteral("/v1/runs/%1/events").arg(runId).toUtf8());
        ASSERT_FALSE(reads.isEmpty());
        EXPECT_EQ(QUrlQuery(QString::fromLatin1(reads.first().query))
                      .queryItemValue(QStringLiteral("after_seq")),
                  QStringLiteral("0"));

        // What the store holds: the confirmed message (no optimistic one left), read by the bot.
        const ConversationPtr conversation = demoConversationIn(home, QStringLiteral("conv-nova"));
        const ChatMessagePtr sent = demoUserMessageFor(conversation, kDemoConversationText);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->role, MessageRole::user);
        ASSERT_TRUE(test::processEventsUntil(
            [&] {
                const ChatMessagePtr now =
                    demoMessageIn(demoConversationIn(home, QStringLiteral("conv-nova")), sent->id);
                return now && now->receipt == MessageReceipt::read;
            },
            15000));
        for (const ChatMessagePtr &message : conversation->messages)
            EXPECT_FALSE(message->id.startsWith(QStringLiteral("pending:")))
                << message->id.toStdString();

        // The chat panel shows the conversation with the reply, once the home has rebuilt.
        ASSERT_TRUE(home->chatPanel());
        ASSERT_TRUE(test::processEventsUntil([&] {
            const ConversationPtr shown = home->chatPanel()->inputs().conversation;
            return shown && shown->id == QStringLiteral("conv-nova") &&
                   demoMessageIn(shown, reply->id);
        }));
        // And the timeline shows the reply's row.
        EXPECT_TRUE(test::processEventsUntil([&] {
            return host->visible(QStringLiteral("chat-message-row-") + reply->id) != nullptr;
        })) << reply->id.toStdString();
        // The header's "Needs you" launcher shows its whole label beside the inbox's badge.
        auto *header = host->window.findChild<QWidget *>(QStringLiteral("bot-workspace-header"));
        ASSERT_TRUE(header);
        auto *launcherButton =
            header->findChild<QPushButton *>(QStringLiteral("attention-launcher-button"));
        ASSERT_TRUE(launcherButton);
        for (const QLabel *label : launcherButton->findChildren<QLabel *>())
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
        if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
            !sourceDir.isEmpty()) {
            QDir(sourceDir).mkpath(QStringLiteral("docs"));
            EXPECT_TRUE(host->window.grab().toImage().save(
                sourceDir + QStringLiteral("/docs/conversation.png")));
        }

        // Leave only once the reply has reached the disk.
        ASSERT_TRUE(test::processEventsUntil(
            [&] { return demoStoreFileHolds(data.path(), reply->id.toUtf8()); }, 10000));
        host.reset();
    }

    // scripts/test starts a test keyring and says so; then the restart must not be skipped.
    if (!demoSecretServiceRuns() && qEnvironmentVariable("ORVO_TEST_KEYRING") != u"1")
        GTEST_SKIP() << "Restoring the sign-in needs a Secret Service on the session bus; "
                        "scripts/test starts one.";

    server.clearRequests();
    auto host = std::make_unique<test::DemoAppHost>();
    ASSERT_NO_FATAL_FAILURE(host->start());
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return host->visible(QStringLiteral("home-frame")) != nullptr; }, 15000));
    EXPECT_FALSE(host->visible(QStringLiteral("sign-in-username")));
    OrvoHome *home = host->home();
    ASSERT_TRUE(home);
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            const ConversationPtr shown =
                home->chatPanel() ? home->chatPanel()->inputs().conversation : nullptr;
            return shown && shown->id == QStringLiteral("conv-nova") &&
                   demoMessageIn(shown, QStringLiteral("run:%1:assistant").arg(runId)) &&
                   demoUserMessageFor(shown, kDemoConversationText);
        },
        15000));
    // The saved session was confirmed, not replaced by a new sign-in.
    EXPECT_TRUE(server.requestsTo("POST", "/v1/auth/login").isEmpty());
    EXPECT_FALSE(server.requestsTo("GET", "/v1/auth/me").isEmpty());
}

} // namespace
} // namespace orvo
