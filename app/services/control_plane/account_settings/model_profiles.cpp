/*
 * Converts model profiles, bot assignments and the account default between JSON and their structs,
 * and holds the rules for model IDs and reasoning efforts. The readers are strict about the fields
 * that identify a record and refuse the whole reply when one is wrong. Effort fields in the
 * catalogue and assignment readers are lenient instead: an unknown value turns into none or an
 * empty list. Ids are lower-cased on reading, which lets callers compare them directly with the
 * normalised ids they sent.
 */
#include "services/control_plane/account_settings/model_profiles.h"

#include "core/json.h"
#include "models/record_json.h"
#include "services/control_plane/account_settings/account_settings_rules.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo {
namespace {

bool exactlyTrue(const Json &object, const char *key)
{
    return json::isTrue(json::member(object, key));
}

// A lower-cased UUID, none for null; `ok` turns false for anything else.
std::optional<QString> optionalUuid(const Json &value, bool &ok)
{
    // Null is a valid answer here and leaves `ok` alone. The flag is only ever cleared, never set,
    // so one caller can pass it through several reads and test it once at the end.
    if (value.is_null())
        return std::nullopt;
    const auto text = json::stringOrNone(value);
    if (!text || !isUuid(*text)) {
        ok = false;
        return std::nullopt;
    }
    return text->toLower();
}

// Here null and a malformed id both give none, which callers treat as an error; optionalUuid is
// the variant that keeps the two apart.
std::optional<QString> requiredUuid(const Json &value)
{
    const auto text = json::stringOrNone(value);
    if (!text || !isUuid(*text))
        return std::nullopt;
    return text->toLower();
}

// Null (none), "personal" or "shared"; `ok` turns false for anything else.
std::optional<QString> modelDefaultSource(const Json &value, bool &ok)
{
    if (value.is_null())
        return std::nullopt;
    // Compares JSON values, so a number or an object is unequal to both strings and is refused
    // without a separate type test.
    if (value != "personal" && value != "shared") {
        ok = false;
        return std::nullopt;
    }
    return json::toQString(value);
}

Json modelProfileStrings(const QStringList &texts)
{
    // Starts as an explicit array so that an empty list is written as [] and not as null.
    Json list = Json::array();
    for (const QString &text : texts)
        list.push_back(json::fromString(text));
    return list;
}

} // namespace

// Matching is exact and case-sensitive: "high" passes, "High" does not. Both outgoing efforts and
// those read from replies are held to this list.
bool isReasoningEffort(const QString &effort)
{
    static const QStringList efforts = {QStringLiteral("minimal"), QStringLiteral("low"),
                                        QStringLiteral("medium"),  QStringLiteral("high"),
                                        QStringLiteral("xhigh"),   QStringLiteral("max")};
    return efforts.contains(effort);
}

namespace model_profiles {

std::optional<QString> reasoningEffort(const Json &value)
{
    const auto text = json::stringOrNone(value);
    if (!text || !isReasoningEffort(*text))
        return std::nullopt;
    return text;
}

// All or nothing: ["low", "high"] is kept in its order, while ["low", "turbo"] gives an empty list
// rather than just "low". An empty result can therefore mean no efforts, a wrong type or an
// unknown entry.
QStringList reasoningEfforts(const Json &value)
{
    if (!value.is_array())
        return {};
    QStringList efforts;
    for (const Json &entry : value) {
        const auto effort = reasoningEffort(entry);
        if (!effort)
            return {};
        efforts.append(*effort);
    }
    return efforts;
}

// Returns the ID unchanged when it has 1 to 200 printable ASCII characters. Blanks are outside the
// range and nothing is trimmed, so " gpt" is refused.
QString modelId(const QString &model)
{
    bool printable = !model.isEmpty() && model.size() <= 200;
    for (QChar c : model)
        printable = printable && c.unicode() >= 0x21 && c.unicode() <= 0x7E;
    if (!printable)
        throw ControlPlaneException(QStringLiteral("The model ID is invalid."));
    return model;
}

} // namespace model_profiles

ModelProfile ModelProfile::fromJson(const Json &value)
{
    const QString noun = QStringLiteral("model profile");
    const Json object = reply::object(value, noun);
    const auto id = requiredUuid(json::member(object, "id"));
    const auto name = json::stringOrNone(json::member(object, "name"));
    const auto provider = json::stringOrNone(json::member(object, "provider"));
    const auto model = json::stringOrNone(json::member(object, "model"));
    // An empty name or provider is let through, an empty model is not. The fields are dereferenced
    // right below, so this relies on reply::invalid not returning.
    if (!id || !name || !provider || !model || model->isEmpty())
        reply::invalid(noun);
    ModelProfile profile;
    profile.id = *id;
    profile.name = *name;
    profile.provider = *provider;
    profile.model = *model;
    // The flags and efforts from here on do not take part in the refusal above.
    profile.enabled = exactlyTrue(object, "enabled");
    profile.available = exactlyTrue(object, "available");
    profile.isDefault = exactlyTrue(object, "is_default");
    profile.reasoningCapabilitiesVerified = exactlyTrue(object, "reasoning_capabilities_verified");
    profile.reasoningEfforts =
        model_profiles::reasoningEfforts(json::member(object, "reasoning_efforts"));
    profile.defaultReasoningEffort =
        model_profiles::reasoningEffort(json::member(object, "default_reasoning_effort"));
    return profile;
}

// Writes the same member names that fromJson reads. An absent default effort is written as null,
// so the key is present either way.
Json ModelProfile::toJson() const
{
    return Json{{"id", json::fromString(id)},
                {"name", json::fromString(name)},
                {"provider", json::fromString(provider)},
                {"model", json::fromString(model)},
                {"enabled", enabled},
                {"available", available},
                {"is_default", isDefault},
                {"reasoning_capabilities_verified", reasoningCapabilitiesVerified},
                {"reasoning_efforts", modelProfileStrings(reasoningEfforts)},
                {"default_reasoning_effort", records::stringOrNull(defaultReasoningEffort)}};
}

BotModelProfileAssignment BotModelProfileAssignment::fromJson(const Json &value)
{
    const QString noun = QStringLiteral("model assignment");
    const Json object = reply::object(value, noun);
    // The bot id has to be a string but is not checked as a UUID. The result seeds `ok`, which the
    // two optional ids below can only turn false.
    bool ok = json::member(object, "bot_id").is_string();
    BotModelProfileAssignment assignment;
    if (ok)
        assignment.botId = json::toQString(json::member(object, "bot_id"));
    assignment.profileId = optionalUuid(json::member(object, "profile_id"), ok);
    assignment.assignedProfileId = optionalUuid(json::member(object, "assigned_profile_id"), ok);
    if (!ok)
        reply::invalid(noun);
    assignment.isDefault = exactlyTrue(object, "is_default");
    assignment.available = exactlyTrue(object, "available");
    // A name that is missing or not a string becomes none and does not fail the assignment.
    assignment.name = json::stringOrNone(json::member(object, "name"));
    assignment.reasoningCapabilitiesVerified =
        exactlyTrue(object, "reasoning_capabilities_verified");
    assignment.reasoningEfforts =
        model_profiles::reasoningEfforts(json::member(object, "reasoning_efforts"));
    assignment.defaultReasoningEffort =
        model_profiles::reasoningEffort(json::member(object, "default_reasoning_effort"));
    // The effort set for this assignment, kept apart from the default above; none when the reply
    // has null or an unknown effort.
    assignment.reasoningEffort =
        model_profiles::reasoningEffort(json::member(object, "reasoning_effort"));
    return assignment;
}

// Optional ids, name and efforts are written as null when none, matching what fromJson accepts for
// them.
Json BotModelProfileAssignment::toJson() const
{
    return Json{{"bot_id", json::fromString(botId)},
                {"profile_id", records::stringOrNull(profileId)},
                {"assigned_profile_id", records::stringOrNull(assignedProfileId)},
                {"is_default", isDefault},
                {"available", available},
                {"name", records::stringOrNull(name)},
                {"reasoning_capabilities_verified", reasoningCapabilitiesVerified},
                {"reasoning_efforts", modelProfileStrings(reasoningEfforts)},
                {"default_reasoning_effort", records::stringOrNull(defaultReasoningEffort)},
                {"reasoning_effort", records::stringOrNull(reasoningEffort)}};
}

// The strictest of the readers: flags must be real booleans and texts non-blank and bounded.
// Scope, provider, connection label, availability and default source are checked but not kept in
// the result.
AccountModelProfile AccountModelProfile::fromJson(const Json &value)
{
    const Json object = reply::object(value, QStringLiteral("model profile"));
    const auto id = requiredUuid(json::member(object, "id"));
    const auto connectionId = requiredUuid(json::member(object, "connection_id"));
    const auto provider = json::stringOrNone(json::member(object, "provider"));
    const Json &name = json::member(object, "name");
    const Json &providerName = json::member(object, "provider_name");
    const Json &model = json::member(object, "model");
    const Json &enabled = json::member(object, "enabled");
    const Json &isDefault = json::member(object, "is_default");
    bool ok = true;
    // Called for its effect on `ok` alone; the source itself is dropped. It has to run before the
    // condition below, which reads the flag last.
    modelDefaultSource(json::member(object, "default_source"), ok);
    // A record that carries an "api_key" member is refused whatever its value. `provider` is
    // tested for presence before it is dereferenced, so the order of those two terms matters.
    if (object.contains("api_key") || !id || json::member(object, "scope") != "personal" ||
        !account_settings::isSettingsText(name, 160) || !connectionId ||
        !account_settings::isSettingsText(json::member(object, "connection_label"), 160) ||
        !provider || !account_settings::isSupportedProvider(*provider) ||
        !account_settings::isSettingsText(providerName, 100) ||
        !account_settings::isSettingsText(model, 200) || !enabled.is_boolean() ||
        !json::member(object, "available").is_boolean() || !isDefault.is_boolean() || !ok)
        reply::invalid(QStringLiteral("account model profile"));
    // The values are matched to the struct by position. Several neighbours are all QStrings, so a
    // swapped pair would still compile and put texts in the wrong fields.
    return AccountModelProfile{*id,
                               json::toQString(name),
                               *connectionId,
                               json::toQString(providerName),
                               json::toQString(model),
                               enabled.get<bool>(),
                               isDefault.get<bool>()};
}

AccountModelDefault AccountModelDefault::fromJson(const Json &value)
{
    const QString noun = QStringLiteral("account model default");
    const Json object = reply::object(value, noun);
    bool ok = true;
    AccountModelDefault result;
    result.profileId = optionalUuid(json::member(object, "profile_id"), ok);
    result.defaultSource = modelDefaultSource(json::member(object, "default_source"), ok);
    // Profile and source come together or not at all: an id with "shared" passes and so do two
    // nulls, but an id with a null source, or "personal" without an id, is refused.
    if (!ok || result.profileId.has_value() != result.defaultSource.has_value())
        reply::invalid(noun);
    return result;
}

} // namespace orvo
