/*
 * Reads a bot computer's system record leniently and compares its base versions. Unlike a strict
 * reader, each helper answers a bad value with a fallback, 0 or none, so one odd key does not cost
 * the rest of the record. BotSystem::fromJson starts from the struct's defaults and overwrites
 * them key by key; updateWaiting later works from the two versions stored there.
 */
#include "services/control_plane/bot_system/bot_system.h"

#include "core/json.h"

#include <cmath>

namespace orvo {
namespace {

constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991LL; // 2^53 - 1

// Gives a count from 0 to 2^53 - 1, and 0 for everything else: -5 gives 0, and 1536.9 gives 1536.
std::int64_t byteCount(const Json &value)
{
    if (const auto whole = json::toInt64(value))
        return *whole >= 0 && *whole <= kMaxSafeInteger ? *whole : 0;
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The range test must come before the cast, because converting a double that does not fit
        // the integer type is undefined behaviour.
        if (std::isfinite(number) && number >= 0 && number <= static_cast<double>(kMaxSafeInteger))
            return static_cast<std::int64_t>(std::trunc(number));
    }
    return 0;
}

// An empty string becomes none, so updateWaiting treats an empty version as unknown and not as a
// different one.
std::optional<QString> nonEmptyString(const Json &value)
{
    auto text = json::stringOrNone(value);
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// Zero and negative times give none, so a zero is not shown as a real date.
std::optional<Instant> recordInstant(const Json &value)
{
    const auto number = json::toDouble(value);
    if (!number || !std::isfinite(*number) || *number <= 0)
        return std::nullopt;
    const auto millis = time::secondsToMillis(value);
    if (!millis)
        return std::nullopt;
    return Instant::fromMillis(*millis, true);
}

} // namespace

// False while either version is unknown. The test is plain inequality with no ordering, so a
// change back to an older base counts as well.
bool BotSystem::updateWaiting() const
{
    return baseVersion && currentBase && *baseVersion != *currentBase;
}

BotSystem BotSystem::fromJson(const Json &object)
{
    BotSystem system;
    system.enabled = json::isTrue(json::member(object, "enabled"));
    system.homeLocked = json::isTrue(json::member(object, "home_locked"));
    system.usedBytes = byteCount(json::member(object, "used_bytes"));
    system.quotaBytes = byteCount(json::member(object, "quota_bytes"));
    system.baseVersion = nonEmptyString(json::member(object, "base_version"));
    system.currentBase = nonEmptyString(json::member(object, "current_base"));
    system.packages = json::stringEntries(json::member(object, "packages"));
    system.sources = json::stringEntries(json::member(object, "sources"));
    system.localFiles = json::isTrue(json::member(object, "local_files"));
    const Json &replay = json::member(object, "replay");
    // Without a replay object the state stays "none" and the missing list stays empty.
    if (replay.is_object()) {
        const auto state = json::stringOrNone(json::member(replay, "state"));
        // An unknown state also leaves "none", while the missing packages below are read
        // regardless of the state.
        if (state && (*state == QLatin1String("none") || *state == QLatin1String("pending") ||
                      *state == QLatin1String("failed") || *state == QLatin1String("ready")))
            system.state = *state;
        system.missing = json::stringEntries(json::member(replay, "missing"));
    }
    system.resetPending = json::isTrue(json::member(object, "reset_pending"));
    system.recordedAt = recordInstant(json::member(object, "record_updated_at"));
    return system;
}

} // namespace orvo
