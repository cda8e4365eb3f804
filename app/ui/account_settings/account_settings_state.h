#pragma once

#include "core/session_guard.h"
#include "models/account_storage.h"
#include "models/chat_records.h"
#include "services/control_plane/account_settings/model_profiles.h"
#include "services/control_plane/account_settings/provider_connections.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/knowledge/knowledge.h"
#include "services/control_plane/telephony/telephony.h"
#include "services/control_plane/texting/texting.h"
#include "services/control_plane/voice/voice_settings.h"
#include "ui/account_settings/settings_views.h"
#include "ui/home/workspace_sections.h"

#include <QCoro/QCoroTask>

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QWidget;

namespace orvo {

class Clock;
class ControlPlaneGateway;
class ScheduledCall;
class TextController;
class VoiceSamplePlayer;

// One operation on a fresh gateway, as the home's account runner takes it. The page's typed
// requests are carried through it with their result stored beside.
using AccountSettingsOperation = std::function<QCoro::Task<>(ControlPlaneGateway &)>;
using AccountSettingsRunner = std::function<QCoro::Task<>(AccountSettingsOperation)>;

// A hosted page of the security, usage, local data or diagnostics section, built for a parent.
using AccountSettingsHostedPage = std::function<QWidget *(QWidget *parent)>;

// What the home hands the settings page on every build.
struct AccountSettingsPageInputs {
    AccountSettingsHostedPage securityPage;
    AccountSettingsHostedPage usagePage;
    AccountSettingsHostedPage localDataPage;
    AccountSettingsHostedPage diagnosticsPage;
    QString username;
    AccountSettingsSection section = AccountSettingsSection::providers;
    bool active = false;
    SessionGuard isCurrent;
    AccountSettingsRunner runRequest;
    QList<BotPtr> runningBots;
    std::function<void(StorageFolder)> onOpenStorageFolder;
    // Given none when the server has no storage report.
    std::function<void(std::optional<AccountStorage>)> onStorageLoaded;
    std::function<void()> onOpenProfile;
    QMap<QString, QString> botNames;
    // The player of voice samples, made on the first preview; the device's when null.
    std::function<std::unique_ptr<VoiceSamplePlayer>()> makeSamplePlayer;
    // The clock the knowledge poll waits on; the system clock when null.
    Clock *clock = nullptr;
};

enum class ProviderTab { providers, models };

// The state of the settings page's own sections: their lists and inputs, one notice, a busy flag
// for changes and a generation for loads. Every change ends in one changed().
class AccountSettingsPageState : public QObject {
    Q_OBJECT
public:
    explicit AccountSettingsPageState(QObject *parent = nullptr);
    ~AccountSettingsPageState() override;

    // The first inputs start the shown section's load when active; later ones load on a section
    // change or on becoming active.
    void setInputs(AccountSettingsPageInputs inputs);
    const AccountSettingsPageInputs &inputs() const { return m_inputs; }
    // The widget that shows this state (confirmations open over it); the page is gone without it.
    void setView(QWidget *view) { m_view = view; m_viewSet = true; }
    QWidget *view() const { return m_view; }

    // --- The frame ---------------------------------------------------------------------------
    bool current() const;
    bool loadIsCurrent(std::int64_t generation) const;
    QCoro::Task<> loadCurrent(bool quiet = false);
    // One change: nothing while busy or not current; the notice takes its failure.
    QCoro::Task<> mutate(std::function<QCoro::Task<>()> action);
    void clearSecrets();
    void setError(std::optional<QString> error);

    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>(ControlPlaneGateway &)> operation);

    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    std::int64_t loadGeneration() const { return m_loadGeneration; }
    int alertsReload() const { return m_alertsReload; }

    // --- Providers and models ------------------------------------------------------------------
    ProviderTab providerTab() const { return m_providerTab; }
    void chooseProviderTab(ProviderTab tab);
    const QList<AccountProviderConnection> &connections() const { return m_connections; }
    const QList<AccountModelProfile> &modelProfiles() const { return m_modelProfiles; }
    const QList<ModelProfile> &modelCatalogue() const { return m_modelCatalogue; }
    TextController *providerLabel() const { return m_providerLabel; }
    TextController *providerKey() const { return m_providerKey; }
    TextController *modelName() const { return m_modelName; }
    TextController *modelId() const { return m_modelId; }
    QString providerChoice() const { return m_providerChoice; }
    void setProviderChoice(const QString &provider);
    std::optional<QString> modelConnectionId() const { return m_modelConnectionId; }
    void setModelConnectionId(const QString &id);
    std::optional<QString> effectiveModelConnectionId() const;
    const std::optional<AccountProviderConnection> &editingConnection() const
    {
        return m_editingConnection;
    }
    const std::optional<AccountModelProfile> &editingModel() const { return m_editingModel; }
    bool providerFormOpen() const { return m_providerFormOpen; }
    bool modelFormOpen() const { return m_modelFormOpen; }

    void beginProviderForm(std::optional<AccountProviderConnection> connection = std::nullopt);
    void cancelProviderForm();
    QCoro::Task<> saveProvider();
    QCoro::Task<> toggleProvider(AccountProviderConnection connection, bool enabled);
    QCoro::Task<> deleteProvider(AccountProviderConnection connection);
    void beginModelForm(std::optional<AccountModelProfile> model = std::nullopt);
    void cancelModelForm();
    QCoro::Task<> saveModel();
    QCoro::Task<> toggleModel(AccountModelProfile model, bool enabled);
    QCoro::Task<> deleteModel(AccountModelProfile model);
    // "__server_default__" or a catalogue id, as the drop-down gives it.
    QCoro::Task<> chooseDefault(QString value);

    // The default model's drop-down: the shown value and its choices (catalogue entries).
    std::optional<QString> defaultModelId() const;
    QList<ModelProfile> defaultModelChoices() const;
    QString shownDefaultModel() const;

    // --- Voice, phone calls and texting --------------------------------------------------------
    const std::optional<AccountVoicePreference> &voicePreference() const
    {
        return m_voicePreference;
    }
    std::optional<QString> selectedVoiceId() const { return m_selectedVoiceId; }
    // The drop-down's voice: the selection when offered, else none.
    std::optional<QString> shownVoiceId() const;
    void selectVoice(const QString &voiceId);
    std::optional<QString> previewingVoiceId() const { return m_previewingVoiceId; }
    VoiceSamplePlayer *samplePlayer() const { return m_samplePlayer.get(); }
    QCoro::Task<> saveVoicePreference();
    QCoro::Task<> previewVoice();

    const std::optional<AccountTelephonySettings> &telephony() const { return m_telephony; }
    bool telephonyLoaded() const { return m_telephonyLoaded; }
    TextController *sipLabel() const { return m_sipLabel; }
    TextController *sipProvider() const { return m_sipProvider; }
    TextController *sipAddress() const { return m_sipAddress; }
    TextController *sipUsername() const { return m_sipUsername; }
    TextController *sipPassword() const { return m_sipPassword; }
    TextController *sipCaller() const { return m_sipCaller; }
    TextController *sipMaxSeconds() const { return m_sipMaxSeconds; }
    QString sipTransport() const { return m_sipTransport; }
    QString sipAuthMode() const { return m_sipAuthMode; }
    bool sipEnabled() const { return m_sipEnabled; }
    void setSipTransport(const QString &transport);
    void setSipAuthMode(const QString &mode);
    void setSipEnabled(bool enabled);
    QCoro::Task<> saveTelephony();
    QCoro::Task<> removeTelephony();

    const std::optional<MessagingConnectionSettings> &messaging() const { return m_messaging; }
    QString textingProvider() const { return m_textingProvider; }
    void setTextingProvider(const QString &provider);
    TextController *textingLabel() const { return m_textingLabel; }
    TextController *textingAccount() const { return m_textingAccount; }
    TextController *textingSecret() const { return m_textingSecret; }
    TextController *textingWebhookKey() const { return m_textingWebhookKey; }
    TextController *textingProfile() const { return m_textingProfile; }
    // The stored connection is configured and uses the chosen provider.
    bool storedTextingMatches() const;
    QCoro::Task<> saveMessaging();

    // The knowledge sources' inputs, kept here with the others for the section that uses them.
    TextController *sourceName() const { return m_sourceName; }
    TextController *sourcePath() const { return m_sourcePath; }

    // --- Knowledge -----------------------------------------------------------------------------
    static constexpr int kMaxKnowledgeSources = 20;
    static constexpr std::int64_t kKnowledgePollMillis = 5'000;
    const QList<KnowledgeSourceReference> &knowledgeSources() const { return m_knowledgeSources; }
    bool sourceFormOpen() const { return m_sourceFormOpen; }
    QString sourceScope() const { return m_sourceScope; }
    std::optional<QString> sourceBotId() const { return m_sourceBotId; }
    bool knowledgePollPending() const { return m_knowledgePoll != nullptr; }
    bool knowledgePollInFlight() const { return m_knowledgePollInFlight; }
    // The heading's button clears the notice; the empty card's leaves it.
    void openSourceForm(bool clearNotice);
    void cancelSourceForm();
    void setSourceScope(const QString &scope);
    void setSourceBotId(const QString &botId);
    bool canStartIndexing() const;
    QCoro::Task<> createFolderSource();
    QCoro::Task<> changeSourceEnabled(KnowledgeSourceReference source, bool enabled);
    QCoro::Task<> reindexSource(KnowledgeSourceReference source);
    QCoro::Task<> removeSource(KnowledgeSourceReference source);
    QCoro::Task<> loadKnowledge(std::int64_t generation);
    void scheduleKnowledgePoll();
    void cancelKnowledgePoll();
    QCoro::Task<> pollKnowledgeSources();
    void normalizeSourceBotSelection();

    // --- Storage -------------------------------------------------------------------------------
    const std::optional<AccountStorage> &storage() const { return m_storage; }
    bool storageUnsupported() const { return m_storageUnsupported; }
    // Counts the reports taken, so that the view is made again only for a new one.
    int storageReports() const { return m_storageReports; }
    QCoro::Task<> loadStorage(std::int64_t generation);

    // The section loads, each given its load's generation.
    QCoro::Task<> loadProviders(std::int64_t generation);
    QCoro::Task<> loadVoicePreference(std::int64_t generation);

signals:
    void changed();

private:
    template <typename Change> void rebuild(Change change)
    {
        change();
        emit changed();
    }
    bool shown() const { return !m_viewSet || m_view; }
    QCoro::Task<> refreshProviderData();
    QCoro::Task<> storeConnection(std::optional<AccountProviderConnection> editing,
                                  QString provider, QString label, QString key);
    QCoro::Task<> storeModel(std::optional<AccountModelProfile> editing, QString name,
                             QString model, QString connectionId);
    QCoro::Task<> switchConnection(QString id, bool enabled);
    QCoro::Task<> removeConnection(AccountProviderConnection connection);
    QCoro::Task<> switchModel(QString id, bool enabled);
    QCoro::Task<> removeModel(AccountModelProfile model);
    QCoro::Task<> savePreferredVoice(QString voiceId);
    // Saves `draft`, or removes the connection when none.
    QCoro::Task<> storeTelephony(std::optional<AccountTelephonyDraft> draft);
    // Saves `change`, or returns to Orvo's own numbers when none.
    QCoro::Task<> storeMessaging(std::optional<MessagingConnectionChange> change);
    QCoro::Task<> setDefault(std::optional<QString> profileId);
    void normalizeModelConnectionSelection();
    void replaceConnection(const AccountProviderConnection &connection);
    void replaceModel(const AccountModelProfile &model);
    void showTelephony(const AccountTelephonySettings &settings);
    void showMessaging(const MessagingConnectionSettings &settings);
    TextController *makeInput();

    AccountSettingsPageInputs m_inputs;
    bool m_hasInputs = false;
    QPointer<QWidget> m_view;
    bool m_viewSet = false;

    bool m_loading = false;
    bool m_busy = false;
    std::optional<QString> m_error;
    std::int64_t m_loadGeneration = 0;
    int m_alertsReload = 0;

    ProviderTab m_providerTab = ProviderTab::providers;
    QList<AccountProviderConnection> m_connections;
    QList<AccountModelProfile> m_modelProfiles;
    QList<ModelProfile> m_modelCatalogue;
    TextController *m_providerLabel;
    TextController *m_providerKey;
    TextController *m_modelName;
    TextController *m_modelId;
    QString m_providerChoice = QStringLiteral("openrouter");
    std::optional<QString> m_modelConnectionId;
    std::optional<AccountProviderConnection> m_editingConnection;
    std::optional<AccountModelProfile> m_editingModel;
    bool m_providerFormOpen = false;
    bool m_modelFormOpen = false;

    std::optional<AccountVoicePreference> m_voicePreference;
    std::optional<QString> m_selectedVoiceId;
    std::optional<QString> m_previewingVoiceId;
    std::unique_ptr<VoiceSamplePlayer> m_samplePlayer;

    std::optional<AccountTelephonySettings> m_telephony;
    bool m_telephonyLoaded = false;
    TextController *m_sipLabel;
    TextController *m_sipProvider;
    TextController *m_sipAddress;
    TextController *m_sipUsername;
    TextController *m_sipPassword;
    TextController *m_sipCaller;
    TextController *m_sipMaxSeconds;
    QString m_sipTransport = QStringLiteral("auto");
    QString m_sipAuthMode = QStringLiteral("credentials");
    bool m_sipEnabled = true;
    std::optional<MessagingConnectionSettings> m_messaging;
    QString m_textingProvider = QStringLiteral("orvo");
    TextController *m_textingLabel;
    TextController *m_textingAccount;
    TextController *m_textingSecret;
    TextController *m_textingWebhookKey;
    TextController *m_textingProfile;
    TextController *m_sourceName;
    TextController *m_sourcePath;

    void replaceSource(const KnowledgeSourceReference &source);
    QCoro::Task<> storeSource(std::optional<QString> botId, QString name, QString path,
                              QString scope);
    QCoro::Task<> switchSource(QString id, bool enabled);
    QCoro::Task<> reindexOne(QString id);
    QCoro::Task<> dropSource(QString id);
    QList<KnowledgeSourceReference> m_knowledgeSources;
    std::shared_ptr<ScheduledCall> m_knowledgePoll;
    bool m_knowledgePollInFlight = false;
    bool m_sourceFormOpen = false;
    QString m_sourceScope = QStringLiteral("shared");
    std::optional<QString> m_sourceBotId;

    std::optional<AccountStorage> m_storage;
    bool m_storageUnsupported = false;
    int m_storageReports = 0;
};

// True while `state` exists and is current.
SessionGuard accountSettingsGuard(const AccountSettingsPageState *state);

namespace account_settings_detail {

template <typename T> using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;

// Runs `operation` on `gateway` and keeps its result in `out`; a named coroutine, so nothing it
// holds lives in a lambda's captures across a wait.
template <typename T>
QCoro::Task<> storeResult(std::shared_ptr<std::optional<Slot<T>>> out,
                          std::function<QCoro::Task<T>(ControlPlaneGateway &)> operation,
                          ControlPlaneGateway &gateway)
{
    QCoro::Task<T> running = operation(gateway);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(running);
        out->emplace(true);
    } else {
        out->emplace(co_await std::move(running));
    }
}

} // namespace account_settings_detail

template <typename T>
QCoro::Task<T>
AccountSettingsPageState::run(std::function<QCoro::Task<T>(ControlPlaneGateway &)> operation)
{
    using account_settings_detail::Slot;
    if (!current() || !m_inputs.runRequest)
        throw ControlPlaneException(settings_views::kSessionEnded);
    const QPointer<AccountSettingsPageState> self(this);
    auto out = std::make_shared<std::optional<Slot<T>>>();
    AccountSettingsOperation carried = [out, operation](ControlPlaneGateway &gateway) {
        return account_settings_detail::storeResult<T>(out, operation, gateway);
    };
    QCoro::Task<> running = m_inputs.runRequest(std::move(carried));
    co_await std::move(running);
    if (!self || !self->current() || !out->has_value())
        throw ControlPlaneException(settings_views::kSessionEnded);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(**out);
}

} // namespace orvo
