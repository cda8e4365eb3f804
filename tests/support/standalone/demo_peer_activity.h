#pragma once

#include "core/json_fwd.h"
#include "support/fake_control_plane.h"

#include <memory>
#include <optional>

namespace orvo::test {

// What the demo's bots said to each other and handed each other to do: the lists of
// `/v1/computers/{bot}/peer-messages` and `/peer-handoffs`, read after a sequence in pages, from
// the data file's `peer_activity` block (its times already written out).
class DemoPeerActivity {
public:
    explicit DemoPeerActivity(const Json &block);
    ~DemoPeerActivity();
    DemoPeerActivity(const DemoPeerActivity &) = delete;
    DemoPeerActivity &operator=(const DemoPeerActivity &) = delete;

    // None for any other route.
    std::optional<ScriptedReply> answer(const RecordedRequest &request);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::test
