// What the demo account shows once signed in through the window, each piece learnt the way a
// real server would give it: every bot from the computer listing, the model profiles, today's
// calendar on the home page, a submission the service refuses kept as a saved send, a cited
// document fetched with its bytes, and a run the service starts on its own marking its
// conversation unread.
#include "demo_app_host.h"

#include "models/chat_records.h"
#include "services/store/app_store.h"
#include "services/store/chat_recovery_store.h"
#include "ui/home/dialogs/saved_send_review.h"
#include "ui/home/frame/account_footer.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/viewer/pdf/pdf_view.h"
#include "ui/widgets/viewer/viewer_shell.h"

#include "support/scoped_env.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

const QString kDemoContentPassword = QStringLiteral("demo-content-password");

// Saves the window as `name`.png into ORVO_DEMO_CONTENT_PICTURES, when it names a directory: the
// pictures a person looks at to check the content by eye.
void demoContentPicture(QWidget *window, const QString &name)
{
    const QString directory = qEnvironmentVariable("ORVO_DEMO_CONTENT_PICTURES");
    if (!directory.isEmpty() && QDir(directory).exists())
        window->grab().save(directory + QLatin1Char('/') + name + QStringLiteral(".png"));
}

ChatMessagePtr demoContentCitingReply(const ConversationPtr &conversation, QString *citationId)
{
    static const QRegularExpression link(QStringLiteral("\\(orvo://source/([0-9a-f-]{36})\\)"));
    for (const ChatMessagePtr &message :
         conversation ? conversation->messages : ChatMessageList()) {
        const QRegularExpressionMatch found = link.match(message->content);
        if (message->role == MessageRole::assistant && found.hasMatch()) {
            *citationId = found.captured(1);
            return message;
        }
    }
    return nullptr;
}

// A row of the home page's calendar card showing `title`, inside the window's visible part.
bool demoContentEventOnScreen(const test::DemoAppHost &host, const QString &title)
{
    QWidget *card = host.visible(QStringLiteral("home-section-calendar"));
    if (!card)
        return false;
    for (QLabel *label : card->findChildren<QLabel *>(QStringLiteral("calm-row-title"))) {
        if (label->text() != title || !label->isVisible())
            continue;
        const QRect onWindow(label->mapTo(&host.window, QPoint(0, 0)), label->size());
        if (!label->visibleRegion().isEmpty() && host.window.rect().contains(onWindow))
            return true;
    }
    return false;
}

TEST(DemoContent, TheDemoAccountShowsWhatItsServiceGives)
{
    test::DemoAppService service(kDemoContentPassword);
    test::FakeControlPlane &server = service.server;
    const test::DemoCredentials &credentials = service.credentials;

    test::DemoAppHost host;
    ASSERT_NO_FATAL_FAILURE(host.start());
    ASSERT_NO_FATAL_FAILURE(host.signIn(credentials));
    OrvoHome *home = host.home();
    ASSERT_TRUE(home);
    OrvoHomeState *state = home->state();

    // Juniper, whose computer is still being set up, is a bot of the sidebar like the others.
    for (const char *bot : {"nova", "atlas", "juniper"}) {
        EXPECT_TRUE(test::processEventsUntil(
            [&] { return host.botRow(QString::fromLatin1(bot)) != nullptr; }, 15000))
            << bot;
    }
    // The chat-state load reads the catalogue: four shared profiles and the account's own three.
    EXPECT_TRUE(
        test::processEventsUntil([&] { return state->account.modelProfiles.size() == 7; }, 90000));
    demoContentPicture(&host.window, QStringLiteral("sidebar"));

    // The rail's account badge is the demo user's profile, and the storage banner follows the
    // demo's report (86 % used, a warning).
    EXPECT_TRUE(test::processEventsUntil(
        [&] {
            return state->account.accountProfile &&
                   state->account.accountProfile->displayName == QStringLiteral("Maya Lindqvist");
        },
        15000));
    auto *footer = host.window.findChild<OrvoAccountFooter *>();
    ASSERT_TRUE(footer);
    EXPECT_TRUE(
        test::processEventsUntil([&] { return footer->initial() == QStringLiteral("M"); }, 15000));
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("storage-banner")) != nullptr; }, 15000));

    // A message the service refuses is kept for review above the composer.
    ASSERT_NO_FATAL_FAILURE(host.clickBotRow(QStringLiteral("nova")));
    QWidget *field = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            field = host.visible(QStringLiteral("chat-composer-field"));
            return field && field->isEnabled() && state->session.agentRunsAvailable &&
                   state->selection.selectedConversationId == QStringLiteral("conv-nova");
        },
        20000));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("Remind me to call Jonas"));
    QTest::keyClick(field, Qt::Key_Return);
    SavedSendsStrip *strip = nullptr;
    EXPECT_TRUE(test::processEventsUntil(
        [&] {
            strip = host.window.findChild<SavedSendsStrip *>();
            return strip && strip->isVisible();
        },
        15000));
    if (strip) {
        EXPECT_EQ(strip->inputs().text, QStringLiteral("1 saved send · Review"));
    }
    // The conversation tells that nothing was resent, once the send has ended.
    EXPECT_TRUE(test::processEventsUntil(
        [&] {
            return state->conversations.conversationNotices.value(QStringLiteral("conv-nova"))
                .endsWith(QStringLiteral("check chat history before trying again."));
        },
        30000))
        << state->conversations.conversationNotices.value(QStringLiteral("conv-nova"))
               .toStdString();
    const std::shared_ptr<ChatRecoveryStore> recovery = state->inputs().store->chatRecovery();
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->pending().size(), 1u);
    demoContentPicture(&host.window, QStringLiteral("saved-send"));

    // The cited launch plan opens in the viewer from the bytes the service describes.
    QString citationId;
    ChatMessagePtr citing;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            citing = demoContentCitingReply(
                state->inputs().store->conversationById(QStringLiteral("conv-nova")), &citationId);
            return citing != nullptr;
        },
        15000));
    // The client fetches the description and the bytes, checks them and shows them in the
    // viewer with the cited place as its second title line.
    QCoro::Task<> opening = state->openKnowledgeCitation(citing, citationId);
    home_tasks::detach(std::move(opening), "opening the citation");
    const QByteArray cited = "/v1/computers/nova/knowledge/citations/" + citationId.toLatin1();
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return !server.requestsTo("GET", cited + "/download").isEmpty(); }, 15000));
    EXPECT_EQ(server.requestsTo("GET", cited).size(), 1);
    QWidget *citationViewer = nullptr;
    EXPECT_TRUE(test::processEventsUntil(
        [&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QStringLiteral("document-viewer") &&
                    widget->isVisible())
                    citationViewer = widget;
            return citationViewer != nullptr;
        },
        15000));
    if (citationViewer) {
        auto *title = citationViewer->findChild<QLabel *>(QStringLiteral("viewer-title"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->accessibleName(), QStringLiteral("launch-plan.md"));
        auto *location =
            citationViewer->findChild<QLabel *>(QStringLiteral("document-source-location"));
        ASSERT_TRUE(location);
        EXPECT_FALSE(location->accessibleName().isEmpty());
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(
            citationViewer->findChild<QWidget *>(QStringLiteral("viewer-shell")), &escape);
        const QPointer<QWidget> gone(citationViewer);
        EXPECT_TRUE(test::processEventsUntil([&] { return !gone || !gone->isVisible(); }, 5000));
    }

    // Nova's board report, cited at its seventh page, opens there in the PDF view.
    const QString reportId = QStringLiteral("3f6b2d8e-51a4-4c1b-9e7d-a2c4f9b8e013");
    ChatMessagePtr citingReport;
    if (const ConversationPtr nova =
            state->inputs().store->conversationById(QStringLiteral("conv-nova")))
        for (const ChatMessagePtr &message : nova->messages)
            if (message->role == MessageRole::assistant && message->content.contains(reportId))
                citingReport = message;
    ASSERT_TRUE(citingReport);
    // The home opens one citation at a time and lets go of the closed one's page a moment after
    // it closed, so the open is asked again until it is taken.
    const auto openReport = [&] {
        QCoro::Task<> opening = state->openKnowledgeCitation(citingReport, reportId);
        home_tasks::detach(std::move(opening), "opening the report's citation");
    };
    openReport();
    QTimer retry;
    QObject::connect(&retry, &QTimer::timeout, openReport);
    retry.start(500);
    PdfView *report = nullptr;
    EXPECT_TRUE(test::processEventsUntil(
        [&] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (widget->objectName() == QStringLiteral("document-viewer") &&
                    widget->isVisible())
                    if (auto *shell = widget->findChild<ViewerShell *>())
                        report = qobject_cast<PdfView *>(shell->view());
            return report && report->ready();
        },
        15000));
    retry.stop();
    if (report) {
        EXPECT_EQ(report->pageCount(), 12);
        EXPECT_TRUE(test::processEventsUntil([&] { return report->page() == 7; }, 5000));
        EXPECT_TRUE(
            test::processEventsUntil([&] { return report->sidebarTabs().size() == 2; }, 5000));
        report->find(QStringLiteral("hiring"));
        EXPECT_TRUE(test::processEventsUntil([&] { return report->matchCount() > 0; }, 5000));
        QWidget *shell = QApplication::focusWidget();
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("document-viewer") && widget->isVisible())
                shell = widget->findChild<QWidget *>(QStringLiteral("viewer-shell"));
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(shell, &escape);
    }

    // Today's events of the calendar connection on the home page.
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("rail-section-home")));
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return host.visible(QStringLiteral("home-section-calendar")) != nullptr; }, 15000));
    QStringList todaysTitles{QStringLiteral("Partner briefing prep"),
                             QStringLiteral("Call with Jonas")};
    // The stand-up repeats on weekdays only.
    if (QDate::currentDate().dayOfWeek() <= 5)
        todaysTitles.prepend(QStringLiteral("Team stand-up"));
    for (const QString &title : todaysTitles) {
        EXPECT_TRUE(
            test::processEventsUntil([&] { return demoContentEventOnScreen(host, title); }, 30000))
            << title.toStdString();
    }
    demoContentPicture(&host.window, QStringLiteral("home"));

    // Atlas's scheduled check, started by the service after 20 s, is found by the run discovery
    // of every bot and answers while Nova's conversation is open.
    ASSERT_NO_FATAL_FAILURE(host.click(QStringLiteral("rail-section-bots")));
    ASSERT_NO_FATAL_FAILURE(host.clickBotRow(QStringLiteral("nova")));
    EXPECT_TRUE(test::processEventsUntil(
        [&] { return state->unreadCounts().value(QStringLiteral("conv-atlas"), 0) > 0; }, 90000));
    demoContentPicture(&host.window, QStringLiteral("unread"));
}

} // namespace
} // namespace orvo
