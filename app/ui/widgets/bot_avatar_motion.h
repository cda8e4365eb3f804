#pragma once

#include "ui/widgets/bot_presence.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

// The pure rules behind a moving bot avatar: which motion a presence gives, the short random
// bursts of the idle and attentive motions, and the per-bot 24-second script of the thinking and
// speaking motions. BotAvatar drives them over time; BotCharacterPainter draws one frame.
namespace orvo {

enum class BotAvatarMotion { still, idle, thinking, attentive, speaking, sleepy };

// idle, thinking, attentive and speaking move; still and sleepy do not.
bool motionMoves(BotAvatarMotion motion);
// thinking and speaking follow the repeating script; the others move in bursts, if at all.
bool motionIsScripted(BotAvatarMotion motion);
// The motion of a bot that may move, by its presence; speaking wins over any presence.
BotAvatarMotion botAvatarMotionFor(BotPresenceState state, bool speaking);

namespace avatarMotion {
inline constexpr double scriptSeconds = 24;
inline constexpr int scriptMillis = 24'000;
inline constexpr int hopMillis = 600;
inline constexpr int burstDelayMinMillis = 1200;
inline constexpr int burstDelayRangeMillis = 3600; // a whole number of milliseconds below this
inline constexpr std::uint32_t burstSeedSalt = 0x2545f491u;
inline constexpr std::uint32_t scriptSeedSalt = 0x5bd1e995u;
inline constexpr double sleepyEyeOpenness = 0.42;

// x clamped to 0..1, eased as x·x·(3 − 2x).
double smooth(double x);
// How far a glance burst has turned the eyes at progress p: in over the first fifth, out over
// the last.
double glanceEnvelope(double p);
// sin(π·x/length) while x = (t mod period) − start lies in [0, length), else 0.
double window(double t, double period, double start, double length);
} // namespace avatarMotion

// A seeded random source with the same sequence on every run and machine: the standard fixes
// mt19937's output, and the conversions below are our own rather than the library's
// distributions, whose results differ between implementations.
class MotionRandom {
public:
    explicit MotionRandom(std::uint32_t seed) : m_engine(seed) {}

    double nextDouble(); // [0, 1)
    int nextInt(int below);
    bool nextBool();

private:
    std::mt19937 m_engine;
};

enum class BurstKind { blink, doubleBlink, glance, nudge, quirk, breath };

// One short movement of the idle or attentive motion.
struct Burst {
    BurstKind kind = BurstKind::blink;
    int durationMillis = 150;
    int direction = 1; // -1 or +1 for a glance, +1 otherwise

    // Draws u, then v, then (for a glance) the direction.
    static Burst pick(MotionRandom &random, BotAvatarMotion motion, int body);
    // The kind that the draws u and v give: u picks a double blink, v the movement.
    static BurstKind kindFor(double u, double v, BotAvatarMotion motion);
    static int durationOf(BurstKind kind, int body);

    bool operator==(const Burst &other) const = default;
};

// The repeating script of the thinking and speaking motions, the same for a bot id every time.
struct MotionScript {
    std::vector<double> blinks;                  // start seconds, ascending
    std::vector<std::pair<double, int>> glances; // (start second, direction), ascending
    int lean = 1;                                // the side the attentive character tilts to

    static MotionScript forBot(const QString &botId);
    // Openness of the eyes (1 open) at cycle time t.
    double eyeOpen(double t) const;
    // Sideways look, -1 to 1, at cycle time t.
    double glance(double t) const;

    bool operator==(const MotionScript &other) const = default;
};

// What the painter needs of one frame of a moving avatar.
struct MotionFrame {
    double cycleTime = 0; // seconds into the script; 0 outside the scripted motions
    std::optional<Burst> burst;
    double progress = 0;         // of the main animation, 0 to 1
    std::optional<double> pulse; // of the reply hop while it runs

    bool operator==(const MotionFrame &other) const = default;
};

} // namespace orvo
