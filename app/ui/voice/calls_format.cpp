/*
 * Turns a call's length, times and status strings into the text shown for it, in functions that
 * keep no state. The formatters share a digit padder and a conversion to local time, while
 * callTitle ranks what is known about a call: first a phone call's unanswered outcome, then its
 * live state, then the status of the session. An unknown status string falls through to a general
 * title.
 */
#include "ui/voice/calls_format.h"

#include <QDateTime>

namespace orvo::calls_format {
namespace {

// Pads to two digits but never cuts: 7 gives "07" and 100 gives "100", so very long calls keep all
// their hours.
QString twoDigits(std::int64_t value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QDateTime localTime(Instant at)
{
    return QDateTime::fromMSecsSinceEpoch(at.millis(), Qt::UTC).toLocalTime();
}

bool isSettled(const QString &status)
{
    return status == u"ended" || status == u"completed" || status == u"cancelled" ||
           status == u"expired" || status == u"revoked";
}

// The outcome of a phone call that did not get through, or none.
std::optional<QString> unansweredTitle(const QString &callStatus)
{
    if (callStatus == u"no_answer")
        return QStringLiteral("No answer");
    if (callStatus == u"busy")
        return QStringLiteral("Busy or declined");
    if (callStatus == u"carrier_error")
        return QStringLiteral("Carrier could not connect");
    return std::nullopt;
}

} // namespace

QString formatDuration(std::int64_t seconds)
{
    // 3725 seconds split into 1, 2 and 5 and read "01:02:05"; 125 seconds split into 0, 2 and 5
    // and read "02:05".
    const std::int64_t hours = seconds / 3600;
    const std::int64_t minutes = (seconds % 3600) / 60;
    const std::int64_t rest = seconds % 60;
    if (hours == 0)
        return twoDigits(minutes) + QLatin1Char(':') + twoDigits(rest);
    return twoDigits(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') +
           twoDigits(rest);
}

QString formatTimestamp(Instant at)
{
    const QDateTime local = localTime(at);
    const QDate date = local.date();
    const QTime time = local.time();
    return twoDigits(date.month()) + QLatin1Char('/') + twoDigits(date.day()) + QLatin1Char('/') +
           QString::number(date.year()) + QStringLiteral(" · ") + twoDigits(time.hour()) +
           QLatin1Char(':') + twoDigits(time.minute());
}

QString formatClock(Instant at)
{
    const QTime time = localTime(at).time();
    // Hours 0 and 12 both leave a remainder of 0 and show as 12, so 00:05 reads "12:05 AM" and
    // 13:07 reads "1:07 PM".
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QString::number(hour) + QLatin1Char(':') + twoDigits(time.minute()) +
           (time.hour() < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
}

QString friendlyStatus(const QString &status)
{
    if (status == u"active" || status == u"connecting")
        return QStringLiteral("Call in progress");
    if (status == u"ended" || status == u"completed" || status == u"revoked")
        return QStringLiteral("Call ended");
    if (status == u"failed")
        return QStringLiteral("Call did not connect");
    if (status == u"expired")
        return QStringLiteral("Call timed out");
    if (status == u"cancelled")
        return QStringLiteral("Call cancelled");
    return QStringLiteral("Voice call");
}

QString callTitle(const BotVoiceSessionHistory &call)
{
    if (call.kind != u"phone")
        return friendlyStatus(call.status);
    const QString callStatus = call.callStatus.value_or(QString());
    if (const std::optional<QString> unanswered = unansweredTitle(callStatus))
        return *unanswered;
    // A settled session skips the phone's live states, so a call that ended with "active" as its
    // last phone status reads "Call ended", not "Connected".
    if (!isSettled(call.status)) {
        if (callStatus == u"dialing")
            return QStringLiteral("Calling");
        if (callStatus == u"ringing")
            return QStringLiteral("Ringing");
        if (callStatus == u"active")
            return QStringLiteral("Connected");
        if (callStatus == u"failed")
            return QStringLiteral("Call did not connect");
    }
    return friendlyStatus(call.status);
}

} // namespace orvo::calls_format
