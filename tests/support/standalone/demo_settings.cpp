/*
 * Answers the account settings requests of a demo service from JSON held in memory: provider
 * connections, model profiles, the default model, voices, telephony, messaging and alerts. The
 * constructor fills that state from one settings object; answer() then matches path and method,
 * applies writes to the state and replies with the resulting record. Connections and profiles have
 * route methods of their own, while the other paths are handled in answer() itself. A profile
 * refers to its connection by id, so its provider details and availability are worked out on each
 * listing, and deleting a connection takes its profiles with it. Keys, passwords and secrets sent
 * by a client are not stored; the records only note that one is configured. An empty result means
 * that the request was not taken here.
 */
#include "demo_settings.h"

#include <QUuid>

#include <vector>

namespace orvo::demo {
namespace {

using test::ScriptedReply;

ScriptedReply settingsReply(const Json &body, int status = 200)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

// Wraps the code and message in an "error" object, the one shape that failures on these routes
// share, so a client can branch on the code and show the message.
ScriptedReply settingsError(int status, const char *code, const char *message)
{
    return settingsReply(Json{{"error", {{"code", code}, {"message", message}}}}, status);
}

// Yields an empty string when stringOrNone finds no string, so callers need no separate check for
// a missing field.
QString settingsText(const Json &object, const char *key)
{
    return json::stringOrNone(json::member(object, key)).value_or(QString());
}

std::string providerName(const QString &provider)
{
    if (provider == u"openai")
        return "OpenAI";
    if (provider == u"anthropic")
        return "Anthropic";
    if (provider == u"deepseek")
        return "DeepSeek";
    // Anything that matches none of the names above, an empty string included, is labelled
    // OpenRouter; listedProfile() falls back to the same name.
    return "OpenRouter";
}

bool validKey(const QString &key)
{
    // Both ends are allowed: 20 and 512 characters pass, 19 and 513 do not. An empty key therefore
    // fails, and callers that accept a missing key must test for that first.
    if (key.size() < 20 || key.size() > 512)
        return false;
    // The range from '!' to '~' is printable ASCII without the space, so a key pasted with a
    // blank, a line break or an accented letter is refused.
    return std::all_of(key.begin(), key.end(),
                       [](QChar c) { return c.unicode() >= '!' && c.unicode() <= '~'; });
}

std::string newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

} // namespace

// The state behind every route, changed in place by the write requests. Nothing here locks, so two
// requests must not run on the same object at the same time.
struct DemoAccountSettings::Private {
    // May be an empty function, in which case each sample request gets a 404.
    SampleReader samples;
    std::vector<Json> connections; // as listed, without keys
    std::vector<Json> profiles;    // personal profiles, without the computed fields
    std::vector<Json> shared;      // the server's own catalogue entries
    // Names an entry of either profiles or shared, or is empty when no default is set. It is
    // cleared when the personal profile it names is deleted, directly or along with its
    // connection.
    std::optional<std::string> defaultId;
    Json voices;
    std::string preferredVoice;
    // Replaced as a whole by each save, with the password taken out beforehand.
    Json telephony;
    Json sharedPhone; // the admin's connection, used when no personal one is set up
    Json messaging;
    Json alerts;

    // The pointer leads into the vector itself, so it must not be used after a push_back, an erase
    // or moveToEnd(). Null means that the id is unknown.
    Json *connection(const std::string &id)
    {
        for (Json &entry : connections)
            if (entry.value("id", std::string()) == id)
                return &entry;
        return nullptr;
    }
    // Same lifetime rule as connection(): copy the entry before the list changes.
    Json *profile(const std::string &id)
    {
        for (Json &entry : profiles)
            if (entry.value("id", std::string()) == id)
                return &entry;
        return nullptr;
    }
    // Puts a changed entry last, so the lists run from least to most recently changed: with ids a,
    // b, c, a change to a leaves b, c, a. An unknown id leaves the list alone.
    template <typename List> void moveToEnd(List &list, const std::string &id)
    {
        const auto at = std::find_if(list.begin(), list.end(), [&](const Json &entry) {
            return entry.value("id", std::string()) == id;
        });
        if (at == list.end())
            return;
        // The copy has to come before the erase, which ends the life of the element that the
        // iterator refers to.
        Json kept = *at;
        list.erase(at);
        list.push_back(std::move(kept));
    }

    // Tells whether the default is one of the account's own profiles; false for a shared entry and
    // when no default is set.
    bool isPersonalDefault() const
    {
        return defaultId && std::any_of(profiles.begin(), profiles.end(), [&](const Json &p) {
                   return p.value("id", std::string()) == *defaultId;
               });
    }

    // Adds the computed fields to a copy, so the stored profile stays free of values that would go
    // stale when its connection or the default changes.
    Json listedProfile(const Json &profile) const
    {
        Json out = profile;
        const std::string connectionId = profile.value("connection_id", std::string());
        const Json *owner = nullptr;
        for (const Json &entry : connections)
            if (entry.value("id", std::string()) == connectionId)
                owner = &entry;
        out["scope"] = "personal";
        out["connection_label"] = owner ? json::member(*owner, "label") : Json("Removed provider");
        out["provider"] = owner ? json::member(*owner, "provider") : Json("openrouter");
        out["provider_name"] = owner ? json::member(*owner, "provider_name") : Json("OpenRouter");
        // Needs all three: an enabled connection, a key on it, and the profile itself enabled. A
        // connection added without a key thus keeps its profiles unavailable until rotate-key sets
        // one.
        out["available"] = owner && json::isTrue(json::member(*owner, "enabled")) &&
                           json::isTrue(json::member(*owner, "api_key_configured")) &&
                           json::isTrue(json::member(profile, "enabled"));
        const bool isDefault = defaultId && *defaultId == profile.value("id", std::string());
        out["is_default"] = isDefault;
        out["default_source"] = isDefault ? Json("personal") : Json();
        return out;
    }

    // Merges shared entries, listed first, with the personal profiles. Shared entries go out as
    // stored apart from is_default; personal ones pass through listedProfile() and are cut down to
    // the catalogue's fields.
    Json catalogue() const
    {
        Json list = Json::array();
        for (const Json &entry : shared) {
            Json out = entry;
            out["is_default"] = defaultId && *defaultId == entry.value("id", std::string());
            list.push_back(out);
        }
        for (const Json &profile : profiles) {
            const Json listed = listedProfile(profile);
            list.push_back(Json{{"id", json::member(listed, "id")},
                                {"name", json::member(listed, "name")},
                                {"provider", json::member(listed, "provider")},
                                {"model", json::member(listed, "model")},
                                {"enabled", json::member(listed, "enabled")},
                                {"available", json::member(listed, "available")},
                                {"is_default", json::member(listed, "is_default")},
                                {"reasoning_capabilities_verified", false},
                                {"reasoning_efforts", Json::array()},
                                {"default_reasoning_effort", nullptr}});
        }
        return list;
    }

    // Both fields are null without a default. Otherwise the source is found by looking the id up
    // among the profiles, and an id not found there counts as shared.
    Json defaultRecord() const
    {
        if (!defaultId)
            return Json{{"default", {{"profile_id", nullptr}, {"default_source", nullptr}}}};
        return Json{{"default",
                     {{"profile_id", *defaultId},
                      {"default_source", isPersonalDefault() ? "personal" : "shared"}}}};
    }

    // Pairs the saved personal settings with the connection that is in effect. A configured
    // personal one wins even while disabled: it then reads "disabled" and does not give way to the
    // shared phone.
    Json telephonyRecord() const
    {
        const bool personal = json::isTrue(json::member(telephony, "configured"));
        Json effective;
        if (personal) {
            const bool enabled = json::isTrue(json::member(telephony, "enabled"));
            effective = Json{{"source", "personal"},
                             {"label", telephony.value("label", std::string())},
                             {"readiness", enabled ? "ready" : "disabled"},
                             {"service_available", true}};
        } else {
            // Without a personal connection the shared one applies; if that is no object either,
            // the source is "none" and the readiness "missing".
            effective = sharedPhone.is_object() ? sharedPhone
                                                : Json{{"source", "none"},
                                                       {"label", ""},
                                                       {"readiness", "missing"},
                                                       {"service_available", true}};
        }
        return Json{{"telephony", telephony}, {"effective", effective}};
    }

    // --- routes ------------------------------------------------------------------------------

    std::optional<ScriptedReply> connectionsRoute(const test::RecordedRequest &request,
                                                  const QStringList &parts)
    {
        const std::optional<Json> body = json::parseObject(request.body);
        // The parts are the path segments, so /v1/account/provider-connections has three, an id
        // makes a fourth at parts[3], and an action on it a fifth at parts[4].
        if (parts.size() == 3 && request.method == "GET") {
            Json list = Json::array();
            for (const Json &entry : connections)
                list.push_back(entry);
            return settingsReply(Json{{"connections", list}});
        }
        if (parts.size() == 3 && request.method == "POST") {
            // The limit is tested before adding: with 49 connections stored one more fits, with 50
            // the request is refused.
            if (!body || connections.size() >= 50)
                return settingsError(400, "invalid_request", "The provider could not be added.");
            const QString key = settingsText(*body, "api_key");
            // The key is optional here, unlike in rotate-key; only one that was sent has to be
            // well formed.
            if (!key.isEmpty() && !validKey(key))
                return settingsError(400, "invalid_api_key", "The provider API key is invalid.");
            const QString provider = settingsText(*body, "provider");
            // Only the fact that a key was given is recorded, not the key itself, so the entry can
            // be listed as it stands.
            Json made{{"id", newId()},
                      {"scope", "personal"},
                      {"provider", provider.toStdString()},
                      {"provider_name", providerName(provider)},
                      {"label", json::member(*body, "label")},
                      {"enabled", json::isTrue(json::member(*body, "enabled"))},
                      {"api_key_configured", !key.isEmpty()}};
            connections.push_back(made);
            return settingsReply(Json{{"connection", made}}, 201);
        }
        if (parts.size() < 4)
            return std::nullopt;
        const std::string id = parts[3].toStdString();
        Json *found = connection(id);
        if (!found)
            return settingsError(404, "connection_not_found", "That provider is unknown.");
        if (parts.size() == 5 && parts[4] == u"rotate-key" && request.method == "POST") {
            if (!body || !validKey(settingsText(*body, "api_key")))
                return settingsError(400, "invalid_api_key", "The provider API key is invalid.");
            (*found)["api_key_configured"] = true;
            // Copied before the move, because moveToEnd() erases the element that found points to
            // and the reply would otherwise read the wrong entry.
            const Json kept = *found;
            moveToEnd(connections, id);
            return settingsReply(Json{{"connection", kept}});
        }
        if (parts.size() != 4)
            return std::nullopt;
        if (request.method == "PUT" && body) {
            // Only fields present in the body are changed, so a client can rename a connection
            // without touching its enabled state.
            if (body->contains("label"))
                (*found)["label"] = json::member(*body, "label");
            if (body->contains("enabled"))
                (*found)["enabled"] = json::member(*body, "enabled");
            const Json kept = *found;
            moveToEnd(connections, id);
            return settingsReply(Json{{"connection", kept}});
        }
        if (request.method == "DELETE") {
            connections.erase(std::remove_if(connections.begin(), connections.end(),
                                             [&](const Json &c) { return c.value("id", std::string()) == id; }),
                              connections.end());
            // Profiles go with their connection. The default is cleared inside the predicate,
            // while the doomed profile can still be compared with it; a shared default or one on
            // another connection stays.
            profiles.erase(std::remove_if(profiles.begin(), profiles.end(),
                                          [&](const Json &p) {
                                              const bool gone = p.value("connection_id", std::string()) == id;
                                              if (gone && defaultId && p.value("id", std::string()) == *defaultId)
                                                  defaultId.reset();
                                              return gone;
                                          }),
                           profiles.end());
            return settingsReply(Json{{"connection", {{"id", id}, {"deleted", true}}}});
        }
        return std::nullopt;
    }

    std::optional<ScriptedReply> profilesRoute(const test::RecordedRequest &request,
                                               const QStringList &parts)
    {
        const std::optional<Json> body = json::parseObject(request.body);
        if (parts.size() == 3 && request.method == "GET") {
            Json list = Json::array();
            for (const Json &profile : profiles)
                list.push_back(listedProfile(profile));
            return settingsReply(Json{{"profiles", list}});
        }
        if (parts.size() == 3 && request.method == "POST") {
            // The body test must come first, since the next operand dereferences it. A profile can
            // only be added to a connection that exists, and no more than 100 are kept.
            if (!body || !connection(body->value("connection_id", std::string())) ||
                profiles.size() >= 100)
                return settingsError(400, "invalid_request", "The model could not be added.");
            Json made{{"id", newId()},
                      {"name", json::member(*body, "name")},
                      {"connection_id", json::member(*body, "connection_id")},
                      {"model", json::member(*body, "model")},
                      {"enabled", true}};
            profiles.push_back(made);
            return settingsReply(Json{{"profile", listedProfile(made)}}, 201);
        }
        if (parts.size() != 4)
            return std::nullopt;
        const std::string id = parts[3].toStdString();
        Json *found = profile(id);
        if (!found)
            return settingsError(404, "profile_not_found", "That model profile is unknown.");
        if (request.method == "PUT" && body) {
            // Copies just these four fields, so computed ones such as available or is_default that
            // a client sends back do not end up in the stored profile.
            for (const char *key : {"name", "connection_id", "model", "enabled"})
                if (body->contains(key))
                    (*found)[key] = json::member(*body, key);
            const Json kept = *found;
            moveToEnd(profiles, id);
            return settingsReply(Json{{"profile", listedProfile(kept)}});
        }
        if (request.method == "DELETE") {
            profiles.erase(std::remove_if(profiles.begin(), profiles.end(),
                                          [&](const Json &p) { return p.value("id", std::string()) == id; }),
                           profiles.end());
            // Comparing an empty optional with a string gives false, so no separate test for a
            // missing default is needed.
            if (defaultId == id)
                defaultId.reset();
            return settingsReply(Json{{"profile", {{"id", id}, {"deleted", true}}}});
        }
        return std::nullopt;
    }

    // Tries the routes in turn. Without a usable body a PUT does not write: the voice, telephony
    // and messaging paths then reply with the current state, while the model default falls through
    // to the empty result.
    std::optional<ScriptedReply> answer(const test::RecordedRequest &request)
    {
        const QString path = QString::fromUtf8(request.path);
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const std::optional<Json> body = json::parseObject(request.body);
        if (parts.size() >= 3 && parts[1] == u"account" && parts[2] == u"provider-connections")
            return connectionsRoute(request, parts);
        if (parts.size() >= 3 && parts[1] == u"account" && parts[2] == u"model-profiles")
            return profilesRoute(request, parts);
        if (path == u"/v1/account/model-default") {
            if (request.method == "PUT" && body) {
                const std::string id = body->value("profile_id", std::string());
                // The default may be a personal profile or a shared entry. Checking both keeps an
                // unknown id from replacing the current default.
                const bool known = profile(id) || std::any_of(shared.begin(), shared.end(),
                                                              [&](const Json &s) {
                                                                  return s.value("id", std::string()) == id;
                                                              });
                if (!known)
                    return settingsError(404, "profile_not_found", "That model is unknown.");
                defaultId = id;
                return settingsReply(defaultRecord());
            }
            if (request.method == "DELETE") {
                defaultId.reset();
                return settingsReply(defaultRecord());
            }
        }
        if (path == u"/v1/model-profiles" && request.method == "GET")
            return settingsReply(Json{{"profiles", catalogue()}});
        if (path == u"/v1/account/voice-preference") {
            // The old value serves as fallback, so a body without preferred_voice_id leaves the
            // preference as it was.
            if (request.method == "PUT" && body)
                preferredVoice = body->value("preferred_voice_id", preferredVoice);
            if (request.method == "GET" || request.method == "PUT")
                return settingsReply(
                    Json{{"voices", voices}, {"preferred_voice_id", preferredVoice}});
        }
        if (parts.size() == 4 && parts[1] == u"voices" && parts[3] == u"sample" &&
            request.method == "GET") {
            // The third segment is the voice id, as in /v1/voices/anna/sample. A missing reader
            // and a reader that returns nothing both end as empty bytes and so as a 404.
            const QByteArray bytes = samples ? samples(parts[2]) : QByteArray();
            if (bytes.isEmpty())
                return settingsError(404, "sample_not_found", "This voice has no sample.");
            ScriptedReply reply;
            reply.headers = {{"content-type", "audio/mpeg"}};
            reply.body = bytes;
            return reply;
        }
        if (path == u"/v1/account/telephony") {
            if (request.method == "PUT" && body) {
                Json saved = *body;
                // Presence has to be noted before the erase on the next line, which keeps the
                // password out of the stored record and of every reply.
                const bool passwordSent = saved.contains("auth_password");
                saved.erase("auth_password");
                const bool kept = json::isTrue(json::member(telephony, "password_configured"));
                saved["configured"] = true;
                // A save without a password keeps the earlier flag, but only in "credentials"
                // mode. Saving with another mode sets it to false, so going back to "credentials"
                // later needs the password again.
                saved["password_configured"] =
                    saved.value("auth_mode", std::string()) == "credentials" &&
                    (passwordSent || kept);
                if (!saved.contains("auth_username"))
                    saved["auth_username"] = "";
                telephony = saved;
            } else if (request.method == "DELETE") {
                // Goes back to a complete, unconfigured record, so clients still find each field
                // and telephonyRecord() turns to the shared phone.
                telephony = Json{{"configured", false}, {"enabled", false}, {"label", ""},
                                 {"provider", ""},      {"address", ""},     {"transport", "auto"},
                                 {"auth_mode", "credentials"}, {"auth_username", ""},
                                 {"password_configured", false}, {"caller_number", ""},
                                 {"max_call_seconds", 600}};
            }
            if (request.method == "GET" || request.method == "PUT" || request.method == "DELETE")
                return settingsReply(telephonyRecord());
        }
        if (path == u"/v1/account/messaging") {
            if (request.method == "PUT" && body) {
                const std::string provider = body->value("provider", std::string("orvo"));
                // Compared with the old record before it is replaced, because a stored secret
                // belongs to one provider.
                const bool sameProvider = messaging.value("provider", std::string()) == provider;
                Json saved{{"provider", provider},
                           {"configured", true},
                           {"label", body->value("label", std::string())},
                           {"account_ref", body->value("account_ref", std::string())},
                           {"messaging_profile_id",
                            body->value("messaging_profile_id", std::string())},
                           {"webhook_key", body->value("webhook_key", std::string())},
                           {"secret_configured",
                            body->contains("secret") ||
                                (sameProvider && json::isTrue(json::member(messaging, "secret_configured")))},
                           {"webhook_url", "https://demo.orvo.example/v1/webhooks/texting/" +
                                               provider + "/5d6c2f0a"}};
                messaging = saved;
            } else if (request.method == "DELETE") {
                messaging = Json{{"provider", "orvo"}, {"configured", false}};
            }
            if (request.method == "GET" || request.method == "PUT" || request.method == "DELETE")
                return settingsReply(messaging);
        }
        if (path == u"/v1/account/alerts" && request.method == "GET")
            return settingsReply(alerts);
        return std::nullopt;
    }
};

// Takes its starting state from the settings; later changes stay in this object and are not
// written back, so a new object built from the same settings starts afresh.
DemoAccountSettings::DemoAccountSettings(const Json &settings, SampleReader samples)
    : d(std::make_unique<Private>())
{
    d->samples = std::move(samples);
    for (const Json &entry : json::member(settings, "connections"))
        d->connections.push_back(entry);
    for (const Json &entry : json::member(settings, "model_profiles"))
        d->profiles.push_back(entry);
    for (const Json &entry : json::member(settings, "catalogue"))
        d->shared.push_back(entry);
    // Without a default id in the settings the optional stays empty, which defaultRecord() reports
    // as null.
    if (const auto id = json::stringOrNone(json::member(settings, "default_profile_id")))
        d->defaultId = id->toStdString();
    d->voices = json::member(settings, "voices");
    d->preferredVoice = settings.value("preferred_voice_id", std::string());
    d->telephony = json::member(settings, "telephony");
    d->sharedPhone = json::member(settings, "shared_phone");
    d->messaging = json::member(settings, "messaging");
    d->alerts = json::member(settings, "alerts");
}

// Defaulted here, where Private is a complete type, as a std::unique_ptr needs that to delete it.
DemoAccountSettings::~DemoAccountSettings() = default;

std::optional<test::ScriptedReply> DemoAccountSettings::answer(const test::RecordedRequest &request)
{
    return d->answer(request);
}

} // namespace orvo::demo
