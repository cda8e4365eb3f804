/*
 * Reads the invitees a user types and words a few calendar texts. parseInviteeList() cuts the text
 * with splitInviteeList() and hands the pieces to parseInvitee(), giving up at the first one that
 * yields no invitee. The message and label functions stand apart from that path; alertLabel()
 * builds its amounts with pluralCount().
 */
#include "services/calendar/calendar_people.h"

#include "core/patterns.h"
#include "core/text.h"

#include <QRegularExpression>

#include <cstdlib>

namespace orvo {

QStringList splitInviteeList(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\n]"));
    QStringList pieces;
    for (const QString &piece : text.split(separators)) {
        QString trimmed = text::trimmed(piece);
        if (!trimmed.isEmpty())
            pieces.append(std::move(trimmed));
    }
    return pieces;
}

std::optional<CalendarInvitee> parseInvitee(const QString &piece)
{
    // The first group is greedy, so when a piece has several bracket pairs the last one is the
    // address and the earlier ones stay in the name.
    static const QRegularExpression named =
        anchored(QStringLiteral("(.*)<([^<>]+)>"), QRegularExpression::DotMatchesEverythingOption);
    const QString trimmed = text::trimmed(piece);
    QString address = trimmed;
    QString name;
    if (const QRegularExpressionMatch match = named.match(trimmed); match.hasMatch()) {
        address = match.captured(2);
        name = match.captured(1);
    }
    address = text::trimmed(address);
    if (!isInviteeEmail(address))
        return std::nullopt;
    name = text::trimmed(name);
    // A lone quote character both starts and ends with a quote; the length check leaves it as it
    // is.
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        name = text::trimmed(name.mid(1, name.size() - 2));
    // Checked after the quotes are gone, so they do not count towards the 200. The invitee is
    // kept, only without a name.
    if (containsInvisibleCharacter(name) || name.size() > 200)
        name.clear();
    CalendarInvitee invitee;
    invitee.email = address.toLower();
    invitee.name = name;
    invitee.status = QStringLiteral("needs_action");
    invitee.managed = true;
    return invitee;
}

std::optional<QList<CalendarInvitee>> parseInviteeList(const QString &text)
{
    const QStringList pieces = splitInviteeList(text);
    if (pieces.isEmpty())
        return std::nullopt;
    QList<CalendarInvitee> invitees;
    for (const QString &piece : pieces) {
        auto invitee = parseInvitee(piece);
        // One bad piece discards the invitees already parsed, so a caller never gets a partial
        // list. Repeated addresses are not merged.
        if (!invitee)
            return std::nullopt;
        invitees.append(std::move(*invitee));
    }
    return invitees;
}

std::optional<QString> inviteBlockMessage(const std::optional<QString> &code)
{
    if (!code)
        return std::nullopt;
    static const struct {
        const char *code;
        const char *message;
    } messages[] = {
        {"no_sender", "Invitations need a bot email address."},
        {"sending_paused", "Sending email is paused."},
        {"not_organizer", "Only the organizer can change who is invited."},
        {"mac_app_update_required", "Update Orvo on your Mac to invite people to its events."},
        {"read_only", "This calendar is read-only."},
    };
    for (const auto &entry : messages) {
        if (*code == QLatin1String(entry.code))
            return QString::fromUtf8(entry.message);
    }
    // A code missing from the table still gets a sentence, so a new reason is not mistaken for
    // "not blocked".
    return QStringLiteral("Invitations aren't available for this event.");
}

QString alertLabel(int minutes, bool allDay)
{
    // Offsets count back from the start of the day: -540 is 9 hours after midnight, and 900 is 15
    // hours before it, which is 9 AM the day before.
    if (allDay && minutes == -540)
        return QStringLiteral("On the day at 9 AM");
    if (allDay && minutes == 900)
        return QStringLiteral("1 day before at 9 AM");
    // Must come before the unit tests: 0 divides evenly by 10080 and would read "0 weeks after".
    if (minutes == 0)
        return QStringLiteral("At time of event");
    const int n = std::abs(minutes);
    QString amount;
    // The largest unit that divides evenly wins, so the tests run from weeks down: 20160 gives "2
    // weeks", 1440 "1 day", and 90 stays "90 minutes".
    if (n % 10080 == 0)
        amount = pluralCount(n / 10080, QStringLiteral("week"));
    else if (n % 1440 == 0)
        amount = pluralCount(n / 1440, QStringLiteral("day"));
    else if (n % 60 == 0)
        amount = pluralCount(n / 60, QStringLiteral("hour"));
    else
        amount = pluralCount(n, QStringLiteral("minute"));
    return amount + (minutes > 0 ? QStringLiteral(" before") : QStringLiteral(" after"));
}

QString pluralCount(qint64 count, const QString &word)
{
    return QString::number(count) + u' ' + word + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace orvo
