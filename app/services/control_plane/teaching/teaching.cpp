/*
 * Converts teaching sessions, their steps, list summaries and saved skills between the server's
 * JSON and plain structs. A fromJson wraps its value in a RecordReader whose label names the
 * record in errors, then pulls out the fields one by one; sessions and skills hand their nested
 * steps to the step readers. The toJson methods write the same keys back. Event objects are
 * checked only for being objects and otherwise pass through unread.
 */
#include "services/control_plane/teaching/teaching.h"

#include "core/json.h"
#include "models/record_json.h"
#include "services/control_plane/gateway/record_reader.h"

namespace orvo {
namespace {

using reply::RecordReader;

// Bounds the step lists of sessions and skills as well as the count in a summary, so a summary
// cannot announce more steps than a session may hold.
constexpr std::size_t kMaxSteps = 200;

std::shared_ptr<const Json> eventList(const RecordReader &read)
{
    // The number of events is deliberately left unbounded here, unlike the number of steps.
    const Json &events = read.list("events", std::numeric_limits<std::size_t>::max());
    for (const Json &event : events)
        read.require(event.is_object());
    // The list is copied out of the reply, so it stays valid after the reply is gone. Copies of a
    // step share this one constant list.
    return std::make_shared<const Json>(events);
}

Json teachingEventsJson(const std::shared_ptr<const Json> &events)
{
    // A default-constructed step has null events; it is written as an empty list, which eventList
    // accepts when read back.
    return events ? *events : Json::array();
}

template <typename Entry> Json teachingListJson(const QList<Entry> &entries)
{
    Json list = Json::array();
    for (const Entry &entry : entries)
        list.push_back(entry.toJson());
    return list;
}

} // namespace

TeachingStep TeachingStep::fromJson(const Json &value)
{
    const RecordReader read(value, QStringLiteral("teaching step"));
    TeachingStep step;
    step.id = read.lowerUuid("id");
    // Step numbers and sequences start at 1, so a zero is rejected.
    step.stepNumber = read.integer("step_number", 1);
    step.sourceSequence = read.integer("source_sequence", 1);
    step.events = eventList(read);
    step.explanation = read.optionalString("explanation");
    return step;
}

Json TeachingStep::toJson() const
{
    return Json{{"id", json::fromString(id)},
                {"step_number", stepNumber},
                {"source_sequence", sourceSequence},
                {"events", teachingEventsJson(events)},
                {"explanation", records::stringOrNull(explanation)}};
}

// A paused session still counts as active; "review" and "saved" do not.
bool TeachingSession::isActive() const
{
    return state == QLatin1String("recording") || state == QLatin1String("paused");
}

// Only the state differs in the copy. The new state is not compared with the accepted four, as
// that check is part of fromJson.
TeachingSession TeachingSession::copyWith(const QString &newState) const
{
    TeachingSession copy = *this;
    copy.state = newState;
    return copy;
}

TeachingSession TeachingSession::fromJson(const Json &value)
{
    const RecordReader read(value, QStringLiteral("teaching session"));
    TeachingSession session;
    session.id = read.lowerUuid("id");
    session.botId = read.string("bot_id");
    session.state = read.among("state", {QStringLiteral("recording"), QStringLiteral("paused"),
                                         QStringLiteral("review"), QStringLiteral("saved")});
    session.leaseGeneration = read.integer("lease_generation", 1);
    const Json &steps = read.list("steps", kMaxSteps);
    session.captureOverflow = read.optionalBoolean("capture_overflow", false);
    // One bad step rejects the whole session, so a session is never returned with steps left out.
    for (const Json &entry : steps)
        session.steps.append(TeachingStep::fromJson(entry));
    return session;
}

Json TeachingSession::toJson() const
{
    return Json{{"id", json::fromString(id)},       {"bot_id", json::fromString(botId)},
                {"state", json::fromString(state)}, {"lease_generation", leaseGeneration},
                {"steps", teachingListJson(steps)}, {"capture_overflow", captureOverflow}};
}

TeachingSessionSummary TeachingSessionSummary::fromJson(const Json &value)
{
    const RecordReader read(value, QStringLiteral("teaching-session list"));
    TeachingSessionSummary summary;
    summary.id = read.lowerUuid("id");
    summary.botId = read.nonEmptyString("bot_id");
    // "saved" is not accepted here, though a full session may have it: an entry in that state is
    // an error, not something to skip.
    summary.state = read.among(
        "state", {QStringLiteral("recording"), QStringLiteral("paused"), QStringLiteral("review")});
    summary.leaseGeneration = read.integer("lease_generation", 1);
    summary.stepCount = read.integer("step_count", 0, kMaxSteps);
    // The value is not kept, since a summary has no field for it, but a malformed one still
    // rejects the entry.
    read.optionalBoolean("capture_overflow", false);
    return summary;
}

Json TeachingSessionSummary::toJson() const
{
    return Json{{"id", json::fromString(id)},
                {"bot_id", json::fromString(botId)},
                {"state", json::fromString(state)},
                {"lease_generation", leaseGeneration},
                {"step_count", stepCount}};
}

TeachingSkillStep TeachingSkillStep::fromJson(const Json &value)
{
    // Uses the same label as the skill itself, so a bad step and a bad skill give the same error.
    const RecordReader read(value, QStringLiteral("saved skill"));
    TeachingSkillStep step;
    step.stepNumber = read.integer("step_number", 1);
    step.events = eventList(read);
    step.explanation = read.optionalString("explanation");
    return step;
}

Json TeachingSkillStep::toJson() const
{
    return Json{{"step_number", stepNumber},
                {"events", teachingEventsJson(events)},
                {"explanation", records::stringOrNull(explanation)}};
}

TeachingSkill TeachingSkill::fromJson(const Json &value)
{
    const RecordReader read(value, QStringLiteral("saved skill"));
    TeachingSkill skill;
    skill.id = read.lowerUuid("id");
    skill.botId = read.string("bot_id");
    skill.name = read.string("name");
    skill.instructions = read.string("instructions");
    // The steps sit one level down, so a second reader with the same label is opened on the nested
    // object.
    const RecordReader demonstration(read.object("demonstration"), QStringLiteral("saved skill"));
    // The kind is not stored: just this one value is accepted, and toJson writes it back as a
    // constant.
    demonstration.require(demonstration["kind"] == "human_input_example");
    for (const Json &entry : demonstration.list("steps", kMaxSteps))
        skill.steps.append(TeachingSkillStep::fromJson(entry));
    return skill;
}

Json TeachingSkill::toJson() const
{
    return Json{{"id", json::fromString(id)},
                {"bot_id", json::fromString(botId)},
                {"name", json::fromString(name)},
                {"instructions", json::fromString(instructions)},
                {"demonstration",
                 Json{{"kind", "human_input_example"}, {"steps", teachingListJson(steps)}}}};
}

} // namespace orvo
