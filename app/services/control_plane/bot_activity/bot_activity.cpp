/*
 * Checks one activity entry and builds a BotActivity from it, giving up at the first broken rule.
 * Helpers read required text, optional references and the status, while fromJson adds the limits
 * that belong to each key. Absent optional values become none, but a value that is present and
 * malformed refuses the whole entry.
 */
#include "services/control_plane/bot_activity/bot_activity.h"

#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo {
namespace {

const QString kNoun = QStringLiteral("bot activity");

[[noreturn]] void invalidActivity()
{
    throw ControlPlaneException(QStringLiteral("The Orvo server returned invalid bot activity."));
}

// An empty string passes here. Callers that need content test for it themselves, and the summary
// is left free to be empty.
QString requiredString(const Json &object, const char *key)
{
    const auto text = json::stringOrNone(json::member(object, key));
    if (!text)
        invalidActivity();
    return *text;
}

// Null (or absent), or a string of at most 256 units.
std::optional<QString> optionalReference(const Json &object, const char *key)
{
    const Json &value = json::member(object, key);
    if (value.is_null())
        return std::nullopt;
    const auto text = json::stringOrNone(value);
    if (!text || text->size() > 256)
        invalidActivity();
    return text;
}

// The match is case-sensitive, so "Running" is refused. A status the server gains must be added
// here too, or fromJson refuses each entry that carries it.
bool isStatus(const QString &status)
{
    static const QStringList statuses = {QStringLiteral("pending"),   QStringLiteral("running"),
                                         QStringLiteral("completed"), QStringLiteral("failed"),
                                         QStringLiteral("cancelled"), QStringLiteral("uncertain")};
    return statuses.contains(status);
}

} // namespace

BotActivity BotActivity::fromJson(const Json &value)
{
    const Json object = reply::memoryObject(value, kNoun);
    BotActivity activity;
    activity.id = requiredString(object, "id");
    // size() counts UTF-16 code units, so a character outside the basic plane, such as most emoji,
    // uses two of the 256.
    if (text::isBlank(activity.id) || activity.id.size() > 256)
        invalidActivity();
    activity.botId = requiredString(object, "bot_id");
    if (activity.botId.isEmpty())
        invalidActivity();
    // Checked but not stored: any text of 1 to 64 units passes, whatever it says.
    const QString kind = requiredString(object, "kind");
    if (kind.isEmpty() || kind.size() > 64)
        invalidActivity();
    const QString title = requiredString(object, "title");
    if (title.size() > 512 || text::isBlank(title))
        invalidActivity();
    // The limit above applies before trimming: 510 letters with 3 spaces around them make 513
    // units and are refused.
    activity.title = text::trimmed(title);
    activity.summary = requiredString(object, "summary");
    if (activity.summary.size() > 4096)
        invalidActivity();
    activity.status = requiredString(object, "status");
    if (!isStatus(activity.status))
        invalidActivity();
    const auto occurredAt = reply::activityTimestamp(json::member(object, "occurred_at"));
    if (!occurredAt)
        invalidActivity();
    activity.occurredAt = *occurredAt;
    const Json &scheduledFor = json::member(object, "scheduled_for");
    if (!scheduledFor.is_null()) {
        // An unreadable time must fail here; left as none, it would look like an activity that was
        // not scheduled.
        activity.scheduledFor = reply::activityTimestamp(scheduledFor);
        if (!activity.scheduledFor)
            invalidActivity();
    }
    // An empty reference stays a set, empty string and does not become none.
    activity.runId = optionalReference(object, "run_id");
    activity.scheduleId = optionalReference(object, "schedule_id");
    return activity;
}

} // namespace orvo
