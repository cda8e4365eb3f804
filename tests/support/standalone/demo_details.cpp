/*
 * Serves model-profile, teaching-session and skill requests from JSON held in memory, which the
 * constructor fills and later requests change in place. DemoDetails::answer splits the path and
 * picks the handler; an empty optional means the request is not handled here, while an error reply
 * means it was recognised and refused. Sessions and skills meet in saveSkill, which copies a
 * session's steps into a skill and marks the session "saved". That takes it off the bot's list and
 * closes its steps to further change.
 */
#include "demo_details.h"

#include "core/json.h"

#include <QCryptographicHash>
#include <QStringList>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace orvo::test {
namespace {

ScriptedReply demoDetailsReply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

ScriptedReply demoDetailsError(int status, const char *code, const char *message)
{
    return demoDetailsReply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// Derives the id from the seed alone, so the same seed gives the same id in each run and no
// counter has to be kept. SHA-256 yields 32 bytes and a UUID holds 16, hence the cut.
std::string demoDetailsUuid(const QString &seed)
{
    QByteArray hash = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).left(16);
    // Stamps the UUID version and variant bits over the hash: a byte 0xab at index 6 becomes 0x4b
    // (version 4), and 0xff at index 8 becomes 0xbf.
    hash[6] = static_cast<char>((hash[6] & 0x0f) | 0x40);
    hash[8] = static_cast<char>((hash[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(hash).toString(QUuid::WithoutBraces).toStdString();
}

bool isEffort(const Json &value)
{
    static const QStringList efforts{"minimal", "low", "medium", "high", "xhigh", "max"};
    return value.is_string() && efforts.contains(json::toQString(value));
}

} // namespace

struct DemoDetails::Private {
    Json catalogue = Json::array();
    Json assignments = Json::object(); // bot id → {"assigned_profile_id", "name", "effort"}
    Json sessions = Json::array();
    Json skills = Json::array();

    // The returned pointer refers into the catalogue. The null test matters because an entry
    // without an id yields null here, and a null id would otherwise match it.
    const Json *profile(const Json &id) const
    {
        for (const Json &entry : catalogue) {
            if (!id.is_null() && entry.value("id", Json()) == id)
                return &entry;
        }
        return nullptr;
    }

    const Json *defaultProfile() const
    {
        for (const Json &entry : catalogue) {
            if (json::isTrue(json::member(entry, "is_default")))
                return &entry;
        }
        return nullptr;
    }

    // Three cases. Nothing assigned: the default profile is in effect, its id is reported and
    // is_default is true. Assigned and in the catalogue: that profile supplies name, availability
    // and efforts. Assigned but not in the catalogue: the id is still reported, the name falls
    // back to the stored one, and available is false with no efforts.
    Json assignmentOf(const std::string &botId) const
    {
        const Json stored = assignments.value(botId, Json::object());
        const Json assigned = stored.value("assigned_profile_id", Json());
        const Json *inEffect = assigned.is_null() ? defaultProfile() : profile(assigned);
        Json reply{{"bot_id", botId},
                   {"profile_id", assigned.is_null() && inEffect ? (*inEffect)["id"] : assigned},
                   {"assigned_profile_id", assigned},
                   {"is_default", assigned.is_null()}};
        reply["available"] = inEffect && json::isTrue(json::member(*inEffect, "enabled")) &&
                             json::isTrue(json::member(*inEffect, "available"));
        reply["name"] =
            inEffect && !assigned.is_null() ? (*inEffect)["name"] : stored.value("name", Json());
        reply["reasoning_capabilities_verified"] =
            inEffect ? inEffect->value("reasoning_capabilities_verified", false) : false;
        reply["reasoning_efforts"] =
            inEffect ? inEffect->value("reasoning_efforts", Json::array()) : Json::array();
        reply["default_reasoning_effort"] =
            inEffect ? inEffect->value("default_reasoning_effort", Json()) : Json();
        reply["reasoning_effort"] = stored.value("effort", Json());
        return reply;
    }

    std::optional<ScriptedReply> modelProfile(const std::string &botId,
                                              const RecordedRequest &request)
    {
        if (request.method == "GET")
            return demoDetailsReply(
                200, Json{{"profile", nullptr}, {"assignment", assignmentOf(botId)}});
        if (request.method == "DELETE") {
            // Drops the whole entry, so the chosen effort goes with the profile and the reply
            // shows the default one.
            assignments.erase(botId);
            return demoDetailsReply(200, Json{{"assignment", assignmentOf(botId)}});
        }
        if (request.method != "PUT")
            return std::nullopt;
        const Json body = json::parse(request.body).value_or(Json());
        const Json id = json::member(body, "profile_id");
        if (!profile(id))
            return demoDetailsError(404, "profile_not_found", "That model profile is unknown.");
        Json &stored = assignments[botId];
        if (!stored.is_object())
            stored = Json::object();
        stored["assigned_profile_id"] = id;
        // A body without the member leaves the earlier effort standing; an explicit null clears
        // it.
        if (body.contains("reasoning_effort")) {
            const Json &effort = body["reasoning_effort"];
            if (!effort.is_null() && !isEffort(effort))
                return demoDetailsError(400, "invalid_effort", "The reasoning effort is invalid.");
            stored["effort"] = effort;
        }
        return demoDetailsReply(200, Json{{"assignment", assignmentOf(botId)}});
    }

    // The requested id is lowered but the stored one is not, so ids in the data must be in lower
    // case to be found.
    Json *session(const QString &id)
    {
        for (Json &entry : sessions) {
            if (json::toQString(entry["id"]) == id.toLower())
                return &entry;
        }
        return nullptr;
    }

    // Lists summaries: step_count stands in for the steps, which the single-session route returns
    // in full. Entries must hold the members read with [], because that operator on a const object
    // has no fallback for a missing key; capture_overflow may be absent and counts as false.
    std::optional<ScriptedReply> sessionsOf(const std::string &botId)
    {
        Json listed = Json::array();
        for (const Json &entry : sessions) {
            if (entry["bot_id"] != botId || entry["state"] == "saved")
                continue;
            listed.push_back(Json{{"id", entry["id"]},
                                  {"bot_id", entry["bot_id"]},
                                  {"state", entry["state"]},
                                  {"lease_generation", entry["lease_generation"]},
                                  {"step_count", entry["steps"].size()},
                                  {"capture_overflow", entry.value("capture_overflow", false)}});
        }
        return demoDetailsReply(200, Json{{"sessions", listed}, {"next_cursor", nullptr}});
    }

    // The path "/v1/teaching-sessions/a1/steps/s2" gives five parts, with the session in parts[2]
    // and the step in parts[4]. The session is looked up before the shape and method are judged,
    // so an unknown id gets 404 whatever follows it.
    std::optional<ScriptedReply> sessionRoute(const QStringList &parts,
                                              const RecordedRequest &request)
    {
        Json *found = session(parts[2]);
        if (!found)
            return demoDetailsError(404, "not_found", "That teaching session is unknown.");
        if (parts.size() == 3 && request.method == "GET")
            return demoDetailsReply(200, Json{{"session", *found}});
        if (parts.size() == 4 && parts[3] == u"skills" && request.method == "POST")
            return saveSkill(*found, request);
        if (parts.size() != 5 || parts[3] != u"steps")
            return std::nullopt;
        if ((*found)["state"] != "review")
            return demoDetailsError(409, "session_not_in_review",
                                    "This demonstration is no longer waiting for review.");
        Json &steps = (*found)["steps"];
        for (auto it = steps.begin(); it != steps.end(); ++it) {
            if (json::toQString((*it)["id"]) != parts[4].toLower())
                continue;
            if (request.method == "DELETE") {
                // Erasing invalidates the iterator, so nothing may use it before the return below.
                // The remaining steps keep their numbers: removing step 2 of 1, 2, 3 leaves 1 and
                // 3.
                steps.erase(it);
            } else if (request.method == "PATCH") {
                const Json body = json::parse(request.body).value_or(Json());
                const Json &explanation = json::member(body, "explanation");
                (*it)["explanation"] = explanation.is_string() ? explanation : Json();
            } else {
                return std::nullopt;
            }
            return demoDetailsReply(200, Json{{"session", *found}});
        }
        return demoDetailsError(404, "not_found", "That step is unknown.");
    }

    // Checks the name first, then the session, then duplicates, and changes nothing until all
    // three pass. A session whose capture overflowed can still have its steps edited in review,
    // but it cannot be saved.
    ScriptedReply saveSkill(Json &found, const RecordedRequest &request)
    {
        const Json body = json::parse(request.body).value_or(Json());
        const Json &name = json::member(body, "name");
        if (!name.is_string() || name.get<std::string>().empty())
            return demoDetailsError(400, "invalid_name", "Enter a name for this skill.");
        if (found["state"] != "review" || json::isTrue(json::member(found, "capture_overflow")))
            return demoDetailsError(409, "session_not_in_review",
                                    "This demonstration can no longer be saved.");
        for (const Json &skill : skills) {
            if (skill["bot_id"] == found["bot_id"] && skill["name"] == name)
                return demoDetailsError(409, "skill_exists",
                                        "A saved skill of that name already exists.");
        }
        // Copies rather than refers, and leaves step ids out, so the skill stands on its own once
        // the session is closed.
        Json steps = Json::array();
        for (const Json &step : found["steps"])
            steps.push_back(Json{{"step_number", step["step_number"]},
                                 {"events", step["events"]},
                                 {"explanation", step.value("explanation", Json())}});
        // An id derived from the session is enough because the state change below lets a session
        // be saved once.
        Json skill{{"id", demoDetailsUuid(QStringLiteral("skill:") + json::toQString(found["id"]))},
                   {"bot_id", found["bot_id"]},
                   {"name", name},
                   {"instructions", body.value("instructions", std::string())},
                   {"demonstration", {{"kind", "human_input_example"}, {"steps", steps}}}};
        skills.push_back(skill);
        found["state"] = "saved";
        return demoDetailsReply(200, Json{{"skill", skill}});
    }

    // Four parts mean the bot's list, five a single skill. A skill of another bot is answered like
    // an unknown id, since both the owner and the id have to match.
    std::optional<ScriptedReply> skillRoute(const std::string &botId, const QStringList &parts,
                                            const RecordedRequest &request)
    {
        if (parts.size() == 4 && request.method == "GET") {
            Json listed = Json::array();
            for (const Json &skill : skills) {
                if (skill["bot_id"] == botId)
                    listed.push_back(skill);
            }
            return demoDetailsReply(200, Json{{"skills", listed}});
        }
        if (parts.size() != 5)
            return std::nullopt;
        const std::string id = parts[4].toLower().toStdString();
        for (auto it = skills.begin(); it != skills.end(); ++it) {
            if ((*it)["bot_id"] != botId || (*it)["id"] != id)
                continue;
            if (request.method == "GET")
                return demoDetailsReply(200, Json{{"skill", *it}});
            if (request.method == "DELETE") {
                // The session it came from stays "saved", so deleting a skill does not bring the
                // demonstration back for another save.
                skills.erase(it);
                return demoDetailsReply(200, Json{{"deleted", true}, {"id", id}});
            }
            return std::nullopt;
        }
        return demoDetailsError(404, "not_found", "That saved skill is unknown.");
    }
};

// Copies what it needs, so data need not outlive the constructor. If several replies carry the
// catalogue's path, the last one wins.
DemoDetails::DemoDetails(const Json &data) : d(std::make_unique<Private>())
{
    for (const Json &entry : json::member(data, "replies")) {
        if (entry.value("path", std::string()) == "/v1/model-profiles")
            d->catalogue = json::member(json::member(entry, "body"), "profiles");
    }
    const Json &details = json::member(data, "details");
    // Assignments are read with value(), which throws on anything but an object; a block of
    // another type is ignored and the empty default stays.
    if (json::member(details, "model_assignments").is_object())
        d->assignments = details["model_assignments"];
    if (json::member(details, "teaching_sessions").is_array())
        d->sessions = details["teaching_sessions"];
    if (json::member(details, "skills").is_array())
        d->skills = details["skills"];
}

// Defined here because unique_ptr needs the complete Private to delete it.
DemoDetails::~DemoDetails() = default;

std::optional<ScriptedReply> DemoDetails::answer(const RecordedRequest &request)
{
    // Empty parts are dropped, so a trailing or doubled slash makes no difference to the counts
    // the handlers test.
    const QStringList parts =
        QString::fromUtf8(request.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 3 || parts[0] != u"v1")
        return std::nullopt;
    if (parts[1] == u"teaching-sessions")
        return d->sessionRoute(parts, request);
    if (parts[1] != u"computers" || parts.size() < 4)
        return std::nullopt;
    const std::string botId = parts[2].toStdString();
    if (parts.size() == 4 && parts[3] == u"model-profile")
        return d->modelProfile(botId, request);
    if (parts.size() == 4 && parts[3] == u"teaching-sessions" && request.method == "GET")
        return d->sessionsOf(botId);
    if (parts[3] == u"skills")
        return d->skillRoute(botId, parts, request);
    return std::nullopt;
}

} // namespace orvo::test
