// runs::eventPageOfReply: the run-event page read field by field with the On-Demand parser, by
// the rules of runs::eventPage and AgentRunEvent::fromJson. Each event's "data_json" is built as
// a document, since the records keep it as one.
#include "services/control_plane/runs/agent_runs.h"

#include "core/instant_text.h"
#include "services/control_plane/gateway/on_demand_reply.h"

namespace orvo {
namespace {

namespace od = simdjson::ondemand;
using json::StringRead;

// Nesting levels of the page (the top object is level 1).
constexpr int kEventListLevel = 2;
constexpr int kEventFieldLevel = kEventListLevel + 2;

// runs::timestamp of a value read in place.
std::optional<Instant> runTimestampOf(od::value &value)
{
    const od::json_type type = value.type().value();
    if (type == od::json_type::number) {
        const auto millis = time::secondsToMillis(json::numberOf(value));
        if (!millis)
            return std::nullopt;
        return Instant::fromMillis(*millis, true);
    }
    if (type == od::json_type::string)
        return parseIso8601Utf8(json::stringOf(value));
    json::skipValue(value, kEventFieldLevel);
    return std::nullopt;
}

// One event; none when it breaks a rule. The last value of a key counts.
std::optional<AgentRunEvent> readRunEvent(od::value entry)
{
    AgentRunEvent event;
    std::optional<std::int64_t> seq;
    bool eventTypeRead = false;
    std::optional<Instant> createdAt;
    const auto readMember = [&](std::string_view key, od::value value) {
        std::string_view text;
        if (key == "seq") {
            seq = reply::int64OnDemand(value, kEventFieldLevel);
        } else if (key == "event_type") {
            eventTypeRead =
                json::readStringOrNull(value, kEventFieldLevel, text) == StringRead::string &&
                !text.empty();
            if (eventTypeRead)
                event.eventType = json::toQString(text);
        } else if (key == "data_json") {
            event.dataJson.reset();
            if (value.type().value() == od::json_type::object)
                event.dataJson =
                    std::make_shared<const Json>(json::readValue(value, kEventFieldLevel));
            else
                json::skipValue(value, kEventFieldLevel);
        } else if (key == "created_at") {
            createdAt = runTimestampOf(value);
        } else if (key == "addressable") {
            event.addressable = reply::boolOnDemand(value, kEventFieldLevel);
        } else {
            json::skipValue(value, kEventFieldLevel);
        }
    };
    if (!reply::forEachMember(entry, kEventListLevel + 1, readMember))
        return std::nullopt;
    if (!seq || *seq < 1 || !eventTypeRead || !event.dataJson || !createdAt)
        return std::nullopt;
    event.seq = *seq;
    event.createdAt = *createdAt;
    return event;
}

// The events as read, and the sentence of the page's own fault, if any.
struct EventPageRead {
    QList<AgentRunEvent> events;
    std::optional<QString> failure;
};

EventPageRead readEventPage(od::object top)
{
    EventPageRead read;
    read.failure = QStringLiteral("The Orvo server returned invalid run events.");
    reply::forEachMember(top, [&](std::string_view key, od::value value) {
        if (key != "events") {
            json::skipValue(value, kEventListLevel);
            return;
        }
        read.events.clear();
        if (value.type().value() != od::json_type::array) {
            json::skipValue(value, kEventListLevel);
            read.failure = QStringLiteral("The Orvo server returned invalid run events.");
            return;
        }
        read.failure.reset();
        od::array events = value.get_array().value();
        for (auto entry : events) {
            // After the first bad event the rest is only checked.
            if (read.failure) {
                json::skipValue(entry.value(), kEventListLevel + 1);
            } else if (auto event = readRunEvent(entry.value())) {
                read.events.append(std::move(*event));
            } else {
                read.failure = QStringLiteral("The Orvo server returned an invalid run event.");
                read.events.clear();
            }
        }
    });
    return read;
}

} // namespace

QList<AgentRunEvent> runs::eventPageOfReply(const QByteArray &body)
{
    EventPageRead read = reply::readObjectOnDemand(body, &readEventPage);
    if (read.failure)
        throw ControlPlaneException(*read.failure);
    return std::move(read.events);
}

} // namespace orvo
