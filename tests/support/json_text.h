#pragma once

#include "core/json.h"

#include <string>

// JSON written as text in a test, and a value back as the compact text the client writes.
namespace orvo::test {

inline Json parsed(const char *text)
{
    return Json::parse(text);
}

inline Json parsed(const QByteArray &text)
{
    return Json::parse(text.toStdString());
}

inline std::string compact(const Json &value)
{
    return json::dumpCompact(value).toStdString();
}

// A member that is not there, for tables that list present and absent values side by side.
inline Json absent()
{
    return Json(Json::value_t::discarded);
}

// `base` with the value at a JSON pointer ("/a/0/b") replaced, or removed when `value` is
// absent(); for tables of replies that each break one rule.
inline Json replacedAt(Json base, const char *pointer, const Json &value)
{
    const Json::json_pointer at(pointer);
    if (value.is_discarded())
        base[at.parent_pointer()].erase(at.back());
    else
        base[at] = value;
    return base;
}

} // namespace orvo::test
