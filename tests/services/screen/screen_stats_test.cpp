/*
 * Condenses WebRTC statistics reports into one summary and checks the figures and the JSON message
 * made from it. Reports are built by hand as an id, a type and a map of values, with candidate
 * pairs naming their candidates by id. Times arrive in seconds and leave as whole milliseconds,
 * and a figure that cannot be worked out stays unset rather than zero.
 */
#include "core/json.h"
#include "services/screen/screen_stats.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

ScreenStatsInput report(const char *id, const char *type, QVariantMap values)
{
    return {QString::fromLatin1(id), QString::fromLatin1(type), std::move(values)};
}

// Builds one succeeded pair with its two candidates. The state and ids are inserted last, so they
// override the same keys in the caller's map.
QList<ScreenStatsInput> pairOf(const char *local, const char *remote, QVariantMap pair = {})
{
    pair.insert("state", "succeeded");
    pair.insert("localCandidateId", "L");
    pair.insert("remoteCandidateId", "R");
    return {report("L", "local-candidate", {{"candidateType", local}}),
            report("R", "remote-candidate", {{"candidateType", remote}}),
            report("P", "candidate-pair", pair)};
}

TEST(SummarizeScreenStats, ChoosesTheNominatedSucceededPair)
{
    // p1 succeeded without nomination, p2 has both, and p3 is nominated but failed, so neither
    // nomination alone nor the last place may win. The 0.25 s of p2 become 250 ms.
    QList<ScreenStatsInput> reports{
        report("a", "local-candidate", {{"candidateType", "host"}}),
        report("b", "local-candidate", {{"candidateType", "srflx"}}),
        report("p1", "candidate-pair",
               {{"state", "succeeded"}, {"localCandidateId", "a"}, {"currentRoundTripTime", 0.1}}),
        report("p2", "candidate-pair",
               {{"state", "succeeded"},
                {"nominated", true},
                {"localCandidateId", "b"},
                {"currentRoundTripTime", 0.25}}),
        report("p3", "candidate-pair", {{"state", "failed"}, {"nominated", true}}),
    };
    const ScreenStatsSummary summary = summarizeScreenStats(reports);
    EXPECT_EQ(summary.pair, QStringLiteral("srflx"));
    EXPECT_EQ(summary.rttMs, 250);
    // Index 3 is p2. Without its nomination p1 and p2 are equals, and the earlier one, p1, is
    // taken.
    reports[3].values.remove("nominated");
    EXPECT_EQ(summarizeScreenStats(reports).pair, QStringLiteral("host"));
}

TEST(SummarizeScreenStats, PairKindPrefersRelay)
{
    EXPECT_EQ(summarizeScreenStats(pairOf("host", "relay")).pair, QStringLiteral("relay"));
    EXPECT_EQ(summarizeScreenStats(pairOf("prflx", "host")).pair, QStringLiteral("prflx"));
    // A candidate type outside the known ones gives no pair kind.
    EXPECT_EQ(summarizeScreenStats(pairOf("other", "")).pair, std::nullopt);
}

TEST(SummarizeScreenStats, InboundVideoFigures)
{
    struct Case {
        const char *name;
        QVariantMap values;
        ScreenStatsSummary expected;
    };
    // The expected values follow the order pair, rtt, fps, jitter, decode, dropped, buffer,
    // processing. In the first case 29.5 fps round to 30 and 12.6 ms of jitter to 13; the totals
    // are averaged per frame, 0.5 s / 100 = 5 ms decoding, 3.0 s / 100 = 30 ms buffer and 2.0 s /
    // 100 = 20 ms processing. With zero frames decoded there is no average to give.
    const std::vector<Case> cases{
        {"all figures",
         {{"kind", "video"},
          {"framesDecoded", 100},
          {"totalDecodeTime", 0.5},
          {"totalProcessingDelay", 2.0},
          {"jitter", 0.0126},
          {"jitterBufferDelay", 3.0},
          {"jitterBufferEmittedCount", 100},
          {"framesPerSecond", 29.5},
          {"framesDropped", 4}},
         {std::nullopt, std::nullopt, 30, 13, 5, 4, 30, 20}},
        {"no frames decoded",
         {{"kind", "video"},
          {"framesDecoded", 0},
          {"totalDecodeTime", 1.0},
          {"totalProcessingDelay", 1.0}},
         {}},
        {"figures as text",
         {{"mediaType", "video"}, {"framesPerSecond", "30.0"}, {"jitter", "x"}},
         {std::nullopt, std::nullopt, 30, {}, {}, {}, {}, {}}},
        {"audio is never chosen", {{"kind", "audio"}, {"framesPerSecond", 50}}, {}},
        {"kind wins over media type",
         {{"kind", "audio"}, {"mediaType", "video"}, {"framesPerSecond", 50}},
         {}},
    };
    for (const Case &test : cases) {
        const ScreenStatsSummary summary =
            summarizeScreenStats({report("in", "inbound-rtp", test.values)});
        EXPECT_EQ(summary, test.expected) << test.name;
    }
}

TEST(SummarizeScreenStats, ALaterReportReplacesOneWithTheSameId)
{
    // Were the first "in" kept, it would be audio, and the 10 fps of "v" would be reported
    // instead.
    const ScreenStatsSummary summary = summarizeScreenStats(
        {report("in", "inbound-rtp", {{"kind", "audio"}}),
         report("v", "inbound-rtp", {{"kind", "video"}, {"framesPerSecond", 10}}),
         report("in", "inbound-rtp", {{"kind", "video"}, {"framesPerSecond", 20}})});
    EXPECT_EQ(summary.fps, 20);
}

TEST(ScreenStatsSummary, FrameFormListsKnownFiguresThenPair)
{
    // Unknown figures are left out, but the pair is written even when it is null.
    EXPECT_EQ(json::dumpCompact(ScreenStatsSummary{}.toMessage()),
              QByteArray(R"({"t":"stats","pair":null})"));
    // Zero dropped frames is a known figure, so it appears in the message as 0.
    const ScreenStatsSummary summary{QStringLiteral("relay"), 12, 30, 2, 5, 0, 40, 7};
    EXPECT_EQ(
        json::dumpCompact(summary.toMessage()),
        QByteArray(
            R"({"t":"stats","rtt_ms":12,"fps":30,"jitter_ms":2,"decode_ms":5,"frames_dropped":0,"buffer_ms":40,"processing_ms":7,"pair":"relay"})"));
}

} // namespace
} // namespace orvo
