/*
 * Turns bytes into JSON values and back, reads typed values out of them, and converts seconds to
 * milliseconds. Text comes in through parse, where a depth-counting SAX handler builds the value
 * and any refusal becomes an empty optional. The strict readers look keys up through member, which
 * answers null for a missing key, so absence and JSON null take the same path; only a present
 * value of the wrong type throws. The time conversions build on toInt64 so that integers skip
 * floating point.
 */
#include "core/json.h"

#include "core/errors.h"

#include <cmath>
#include <limits>

namespace orvo::json {

std::optional<std::int64_t> toInt64(const Json &value)
{
    // Unsigned has to be tested first because is_number_integer is also true for unsigned values.
    // Without the range check, 9223372036854775808 would wrap to a negative number; here it gives
    // none.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> toDouble(const Json &value)
{
    if (!value.is_number())
        return std::nullopt;
    // Integers beyond 2^53 in magnitude may be rounded to the nearest double.
    return value.get<double>();
}

std::optional<QString> stringOrNone(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return toQString(value);
}

const Json &member(const Json &object, const char *key)
{
    // Static, so the returned reference outlives the call. A reference to a found member is valid
    // only while the object lives and keeps that member in place.
    static const Json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

QString strictString(const Json &object, const char *key, const QString &fallback,
                     const QString &sentence)
{
    // A value that is not an object also ends up at the fallback, because member answers null for
    // it; only a present, non-null value can throw.
    const Json &value = member(object, key);
    if (value.is_null())
        return fallback;
    if (!value.is_string())
        throw JsonTypeError(sentence);
    return toQString(value);
}

std::optional<QString> strictOptionalString(const Json &object, const char *key,
                                            const QString &sentence)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw JsonTypeError(sentence);
    return toQString(value);
}

bool strictBool(const Json &object, const char *key, bool fallback, const QString &sentence)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return fallback;
    if (!value.is_boolean())
        throw JsonTypeError(sentence);
    return value.get<bool>();
}

namespace {

// nlohmann's own value builder with a depth count in front: parsing stops at the first array or
// object below kMaxDepth, so nothing deeper than that is ever built. (The parser itself is
// iterative; it is the copies, comparisons and dumps of a built value that recurse.)
class DepthCappedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit DepthCappedBuilder(Json &result) : m_builder(result, /*allow_exceptions=*/false) {}

    bool null() { return m_builder.null(); }
    bool boolean(bool value) { return m_builder.boolean(value); }
    bool number_integer(number_integer_t value) { return m_builder.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return m_builder.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t &text)
    {
        return m_builder.number_float(value, text);
    }
    bool string(string_t &value) { return m_builder.string(value); }
    bool binary(binary_t &value) { return m_builder.binary(value); }
    bool key(string_t &value) { return m_builder.key(value); }
    bool start_object(std::size_t size) { return enter() && m_builder.start_object(size); }
    bool end_object() { return leave() && m_builder.end_object(); }
    bool start_array(std::size_t size) { return enter() && m_builder.start_array(size); }
    bool end_array() { return leave() && m_builder.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string &token, const Exception &error)
    {
        return m_builder.parse_error(position, token, error);
    }

private:
    // Counts before comparing, so level 256 passes and level 257 returns false. The && in the
    // callers then keeps that container from the builder, and the false result stops sax_parse.
    bool enter() { return ++m_depth <= kMaxDepth; }
    bool leave()
    {
        --m_depth;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_builder;
    int m_depth = 0;
};

} // namespace

std::optional<Json> parse(const QByteArray &bytes)
{
    // A refused value is at most kMaxDepth deep, so dropping what was built so far is safe too.
    Json value;
    DepthCappedBuilder builder(value);
    // Syntax errors, empty input and text after the top value make this false as well as excess
    // depth; the caller can't tell them apart.
    if (!Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &builder))
        return std::nullopt;
    return std::optional<Json>(std::move(value));
}

std::optional<Json> parseObject(const QByteArray &bytes)
{
    auto value = parse(bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

QByteArray dumpCompact(const Json &value)
{
    // With the replace handler, invalid UTF-8 in a string is written as U+FFFD; the default
    // handler would throw.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QByteArray dumpPretty(const Json &value)
{
    return QByteArray::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

QStringList stringEntries(const Json &list)
{
    QStringList result;
    if (!list.is_array())
        return result;
    for (const Json &entry : list) {
        // Entries of other types are dropped, so positions in the result may differ from those in
        // the list.
        if (entry.is_string())
            result.append(toQString(entry));
    }
    return result;
}

} // namespace orvo::json

namespace orvo::time {

std::optional<std::int64_t> secondsToMillis(double seconds)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    // 0.0625 s is 62.5 ms and becomes 63; -0.0625 s becomes -63.
    const double millis = std::round(seconds * 1000.0); // std::round rounds halves away from zero
    // The product can overflow to infinity even for finite seconds, such as 1e306. The range must
    // be checked before the cast, which is undefined for values that int64 can't hold.
    if (!std::isfinite(millis) || std::fabs(millis) > static_cast<double>(kMaxAbsMillis))
        return std::nullopt;
    return static_cast<std::int64_t>(millis);
}

std::optional<std::int64_t> secondsToMillis(const Json &seconds)
{
    if (const auto whole = json::toInt64(seconds)) {
        // Compared in seconds, before multiplying, so that the product can't overflow: the limit
        // is 8,640,000,000,000 s either way.
        if (*whole > kMaxAbsMillis / 1000 || *whole < -kMaxAbsMillis / 1000)
            return std::nullopt;
        return *whole * 1000;
    }
    if (seconds.is_number_float())
        return secondsToMillis(seconds.get<double>());
    return std::nullopt;
}

} // namespace orvo::time
