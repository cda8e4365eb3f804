#pragma once

#include "core/json_fwd.h"
#include "support/fake_control_plane.h"

#include <memory>
#include <optional>

namespace orvo::test {

// The demo account's settings behind a chat's details: each bot's model profile and reasoning
// effort, its teaching sessions (explanations, step removal and saving as a skill) and its saved
// skills (read and deleted). Changes last as long as the service runs. What it starts with comes
// from the data file's "details" block; the catalogue is the file's "/v1/model-profiles" reply.
class DemoDetails {
public:
    explicit DemoDetails(const Json &data);
    ~DemoDetails();
    DemoDetails(const DemoDetails &) = delete;
    DemoDetails &operator=(const DemoDetails &) = delete;

    // Answers the model-profile, teaching-session and skill routes; none for any other.
    std::optional<ScriptedReply> answer(const RecordedRequest &request);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::test
