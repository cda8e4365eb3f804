/*
 * Answers mail, text-message and address-book requests from JSON kept in memory, so a demo can run
 * against data that reacts to what the user does. A computers path is cut into bot, kind and
 * remainder, then goes to the mail or the text routes, which work on that bot's own thread array.
 * Listing a bot's threads first merges the scripted entries into that array; opening, marking read
 * and downloading only look at what is already there. Contacts live in a separate array where
 * updates and deletions must name the version the store holds. Changes stay in these copies and
 * are not written back to the data they came from.
 */
#include "demo_mail_texts.h"

#include "demo_json.h"
#include "core/json.h"

#include <QDateTime>
#include <QSet>
#include <QUrlQuery>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>

namespace orvo::test {
namespace {

ScriptedReply demoReply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

// Wraps code and message in an "error" object, the one shape used for failures by the mail, text
// and contact routes.
ScriptedReply demoError(int status, const char *code, const char *message)
{
    return demoReply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

// Indexing with an unknown bot inserts a null, which is then replaced by an empty array, so an
// unknown bot has an empty list instead of an error. The result refers into `block`, so changes
// made through it last. `block` must be an object, because a string key throws on other filled
// JSON types.
Json &threadsOf(Json &block, const QString &bot)
{
    Json &threads = block[bot.toStdString()];
    if (!threads.is_array())
        threads = Json::array();
    return threads;
}

// Gives a pointer into the array, or null when no id matches. Adding a thread may move the
// elements, so the pointer must not be used after a push_back.
Json *threadWithId(Json &threads, const QString &id)
{
    for (Json &thread : threads) {
        if (textOf(thread, "id") == id)
            return &thread;
    }
    return nullptr;
}

// One outbound message anywhere in the thread is enough; it need not be the newest.
bool hasOutbound(const Json &thread)
{
    for (const Json &message : json::member(thread, "messages")) {
        if (textOf(message, "direction") == u"outbound")
            return true;
    }
    return false;
}

// One entry of the mail list, from the thread's newest message.
Json mailSummary(const Json &thread)
{
    const Json &messages = json::member(thread, "messages");
    // Messages are stored oldest first, so back() is the newest. Calling back() on an empty array
    // is undefined, hence the empty object for a thread without messages.
    const Json last = messages.is_array() && !messages.empty() ? messages.back() : Json::object();
    return Json{{"id", json::member(thread, "id")},
                {"subject", json::member(thread, "subject")},
                {"participants", json::member(thread, "participants")},
                {"last_from", json::member(last, "from_address")},
                {"last_from_name", json::member(last, "from_name")},
                {"last_body", json::member(last, "body")},
                {"last_direction", json::member(last, "direction")},
                {"last_kind", json::member(last, "kind")},
                {"last_message_at", json::member(last, "created_at")},
                {"unread_count", json::toInt64(json::member(thread, "unread_count")).value_or(0)},
                {"needs_owner", json::isTrue(json::member(thread, "needs_owner"))}};
}

// The thread's messages as the wire gives them: the file names behind attachments stay here.
Json wireMessages(const Json &thread)
{
    Json messages = Json::array();
    // Taken by value on purpose: the erasing below must only touch the copy, since the download
    // route still needs "file" and "content" from the stored message.
    for (Json message : json::member(thread, "messages")) {
        if (message.contains("attachments")) {
            for (Json &attachment : message["attachments"]) {
                attachment.erase("file");
                attachment.erase("content");
            }
        }
        messages.push_back(std::move(message));
    }
    return messages;
}

// The text counterpart of mailSummary, with the same fallback for a thread without messages.
Json textSummary(const Json &thread)
{
    const Json &messages = json::member(thread, "messages");
    const Json last = messages.is_array() && !messages.empty() ? messages.back() : Json::object();
    return Json{{"id", json::member(thread, "id")},
                {"peer_e164", json::member(thread, "peer_e164")},
                {"contact_name", json::member(thread, "contact_name")},
                {"last_body", json::member(last, "body")},
                {"last_sender", json::member(last, "sender")},
                {"last_message_at", json::member(last, "created_at")},
                {"unread_count", json::toInt64(json::member(thread, "unread_count")).value_or(0)},
                {"opted_out", json::isTrue(json::member(thread, "opted_out"))}};
}

// A message id that stays the same for the same thread and text, so a reread finds the same one.
QString derivedMessageId(const Json &entry, const char *bodyKey)
{
    static const QUuid space = QUuid::fromString(u"4e9d1c2b-7a3f-4b6e-9c8d-2f1a0b3c4d5e");
    // A version 5 UUID depends only on the namespace and the name, so equal input gives an equal
    // id on each run. The newline keeps id and text apart: "a" with "bc" and "ab" with "c" would
    // otherwise join to the same name.
    return QUuid::createUuidV5(space, textOf(entry, "id") + u'\n' + textOf(entry, bodyKey))
        .toString(QUuid::WithoutBraces);
}

// The data file's scripted list entries (the watchers' threads that write later) become threads
// of the book on first sight, so they open, take mark-read and list under every filter like the
// others; an entry whose newest text changed adds that text as a new message with its unread
// count. `message` builds the newest message from the entry.
void adoptScripted(Json &threads, const Json &scripted, Json (*thread)(const Json &entry),
                   Json (*message)(const Json &entry))
{
    for (const Json &entry : json::member(scripted, "threads")) {
        // Without an id the entry could not be found again and would be added anew with each
        // listing.
        if (!entry.is_object() || textOf(entry, "id").isEmpty())
            continue;
        // Stays valid for the rest of the pass, because the only branch that grows `threads` is
        // the one where nothing was found.
        Json *known = threadWithId(threads, textOf(entry, "id"));
        if (!known) {
            Json adopted = thread(entry);
            adopted["messages"] = Json::array({message(entry)});
            threads.push_back(std::move(adopted));
            continue;
        }
        Json &messages = (*known)["messages"];
        if (!messages.is_array())
            messages = Json::array();
        const Json newest = message(entry);
        // Compares with the last message only. The same entry read again derives the same id and
        // stops here, so the unread count is not copied again and a thread marked read stays at 0.
        if (!messages.empty() && textOf(messages.back(), "id") == textOf(newest, "id"))
            continue;
        messages.push_back(newest);
        // Reached only when a message was added. Keys the entry lacks keep their stored value,
        // which lets mail and texts share the list although each uses just one of the two flags.
        for (const char *key : {"unread_count", "needs_owner", "opted_out"}) {
            if (entry.contains(key))
                (*known)[key] = entry[key];
        }
    }
}

// Sets each listed key even if the entry has no such member, so adopted threads all have the same
// set of fields.
Json withKeys(const Json &entry, std::initializer_list<const char *> keys)
{
    Json picked = Json::object();
    for (const char *key : keys)
        picked[key] = json::member(entry, key);
    return picked;
}

// Leaves out "messages"; adoptScripted fills that in with the first message.
Json scriptedMailThread(const Json &entry)
{
    return withKeys(entry, {"id", "subject", "participants", "needs_owner", "unread_count"});
}

Json scriptedMailMessage(const Json &entry)
{
    // Any direction other than "outbound", a missing one included, counts as inbound. Only an
    // outbound message gets the participants as recipients.
    const bool outbound = textOf(entry, "last_direction") == u"outbound";
    return Json{{"id", derivedMessageId(entry, "last_body").toStdString()},
                {"direction", outbound ? "outbound" : "inbound"},
                {"kind", json::member(entry, "last_kind")},
                {"from_address", json::member(entry, "last_from")},
                {"from_name", json::member(entry, "last_from_name")},
                {"to", outbound ? json::member(entry, "participants") : Json::array()},
                {"cc", Json::array()},
                {"body", json::member(entry, "last_body")},
                {"created_at", json::member(entry, "last_message_at")},
                {"attachments", Json::array()}};
}

Json scriptedTextThread(const Json &entry)
{
    return withKeys(entry, {"id", "peer_e164", "contact_name", "opted_out", "unread_count"});
}

// The status follows from the sender: "contact" means the text came in and is "received", any
// other sender makes it "delivered".
Json scriptedTextMessage(const Json &entry)
{
    const bool received = textOf(entry, "last_sender") == u"contact";
    return Json{{"id", derivedMessageId(entry, "last_body").toStdString()},
                {"sender", json::member(entry, "last_sender")},
                {"body", json::member(entry, "last_body")},
                {"status", received ? "received" : "delivered"},
                {"created_at", json::member(entry, "last_message_at")}};
}

} // namespace

// Holds the threads for as long as the service runs. Within a thread the newest message is last;
// the summaries and adoptScripted both rely on that order.
struct DemoMailTexts::Private {
    Json mail = Json::object();  // bot id → [thread]
    Json texts = Json::object(); // bot id → [thread]
    FileBytes fileBytes;

    // `rest` is the path after "mail": empty for the list, then thread id, then "read" or
    // "attachments" with an attachment id. A known thread with an unmatched method or tail gives
    // none, while an unknown thread is a 404 whatever the method.
    std::optional<ScriptedReply> mailRoute(const RecordedRequest &request, const QString &bot,
                                           const QStringList &rest, const Json &scripted)
    {
        Json &threads = threadsOf(mail, bot);
        if (rest.isEmpty() && request.method == "GET") {
            // Only the list request adopts scripted threads, so one that exists only in the script
            // can be opened after a listing has brought it in, not before.
            adoptScripted(threads, scripted, scriptedMailThread, scriptedMailMessage);
            const QString filter = QUrlQuery(QString::fromLatin1(request.query))
                                       .queryItemValue(QStringLiteral("filter"));
            Json listed = Json::array();
            for (const Json &thread : threads) {
                // The two known filters narrow the list; any other value, or none, lets all
                // threads through.
                if (filter == u"needs_you" && !json::isTrue(json::member(thread, "needs_owner")))
                    continue;
                if (filter == u"sent" && !hasOutbound(thread))
                    continue;
                listed.push_back(mailSummary(thread));
            }
            return demoReply(200, Json{{"threads", listed}});
        }
        // A request on the bare list path with a method other than GET also ends up here with null
        // and gets the 404.
        Json *thread = rest.isEmpty() ? nullptr : threadWithId(threads, rest[0]);
        if (!thread)
            return demoError(404, "not_found", "This conversation is gone.");
        // The whole thread goes out at once, so "next_before" is null. Opening does not lower the
        // unread count; that takes the separate "read" request.
        if (rest.size() == 1 && request.method == "GET")
            return demoReply(
                200, Json{{"thread",
                           {{"id", json::member(*thread, "id")},
                            {"subject", json::member(*thread, "subject")},
                            {"participants", json::member(*thread, "participants")},
                            {"needs_owner", json::isTrue(json::member(*thread, "needs_owner"))}}},
                          {"messages", wireMessages(*thread)},
                          {"next_before", nullptr}});
        if (rest.size() == 2 && rest[1] == u"read" && request.method == "POST") {
            (*thread)["unread_count"] = 0;
            return demoReply(200, Json{{"ok", true}});
        }
        if (rest.size() == 3 && rest[1] == u"attachments" && request.method == "GET") {
            for (const Json &message : json::member(*thread, "messages")) {
                for (const Json &attachment : json::member(message, "attachments")) {
                    if (textOf(attachment, "id") != rest[2])
                        continue;
                    // Checked before the bytes are looked up, so an attachment not marked as saved
                    // has its own error code, distinct from an unknown id.
                    if (!json::isTrue(json::member(attachment, "saved")))
                        return demoError(404, "not_saved", "This attachment was not kept.");
                    const QString file = textOf(attachment, "file");
                    ScriptedReply reply;
                    reply.headers = {{"Content-Type", "application/octet-stream"}};
                    // A named file is fetched through the callback; without a name the text stored
                    // under "content" becomes the body as UTF-8.
                    reply.body =
                        file.isEmpty() ? textOf(attachment, "content").toUtf8() : fileBytes(file);
                    return reply;
                }
            }
            return demoError(404, "not_found", "This attachment is gone.");
        }
        return std::nullopt;
    }

    // Follows the same steps as mailRoute, but has no filter and no attachments, and sends the
    // messages exactly as stored.
    std::optional<ScriptedReply> textRoute(const RecordedRequest &request, const QString &bot,
                                           const QStringList &rest, const Json &scripted)
    {
        Json &threads = threadsOf(texts, bot);
        if (rest.isEmpty() && request.method == "GET") {
            adoptScripted(threads, scripted, scriptedTextThread, scriptedTextMessage);
            Json listed = Json::array();
            for (const Json &thread : threads)
                listed.push_back(textSummary(thread));
            return demoReply(200, Json{{"threads", listed}});
        }
        Json *thread = rest.isEmpty() ? nullptr : threadWithId(threads, rest[0]);
        if (!thread)
            return demoError(404, "not_found", "This conversation is gone.");
        if (rest.size() == 1 && request.method == "GET")
            return demoReply(
                200, Json{{"thread",
                           {{"id", json::member(*thread, "id")},
                            {"peer_e164", json::member(*thread, "peer_e164")},
                            {"contact_name", json::member(*thread, "contact_name")},
                            {"opted_out", json::isTrue(json::member(*thread, "opted_out"))}}},
                          {"messages", json::member(*thread, "messages")},
                          {"next_before", nullptr}});
        if (rest.size() == 2 && rest[1] == u"read" && request.method == "POST") {
            (*thread)["unread_count"] = 0;
            return demoReply(200, Json{{"ok", true}});
        }
        return std::nullopt;
    }
};

DemoMailTexts::DemoMailTexts(const Json &block, FileBytes fileBytes)
    : d(std::make_unique<Private>())
{
    // Anything but an object is ignored and the empty object stays, which threadsOf needs for its
    // lookup by bot id. The data is copied, so marking threads read leaves the caller's block
    // alone.
    if (const Json &mail = json::member(block, "mail"); mail.is_object())
        d->mail = mail;
    if (const Json &texts = json::member(block, "texts"); texts.is_object())
        d->texts = texts;
    d->fileBytes = std::move(fileBytes);
}

DemoMailTexts::~DemoMailTexts() = default;

std::optional<ScriptedReply> DemoMailTexts::answer(const RecordedRequest &request,
                                                   const QStringList &parts, const Json &scripted)
{
    // For the parts v1, computers, b1, mail, t1, read, the bot is b1 and mid(4) leaves t1, read.
    // The size check must come first, as indexes up to 3 are read below.
    if (parts.size() < 4 || parts[1] != u"computers")
        return std::nullopt;
    if (parts[3] == u"mail")
        return d->mailRoute(request, parts[2], parts.mid(4), scripted);
    if (parts[3] == u"texts")
        return d->textRoute(request, parts[2], parts.mid(4), scripted);
    return std::nullopt;
}

// --- The address book -----------------------------------------------------------------------------

namespace {

// Upper bound for a page, whatever limit the request asks for.
constexpr int kContactPage = 20;
constexpr qint64 kBookStartSeconds = 1'767'225'600; // 2026-01-01

// Finds the text anywhere in a field, ignoring case. Values that are not strings never match, and
// notes are not searched.
bool matches(const Json &contact, const QString &query)
{
    if (query.isEmpty())
        return true;
    const auto has = [&query](const Json &value) {
        return value.is_string() && json::toQString(value).contains(query, Qt::CaseInsensitive);
    };
    if (has(json::member(contact, "name")) || has(json::member(contact, "company")))
        return true;
    for (const char *list : {"emails", "phones"}) {
        for (const Json &entry : json::member(contact, list)) {
            if (has(entry))
                return true;
        }
    }
    return false;
}

// Drops empty strings and values that are not strings, so stored emails and phones hold only
// non-empty text. Entries are not trimmed.
Json stringList(const Json &value)
{
    Json list = Json::array();
    for (const Json &entry : value) {
        if (entry.is_string() && !entry.get<std::string>().empty())
            list.push_back(entry);
    }
    return list;
}

} // namespace

struct DemoContacts::Private {
    Json contacts = Json::array();
    QSet<QString> staleOnceListed; // contacts a teammate edits right after they are first listed

    // The pointer refers into `contacts` and must not be used once a contact is inserted or
    // erased.
    Json *find(const QString &id)
    {
        for (Json &contact : contacts) {
            if (textOf(contact, "id") == id)
                return &contact;
        }
        return nullptr;
    }

    ScriptedReply list(const RecordedRequest &request)
    {
        const QUrlQuery query(QString::fromLatin1(request.query));
        const QString search =
            query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
        // toInt gives 0 for a missing or non-numeric limit, which the clamp raises to 1; a limit
        // of 50 comes down to 20.
        const int limit =
            std::clamp(query.queryItemValue(QStringLiteral("limit")).toInt(), 1, kContactPage);
        // The cursor counts matching contacts to skip, so it only makes sense with the same search
        // text. With 45 matches and a limit of 20 the pages start at 0, 20 and 40, and the last
        // holds 5 with a null cursor.
        const int start = std::max(0, query.queryItemValue(QStringLiteral("cursor")).toInt());
        Json page = Json::array();
        int seen = 0;
        bool more = false;
        for (Json &contact : contacts) {
            if (!matches(contact, search))
                continue;
            if (seen++ < start)
                continue;
            // Tested before adding, so a further match is needed to report more: exactly 20
            // matches with a limit of 20 give one page and no cursor.
            if (int(page.size()) == limit) {
                more = true;
                break;
            }
            // The page must get its copy before the version rises. The client then holds version
            // 1, say, while the store has 2, so its first save is answered 409. Removing the id
            // makes this happen once per contact, and the next listing shows version 2.
            page.push_back(contact);
            // What the owner now sees is about to go stale.
            if (staleOnceListed.remove(textOf(contact, "id")))
                contact["version"] =
                    json::toInt64(json::member(contact, "version")).value_or(1) + 1;
        }
        Json next = more ? Json(std::to_string(start + limit)) : Json(nullptr);
        return demoReply(200, Json{{"contacts", page}, {"next_cursor", next}});
    }

    // Replaces the fields instead of merging them: each one is assigned whether or not the body
    // has it, so an update must send the full contact. The id, version and creation time are left
    // to the caller.
    static void takeFields(Json &contact, const Json &body)
    {
        contact["updated_at"] = QDateTime::currentSecsSinceEpoch();
        contact["name"] = textOf(body, "name").trimmed().toStdString();
        contact["company"] = textOf(body, "company").trimmed().toStdString();
        contact["emails"] = stringList(json::member(body, "emails"));
        contact["phones"] = stringList(json::member(body, "phones"));
        contact["notes"] = textOf(body, "notes").toStdString();
    }

    std::optional<ScriptedReply> answer(const RecordedRequest &request)
    {
        const QString path = QString::fromUtf8(request.path);
        if (path == u"/v1/contacts" && request.method == "GET")
            return list(request);
        // A body that cannot be parsed is treated as an empty object rather than refused at this
        // point.
        const Json body = json::parse(request.body).value_or(Json::object());
        if (path == u"/v1/contacts" && request.method == "POST") {
            Json contact = Json::object();
            contact["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
            takeFields(contact, body);
            contact["version"] = 1;
            // Needs takeFields to have run, since that is where "updated_at" is set.
            contact["created_at"] = contact["updated_at"];
            // New contacts go to the front and so come first in the next listing.
            contacts.insert(contacts.begin(), contact);
            return demoReply(201, Json{{"contact", contact}});
        }
        if (!path.startsWith(u"/v1/contacts/"))
            return std::nullopt;
        // 13 is the length of "/v1/contacts/", so "/v1/contacts/c1" leaves "c1".
        Json *contact = find(path.mid(13));
        if (!contact)
            return demoError(404, "not_found", "This contact was deleted.");
        const std::int64_t version = json::toInt64(json::member(*contact, "version")).value_or(1);
        // Runs before any change, for updates and deletions alike. If no number can be read, the
        // empty optional differs from the version and the answer is 409 too. With version 3
        // stored, an update expecting 3 makes it 4, and a second one still expecting 3 is refused.
        if (json::toInt64(json::member(body, "expected_version")) != version)
            return demoError(409, "contact_conflict", "This contact changed elsewhere.");
        if (request.method == "PATCH") {
            takeFields(*contact, body);
            (*contact)["version"] = version + 1;
            return demoReply(200, Json{{"contact", *contact}});
        }
        if (request.method == "DELETE") {
            // Copied first because remove_if moves elements within the array that `contact` points
            // into, so the id could change under the comparison.
            const QString id = textOf(*contact, "id");
            contacts.erase(
                std::remove_if(contacts.begin(), contacts.end(),
                               [&id](const Json &entry) { return textOf(entry, "id") == id; }),
                contacts.end());
            return demoReply(200, Json{{"deleted", true}});
        }
        return std::nullopt;
    }
};

DemoContacts::DemoContacts(const Json &data) : d(std::make_unique<Private>())
{
    // These contacts are added first and so are listed ahead of the short-form ones.
    for (const Json &reply : json::member(data, "replies")) {
        if (textOf(reply, "path") == u"/v1/contacts") {
            for (const Json &contact : json::member(json::member(reply, "body"), "contacts"))
                d->contacts.push_back(contact);
        }
    }
    // The rest of the book, short form: name, company, email, phone and whether a teammate
    // edits it right after it is first listed.
    int index = 0;
    for (const Json &entry : json::member(json::member(data, "address_book"), "contacts")) {
        Json contact = Json::object();
        // The counter is padded to 12 digits, so the first entry ends in 000000000001 and ids are
        // the same on each start while the order of entries holds. It is raised here, and the
        // creation time below uses the raised value: the first entry is dated 2 January.
        contact["id"] = QStringLiteral("c0a80000-0000-4000-8000-%1")
                            .arg(++index, 12, 10, QLatin1Char('0'))
                            .toStdString();
        contact["name"] = json::member(entry, "name");
        contact["company"] = textOf(entry, "company").toStdString();
        // The single value is wrapped in an array so that stringList can drop it when missing or
        // empty, leaving an empty list rather than a blank entry.
        contact["emails"] = stringList(Json::array({json::member(entry, "email")}));
        contact["phones"] = stringList(Json::array({json::member(entry, "phone")}));
        contact["notes"] = textOf(entry, "notes").toStdString();
        contact["version"] = json::toInt64(json::member(entry, "version")).value_or(1);
        // Added to the book at the start of the year, a day apart.
        contact["created_at"] = kBookStartSeconds + index * 86'400;
        contact["updated_at"] = contact["created_at"];
        // Marks the id for the version bump in list(). It has to be read before the contact is
        // moved into the array.
        if (json::isTrue(json::member(entry, "stale")))
            d->staleOnceListed.insert(json::toQString(contact["id"]));
        d->contacts.push_back(std::move(contact));
    }
}

DemoContacts::~DemoContacts() = default;

std::optional<ScriptedReply> DemoContacts::answer(const RecordedRequest &request)
{
    return d->answer(request);
}

} // namespace orvo::test
