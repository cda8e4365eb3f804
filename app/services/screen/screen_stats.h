#pragma once

#include "core/json_fwd.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace orvo {

// One statistics report of the WebRTC stack.
struct ScreenStatsInput {
    QString id;
    QString type; // "inbound-rtp", "candidate-pair", ...
    // The report's members: numbers, texts and booleans as the stack gives them.
    QVariantMap values;
};

// What the statistics say of the media path; each figure is none when the stack did not tell.
struct ScreenStatsSummary {
    std::optional<QString> pair; // "relay", "srflx", "prflx" or "host"
    std::optional<std::int64_t> rttMs;
    std::optional<std::int64_t> fps;
    std::optional<std::int64_t> jitterMs;
    std::optional<std::int64_t> decodeMs;
    std::optional<std::int64_t> framesDropped;
    std::optional<std::int64_t> bufferMs;
    std::optional<std::int64_t> processingMs;

    // The "stats" signalling frame: the known figures, then "pair" (null allowed).
    Json toMessage() const;
    bool operator==(const ScreenStatsSummary &other) const = default;
};

ScreenStatsSummary summarizeScreenStats(const QList<ScreenStatsInput> &reports);

} // namespace orvo
