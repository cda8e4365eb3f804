/*
 * Fetches an account's provider connections, model profiles and model catalogue from the control
 * plane, holds them in the page state and applies the user's edits to them. A user action checks
 * its input or asks for confirmation, then hands a worker coroutine to mutate, and the worker
 * reaches the gateway through run. After a wait the workers test that the page object still exists
 * and its session is current before they touch members, then change the lists inside rebuild. The
 * connection selection is derived from the connection list, so it is normalized after that list is
 * loaded, saved to or cut.
 */
#include "ui/account_settings/account_settings_state.h"

#include "core/text.h"
#include "services/control_plane/account_settings/account_settings.h"
#include "services/control_plane/account_settings/account_settings_rules.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "ui/design/text_controller.h"
#include "ui/home/home_tasks.h"

// The providers and models section's operations: its load and refresh, both forms, the switches,
// the removals and the default model.

namespace orvo {
namespace {

// Stands for "no default of the account's own" in the default model picker. shownDefaultModel
// hands it out and chooseDefault turns it back into an empty optional, so both must use this same
// constant.
const QString kProvidersServerDefault = QStringLiteral("__server_default__");

// Collects the three answers before the page sees them. If a later call throws, the partial result
// is lost with the coroutine and the page keeps its former lists.
struct ProviderSectionLists {
    QList<AccountProviderConnection> connections;
    QList<AccountModelProfile> profiles;
    QList<ModelProfile> catalogue;
};

// The three lists on one gateway, with the guard tested between them (after the first only when
// `guardBoth` is false).
QCoro::Task<ProviderSectionLists> listProviderData(ControlPlaneGateway &gateway, SessionGuard stillCurrent,
                                            bool guardBoth)
{
    // The calls run one after another, so a session that ends during the first wait stops the
    // remaining requests. The guard is a by-value parameter and therefore lives in the coroutine
    // frame across the waits; the gateway is a reference and must outlive them.
    ProviderSectionLists lists;
    QCoro::Task<QList<AccountProviderConnection>> connections =
        gateway.accountSettings().listAccountProviderConnections();
    lists.connections = co_await std::move(connections);
    if (!stillCurrent())
        throw ControlPlaneException(settings_views::kSessionEnded);
    QCoro::Task<QList<AccountModelProfile>> profiles =
        gateway.accountSettings().listAccountModelProfiles();
    lists.profiles = co_await std::move(profiles);
    // With `guardBoth` false, a session that ends during the second call still lets the catalogue
    // request go out. refreshProviderData then drops the result through its own check.
    if (guardBoth && !stillCurrent())
        throw ControlPlaneException(settings_views::kSessionEnded);
    QCoro::Task<QList<ModelProfile>> catalogue = gateway.accountSettings().listModelProfiles();
    lists.catalogue = co_await std::move(catalogue);
    co_return lists;
}

// A new connection, or a relabelled one whose key is then rotated when one was typed.
// The relabelled record is also kept in `relabelled`, so that a failed rotation after it still
// shows the label the server took.
QCoro::Task<AccountProviderConnection>
saveConnectionOn(ControlPlaneGateway &gateway, std::optional<AccountProviderConnection> editing,
                 QString provider, QString label, QString key, SessionGuard stillCurrent,
                 std::shared_ptr<std::optional<AccountProviderConnection>> relabelled)
{
    AccountSettingsGateway &settings = gateway.accountSettings();
    if (!editing) {
        QCoro::Task<AccountProviderConnection> creating =
            settings.createAccountProviderConnection(provider, label, key, true);
        co_return co_await std::move(creating);
    }
    // The empty last argument leaves the enabled flag out of the request; switchConnection fills
    // that position and leaves the label out instead.
    QCoro::Task<AccountProviderConnection> updating =
        settings.updateAccountProviderConnection(editing->id, label, std::nullopt);
    AccountProviderConnection updated = co_await std::move(updating);
    *relabelled = updated;
    // A key of nothing but spaces counts as not typed: the stored key stays and the relabelled
    // record is the final answer.
    if (text::isBlank(key))
        co_return updated;
    // The rename has already reached the server here. Throwing keeps the new key from being sent
    // for a session that ended during the wait, while `relabelled` still holds the renamed record.
    if (!stillCurrent())
        throw ControlPlaneException(settings_views::kSessionEnded);
    QCoro::Task<AccountProviderConnection> rotating =
        settings.rotateAccountProviderConnectionKey(editing->id, key);
    co_return co_await std::move(rotating);
}

// Replaces by id and changes the order: with A, B, C in the list, a new B gives A, C, B. An
// unknown id is simply appended. The record must not refer to an element of the same list, because
// removeIf would destroy it before the append.
template <typename Record> void providersMoveToEnd(QList<Record> &list, const Record &record)
{
    list.removeIf([&](const Record &entry) { return entry.id == record.id; });
    list.append(record);
}

} // namespace

// The returned function holds a weak pointer, so it can be copied into coroutines that outlast the
// page without keeping the page alive. Once the page is destroyed the pointer reads null and the
// answer is false, without a call to current().
SessionGuard accountSettingsGuard(const AccountSettingsPageState *state)
{
    return [self = QPointer<const AccountSettingsPageState>(state)] {
        return self && self->current();
    };
}

// --- Load and refresh ------------------------------------------------------------------------

QCoro::Task<> AccountSettingsPageState::loadProviders(std::int64_t generation)
{
    const QPointer<AccountSettingsPageState> self(this);
    const SessionGuard guard = accountSettingsGuard(this);
    QCoro::Task<ProviderSectionLists> loading = run<ProviderSectionLists>(
        [guard](ControlPlaneGateway &gateway) { return listProviderData(gateway, guard, true); });
    ProviderSectionLists lists = co_await std::move(loading);
    // The self test has to come first, since loadIsCurrent is a member call on an object that may
    // have been destroyed during the wait. The generation lets a load that has been overtaken drop
    // its lists instead of overwriting newer ones.
    if (!self || !loadIsCurrent(generation))
        co_return;
    rebuild([&] {
        m_connections = std::move(lists.connections);
        m_modelProfiles = std::move(lists.profiles);
        m_modelCatalogue = std::move(lists.catalogue);
        // Runs after m_connections is replaced, because it looks for the selected id in the new
        // list.
        normalizeModelConnectionSelection();
    });
}

// Reloads the lists after a change. It carries no load generation and asks only whether the
// session is current; a failure passes to the caller, which decides how it is shown.
QCoro::Task<> AccountSettingsPageState::refreshProviderData()
{
    const QPointer<AccountSettingsPageState> self(this);
    const SessionGuard guard = accountSettingsGuard(this);
    QCoro::Task<ProviderSectionLists> loading = run<ProviderSectionLists>(
        [guard](ControlPlaneGateway &gateway) { return listProviderData(gateway, guard, false); });
    ProviderSectionLists lists = co_await std::move(loading);
    if (!self || !current())
        co_return;
    rebuild([&] {
        m_connections = std::move(lists.connections);
        m_modelProfiles = std::move(lists.profiles);
        m_modelCatalogue = std::move(lists.catalogue);
        normalizeModelConnectionSelection();
    });
}

void AccountSettingsPageState::chooseProviderTab(ProviderTab tab)
{
    rebuild([&] {
        m_providerTab = tab;
        m_error.reset();
    });
    // The load is detached, so the tab switches at once and the lists follow when they arrive.
    if (tab == ProviderTab::models)
        home_tasks::detach(loadCurrent(), "loading the model lists");
}

// --- Connection choice -----------------------------------------------------------------------

std::optional<QString> AccountSettingsPageState::effectiveModelConnectionId() const
{
    // The user's choice wins while its connection exists, even if that connection is disabled.
    // Otherwise the first enabled connection is taken, then the first of any kind. Example: with A
    // disabled, B enabled and a removed C as the choice, the result is B; with A alone it is A.
    for (const AccountProviderConnection &connection : m_connections)
        if (m_modelConnectionId && connection.id == *m_modelConnectionId)
            return connection.id;
    for (const AccountProviderConnection &connection : m_connections)
        if (connection.enabled)
            return connection.id;
    if (!m_connections.isEmpty())
        return m_connections.first().id;
    return std::nullopt;
}

void AccountSettingsPageState::normalizeModelConnectionSelection()
{
    // Writes the fallback back as the choice, so it then sticks. If B was picked because A was
    // disabled, enabling A later does not move the selection.
    m_modelConnectionId = effectiveModelConnectionId();
}

void AccountSettingsPageState::setModelConnectionId(const QString &id)
{
    rebuild([&] { m_modelConnectionId = id; });
}

void AccountSettingsPageState::setProviderChoice(const QString &provider)
{
    // An empty value leaves the present choice in place.
    if (provider.isEmpty())
        return;
    rebuild([&] { m_providerChoice = provider; });
}

void AccountSettingsPageState::replaceConnection(const AccountProviderConnection &connection)
{
    providersMoveToEnd(m_connections, connection);
}

void AccountSettingsPageState::replaceModel(const AccountModelProfile &model)
{
    providersMoveToEnd(m_modelProfiles, model);
}

// --- Default model ---------------------------------------------------------------------------

std::optional<QString> AccountSettingsPageState::defaultModelId() const
{
    // The catalogue is asked before the personal profiles, so its mark wins if the two disagree.
    // If neither list marks a default, the result is empty.
    for (const ModelProfile &entry : m_modelCatalogue)
        if (entry.isDefault)
            return entry.id;
    for (const AccountModelProfile &profile : m_modelProfiles)
        if (profile.isDefault)
            return profile.id;
    return std::nullopt;
}

QList<ModelProfile> AccountSettingsPageState::defaultModelChoices() const
{
    const std::optional<QString> defaultId = defaultModelId();
    QList<ModelProfile> choices;
    // The current default stays on offer even when it is disabled or unavailable, so the picker
    // can still show it. Example: a is enabled and available, b is enabled but unavailable, c is
    // disabled but the default; the choices are a and c.
    for (const ModelProfile &entry : m_modelCatalogue)
        if ((entry.enabled && entry.available) || (defaultId && entry.id == *defaultId))
            choices.append(entry);
    return choices;
}

QString AccountSettingsPageState::shownDefaultModel() const
{
    // A default known only from the personal profiles has no entry among the choices, which come
    // from the catalogue. In that case the server default value is returned, so the result is
    // either that value or one of the choices.
    const std::optional<QString> defaultId = defaultModelId();
    if (defaultId)
        for (const ModelProfile &entry : defaultModelChoices())
            if (entry.id == *defaultId)
                return entry.id;
    return kProvidersServerDefault;
}

QCoro::Task<> AccountSettingsPageState::chooseDefault(QString value)
{
    const QPointer<AccountSettingsPageState> self(this);
    const std::optional<QString> profileId =
        value == kProvidersServerDefault ? std::nullopt : std::optional<QString>(value);
    QCoro::Task<> changing = mutate([this, profileId] { return setDefault(profileId); });
    co_await std::move(changing);
}

// Handles its own failures: they become the page's error and do not reach the caller. removeModel
// relies on this, since a model that was deleted stays deleted even if resetting the default
// fails. An empty id asks for the server's default.
QCoro::Task<> AccountSettingsPageState::setDefault(std::optional<QString> profileId)
{
    if (!current())
        co_return;
    const QPointer<AccountSettingsPageState> self(this);
    try {
        QCoro::Task<AccountModelDefault> setting =
            run<AccountModelDefault>([profileId](ControlPlaneGateway &gateway) {
                return gateway.accountSettings().setAccountDefaultModelProfile(profileId);
            });
        co_await std::move(setting);
        if (!self || !current())
            co_return;
        // The default flags sit on the records themselves, so the lists are fetched again rather
        // than patched here. A failure of this fetch is also shown as an error, although the
        // default has already been changed.
        QCoro::Task<> refreshing = refreshProviderData();
        co_await std::move(refreshing);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // The page may have gone while the call was failing, so the error is set through the weak
        // pointer and dropped if there is no page left.
        if (self && self->current())
            self->setError(settings_views::errorSentence(failure));
    }
}

// --- The connection form ---------------------------------------------------------------------

void AccountSettingsPageState::beginProviderForm(std::optional<AccountProviderConnection> connection)
{
    // Clears a key left from an earlier use of the form, so it cannot be saved to a different
    // connection.
    clearSecrets();
    m_providerLabel->setText(connection ? connection->label : QString());
    m_providerChoice = connection ? connection->provider : QStringLiteral("openrouter");
    rebuild([&] {
        // The move empties the parameter, so it comes after the label and provider have been read
        // from it. An empty m_editingConnection means the form creates a connection.
        m_editingConnection = std::move(connection);
        m_providerFormOpen = true;
        m_error.reset();
    });
}

void AccountSettingsPageState::cancelProviderForm()
{
    m_providerLabel->clear();
    clearSecrets();
    rebuild([&] {
        m_editingConnection.reset();
        m_providerFormOpen = false;
        m_error.reset();
    });
}

QCoro::Task<> AccountSettingsPageState::saveProvider()
{
    // A save is ignored while m_busy is set, so a second click does not create the connection
    // twice.
    if (m_busy || !current())
        co_return;
    // The fields are copied here and passed on by value, so typing during the request does not
    // alter what is sent. The label is trimmed; the key is passed on as typed.
    const QString label = text::trimmed(m_providerLabel->text());
    const QString key = m_providerKey->text();
    const std::optional<AccountProviderConnection> editing = m_editingConnection;
    // A label is needed in both cases, a key only for a new connection. Example: the label "Work"
    // with a blank key passes for an edit, where the stored key is kept, but is refused for a new
    // connection.
    if (label.isEmpty() || (!editing && text::isBlank(key))) {
        setError(editing ? QStringLiteral("Enter a provider name.")
                         : QStringLiteral("Enter a name and API key to add a provider."));
        co_return;
    }
    // A key the server would refuse is refused here, before the label of an edited connection
    // changes: an edit is applied whole or not at all.
    if (!text::isBlank(key)) {
        try {
            // Called for its exception alone; the result is not used.
            account_settings::requiredApiKey(key);
        } catch (const ControlPlaneException &error) {
            setError(error.message());
            co_return;
        }
    }
    const QString provider = m_providerChoice;
    QCoro::Task<> changing = mutate([this, editing, provider, label, key] {
        return storeConnection(editing, provider, label, key);
    });
    co_await std::move(changing);
}

QCoro::Task<> AccountSettingsPageState::storeConnection(
    std::optional<AccountProviderConnection> editing, QString provider, QString label, QString key)
{
    const QPointer<AccountSettingsPageState> self(this);
    const SessionGuard guard = accountSettingsGuard(this);
    // Shared with the coroutine that does the saving, because a coroutine that throws returns no
    // value and the renamed record would otherwise be lost.
    auto relabelled = std::make_shared<std::optional<AccountProviderConnection>>();
    std::optional<AccountProviderConnection> saved;
    std::exception_ptr failure;
    try {
        QCoro::Task<AccountProviderConnection> saving = run<AccountProviderConnection>(
            [editing, provider, label, key, guard, relabelled](ControlPlaneGateway &gateway) {
                return saveConnectionOn(gateway, editing, provider, label, key, guard, relabelled);
            });
        saved = co_await std::move(saving);
    } catch (...) {
        // The failure is kept and handled after the page check below. If the page is gone or the
        // session has ended, it is dropped, as there is nobody to show it to.
        failure = std::current_exception();
    }
    if (!self || !current())
        co_return;
    if (failure) {
        // The label the server confirmed shows at once; the form stays open with the key.
        if (relabelled->has_value())
            rebuild([&] { replaceConnection(**relabelled); });
        // Passed on so that mutate sees the change as failed. The lines below are skipped, which
        // keeps the typed key and the editing state for another try.
        std::rethrow_exception(failure);
    }
    // The key is cleared only once the server has accepted the save.
    clearSecrets();
    m_providerLabel->clear();
    rebuild([&] {
        replaceConnection(*saved);
        // Matters for the first connection: with an empty list nothing was selected, and after the
        // append the new record becomes the selection. A valid earlier choice is left alone.
        normalizeModelConnectionSelection();
        m_editingConnection.reset();
        m_providerFormOpen = false;
    });
}

QCoro::Task<> AccountSettingsPageState::toggleProvider(AccountProviderConnection connection,
                                                       bool enabled)
{
    const QPointer<AccountSettingsPageState> self(this);
    const QString id = connection.id;
    QCoro::Task<> changing = mutate([this, id, enabled] { return switchConnection(id, enabled); });
    co_await std::move(changing);
}

QCoro::Task<> AccountSettingsPageState::deleteProvider(AccountProviderConnection connection)
{
    const QPointer<AccountSettingsPageState> self(this);
    // The question comes before mutate, so a refusal starts no change at all.
    QCoro::Task<bool> asking = settings_views::confirm(
        m_view, QStringLiteral("Models using ") + connection.label +
                    QStringLiteral(" will no longer be available."),
        QStringLiteral("Remove provider"), QStringLiteral("Remove provider?"));
    const bool confirmed = co_await std::move(asking);
    // The dialog can stay open for long, so page and session are tested again after a yes.
    if (!confirmed || !self || !current())
        co_return;
    QCoro::Task<> changing = mutate([this, connection] { return removeConnection(connection); });
    co_await std::move(changing);
}

// Has no error handling of its own: a failure passes through to mutate in toggleProvider, and the
// list keeps the old record, because it is replaced only after the answer.
QCoro::Task<> AccountSettingsPageState::switchConnection(QString id, bool enabled)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<AccountProviderConnection> switching =
        run<AccountProviderConnection>([id, enabled](ControlPlaneGateway &gateway) {
            return gateway.accountSettings().updateAccountProviderConnection(id, std::nullopt,
                                                                             enabled);
        });
    const AccountProviderConnection updated = co_await std::move(switching);
    if (self && current())
        rebuild([&] { replaceConnection(updated); });
}

QCoro::Task<> AccountSettingsPageState::removeConnection(AccountProviderConnection connection)
{
    const QPointer<AccountSettingsPageState> self(this);
    const QString id = connection.id;
    QCoro::Task<> removing = run<void>([id](ControlPlaneGateway &gateway) {
        return gateway.accountSettings().deleteAccountProviderConnection(id);
    });
    co_await std::move(removing);
    if (!self || !current())
        co_return;
    // The page is brought in line without a new fetch. The selection is normalized after the
    // removal, so it cannot keep the removed id: with A selected out of A and B, removing A
    // selects B. The profiles that used the connection go with it.
    rebuild([&] {
        m_connections.removeIf([&](const AccountProviderConnection &c) { return c.id == id; });
        normalizeModelConnectionSelection();
        m_modelProfiles.removeIf([&](const AccountModelProfile &p) { return p.connectionId == id; });
    });
}

QCoro::Task<> AccountSettingsPageState::switchModel(QString id, bool enabled)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<AccountModelProfile> switching =
        run<AccountModelProfile>([id, enabled](ControlPlaneGateway &gateway) {
            // Only the enabled flag is filled in; name, model and connection are left unset in the
            // change.
            AccountModelProfileChange change;
            change.enabled = enabled;
            return gateway.accountSettings().updateAccountModelProfile(id, change);
        });
    const AccountModelProfile updated = co_await std::move(switching);
    if (!self || !current())
        co_return;
    // Shows the server's answer at once. The refresh after it also brings the catalogue up to
    // date, whose enabled flags decide what defaultModelChoices offers.
    rebuild([&] { replaceModel(updated); });
    QCoro::Task<> refreshing = refreshProviderData();
    co_await std::move(refreshing);
}

QCoro::Task<> AccountSettingsPageState::removeModel(AccountModelProfile model)
{
    const QPointer<AccountSettingsPageState> self(this);
    const QString id = model.id;
    // Must be worked out before the removal, because afterwards the lists no longer hold the
    // record that carries the default mark. Both sources are asked, since the mark may sit on the
    // catalogue entry alone. An empty default never equals an id.
    const bool wasDefault = model.isDefault || defaultModelId() == id;
    QCoro::Task<> removing = run<void>([id](ControlPlaneGateway &gateway) {
        return gateway.accountSettings().deleteAccountModelProfile(id);
    });
    co_await std::move(removing);
    if (!self || !current())
        co_return;
    rebuild([&] {
        m_modelProfiles.removeIf([&](const AccountModelProfile &p) { return p.id == id; });
        m_modelCatalogue.removeIf([&](const ModelProfile &p) { return p.id == id; });
    });
    // Resetting also refreshes the lists through setDefault. For a model that was not the default,
    // the local removal above is enough and no fetch follows.
    if (wasDefault) {
        QCoro::Task<> resetting = setDefault(std::nullopt);
        co_await std::move(resetting);
    }
}

// --- The model form --------------------------------------------------------------------------

void AccountSettingsPageState::beginModelForm(std::optional<AccountModelProfile> model)
{
    m_modelName->setText(model ? model->name : QString());
    m_modelId->setText(model ? model->model : QString());
    if (model) {
        m_modelConnectionId = model->connectionId;
    } else {
        // Forgets the last choice first, so a new model starts from the first enabled connection
        // rather than the one used before. An edited model keeps its own connection, even a
        // disabled one.
        m_modelConnectionId.reset();
        normalizeModelConnectionSelection();
    }
    rebuild([&] {
        m_editingModel = std::move(model);
        m_modelFormOpen = true;
        m_error.reset();
    });
}

// The connection choice is left as it is, because beginModelForm sets it afresh when the form
// opens.
void AccountSettingsPageState::cancelModelForm()
{
    m_modelName->clear();
    m_modelId->clear();
    rebuild([&] {
        m_editingModel.reset();
        m_modelFormOpen = false;
        m_error.reset();
    });
}

QCoro::Task<> AccountSettingsPageState::saveModel()
{
    if (m_busy || !current())
        co_return;
    const QString name = text::trimmed(m_modelName->text());
    const QString model = text::trimmed(m_modelId->text());
    const std::optional<QString> connectionId = m_modelConnectionId;
    // No connection is selected when the connection list is empty, so a model cannot be saved
    // before a provider exists. This test also makes the dereference of connectionId below valid.
    if (name.isEmpty() || model.isEmpty() || !connectionId) {
        setError(QStringLiteral("Choose a provider and enter a name and model."));
        co_return;
    }
    const std::optional<AccountModelProfile> editing = m_editingModel;
    QCoro::Task<> changing = mutate([this, editing, name, model, connectionId] {
        return storeModel(editing, name, model, *connectionId);
    });
    co_await std::move(changing);
}

// Creates or updates depending on `editing`. The inputs are cleared and the form closed only after
// the server has answered, so a failed save leaves what was typed.
QCoro::Task<> AccountSettingsPageState::storeModel(std::optional<AccountModelProfile> editing,
                                                   QString name, QString model,
                                                   QString connectionId)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<AccountModelProfile> saving = run<AccountModelProfile>(
        [editing, name, model, connectionId](ControlPlaneGateway &gateway) {
            if (!editing)
                return gateway.accountSettings().createAccountModelProfile(connectionId, model,
                                                                           name);
            // The enabled flag is left unset, so editing the form does not ask for the model to be
            // switched on or off.
            AccountModelProfileChange change;
            change.name = name;
            change.connectionId = connectionId;
            change.model = model;
            return gateway.accountSettings().updateAccountModelProfile(editing->id, change);
        });
    const AccountModelProfile saved = co_await std::move(saving);
    if (!self || !current())
        co_return;
    m_modelName->clear();
    m_modelId->clear();
    // The saved record is shown and the form closed before the refresh, so a refresh that fails
    // does not reopen the form or hide the saved model.
    rebuild([&] {
        replaceModel(saved);
        m_editingModel.reset();
        m_modelFormOpen = false;
    });
    // Still inside the change: its failure is the change's notice.
    QCoro::Task<> refreshing = refreshProviderData();
    co_await std::move(refreshing);
}

QCoro::Task<> AccountSettingsPageState::toggleModel(AccountModelProfile model, bool enabled)
{
    const QPointer<AccountSettingsPageState> self(this);
    const QString id = model.id;
    QCoro::Task<> changing = mutate([this, id, enabled] { return switchModel(id, enabled); });
    co_await std::move(changing);
}

QCoro::Task<> AccountSettingsPageState::deleteModel(AccountModelProfile model)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<bool> asking = settings_views::confirm(
        m_view,
        QStringLiteral("This removes ") + model.name +
            QStringLiteral(" from your personal model list."),
        QStringLiteral("Remove model"), QStringLiteral("Remove model profile?"));
    const bool confirmed = co_await std::move(asking);
    // As with providers, the page may have been closed while the question was open; self is tested
    // before current() because the latter needs a living object.
    if (!confirmed || !self || !current())
        co_return;
    QCoro::Task<> changing = mutate([this, model] { return removeModel(model); });
    co_await std::move(changing);
}

} // namespace orvo
