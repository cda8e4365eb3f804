/*
 * Turns peer activity records into the wording a view shows: clock times, the state of a hand-off,
 * why it waits and what came of it. The functions keep no state and compare statuses as exact
 * strings, so an unfamiliar status falls through to a neutral text. What a hand-off reports back
 * is JSON that may be absent or of another shape, and its type is tested before an entry is read.
 */
#include "ui/peer_activity/peer_activity_texts.h"

#include "core/json.h"

#include <QDate>
#include <QTime>

namespace orvo::peer_activity_texts {

QString activityTime(const Instant &time)
{
    const QTime local = time.toLocal().time();
    // Both midnight and noon leave 0 after `% 12` and are shown as 12: 0:05 becomes "12:05", while
    // 21:05 becomes "9:05".
    const int hour = local.hour() % 12 == 0 ? 12 : local.hour() % 12;
    return QString::number(hour) + QLatin1Char(':') +
           QStringLiteral("%1").arg(local.minute(), 2, 10, QLatin1Char('0'));
}

QString fullTime(const Instant &time)
{
    const Instant local = time.toLocal();
    const QDate date = local.date();
    const QTime clock = local.time();
    // `%` keeps the sign in C++, so a negative count would leave a negative remainder; adding 1000
    // and reducing again turns -1 into 999.
    const std::int64_t micros = ((local.micros() % 1000) + 1000) % 1000;
    QString text = QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
                       .arg(date.year(), 4, 10, QLatin1Char('0'))
                       .arg(date.month(), 2, 10, QLatin1Char('0'))
                       .arg(date.day(), 2, 10, QLatin1Char('0'))
                       .arg(clock.hour(), 2, 10, QLatin1Char('0'))
                       .arg(clock.minute(), 2, 10, QLatin1Char('0'))
                       .arg(clock.second(), 2, 10, QLatin1Char('0'))
                       .arg(clock.msec(), 3, 10, QLatin1Char('0'));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QString handoffStatus(const QString &status, const std::optional<QString> &pendingReason)
{
    // An empty optional never equals "busy", so a missing reason gives plain "Waiting".
    if (status == u"pending_peer")
        return pendingReason == u"busy" ? QStringLiteral("Waiting · busy")
                                        : QStringLiteral("Waiting");
    if (status == u"queued")
        return QStringLiteral("Queued");
    if (status == u"running")
        return QStringLiteral("In progress");
    if (status == u"completed")
        return QStringLiteral("Completed");
    if (status == u"failed")
        return QStringLiteral("Failed");
    if (status == u"cancelled")
        return QStringLiteral("Cancelled");
    if (status == u"needs_reconciliation")
        return QStringLiteral("Outcome unknown");
    return QStringLiteral("Status unavailable");
}

std::optional<QString> pendingLabel(const QString &status,
                                    const std::optional<QString> &pendingReason)
{
    if (status != u"pending_peer" || !pendingReason)
        return std::nullopt;
    if (*pendingReason == u"busy")
        return QStringLiteral("Waiting for this teammate to finish its current task.");
    if (*pendingReason == u"unavailable")
        return QStringLiteral("Waiting for this teammate’s computer to become available.");
    return QStringLiteral("Waiting for this teammate to accept the task.");
}

namespace {

// Gives an empty string when there is no result object or no text status, so callers can compare
// without a test of their own.
QString resultStatus(const PeerHandoffRecord &handoff)
{
    if (!handoff.result || !handoff.result->is_object())
        return QString();
    return json::stringOrNone(json::member(*handoff.result, "status")).value_or(QString());
}

} // namespace

bool outcomeUnknown(const PeerHandoffRecord &handoff)
{
    // Either the hand-off or the result it carries can say that the outcome is unknown; one of
    // them is enough.
    return handoff.status == u"needs_reconciliation" || resultStatus(handoff) == u"unknown";
}

std::optional<QString> resultText(const PeerHandoffRecord &handoff)
{
    if (!handoff.result || !handoff.result->is_object())
        return std::nullopt;
    const std::optional<QString> result =
        json::stringOrNone(json::member(*handoff.result, "result"));
    // Trimming serves the test alone; the text is returned with its own blanks and line breaks.
    if (result && !result->trimmed().isEmpty())
        return *result;
    const QString status = resultStatus(handoff);
    if (status == u"unknown")
        return QStringLiteral(
            "The task may have changed the computer. Its outcome is unknown; it was not retried.");
    if (status == u"failed")
        return QStringLiteral("The delegated task failed.");
    if (status == u"cancelled")
        return QStringLiteral("The delegated task was cancelled.");
    return QStringLiteral("The delegated task completed.");
}

QString handoffFooter(const PeerHandoffRecord &handoff)
{
    return fullTime(handoff.createdAt) + QStringLiteral(" · ") + handoff.id.left(8);
}

} // namespace orvo::peer_activity_texts
