/*
 * Turns the server's JSON for a bot's computer and its workspace into plain value structs. The
 * fields a record cannot do without must be present, or reading throws. Status fields and the
 * autonomy fall back to a default instead, so an unfamiliar value there does not lose the record.
 * The flags that reading sets are what later decides whether the desktop may be opened.
 */
#include "services/control_plane/computers/computers.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo {
namespace {

QString stringOr(const Json &object, const char *key, const QString &fallback)
{
    return json::stringOrNone(json::member(object, key)).value_or(fallback);
}

bool isAutonomy(const QString &value)
{
    return value == QLatin1String("cautious") || value == QLatin1String("balanced") ||
           value == QLatin1String("autonomous");
}

} // namespace

// Both states must say "running": a computer with state "running" and actualState "starting" is
// not available, even with desktopReady set.
bool RemoteComputer::desktopAvailable() const
{
    return state == QLatin1String("running") && actualState == QLatin1String("running") &&
           (desktopReady || homeLocked);
}

RemoteComputer RemoteComputer::fromJson(const Json &object)
{
    const auto botId = json::stringOrNone(json::member(object, "bot_id"));
    const auto state = json::stringOrNone(json::member(object, "state"));
    if (!object.is_object() || !botId || !state)
        throw ControlPlaneException(
            QStringLiteral("The Orvo server returned an invalid computer record."));
    RemoteComputer computer;
    computer.botId = *botId;
    computer.state = *state;
    computer.desiredState = stringOr(object, "desired_state", QStringLiteral("unknown"));
    computer.actualState = stringOr(object, "actual_state", QStringLiteral("unknown"));
    // Only a JSON true counts as ready; a string or a number leaves the flag false rather than
    // failing the record.
    const Json &ready = json::member(object, "desktop_ready");
    computer.desktopReady = ready.is_boolean() && ready.get<bool>();
    // The two flags are never both set here: desktop_ready true with home_state "locked" gives a
    // ready desktop and homeLocked false.
    computer.homeLocked =
        !computer.desktopReady &&
        json::stringOrNone(json::member(object, "home_state")) == QStringLiteral("locked");
    return computer;
}

BotWorkspace BotWorkspace::fromJson(const Json &value)
{
    const auto invalid = [] {
        return ControlPlaneException(
            QStringLiteral("The Orvo server returned invalid teammate settings."));
    };
    if (!value.is_object() || !json::member(value, "bot_id").is_string())
        throw invalid();
    const auto name = json::stringOrNone(json::member(value, "name"));
    const auto description = json::stringOrNone(json::member(value, "description"));
    const auto instructions = json::stringOrNone(json::member(value, "instructions"));
    const auto conversationId = json::stringOrNone(json::member(value, "conversation_id"));
    // Name, description and instructions may be empty but must be strings. The conversation ID
    // needs 1 to 128 UTF-16 units.
    if (!name || !description || !instructions || !conversationId || conversationId->isEmpty() ||
        conversationId->size() > 128)
        throw invalid();
    BotWorkspace workspace;
    workspace.name = *name;
    workspace.description = *description;
    workspace.instructions = *instructions;
    workspace.conversationId = *conversationId;
    const QString autonomy = stringOr(value, "autonomy", QString());
    workspace.autonomy = isAutonomy(autonomy) ? autonomy : QStringLiteral("balanced");
    return workspace;
}

} // namespace orvo
