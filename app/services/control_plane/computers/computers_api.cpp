/*
 * Carries out the computer and workspace calls by turning each into one HTTP-style request and
 * reading the reply into a struct. Arguments are checked and paths built before anything is sent,
 * so a refused argument causes no request. Replies pass through small helpers that take the record
 * out of its envelope and leave the field rules to the structs' own fromJson. Errors are thrown
 * inside coroutines, so a caller meets them when it awaits the task.
 */
#include "services/control_plane/computers/computers_api.h"

#include "core/json.h"
#include "services/control_plane/account_settings/model_profiles.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo {
namespace {

// Ends in a slash so that a bot's path part can follow directly; the list request uses the same
// path without it.
const QString kComputers = QStringLiteral("/v1/computers/");

// A reply with no "computer" object fails with the same sentence as a malformed record, so callers
// see one error for both.
RemoteComputer computerFrom(const Json &reply)
{
    const Json &computer = json::member(reply, "computer");
    if (!computer.is_object())
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid computer record."));
    return RemoteComputer::fromJson(computer);
}

BotWorkspace workspaceFrom(const Json &reply)
{
    return BotWorkspace::fromJson(json::member(reply, "workspace"));
}

bool isAutonomyValue(const Json &value)
{
    const auto text = json::stringOrNone(value);
    return text && (*text == QLatin1String("cautious") || *text == QLatin1String("balanced") ||
                    *text == QLatin1String("autonomous"));
}

// The text fields are checked by key only, while autonomy is checked by value too: {"autonomy":
// "bold"} is refused, and so is an object holding one unknown key beside valid ones.
bool validWorkspaceFields(const Json &fields)
{
    // An empty object would ask for an update that changes nothing, so it counts as invalid.
    if (!fields.is_object() || fields.empty())
        return false;
    for (const auto &[key, value] : fields.items()) {
        if (key == "autonomy") {
            if (!isAutonomyValue(value))
                return false;
        } else if (key != "name" && key != "description" && key != "instructions") {
            return false;
        }
    }
    return true;
}

} // namespace

ComputersApi::ComputersApi(ControlPlaneRequester request) : m_request(std::move(request)) {}

QCoro::Task<RemoteComputer> ComputersApi::getComputer(QString botId)
{
    const QString path = kComputers + control_plane::botPath(botId);
    co_return computerFrom(
        co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt));
}

QCoro::Task<QList<RemoteComputer>> ComputersApi::listComputers()
{
    const Json reply = co_await m_request(QStringLiteral("GET"), QStringLiteral("/v1/computers"),
                                          std::nullopt, std::nullopt);
    const Json &entries = json::member(reply, "computers");
    if (!entries.is_array())
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid computer list."));
    QList<RemoteComputer> computers;
    for (const Json &entry : entries) {
        // Entries that are not objects are skipped, but an object that breaks a rule throws and
        // loses the whole list: [null, valid] gives one computer, [valid, {}] gives an error.
        if (entry.is_object())
            computers.append(RemoteComputer::fromJson(entry));
    }
    co_return computers;
}

QCoro::Task<RemoteComputer> ComputersApi::provision(QString botId, QString description,
                                                    QString instructions, int memoryMb,
                                                    QString name, ProvisionOptions options)
{
    // Both optional values are checked whenever they are set, even if their "specified" flag is
    // off and they would not be sent.
    if (options.reasoningEffort && !isReasoningEffort(*options.reasoningEffort))
        throw ControlPlaneException(QStringLiteral("The reasoning effort is invalid."));
    if (options.modelProfileId && !isUuid(*options.modelProfileId))
        throw ControlPlaneException(QStringLiteral("This model profile ID is invalid."));
    // The ID travels in the body here and not in a path, so botPath is not involved and the check
    // has to be made separately.
    control_plane::validateBotId(botId);

    Json body = Json::object();
    body["bot_id"] = json::fromString(botId);
    // CPU count and disk size are fixed for every computer provisioned here; the caller chooses
    // only the memory.
    body["cpus"] = 2;
    body["memory_mb"] = memoryMb;
    body["disk_gb"] = 20;
    body["name"] = json::fromString(name);
    body["description"] = json::fromString(description);
    body["instructions"] = json::fromString(instructions);
    // The flag alone decides whether the key appears. A value set without its flag is left out,
    // and the flag without a value sends an explicit null, which lets the server tell "none" from
    // "not mentioned".
    if (options.modelProfileSpecified)
        body["model_profile_id"] =
            options.modelProfileId ? json::fromString(options.modelProfileId->toLower()) : Json();
    if (options.reasoningEffortSpecified)
        body["reasoning_effort"] =
            options.reasoningEffort ? json::fromString(*options.reasoningEffort) : Json();
    co_return computerFrom(co_await m_request(QStringLiteral("POST"),
                                              QStringLiteral("/v1/computers/provision"),
                                              std::move(body), std::nullopt));
}

// The reply to a deletion must still hold a full computer record, which becomes the result; a bare
// confirmation would throw.
QCoro::Task<RemoteComputer> ComputersApi::deleteComputer(QString botId)
{
    const QString path = kComputers + control_plane::botPath(botId);
    co_return computerFrom(
        co_await m_request(QStringLiteral("DELETE"), path, std::nullopt, std::nullopt));
}

QCoro::Task<RemoteComputer> ComputersApi::start(QString botId)
{
    // Start and stop have nothing to say beyond the path, yet they send an empty JSON object as
    // the body, unlike the GET and DELETE calls, which send none.
    const QString path = kComputers + control_plane::botPath(botId) + QStringLiteral("/start");
    co_return computerFrom(
        co_await m_request(QStringLiteral("POST"), path, Json::object(), std::nullopt));
}

QCoro::Task<RemoteComputer> ComputersApi::stop(QString botId)
{
    const QString path = kComputers + control_plane::botPath(botId) + QStringLiteral("/stop");
    co_return computerFrom(
        co_await m_request(QStringLiteral("POST"), path, Json::object(), std::nullopt));
}

QCoro::Task<BotWorkspace> ComputersApi::getWorkspace(QString botId)
{
    const QString path = kComputers + control_plane::botPath(botId) + QStringLiteral("/workspace");
    co_return workspaceFrom(
        co_await m_request(QStringLiteral("GET"), path, std::nullopt, std::nullopt));
}

// The result is read from the reply and not assembled from `fields`, so it shows the workspace as
// the server reports it after the change.
QCoro::Task<BotWorkspace> ComputersApi::updateWorkspace(QString botId, Json fields)
{
    if (!validWorkspaceFields(fields))
        throw ControlPlaneException(QStringLiteral("Teammate identity fields are invalid."));
    const QString path = kComputers + control_plane::botPath(botId) + QStringLiteral("/workspace");
    co_return workspaceFrom(
        co_await m_request(QStringLiteral("PATCH"), path, std::move(fields), std::nullopt));
}

} // namespace orvo
