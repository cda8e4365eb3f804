#pragma once

#include "core/json_fwd.h"
#include "demo_service.h"
#include "support/fake_control_plane.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace orvo::test {

// What the chat details' bot cards read of each demo bot: its system (packages, sources, the
// replay of an update, a reset that waits for the next restart), its mailbox and its phone
// number, with the numbers offered by area code; claims, releases and resets last as long as the
// service runs. The data file's "bot_cards" block holds what it starts with, times filled in.
class DemoBotCards {
public:
    explicit DemoBotCards(const Json &cards);
    ~DemoBotCards();
    DemoBotCards(const DemoBotCards &) = delete;
    DemoBotCards &operator=(const DemoBotCards &) = delete;

    // Answers /v1/computers/<bot>/system, /system/reset, /mailbox and /phone-number[/available];
    // none for any other path.
    std::optional<ScriptedReply> answer(const RecordedRequest &request, const QStringList &parts);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::test
