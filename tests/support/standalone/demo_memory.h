#pragma once

#include "core/json_fwd.h"
#include "demo_service.h"
#include "support/fake_control_plane.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace orvo::test {

// The demo bots' memory: each bot's sources in the two scopes (private and account_shared), with
// their versions, paged 50 at a time, searched by words, and each scope's index status. Adding,
// editing and forgetting last as long as the service runs and put the scope's index through
// "queued" back to "ready" a few seconds later; a "failed" index stays so until "Retry indexing".
// What it starts with comes from the data file's "memory" block, times already filled in.
class DemoMemory {
public:
    DemoMemory(const Json &memory, DemoService::Clock clock);
    ~DemoMemory();
    DemoMemory(const DemoMemory &) = delete;
    DemoMemory &operator=(const DemoMemory &) = delete;

    // Answers /v1/computers/<bot>/memory/...; none for any other path.
    std::optional<ScriptedReply> answer(const RecordedRequest &request, const QStringList &parts);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::test
