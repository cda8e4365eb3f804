/*
 * These tests pin the rules that turn a bot's presence into movement, without a widget or a clock.
 * A presence, or speech, first gives a motion; a moving one then takes either random bursts or a
 * looping script of blinks and glances. Both draw from a seeded generator, so the order of its
 * draws is part of what is tested: one draw more or less would shift all that follow. Tables carry
 * most of the cases, with inputs set just either side of a threshold.
 */
#include "ui/widgets/bot_avatar_motion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvo {
namespace {

using M = BotAvatarMotion;
using S = BotPresenceState;
using K = BurstKind;

// Each state is asked about twice, silent and speaking. The second answer has to be speaking for
// every row, even for states that are sleepy when silent.
TEST(BotAvatarMotionRules, PresenceGivesTheMotionAndSpeakingWins)
{
    struct Case {
        S state;
        M motion;
    };
    const Case cases[] = {
        {S::available, M::idle},       {S::idle, M::idle},
        {S::working, M::thinking},     {S::submitting, M::thinking},
        {S::queued, M::thinking},      {S::waiting, M::attentive},
        {S::needsInput, M::attentive}, {S::needsReview, M::attentive},
        {S::offline, M::sleepy},       {S::starting, M::sleepy},
        {S::stopping, M::sleepy},      {S::unavailable, M::sleepy},
        {S::unknown, M::sleepy},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(botAvatarMotionFor(c.state, false), c.motion) << static_cast<int>(c.state);
        EXPECT_EQ(botAvatarMotionFor(c.state, true), M::speaking) << static_cast<int>(c.state);
    }
}

// Moving and following the script are separate questions: idle and attentive move but are not
// scripted, while sleepy is a motion of its own that does not move at all.
TEST(BotAvatarMotionRules, WhichMotionsMoveAndWhichFollowTheScript)
{
    struct Case {
        M motion;
        bool moves;
        bool scripted;
    };
    for (const Case &c : {Case{M::still, false, false}, Case{M::sleepy, false, false},
                          Case{M::idle, true, false}, Case{M::attentive, true, false},
                          Case{M::thinking, true, true}, Case{M::speaking, true, true}}) {
        EXPECT_EQ(motionMoves(c.motion), c.moves) << static_cast<int>(c.motion);
        EXPECT_EQ(motionIsScripted(c.motion), c.scripted) << static_cast<int>(c.motion);
    }
}

TEST(BotAvatarMotionRules, EasingHelpers)
{
    using namespace avatarMotion;
    // Input outside 0 to 1 is clamped, so -1 gives 0 and 3 gives 1. Between them the values fit
    // 3x² - 2x³: at 0.25 that is 0.1875 - 0.03125 = 0.15625.
    EXPECT_DOUBLE_EQ(smooth(-1), 0);
    EXPECT_DOUBLE_EQ(smooth(0.5), 0.5);
    EXPECT_DOUBLE_EQ(smooth(0.25), 0.15625);
    EXPECT_DOUBLE_EQ(smooth(3), 1);
    // The envelope is symmetric: half way at 0.1, full in the middle and half way down again at
    // 0.9.
    EXPECT_DOUBLE_EQ(glanceEnvelope(0.1), 0.5);
    EXPECT_DOUBLE_EQ(glanceEnvelope(0.5), 1);
    EXPECT_DOUBLE_EQ(glanceEnvelope(0.9), 0.5);
    // The window opens at `start` within each period and closes after `length`.
    EXPECT_DOUBLE_EQ(window(4.99, 8, 5, 0.3), 0);
    // 5.15 is the middle of the window from 5 to 5.3, where it peaks. 13.15 is the same place one
    // period of 8 later.
    EXPECT_NEAR(window(5.15, 8, 5, 0.3), 1, 1e-12);
    EXPECT_NEAR(window(13.15, 8, 5, 0.3), 1, 1e-12);
    EXPECT_NEAR(window(5.3, 8, 5, 0.3), 0, 1e-9);
}

TEST(BotAvatarMotionRules, BurstKindByDrawsAndDurationByBody)
{
    struct KindCase {
        double u;
        double v;
        M motion;
        K kind;
    };
    const KindCase kinds[] = {
        {0.5, 0.39, M::attentive, K::nudge},
        {0.5, 0.4, M::attentive, K::glance},
        {0.5, 0.549, M::attentive, K::glance},
        {0.5, 0.55, M::attentive, K::blink},
        {0.11, 0.9, M::attentive, K::doubleBlink},
        {0.12, 0.9, M::attentive, K::blink},
        {0.5, 0.49, M::idle, K::blink},
        {0.05, 0.2, M::idle, K::doubleBlink},
        {0.5, 0.5, M::idle, K::glance},
        {0.5, 0.679, M::idle, K::glance},
        {0.5, 0.68, M::idle, K::quirk},
        {0.5, 0.839, M::idle, K::quirk},
        {0.5, 0.84, M::idle, K::breath},
        {0.01, 0.99, M::idle, K::breath},
    };
    for (const KindCase &c : kinds)
        EXPECT_EQ(Burst::kindFor(c.u, c.v, c.motion), c.kind) << c.u << " " << c.v;

    struct DurationCase {
        K kind;
        int body;
        int millis;
    };
    // Quirk is listed for bodies 0 to 5 because its length depends on the body; the other kinds
    // are checked with one body each.
    const DurationCase durations[] = {
        {K::blink, 0, 150},   {K::doubleBlink, 3, 420}, {K::glance, 1, 1200}, {K::nudge, 2, 400},
        {K::breath, 5, 2400}, {K::quirk, 0, 1600},      {K::quirk, 4, 1600},  {K::quirk, 1, 300},
        {K::quirk, 3, 450},   {K::quirk, 2, 1000},      {K::quirk, 5, 1000},
    };
    for (const DurationCase &c : durations)
        EXPECT_EQ(Burst::durationOf(c.kind, c.body), c.millis)
            << static_cast<int>(c.kind) << " body " << c.body;
}

TEST(BotAvatarMotionRules, PickDrawsTwoNumbersAndADirectionOnlyForAGlance)
{
    bool sawGlance = false;
    bool sawOther = false;
    // Seeds are tried until both branches have run. The two flags are checked after the loop, so a
    // branch that was never reached fails the test instead of passing unseen.
    for (std::uint32_t seed = 1; seed < 200 && !(sawGlance && sawOther); ++seed) {
        MotionRandom picking(seed);
        MotionRandom replay(seed);
        const Burst burst = Burst::pick(picking, M::idle, 3);
        // The draws go into named variables because C++ leaves the order in which function
        // arguments are evaluated open, and u has to be drawn before v.
        const double u = replay.nextDouble();
        const double v = replay.nextDouble();
        // This one is fatal because the branch below relies on the kind: with a wrong one the
        // replay would draw, or skip, the direction and every later comparison would mislead.
        ASSERT_EQ(burst.kind, Burst::kindFor(u, v, M::idle));
        if (burst.kind == K::glance) {
            sawGlance = true;
            EXPECT_EQ(burst.direction, replay.nextBool() ? 1 : -1);
        } else {
            sawOther = true;
            EXPECT_EQ(burst.direction, 1);
        }
        // Both sources stand at the same place afterwards.
        EXPECT_EQ(picking.nextDouble(), replay.nextDouble()) << seed;
    }
    EXPECT_TRUE(sawGlance);
    EXPECT_TRUE(sawOther);
}

TEST(BotAvatarMotionRules, RandomSourceRepeatsItsSequenceForASeed)
{
    MotionRandom a(0x2545f491u);
    MotionRandom b(0x2545f491u);
    MotionRandom other(0x2545f492u);
    bool differs = false;
    for (int i = 0; i < 50; ++i) {
        const double x = a.nextDouble();
        EXPECT_EQ(x, b.nextDouble());
        EXPECT_GE(x, 0);
        EXPECT_LT(x, 1);
        // Once a difference is found the short circuit stops drawing from the other source; a
        // single difference is enough.
        differs = differs || x != other.nextDouble();
        const int n = a.nextInt(3600);
        EXPECT_EQ(n, b.nextInt(3600));
        EXPECT_GE(n, 0);
        EXPECT_LT(n, 3600);
    }
    EXPECT_TRUE(differs);
}

TEST(BotAvatarMotionRules, ScriptIsTheSameForAnIdAndShapedAsTheRulesSay)
{
    // The empty id is included, so it must give a complete script as well.
    const QStringList ids = {QString(), QStringLiteral("a"), QStringLiteral("A"),
                             QStringLiteral("bot-ada"), QStringLiteral("bot-7f3e")};
    for (const QString &id : ids) {
        const MotionScript script = MotionScript::forBot(id);
        EXPECT_EQ(script, MotionScript::forBot(id)) << id.toStdString();
        ASSERT_FALSE(script.blinks.empty());
        EXPECT_GE(script.blinks.front(), 0.8);
        EXPECT_LT(script.blinks.front(), 2.4);
        for (std::size_t i = 1; i < script.blinks.size(); ++i) {
            const double gap = script.blinks[i] - script.blinks[i - 1];
            // A double blink follows 0.32 s later; the next blink starts 2.6 to 5.8 s after the
            // previous single one, so at least 2.28 s after a double.
            EXPECT_TRUE(std::abs(gap - 0.32) < 1e-9 || (gap >= 2.28 && gap < 5.8))
                << id.toStdString() << " gap " << gap;
        }
        // A blink lasts 0.18 s, so one that starts before 23.6 is over before the 24 s loop begins
        // again, and the eyes do not jump at the seam.
        EXPECT_LT(script.blinks.back(), 23.6);
        ASSERT_FALSE(script.glances.empty());
        EXPECT_GE(script.glances.front().first, 3);
        EXPECT_LT(script.glances.front().first, 7);
        for (std::size_t i = 0; i < script.glances.size(); ++i) {
            // A glance takes 1.4 s, so one that starts before 22 has ended by 23.4, inside the
            // loop.
            EXPECT_LT(script.glances[i].first, 22);
            EXPECT_TRUE(script.glances[i].second == 1 || script.glances[i].second == -1);
            if (i > 0) {
                const double gap = script.glances[i].first - script.glances[i - 1].first;
                EXPECT_GE(gap, 7);
                EXPECT_LT(gap, 12);
            }
        }
        EXPECT_TRUE(script.lean == 1 || script.lean == -1);
    }
    // Ids that differ only in case are different bytes, so different scripts.
    EXPECT_FALSE(MotionScript::forBot(QStringLiteral("a")) ==
                 MotionScript::forBot(QStringLiteral("A")));
}

TEST(BotAvatarMotionRules, ReadingTheScriptGivesBlinksAndGlances)
{
    // A script filled in by hand keeps the expected values independent of the generator.
    MotionScript script;
    script.blinks = {2.0, 2.32};
    script.glances = {{5.0, -1}, {14.0, 1}};
    struct EyeCase {
        double t;
        double open;
    };
    // A blink is deepest 0.09 s after its start, at openness 0.12 rather than 0, and is over at
    // 0.18 s. The double at 2.32 follows the same curve, so its lowest point is at 2.41.
    for (const EyeCase &c : {EyeCase{1.99, 1}, EyeCase{2.0, 1}, EyeCase{2.09, 0.12},
                             EyeCase{2.18, 1}, EyeCase{2.41, 0.12}, EyeCase{3, 1}})
        EXPECT_NEAR(script.eyeOpen(c.t), c.open, 1e-9) << c.t;
    struct GlanceCase {
        double t;
        double look;
    };
    // The sign comes from the glance's direction. The one at 5.0 is half way 0.11 s after its
    // start and again 0.11 s before its end at 6.4; 14.7 is the middle of the second one.
    for (const GlanceCase &c : {GlanceCase{4.99, 0}, GlanceCase{5.11, -0.5}, GlanceCase{5.5, -1},
                                GlanceCase{6.29, -0.5}, GlanceCase{6.4, 0}, GlanceCase{14.7, 1}})
        EXPECT_NEAR(script.glance(c.t), c.look, 1e-9) << c.t;
}

// The same id gives the same script on every run and machine: these are the figures of one id,
// kept so that a change of the generator or of the order of draws shows.
TEST(BotAvatarMotionRules, ScriptOfAnIdIsTheSameOnEveryRun)
{
    const MotionScript script = MotionScript::forBot(QStringLiteral("bot-ada"));
    const double blinks[] = {1.6073557436691088, 6.6254283353871273, 11.03301613114149,
                             11.353016131141491, 13.890688928048569, 14.210688928048569,
                             17.399510875209149, 17.719510875209149, 21.421372244246346};
    // The sizes must agree before the loop indexes both. The nine figures are six blinks, three of
    // them doubled: 11.033, 13.891 and 17.400 each return 0.32 s later.
    ASSERT_EQ(script.blinks.size(), std::size(blinks));
    for (std::size_t i = 0; i < std::size(blinks); ++i)
        EXPECT_NEAR(script.blinks[i], blinks[i], 1e-12) << i;
    ASSERT_EQ(script.glances.size(), 2u);
    EXPECT_NEAR(script.glances[0].first, 4.6540997731489, 1e-12);
    EXPECT_EQ(script.glances[0].second, -1);
    EXPECT_NEAR(script.glances[1].first, 15.993107238573227, 1e-12);
    EXPECT_EQ(script.glances[1].second, -1);
    EXPECT_EQ(script.lean, 1);
}

} // namespace
} // namespace orvo
