// Nova's Calls tab and call button through the window against the demo control plane: the history
// over two pages, a live transcript, and a call whose media room cannot be reached yet, which
// ends in the start sentence with its session ended and shown in the history.
#include "demo_app_host.h"

#include "ui/home/home_state.h"
#include "ui/voice/calls_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvo {
namespace {

const QString kLiveCall = QStringLiteral("5b1f0c2e-8a4d-4f3b-9e6a-1c2d3e4f5a01");

TEST(DemoCalls, HistoryTranscriptAndACallThatCannotConnectYet)
{
    test::DemoAppService service(QStringLiteral("e2e-demo-password"));
    auto host = std::make_unique<test::DemoAppHost>();
    ASSERT_NO_FATAL_FAILURE(host->start());
    ASSERT_NO_FATAL_FAILURE(host->signIn(service.credentials));
    OrvoHome *home = host->home();
    ASSERT_TRUE(home);
    OrvoHomeState &state = *home->state();
    QSignalSpy notices(&state, &OrvoHomeState::transientNoticeShown);

    ASSERT_NO_FATAL_FAILURE(host->clickBotRow(QStringLiteral("nova")));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-tab-calls")));
    CallsPage *calls = nullptr;
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            calls = home->findChild<CallsPage *>(QStringLiteral("calls-nova"));
            return calls && calls->sessions().size() == 20;
        },
        20000));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("calls-load-older")));
    ASSERT_TRUE(test::processEventsUntil([&] { return calls->sessions().size() == 24; }, 20000));

    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("call-history-") + kLiveCall));
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return calls->transcript() && calls->transcript()->entries.size() == 4; }, 20000));
    EXPECT_EQ(calls->transcript()->captureStatus, QStringLiteral("live"));
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("call-transcript-back")));

    // The call button: the demo grants a session on its own host, the room cannot be reached, and
    // the call ends in the start sentence with its session ended.
    ASSERT_NO_FATAL_FAILURE(host->click(QStringLiteral("workspace-action-call")));
    const QString sentence =
        QStringLiteral("Could not start the call. Check the server connection and try again.");
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            for (const QList<QVariant> &notice : std::as_const(notices))
                if (notice.at(0).toString() == sentence)
                    return true;
            return false;
        },
        30000));
    EXPECT_EQ(service.server.requestsTo("POST", "/v1/computers/nova/voice/sessions").size(), 1);
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            for (const test::RecordedRequest &request : service.server.requests())
                if (request.method == "DELETE" && request.path.startsWith("/v1/voice/sessions/"))
                    return true;
            return false;
        },
        20000));
    // The ended call tops the reloaded history.
    ASSERT_TRUE(test::processEventsUntil(
        [&] {
            return !calls->sessions().isEmpty() && calls->sessions().first().sessionId != kLiveCall;
        },
        20000));
    EXPECT_EQ(calls->sessions().first().status, QStringLiteral("ended"));
    EXPECT_EQ(calls->sessions().size(), 20);
}

} // namespace
} // namespace orvo
