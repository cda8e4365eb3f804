/*
 * Holds the timing and chance behind the avatar's movement, without any clock or drawing. A
 * presence state maps to a motion; Burst::pick() then chooses single movements for the idle and
 * attentive motions, while MotionScript::forBot() lays out a whole cycle of blinks and glances for
 * the scripted ones. Both take their randomness from MotionRandom, so a seed and the order of the
 * draws settle the result, and reordering draws changes what a bot does.
 */
#include "ui/widgets/bot_avatar_motion.h"

#include "models/bot_character_design.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvo {
namespace {

constexpr double kMotionPi = std::numbers::pi;

constexpr double kBlinkSeconds = 0.18;
constexpr double kGlanceSeconds = 1.4;
constexpr double kGlanceEaseSeconds = 0.22;

// Bodies 1 and 3 get the same lengths, 0.3 and 0.45 seconds, as their windows in the painter's
// scripted quirk.
int quirkMillis(int body)
{
    switch (body) {
    case 1:
        return 300;
    case 3:
        return 450;
    case 2:
    case 5:
        return 1000;
    default: // bodies 0 and 4
        return 1600;
    }
}

} // namespace

bool motionMoves(BotAvatarMotion motion)
{
    return motion != BotAvatarMotion::still && motion != BotAvatarMotion::sleepy;
}

bool motionIsScripted(BotAvatarMotion motion)
{
    return motion == BotAvatarMotion::thinking || motion == BotAvatarMotion::speaking;
}

BotAvatarMotion botAvatarMotionFor(BotPresenceState state, bool speaking)
{
    using S = BotPresenceState;
    if (speaking)
        return BotAvatarMotion::speaking;
    switch (state) {
    case S::available:
    case S::idle:
        return BotAvatarMotion::idle;
    case S::working:
    case S::submitting:
    case S::queued:
        return BotAvatarMotion::thinking;
    case S::waiting:
    case S::needsInput:
    case S::needsReview:
        return BotAvatarMotion::attentive;
    case S::offline:
    case S::starting:
    case S::stopping:
    case S::unavailable:
    case S::unknown:
        return BotAvatarMotion::sleepy;
    }
    return BotAvatarMotion::sleepy;
}

namespace avatarMotion {

double smooth(double x)
{
    const double c = std::clamp(x, 0.0, 1.0);
    return c * c * (3 - 2 * c);
}

double glanceEnvelope(double p)
{
    if (p < 0.2)
        return smooth(p / 0.2);
    if (p > 0.8)
        return smooth((1 - p) / 0.2);
    return 1;
}

// With period 8, start 5 and length 0.3, t = 13.15 wraps to 5.15, lies 0.15 into the window and
// gives the peak, 1.
double window(double t, double period, double start, double length)
{
    const double x = std::fmod(t, period) - start;
    return x >= 0 && x < length ? std::sin(kMotionPi * x / length) : 0;
}

} // namespace avatarMotion

double MotionRandom::nextDouble()
{
    // 53 random bits, as a double in [0, 1).
    const std::uint64_t high = m_engine() >> 5;
    // The high part has 27 bits and this one 26; multiplying by 2^26 and dividing by 2^53 joins
    // them. Separate statements fix which draw comes first.
    const std::uint64_t low = m_engine() >> 6;
    return static_cast<double>(high * 67108864ull + low) / 9007199254740992.0;
}

// Expects `below` to be at least 1. A draw of 0.5 with 3600 gives 1800; the min keeps the result
// under `below` whatever the rounding.
int MotionRandom::nextInt(int below)
{
    return std::min(below - 1, static_cast<int>(nextDouble() * below));
}

bool MotionRandom::nextBool()
{
    return (m_engine() >> 31) != 0;
}

int Burst::durationOf(BurstKind kind, int body)
{
    switch (kind) {
    case BurstKind::blink:
        return 150;
    case BurstKind::doubleBlink:
        return 420;
    case BurstKind::glance:
        return 1200;
    case BurstKind::nudge:
        return 400;
    case BurstKind::breath:
        return 2400;
    case BurstKind::quirk:
        return quirkMillis(body);
    }
    return 150;
}

// With u = 0.05 and v = 0.3 an idle bot blinks twice, while an attentive one nudges and u goes
// unused.
BurstKind Burst::kindFor(double u, double v, BotAvatarMotion motion)
{
    const BurstKind blink = u < 0.12 ? BurstKind::doubleBlink : BurstKind::blink;
    if (motion == BotAvatarMotion::attentive)
        return v < 0.4 ? BurstKind::nudge : v < 0.55 ? BurstKind::glance : blink;
    return v < 0.5    ? blink
           : v < 0.68 ? BurstKind::glance
           : v < 0.84 ? BurstKind::quirk
                      : BurstKind::breath;
}

Burst Burst::pick(MotionRandom &random, BotAvatarMotion motion, int body)
{
    // Both numbers are drawn even if the kind needs one, so each pick uses up the same draws apart
    // from a glance's direction.
    const double u = random.nextDouble();
    const double v = random.nextDouble();
    const BurstKind kind = kindFor(u, v, motion);
    Burst burst{kind, durationOf(kind, body), 1};
    if (kind == BurstKind::glance)
        burst.direction = random.nextBool() ? 1 : -1;
    return burst;
}

MotionScript MotionScript::forBot(const QString &botId)
{
    // Keeps the last blink, 0.18 seconds long, clear of the wrap at 24 seconds. The second blink
    // of a pair needs t below 23.1, and glances start before 22 and last 1.4, so nothing is cut
    // off.
    constexpr double end = 23.6;
    MotionRandom random(BotCharacterDesign::stableHash(botId) ^ avatarMotion::scriptSeedSalt);
    MotionScript script;
    double t = 0.8 + 1.6 * random.nextDouble();
    while (t < end) {
        script.blinks.push_back(t);
        if (random.nextDouble() < 0.18 && t + 0.5 < end)
            script.blinks.push_back(t + 0.32);
        t = t + 2.6 + 3.2 * random.nextDouble();
    }
    double g = 3 + 4 * random.nextDouble();
    while (g < 22) {
        const int direction = random.nextInt(2) == 0 ? 1 : -1;
        script.glances.emplace_back(g, direction);
        g = g + 7 + 5 * random.nextDouble();
    }
    script.lean = random.nextBool() ? 1 : -1;
    return script;
}

// Blinks start at least 0.32 seconds apart and last 0.18, so at most one applies. The eyes close
// to 0.12 halfway through.
double MotionScript::eyeOpen(double t) const
{
    for (const double blink : blinks) {
        const double into = t - blink;
        if (into >= 0 && into < kBlinkSeconds)
            return 1 - 0.88 * std::sin(kMotionPi * into / kBlinkSeconds);
    }
    return 1;
}

double MotionScript::glance(double t) const
{
    using avatarMotion::smooth;
    for (const auto &[start, direction] : glances) {
        const double into = t - start;
        if (into < 0 || into >= kGlanceSeconds)
            continue;
        double envelope = 1;
        if (into < kGlanceEaseSeconds)
            envelope = smooth(into / kGlanceEaseSeconds);
        else if (into > kGlanceSeconds - kGlanceEaseSeconds)
            envelope = smooth((kGlanceSeconds - into) / kGlanceEaseSeconds);
        return direction * envelope;
    }
    return 0;
}

} // namespace orvo
