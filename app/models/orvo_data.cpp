/*
 * Turns the account state into JSON and back, by two routes in each direction. fromJson and toJson
 * go through a Json document, while encode and decode leave the bytes to the account_file
 * functions. The two routes have to agree, so a new key or a changed reading rule here needs the
 * same change there. The overloads without a clock pass on the system one.
 */
#include "models/orvo_data.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "models/account_file_reader.h"
#include "models/account_file_writer.h"
#include "models/record_json.h"

namespace orvo {

OrvoData OrvoData::fromJson(const Json &object)
{
    return fromJson(object, Clock::system());
}

OrvoData OrvoData::fromJson(const Json &object, const Clock &clock)
{
    OrvoData data;
    // An absent or null list leaves the bots empty, while any other non-array raises. Entries that
    // are not objects are skipped, so a list of one object and one number gives one bot.
    if (const Json *list = records::strictArray(object, "bots", records::invalidAccountData())) {
        for (const Json &entry : *list) {
            if (entry.is_object())
                data.bots.append(std::make_shared<const Bot>(Bot::fromJson(entry)));
        }
    }
    if (const Json *list =
            records::strictArray(object, "conversations", records::invalidAccountData())) {
        data.conversations.reserve(static_cast<qsizetype>(list->size()));
        for (const Json &entry : *list) {
            if (entry.is_object())
                data.conversations.append(
                    std::make_shared<const Conversation>(Conversation::fromJson(entry, clock)));
        }
    }
    // Absent or null settings pass this check and reach ControlPlaneSettings::fromJson as null;
    // only another type that is no object is refused.
    const Json &settings = json::member(object, "controlPlaneSettings");
    if (!settings.is_null() && !settings.is_object())
        throw JsonTypeError(records::invalidAccountData());
    data.controlPlaneSettings = ControlPlaneSettings::fromJson(settings);
    return data;
}

Json OrvoData::toJson() const
{
    Json object = Json::object();
    object["schemaVersion"] = kSchemaVersion;
    Json botList = Json::array();
    for (const auto &bot : bots)
        botList.push_back(bot->toJson());
    object["bots"] = std::move(botList);
    Json conversationList = Json::array();
    for (const auto &conversation : conversations)
        conversationList.push_back(conversation->toJson());
    object["conversations"] = std::move(conversationList);
    object["controlPlaneSettings"] = controlPlaneSettings.toJson();
    return object;
}

QByteArray OrvoData::encode() const
{
    // The same bytes as json::dumpPretty(toJson()), written without the document in between.
    return account_file::write(*this);
}

OrvoData OrvoData::decode(const QByteArray &utf8)
{
    return decode(utf8, Clock::system());
}

OrvoData OrvoData::decode(const QByteArray &utf8, const Clock &clock)
{
    return account_file::read(utf8, clock);
}

} // namespace orvo
