/*
 * Serves the system, mailbox and phone number of each demo bot from one JSON object per bot and
 * changes that object in place. The constructor takes over the starting state, and claims,
 * releases and resets then alter it, so a later read shows what an earlier request did. A claimed
 * number moves from the offered lists to the bot, which ties the two stores together. Requests
 * that fit no route give no answer.
 */
#include "demo_bot_cards.h"

#include "core/json.h"

#include <QUrlQuery>

#include <nlohmann/json.hpp>

namespace orvo::test {
namespace {

ScriptedReply demoCardReply(int status, const Json &body)
{
    return ScriptedReply::json(status, json::dumpCompact(body));
}

ScriptedReply demoCardError(int status, const char *code, const char *message)
{
    return demoCardReply(status, Json{{"error", {{"code", code}, {"message", message}}}});
}

} // namespace

struct DemoBotCards::Private {
    Json bots = Json::object();    // bot id → {"system", "mailbox", "phone_number"}
    Json offered = Json::object(); // area code → [{"e164", "locality"}]

    Json &bot(const QString &id)
    {
        // Asking for an unknown bot creates an empty entry, so later code can hold a reference and
        // write through it.
        Json &entry = bots[id.toStdString()];
        if (!entry.is_object())
            entry = Json::object();
        return entry;
    }
};

DemoBotCards::DemoBotCards(const Json &cards) : d(std::make_unique<Private>())
{
    // Anything other than an object leaves the empty default, because lookups by string key need
    // an object.
    if (const Json &bots = json::member(cards, "bots"); bots.is_object())
        d->bots = bots;
    if (const Json &offered = json::member(cards, "offered_numbers"); offered.is_object())
        d->offered = offered;
}

DemoBotCards::~DemoBotCards() = default;

std::optional<ScriptedReply> DemoBotCards::answer(const RecordedRequest &request,
                                                  const QStringList &parts)
{
    if (parts.size() < 4 || parts[1] != u"computers")
        return std::nullopt;
    // Joins what follows the bot id, so "phone-number/available" can be compared as one text. The
    // size check above makes index 3 exist.
    const QString leaf = parts.mid(3).join(QLatin1Char('/'));
    const QByteArray method = request.method;
    Json &bot = d->bot(parts[2]);
    if (leaf == u"system" && method == "GET") {
        const Json &system = json::member(bot, "system");
        if (!system.is_object())
            return demoCardError(404, "not_found", "This bot keeps no system record.");
        return demoCardReply(200, Json{{"system", system}});
    }
    if (leaf == u"system/reset" && method == "POST") {
        if (!json::member(bot, "system").is_object())
            return demoCardError(404, "not_found", "This bot keeps no system record.");
        // Nothing here clears the flag, so each later read of the system shows the reset as
        // waiting.
        bot["system"]["reset_pending"] = true;
        return demoCardReply(202, Json{{"reset_pending", true}});
    }
    if (leaf == u"mailbox" && method == "GET") {
        const Json &mailbox = json::member(bot, "mailbox");
        return demoCardReply(200, mailbox.is_object()
                                      ? mailbox
                                      : Json{{"address", nullptr}, {"status", "disabled"}});
    }
    if (leaf == u"phone-number" && method == "GET") {
        // A bot whose texting waits (a registration, say) names why in "texting".
        const Json &paused = json::member(json::member(bot, "texting"), "paused_reason");
        // Sending needs both a number and no reason for a pause, so a bot with a number can still
        // report false.
        Json status{{"number", json::member(bot, "phone_number")},
                    {"can_send", !json::member(bot, "phone_number").is_null() && paused.is_null()}};
        if (!paused.is_null())
            status["paused_reason"] = paused;
        return demoCardReply(200, status);
    }
    if (leaf == u"phone-number/available" && method == "GET") {
        const QUrlQuery query(QString::fromLatin1(request.query));
        const std::string code = query.queryItemValue(QStringLiteral("area_code")).toStdString();
        const Json &numbers = json::member(d->offered, code.c_str());
        // An area code without a list gives an empty list and a 200.
        return demoCardReply(200, Json{{"numbers", numbers.is_array() ? numbers : Json::array()}});
    }
    if (leaf == u"phone-number" && method == "POST") {
        // A bot holds one number at most; it has to release the old one before it claims another.
        if (bot.contains("phone_number") && bot["phone_number"].is_object())
            return demoCardError(409, "number_exists", "This bot already has a phone number.");
        const Json body = json::parse(request.body).value_or(Json::object());
        const Json wanted = json::member(body, "e164");
        // The request names no area code, so the lists of all codes are searched for the number.
        for (auto &[code, numbers] : d->offered.items()) {
            for (auto it = numbers.begin(); it != numbers.end(); ++it) {
                if (json::member(*it, "e164") != wanted)
                    continue;
                bot["phone_number"] = Json{{"e164", wanted}};
                // Taking the number out keeps a second bot from claiming it. The erase invalidates
                // the loop's iterator, so the function returns right after it.
                numbers.erase(it);
                return demoCardReply(201, Json{{"number", bot["phone_number"]}});
            }
        }
        return demoCardError(409, "number_taken", "That number was just taken. Pick another one.");
    }
    if (leaf == u"phone-number" && method == "DELETE") {
        if (!bot.contains("phone_number") || !bot["phone_number"].is_object())
            return demoCardError(404, "no_number", "This bot has no phone number.");
        // The number becomes null and does not go back to the offered lists.
        bot["phone_number"] = nullptr;
        return demoCardReply(200, Json{{"released", true}});
    }
    return std::nullopt;
}

} // namespace orvo::test
