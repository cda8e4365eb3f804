/*
 * Fills the chat panel's four computer callbacks with calls into the home's computers. The
 * callbacks hold the home through a QPointer, so one that outlives it completes without doing
 * anything.
 */
#include "ui/home/computers/home_computer_bindings.h"

#include "ui/chat/chat_panel_inputs.h"
#include "ui/home/home_state.h"

#include <QPointer>

namespace orvo {
namespace {

enum class ComputerButtonStep { open, provision, start, refresh };

// A named coroutine with by-value parameters: its frame owns its copies, whereas a lambda
// coroutine's captures would die with the callback while the step is still running.
QCoro::Task<> computerStepThrough(QPointer<OrvoHomeState> home, ComputerButtonStep step, Bot bot)
{
    if (!home)
        co_return;
    HomeComputers &computers = home->computers;
    QCoro::Task<> running =
        step == ComputerButtonStep::open        ? computers.openDesktop(bot.id)
        : step == ComputerButtonStep::provision ? computers.provisionComputer(bot)
        : step == ComputerButtonStep::start     ? computers.changeComputerState(bot.id)
                                                : computers.refreshComputer(bot.id);
    co_await std::move(running);
}

} // namespace

void bindComputerActions(OrvoHomeState &home, ChatPanelInputs &inputs)
{
    if (!inputs.recipient)
        return;
    const QPointer<OrvoHomeState> owner(&home);
    // Copied now, so later changes to the inputs' recipient do not redirect these callbacks.
    const Bot bot = *inputs.recipient;
    const auto bind = [owner, bot](ComputerButtonStep step) {
        return [owner, bot, step] { return computerStepThrough(owner, step, bot); };
    };
    inputs.onOpenDesktop = bind(ComputerButtonStep::open);
    inputs.onProvisionComputer = bind(ComputerButtonStep::provision);
    inputs.onStartComputer = bind(ComputerButtonStep::start);
    inputs.onRefreshComputer = bind(ComputerButtonStep::refresh);
}

} // namespace orvo
