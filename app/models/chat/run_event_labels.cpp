/*
 * Turns loosely typed server values into short display texts and into yes-or-no answers about ids.
 * The two label functions share one path: take the value if it is a string, use the fallback if it
 * is not or is blank, then trim and cut. The id checks take the same first step and then need the
 * whole text to match, so a value of another type gives false.
 */
#include "models/chat/run_event_labels.h"

#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"

namespace orvo {
namespace {

const QString kEllipsis = QStringLiteral("…");

// The trimmed text, or its first `limit - 3` units and "…" when it is longer than `limit`.
QString trimmedAndCut(const QString &text, qsizetype limit)
{
    const QString trimmed = text::trimmed(text);
    if (trimmed.size() <= limit)
        return trimmed;
    // The ellipsis is a single unit, so a limit of 128 gives at most 125 + 1 = 126 units.
    return text::cutToUnits(trimmed, limit - 3) + kEllipsis;
}

QString labelOr(const Json &value, qsizetype limit, const QString &fallback)
{
    const std::optional<QString> text = json::stringOrNone(value);
    if (!text || text::isBlank(*text))
        return fallback;
    return trimmedAndCut(*text, limit);
}

bool matches(const QRegularExpression &pattern, const Json &value)
{
    const std::optional<QString> text = json::stringOrNone(value);
    return text && fullMatch(pattern, *text);
}

} // namespace

QString humanizePeerStatus(const QString &status)
{
    if (status == u"completed" || status == u"failed" || status == u"cancelled")
        return status;
    if (status == u"unknown" || status == u"needs_reconciliation")
        return QStringLiteral("outcome unknown");
    // A status not listed above becomes a neutral word, so raw server text does not reach the
    // label.
    return QStringLiteral("updated");
}

QString safePeerLabel(const Json &value)
{
    return labelOr(value, 128, QStringLiteral("another teammate"));
}

QString safeCallReportSummary(const Json &value)
{
    return labelOr(value, 200, QStringLiteral("Phone call ended"));
}

bool isPeerMessageId(const Json &value)
{
    // Static, so the pattern is built once, on the first call.
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-8][0-9a-fA-F]{3}-[89abAB][0-9a-"
                                "fA-F]{3}-[0-9a-fA-F]{12}"));
    return matches(pattern, value);
}

bool isPeerBotId(const Json &value)
{
    // One letter or digit and up to 62 more characters make 1 to 63 in all; a leading dot, dash or
    // underscore does not match.
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]{0,62}"));
    return matches(pattern, value);
}

QString replyNotificationBody(const QString &reply)
{
    constexpr qsizetype kBodyUnits = 140;
    const QString body = text::trimmed(text::collapseWhiteSpace(reply));
    if (body.size() <= kBodyUnits)
        return body;
    // The ellipsis comes on top of the limit here: a reply of 150 units becomes at most 140 + 1 =
    // 141.
    return text::cutToUnits(body, kBodyUnits) + kEllipsis;
}

} // namespace orvo
