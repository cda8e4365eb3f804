// The home's teammate operations, carried out by its teammates feature (teammates/).
#include "ui/home/home_state.h"

namespace orvo {

// Passes back the feature's own task without a coroutine here, so completion and errors reach the
// caller directly.
QCoro::Task<> OrvoHomeState::createBot(std::optional<Bot> edited)
{
    return teammates.createBot(std::move(edited));
}

// The caller's guard is handed on and not captured anew, so it still stands for the session in
// which the caller began.
QCoro::Task<> OrvoHomeState::createServerBot(Bot bot, std::optional<QString> profileId,
                                             std::optional<QString> effort, bool effortChosen,
                                             SessionGuard guard)
{
    return teammates.createServerBot(std::move(bot), std::move(profileId), std::move(effort),
                                     effortChosen, std::move(guard));
}

QCoro::Task<> OrvoHomeState::deleteBot(BotPtr bot)
{
    return teammates.deleteBot(std::move(bot));
}

} // namespace orvo
