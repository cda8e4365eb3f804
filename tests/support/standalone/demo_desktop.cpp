/*
 * Plays the desktop control and teaching service for one bot's computer, keeping its state in
 * memory. answer() splits the path and hands the request to the control lease, the session list,
 * the start of a recording or one session's actions, which share the lease fields and the session
 * map in Private. A demonstration goes from taking control through recording, with pauses, to
 * review, where steps are edited and saved as a skill. Its steps are not sent by the client but
 * read from the recorded inputs when recording pauses or stops. No reply means the request belongs
 * to someone else.
 */
#include "demo_desktop.h"

#include "core/json.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <map>
#include <vector>

namespace orvo::test {

namespace {

// Two minutes. Taking and renewing both count it from the present moment, so time left over is not
// added.
constexpr qint64 kLeaseMillis = 120'000;

ScriptedReply reply(int status, const Json &body)
{
    return ScriptedReply::json(status, QByteArray::fromStdString(body.dump()));
}

ScriptedReply failure(int status, const char *code, const char *message)
{
    return reply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// A missing key and a value of another type both read as an empty string, as does a body that is
// not an object, because find() then returns end().
QString text(const Json &body, const char *key)
{
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : QString();
}

// The number must be stored as an integer: 3.0 and "3" both give none.
std::optional<std::int64_t> integer(const Json &body, const char *key)
{
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<std::int64_t>();
}

QString newToken()
{
    // 32 bytes are filled as eight 32-bit words, hence the division by 4. In Base64 without
    // padding they make 43 characters that need no escaping in a URL.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                          bytes.size() / 4);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString newId()
{
    // Lower case matters: teachingSession lowers the id from the path before looking it up.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// The number of inputs a barrier acknowledgement says had arrived; none when it says nothing.
std::optional<int> appliedCount(const QString &barrier)
{
    if (!barrier.startsWith(QLatin1String("applied:")))
        return std::nullopt;
    bool ok = false;
    // The prefix is 8 characters long: "applied:12" gives 12, while "applied:", "applied:x" and
    // "applied:-1" give none.
    const int count = barrier.mid(8).toInt(&ok);
    return ok && count >= 0 ? std::optional<int>(count) : std::nullopt;
}

// A step is known by its id; its number is worked out from its position whenever it is sent.
// Recording puts one event in a step, but steps from the data may hold several.
struct Step {
    QString id;
    Json events;
    std::optional<QString> explanation;
};

// The state moves from "recording" to "paused" and back, then to "review" and at last "saved". The
// generation is that of the lease under which recording began, and resuming needs the same one.
struct Session {
    QString id;
    QString state;
    std::int64_t generation = 1;
    std::vector<Step> steps;
    std::optional<int> recordingFrom; // inputs already there when recording (re)started
    bool overflow = false;
};

} // namespace

struct DemoDesktop::Private {
    QString botId;
    Clock clock;
    RecordedInputs inputs;
    std::int64_t generation = 0;
    QString token;
    qint64 expiresAt = 0;
    // Runs on across leases: taking control does not reset it, and the control reply tells the new
    // holder where to continue.
    std::int64_t nextSequence = 1;
    // Stays set when a lease runs out, so whether a lease is live also depends on expiresAt.
    bool held = false;
    // Keyed by random ids, so its own order means nothing. An id must be added to the map and to
    // `order` together, since list() looks each one up with at().
    std::map<QString, Session> sessions;
    std::vector<QString> order; // of sessions, oldest first
    std::vector<Json> skills;

    qint64 now() const { return clock ? clock() : QDateTime::currentMSecsSinceEpoch(); }

    Json controlJson() const
    {
        // Times are milliseconds inside and seconds on the wire; dividing by 1000.0 keeps the
        // fraction, so 120500 is sent as 120.5.
        return Json{{"control",
                     {{"lease_token", token.toStdString()},
                      {"generation", generation},
                      {"expires_at", double(expiresAt) / 1000.0},
                      {"next_sequence", nextSequence},
                      {"native_in_place", false}}}};
    }

    bool sameLease(const Json &body) const
    {
        // Token and generation must both match, and a missing generation equals nothing. The lease
        // has already ended at expiresAt itself.
        return held && now() < expiresAt && text(body, "lease_token") == token &&
               integer(body, "generation") == generation;
    }

    Json sessionJson(const Session &session) const
    {
        Json steps = Json::array();
        int number = 0;
        for (const Step &step : session.steps) {
            // Braced lists are evaluated left to right, so source_sequence sees the number already
            // raised and equals step_number. After step 2 of 3 is deleted, the old third step is
            // sent as 2 with its id unchanged.
            steps.push_back(Json{{"id", step.id.toStdString()},
                                 {"step_number", ++number},
                                 {"source_sequence", number},
                                 {"events", step.events},
                                 {"explanation", step.explanation ? Json(step.explanation->toStdString())
                                                                  : Json(nullptr)}});
        }
        return Json{{"id", session.id.toStdString()},
                    {"bot_id", botId.toStdString()},
                    {"state", session.state.toStdString()},
                    {"lease_generation", session.generation},
                    {"steps", steps},
                    {"capture_overflow", session.overflow}};
    }

    ScriptedReply sessionReply(const Session &session) const
    {
        return reply(200, Json{{"session", sessionJson(session)}});
    }

    // One step for each text run, key, click and wheel the computer received since recording
    // began, up to the barrier.
    void takeSteps(Session &session, const QString &barrier)
    {
        // Nothing to read after a pause, so stopping a paused session adds no step twice.
        if (!session.recordingFrom || !inputs)
            return;
        const QList<QByteArray> received = inputs();
        // The barrier is capped by what has arrived: with 10 inputs, "applied:7" ends at 7, while
        // "applied:15" or no count ends at 10. Started at 4, the first case reads inputs 4, 5 and
        // 6.
        const int until = std::min<int>(appliedCount(barrier).value_or(int(received.size())),
                                        int(received.size()));
        for (int i = *session.recordingFrom; i < until; ++i) {
            // Parsing is told not to throw; broken JSON gives a discarded value, which is no
            // object and is skipped below.
            const Json message = Json::parse(received[i].toStdString(), nullptr, false);
            if (!message.is_object() || !message.contains("e") || !message["e"].is_array())
                continue;
            for (const Json &event : message["e"]) {
                if (!event.is_object())
                    continue;
                const std::string type = event.value("type", std::string());
                // Releases belong to the step of their press; moves only lead to clicks.
                if (type == "pointer.move" || event.value("pressed", true) == false)
                    continue;
                // Exactly 200 steps are fine; the next one that would count sets the flag, and
                // saveSkill then refuses the session. The break leaves this message alone, and
                // later ones meet the same limit.
                if (session.steps.size() >= 200) {
                    session.overflow = true;
                    break;
                }
                session.steps.push_back({newId(), Json::array({event}), std::nullopt});
            }
        }
        // Marks the inputs as taken. Resume sets a new starting point.
        session.recordingFrom.reset();
    }

    // `what` is the path part after "control"; when empty it asks for the lease itself.
    std::optional<ScriptedReply> control(const RecordedRequest &request, const QString &what)
    {
        const Json body = json::parse(request.body).value_or(Json::object());
        if (request.method != "POST")
            return std::nullopt;
        if (what.isEmpty()) {
            // A lease that ran out without a release does not block the next taker.
            if (held && now() < expiresAt)
                return failure(409, "control_held", "Someone else controls this desktop.");
            // The higher generation shuts out the former holder and keeps sessions recorded under
            // the older lease from resuming.
            ++generation;
            token = newToken();
            held = true;
            expiresAt = now() + kLeaseMillis;
            return reply(200, controlJson());
        }
        // Renew, release and input all need the live lease, so a holder whose lease has expired
        // must take control again.
        if (!sameLease(body))
            return failure(409, "lease_mismatch", "This desktop control lease is no longer valid.");
        if (what == u"renew") {
            expiresAt = now() + kLeaseMillis;
            return reply(200, controlJson());
        }
        if (what == u"release") {
            // Token and generation stay as they were; sameLease refuses them once this is false.
            held = false;
            return reply(200, Json{{"released", true}, {"generation", generation}});
        }
        if (what == u"input") {
            const std::optional<std::int64_t> sequence = integer(body, "sequence");
            // A missing sequence never matches, so the value is there to read below. With 5
            // expected, 5 is accepted and 6 is named next; sending 5 again is a conflict.
            if (sequence != nextSequence)
                return failure(409, "sequence_mismatch", "Desktop input arrived out of order.");
            ++nextSequence;
            return reply(200, Json{{"input", {{"sequence", *sequence},
                                              {"next_sequence", nextSequence}}}});
        }
        return std::nullopt;
    }

    ScriptedReply list(const std::function<std::optional<ScriptedReply>()> &elsewhere) const
    {
        Json listed = Json::array();
        // `order` is oldest first, so walking it backwards lists the newest first. Saved sessions
        // are left out, though a GET by id still finds them.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const Session &session = sessions.at(*it);
            if (session.state == u"saved")
                continue;
            listed.push_back(Json{{"id", session.id.toStdString()},
                                  {"bot_id", botId.toStdString()},
                                  {"state", session.state.toStdString()},
                                  {"lease_generation", session.generation},
                                  {"step_count", int(session.steps.size())},
                                  {"capture_overflow", session.overflow}});
            if (listed.size() == 50)
                break;
        }
        // Sessions from elsewhere follow this bot's own and fill what is left of the 50: after 30
        // of its own, at most 20 are added. A reply other than 200 adds nothing.
        const std::optional<ScriptedReply> others = elsewhere ? elsewhere() : std::nullopt;
        const Json otherList =
            others && others->status == 200
                ? json::member(json::parseObject(others->body).value_or(Json::object()), "sessions")
                : Json();
        if (otherList.is_array())
            for (const Json &entry : otherList)
                if (listed.size() < 50)
                    listed.push_back(entry);
        return reply(200, Json{{"sessions", listed}});
    }

    ScriptedReply start(const Json &body)
    {
        if (!held || integer(body, "generation") != generation)
            return failure(409, "lease_mismatch", "Take control before teaching this bot.");
        // One demonstration at a time, and a paused one counts, including those loaded from the
        // data.
        for (const auto &[id, session] : sessions)
            if (session.state == u"recording" || session.state == u"paused")
                return failure(409, "teaching_active", "A demonstration is already running.");
        Session session;
        session.id = newId();
        session.state = QStringLiteral("recording");
        session.generation = generation;
        const QString barrier = text(body, "capture_barrier");
        // Inputs before this count stay out of the demonstration. Without a barrier count it is
        // the number received so far.
        session.recordingFrom = appliedCount(barrier).value_or(inputs ? int(inputs().size()) : 0);
        // The map holds a copy, so the reply is built from the stored session.
        sessions[session.id] = session;
        order.push_back(session.id);
        return sessionReply(sessions[session.id]);
    }

    std::optional<ScriptedReply> teachingSession(const RecordedRequest &request,
                                                 const QStringList &parts)
    {
        // /v1/teaching-sessions/<id>[/<action>|/steps/<step>|/skills]
        const auto found = sessions.find(parts[2].toLower());
        if (found == sessions.end())
            return std::nullopt; // another part of the service may know it
        Session &session = found->second;
        const Json body = json::parse(request.body).value_or(Json::object());
        if (parts.size() == 3 && request.method == "GET")
            return sessionReply(session);
        if (parts.size() == 4 && request.method == "POST") {
            const QString action = parts[3];
            const QString barrier = text(body, "capture_barrier");
            // Each action is tied to the states it may start from; an unknown action, or a known
            // one at the wrong time, ends in the 409 below.
            if (action == u"pause" && session.state == u"recording") {
                takeSteps(session, barrier);
                session.state = QStringLiteral("paused");
            } else if (action == u"resume" && session.state == u"paused") {
                // Control retaken since the start has a new generation: a session begun under 3
                // cannot resume under 4.
                if (!held || session.generation != generation)
                    return failure(409, "lease_mismatch", "Take control before resuming.");
                // Starting afresh here skips what was typed during the pause: with "applied:20"
                // the next step comes from index 20 on.
                session.recordingFrom =
                    appliedCount(barrier).value_or(inputs ? int(inputs().size()) : 0);
                session.state = QStringLiteral("recording");
            } else if (action == u"stop" &&
                       (session.state == u"recording" || session.state == u"paused")) {
                takeSteps(session, barrier);
                session.state = QStringLiteral("review");
            } else if (action == u"skills" && session.state == u"review") {
                return saveSkill(session, body);
            } else {
                return failure(409, "invalid_state", "This teaching session cannot do that now.");
            }
            return sessionReply(session);
        }
        // Steps can be changed in review alone, before a skill is made from them.
        if (parts.size() == 5 && parts[3] == u"steps" && session.state == u"review") {
            const auto step = std::find_if(session.steps.begin(), session.steps.end(),
                                           [&parts](const Step &s) { return s.id == parts[4]; });
            if (step == session.steps.end())
                return failure(404, "not_found", "This step no longer exists.");
            if (request.method == "DELETE") {
                // Erasing makes `step` invalid; the reply reads the session, not the iterator.
                session.steps.erase(step);
                return sessionReply(session);
            }
            if (request.method == "PATCH") {
                const QString explanation = text(body, "explanation");
                // An empty or missing explanation clears the old one, and the step then shows
                // null.
                step->explanation = explanation.isEmpty() ? std::nullopt
                                                          : std::optional<QString>(explanation);
                return sessionReply(session);
            }
        }
        return std::nullopt;
    }

    ScriptedReply saveSkill(Session &session, const Json &body)
    {
        const QString name = text(body, "name").trimmed();
        // The name is checked after trimming, so one of spaces alone is refused.
        if (name.isEmpty() || session.steps.empty() || session.overflow)
            return failure(422, "invalid_skill", "Name the skill and keep at least one step.");
        // The skill takes its own copy of the steps, numbered from 1 and without the session's
        // step ids.
        Json steps = Json::array();
        int number = 0;
        for (const Step &step : session.steps)
            steps.push_back(Json{{"step_number", ++number},
                                 {"events", step.events},
                                 {"explanation", step.explanation
                                                     ? Json(step.explanation->toStdString())
                                                     : Json(nullptr)}});
        Json skill{{"id", newId().toStdString()},
                   {"bot_id", botId.toStdString()},
                   {"name", name.toStdString()},
                   {"instructions", text(body, "instructions").trimmed().toStdString()},
                   {"demonstration", {{"kind", "human_input_example"}, {"steps", steps}}}};
        // Ends the session's life: no action accepts this state, so a session gives one skill at
        // most.
        session.state = QStringLiteral("saved");
        skills.push_back(skill);
        return reply(200, Json{{"skill", skill}});
    }
};

DemoDesktop::DemoDesktop(QString botId, const Json &data, Clock clock, RecordedInputs inputs)
    : d(std::make_unique<Private>())
{
    d->botId = std::move(botId);
    d->clock = std::move(clock);
    d->inputs = std::move(inputs);
    const auto sessions = data.is_object() ? data.find("teaching_sessions") : data.end();
    if (!data.is_object() || sessions == data.end() || !sessions->is_array())
        return;
    for (const Json &entry : *sessions) {
        Session session;
        // Ids are new on each run, so a client has to learn them from the list.
        session.id = newId();
        // The state is taken as written. recordingFrom stays empty, so stopping a loaded recording
        // keeps the steps from the data and adds none.
        session.state = text(entry, "state");
        session.generation = integer(entry, "lease_generation").value_or(1);
        for (const Json &step : entry.value("steps", Json::array())) {
            const QString explanation = text(step, "explanation");
            session.steps.push_back({newId(), step.value("events", Json::array()),
                                     explanation.isEmpty() ? std::nullopt
                                                           : std::optional<QString>(explanation)});
        }
        d->sessions[session.id] = session;
        // The data must name its sessions oldest first, because list() reads this backwards.
        d->order.push_back(session.id);
    }
    // Leases of this run start above the generations the listed sessions were recorded under.
    d->generation = integer(data, "lease_generation_before").value_or(0);
    // With 3 in the data and a session recorded under 5, the start is 5 and the first lease gets
    // 6.
    for (const auto &[id, session] : d->sessions)
        d->generation = std::max(d->generation, session.generation);
}

DemoDesktop::~DemoDesktop() = default;

std::optional<ScriptedReply>
DemoDesktop::answer(const RecordedRequest &request,
                    const std::function<std::optional<ScriptedReply>()> &elsewhere)
{
    const QStringList parts =
        QString::fromUtf8(request.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Three parts at least, so that parts[2] can be read in the branches below.
    if (parts.size() < 3 || parts[0] != u"v1")
        return std::nullopt;
    // These paths name no bot; a session unknown here gives no reply, leaving it to others.
    if (parts[1] == u"teaching-sessions")
        return d->teachingSession(request, parts);
    if (parts[1] != u"computers" || parts[2] != d->botId || parts.size() < 4)
        return std::nullopt;
    // The optional fifth part is the action: "/v1/computers/<bot>/control/renew" passes "renew",
    // and without it an empty string asks for control.
    if (parts[3] == u"control" && parts.size() <= 5)
        return d->control(request, parts.size() == 5 ? parts[4] : QString());
    if (parts[3] == u"teaching-sessions" && parts.size() == 4) {
        if (request.method == "GET")
            return d->list(elsewhere);
        if (request.method == "POST")
            return d->start(json::parse(request.body).value_or(Json::object()));
    }
    return std::nullopt;
}

} // namespace orvo::test
