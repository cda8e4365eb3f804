/*
 * Fetches the account's voice, phone and texting settings, checks what the user changed, and sends
 * it back. Requests go through run, and each answer is copied into the page's fields inside
 * rebuild. A save first checks the form and stops at setError if something is wrong; otherwise it
 * gives mutate a second coroutine that makes the request. The forms are then refilled from the
 * server's answer, not from what was typed. Since the page can be destroyed during a wait,
 * coroutines that use members afterwards test a QPointer first.
 */
#include "ui/account_settings/account_settings_state.h"

#include "core/patterns.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/control_plane/voice/voice_gateway.h"
#include "services/voice/voice_sample_player.h"
#include "ui/design/text_controller.h"

// The voice section's operations: its three-request load, the preferred voice with its preview,
// the own SIP connection and the texting provider.

namespace orvo {
namespace {

const QString kVoiceTwilio = QStringLiteral("twilio");
const QString kVoiceTelnyx = QStringLiteral("telnyx");
// Also stands for having no connection of one's own: showMessaging falls back to it when nothing
// is configured, and saveMessaging turns it into a delete.
const QString kVoiceOrvo = QStringLiteral("orvo");

// Rethrows the stored exception, because an exception_ptr can only be examined by catching it
// again. A 404 gives true; a 500, or an exception of another type, gives false. The pointer must
// not be null.
bool textingMissing(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        return error.statusCode() == 404 || error.statusCode() == 503;
    } catch (...) {
        return false;
    }
}

// The texting connection, none when the server has no texting (404 or 503).
QCoro::Task<std::optional<MessagingConnectionSettings>> voiceMessagingOn(ControlPlaneGateway &gateway)
{
    std::exception_ptr failure;
    try {
        QCoro::Task<MessagingConnectionSettings> reading = gateway.texting().messagingConnection();
        co_return co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (textingMissing(failure))
        co_return std::nullopt;
    // Other failures go on unchanged to the caller, so a real error is not mistaken for a server
    // without texting.
    std::rethrow_exception(failure);
}

// The text for a failed preview: a 404 gets its own sentence, other server errors show their own
// message, and anything else, such as a failure while playing, gets the general one.
QString voicePreviewMessage(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        if (error.statusCode() == 404)
            return QStringLiteral("This voice has no preview yet.");
        return error.message();
    } catch (...) {
        return settings_views::kRequestFailed;
    }
}

} // namespace

// --- Load ------------------------------------------------------------------------------------

QCoro::Task<> AccountSettingsPageState::loadVoicePreference(std::int64_t generation)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<AccountVoicePreference> voices =
        run<AccountVoicePreference>([](ControlPlaneGateway &gateway) {
            return gateway.voice().getAccountVoicePreference();
        });
    const AccountVoicePreference preference = co_await std::move(voices);
    // The test of self must come first, since loadIsCurrent is a member call. An answer whose
    // generation is no longer current is dropped, and the remaining requests are not sent.
    if (!self || !loadIsCurrent(generation))
        co_return;
    // Each answer is shown as soon as it arrives. If the telephony request then throws, the voices
    // stay on the page and the texting request is not made.
    rebuild([&] {
        m_voicePreference = preference;
        m_selectedVoiceId = preference.preferredVoiceId;
    });
    QCoro::Task<AccountTelephonySettings> phone =
        run<AccountTelephonySettings>([](ControlPlaneGateway &gateway) {
            return gateway.telephony().getAccountTelephony();
        });
    const AccountTelephonySettings telephony = co_await std::move(phone);
    if (!self || !loadIsCurrent(generation))
        co_return;
    rebuild([&] {
        m_telephonyLoaded = true;
        showTelephony(telephony);
    });
    QCoro::Task<std::optional<MessagingConnectionSettings>> texting =
        run<std::optional<MessagingConnectionSettings>>(
            [](ControlPlaneGateway &gateway) { return voiceMessagingOn(gateway); });
    const std::optional<MessagingConnectionSettings> messaging = co_await std::move(texting);
    // An empty answer means no texting on this server; showMessaging is skipped and the texting
    // fields stay as they were.
    if (!self || !loadIsCurrent(generation) || !messaging)
        co_return;
    rebuild([&] { showMessaging(*messaging); });
}

// --- Preferred voice -------------------------------------------------------------------------

std::optional<QString> AccountSettingsPageState::shownVoiceId() const
{
    // A selection counts only while the server offers it. With voices a and b and a selection of c
    // the result is empty, which turns off the view's Preview and Save buttons.
    if (!m_voicePreference || !m_selectedVoiceId)
        return std::nullopt;
    for (const BotVoiceOption &voice : m_voicePreference->voices)
        if (voice.id == *m_selectedVoiceId)
            return voice.id;
    return std::nullopt;
}

// Changes the choice on the page only; nothing is sent before saveVoicePreference.
void AccountSettingsPageState::selectVoice(const QString &voiceId)
{
    rebuild([&] { m_selectedVoiceId = voiceId; });
}

QCoro::Task<> AccountSettingsPageState::saveVoicePreference()
{
    const std::optional<QString> selected = m_selectedVoiceId;
    // No selection or no loaded voices ends quietly, while a selection that is not among the
    // offered voices gets an error below.
    if (m_busy || !current() || !selected || !m_voicePreference)
        co_return;
    if (!shownVoiceId()) {
        setError(QStringLiteral("Choose a voice offered by your Orvo server."));
        co_return;
    }
    const QString id = *selected;
    QCoro::Task<> changing = mutate([this, id]() { return savePreferredVoice(id); });
    co_await std::move(changing);
}

// Takes the id by value so that the coroutine keeps its own copy during the wait.
QCoro::Task<> AccountSettingsPageState::savePreferredVoice(QString voiceId)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<AccountVoicePreference> saving =
        run<AccountVoicePreference>([voiceId](ControlPlaneGateway &gateway) {
            return gateway.voice().setPreferredVoice(voiceId);
        });
    const AccountVoicePreference saved = co_await std::move(saving);
    if (self && current())
        rebuild([&] {
            m_voicePreference = saved;
            // The server's answer replaces the selection too, even if the user picked another
            // voice during the request.
            m_selectedVoiceId = saved.preferredVoiceId;
        });
}

QCoro::Task<> AccountSettingsPageState::previewVoice()
{
    const std::optional<QString> selected = m_selectedVoiceId;
    // m_previewingVoiceId doubles as a lock: a second preview cannot start until the first has
    // played to its end or failed. m_busy is not tested, so a save does not block a preview.
    if (!selected || m_previewingVoiceId || !current())
        co_return;
    const QPointer<AccountSettingsPageState> self(this);
    const QString id = *selected;
    rebuild([&] {
        m_previewingVoiceId = id;
        m_error.reset();
    });
    std::exception_ptr failure;
    // Covers the download and the playing, so a failure in either one still reaches the code that
    // releases the lock.
    try {
        QCoro::Task<QByteArray> downloading = run<QByteArray>(
            [id](ControlPlaneGateway &gateway) { return gateway.voice().downloadVoiceSample(id); });
        const QByteArray bytes = co_await std::move(downloading);
        if (!self)
            co_return;
        // Made at the first preview and kept for later ones; a factory in the inputs takes the
        // place of the device player.
        if (!m_samplePlayer)
            m_samplePlayer = m_inputs.makeSamplePlayer
                                 ? m_inputs.makeSamplePlayer()
                                 : makeDeviceVoiceSamplePlayer();
        QCoro::Task<> playing = m_samplePlayer->play(id, bytes);
        co_await std::move(playing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Set without a rebuild of its own, because the one below shows it.
    if (failure && current())
        m_error = voicePreviewMessage(failure);
    // Runs after success and failure alike, and even when current() is false; a lock left set
    // would block further previews.
    rebuild([&] { m_previewingVoiceId.reset(); });
}

// --- Phone calls -----------------------------------------------------------------------------

void AccountSettingsPageState::showTelephony(const AccountTelephonySettings &settings)
{
    // Overwrites the whole SIP form, so edits not yet saved are lost. Callers run it inside
    // rebuild.
    m_telephony = settings;
    m_sipLabel->setText(settings.label);
    m_sipProvider->setText(settings.provider);
    m_sipAddress->setText(settings.address);
    m_sipUsername->setText(settings.authUsername);
    m_sipCaller->setText(settings.callerNumber);
    // Emptied, not filled: saveTelephony reads an empty field as no new password.
    m_sipPassword->clear();
    m_sipMaxSeconds->setText(QString::number(settings.maxCallSeconds));
    m_sipTransport = settings.transport;
    m_sipAuthMode = settings.authMode;
    // Without a configured connection the switch starts on, whatever `enabled` says, so a first
    // connection allows calls unless the user turns it off.
    m_sipEnabled = settings.configured ? settings.enabled : true;
}

void AccountSettingsPageState::setSipTransport(const QString &transport)
{
    rebuild([&] { m_sipTransport = transport.isEmpty() ? QStringLiteral("auto") : transport; });
}

void AccountSettingsPageState::setSipAuthMode(const QString &mode)
{
    rebuild([&] { m_sipAuthMode = mode.isEmpty() ? QStringLiteral("credentials") : mode; });
}

void AccountSettingsPageState::setSipEnabled(bool enabled)
{
    rebuild([&] { m_sipEnabled = enabled; });
}

QCoro::Task<> AccountSettingsPageState::saveTelephony()
{
    if (m_busy || !current())
        co_return;
    AccountTelephonyDraft draft;
    draft.label = m_sipLabel->text();
    draft.provider = m_sipProvider->text();
    draft.address = m_sipAddress->text();
    draft.transport = m_sipTransport;
    draft.authMode = m_sipAuthMode;
    draft.authUsername = m_sipUsername->text();
    const QString password = m_sipPassword->text();
    if (!password.isEmpty())
        draft.authPassword = password; // exactly as typed
    draft.callerNumber = m_sipCaller->text();
    draft.enabled = m_sipEnabled;
    bool whole = false;
    // "90" gives 90; "90s", an empty field or a number too large for the type leaves `whole` false
    // and gives 0, which draft.problem() then judges.
    const qlonglong seconds = text::trimmed(m_sipMaxSeconds->text()).toLongLong(&whole);
    draft.maxCallSeconds = whole ? seconds : 0;
    std::optional<QString> problem = draft.problem();
    // The draft cannot tell whether a password is already stored, so that is checked here: an
    // empty field passes only when the server reports one or the mode is not "credentials".
    if (!problem && m_sipAuthMode == QLatin1String("credentials") && password.isEmpty() &&
        !(m_telephony && m_telephony->passwordConfigured))
        problem = QStringLiteral("Enter the SIP password.");
    if (problem) {
        setError(problem);
        co_return;
    }
    QCoro::Task<> changing = mutate([this, draft]() { return storeTelephony(draft); });
    co_await std::move(changing);
}

// Saves the draft, or deletes the connection when there is none. Both requests return the
// resulting settings, so one path refills the form.
QCoro::Task<> AccountSettingsPageState::storeTelephony(std::optional<AccountTelephonyDraft> draft)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<AccountTelephonySettings> storing =
        run<AccountTelephonySettings>([draft](ControlPlaneGateway &gateway) {
            if (draft)
                return gateway.telephony().saveAccountTelephony(*draft);
            return gateway.telephony().deleteAccountTelephony();
        });
    const AccountTelephonySettings stored = co_await std::move(storing);
    if (self && current())
        rebuild([&] { showTelephony(stored); });
}

QCoro::Task<> AccountSettingsPageState::removeTelephony()
{
    QCoro::Task<> changing = mutate([this]() { return storeTelephony(std::nullopt); });
    co_await std::move(changing);
}

// --- Texting ---------------------------------------------------------------------------------

void AccountSettingsPageState::showMessaging(const MessagingConnectionSettings &settings)
{
    m_messaging = settings;
    // An unconfigured connection shows Orvo, whatever provider name came with it.
    m_textingProvider = settings.configured ? settings.provider : kVoiceOrvo;
    m_textingLabel->setText(settings.label);
    m_textingAccount->setText(settings.provider == kVoiceTwilio ? settings.accountRef : QString());
    m_textingSecret->clear();
    m_textingWebhookKey->setText(settings.webhookKey);
    m_textingProfile->setText(settings.messagingProfileId);
}

void AccountSettingsPageState::setTextingProvider(const QString &provider)
{
    // Without this, a Twilio token already typed would be sent as the Telnyx API key after a
    // switch. The connection name is kept.
    m_textingSecret->clear();
    rebuild([&] { m_textingProvider = provider.isEmpty() ? kVoiceOrvo : provider; });
}

// Tells whether the stored connection belongs to the provider now chosen. With Twilio stored and
// Telnyx chosen it is false, so the stored secret does not count.
bool AccountSettingsPageState::storedTextingMatches() const
{
    return m_messaging && m_messaging->configured && m_messaging->provider == m_textingProvider;
}

QCoro::Task<> AccountSettingsPageState::saveMessaging()
{
    if (m_busy || !current())
        co_return;
    const QString provider = m_textingProvider;
    // Going back to Orvo needs no form checks; it deletes the stored connection.
    if (provider == kVoiceOrvo) {
        QCoro::Task<> changing = mutate([this]() { return storeMessaging(std::nullopt); });
        co_await std::move(changing);
        co_return;
    }
    const QString secret = text::trimmed(m_textingSecret->text());
    // m_messaging is read only after storedTextingMatches() has shown that it is set.
    const bool keepStored = storedTextingMatches() && m_messaging->secretConfigured;
    // AC and 32 hexadecimal digits, 34 characters in all. Being static, the expression is built
    // once.
    static const QRegularExpression accountSid = anchored(QStringLiteral("AC[0-9a-fA-F]{32}"));
    std::optional<QString> problem;
    if (provider == kVoiceTwilio && !fullMatch(accountSid, text::trimmed(m_textingAccount->text())))
        problem = QStringLiteral("Enter your Twilio Account SID. It starts with AC.");
    else if (provider == kVoiceTelnyx && (text::isBlank(m_textingProfile->text()) ||
                                     text::isBlank(m_textingWebhookKey->text())))
        problem = QStringLiteral("Enter your Telnyx messaging profile ID and webhook public key.");
    else if (secret.isEmpty() && !keepStored)
        problem = provider == kVoiceTwilio ? QStringLiteral("Enter your Twilio auth token.")
                                      : QStringLiteral("Enter your Telnyx API key.");
    if (problem) {
        setError(problem);
        co_return;
    }
    MessagingConnectionChange change;
    change.provider = provider;
    change.label = m_textingLabel->text();
    change.accountRef = provider == kVoiceTwilio ? m_textingAccount->text() : QString();
    // Left unset for an empty field, which gets this far only when keepStored is true.
    if (!secret.isEmpty())
        change.secret = secret;
    if (provider == kVoiceTelnyx) {
        change.webhookKey = m_textingWebhookKey->text();
        change.messagingProfileId = m_textingProfile->text();
    }
    QCoro::Task<> changing = mutate([this, change]() { return storeMessaging(change); });
    co_await std::move(changing);
}

// Works like storeTelephony: no change means delete, and the returned settings refill the form.
QCoro::Task<> AccountSettingsPageState::storeMessaging(std::optional<MessagingConnectionChange> change)
{
    const QPointer<AccountSettingsPageState> self(this);
    QCoro::Task<MessagingConnectionSettings> storing =
        run<MessagingConnectionSettings>([change](ControlPlaneGateway &gateway) {
            if (change)
                return gateway.texting().saveMessagingConnection(*change);
            return gateway.texting().deleteMessagingConnection();
        });
    const MessagingConnectionSettings stored = co_await std::move(storing);
    if (self && current())
        rebuild([&] { showMessaging(stored); });
}

} // namespace orvo
