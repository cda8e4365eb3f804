#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"
#include "services/control_plane/peer_activity/peer_activity.h"

#include <QString>

#include <optional>

// The sentences and labels of the peer activity view: times, hand-off states and outcomes.
namespace orvo::peer_activity_texts {

// "9:05": the local hour on a 12-hour clock without padding and the minutes, no AM or PM.
QString activityTime(const Instant &time);
// "2024-03-07 21:05:09.123", three more digits only for microseconds.
QString fullTime(const Instant &time);
// The pill of a hand-off: "Waiting · busy", "Queued", "Outcome unknown", ...
QString handoffStatus(const QString &status, const std::optional<QString> &pendingReason);
// Why a pending hand-off waits; none unless it is "pending_peer" with a reason.
std::optional<QString> pendingLabel(const QString &status,
                                    const std::optional<QString> &pendingReason);
bool outcomeUnknown(const PeerHandoffRecord &handoff);
// The result entry when it is a text that is not blank, else the summary of its status; none
// without a result map.
std::optional<QString> resultText(const PeerHandoffRecord &handoff);
// The creation time in full, " · " and the first eight characters of the id.
QString handoffFooter(const PeerHandoffRecord &handoff);

} // namespace orvo::peer_activity_texts
