/*
 * Reads single fields of a JSON object and throws one sentence, built from the noun, at the first
 * broken rule. The text accessors start from string(), the optional ones test for null and then
 * hand over to the strict one, and failed checks go through require() to fail(). Nothing is copied
 * when a reader is made: it refers to the caller's object.
 */
#include "services/control_plane/gateway/record_reader.h"

#include "core/json.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo::reply {
namespace {

// Runs while the constructor is still initialising, so no reader exists over a value that is no
// object. It cannot use fail(), whose members are not set yet, and so picks the sentence from its
// own arguments.
const Json &checkedObject(const Json &value, const QString &noun, RecordReader::Wording wording)
{
    if (value.is_object())
        return value;
    if (wording == RecordReader::Wording::anInvalid)
        invalid(noun);
    memoryObject(value, noun); // fails with the sentence without article
    // memoryObject has thrown by now, but it is not marked [[noreturn]], so a return is still
    // needed.
    return value;
}

} // namespace

// Members are initialised in the order they are declared, so m_object must stay declared before
// m_noun: checkedObject needs the noun before it is moved away.
RecordReader::RecordReader(const Json &value, QString noun, Wording wording)
    : m_object(checkedObject(value, noun, wording)), m_noun(std::move(noun)), m_wording(wording)
{}

const Json &RecordReader::operator[](const char *key) const
{
    return json::member(m_object, key);
}

bool RecordReader::has(const char *key) const
{
    // True also for a key whose value is null, which operator[] does not tell apart from an absent
    // key.
    return m_object.contains(key);
}

void RecordReader::fail() const
{
    // memoryRecord takes the other path here: a broken field gives "an invalid <noun>", although a
    // value that is no object gave "invalid <noun>".
    if (m_wording == Wording::invalid)
        throw ControlPlaneException(QStringLiteral("The Orvo server returned invalid ") + m_noun +
                                    QLatin1Char('.'));
    invalid(m_noun);
}

QString RecordReader::string(const char *key) const
{
    return require(json::stringOrNone((*this)[key]));
}

QString RecordReader::nonEmptyString(const char *key) const
{
    QString text = string(key);
    require(!text.isEmpty());
    return text;
}

QString RecordReader::stringOfUnits(const char *key, qsizetype minUnits, qsizetype maxUnits) const
{
    QString text = string(key);
    require(text.size() >= minUnits && text.size() <= maxUnits);
    return text;
}

std::optional<QString> RecordReader::optionalString(const char *key, qsizetype maxUnits) const
{
    if ((*this)[key].is_null())
        return std::nullopt;
    // The minimum of 0 lets an empty string through as a value, distinct from none.
    return stringOfUnits(key, 0, maxUnits);
}

QString RecordReader::among(const char *key, const QStringList &allowed) const
{
    QString text = string(key);
    require(allowed.contains(text));
    return text;
}

QString RecordReader::lowerUuid(const char *key) const
{
    const QString text = string(key);
    require(isUuid(text));
    return text.toLower();
}

std::optional<QString> RecordReader::optionalLowerUuid(const char *key) const
{
    if ((*this)[key].is_null())
        return std::nullopt;
    return lowerUuid(key);
}

bool RecordReader::boolean(const char *key) const
{
    const Json &value = (*this)[key];
    require(value.is_boolean());
    return value.get<bool>();
}

bool RecordReader::optionalBoolean(const char *key, bool fallback) const
{
    // Only null or an absent key gives the fallback; a text such as "true" still fails.
    return (*this)[key].is_null() ? fallback : boolean(key);
}

std::int64_t RecordReader::integer(const char *key, std::int64_t minimum,
                                   std::int64_t maximum) const
{
    const auto number = require(json::toInt64((*this)[key]));
    // Both bounds are inclusive: with 1 and 5, the number 5 passes and 6 fails.
    require(number >= minimum && number <= maximum);
    return number;
}

std::optional<std::int64_t> RecordReader::optionalInteger(const char *key, std::int64_t minimum,
                                                          std::int64_t maximum) const
{
    if ((*this)[key].is_null())
        return std::nullopt;
    return integer(key, minimum, maximum);
}

const Json &RecordReader::list(const char *key, std::size_t maxEntries) const
{
    const Json &value = (*this)[key];
    // A list that is too long fails as a whole and is not cut short; an empty one passes.
    require(value.is_array() && value.size() <= maxEntries);
    return value;
}

const Json &RecordReader::object(const char *key) const
{
    const Json &value = (*this)[key];
    require(value.is_object());
    return value;
}

} // namespace orvo::reply
