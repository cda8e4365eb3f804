/*
 * Converts the control plane's JSON for runs, run events and run questions into typed values, and
 * checks run ids before they go into a path. Each fromJson reads its members in turn and throws at
 * the first one that does not fit, so callers never receive a half-filled record. Runs and events
 * share the timestamp reader, and eventPage applies the event reader to each entry of a page.
 */
#include "services/control_plane/runs/agent_runs.h"

#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

#include <array>
#include <utility>

namespace orvo {
namespace {

// Serves both directions of the name mapping. A new status needs a row here and a larger array
// size; without a row its name comes out empty and a run reported with it is rejected.
constexpr std::array<std::pair<AgentRunStatus, const char *>, 8> kStatusNames = {{
    {AgentRunStatus::queued, "queued"},
    {AgentRunStatus::running, "running"},
    {AgentRunStatus::waitingForChild, "waiting_for_child"},
    {AgentRunStatus::needsReconciliation, "needs_reconciliation"},
    {AgentRunStatus::completed, "completed"},
    {AgentRunStatus::failed, "failed"},
    {AgentRunStatus::cancelled, "cancelled"},
    {AgentRunStatus::closedUncertain, "closed_uncertain"},
}};

// Counted in UTF-16 code units, as QString::size does, so a character outside the basic plane uses
// two.
constexpr int kQuestionMaxUnits = 4096;
constexpr int kQuestionMaxOptions = 10;

// A string member that is a UUID, lower-cased; none otherwise.
std::optional<QString> lowerUuid(const Json &value)
{
    const auto text = json::stringOrNone(value);
    if (!text || !isUuid(*text))
        return std::nullopt;
    return text->toLower();
}

} // namespace

// A null string means the status has no row in the table.
QString agentRunStatusName(AgentRunStatus status)
{
    for (const auto &[value, name] : kStatusNames) {
        if (value == status)
            return QString::fromLatin1(name);
    }
    return {};
}

// The match is exact and case-sensitive: "running" is found, "Running" is not.
std::optional<AgentRunStatus> agentRunStatusNamed(const QString &name)
{
    for (const auto &[value, text] : kStatusNames) {
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

// needsReconciliation is not active, yet not settled either; callers that must tell it from a
// finished run have to ask needsReconciliation().
bool AgentRun::isActive() const
{
    return status == AgentRunStatus::queued || status == AgentRunStatus::running ||
           status == AgentRunStatus::waitingForChild;
}

AgentRun AgentRun::fromJson(const Json &value)
{
    // Throws on every call, which is why the optionals below are dereferenced right after their
    // checks.
    const auto fail = [] {
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid agent run."));
    };
    if (!value.is_object())
        fail();
    AgentRun run;
    const auto id = lowerUuid(json::member(value, "id"));
    if (!id)
        fail();
    run.id = *id;
    const auto botId = json::stringOrNone(json::member(value, "bot_id"));
    if (!botId)
        fail();
    run.botId = *botId;
    const auto conversationId = json::stringOrNone(json::member(value, "conversation_id"));
    if (!conversationId || conversationId->isEmpty())
        fail();
    run.conversationId = *conversationId;
    const auto statusName = json::stringOrNone(json::member(value, "status"));
    // A missing or non-string status and an unknown name both end up as none and fail the same
    // way.
    const auto status = statusName ? agentRunStatusNamed(*statusName) : std::nullopt;
    if (!status)
        fail();
    run.status = *status;
    const auto createdAt = runs::timestamp(json::member(value, "created_at"));
    if (!createdAt)
        fail();
    run.createdAt = *createdAt;
    return run;
}

// The static object gives a default-constructed event something to refer to. Otherwise the
// reference points into the event's shared JSON, so it must not outlive the last event holding
// that JSON.
const Json &AgentRunEvent::data() const
{
    static const Json empty = Json::object();
    return dataJson ? *dataJson : empty;
}

AgentRunEvent AgentRunEvent::fromJson(const Json &value)
{
    const auto fail = [] {
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid run event."));
    };
    if (!value.is_object())
        fail();
    AgentRunEvent event;
    const auto seq = json::toInt64(json::member(value, "seq"));
    if (!seq || *seq < 1)
        fail();
    event.seq = *seq;
    const auto eventType = json::stringOrNone(json::member(value, "event_type"));
    if (!eventType || eventType->isEmpty())
        fail();
    event.eventType = *eventType;
    const Json &data = json::member(value, "data_json");
    if (!data.is_object())
        fail();
    // Copies the object out of the reply, so the event stays valid after the reply is gone; copies
    // of the event then share this one object.
    event.dataJson = std::make_shared<const Json>(data);
    const auto createdAt = runs::timestamp(json::member(value, "created_at"));
    if (!createdAt)
        fail();
    event.createdAt = *createdAt;
    // The one lenient member: anything but a boolean leaves the field at none instead of failing
    // the event.
    const Json &addressable = json::member(value, "addressable");
    if (addressable.is_boolean())
        event.addressable = addressable.get<bool>();
    return event;
}

RunQuestion RunQuestion::fromJson(const Json &value)
{
    if (!value.is_object())
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned invalid run question."));
    const auto fail = [] {
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid question."));
    };
    RunQuestion question;
    const Json &questionId = json::member(value, "question_id");
    // The fallback to "id" applies just when "question_id" reads as null. A question_id that is
    // present but malformed fails, even if "id" is valid.
    const auto id = lowerUuid(questionId.is_null() ? json::member(value, "id") : questionId);
    if (!id)
        fail();
    question.id = *id;
    const auto runId = lowerUuid(json::member(value, "run_id"));
    if (!runId)
        fail();
    question.runId = *runId;
    const auto text = json::stringOrNone(json::member(value, "question"));
    // A text of exactly 4096 units passes and one of 4097 fails; it is never shortened.
    if (!text || text->isEmpty() || text->size() > kQuestionMaxUnits)
        fail();
    question.question = *text;
    const Json &options = json::member(value, "options");
    // An empty list is accepted and leaves the question without options, but the member has to be
    // an array.
    if (!options.is_array() || options.size() > kQuestionMaxOptions)
        fail();
    for (const Json &entry : options) {
        const auto option = json::stringOrNone(entry);
        if (!option || option->isEmpty())
            fail();
        question.options.append(*option);
    }
    return question;
}

namespace runs {

// Returns none rather than throwing, so each caller can fail with its own sentence. A number such
// as 1700000000.25 becomes 1700000000250 milliseconds.
std::optional<Instant> timestamp(const Json &value)
{
    if (value.is_number()) {
        const auto millis = time::secondsToMillis(value);
        if (!millis)
            return std::nullopt;
        return Instant::fromMillis(*millis, true);
    }
    if (value.is_string())
        return Instant::parseIso8601(json::toQString(value));
    return std::nullopt;
}

// One bad entry throws away the events already parsed. An empty list gives an empty page, and
// sequence numbers are not compared between entries, so gaps or repeats pass through.
QList<AgentRunEvent> eventPage(const Json &reply)
{
    const Json &events = json::member(reply, "events");
    if (!events.is_array())
        throw ControlPlaneException(QStringLiteral("The Orvo server returned invalid run events."));
    QList<AgentRunEvent> parsed;
    parsed.reserve(static_cast<qsizetype>(events.size()));
    for (const Json &entry : events)
        parsed.append(AgentRunEvent::fromJson(entry));
    return parsed;
}

// Returns just the lower-cased id, not a whole path; the caller adds the segments around it.
QString runPath(const QString &runId)
{
    if (!isUuid(runId))
        throw ControlPlaneException(QStringLiteral("This run ID is invalid."));
    return runId.toLower();
}

} // namespace runs
} // namespace orvo
