/*
 * Turns each account settings call into one JSON request through the requester and reads the
 * answer back into a typed value. A method first checks and normalises its arguments, then builds
 * path and body, awaits the reply, parses it with the fromJson readers and, for most changes,
 * compares the result with what was sent. Refusals raised here are ControlPlaneExceptions; because
 * the methods are coroutines, they surface when the returned task is awaited. The requester is the
 * only state, so nothing is remembered between calls.
 */
#include "services/control_plane/account_settings/account_settings_api.h"

#include "core/json.h"
#include "services/control_plane/account_settings/account_settings_rules.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

// The paths carry no trailing slash; methods that address one entry append u'/' and the
// lower-cased id themselves.
const QString kConnections = QStringLiteral("/v1/account/provider-connections");
const QString kAccountProfiles = QStringLiteral("/v1/account/model-profiles");
const QString kAccountDefault = QStringLiteral("/v1/account/model-default");
// The nouns are spliced into the sentences of the shared rules: a bad label, for example, gives
// "The connection label is invalid.".
const QString kConnectionNoun = QStringLiteral("provider connection");
const QString kLabelNoun = QStringLiteral("connection label");

// Never returns, so callers may use a value straight after the check that guards it. The sentence
// is read as UTF-8.
[[noreturn]] void refuseSettings(const char *sentence)
{
    throw ControlPlaneException(QString::fromUtf8(sentence));
}

AccountProviderConnection connectionFrom(const Json &reply)
{
    return AccountProviderConnection::fromJson(json::member(reply, "connection"));
}

// Create and update share this reader; AccountModelProfile::fromJson does the full field check, so
// callers only compare values afterwards.
AccountModelProfile accountProfileFrom(const Json &reply)
{
    return AccountModelProfile::fromJson(json::member(reply, "profile"));
}

// The assignment under "profile", or under "assignment" when "profile" is null or absent.
BotModelProfileAssignment assignmentFrom(const Json &reply)
{
    const Json &profile = json::member(reply, "profile");
    return BotModelProfileAssignment::fromJson(profile.is_null() ? json::member(reply, "assignment")
                                                                 : profile);
}

// Must run before the id is joined to a URL or put in a body. Lower-casing matters for the later
// comparisons too: the profile readers also lower-case ids, so a caller's "AB…" and a reply's
// "ab…" compare equal.
QString profilePath(const QString &profileId)
{
    if (!isUuid(profileId))
        refuseSettings("This model profile ID is invalid.");
    return profileId.toLower();
}

// Reading, assigning and removing a bot's profile share this path and differ only in method and
// body.
QString botModelProfilePath(const QString &botId)
{
    return QStringLiteral("/v1/computers/") + control_plane::botPath(botId) +
           QStringLiteral("/model-profile");
}

} // namespace

AccountSettingsApi::AccountSettingsApi(ControlPlaneRequester request)
    : m_request(std::move(request))
{}

QCoro::Task<QList<AccountProviderConnection>> AccountSettingsApi::listAccountProviderConnections()
{
    QCoro::Task<Json> call =
        m_request(QStringLiteral("GET"), kConnections, std::nullopt, std::nullopt);
    const Json reply = co_await std::move(call);
    const Json &entries = json::member(reply, "connections");
    // The array test is needed because a null would loop zero times and pass for an empty list. A
    // list of 50 entries is accepted, one of 51 is refused as a whole rather than cut.
    if (!entries.is_array() || entries.size() > 50)
        refuseSettings("The Orvo server returned an invalid provider connection list.");
    QList<AccountProviderConnection> connections;
    for (const Json &entry : entries)
        connections.append(AccountProviderConnection::fromJson(entry));
    co_return connections;
}

QCoro::Task<AccountProviderConnection>
AccountSettingsApi::createAccountProviderConnection(QString provider, QString label, QString apiKey,
                                                    bool enabled)
{
    // Called only for its exception: it returns the text unchanged, so the parameter itself is
    // used below. With several bad arguments the first check decides the sentence: provider, then
    // label, then key.
    account_settings::provider(provider);
    const QString sentLabel = account_settings::inputText(label, kLabelNoun);
    const std::optional<QString> key = account_settings::optionalApiKey(apiKey);
    Json body = Json::object();
    body["provider"] = json::fromString(provider);
    body["label"] = json::fromString(sentLabel);
    // Without a key the member is left out entirely instead of being sent as null or an empty
    // string.
    if (key)
        body["api_key"] = json::fromString(*key);
    body["enabled"] = enabled;
    QCoro::Task<Json> call =
        m_request(QStringLiteral("POST"), kConnections, std::move(body), std::nullopt);
    const Json reply = co_await std::move(call);
    const AccountProviderConnection connection = connectionFrom(reply);
    // The label is compared in its trimmed form: " Work " is sent as "Work", so a reply with
    // "Work" matches. The parameters are held by value and thus still valid after the await.
    if (connection.provider != provider || connection.label != sentLabel ||
        connection.enabled != enabled)
        refuseSettings("The Orvo server returned a different provider connection.");
    co_return connection;
}

QCoro::Task<AccountProviderConnection> AccountSettingsApi::updateAccountProviderConnection(
    QString connectionId, std::optional<QString> label, std::optional<bool> enabled)
{
    const QString id = account_settings::connectionPath(connectionId);
    Json body = Json::object();
    // Keeps the trimmed label for the check after the reply, since the body has been moved into
    // the request by then. It stays none when no label was given, which switches that comparison
    // off.
    std::optional<QString> sentLabel;
    if (label) {
        sentLabel = account_settings::inputText(*label, kLabelNoun);
        body["label"] = json::fromString(*sentLabel);
    }
    if (enabled)
        body["enabled"] = *enabled;
    // Tests for members, not values: `enabled` set to false still adds one and is a valid update.
    // A blank label never gets here, because inputText refuses it instead of treating it as no
    // change.
    if (body.empty())
        refuseSettings("Choose a provider connection setting to update.");
    QCoro::Task<Json> call =
        m_request(QStringLiteral("PUT"), kConnections + u'/' + id, std::move(body), std::nullopt);
    const Json reply = co_await std::move(call);
    const AccountProviderConnection connection = connectionFrom(reply);
    // Only the settings that were sent are compared; the others may hold whatever the server has.
    if (connection.id != id || (sentLabel && connection.label != *sentLabel) ||
        (enabled && connection.enabled != *enabled))
        refuseSettings("The Orvo server updated a different provider connection.");
    co_return connection;
}

QCoro::Task<AccountProviderConnection>
AccountSettingsApi::rotateAccountProviderConnectionKey(QString connectionId, QString apiKey)
{
    const QString id = account_settings::connectionPath(connectionId);
    Json body = Json::object();
    // Unlike creation, rotation has no keyless form, so an empty text is refused here before any
    // request.
    body["api_key"] = json::fromString(account_settings::requiredApiKey(apiKey));
    QCoro::Task<Json> call =
        m_request(QStringLiteral("POST"), kConnections + u'/' + id + QStringLiteral("/rotate-key"),
                  std::move(body), std::nullopt);
    const Json reply = co_await std::move(call);
    const AccountProviderConnection connection = connectionFrom(reply);
    // The new key is not compared; success is judged by the same connection coming back with a key
    // configured.
    if (connection.id != id || !connection.apiKeyConfigured)
        refuseSettings("The Orvo server rotated a different provider connection.");
    co_return connection;
}

QCoro::Task<> AccountSettingsApi::deleteAccountProviderConnection(QString connectionId)
{
    const QString id = account_settings::connectionPath(connectionId);
    QCoro::Task<Json> call =
        m_request(QStringLiteral("DELETE"), kConnections + u'/' + id, std::nullopt, std::nullopt);
    const Json reply = co_await std::move(call);
    // The id is passed as the caller typed it, which works because validateDeleted ignores case.
    // The task carries no value, so completing without an exception is the success signal.
    account_settings::validateDeleted(json::member(reply, "connection"), connectionId,
                                      kConnectionNoun);
}

QCoro::Task<QList<ModelProfile>> AccountSettingsApi::listModelProfiles()
{
    QCoro::Task<Json> call = m_request(QStringLiteral("GET"), QStringLiteral("/v1/model-profiles"),
                                       std::nullopt, std::nullopt);
    const Json reply = co_await std::move(call);
    const Json &entries = json::member(reply, "profiles");
    if (!entries.is_array())
        refuseSettings("The Orvo server returned an invalid model profile catalogue.");
    QList<ModelProfile> profiles;
    // An entry that ModelProfile::fromJson refuses fails the whole catalogue; no partial list is
    // returned.
    for (const Json &entry : entries)
        profiles.append(ModelProfile::fromJson(entry));
    co_return profiles;
}

QCoro::Task<BotModelProfileAssignment> AccountSettingsApi::getBotModelProfile(QString botId)
{
    QCoro::Task<Json> call =
        m_request(QStringLiteral("GET"), botModelProfilePath(botId), std::nullopt, std::nullopt);
    const Json reply = co_await std::move(call);
    co_return assignmentFrom(reply);
}

QCoro::Task<BotModelProfileAssignment>
AccountSettingsApi::assignBotModelProfile(QString botId, std::optional<QString> profileId,
                                          std::optional<QString> reasoningEffort,
                                          bool reasoningEffortSpecified)
{
    // Checked even when the effort will not be sent, so "turbo" fails whether or not
    // `reasoningEffortSpecified` is set, and also when the profile is being removed.
    if (reasoningEffort && !isReasoningEffort(*reasoningEffort))
        refuseSettings("The reasoning effort is invalid.");
    const QString path = botModelProfilePath(botId);
    // Stays none when the assignment is removed, so the DELETE goes out without a body and a given
    // effort is dropped.
    std::optional<Json> body;
    if (profileId) {
        body = Json::object();
        (*body)["profile_id"] = json::fromString(profilePath(*profileId));
        // Three outcomes: unspecified leaves the member out, specified with "high" sends "high",
        // and specified with none sends an explicit null. Merging the first and last would lose
        // the difference between not mentioning the effort and asking to inherit it.
        if (reasoningEffortSpecified)
            (*body)["reasoning_effort"] =
                reasoningEffort ? json::fromString(*reasoningEffort) : Json();
    }
    const QString method = profileId ? QStringLiteral("PUT") : QStringLiteral("DELETE");
    QCoro::Task<Json> call = m_request(method, path, std::move(body), std::nullopt);
    const Json reply = co_await std::move(call);
    co_return assignmentFrom(reply);
}

QCoro::Task<QList<AccountModelProfile>> AccountSettingsApi::listAccountModelProfiles()
{
    QCoro::Task<Json> call =
        m_request(QStringLiteral("GET"), kAccountProfiles, std::nullopt, std::nullopt);
    const Json reply = co_await std::move(call);
    const Json &entries = json::member(reply, "profiles");
    // The limit is 100 personal profiles, twice that of the connection list; the catalogue above
    // has none.
    if (!entries.is_array() || entries.size() > 100)
        refuseSettings("The Orvo server returned an invalid account model profile list.");
    QList<AccountModelProfile> profiles;
    for (const Json &entry : entries)
        profiles.append(AccountModelProfile::fromJson(entry));
    co_return profiles;
}

QCoro::Task<AccountModelProfile>
AccountSettingsApi::createAccountModelProfile(QString connectionId, QString model, QString name)
{
    // All three arguments are normalised or checked before the body is built. The model ID is the
    // one that is not altered, so its return value is not needed.
    const QString sentName = account_settings::inputText(name, QStringLiteral("profile name"));
    const QString connection = account_settings::connectionPath(connectionId);
    model_profiles::modelId(model);
    Json body = Json::object();
    body["name"] = json::fromString(sentName);
    body["connection_id"] = json::fromString(connection);
    body["model"] = json::fromString(model);
    // A new personal profile is always created enabled; turning it off takes a later update. The
    // check after the reply therefore insists on `enabled` as well.
    body["enabled"] = true;
    QCoro::Task<Json> call =
        m_request(QStringLiteral("POST"), kAccountProfiles, std::move(body), std::nullopt);
    const Json reply = co_await std::move(call);
    const AccountModelProfile profile = accountProfileFrom(reply);
    if (profile.name != sentName || profile.connectionId != connection || profile.model != model ||
        !profile.enabled)
        refuseSettings("The Orvo server returned a different account model profile.");
    co_return profile;
}

QCoro::Task<AccountModelProfile>
AccountSettingsApi::updateAccountModelProfile(QString profileId, AccountModelProfileChange change)
{
    const QString id = profilePath(profileId);
    // Mirrors `change` but holds the normalised values, such as a trimmed name or a lower-cased
    // connection id. The reply is compared with these, because comparing with the raw input would
    // refuse a correct answer to " Fast ".
    AccountModelProfileChange sent;
    Json body = Json::object();
    if (change.name) {
        sent.name = account_settings::inputText(*change.name, QStringLiteral("profile name"));
        body["name"] = json::fromString(*sent.name);
    }
    if (change.connectionId) {
        sent.connectionId = account_settings::connectionPath(*change.connectionId);
        body["connection_id"] = json::fromString(*sent.connectionId);
    }
    if (change.model) {
        sent.model = model_profiles::modelId(*change.model);
        body["model"] = json::fromString(*sent.model);
    }
    if (change.enabled) {
        sent.enabled = change.enabled;
        body["enabled"] = *change.enabled;
    }
    // A change whose members are all none is refused here rather than sent as an empty PUT.
    if (body.empty())
        refuseSettings("Choose a model profile setting to update.");
    QCoro::Task<Json> call = m_request(QStringLiteral("PUT"), kAccountProfiles + u'/' + id,
                                       std::move(body), std::nullopt);
    const Json reply = co_await std::move(call);
    const AccountModelProfile profile = accountProfileFrom(reply);
    // The id must match in every case, each other field only when it was sent. For a change of
    // just the name, a differing model or connection in the reply is accepted.
    if (profile.id != id || (sent.name && profile.name != *sent.name) ||
        (sent.connectionId && profile.connectionId != *sent.connectionId) ||
        (sent.model && profile.model != *sent.model) ||
        (sent.enabled && profile.enabled != *sent.enabled))
        refuseSettings("The Orvo server updated a different account model profile.");
    co_return profile;
}

QCoro::Task<> AccountSettingsApi::deleteAccountModelProfile(QString profileId)
{
    const QString id = profilePath(profileId);
    QCoro::Task<Json> call = m_request(QStringLiteral("DELETE"), kAccountProfiles + u'/' + id,
                                       std::nullopt, std::nullopt);
    const Json reply = co_await std::move(call);
    account_settings::validateDeleted(json::member(reply, "profile"), profileId,
                                      QStringLiteral("model profile"));
}

QCoro::Task<AccountModelDefault>
AccountSettingsApi::setAccountDefaultModelProfile(std::optional<QString> profileId)
{
    // Present for a selection, none for a reset; it picks the method and, after the reply, which
    // of the two checks applies.
    std::optional<QString> id;
    std::optional<Json> body;
    if (profileId) {
        id = profilePath(*profileId);
        body = Json::object();
        (*body)["profile_id"] = json::fromString(*id);
    }
    const QString method = id ? QStringLiteral("PUT") : QStringLiteral("DELETE");
    QCoro::Task<Json> call = m_request(method, kAccountDefault, std::move(body), std::nullopt);
    const Json reply = co_await std::move(call);
    const AccountModelDefault result =
        AccountModelDefault::fromJson(json::member(reply, "default"));
    // Both sides are optionals, so a reply without any profile also counts as different from the
    // one requested.
    if (id && result.profileId != id)
        refuseSettings("The Orvo server selected a different account model profile.");
    // After a reset the account may have no default at all or a "shared" one. Only "personal" is
    // refused, as it would mean the account's own choice is still in force.
    if (!id && result.defaultSource == QStringLiteral("personal"))
        refuseSettings("The Orvo server returned an invalid reset model default.");
    co_return result;
}

} // namespace orvo
