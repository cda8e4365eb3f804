#pragma once

#include "core/json.h"
#include "support/fake_control_plane.h"

#include <memory>
#include <optional>

// The demo user's account profile, seeded from the data file's fixed GET reply and kept in
// memory: a PATCH changes the parts it names, checked by the rules the server keeps, and answers
// with the whole profile. Changes last until the demo stops.
namespace orvo::demo {

class DemoAccountProfile {
public:
    explicit DemoAccountProfile(Json profile);
    ~DemoAccountProfile();
    DemoAccountProfile(const DemoAccountProfile &) = delete;
    DemoAccountProfile &operator=(const DemoAccountProfile &) = delete;

    // Answers GET and PATCH of /v1/account/profile; none for any other.
    std::optional<test::ScriptedReply> answer(const test::RecordedRequest &request);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::demo
