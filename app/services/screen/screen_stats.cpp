/*
 * Condenses a list of WebRTC statistics reports into one summary of the media path and turns that
 * summary into a JSON frame. The reports are first reduced to one per id, then one candidate pair
 * supplies the route and round trip, and the first inbound video report supplies the decoding and
 * buffering figures. A missing or unusable number travels through the helpers as an empty
 * optional, so it ends as an absent figure and not as a zero. The helpers keep no state between
 * calls.
 */
#include "services/screen/screen_stats.h"

#include "core/json.h"

#include <QHash>

#include <cmath>

namespace orvo {
namespace {

// A member as a real number: numbers as they are, texts parsed; anything else is unknown.
std::optional<double> statNumber(const QVariantMap &values, const QString &key)
{
    const QVariant value = values.value(key);
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        // The whole trimmed text has to be a number: " 12.5 " gives 12.5, while "12 ms" gives
        // none.
        const double parsed = value.toString().trimmed().toDouble(&ok);
        return ok ? std::optional<double>(parsed) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Halves away from zero; none for values no integer can hold.
std::optional<std::int64_t> rounded(std::optional<double> value)
{
    // The limit lies a little under 2^63 (about 9.22e18), so llround cannot overflow; NaN and
    // infinities are turned away by isfinite. 2.5 becomes 3 and -2.5 becomes -3.
    if (!value || !std::isfinite(*value) || std::fabs(*value) > 9.0e18)
        return std::nullopt;
    return static_cast<std::int64_t>(std::llround(*value));
}

// Seconds to milliseconds, left unrounded so that rounding happens once at the end: 0.0426 becomes
// 42.6, which rounded() makes 43.
std::optional<double> times1000(std::optional<double> value)
{
    return value ? std::optional<double>(*value * 1000.0) : std::nullopt;
}

// `total` ÷ `count` × 1000 when the count is positive.
std::optional<double> perItemMillis(const QVariantMap &values, const char *total, const char *count)
{
    const std::optional<double> items = statNumber(values, QString::fromLatin1(count));
    const std::optional<double> sum = statNumber(values, QString::fromLatin1(total));
    // Written as !(x > 0) so that a NaN count is refused along with zero and negative ones, before
    // the division.
    if (!items || !(*items > 0) || !sum)
        return std::nullopt;
    // 1.5 seconds over 300 frames gives 5 ms for each frame.
    return *sum / *items * 1000.0;
}

bool isTrueMember(const QVariantMap &values, const char *key)
{
    const QVariant value = values.value(QString::fromLatin1(key));
    // Only a real boolean counts; the text "true" or the number 1 gives false.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QString textMember(const QVariantMap &values, const char *key)
{
    const QVariant value = values.value(QString::fromLatin1(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// A succeeded pair that is nominated wins wherever it stands; without one, the first succeeded
// pair in list order is taken. Null when no pair has succeeded.
const ScreenStatsInput *selectedPair(const QList<const ScreenStatsInput *> &reports)
{
    const ScreenStatsInput *firstSucceeded = nullptr;
    for (const ScreenStatsInput *report : reports) {
        if (report->type != QLatin1String("candidate-pair") ||
            textMember(report->values, "state") != QLatin1String("succeeded"))
            continue;
        if (isTrueMember(report->values, "nominated"))
            return report;
        if (!firstSucceeded)
            firstSucceeded = report;
    }
    return firstSucceeded;
}

std::optional<QString> pairKind(const QString &local, const QString &remote)
{
    // The order of this list decides, not the side: a local "host" with a remote "relay" gives
    // "relay", and "host" comes out only when neither side has one of the other three.
    for (const char *kind : {"relay", "srflx", "prflx", "host"}) {
        if (local == QLatin1String(kind) || remote == QLatin1String(kind))
            return QString::fromLatin1(kind);
    }
    return std::nullopt;
}

bool isInboundVideo(const ScreenStatsInput &report)
{
    if (report.type != QLatin1String("inbound-rtp"))
        return false;
    // "mediaType" is read only when "kind" is absent; a "kind" of another type or value does not
    // fall back to it.
    const QString field = report.values.contains(QStringLiteral("kind"))
                              ? QStringLiteral("kind")
                              : QStringLiteral("mediaType");
    const QVariant kind = report.values.value(field);
    return kind.typeId() == QMetaType::QString && kind.toString() == QLatin1String("video");
}

void putKnown(Json &frame, const char *key, const std::optional<std::int64_t> &value)
{
    if (value)
        frame[key] = *value;
}

} // namespace

ScreenStatsSummary summarizeScreenStats(const QList<ScreenStatsInput> &reports)
{
    // By id, a later report replacing an earlier one in its first place.
    QHash<QString, qsizetype> indexOf;
    // Pointers into `reports`, which therefore has to stay unchanged until the summary is
    // complete.
    QList<const ScreenStatsInput *> unique;
    for (const ScreenStatsInput &report : reports) {
        const auto found = indexOf.constFind(report.id);
        if (found != indexOf.constEnd()) {
            // Keeping the first place matters because the searches below take the first match: ids
            // a, b, a leave the second a ahead of b.
            unique[*found] = &report;
        } else {
            indexOf.insert(report.id, unique.size());
            unique.append(&report);
        }
    }
    const auto byId = [&](const QString &id) -> const ScreenStatsInput * {
        const auto found = indexOf.constFind(id);
        return found == indexOf.constEnd() ? nullptr : unique[*found];
    };

    ScreenStatsSummary summary;
    if (const ScreenStatsInput *pair = selectedPair(unique)) {
        // An id without a report gives null and then an empty type, so one known side is enough to
        // name the kind.
        const ScreenStatsInput *local = byId(textMember(pair->values, "localCandidateId"));
        const ScreenStatsInput *remote = byId(textMember(pair->values, "remoteCandidateId"));
        summary.pair = pairKind(local ? textMember(local->values, "candidateType") : QString(),
                                remote ? textMember(remote->values, "candidateType") : QString());
        summary.rttMs =
            rounded(times1000(statNumber(pair->values, QStringLiteral("currentRoundTripTime"))));
    }
    const auto video = std::find_if(unique.begin(), unique.end(),
                                    [](const ScreenStatsInput *r) { return isInboundVideo(*r); });
    if (video != unique.end()) {
        const QVariantMap &values = (*video)->values;
        // Decoding and processing time both divide by framesDecoded, so both stay unknown until a
        // frame has been decoded.
        summary.decodeMs = rounded(perItemMillis(values, "totalDecodeTime", "framesDecoded"));
        summary.jitterMs = rounded(times1000(statNumber(values, QStringLiteral("jitter"))));
        summary.bufferMs =
            rounded(perItemMillis(values, "jitterBufferDelay", "jitterBufferEmittedCount"));
        summary.processingMs =
            rounded(perItemMillis(values, "totalProcessingDelay", "framesDecoded"));
        summary.fps = rounded(statNumber(values, QStringLiteral("framesPerSecond")));
        summary.framesDropped = rounded(statNumber(values, QStringLiteral("framesDropped")));
    }
    return summary;
}

Json ScreenStatsSummary::toMessage() const
{
    Json frame{{"t", "stats"}};
    putKnown(frame, "rtt_ms", rttMs);
    putKnown(frame, "fps", fps);
    putKnown(frame, "jitter_ms", jitterMs);
    putKnown(frame, "decode_ms", decodeMs);
    putKnown(frame, "frames_dropped", framesDropped);
    putKnown(frame, "buffer_ms", bufferMs);
    putKnown(frame, "processing_ms", processingMs);
    // Unlike the figures, "pair" is written even when unknown, as null.
    frame["pair"] = pair ? json::fromString(*pair) : Json(nullptr);
    return frame;
}

} // namespace orvo
