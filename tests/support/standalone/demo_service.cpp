/*
 * Answers a client's HTTP requests from one account held in memory and seeded from a JSON data
 * file. Loading builds the bots with their past runs and files, then the helper objects that own
 * further routes; after that answer() passes a request along a fixed chain until something
 * replies. Nothing runs on a timer: a request first plays the scripted steps that have come due by
 * the injected clock, so runs and planned runs move on when someone asks. A run keeps numbered
 * events and a bot keeps a numbered feed of message states, both read by cursor. The handler
 * shares this state with the service and takes no lock, so requests must come one at a time.
 */
#include "demo_service.h"

#include "demo_json.h"
#include "demo_activity.h"
#include "demo_bot_cards.h"
#include "demo_mail_texts.h"
#include "demo_calendar.h"
#include "demo_computer_files.h"
#include "demo_details.h"
#include "demo_knowledge.h"
#include "demo_profile.h"
#include "demo_settings.h"
#include "demo_memory.h"
#include "demo_voice.h"
#include "demo_peer_activity.h"
#include "demo_schedules.h"
#include "demo_shared_files.h"

#include "core/json.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

namespace orvo::test {
namespace {

constexpr qint64 kSecond = 1000;
// Chat history is paged by this fixed count; a limit in the request is not read there.
constexpr int kHistoryPageSize = 25;
// How many reads a computer that was started, provisioned or deleted takes to get there.
constexpr int kDemoReadsUntilReady = 3;
constexpr int kDemoReadsUntilDeleted = 3;
// Both the largest feed page and the size used when the request names no usable limit.
constexpr int kMaxFeedPage = 200;
// Counts decoded bytes: an upload of exactly 10,485,760 bytes still passes. The "large" files of
// the shared list are given real bytes up to the same size.
constexpr qsizetype kMaxUploadBytes = 10 * 1024 * 1024;

// "3d 4h 12m 5s" → milliseconds; any part may be left out.
qint64 durationMs(const QString &text)
{
    // Spaces between number and unit are allowed, and text that fits no part is skipped, so a
    // string without any part gives 0 rather than an error. "1h 30m" gives 3,600,000 + 1,800,000 =
    // 5,400,000.
    static const QRegularExpression part(QStringLiteral("(\\d+)\\s*([dhms])"));
    qint64 total = 0;
    for (auto match = part.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        const qint64 amount = found.captured(1).toLongLong();
        const QChar unit = found.captured(2).at(0);
        // The pattern lets through d, h, m and s alone, so the last branch can only be seconds.
        const qint64 scale = unit == u'd'   ? 86'400'000
                             : unit == u'h' ? 3'600'000
                             : unit == u'm' ? 60'000
                                            : kSecond;
        total += amount * scale;
    }
    return total;
}

// A version-4 shaped UUID derived from `seed`, so the history keeps its ids across restarts of
// the demo service and a client's stored conversation still matches.
QString stableUuid(const QString &seed)
{
    // SHA-256 yields 32 bytes and a UUID holds 16, so the first half is kept. Changing a seed's
    // wording anywhere changes the ids that clients may have stored.
    QByteArray hash = QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).left(16);
    // The upper half of byte 6 carries the version: 0xab becomes 0x4b. The lower half stays as
    // hashed.
    hash[6] = static_cast<char>((hash[6] & 0x0f) | 0x40);
    // The two top bits of byte 8 carry the variant and must read 10: 0xff becomes 0xbf.
    hash[8] = static_cast<char>((hash[8] & 0x3f) | 0x80);
    // The text form is lower case, which the routes rely on when they lower-case an id from the
    // path before looking it up.
    return QUuid::fromRfc4122(hash).toString(QUuid::WithoutBraces);
}

// Random, for things that come into being while the service runs: live runs, questions, uploads.
// Lower case like stableUuid, so the same lookups work for both.
QString freshUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One shape for the errors made here: an object "error" with a code for programs and a message for
// people.
ScriptedReply errorReply(int status, const char *code, const char *message)
{
    return jsonReply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// A missing key gives an empty string, which the number parsing of the callers turns into 0 or a
// failed parse. Percent escapes are decoded, but a plus sign stays a plus sign.
QString queryValue(const RecordedRequest &request, const char *key)
{
    const QUrlQuery query(QString::fromLatin1(request.query));
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

QString text(const Json &object, const char *key, const QString &fallback = {})
{
    return json::stringOrNone(json::member(object, key)).value_or(fallback);
}

// Replaces every "{{name}}" in the strings of `value` by its entry in `words`.
// The bytes of a picture or document that make_demo_files.py wrote at build time; empty (not
// downloadable) when it is missing.
QByteArray demoFileBytes(const QString &name)
{
    // Only the last part of the name is used, so "a/b.pdf" reads "b.pdf" in the demo folder itself
    // and a name cannot lead into another folder.
    QFile file(QDir(QStringLiteral(ORVO_DEMO_FILES_DIR)).filePath(QFileInfo(name).fileName()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Works through nested arrays and objects and returns a new value, leaving the data file's script
// as it was for the next run that plays it. Object keys are copied unchanged.
Json filled(const Json &value, const QHash<QString, QString> &words)
{
    if (value.is_string()) {
        // The words are replaced one after another in the same string. A placeholder without an
        // entry stays as typed, braces included.
        QString result = json::toQString(value);
        for (auto it = words.cbegin(); it != words.cend(); ++it)
            result.replace(QStringLiteral("{{") + it.key() + QStringLiteral("}}"), it.value());
        return json::fromString(result);
    }
    if (value.is_array()) {
        Json list = Json::array();
        for (const Json &entry : value)
            list.push_back(filled(entry, words));
        return list;
    }
    if (value.is_object()) {
        Json object = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            object[it.key()] = filled(it.value(), words);
        return object;
    }
    // Numbers, booleans and null hold no placeholders and pass through.
    return value;
}

// The prompt in quotation marks, as one line cut to 160 characters: chat bubbles show Markdown
// block quotes as typed.
QString quoted(const QString &prompt)
{
    // Line breaks and runs of spaces become single spaces before the cut, so the 160 count applies
    // to visible text. A prompt of 200 characters ends up as 160 plus the ellipsis, inside the
    // quotation marks.
    QString line = prompt.simplified();
    if (line.size() > 160)
        line = line.left(160) + QStringLiteral("…");
    return QStringLiteral("“") + line + QStringLiteral("”");
}

// One entry of a scripted answer. The delay counts from the run's baseMs, not from the step before
// it, so steps at 500 and 2000 play 1500 ms apart.
struct Step {
    qint64 afterMs = 0;
    Json script;
};

// Holds both what a client sees of a run and the script that is still to be played. Past runs from
// the data file are built complete with nothing pending; live ones start with the whole script
// pending and turn it into events as time passes.
struct Run {
    QString id;
    QString botId;
    QString conversationId;
    QString status = QStringLiteral("queued");
    qint64 createdMs = 0;
    Json events = Json::array();
    // The number the next event gets. It starts at 1, so a client that asks for events after 0
    // receives the run from its beginning.
    std::int64_t nextSeq = 1;
    // Scripted steps still to come, and the time their delays count from.
    std::vector<Step> pending;
    qint64 baseMs = 0;
    Json openQuestion;        // the question the run waits on, or null
    // Kept because the steps behind the question have delays on the same scale; answerQuestion
    // subtracts it to shift the run's base to the moment of the answer.
    qint64 questionAfter = 0; // the delay of the step that asked it
    // Values for the {{name}} placeholders of this run's script. "answer" is empty until a
    // question has been answered.
    QHash<QString, QString> words;

    // Tells whether a cancel still has something to end. A run that waits on a question counts as
    // active, because asking leaves its status alone.
    bool active() const
    {
        return status == u"queued" || status == u"running" || status == u"waiting_for_child";
    }
    Json toJson() const
    {
        return Json{{"id", id.toStdString()},
                    {"bot_id", botId.toStdString()},
                    {"conversation_id", conversationId.toStdString()},
                    {"status", status.toStdString()},
                    {"created_at", seconds(createdMs)}};
    }
};

// Kept per message id of the form "run:<run id>:user" or "run:<run id>:assistant". An entry
// appears when tell() first touches the message, so a message without receipt or reactions has
// none.
struct MessageState {
    Json receipt;                   // "queued", "read" or null
    Json readAt;                    // seconds or null
    Json reactions = Json::array(); // the message's whole list
    std::int64_t seq = 0;           // the feed item that last told about it
};

// A document of the bot's knowledge that its replies cite, served as the bytes that were cited.
struct Citation {
    // Stored under a lower-cased id. The bytes are kept with the entry so that the size and
    // checksum in the description match what the download hands out.
    QString filename;
    QByteArray bytes;
    Json location; // an object, or null
};

// A run the service starts on its own (a schedule, a teammate's hand-over), `afterMs` after the
// service started.
struct ScheduledRun {
    qint64 afterMs = 0;
    QString prompt;
    Json origin;
    QString answer; // a name of the data file's answers
    // Set when the run is started, so a planned run starts once however many requests follow.
    bool started = false;
};

// What one teammate owns: profile, computer, chat and planned runs. Its runs and files sit in the
// service's hashes and point back by bot id, so a bot can be looked up from either side.
struct Bot {
    QString id;
    QString name;
    Json profile; // description, instructions
    QString conversationId;
    // Tested with is_object() before use; anything other than an object counts as no computer.
    Json computer; // null: the bot has no computer
    // How the computer moves on by itself: ready once the time has come or after so many reads,
    // deleted after so many reads; -1 when it is not moving.
    qint64 computerReadyAtMs = -1;
    int readsUntilReady = -1;
    int readsUntilDeleted = -1;
    // Sorted by time once after loading and appended to afterwards. History and search walk it
    // backwards to get the newest first, so a new run has to go at the end.
    QStringList runIds; // oldest first
    // Append-only, with rising seq values; feedPage stops early because it can rely on that order.
    std::vector<Json> feed;
    std::int64_t feedSeq = 0;
    std::map<QString, MessageState> messages;
    // Also decides which messages exist for reacting and forwarding: an id missing here is
    // answered as unknown.
    QHash<QString, QString> contents; // message id → text, for reply references and forwards
    QHash<QString, Citation> citations;
    std::vector<ScheduledRun> scheduled;
};

// The fixed facts of a job. Its state is not stored but worked out from the clock by researchState
// whenever it is asked for; stoppedMs and saved are what a request can change.
struct Research {
    QString id;
    QString botId;
    QString title;
    QString size;
    std::int64_t limitSeconds = 300;
    qint64 startMs = 0;
    qint64 runsForMs = 0;
    // How the job ends when left to run its time; pressing Stop before that overrides it.
    QString outcome = QStringLiteral("done"); // "done", "partial", "failed" or "stopped"
    std::optional<qint64> stoppedMs;          // Stop was pressed then
    bool saved = false;                       // Save work wrote the Word copy
};

// A file of a bot's chat. Bytes may be empty while the size and checksum are still given: such a
// file is listed, but download answers 404 for it.
struct Attachment {
    QString id;
    QString botId;
    QString filename;
    QByteArray bytes;
    // Can differ from the length of the bytes, since the data file may state a size for a file
    // that has no content.
    qint64 sizeBytes = 0;
    QString sha256;
    qint64 createdMs = 0;
    // Set for the shared files of the data file. Uploads and files attached to messages leave it
    // empty, and the account list then shows null.
    std::optional<QString> direction; // "incoming" or "outgoing"; none for older files

    // Leaves out the bytes and the direction. Message events use the same object without
    // "created_at", which their callers erase.
    Json toJson() const
    {
        return Json{{"id", id.toStdString()},
                    {"bot_id", botId.toStdString()},
                    {"filename", filename.toStdString()},
                    {"size_bytes", sizeBytes},
                    {"sha256", sha256.toStdString()},
                    {"created_at", seconds(createdMs)}};
    }
};

} // namespace

// The whole state, kept apart from DemoService so that a handler can hold on to it. The helpers
// are created by load() and some call back into this object, so it must not be moved or copied.
struct DemoService::Private {
    Clock clock;
    qint64 startMs = 0;
    Json data;
    Account account;
    // The bots in the order of the data file, then in the order they were provisioned. The hash
    // below has no stable order, so lists for the client are walked along this one.
    std::vector<QString> botOrder;
    QHash<QString, Bot> bots;
    QHash<QString, Run> runs;
    // The NUL keeps the two parts apart: without it bot "a" with nonce "bc" and bot "ab" with
    // nonce "c" would share one key.
    QHash<QString, QString> nonceRuns; // bot id + NUL + client nonce → run id
    QHash<QString, Research> research;
    QHash<QString, Attachment> attachments;
    QSet<QString> inKnowledge;   // attachment ids added to Knowledge
    QSet<QString> dismissed;     // inbox items of the data file
    QSet<QString> refusedNonces; // bot id + NUL + client nonce of submissions refused once
    // Counts runs started since launch, including planned ones and those answered by keyword. It
    // picks the next entry of the answer rotation.
    std::int64_t liveRuns = 0;
    std::unique_ptr<test::FileApiFixture> computerFiles; // the bots' workspaces and shared folder
    std::unique_ptr<DemoCalendar> calendar;
    std::unique_ptr<DemoDetails> details;
    std::unique_ptr<DemoMemory> memory;
    std::unique_ptr<DemoVoice> voice;
    std::unique_ptr<DemoBotCards> botCards;
    std::unique_ptr<DemoMailTexts> mailTexts;
    std::unique_ptr<DemoContacts> contacts;
    std::unique_ptr<demo::DemoKnowledge> knowledge; // the account's Knowledge sources
    std::unique_ptr<DemoActivity> activity;
    std::unique_ptr<DemoSchedules> schedules;
    std::unique_ptr<DemoPeerActivity> peers;
    std::unique_ptr<demo::DemoAccountSettings> settings; // providers, voice, phone, texting, alerts
    std::unique_ptr<demo::DemoAccountProfile> profile;   // the profile the account pages edit

    qint64 now() const { return clock(); }

    // --- loading the data file ---------------------------------------------------------------

    void load(const QString &path)
    {
        // Failures throw, and since the constructor calls this, no half-loaded service comes into
        // being.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot open the demo data file " + path.toStdString());
        const std::shared_ptr<const Json> parsed = parsedDemoData(file.readAll());
        if (!parsed)
            throw std::runtime_error("the demo data file is not a JSON object: " +
                                     path.toStdString());
        data = *parsed;
        const Json &who = json::member(data, "account");
        account.userId = text(who, "user_id");
        account.username = text(who, "username", QStringLiteral("demo"));
        // The bots come first, because the shared files, Knowledge and schedules below all need
        // the finished list of bot ids. Times in the bots' history count from startMs, which the
        // constructor has set by now.
        for (const Json &entry : json::member(data, "bots"))
            loadBot(entry);
        loadSharedFiles(json::member(data, "shared_files"));
        computerFiles = demo::demoComputerFiles(json::member(data, "computer_files"));
        calendar = std::make_unique<DemoCalendar>(data, clock);
        details = std::make_unique<DemoDetails>(data);
        // The times in this section are filled in once, here, so they stay fixed from launch on.
        // The fixed replies are handled differently: theirs are worked out anew at each request.
        memory = std::make_unique<DemoMemory>(withTimes(json::member(data, "memory")), clock);
        voice = std::make_unique<DemoVoice>(withTimes(json::member(data, "voice_calls")), clock);
        botCards = std::make_unique<DemoBotCards>(withTimes(json::member(data, "bot_cards")));
        mailTexts = std::make_unique<DemoMailTexts>(withTimes(json::member(data, "mail_texts")),
                                                    &demoFileBytes);
        contacts = std::make_unique<DemoContacts>(withTimes(data));
        // The helper receives a copy of the bot ids as they are now, so a teammate provisioned
        // later is not in it. Its callback uses this object, which owns the helper.
        knowledge = std::make_unique<demo::DemoKnowledge>(
            json::member(data, "knowledge_sources"), QStringList(botOrder.begin(), botOrder.end()),
            clock,
            [this](const std::optional<QString> &bot, const QString &scope, const QString &path,
                   const QString &kind) { return knowledgeTarget(bot, scope, path, kind); });
        activity = std::make_unique<DemoActivity>(
            data, clock, [this](const Json &value) { return withTimes(value); },
            [this](const QString &botId) { return chatFilesOf(botId); });
        peers = std::make_unique<DemoPeerActivity>(withTimes(json::member(data, "peer_activity")));
        settings = std::make_unique<demo::DemoAccountSettings>(
            json::member(data, "account_settings"), [](const QString &voiceId) {
                return demoFileBytes(QStringLiteral("voice-") + voiceId + QStringLiteral(".mp3"));
            });
        // The profile is seeded from the fixed reply to its own route. There is no break, so with
        // several entries for that path the last one seeds it; without any the seed is null.
        Json seeded = Json();
        for (const Json &entry : json::member(data, "replies"))
            if (text(entry, "path") == u"/v1/account/profile")
                seeded = json::member(json::member(entry, "body"), "profile");
        profile = std::make_unique<demo::DemoAccountProfile>(seeded);
        schedules =
            std::make_unique<DemoSchedules>(withTimes(json::member(data, "schedules")),
                                            QStringList(botOrder.begin(), botOrder.end()), clock);
    }

    // The files a Knowledge source of a bot's computer or the shared folder would index.
    std::optional<int> knowledgeTarget(const std::optional<QString> &bot, const QString &scope,
                                       const QString &path, const QString &kind) const
    {
        // No bot means the shared folder, which is asked for with an empty pool name.
        const QString pool = bot.value_or(QString());
        // A file source indexes one file or, if the file is missing, nothing at all, which the
        // empty result tells apart from a count of 0.
        if (kind == u"file")
            return computerFiles->hasFile(pool, scope, path) ? std::optional<int>(1) : std::nullopt;
        // Asked as a folder, a path that names a file is turned down instead of being counted as
        // one.
        if (computerFiles->hasFile(pool, scope, path))
            return std::nullopt;
        return computerFiles->filesAt(pool, scope, path);
    }

    // A bot's chat files, oldest first, as run events name them.
    QList<Json> chatFilesOf(const QString &botId) const
    {
        // Files without bytes are left out, as nothing could be opened for them. The pointers lead
        // into the hash and hold only while it is unchanged, hence the copies returned below.
        QList<const Attachment *> own;
        for (const Attachment &file : attachments)
            if (file.botId == botId && !file.bytes.isEmpty())
                own.append(&file);
        std::sort(own.begin(), own.end(), [](const Attachment *a, const Attachment *b) {
            // The id breaks ties between files of the same moment; the hash gives no order of its
            // own, so without it two calls could list them differently.
            return a->createdMs != b->createdMs ? a->createdMs < b->createdMs : a->id < b->id;
        });
        QList<Json> named;
        for (const Attachment *file : own)
            named.append(Json{{"id", file->id.toStdString()},
                              {"filename", file->filename.toStdString()},
                              {"size_bytes", file->sizeBytes},
                              {"sha256", file->sha256.toStdString()}});
        return named;
    }

    // The files page's chat attachments: `per_bot` files for each bot of `topics`, cycling
    // through the types and both directions, three hours apart, plus the `large` ones.
    void loadSharedFiles(const Json &plan)
    {
        // A missing count gives 0, which leaves the per-bot part empty and still lets the large
        // files load.
        const int perBot = int(json::toInt64(json::member(plan, "per_bot")).value_or(0));
        const QStringList types = json::stringEntries(json::member(plan, "types"));
        const Json &topics = json::member(plan, "topics");
        int botIndex = 0;
        for (const QString &botId : botOrder) {
            // A bot without titles gets no files, but it still counts in botIndex, so the types
            // and times of the bots behind it do not depend on whether it has any.
            const QStringList titles =
                json::stringEntries(json::member(topics, botId.toUtf8().constData()));
            // The two emptiness checks also guard the remainders in the loop, which would
            // otherwise divide by zero.
            for (int i = 0; i < perBot && !titles.isEmpty() && !types.isEmpty(); ++i) {
                const QString title = titles[i % titles.size()];
                // The bot's index shifts the start of the cycle: with three types the first bot's
                // files begin 0, 1, 2 and the second bot's 1, 2, 0.
                const QString type = types[(i + botIndex) % types.size()];
                Attachment file;
                // Built from the bot and the position, not from the file name, so the id survives
                // a changed title.
                file.id = stableUuid(QStringLiteral("shared-file:%1:%2").arg(botId).arg(i));
                file.botId = botId;
                file.filename = title + QLatin1Char('.') + type;
                file.bytes = demo::sharedFileBytes(type, title);
                file.sizeBytes = file.bytes.size();
                file.sha256 = sha256Hex(file.bytes);
                // The third file (i = 2) of the second bot (botIndex = 1) is dated 6 + 1 = 7 hours
                // before now. The hour per bot keeps the files of different bots from falling on
                // the same moment until the offsets line up again.
                file.createdMs = now() - qint64(i) * 3 * 3'600'000 - qint64(botIndex) * 3'600'000;
                // Files 0, 3, 6 and so on came from the owner; the two after each of them came
                // from the bot.
                file.direction =
                    i % 3 == 0 ? QStringLiteral("incoming") : QStringLiteral("outgoing");
                attachments.insert(file.id, file);
            }
            ++botIndex;
        }
        int index = 0;
        for (const Json &large : json::member(plan, "large")) {
            Attachment file;
            file.id = stableUuid(QStringLiteral("shared-file:large:%1").arg(index++));
            file.botId = text(large, "bot");
            file.filename = text(large, "filename", QStringLiteral("large.pdf"));
            file.sizeBytes = json::toInt64(json::member(large, "size_bytes")).value_or(0);
            // Files above the limit are never fetched: the client refuses them by their size.
            if (file.sizeBytes <= kMaxUploadBytes)
                file.bytes = demo::paddedPdf(file.filename, file.sizeBytes);
            // Without bytes the checksum is taken over the id, so the field is filled and differs
            // from file to file, though it matches no content.
            file.sha256 = sha256Hex(file.bytes.isEmpty() ? file.id.toUtf8() : file.bytes);
            // The index was already raised when the id was made, so the first large file is 26
            // hours old and the second 52.
            file.createdMs = now() - qint64(index) * 26 * 3'600'000;
            file.direction = QStringLiteral("outgoing");
            attachments.insert(file.id, file);
        }
    }

    // Fills a local bot, stores it, and only then replays its history, since the exchanges add
    // runs, messages and feed items to the stored bot.
    void loadBot(const Json &entry)
    {
        Bot bot;
        bot.id = text(entry, "id");
        if (bot.id.isEmpty())
            throw std::runtime_error("a demo bot has no id");
        bot.name = text(entry, "name", bot.id);
        bot.profile = Json{{"description", json::member(entry, "description")},
                           {"instructions", json::member(entry, "instructions")}};
        // Both texts are forced to be strings, because workspaceJson reads them without checking.
        if (!bot.profile["description"].is_string())
            bot.profile["description"] = "";
        if (!bot.profile["instructions"].is_string())
            bot.profile["instructions"] = "";
        // Stored only when given; workspaceJson answers "balanced" for a bot without it.
        if (json::member(entry, "autonomy").is_string())
            bot.profile["autonomy"] = json::member(entry, "autonomy");
        bot.conversationId = text(entry, "conversation_id", QStringLiteral("conv-") + bot.id);
        bot.computer = json::member(entry, "computer");
        // Counts from the start of the service, so "2m" makes the computer ready at the first look
        // that comes two minutes or more after launch.
        if (const Json &after = json::member(entry, "computer_ready_after"); after.is_string())
            bot.computerReadyAtMs = startMs + durationMs(json::toQString(after));
        for (const Json &cited : json::member(entry, "citations")) {
            // Lower-cased to match the lookup in citation() and citedBytes(), which lower-case the
            // id of the path.
            const QString id = text(cited, "id").toLower();
            if (id.isEmpty())
                throw std::runtime_error("a demo citation has no id");
            // A `file` names bytes that make_demo_files.py wrote, in place of inline `content`.
            const QString file = text(cited, "file");
            bot.citations.insert(
                id, Citation{text(cited, "filename", QStringLiteral("document.md")),
                             file.isEmpty() ? text(cited, "content").toUtf8() : demoFileBytes(file),
                             json::member(cited, "location")});
        }
        for (const Json &planned : json::member(entry, "scheduled")) {
            ScheduledRun run;
            // Without "after" the run is planned one minute after launch; without "answer" it
            // plays the script named "plain".
            run.afterMs = durationMs(text(planned, "after", QStringLiteral("1m")));
            run.prompt = text(planned, "prompt");
            run.origin = json::member(planned, "origin");
            run.answer = text(planned, "answer", QStringLiteral("plain"));
            bot.scheduled.push_back(std::move(run));
        }
        botOrder.push_back(bot.id);
        // The insert stores a copy. From here on the local bot is out of date, and changes must go
        // to bots[bot.id].
        bots.insert(bot.id, bot);
        const Json &history = json::member(entry, "history");
        // The position in the file becomes part of the run's id, so moving or inserting an
        // exchange changes the ids of those behind it.
        for (std::size_t i = 0; i < history.size(); ++i)
            loadExchange(bots[bot.id], history[i], static_cast<int>(i));
        // History pages list runs by their time, whatever the order of the file.
        std::sort(bots[bot.id].runIds.begin(), bots[bot.id].runIds.end(),
                  [this](const QString &a, const QString &b) {
                      return runs[a].createdMs < runs[b].createdMs;
                  });
    }

    // Stores a file of a scripted message under the bot, so that it can be downloaded and listed,
    // and returns the reference that the message's event carries. Past messages pass a fixed seed
    // and get the same id on every launch; live ones pass a fresh one.
    Json attachmentFor(Bot &bot, const Json &script, const QString &seed, qint64 at)
    {
        Attachment attachment;
        attachment.id = stableUuid(seed);
        attachment.botId = bot.id;
        attachment.filename = text(script, "filename", QStringLiteral("file"));
        // Inline content is the default; a named file takes its place, even when that file cannot
        // be read and leaves the bytes empty.
        attachment.bytes = text(script, "content").toUtf8();
        if (const QString file = text(script, "file"); !file.isEmpty())
            attachment.bytes = demoFileBytes(file);
        // A stated size wins over the real length, which lets the data file describe a file whose
        // bytes it does not have.
        const auto size = json::toInt64(json::member(script, "size_bytes"));
        attachment.sizeBytes = size.value_or(attachment.bytes.size());
        // With no bytes the seed is hashed in their place, so the checksum is filled and differs
        // between files.
        attachment.sha256 =
            sha256Hex(attachment.bytes.isEmpty() ? seed.toUtf8() : attachment.bytes);
        attachment.createdMs = at;
        attachments.insert(attachment.id, attachment);
        Json ref = attachment.toJson();
        ref.erase("created_at");
        return ref;
    }

    // Writes a finished past run in one go: the events in the order a live run would produce them,
    // then the read receipt and the reactions as feed items. The run is built locally and stored
    // at the end.
    void loadExchange(Bot &bot, const Json &exchange, int index)
    {
        Run run;
        run.id = historyRunId(bot.id, index);
        run.botId = bot.id;
        run.conversationId = bot.conversationId;
        // Counted back from launch, one day if nothing is given, so the history looks equally
        // recent whenever the service is started.
        run.createdMs = startMs - durationMs(text(exchange, "ago", QStringLiteral("1d")));
        const QString seed = run.id;
        const QString prompt = text(exchange, "prompt");
        const Json &origin = json::member(exchange, "origin");
        // Messages the owner wrote or forwarded can carry a receipt. One that came from elsewhere,
        // such as a schedule, is marked not addressable and gets no read receipt below.
        const bool addressable = origin.is_null() || text(origin, "kind") == u"forwarded_message";

        Json userData = Json{{"content", prompt.toStdString()}};
        if (!origin.is_null())
            userData["origin"] = origin;
        const Json &files = json::member(exchange, "attachments");
        if (files.is_array() && !files.empty()) {
            Json list = Json::array();
            for (std::size_t i = 0; i < files.size(); ++i)
                list.push_back(attachmentFor(bot, files[i], seed + QStringLiteral(":in:%1").arg(i),
                                             run.createdMs));
            userData["attachments"] = list;
        }
        // "Previous" means the exchange before this one in the data file: the ids are sorted by
        // time only after the whole history has been loaded.
        if (json::isTrue(json::member(exchange, "reply_to_previous")) && !bot.runIds.isEmpty())
            userData["reply_to"] =
                replyRef(bot, QStringLiteral("run:%1:assistant").arg(bot.runIds.constLast()));
        // This id format is shared by the feed, the reactions, replies and forwards; the ending
        // tells who wrote the message.
        const QString userId = QStringLiteral("run:%1:user").arg(run.id);
        push(run, "user_message", userData, run.createdMs, addressable);
        // Event numbers follow the order of these calls, while the times are set separately:
        // queued after 0.2 seconds, started after 2.
        push(run, "run_queued", Json::object(), run.createdMs + 200);
        const qint64 started = run.createdMs + 2 * kSecond;
        push(run, "run_started", Json::object(), started);
        // Needed before later exchanges load, since their quotes look the text up here.
        bot.contents.insert(userId, prompt);

        const Json &card = json::member(exchange, "research");
        // The card and its job share one start time, three seconds after the message. A job in the
        // history is therefore usually long past its running time and shows its outcome.
        if (card.is_object())
            push(run, "research_job", researchCard(bot, card, seed, started + kSecond),
                 started + kSecond);
        // Further events of the run as the service recorded them: owner alerts, messages to
        // teammates, hand-offs.
        for (const Json &step : json::member(exchange, "events")) {
            const std::string type = text(step, "event_type").toStdString();
            // The delay counts from the start of the run, two seconds if none is given. Steps are
            // numbered in the order of the file, whatever their times say.
            const qint64 at =
                started + json::toInt64(json::member(step, "after_s")).value_or(2) * kSecond;
            Json data = json::member(step, "data");
            if (!type.empty())
                push(run, type.c_str(), data.is_object() ? data : Json::object(), at);
        }

        // Counted from the message itself, not from the start of the run: the default puts the
        // reply 35 seconds after it.
        const qint64 replyAt =
            run.createdMs +
            json::toInt64(json::member(exchange, "reply_after_s")).value_or(35) * kSecond;
        const QString reply = text(exchange, "reply");
        const QString assistantId = QStringLiteral("run:%1:assistant").arg(run.id);
        // An exchange without a reply gets no assistant message and no text to quote, but it still
        // gets its closing event.
        if (!reply.isEmpty()) {
            push(run, "assistant_message", Json{{"content", reply.toStdString()}}, replyAt, true);
            bot.contents.insert(assistantId, reply);
        }
        // The files follow the reply by 0.1 seconds, and the closing event comes 0.1 seconds after
        // them, so the order by time agrees with the order by number.
        const Json &shared = json::member(exchange, "reply_attachments");
        for (std::size_t i = 0; shared.is_array() && i < shared.size(); ++i)
            push(run, "assistant_attachment",
                 attachmentFor(bot, shared[i], seed + QStringLiteral(":out:%1").arg(i), replyAt),
                 replyAt + 100);

        // A status other than "cancelled" or "failed" closes with run_completed.
        run.status = text(exchange, "status", QStringLiteral("completed"));
        if (run.status == u"cancelled")
            push(run, "run_cancelled", Json::object(), replyAt + 200);
        else if (run.status == u"failed")
            push(run, "run_failed", Json{{"error_code", "tool_timeout"}}, replyAt + 200);
        else
            push(run, "run_completed", Json::object(), replyAt + 200);

        if (addressable) {
            // The receipt dates from the start of the run, because picking the message up is what
            // counts as reading it.
            tell(bot, userId, [&](MessageState &state) {
                state.receipt = "read";
                state.readAt = seconds(started);
            });
        }
        // Runs after the receipt, so the feed item of a reaction already tells that the message
        // was read.
        const Json &reactions = json::member(exchange, "reactions");
        for (const auto &[key, target] :
             {std::pair{"user", userId}, std::pair{"assistant", assistantId}}) {
            const Json &list = json::member(reactions, key);
            if (!list.is_array() || list.empty())
                continue;
            // One feed item covers the whole list of a message's reactions, not one for each.
            tell(bot, target, [&](MessageState &state) {
                for (const Json &reaction : list)
                    state.reactions.push_back(reactionJson(bot, reaction));
            });
        }
        bot.runIds.append(run.id);
        // Stores a copy, so nothing may be pushed to the local run after this.
        runs.insert(run.id, run);
    }

    // Builds the quote shown above a reply. An id that is not known gives an empty excerpt instead
    // of an error, and submit passes on whatever id the client sent.
    Json replyRef(const Bot &bot, const QString &messageId) const
    {
        const QString content = bot.contents.value(messageId);
        QString excerpt = content.simplified();
        // Cut after the whitespace is collapsed: a text of 300 characters gives 120 and the
        // ellipsis.
        if (excerpt.size() > 120)
            excerpt = excerpt.left(120) + QStringLiteral("…");
        const bool assistant = messageId.endsWith(QLatin1String(":assistant"));
        return Json{{"message_id", messageId.toStdString()},
                    {"author", assistant ? bot.name.toStdString() : std::string("You")},
                    {"excerpt", excerpt.toStdString()}};
    }

    // A reactor other than "bot" counts as the owner. A bot's reaction may name another teammate;
    // without "bot_id" it belongs to the bot of the chat.
    Json reactionJson(const Bot &bot, const Json &script) const
    {
        const QString emoji = text(script, "emoji", QStringLiteral("👍"));
        if (text(script, "reactor") == u"bot")
            return Json{{"reactor", "bot"},
                        {"bot_id", text(script, "bot_id", bot.id).toStdString()},
                        {"emoji", emoji.toStdString()}};
        return Json{{"reactor", "owner"}, {"emoji", emoji.toStdString()}};
    }

    // Registers the job and returns the data of the event that shows it. The card carries no
    // progress: a client follows "job_id" to the research route, where the state is worked out
    // from the time.
    Json researchCard(const Bot &bot, const Json &script, const QString &seed, qint64 at)
    {
        Research job;
        job.id = stableUuid(seed + QStringLiteral(":research"));
        job.botId = bot.id;
        job.title = text(script, "title", QStringLiteral("Research"));
        job.size = text(script, "size", QStringLiteral("quick"));
        // A scripted job without numbers gets a limit of 600 seconds and runs for 90.
        job.limitSeconds = json::toInt64(json::member(script, "time_limit_seconds")).value_or(600);
        job.runsForMs = json::toInt64(json::member(script, "runs_for_s")).value_or(90) * kSecond;
        job.startMs = at;
        job.outcome = text(script, "outcome", job.outcome);
        // A job the server has forgotten: its card reads only the title.
        if (!json::isTrue(json::member(script, "unknown")))
            research.insert(job.id, job);
        return Json{{"job_id", job.id.toStdString()},
                    {"title", job.title.toStdString()},
                    {"size", job.size.toStdString()},
                    {"time_limit_seconds", job.limitSeconds},
                    {"final", false}};
    }

    // The one place that numbers events, which keeps seq rising without gaps. It changes the run
    // it is given, so past and live runs use it before they are stored and play() uses it on the
    // stored one.
    void push(Run &run, const char *type, Json eventData, qint64 at,
              std::optional<bool> addressable = std::nullopt)
    {
        Json event = Json{{"seq", run.nextSeq++},
                          {"event_type", type},
                          {"data_json", std::move(eventData)},
                          {"created_at", seconds(at)}};
        // With no value the key is left out altogether, which differs from false: most events say
        // nothing about being addressable.
        if (addressable)
            event["addressable"] = *addressable;
        run.events.push_back(std::move(event));
    }

    // Appends one feed item telling the whole present state of a message.
    template <typename Change> void tell(Bot &bot, const QString &messageId, Change change)
    {
        // Creates the entry on first use, with a null receipt and no reactions.
        MessageState &state = bot.messages[messageId];
        change(state);
        // Numbered after the change and before the copy into the feed, so the stored state and its
        // feed item carry the same seq.
        state.seq = ++bot.feedSeq;
        bot.feed.push_back(feedItem(messageId, state));
    }

    // Shared by the feed, the chat state and the reply to a reaction, so a client can treat the
    // three alike.
    static Json feedItem(const QString &messageId, const MessageState &state)
    {
        return Json{{"seq", state.seq},
                    {"message_id", messageId.toStdString()},
                    {"receipt", state.receipt},
                    {"read_at", state.readAt},
                    {"reactions", state.reactions},
                    {"addressable", true}};
    }

    // --- runs that answer ---------------------------------------------------------------------

    // The scripted answer for a prompt: the first answer whose keyword the prompt holds, else
    // the next one of the rotation.
    Json answerFor(const QString &prompt)
    {
        // Rules are tried in the order of the file. A word matches anywhere in the prompt, also
        // inside a longer one: "plan" is found in "planet".
        const Json &answers = json::member(data, "answers");
        const QString lowered = prompt.toLower();
        for (const Json &rule : json::member(data, "keywords")) {
            for (const Json &word : json::member(rule, "words")) {
                if (word.is_string() && lowered.contains(json::toQString(word).toLower()))
                    return json::member(answers, text(rule, "answer").toStdString().c_str());
            }
        }
        const Json &rotation = json::member(data, "rotation");
        // With nothing to rotate through the run gets no steps and stays queued until it is
        // cancelled.
        if (!rotation.is_array() || rotation.empty())
            return Json::array();
        // The run being started is not counted yet, so the first takes entry 0. With three entries
        // the fifth run has liveRuns 4 and takes entry 1. Runs answered by keyword count too and
        // use up their turn.
        const Json &name = rotation[static_cast<std::size_t>(liveRuns) % rotation.size()];
        return json::member(answers, name.is_string() ? name.get<std::string>().c_str() : "");
    }

    // Creates a live run in state "queued" with its script pending; the following requests play
    // it. Messages, forwards and planned runs all come through here, the last with a named answer
    // that bypasses keywords and rotation.
    Run &startRun(Bot &bot, const QString &prompt, Json userData, const QString &nonce,
                  const std::optional<QString> &answerName = std::nullopt)
    {
        Run run;
        run.id = freshUuid();
        run.botId = bot.id;
        run.conversationId = bot.conversationId;
        run.createdMs = now();
        run.baseMs = run.createdMs;
        run.words = {{QStringLiteral("prompt"), prompt},
                     {QStringLiteral("quote"), quoted(prompt)},
                     {QStringLiteral("bot_name"), bot.name},
                     {QStringLiteral("answer"), QString()}};
        // Set here for all callers, so the userData they pass needs to hold just the extras such
        // as origin, attachments or a quote.
        userData["content"] = prompt.toStdString();
        push(run, "user_message", std::move(userData), run.createdMs, true);
        push(run, "run_queued", Json::object(), run.createdMs);
        const Json steps = answerName ? json::member(json::member(data, "answers"),
                                                     answerName->toStdString().c_str())
                                      : answerFor(prompt);
        // Kept in the order of the script. Only the front is looked at later, so a step with a
        // shorter delay than the one ahead of it waits for that one.
        for (const Json &step : steps)
            run.pending.push_back(
                Step{json::toInt64(json::member(step, "after_ms")).value_or(0), step});
        ++liveRuns;
        const QString userId = QStringLiteral("run:%1:user").arg(run.id);
        bot.contents.insert(userId, prompt);
        tell(bot, userId, [](MessageState &state) { state.receipt = "queued"; });
        bot.runIds.append(run.id);
        // Without a nonce a repeated request cannot be recognised and starts another run.
        if (!nonce.isEmpty())
            nonceRuns.insert(bot.id + QChar(u'\0') + nonce, run.id);
        // The reference leads into the hash, and a later insert may move the entry, so callers use
        // it at once and do not keep it.
        return runs.insert(run.id, run).value();
    }

    // Plays every scripted step that is due; a question holds the rest until it is answered.
    void advance()
    {
        // One reading of the clock serves the whole pass, so all runs are judged by the same
        // moment.
        const qint64 at = now();
        // Must come before the loop: starting a run inserts into runs, which must not happen while
        // they are being walked. A step without delay in a run started here still plays in the
        // same pass.
        startScheduledRuns(at);
        for (Run &run : runs) {
            // With a base of 10,000 and a delay of 1500 the step plays at the first request at or
            // after 11,500. The question is checked again after each step, so one that asks holds
            // back the next at once.
            while (!run.pending.empty() && run.openQuestion.is_null() &&
                   run.baseMs + run.pending.front().afterMs <= at) {
                // Copied before the erase, which would leave a reference dangling.
                const Step step = run.pending.front();
                run.pending.erase(run.pending.begin());
                // Stamped with the time it was due, not the time of the request, so a client that
                // asks rarely sees the same times as one that asks often.
                play(run, step, run.baseMs + step.afterMs);
            }
        }
    }

    void startScheduledRuns(qint64 at)
    {
        for (const QString &id : botOrder) {
            Bot &bot = bots[id];
            for (ScheduledRun &planned : bot.scheduled) {
                // The due time counts from launch. The run itself is dated when the first request
                // finds it due, as startRun takes the current time.
                if (planned.started || startMs + planned.afterMs > at)
                    continue;
                planned.started = true;
                Json userData = Json::object();
                if (!planned.origin.is_null())
                    userData["origin"] = planned.origin;
                // The empty nonce means that no retry can be matched to it. The run still counts
                // towards the rotation of answers.
                startRun(bot, planned.prompt, std::move(userData), QString(), planned.answer);
            }
        }
    }

    // Turns one step into what a client can see: a reaction becomes a feed item, anything else an
    // event, some with a change of the run on top. Types without a branch here are recorded as
    // scripted.
    void play(Run &run, const Step &step, qint64 at)
    {
        Bot &bot = bots[run.botId];
        const QString userId = QStringLiteral("run:%1:user").arg(run.id);
        const QString assistantId = QStringLiteral("run:%1:assistant").arg(run.id);
        // A reaction changes the message, not the run, so it leaves no event and uses no event
        // number.
        const Json &react = json::member(step.script, "react");
        if (react.is_object()) {
            const QString target = text(react, "to") == u"user" ? userId : assistantId;
            tell(bot, target,
                 [&](MessageState &state) { state.reactions.push_back(reactionJson(bot, react)); });
            return;
        }
        const QString type = text(step.script, "event_type");
        if (type.isEmpty())
            return;
        // Filled when played and not when the run starts, so that {{answer}} can hold what the
        // user replied in the meantime.
        Json eventData = filled(json::member(step.script, "data"), run.words);
        // The branches below set keys on it, which needs an object.
        if (!eventData.is_object())
            eventData = Json::object();
        std::optional<bool> addressable;
        if (type == u"run_started") {
            // The status and the read receipt change together, so a client sees the message as
            // read once the run is under way.
            run.status = QStringLiteral("running");
            tell(bot, userId, [&](MessageState &state) {
                state.receipt = "read";
                state.readAt = seconds(at);
            });
        } else if (type == u"assistant_message") {
            addressable = true;
            // From now on the reply can be quoted, forwarded and reacted to.
            bot.contents.insert(assistantId, text(eventData, "content"));
        } else if (type == u"assistant_attachment") {
            // The script's description of the file is replaced by the reference to the stored one.
            eventData = attachmentFor(bot, eventData, freshUuid(), at);
        } else if (type == u"research_job") {
            eventData = researchCard(bot, eventData, freshUuid(), at);
        } else if (type == u"human_question") {
            // A fresh id per question, which the answer has to repeat; an answer meant for an
            // earlier question is then turned down.
            eventData["question_id"] = freshUuid().toStdString();
            eventData["run_id"] = run.id.toStdString();
            // Stops the playing of this run in advance() and makes the question show up in the
            // inbox, until it is answered or the run is cancelled.
            run.openQuestion = eventData;
            run.questionAfter = step.afterMs;
        } else if (type == u"run_completed") {
            run.status = QStringLiteral("completed");
        } else if (type == u"run_failed") {
            run.status = QStringLiteral("failed");
        } else if (type == u"run_cancelled") {
            run.status = QStringLiteral("cancelled");
        }
        push(run, type.toStdString().c_str(), std::move(eventData), at, addressable);
    }

    // --- routes -------------------------------------------------------------------------------

    std::optional<ScriptedReply> answer(const RecordedRequest &request)
    {
        // First, so that whatever route replies sees the state as it is now.
        advance();
        const QString path = QString::fromUtf8(request.path);
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // The order of the chain matters: the first reply wins. The helpers asked before
        // staticReply can answer a path that also has a fixed reply in the data file.
        if (auto reply = activity->answer(request))
            return reply;
        if (auto reply = peers->answer(request))
            return reply;
        if (auto reply = settings->answer(request))
            return reply;
        if (auto reply = profile->answer(request))
            return reply;
        if (auto reply = contacts->answer(request))
            return reply;
        if (parts.size() >= 4 && parts[0] == u"v1" && parts[1] == u"computers" &&
            (parts[3] == u"mail" || parts[3] == u"texts")) {
            // The fixed reply for this path serves as the starting list that the helper works on.
            // Should the helper decline, the same fixed reply goes out unchanged just below.
            const std::optional<ScriptedReply> scripted = staticReply(request);
            const Json listed = scripted ? json::parse(scripted->body).value_or(Json::object())
                                         : Json::object();
            if (auto reply = mailTexts->answer(request, parts, listed))
                return reply;
        }
        if (auto reply = staticReply(request))
            return reply;
        if (auto reply = details->answer(request))
            return reply;
        // The routes below read parts[1] without a check of their own.
        if (parts.size() < 2 || parts[0] != u"v1")
            return std::nullopt;
        if (parts[1] == u"computers" && parts.size() >= 4 && parts[3] == u"files" && computerFiles)
            return computerFiles->answer(request);
        if (parts[1] == u"calendar")
            return calendar->answer(request);
        if (parts.size() >= 3 && parts[1] == u"knowledge" && parts[2] == u"sources")
            return knowledge->answer(request);
        if (parts[1] == u"computers" && parts.size() >= 4 &&
            (parts[3] == u"schedules" || parts[3] == u"schedule-series"))
            return schedules->answer(request, parts);
        if (parts[1] == u"computers" && parts.size() >= 5 && parts[3] == u"memory")
            return memory->answer(request, parts);
        if (auto reply = voice->answer(request, parts))
            return reply;
        // Asked before computerRoute, which ends the chain for "computers" even when it has no
        // answer.
        if (parts[1] == u"computers")
            if (auto reply = botCards->answer(request, parts))
                return reply;
        if (parts[1] == u"computers")
            return computerRoute(request, parts);
        if (parts[1] == u"runs" && parts.size() >= 3)
            return runRoute(request, parts);
        if (parts[1] == u"research" && parts.size() >= 3)
            return researchRoute(request, parts);
        if (path == u"/v1/account/inbox" && request.method == "GET")
            return inbox();
        if (path == u"/v1/attachments" && request.method == "GET")
            return accountAttachments(request);
        if (parts.size() == 5 && path.startsWith(u"/v1/account/inbox/") && parts[4] == u"dismiss" &&
            request.method == "POST")
            return dismiss(parts[3]);
        // No reply means the route is not handled here; that differs from a 404, which a handled
        // route gives for an unknown id.
        return std::nullopt;
    }

    // Every file of the account's chats, newest first, `limit` to a page; the cursor is the
    // offset of the next page.
    ScriptedReply accountAttachments(const RecordedRequest &request) const
    {
        const QString botId = queryValue(request, "bot_id");
        // A missing or unreadable limit parses as 0 and is raised to 1; 500 is lowered to 100.
        const int limit = std::clamp(queryValue(request, "limit").toInt(), 1, 100);
        // A cursor that is no number, or is negative, starts at the first page.
        const int start = std::max(0, queryValue(request, "cursor").toInt());
        QList<const Attachment *> listed;
        for (const Attachment &file : attachments) {
            if (botId.isEmpty() || file.botId == botId)
                listed.append(&file);
        }
        std::sort(listed.begin(), listed.end(), [](const Attachment *a, const Attachment *b) {
            // The tie-break by id gives equal times a fixed order. The cursor is an offset, so
            // pages would overlap or skip files if the order changed between two requests.
            return a->createdMs != b->createdMs ? a->createdMs > b->createdMs : a->id < b->id;
        });
        Json page = Json::array();
        for (int i = start; i < listed.size() && i < start + limit; ++i) {
            Json file = listed[i]->toJson();
            file["direction"] =
                listed[i]->direction ? Json(listed[i]->direction->toStdString()) : Json(nullptr);
            page.push_back(std::move(file));
        }
        Json reply{{"attachments", page}};
        // With 60 files and a limit of 25 the cursors are "25" and "50"; the page from 50 reaches
        // the end and gives null.
        reply["next_cursor"] =
            start + limit < listed.size() ? Json(std::to_string(start + limit)) : Json(nullptr);
        return jsonReply(200, reply);
    }

    ScriptedReply deleteAttachment(const Bot &bot, const QString &id)
    {
        const QString key = id.toLower();
        const auto found = attachments.constFind(key);
        // A file of another bot is answered like a missing one.
        if (found == attachments.constEnd() || found->botId != bot.id)
            return errorReply(404, "attachment_missing", "The file is no longer there.");
        attachments.remove(key);
        // Forgotten here too, so the set holds no ids of files that are gone. The reply uses the
        // key, since the entry found above no longer exists.
        inKnowledge.remove(key);
        return jsonReply(200, Json{{"deleted", true}, {"attachment_id", key.toStdString()}});
    }

    ScriptedReply addToKnowledge(const Bot &bot, const QString &id)
    {
        const QString key = id.toLower();
        const auto found = attachments.constFind(key);
        if (found == attachments.constEnd() || found->botId != bot.id)
            return errorReply(404, "attachment_missing", "The file is no longer there.");
        // Read before the insert; afterwards it would be true for a first addition as well.
        const bool already = inKnowledge.contains(key);
        inKnowledge.insert(key);
        // The id is derived from the file's, so adding the same file twice answers the same
        // source, the second time with "already_included" true.
        const Json source{{"id", stableUuid(QStringLiteral("knowledge:") + key).toStdString()},
                          {"name", found->filename.left(80).toStdString()},
                          {"scope", "workspace"},
                          {"bot_id", bot.id.toStdString()},
                          {"target_kind", "file"},
                          {"path", ("Chat files/" + found->filename).toStdString()},
                          {"enabled", true},
                          {"reference_kind", "attachment"},
                          {"status", "queued"}};
        return jsonReply(200, Json{{"already_included", already}, {"source", source}});
    }

    // The data file's items that were not dismissed, and a question for every run that waits
    // on one, newest first.
    ScriptedReply inbox() const
    {
        Json items = Json::array();
        for (const Run &run : runs) {
            if (run.openQuestion.is_null())
                continue;
            const QString questionId = text(run.openQuestion, "question_id");
            // The wording and the options are taken straight from the event's data, so a scripted
            // human_question needs both "question" and "options". The item has no entry of its own
            // and vanishes once the run's question is closed.
            items.push_back(Json{{"id", ("question-" + questionId).toStdString()},
                                 {"kind", "question"},
                                 {"bot_id", run.botId.toStdString()},
                                 {"bot_name", bots.constFind(run.botId)->name.toStdString()},
                                 {"title", run.openQuestion["question"]},
                                 {"body", nullptr},
                                 {"created_at", seconds(run.baseMs + run.questionAfter)},
                                 {"can_dismiss", false},
                                 {"run_id", run.id.toStdString()},
                                 {"question_id", questionId.toStdString()},
                                 {"options", run.openQuestion["options"]}});
        }
        for (const Json &item : json::member(data, "inbox")) {
            if (!dismissed.contains(text(item, "id")))
                items.push_back(withTimes(item));
        }
        // Counts every item listed, questions included, so each item of the data file needs a
        // string "bot_id". Two items for one bot and one for another give 2 and 1.
        Json counts = Json::object();
        for (const Json &item : items)
            counts[item["bot_id"].get<std::string>()] =
                counts.value(item["bot_id"].get<std::string>(), 0) + 1;
        return jsonReply(200, Json{{"items", items},
                                   {"total_count", items.size()},
                                   {"counts_by_bot", counts},
                                   {"next_cursor", nullptr}});
    }

    // Works on the data file's items that allow it. A question is not among them, so dismissing
    // one gets a 404. Dismissing an item twice answers ok both times.
    ScriptedReply dismiss(const QString &id)
    {
        for (const Json &item : json::member(data, "inbox")) {
            if (text(item, "id") == id && json::isTrue(json::member(item, "can_dismiss"))) {
                dismissed.insert(id);
                return jsonReply(200, Json{{"ok", true}});
            }
        }
        return errorReply(404, "not_found", "The inbox item is unknown.");
    }

    // The data file's fixed replies, with "@now-7m"-style times filled in at the moment asked.
    std::optional<ScriptedReply> staticReply(const RecordedRequest &request)
    {
        // The first entry that fits wins. One with "from" has to stand before the entry it is to
        // replace, since the earlier-standing one would otherwise go on answering.
        for (const Json &entry : json::member(data, "replies")) {
            // Method and path are compared without the query string, so the same reply goes out
            // whatever the parameters.
            if (text(entry, "method", QStringLiteral("GET")).toUtf8() != request.method ||
                text(entry, "path").toUtf8() != request.path)
                continue;
            // A reply that takes over a while after the start, as when someone writes later.
            if (const Json &from = json::member(entry, "from");
                from.is_string() && now() < startMs + durationMs(json::toQString(from)))
                continue;
            const int status =
                static_cast<int>(json::toInt64(json::member(entry, "status")).value_or(200));
            return jsonReply(status, withTimes(json::member(entry, "body")));
        }
        return std::nullopt;
    }

    // Replaces time markers throughout a value and returns a new one. "@now-7m" becomes a UTC time
    // text, "@secs:now+1h" goes through seconds(), and "@date:today-1d" becomes yesterday's date.
    Json withTimes(const Json &value) const
    {
        static const QRegularExpression pattern(
            QStringLiteral("^@(secs:|date:)?(now|today)(?:([+-])(.*))?$"));
        if (value.is_string()) {
            const auto match = pattern.match(json::toQString(value));
            // A string that is not a marker from start to end stays as it is, so a mention of
            // "@now" within a sentence is left alone.
            if (!match.hasMatch())
                return value;
            qint64 at = now();
            if (match.captured(2) == u"today") // the start of the local day
                at = QDateTime(QDateTime::fromMSecsSinceEpoch(at).date(), QTime(0, 0))
                         .toMSecsSinceEpoch();
            // For "-7m" that is 7 × 60,000 = 420,000 ms taken off. An offset without a readable
            // part adds nothing.
            if (!match.captured(3).isEmpty())
                at += (match.captured(3) == u"-" ? -1 : 1) * durationMs(match.captured(4));
            const QDateTime when = QDateTime::fromMSecsSinceEpoch(at, Qt::UTC);
            if (match.captured(1) == u"secs:")
                return seconds(at);
            // The date is taken in local time: local midnight can fall on the day before in UTC.
            if (match.captured(1) == u"date:")
                return when.toLocalTime().date().toString(Qt::ISODate).toStdString();
            return when.toString(Qt::ISODate).toStdString();
        }
        if (value.is_array() || value.is_object()) {
            // A copy is changed in place, entry by entry; the keys of an object are kept.
            Json copy = value;
            for (auto it = copy.begin(); it != copy.end(); ++it)
                *it = withTimes(*it);
            return copy;
        }
        return value;
    }

    std::optional<ScriptedReply> computerRoute(const RecordedRequest &request,
                                               const QStringList &parts)
    {
        if (parts.size() == 2 && request.method == "GET") {
            Json list = Json::array();
            for (const QString &id : botOrder) {
                // Listing moves a computer on by time but does not count as a read of it, so a
                // client that refreshes its list does not speed up a start.
                settleComputer(bots[id], false);
                if (bots[id].computer.is_object())
                    list.push_back(computerJson(bots[id]));
            }
            return jsonReply(200, Json{{"computers", list}});
        }
        // Stands before the check for a known bot, since "provision" sits where a bot id would be.
        if (parts.size() == 3 && parts[2] == u"provision" && request.method == "POST")
            return provision(request);
        if (parts.size() < 3 || !bots.contains(parts[2]))
            return std::nullopt;
        // Leads into the hash, so the routes below must not add a bot while they use it.
        Bot &bot = bots[parts[2]];
        const QByteArray &method = request.method;
        if (parts.size() == 3)
            return computerAt(bot, method);
        // What follows the bot id: "/v1/computers/b1/chat/feed" gives "chat/feed". Routes with an
        // id in the middle cannot be compared this way and go by their parts further down.
        const QString leaf = parts.mid(3).join(QLatin1Char('/'));
        if (leaf == u"start" && method == "POST")
            return startComputer(bot);
        if (leaf == u"desktop-session" && method == "POST")
            return desktopSession(bot);
        if (leaf == u"workspace" && method == "GET")
            return jsonReply(200, Json{{"workspace", workspaceJson(bot)}});
        if (leaf == u"workspace" && method == "PATCH")
            return updateWorkspace(bot, request);
        if (leaf == u"runs" && method == "GET")
            return historyPage(bot, request);
        if (leaf == u"runs" && method == "POST")
            return submit(bot, request);
        if (leaf == u"chat/state" && method == "GET")
            return chatState(bot, request);
        if (leaf == u"chat/feed" && method == "GET")
            return feedPage(bot, request);
        if (leaf == u"chat/search" && method == "GET")
            return searchChat(bot, request);
        if (leaf == u"chat/reactions" && method == "PUT")
            return react(bot, request);
        if (leaf == u"chat/forward" && method == "POST")
            return forward(bot, request);
        if (leaf == u"attachments" && method == "POST")
            return upload(bot, request);
        if (parts.size() == 6 && parts[3] == u"attachments" && parts[5] == u"download" &&
            method == "GET")
            return download(bot, parts[4]);
        if (parts.size() == 5 && parts[3] == u"attachments" && method == "DELETE")
            return deleteAttachment(bot, parts[4]);
        if (parts.size() == 6 && parts[3] == u"attachments" && parts[5] == u"knowledge" &&
            method == "POST")
            return addToKnowledge(bot, parts[4]);
        if (parts.size() >= 6 && parts[3] == u"knowledge" && parts[4] == u"citations" &&
            method == "GET") {
            if (parts.size() == 6)
                return citation(bot, parts[5]);
            if (parts.size() == 7 && parts[6] == u"download")
                return citedBytes(bot, parts[5]);
        }
        return std::nullopt;
    }

    // --- computers ----------------------------------------------------------------------------

    Json computerJson(const Bot &bot) const
    {
        // The bot id is added to a copy, so the stored object keeps just the computer's own
        // fields.
        Json computer = bot.computer;
        computer["bot_id"] = bot.id.toStdString();
        return computer;
    }

    // Sets the fields that describe the state together, so they cannot drift apart. Other fields
    // of the computer stay as they are.
    static void setComputerState(Bot &bot, const char *state, const char *actual, bool ready)
    {
        bot.computer["state"] = state;
        bot.computer["desired_state"] = std::string(state) == "deleted" ? "deleted" : "running";
        bot.computer["actual_state"] = actual;
        bot.computer["desktop_ready"] = ready;
    }

    // Moves a computer on as a real one would: `read` counts one read of this computer.
    void settleComputer(Bot &bot, bool read)
    {
        if (!bot.computer.is_object())
            return;
        // The time is dropped once used, as it would otherwise reset the state to running at every
        // later look.
        if (bot.computerReadyAtMs >= 0 && now() >= bot.computerReadyAtMs) {
            bot.computerReadyAtMs = -1;
            setComputerState(bot, "running", "running", true);
        }
        if (!read)
            return;
        // Set to 3, it goes 2, 1, 0, and the third read already shows the computer ready, since
        // this happens before the reply is built. At 0 or -1 it stays idle.
        if (bot.readsUntilReady > 0 && --bot.readsUntilReady == 0)
            setComputerState(bot, "running", "running", true);
        if (bot.readsUntilDeleted > 0 && --bot.readsUntilDeleted == 0)
            setComputerState(bot, "deleted", "deleted", false);
    }

    ScriptedReply computerAt(Bot &bot, const QByteArray &method)
    {
        if (!bot.computer.is_object())
            return errorReply(404, "not_found", "This teammate has no computer.");
        if (method == "GET") {
            settleComputer(bot, true);
            return jsonReply(200, Json{{"computer", computerJson(bot)}});
        }
        if (method == "DELETE") {
            // A computer that is gone stays gone, and asking again answers the same. While it is
            // still being deleted, another request starts the count anew.
            if (bot.computer["state"] != "deleted") {
                setComputerState(bot, "deleting", "deleting", false);
                bot.computerReadyAtMs = -1;
                // A start under way is called off together with the ready time; either would bring
                // the computer back to running in the middle of the deletion.
                bot.readsUntilReady = -1;
                bot.readsUntilDeleted = kDemoReadsUntilDeleted;
            }
            return jsonReply(200, Json{{"computer", computerJson(bot)}});
        }
        return errorReply(405, "method_not_allowed", "This method is not allowed here.");
    }

    ScriptedReply startComputer(Bot &bot)
    {
        if (!bot.computer.is_object())
            return errorReply(404, "not_found", "This teammate has no computer.");
        // Any other state is answered unchanged, so asking twice does not set back a start that is
        // under way.
        if (bot.computer["state"] == "stopped" || bot.computer["state"] == "failed") {
            // The computer counts as running at once but its desktop does not, so a desktop
            // session gets a 409 until the reads have been counted down.
            setComputerState(bot, "running", "running", false);
            bot.readsUntilReady = kDemoReadsUntilReady;
        }
        return jsonReply(200, Json{{"computer", computerJson(bot)}});
    }

    ScriptedReply desktopSession(Bot &bot)
    {
        // By time only: asking for a session does not count as a read, so retrying this call alone
        // does not finish a start that waits for reads.
        settleComputer(bot, false);
        if (!bot.computer.is_object() || bot.computer["desktop_ready"] != true)
            return errorReply(409, "desktop_not_ready", "The desktop is not ready yet.");
        return jsonReply(200,
                         Json{{"bot_id", bot.id.toStdString()},
                              {"screen",
                               {{"transport", "webrtc"},
                                {"version", 1},
                                {"path", ("/v1/computers/" + bot.id + "/screen").toStdString()}}}});
    }

    // A new teammate: its computer is reserved and comes up after a few reads; asking again for
    // the same bot answers the same computer, as a retry after an uncertain failure expects.
    ScriptedReply provision(const RecordedRequest &request)
    {
        const std::optional<Json> body = json::parseObject(request.body);
        // A body that is no object gives an empty id, which the pattern refuses; beyond that check
        // the body is known to be present.
        const QString id = body ? text(*body, "bot_id") : QString();
        // One letter or digit and up to 62 more characters, so 63 at most. Anchored, as a match
        // within a longer string would let slashes or spaces through.
        static const QRegularExpression idPattern(
            QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9][A-Za-z0-9_.-]{0,62}")));
        if (!idPattern.match(id).hasMatch())
            return errorReply(400, "invalid_request", "The teammate ID is invalid.");
        // For a bot that exists, the name and texts of the request are ignored.
        if (!bots.contains(id)) {
            Bot bot;
            bot.id = id;
            bot.name = text(*body, "name", id);
            bot.profile = Json{{"description", text(*body, "description").toStdString()},
                               {"instructions", text(*body, "instructions").toStdString()}};
            // The same form that loadBot uses for a bot without a conversation id in the data
            // file.
            bot.conversationId = QStringLiteral("conv-") + id;
            botOrder.push_back(id);
            bots.insert(id, bot);
        }
        Bot &bot = bots[id];
        // Covers a new bot, one that had no computer and one whose computer was deleted. Any other
        // is answered as it stands.
        if (!bot.computer.is_object() || bot.computer["state"] == "deleted") {
            // Starts from an empty object, so nothing of a deleted computer carries over.
            bot.computer = Json::object();
            setComputerState(bot, "provisioning", "provisioning", false);
            bot.readsUntilDeleted = -1;
            bot.readsUntilReady = kDemoReadsUntilReady;
        }
        return jsonReply(200, Json{{"computer", computerJson(bot)}});
    }

    // Reads the description and instructions without a check; loadBot and provision both make sure
    // they are there.
    Json workspaceJson(const Bot &bot) const
    {
        return Json{{"bot_id", bot.id.toStdString()},
                    {"name", bot.name.toStdString()},
                    {"description", bot.profile["description"]},
                    {"instructions", bot.profile["instructions"]},
                    {"conversation_id", bot.conversationId.toStdString()},
                    {"autonomy", bot.profile.value("autonomy", Json("balanced"))}};
    }

    ScriptedReply updateWorkspace(Bot &bot, const RecordedRequest &request)
    {
        const std::optional<Json> body = json::parseObject(request.body);
        if (!body)
            return errorReply(400, "invalid_request", "The request body is not a JSON object.");
        // A partial update: keys that are missing or not strings leave the present value alone.
        // Runs already started keep the old name in their words.
        if (const auto name = json::stringOrNone(json::member(*body, "name")))
            bot.name = *name;
        for (const char *key : {"description", "instructions", "autonomy"}) {
            if (json::member(*body, key).is_string())
                bot.profile[key] = json::member(*body, key);
        }
        return jsonReply(200, Json{{"workspace", workspaceJson(bot)}});
    }

    // The bot's messages whose text holds the query, whatever its case, newest first; `before`
    // is the last hit of the page before, `limit` at most 25.
    ScriptedReply searchChat(const Bot &bot, const RecordedRequest &request) const
    {
        const QString query = queryValue(request, "q").trimmed();
        if (query.isEmpty())
            return errorReply(400, "invalid_query", "The search text is empty.");
        const QString before = queryValue(request, "before");
        // A missing or unreadable limit parses as 0 and falls to 25, and so does one above 25.
        const qint64 asked = queryValue(request, "limit").toLongLong();
        const std::size_t limit = static_cast<std::size_t>(asked < 1 || asked > 25 ? 25 : asked);
        constexpr qsizetype kShownUnits = 2000;
        Json items = Json::array();
        // False while the hits of earlier pages are still being passed over. The search runs from
        // the newest message each time and begins to collect behind the cursor.
        bool passed = before.isEmpty();
        bool more = false;
        for (qsizetype r = bot.runIds.size() - 1; r >= 0 && !more; --r) {
            const Run &run = runs[bot.runIds[r]];
            // Backwards within the run too, so a reply comes before the message it answers.
            for (auto event = run.events.rbegin(); event != run.events.rend(); ++event) {
                const QString type = text(*event, "event_type");
                if (type != u"user_message" && type != u"assistant_message")
                    continue;
                const QString content = text(json::member(*event, "data_json"), "content");
                if (!content.contains(query, Qt::CaseInsensitive))
                    continue;
                const std::int64_t sequence = (*event)["seq"].get<std::int64_t>();
                // Run id and event number together, since the number alone repeats in every run.
                const QString id = run.id + QLatin1Char(':') + QString::number(sequence);
                if (!passed) {
                    // The hit named by the cursor was on the page before, so it is skipped as
                    // well.
                    passed = id == before;
                    continue;
                }
                // Seen on the first hit beyond a full page. With exactly as many hits as the
                // limit, the reply says there are no more.
                if (items.size() == limit) {
                    more = true;
                    break;
                }
                items.push_back(Json{{"id", id.toStdString()},
                                     {"run_id", run.id.toStdString()},
                                     {"bot_id", bot.id.toStdString()},
                                     {"role", type == u"user_message" ? "user" : "assistant"},
                                     {"event_type", type.toStdString()},
                                     {"content", content.left(kShownUnits).toStdString()},
                                     {"sequence", sequence},
                                     {"created_at", (*event)["created_at"]},
                                     {"truncated", content.size() > kShownUnits}});
            }
        }
        // The cursor has to be a hit of the same query; one from another search is not met on the
        // way and is refused instead of giving an empty page.
        if (!passed)
            return errorReply(400, "invalid_cursor", "The search cursor is unknown.");
        return jsonReply(200, Json{{"items", items},
                                   {"has_more", more},
                                   {"next_before", more ? items.back()["id"] : Json(nullptr)}});
    }

    ScriptedReply historyPage(const Bot &bot, const RecordedRequest &request)
    {
        // Another conversation gets an empty page and not an error.
        if (queryValue(request, "conversation_id") != bot.conversationId)
            return jsonReply(
                200, Json{{"runs", Json::array()}, {"has_more", false}, {"next_before", nullptr}});
        const QString before = queryValue(request, "before").toLower();
        qsizetype index = bot.runIds.size() - 1;
        if (!before.isEmpty()) {
            // An unknown id gives -1 from indexOf and so -2 here, which is refused. The oldest run
            // gives -1, a valid cursor with nothing behind it.
            index = bot.runIds.indexOf(before) - 1;
            if (index < -1)
                return errorReply(400, "invalid_cursor", "The history cursor is unknown.");
        }
        Json list = Json::array();
        // With 60 runs the first page holds positions 59 to 35 and names the run at 35; the next
        // starts at 34.
        for (; index >= 0 && list.size() < kHistoryPageSize; --index)
            list.push_back(runs[bot.runIds[index]].toJson());
        const bool more = index >= 0;
        return jsonReply(200, Json{{"runs", list},
                                   {"has_more", more},
                                   {"next_before", more ? list.back()["id"] : Json(nullptr)}});
    }

    ScriptedReply submit(Bot &bot, const RecordedRequest &request)
    {
        const std::optional<Json> body = json::parseObject(request.body);
        if (!body)
            return errorReply(400, "invalid_request", "The request body is not a JSON object.");
        if (text(*body, "conversation_id") != bot.conversationId)
            return errorReply(409, "conversation_mismatch",
                              "This conversation belongs to another teammate.");
        const QString nonce = text(*body, "client_nonce");
        // A retry gets the run it started the first time. Checked before the text and the
        // refusals, so a message once accepted cannot be turned down when sent again.
        if (const auto known = nonceRuns.constFind(bot.id + QChar(u'\0') + nonce);
            !nonce.isEmpty() && known != nonceRuns.constEnd())
            return jsonReply(200, Json{{"run", runs[*known].toJson()}});
        const QString prompt = text(*body, "prompt");
        if (prompt.trimmed().isEmpty())
            return errorReply(400, "invalid_prompt", "The message is empty.");
        // Decided before anything is stored, so a refused message leaves no run behind.
        if (auto refused = refusalFor(bot, prompt, nonce))
            return *refused;
        Json userData = Json::object();
        Json files = Json::array();
        // One unknown file, or a file of another bot, fails the whole message; the run is started
        // only after all have been found. The ids are compared as sent, without lower-casing.
        for (const Json &id : json::member(*body, "attachment_ids")) {
            const auto found = attachments.constFind(json::stringOrNone(id).value_or(QString()));
            if (found == attachments.constEnd() || found->botId != bot.id)
                return errorReply(404, "attachment_not_found", "The attachment is unknown.");
            Json ref = found->toJson();
            ref.erase("created_at");
            files.push_back(std::move(ref));
        }
        if (!files.empty())
            userData["attachments"] = files;
        if (const auto replyTo = json::stringOrNone(json::member(*body, "reply_to")))
            userData["reply_to"] = replyRef(bot, *replyTo);
        if (json::member(*body, "context").is_object())
            userData["context"] = json::member(*body, "context");
        // The reply shows the run as queued, even if its first step has no delay: due steps were
        // played before the route was chosen, so that one waits for the next request.
        const Run &run = startRun(bot, prompt, std::move(userData), nonce);
        return jsonReply(200, Json{{"run", run.toJson()}});
    }

    // The data file's refusal for a prompt holding one of its words, the first time its client
    // nonce is sent: as a service that was briefly unable to take the run, which takes the retry.
    std::optional<ScriptedReply> refusalFor(const Bot &bot, const QString &prompt,
                                            const QString &nonce)
    {
        const QString lowered = prompt.toLower();
        for (const Json &rule : json::member(data, "refusals")) {
            bool matches = false;
            for (const Json &word : json::member(rule, "words"))
                matches = matches ||
                          (word.is_string() && lowered.contains(json::toQString(word).toLower()));
            // The key does not name the rule, so a nonce that one rule refused is not refused by
            // another. Messages without a nonce share one key per bot and are refused once between
            // them.
            const QString key = bot.id + QChar(u'\0') + nonce;
            if (!matches || refusedNonces.contains(key))
                continue;
            refusedNonces.insert(key);
            // 503 unless the rule says otherwise, the status for a service that is unavailable for
            // now.
            const int status =
                static_cast<int>(json::toInt64(json::member(rule, "status")).value_or(503));
            return jsonReply(status, Json{{"error",
                                           {{"code", json::member(rule, "code")},
                                            {"message", json::member(rule, "message")}}}});
        }
        return std::nullopt;
    }

    // The present state of the named runs' messages. The cursor returned is the bot's latest feed
    // number, so a client can go on with the feed from there and miss nothing.
    ScriptedReply chatState(const Bot &bot, const RecordedRequest &request)
    {
        Json items = Json::array();
        for (const QString &runId : queryValue(request, "run_ids").split(QLatin1Char(','))) {
            for (const char *leaf : {":user", ":assistant"}) {
                const QString id = QStringLiteral("run:") + runId.toLower() + QLatin1String(leaf);
                // Looked up with find, which adds no entry. A message that has not been told about
                // is left out of the reply.
                const auto found = bot.messages.find(id);
                if (found != bot.messages.end())
                    items.push_back(feedItem(id, found->second));
            }
        }
        return jsonReply(
            200, Json{{"items", items}, {"next_after_seq", bot.feedSeq}, {"has_more", false}});
    }

    ScriptedReply feedPage(const Bot &bot, const RecordedRequest &request)
    {
        bool ok = false;
        const std::int64_t after = queryValue(request, "after_seq").toLongLong(&ok);
        // The cursor is required: a missing one does not parse and is refused, while 0 reads from
        // the start.
        if (!ok || after < 0)
            return errorReply(400, "invalid_cursor", "The feed cursor is invalid.");
        const int asked = queryValue(request, "limit").toInt();
        // No limit, or one that is not a positive number, gives a full page of 200.
        const int limit = std::clamp(asked > 0 ? asked : kMaxFeedPage, 1, kMaxFeedPage);
        Json items = Json::array();
        std::int64_t next = std::max<std::int64_t>(after, 0);
        bool more = false;
        for (const Json &item : bot.feed) {
            if (item["seq"].get<std::int64_t>() <= after)
                continue;
            // Stops at the first item that no longer fits, which also proves that there are more.
            // With items 1 to 5, a cursor of 1 and a limit of 2 the page holds 2 and 3, and the
            // next cursor is 3.
            if (static_cast<int>(items.size()) == limit) {
                more = true;
                break;
            }
            next = item["seq"].get<std::int64_t>();
            items.push_back(item);
        }
        if (!more)
            next = std::max(next, bot.feedSeq);
        return jsonReply(200, Json{{"items", items}, {"next_after_seq", next}, {"has_more", more}});
    }

    ScriptedReply react(Bot &bot, const RecordedRequest &request)
    {
        const std::optional<Json> body = json::parseObject(request.body);
        const QString messageId = body ? text(*body, "message_id") : QString();
        // Without a readable body the id is empty and is refused here as well, so the body is
        // known to be present below.
        if (!bot.contents.contains(messageId))
            return errorReply(404, "message_not_found", "The message is unknown.");
        const Json &emoji = json::member(*body, "emoji");
        // The owner has one reaction per message: the old one is dropped and the new one added. An
        // emoji that is not a string, such as null, therefore removes it. The bots' reactions
        // stay.
        tell(bot, messageId, [&](MessageState &state) {
            Json kept = Json::array();
            for (const Json &reaction : state.reactions) {
                if (reaction["reactor"] != "owner")
                    kept.push_back(reaction);
            }
            if (emoji.is_string())
                kept.push_back(Json{{"reactor", "owner"}, {"emoji", emoji}});
            state.reactions = std::move(kept);
        });
        // Read after the change, so it carries the new seq and equals the item just added to the
        // feed.
        return jsonReply(200, Json{{"item", feedItem(messageId, bot.messages[messageId])}});
    }

    ScriptedReply forward(Bot &bot, const RecordedRequest &request)
    {
        const std::optional<Json> body = json::parseObject(request.body);
        if (!body)
            return errorReply(400, "invalid_request", "The request body is not a JSON object.");
        const QString messageId = text(*body, "message_id");
        const QString targetId = text(*body, "target_bot_id");
        if (!bot.contents.contains(messageId))
            return errorReply(404, "message_not_found", "The message is unknown.");
        if (!bots.contains(targetId))
            return errorReply(404, "not_found", "The teammate is unknown.");
        Bot &target = bots[targetId];
        const QString nonce = text(*body, "client_nonce");
        // The nonce is filed under the receiving bot, because that is where the run lives;
        // startRun stores it under the same key.
        const auto known = nonceRuns.constFind(target.id + QChar(u'\0') + nonce);
        // Only one side is evaluated, so a retry starts nothing. The origin kind is the one
        // loadExchange treats as addressable.
        const Run &run = !nonce.isEmpty() && known != nonceRuns.constEnd()
                             ? runs[*known]
                             : startRun(target, bot.contents.value(messageId),
                                        Json{{"origin",
                                              {{"kind", "forwarded_message"},
                                               {"source_name", bot.name.toStdString()}}}},
                                        nonce);
        return jsonReply(200,
                         Json{{"target_bot_id", targetId.toStdString()}, {"run", run.toJson()}});
    }

    ScriptedReply upload(Bot &bot, const RecordedRequest &request)
    {
        const std::optional<Json> body = json::parseObject(request.body);
        const QString filename = body ? text(*body, "filename") : QString();
        // Decoding skips characters that are not Base64, so a damaged text shows up as other bytes
        // or as none, not as an error here.
        const QByteArray bytes =
            QByteArray::fromBase64(body ? text(*body, "content_base64").toLatin1() : QByteArray());
        // One answer covers a missing name, no content and too much of it. The size is checked
        // after decoding, when the file's true length is known.
        if (filename.isEmpty() || bytes.isEmpty() || bytes.size() > kMaxUploadBytes)
            return errorReply(400, "invalid_attachment", "Attachments must be 10 MB or smaller.");
        Attachment attachment;
        attachment.id = freshUuid();
        attachment.botId = bot.id;
        attachment.filename = filename;
        attachment.bytes = bytes;
        attachment.sizeBytes = bytes.size();
        attachment.sha256 = sha256Hex(bytes);
        attachment.createdMs = now();
        // The file belongs to the bot but to no message yet; submit links it when the client sends
        // the id along.
        attachments.insert(attachment.id, attachment);
        return jsonReply(200, Json{{"attachment", attachment.toJson()}});
    }

    std::optional<ScriptedReply> download(const Bot &bot, const QString &id)
    {
        const auto found = attachments.constFind(id.toLower());
        // A file that is listed without bytes is reported as unavailable instead of being sent
        // empty.
        if (found == attachments.constEnd() || found->botId != bot.id || found->bytes.isEmpty())
            return errorReply(404, "not_found", "The file is not available in the demo.");
        ScriptedReply reply;
        // The same type for whatever file it is: the client has to go by the name.
        reply.headers = {{"Content-Type", "application/octet-stream"}};
        reply.body = found->bytes;
        return reply;
    }

    ScriptedReply citation(const Bot &bot, const QString &id) const
    {
        const auto found = bot.citations.constFind(id.toLower());
        if (found == bot.citations.constEnd())
            return errorReply(404, "not_found", "The cited document is unknown.");
        // Size and checksum come from the bytes that citedBytes sends, so a client can check its
        // download against them.
        Json described = Json{{"filename", found->filename.toStdString()},
                              {"size_bytes", found->bytes.size()},
                              {"sha256", sha256Hex(found->bytes).toStdString()}};
        // The key is left out if there is no location, instead of being null.
        if (found->location.is_object())
            described["location"] = found->location;
        return jsonReply(200, Json{{"citation", described}});
    }

    ScriptedReply citedBytes(const Bot &bot, const QString &id) const
    {
        const auto found = bot.citations.constFind(id.toLower());
        if (found == bot.citations.constEnd())
            return errorReply(404, "not_found", "The cited document is unknown.");
        ScriptedReply reply;
        reply.headers = {{"Content-Type", "application/octet-stream"}};
        // Sent even if empty, unlike a chat file without bytes, which gets a 404.
        reply.body = found->bytes;
        return reply;
    }

    std::optional<ScriptedReply> runRoute(const RecordedRequest &request, const QStringList &parts)
    {
        const auto found = runs.find(parts[2].toLower());
        if (found == runs.end())
            return errorReply(404, "not_found", "The run is unknown.");
        Run &run = *found;
        const QString leaf = parts.mid(3).join(QLatin1Char('/'));
        if (leaf.isEmpty() && request.method == "GET")
            return jsonReply(200, Json{{"run", run.toJson()}});
        if (leaf == u"events" && request.method == "GET")
            return events(run, request);
        if (leaf == u"answer" && request.method == "POST")
            return answerQuestion(run, request);
        if (leaf == u"cancel" && request.method == "POST") {
            // Cancelling a run that has ended answers it unchanged, so a late or repeated cancel
            // does no harm.
            if (run.active()) {
                // The rest of the script has to go, or advance() would go on playing it and set
                // the status again. Clearing the question takes it out of the inbox.
                run.pending.clear();
                run.openQuestion = nullptr;
                run.status = QStringLiteral("cancelled");
                push(run, "run_cancelled", Json::object(), now());
            }
            return jsonReply(200, Json{{"run", run.toJson()}});
        }
        return std::nullopt;
    }

    ScriptedReply events(const Run &run, const RecordedRequest &request)
    {
        bool ok = false;
        const std::int64_t after = queryValue(request, "after_seq").toLongLong(&ok);
        if (!ok || after < 0)
            return errorReply(400, "invalid_cursor", "The event cursor is invalid.");
        const int asked = queryValue(request, "limit").toInt();
        // As with the feed, a missing limit gives the largest page.
        const int limit = std::clamp(asked > 0 ? asked : kMaxEventPage, 1, kMaxEventPage);
        Json list = Json::array();
        // The reply does not say whether there is more; a client asks again with the last seq it
        // received until the list comes back empty.
        for (const Json &event : run.events) {
            if (event["seq"].get<std::int64_t>() > after && static_cast<int>(list.size()) < limit)
                list.push_back(event);
        }
        return jsonReply(200, Json{{"events", list}});
    }

    ScriptedReply answerQuestion(Run &run, const RecordedRequest &request)
    {
        const std::optional<Json> body = json::parseObject(request.body);
        const QString questionId = body ? text(*body, "question_id") : QString();
        const QString given = body ? text(*body, "answer") : QString();
        // Checked before the text, so an empty answer to a closed question gets the 409. A missing
        // body ends here too, as its empty id matches no question.
        if (run.openQuestion.is_null() || text(run.openQuestion, "question_id") != questionId)
            return errorReply(409, "question_not_open", "This question is no longer open.");
        if (given.trimmed().isEmpty())
            return errorReply(400, "invalid_answer", "The answer is empty.");
        // Copied before it is cleared, since the reply returns the question that was answered.
        Json question = run.openQuestion;
        run.openQuestion = nullptr;
        run.words.insert(QStringLiteral("answer"), given);
        // Used for the event and for the new base. A question asked at 4000 and answered at
        // 100,000 sets the base to 96,000, so a step at 5500 plays 1500 ms after the answer, as
        // scripted.
        const qint64 at = now();
        push(run, "run_resumed", Json::object(), at);
        // The steps after the question count from the answer.
        run.baseMs = at - run.questionAfter;
        return jsonReply(200, Json{{"question", question}});
    }

    std::optional<ScriptedReply> researchRoute(const RecordedRequest &request,
                                               const QStringList &parts)
    {
        const auto found = research.find(parts[2].toLower());
        if (found == research.end())
            return errorReply(404, "not_found", "The research job is unknown.");
        if (parts.size() == 4 && request.method == "POST") {
            if (parts[3] == u"cancel") {
                // A job that has ended keeps its end; a stop time set afterwards would turn a
                // finished report into a stopped one.
                if (researchState(*found).active)
                    found->stoppedMs = now();
            } else if (parts[3] == u"save") {
                // Saving waits for the end. Stopping counts as one, so a stopped job can be saved.
                if (researchState(*found).active)
                    return errorReply(409, "research_active",
                                      "The research is still running; save it once it stops.");
                found->saved = true;
            } else {
                return std::nullopt;
            }
        } else if (parts.size() != 3 || request.method != "GET") {
            return std::nullopt;
        }
        // Worked out after the change, so the reply to a stop already shows the job stopped.
        return jsonReply(200, Json{{"job", researchJson(*found)}});
    }

    // One computed view of a job at a moment. shownMs is the working time behind the progress
    // figures: 0 while queued and never above the job's running time.
    struct ResearchMoment {
        QString state;
        QString phase;
        QString step;
        bool active = true;
        qint64 shownMs = 0;
    };

    // Queued for a few seconds, then reading, then writing, then the job's outcome; Stop ends it
    // at once with what was found so far.
    ResearchMoment researchState(const Research &job) const
    {
        // A stop freezes the clock of the job, so its figures do not grow when it is asked for
        // later.
        const qint64 until = job.stoppedMs.value_or(now());
        const qint64 elapsed = std::max<qint64>(0, until - job.startMs);
        const qint64 shownMs = std::min(elapsed, job.runsForMs);
        if (job.stoppedMs)
            return {QStringLiteral("stopped"), QStringLiteral("stopped"),
                    QStringLiteral("Stopped: what was found so far is in the report."), false,
                    shownMs};
        // A twelfth of the running time, but at least three seconds: a job of 90 seconds waits for
        // 7.5. One shorter than three seconds goes straight from waiting to its outcome.
        if (elapsed < std::max<qint64>(3 * kSecond, job.runsForMs / 12))
            return {QStringLiteral("queued"), QStringLiteral("queued"),
                    QStringLiteral("Waiting for a research slot"), true, 0};
        // Three quarters, written without division: 90 seconds of running time means reading up to
        // 67.5 and writing up to 90.
        if (elapsed * 4 < job.runsForMs * 3)
            return {QStringLiteral("running"), QStringLiteral("reading"),
                    QStringLiteral("Reading and comparing sources"), true, shownMs};
        if (elapsed < job.runsForMs)
            return {QStringLiteral("writing"), QStringLiteral("writing"),
                    QStringLiteral("Writing the report"), true, shownMs};
        if (job.outcome == u"failed")
            return {QStringLiteral("failed"), QStringLiteral("failed"),
                    QStringLiteral("Too few sources could be read to write a report."), false,
                    shownMs};
        // The same state as after a press of Stop, with a different text.
        if (job.outcome == u"stopped")
            return {QStringLiteral("stopped"), QStringLiteral("stopped"),
                    QStringLiteral("Stopped: the time limit was reached."), false, shownMs};
        // Counts as done; the step text here and "report_kind" in researchJson tell it from a full
        // report.
        if (job.outcome == u"partial")
            return {QStringLiteral("done"), QStringLiteral("delivered"),
                    QStringLiteral("Partial report ready. Some sources could not be opened."),
                    false, shownMs};
        return {QStringLiteral("done"), QStringLiteral("delivered"),
                QStringLiteral("Report ready: Markdown and Word copies"), false, shownMs};
    }

    Json researchJson(const Research &job) const
    {
        const ResearchMoment moment = researchState(job);
        const bool failed = moment.state == u"failed";
        // Each end but a failure leaves a report, also a job stopped while it was still queued.
        const bool hasReport = !moment.active && !failed;
        // A partial or stopped report has its Markdown copy; Save work writes the Word copy.
        const bool whole = moment.state == u"done" && job.outcome == u"done";
        // The Markdown copy appears in the last tenth of the running time, while the job still
        // writes: for 90 seconds that is from 81 on.
        const bool markdown = hasReport || (moment.state == u"writing" &&
                                            now() - job.startMs >= job.runsForMs * 9 / 10);
        // A full report has its Word copy at once. For a partial or stopped one it stays pending
        // until it is saved.
        const bool word = hasReport && (whole || job.saved);
        const qint64 shownMs = moment.shownMs;
        // The figures are derived from shownMs. A finished job of 90 seconds with a limit of 600
        // shows 2 + 22 = 24 sources, 36 notes and 15 percent of its budget. The lower bound of 1
        // keeps a limit of 0 from dividing by zero.
        return Json{
            {"id", job.id.toStdString()},
            {"size", job.size.toStdString()},
            {"state", moment.state.toStdString()},
            {"bot_id", job.botId.toStdString()},
            {"title", job.title.left(80).toStdString()},
            {"phase", moment.phase.toStdString()},
            {"step", moment.step.toStdString()},
            {"sources_read", std::min<qint64>(24, 2 + shownMs / 4000)},
            {"notes", std::min<qint64>(40, shownMs / 2500)},
            {"elapsed_seconds", shownMs / kSecond},
            {"time_limit_seconds", job.limitSeconds},
            {"budget_used_percent",
             std::min<qint64>(100,
                              shownMs * 100 / std::max<qint64>(1, job.limitSeconds * kSecond))},
            {"end_reason", moment.active ? Json(nullptr) : Json(moment.state.toStdString())},
            {"report_kind", !hasReport ? Json(nullptr) : Json(whole ? "full" : "partial")},
            {"folder", ("research/" + job.id.left(8)).toStdString()},
            {"md_state", markdown ? "written"
                         : failed ? "skipped"
                                  : "pending"},
            {"docx_state", word     ? "written"
                           : failed ? "skipped"
                                    : "pending"},
            {"delivery_message_id", nullptr},
            {"started_message_id", nullptr}};
    }
};

DemoService::DemoService(const QString &dataFile, Clock clock) : d(std::make_shared<Private>())
{
    // The clock can be replaced, which lets a caller move time by hand; without one the system
    // time is used.
    d->clock = clock ? std::move(clock) : [] { return QDateTime::currentMSecsSinceEpoch(); };
    // Has to be set before loading, which dates the history and the computers from it.
    d->startMs = d->clock();
    d->load(dataFile);
}

// Drops this object's share of the state; a handler that is still held keeps the rest alive.
DemoService::~DemoService() = default;

DemoService::Account DemoService::account() const
{
    return d->account;
}

FakeControlPlane::Handler DemoService::handler()
{
    // The handler holds its own share of the state, so it goes on working after the service object
    // is gone. Handlers taken from one service all act on the same account.
    std::shared_ptr<Private> state = d;
    return [state](const RecordedRequest &request) { return state->answer(request); };
}

// Refers to the object inside the shared state, so it must not be kept beyond the service and its
// handlers.
DemoVoice &DemoService::voice() const { return *d->voice; }

QString DemoService::defaultDataFile()
{
    return QStringLiteral(ORVO_DEMO_ACCOUNT_FILE);
}

// The id of a past run follows from the bot and its position in the data file, so a caller can
// name it without asking the service. loadExchange uses the same function, which keeps the two in
// step.
QString DemoService::historyRunId(const QString &botId, int index)
{
    return stableUuid(QStringLiteral("history:%1:%2").arg(botId).arg(index));
}

} // namespace orvo::test
