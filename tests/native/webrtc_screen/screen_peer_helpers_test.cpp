#include "webrtc_screen.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace orvo {
namespace {

using Mids = QList<std::optional<QString>>;

TEST(ScreenSdpMids, OneEntryPerMediaLineInOrder)
{
    const struct {
        const char *name;
        QString sdp;
        Mids expected;
    } cases[] = {
        {"second section without a mid",
         QStringLiteral("v=0\r\nm=video 9 X 96\r\na=mid:v0\r\nm=audio 9 X 0\r\na=sendrecv\r\n"
                        "m=application 9 X x\r\na=mid:d2\r\n"),
         {QStringLiteral("v0"), std::nullopt, QStringLiteral("d2")}},
        {"line feeds alone",
         QStringLiteral("v=0\nm=video 9 X 96\na=mid:v0\nm=audio 9 X 0\nm=application 9 X x\n"
                        "a=mid:d2\n"),
         {QStringLiteral("v0"), std::nullopt, QStringLiteral("d2")}},
        {"blanks around the id", QStringLiteral("m=video 9 X 96\r\na=mid: 1 \r\n"),
         {QStringLiteral("1")}},
        {"a mid before the first media line",
         QStringLiteral("v=0\r\na=mid:session\r\nm=video 9 X 96\r\n"), {std::nullopt}},
        {"a second mid in one section",
         QStringLiteral("m=video 9 X 96\r\na=mid:first\r\na=mid:second\r\n"),
         {QStringLiteral("first")}},
        {"an empty rest", QStringLiteral("m=video 9 X 96\r\na=mid:   \r\na=mid:late\r\n"),
         {QStringLiteral("late")}},
        {"no media", QStringLiteral("v=0\r\ns=-\r\n"), {}},
        {"nothing", QString(), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(screenSdpMids(c.sdp), c.expected) << c.name;
}

TEST(ScreenCandidateMid, GivenMidWinsElseTheOffersEntry)
{
    const Mids mids{QStringLiteral("0"), std::nullopt, QStringLiteral("2")};
    const struct {
        std::optional<QString> mid;
        int mline;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("1"), 0, QStringLiteral("1")},
        {std::nullopt, 0, QStringLiteral("0")},
        {std::nullopt, 1, std::nullopt},
        {std::nullopt, 2, QStringLiteral("2")},
        {std::nullopt, 3, std::nullopt},
        {std::nullopt, -1, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(screenCandidateMid(c.mid, c.mline, mids), c.expected)
            << c.mid.value_or(QStringLiteral("(none)")).toStdString() << " at " << c.mline;
}

TEST(ScreenCandidateLines, MdnsByTheFifthField)
{
    const struct {
        const char *line;
        bool mdns;
    } cases[] = {
        {"candidate:1 1 UDP 2122 abcd.LOCAL 5000 typ host", true},
        {"candidate:1 1 UDP 2122 4b1c-9e.local 5000 typ host", true},
        {"candidate:1 1 UDP 2122 127.0.0.1 5000 typ host", false},
        {"candidate:1 1 UDP abcd.local", false},
        {"candidate:1 1 UDP 2122 local 5000 typ host", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isMdnsCandidate(QString::fromLatin1(c.line)), c.mdns) << c.line;
}

TEST(ScreenIceStates, StackStatesMapOntoTheSessions)
{
    using S = WebRtcIceConnectionState;
    const std::pair<S, ScreenIceState> cases[] = {
        {S::fresh, ScreenIceState::checking},
        {S::checking, ScreenIceState::checking},
        {S::connected, ScreenIceState::connected},
        {S::completed, ScreenIceState::connected},
        {S::disconnected, ScreenIceState::disconnected},
        {S::failed, ScreenIceState::failed},
        {S::closed, ScreenIceState::closed},
    };
    for (const auto &[stack, expected] : cases)
        EXPECT_EQ(screenIceState(stack), expected) << int(stack);
}

TEST(ScreenIceUris, FirstStunAndEveryTurnWithEncodedCredentials)
{
    const QList<ScreenIceServer> servers{
        {{QStringLiteral("stun:stun.example.org:3478"), QStringLiteral("stun:second.example:19302")},
         std::nullopt,
         std::nullopt},
        {{QStringLiteral("turn:turn.example.org:3478?transport=udp"),
          QStringLiteral("turns:turn.example.org:5349")},
         QStringLiteral("user@corp"),
         QStringLiteral("p:ss/w rd")},
        {{QStringLiteral("stun:late.example:1")}, std::nullopt, std::nullopt},
    };
    const WebRtcIceUris uris = screenIceUris(servers);
    EXPECT_EQ(uris.stunServer, QStringLiteral("stun://stun.example.org:3478"));
    EXPECT_EQ(uris.turnServers,
              QStringList({QStringLiteral("turn://user%40corp:p%3Ass%2Fw%20rd@turn.example.org:"
                                          "3478?transport=udp"),
                           QStringLiteral("turns://user%40corp:p%3Ass%2Fw%20rd@turn.example.org:"
                                          "5349")}));
    EXPECT_EQ(screenIceUris({}).stunServer, std::nullopt);
}

TEST(UseNativeScreenVideo, OnlyExactlyZeroTakesTheTexture)
{
    const struct {
        std::optional<const char *> value;
        bool native;
    } cases[] = {
        {std::nullopt, true}, {"", true}, {" 0 ", true}, {"1", true}, {"00", true}, {"0", false},
    };
    for (const auto &c : cases) {
        QProcessEnvironment environment;
        if (c.value)
            environment.insert(QStringLiteral("ORVO_NATIVE_VIDEO"), QString::fromLatin1(*c.value));
        EXPECT_EQ(useNativeScreenVideo(environment), c.native) << c.value.value_or("(unset)");
    }
}

// SDP and candidate lines come from the server: random mutations of real ones never crash the
// helpers, and every list they give has one entry per media line.
TEST(ScreenSdpHelpers, SurviveMutatedInput)
{
    const QByteArray seeds[] = {
        "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\nm=application 9 UDP/DTLS/SCTP "
        "webrtc-datachannel\r\na=mid:1\r\n",
        "candidate:1 1 UDP 2122260223 127.0.0.1 50000 typ host",
    };
    QRandomGenerator random(85);
    for (int round = 0; round < 4000; ++round) {
        QByteArray text = seeds[round % 2];
        const int edits = 1 + int(random.bounded(8));
        for (int i = 0; i < edits && !text.isEmpty(); ++i) {
            const auto at = qsizetype(random.bounded(int(text.size())));
            switch (random.bounded(3)) {
            case 0: text[at] = char(random.bounded(256)); break;
            case 1: text.remove(at, 1 + qsizetype(random.bounded(4))); break;
            default: text.insert(at, text.mid(at / 2, 6)); break;
            }
        }
        const QString sdp = QString::fromUtf8(text);
        const Mids mids = screenSdpMids(sdp);
        const QStringList lines = sdp.split(QLatin1Char('\n'));
        EXPECT_EQ(mids.size(), std::count_if(lines.begin(), lines.end(), [](const QString &line) {
                      return line.startsWith(QLatin1String("m="));
                  }));
        screenCandidateMid(std::nullopt, int(random.bounded(4)), mids);
        isMdnsCandidate(sdp);
    }
}

} // namespace
} // namespace orvo
