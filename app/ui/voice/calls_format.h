#pragma once

#include "core/instant.h"
#include "services/control_plane/voice/voice_settings.h"

#include <QString>

#include <cstdint>

// How the calls page and the call card put calls into words.
namespace orvo::calls_format {

// "MM:SS" below an hour, "HH:MM:SS" from an hour on.
QString formatDuration(std::int64_t seconds);
// Local time as "MM/DD/YYYY · HH:MM" on a 24-hour clock.
QString formatTimestamp(Instant at);
// Local time on a 12-hour clock, as "1:07 PM".
QString formatClock(Instant at);
// A session status as a short sentence ("Call ended").
QString friendlyStatus(const QString &status);
// The title of a call in the history: its outcome, with a phone call's own states.
QString callTitle(const BotVoiceSessionHistory &call);

} // namespace orvo::calls_format
