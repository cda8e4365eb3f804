/*
 * Decides when the shown section loads, and runs loads and changes as coroutines that may outlive
 * the page or be overtaken. setInputs() starts loadCurrent(), which takes a new generation and
 * passes it to the section's loader; loadIsCurrent() later tells whether that load still counts.
 * mutate() admits one change at a time through the busy flag. Both report failures in the shared
 * notice, m_error.
 */
#include "ui/account_settings/account_settings_state.h"

#include "services/voice/voice_sample_player.h"
#include "ui/design/text_controller.h"
#include "ui/home/home_tasks.h"

// The frame of the settings page's state: inputs, loads, changes and the guard around them. The
// sections' own operations live beside their views (providers_section.cpp, voice_section.cpp).

namespace orvo {

AccountSettingsPageState::AccountSettingsPageState(QObject *parent)
    : QObject(parent), m_providerLabel(makeInput()), m_providerKey(makeInput()),
      m_modelName(makeInput()), m_modelId(makeInput()), m_sipLabel(makeInput()),
      m_sipProvider(makeInput()), m_sipAddress(makeInput()), m_sipUsername(makeInput()),
      m_sipPassword(makeInput()), m_sipCaller(makeInput()), m_sipMaxSeconds(makeInput()),
      m_textingLabel(makeInput()), m_textingAccount(makeInput()), m_textingSecret(makeInput()),
      m_textingWebhookKey(makeInput()), m_textingProfile(makeInput()), m_sourceName(makeInput()),
      m_sourcePath(makeInput())
{}

AccountSettingsPageState::~AccountSettingsPageState()
{
    cancelKnowledgePoll();
    // The text controllers are children, deleted by the QObject base after this body, so they can
    // still be cleared here.
    clearSecrets();
    // Cleared separately because clearSecrets() leaves the texting secret alone.
    m_textingSecret->clear();
    if (m_samplePlayer) {
        // Stopping is immediate for the device player; the task has nothing left to wait for.
        QCoro::Task<> stopping = m_samplePlayer->stop();
        Q_UNUSED(stopping);
    }
}

TextController *AccountSettingsPageState::makeInput()
{
    return new TextController(this);
}

void AccountSettingsPageState::setInputs(AccountSettingsPageInputs inputs)
{
    // The old values are compared and copied first, because the move below overwrites them.
    const bool first = !m_hasInputs;
    const bool wasActive = m_inputs.active;
    const AccountSettingsSection previous = m_inputs.section;
    const bool botsChanged = inputs.runningBots != m_inputs.runningBots;
    m_inputs = std::move(inputs);
    m_hasInputs = true;
    normalizeSourceBotSelection();
    // The knowledge form offers the bots that run now.
    if (!first && botsChanged)
        emit changed();
    if (first) {
        if (m_inputs.active)
            home_tasks::detach(loadCurrent(), "loading a settings section");
        return;
    }
    if (!m_inputs.active) {
        ++m_loadGeneration; // a load in flight is dropped when it ends
        cancelKnowledgePoll();
        return;
    }
    // Repeated inputs for the same active section start no load; becoming active again does, even
    // for the same section.
    if (!wasActive || m_inputs.section != previous) {
        if (m_inputs.section != AccountSettingsSection::knowledge)
            cancelKnowledgePoll();
        home_tasks::detach(loadCurrent(), "loading a settings section");
    }
}

// False without a guard, or once a view that was set has been destroyed. Before setView() is
// called, a missing view does not count against it.
bool AccountSettingsPageState::current() const
{
    return shown() && m_inputs.isCurrent && m_inputs.isCurrent();
}

bool AccountSettingsPageState::loadIsCurrent(std::int64_t generation) const
{
    return current() && m_inputs.active && generation == m_loadGeneration;
}

void AccountSettingsPageState::setError(std::optional<QString> error)
{
    rebuild([&] { m_error = std::move(error); });
}

QCoro::Task<> AccountSettingsPageState::loadCurrent(bool quiet)
{
    if (!current())
        co_return;
    const QPointer<AccountSettingsPageState> self(this);
    // Overtakes any earlier load: if load 3 is still waiting when this makes the counter 4, load 3
    // can no longer set the notice or end the loading state.
    const std::int64_t generation = ++m_loadGeneration;
    rebuild([&] {
        // A quiet load leaves the loading flag off but still clears the notice.
        m_loading = !quiet;
        m_error.reset();
    });
    std::exception_ptr failure;
    try {
        switch (m_inputs.section) {
        case AccountSettingsSection::providers: {
            QCoro::Task<> loading = loadProviders(generation);
            co_await std::move(loading);
            break;
        }
        case AccountSettingsSection::voice: {
            QCoro::Task<> loading = loadVoicePreference(generation);
            co_await std::move(loading);
            break;
        }
        case AccountSettingsSection::alerts:
            // Nothing is awaited here; the raised counter, read through alertsReload(), is the
            // whole request.
            rebuild([&] { ++m_alertsReload; });
            break;
        case AccountSettingsSection::knowledge: {
            QCoro::Task<> loading = loadKnowledge(generation);
            co_await std::move(loading);
            break;
        }
        case AccountSettingsSection::storage: {
            QCoro::Task<> loading = loadStorage(generation);
            co_await std::move(loading);
            break;
        }
        default:
            // The hosted pages load themselves.
            break;
        }
    } catch (...) {
        // Kept for later, so that no member is touched before the check that the state still
        // exists.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && loadIsCurrent(generation))
        rebuild([&] { m_error = settings_views::errorSentence(failure); });
    // Checked afresh, because listeners to the changed() just emitted may have started another
    // load.
    if (loadIsCurrent(generation))
        rebuild([&] { m_loading = false; });
}

QCoro::Task<> AccountSettingsPageState::mutate(std::function<QCoro::Task<>()> action)
{
    // A refused change is dropped, not queued, and leaves the notice as it is.
    if (m_busy || !current())
        co_return;
    const QPointer<AccountSettingsPageState> self(this);
    rebuild([&] {
        // Set before the first wait, so a second call made while the action is suspended is
        // refused.
        m_busy = true;
        m_error.reset();
    });
    std::exception_ptr failure;
    try {
        QCoro::Task<> acting = action();
        co_await std::move(acting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && current())
        rebuild([&] { m_error = settings_views::errorSentence(failure); });
    // Cleared even when the session is no longer current; otherwise the flag would refuse every
    // later change.
    rebuild([&] { m_busy = false; });
}

void AccountSettingsPageState::clearSecrets()
{
    m_providerKey->clear();
    m_sipPassword->clear();
}

} // namespace orvo
