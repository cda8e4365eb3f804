// The home's attention launcher: its inputs and the opener of the items chosen in its panel.
#include "ui/home/home_state.h"

#include "services/store/app_store.h"
#include "ui/attention/attention_launcher.h"
#include "ui/home/inbox/home_inbox_monitors.h"

namespace orvo {
namespace {

// Holds the home by QPointer, so an item chosen after the home has gone does nothing.
QCoro::Task<> homeOpenInboxItem(QPointer<OrvoHomeState> home, InboxItem item)
{
    if (!home)
        co_return;
    QCoro::Task<> opening = home->openInboxItem(std::move(item));
    co_await std::move(opening);
}

} // namespace

// The inbox and the clock are lent as raw pointers, so the inputs must not outlive them. The
// callback is different: it holds a QPointer and may be called later.
AttentionLauncherInputs OrvoHomeState::attentionLauncherInputs()
{
    const QPointer<OrvoHomeState> self(this);
    AttentionLauncherInputs inputs;
    inputs.inbox = controllers.attentionInbox.get();
    inputs.onOpenItem = [self](InboxItem item) { return homeOpenInboxItem(self, std::move(item)); };
    inputs.presentation = AttentionPresentation::panel;
    inputs.clock = &clock();
    return inputs;
}

// A bot that is not in the store, or a missing store, throws before the selection changes. Items
// of kind "monitor" open the monitor view, and every other kind just selects the bot.
QCoro::Task<> OrvoHomeState::openInboxItem(InboxItem item)
{
    const std::shared_ptr<AppStore> store = m_inputs.store;
    const bool known =
        store && std::any_of(store->data()->bots.cbegin(), store->data()->bots.cend(),
                             [&](const BotPtr &bot) { return bot->id == item.botId; });
    if (!known)
        throw ControlPlaneException(QStringLiteral("This bot is unavailable."));
    if (item.kind == u"monitor") {
        QCoro::Task<> showing = openInboxMonitor(*this, std::move(item));
        co_await std::move(showing);
        co_return;
    }
    QCoro::Task<> selecting = selectBot(storedBot(item.botId));
    co_await std::move(selecting);
}

} // namespace orvo
