#pragma once

#include "core/json_fwd.h"
#include "support/fake_control_plane.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo::test {

// The demo account's calendar service: connections and their calendars, events listed over any
// range of at most 31 days in pages, repeating series expanded into one event per occurrence, and
// the writes a real service takes (creations idempotent by operation id, updates and deletes
// checked against the event's version, series split from an occurrence on, connections added and
// removed, invitations approved and sent again). Everything it starts with comes from the data
// file's "calendar" block; its times count from the local day on which the service started.
class DemoCalendar {
public:
    using Clock = std::function<qint64()>;

    // `data` is the whole data file: the block "calendar", the bots (who may send invitations)
    // and the contacts of the "/v1/contacts" reply (the invitee suggestions).
    DemoCalendar(const Json &data, Clock clock);
    ~DemoCalendar();
    DemoCalendar(const DemoCalendar &) = delete;
    DemoCalendar &operator=(const DemoCalendar &) = delete;

    // Answers the "/v1/calendar/..." routes; none for any other.
    std::optional<ScriptedReply> answer(const RecordedRequest &request);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::test
