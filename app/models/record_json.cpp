/*
 * Reads single fields out of JSON objects for the records and helps to build objects for writing.
 * The strict readers share one pattern: a null member gives the fallback or nothing, and a value
 * of the wrong type raises with the caller's sentence. strictArray and memberOr hand out access to
 * the value where it lies, so the object passed in must outlive the result.
 */
#include "models/record_json.h"

#include "core/errors.h"
#include "core/json.h"

namespace orvo::records {

const QString &invalidAccountData()
{
    static const QString sentence = QStringLiteral("The saved Orvo account data is invalid.");
    return sentence;
}

const QString &unreadableAccountData()
{
    static const QString sentence =
        QStringLiteral("The saved Orvo account data could not be read.");
    return sentence;
}

std::int64_t strictInteger(const Json &object, const char *key, std::int64_t fallback,
                           const QString &sentence)
{
    const Json &value = json::member(object, key);
    if (value.is_null())
        return fallback;
    // A value without an int64 form raises and does not take the fallback, which stands only for
    // an absent field.
    const auto integer = json::toInt64(value);
    if (!integer)
        throw JsonTypeError(sentence);
    return *integer;
}

const Json *strictArray(const Json &object, const char *key, const QString &sentence)
{
    const Json &value = json::member(object, key);
    if (value.is_null())
        return nullptr;
    if (!value.is_array())
        throw JsonTypeError(sentence);
    return &value;
}

QStringList strictStringList(const Json &object, const char *key, const QString &sentence)
{
    const Json *list = strictArray(object, key, sentence);
    return list ? json::stringEntries(*list) : QStringList();
}

// Strict about the type but not about the content: a number raises, while text that is no
// date-time gives nothing.
std::optional<Instant> strictTimestamp(const Json &object, const char *key, const QString &sentence)
{
    const auto text = json::strictOptionalString(object, key, sentence);
    if (!text)
        return std::nullopt;
    return Instant::parseIso8601(*text);
}

const Json &memberOr(const Json &object, const char *key, const char *fallbackKey)
{
    const Json &value = json::member(object, key);
    return value.is_null() ? json::member(object, fallbackKey) : value;
}

QString cutKeepingPairs(const QString &text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    // With units 3 and the text "ab", one emoji and "c" (5 units), units 2 and 3 are a pair, so
    // the cut moves to 2 and leaves "ab". The size check above keeps text[units] in range.
    if (units > 0 && text[units - 1].isHighSurrogate() && text[units].isLowSurrogate())
        --units;
    return text.left(units);
}

Json objectWithCapacity(std::size_t keys)
{
    Json object = Json::object();
    object.get_ref<Json::object_t &>().reserve(keys);
    return object;
}

void append(Json &object, const char *key, Json &&value)
{
    object.get_ref<Json::object_t &>().emplace_back(key, std::move(value));
}

Json stringOrNull(const std::optional<QString> &text)
{
    return text ? json::fromString(*text) : Json(nullptr);
}

} // namespace orvo::records
