#pragma once

#include "core/json_fwd.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Helpers over nlohmann's ordered JSON. Include this in .cpp files only; headers use json_fwd.h.
namespace orvo::json {

// "An integer": a JSON number written without fraction or exponent.
inline bool isInteger(const Json &value)
{
    return value.is_number_integer();
}
// "A number": an integer or a real.
inline bool isNumber(const Json &value)
{
    return value.is_number();
}

// The integer as int64 when it is a JSON integer that fits.
std::optional<std::int64_t> toInt64(const Json &value);
// Any JSON number as a double.
std::optional<double> toDouble(const Json &value);

inline Json fromString(const QString &text)
{
    return Json(text.toStdString());
}
inline QString toQString(const Json &stringValue)
{
    return QString::fromStdString(stringValue.get_ref<const std::string &>());
}
// The string value, or none when the value is not a JSON string.
std::optional<QString> stringOrNone(const Json &value);

// Looks a key up in an object without inserting; null when absent or when `object` is no object.
const Json &member(const Json &object, const char *key);
// Absent keys and JSON null are treated alike.
// True only for the JSON value true: not 1, not "true".
inline bool isTrue(const Json &value)
{
    return value.is_boolean() && value.get<bool>();
}

inline bool isAbsent(const Json &value)
{
    return value.is_null();
}

// Strict readers: absent or null gives the fallback, a value of another type raises JsonTypeError
// with `sentence`.
QString strictString(const Json &object, const char *key, const QString &fallback,
                     const QString &sentence);
std::optional<QString> strictOptionalString(const Json &object, const char *key,
                                            const QString &sentence);
bool strictBool(const Json &object, const char *key, bool fallback, const QString &sentence);

// The deepest nesting of arrays and objects that the readers accept (the top value is level 1).
// Copying, comparing and writing a value recurse once per level, so deeper input is never built.
inline constexpr int kMaxDepth = 256;

// Parses without throwing; none when the bytes are not one JSON value or nest deeper than
// kMaxDepth. Every reader of files and server replies goes through here.
std::optional<Json> parse(const QByteArray &bytes);
// Parses and requires an object at the top.
std::optional<Json> parseObject(const QByteArray &bytes);

// Compact text, and text indented by two spaces per level; both UTF-8.
QByteArray dumpCompact(const Json &value);
QByteArray dumpPretty(const Json &value);

QStringList stringEntries(const Json &list);

} // namespace orvo::json

namespace orvo::time {

// The widest instant the records keep: 100,000,000 days either side of the epoch.
inline constexpr std::int64_t kMaxAbsMillis = 8'640'000'000'000'000LL;

// Seconds since the epoch (a JSON integer or real) as whole milliseconds, halves rounded away
// from zero; none when the value is no number, not finite, or outside the instant range.
std::optional<std::int64_t> secondsToMillis(const Json &seconds);
std::optional<std::int64_t> secondsToMillis(double seconds);

} // namespace orvo::time
