#pragma once

#include "core/json_fwd.h"
#include "support/fake_control_plane.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The account's Knowledge sources as the demo keeps them: listed, added (a file or folder of a
// bot's computer or of the shared folder), turned on and off, indexed again and removed. A source
// added, turned on or indexed again is queued, then processed, then ready a few seconds later.
namespace orvo::demo {

class DemoKnowledge {
public:
    using Clock = std::function<qint64()>;
    // The files of the file or folder (`kind`) at a path of a pool (bot id or none for the shared
    // folder), none when there is no such target.
    using FilesAt =
        std::function<std::optional<int>(const std::optional<QString> &bot, const QString &scope,
                                         const QString &path, const QString &kind)>;

    // `sources` is the data file's "knowledge_sources"; `bots` the account's bot ids.
    DemoKnowledge(const Json &sources, QStringList bots, Clock clock, FilesAt filesAt);
    ~DemoKnowledge();
    DemoKnowledge(const DemoKnowledge &) = delete;
    DemoKnowledge &operator=(const DemoKnowledge &) = delete;

    // Answers "/v1/knowledge/sources" and the routes below it; none for any other.
    std::optional<test::ScriptedReply> answer(const test::RecordedRequest &request);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::demo
