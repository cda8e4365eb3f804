/*
 * Drives the viewer state through its own gateway against an HTTPS fake and checks the requests
 * that arrive. Scripted replies grant the lease and answer the teaching lookup and the release,
 * while a handler confirms each input batch. The steps depend on each other: a first frame, taking
 * control, a frame on the reopened screen, and then input. Replies arrive over a real connection,
 * so the test waits in real time with the event loop running.
 */
#include "ui/desktop/desktop_viewer_fixture.h"

#include "support/fake_control_plane.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>

namespace orvo::test {
namespace {

const QByteArray kLeaseToken(48, 'k');

// Gives up quietly after about five seconds, so a caller has to check its condition again
// afterwards.
void waitUntil(const std::function<bool()> &done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// The lease starts at sequence 7, so the first batch must carry 7 and the second 8. With
// native_in_place false the viewer opens a second screen session for the lease.
QByteArray leaseReply(qint64 expiresAtSeconds)
{
    return QByteArray(R"({"control":{"lease_token":")") + kLeaseToken +
           R"(","generation":3,"expires_at":)" + QByteArray::number(expiresAtSeconds) +
           R"(,"next_sequence":7,"native_in_place":false}})";
}

// The dialog's own gateway against the HTTPS fake: the lease, the input batches with their
// sequence numbers and the release all go over the wire as the server expects them.
TEST(DesktopViewerOverHttps, InputBatchesCarryTheLeaseAndRisingSequences)
{
    FakeControlPlane server;
    const QByteArray base = "/v1/computers/bot-desk/control";
    server.reply("POST", base,
                 ScriptedReply::json(200, leaseReply(QDateTime::currentSecsSinceEpoch() + 600)));
    // Confirms a batch with its own sequence and the one after it, so 7 is answered with 7 and 8.
    // Other paths return nullopt, which leaves them to the scripted replies.
    server.setHandler([&base](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.path != base + "/input")
            return std::nullopt;
        const auto sequence = Json::parse(request.body.toStdString()).at("sequence").get<int>();
        return ScriptedReply::json(200, QByteArray(R"({"input":{"sequence":)") +
                                            QByteArray::number(sequence) + R"(,"next_sequence":)" +
                                            QByteArray::number(sequence + 1) + "}}");
    });
    server.reply("GET", "/v1/computers/bot-desk/teaching-sessions",
                 ScriptedReply::json(200, R"({"sessions":[]})"));
    server.reply("POST", base + "/release",
                 ScriptedReply::json(200, R"({"released":true,"generation":3})"));

    FakeConnector connector;
    // Without an input channel the session cannot carry the input itself, so it goes to the server
    // over HTTP.
    connector.prepare = [](FakeScreenSession &session) { session.inputChannel = false; };
    DesktopViewerInputs inputs;
    inputs.settings = {server.baseUrl(), QString::fromUtf8(server.caPem())};
    inputs.ticket = {kBot, {}};
    inputs.botId = kBot;
    inputs.accessToken = QStringLiteral("access-token");
    DesktopViewerDialogState::Seams seams;
    seams.connect = connector.function();
    // The real clock: the gateway's transport times its requests with it.
    DesktopViewerDialogState state(inputs, seams);
    state.start();
    runLoop();
    connector.last()->showFrame();
    state.takeControl();
    ASSERT_TRUE(server.waitForRequests(1));
    waitUntil([&] { return connector.sessions.size() >= 2; });
    // Not native in place: the screen was reopened for the lease.
    ASSERT_EQ(connector.sessions.size(), 2u)
        << state.controlMessage().value_or(QStringLiteral("(no message)")).toStdString()
        << " taking " << state.takingControl() << " lease " << state.lease().has_value();
    connector.last()->showFrame();
    ASSERT_TRUE(state.canInteract());

    ASSERT_TRUE(state.queueInput(keyEvent("KeyA", true)));
    ASSERT_TRUE(server.waitForRequests(2));
    // Queued back to back without running the event loop, these three entries leave together as
    // one batch.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(state.queueInput(keyEvent("KeyB", i % 2 == 0)));
    ASSERT_TRUE(server.waitForRequests(3));
    // Two confirmed batches take the counter from 7 to 9. Waiting for it shows that both receipts
    // were processed, not just that both requests arrived.
    waitUntil([&] { return state.nextSequence() == 9; });
    EXPECT_EQ(state.nextSequence(), 9);

    const auto batches = server.requestsTo("POST", base + "/input");
    ASSERT_EQ(batches.size(), 2);
    EXPECT_EQ(batches[0].header("Authorization"), QByteArray("Bearer access-token"));
    const Json first = Json::parse(batches[0].body.toStdString());
    EXPECT_EQ(first.at("lease_token").get<std::string>(), kLeaseToken.toStdString());
    EXPECT_EQ(first.at("generation"), 3);
    EXPECT_EQ(first.at("sequence"), 7);
    EXPECT_EQ(first.at("events"), keyEvent("KeyA", true));
    const Json second = Json::parse(batches[1].body.toStdString());
    EXPECT_EQ(second.at("sequence"), 8);
    EXPECT_EQ(second.at("events").size(), 3u);

    auto giving = state.giveBackControl();
    // The teaching lookups of the first frame and of the grant are requests too.
    waitUntil([&] { return server.requestsTo("POST", base + "/release").size() >= 1; });
    EXPECT_EQ(server.requestsTo("POST", base + "/release").size(), 1);
}

} // namespace
} // namespace orvo::test
