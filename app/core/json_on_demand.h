#pragma once

// Reading large JSON files with simdjson's On-Demand parser while keeping every rule of
// json::parse: the same texts accepted and refused, integers told from reals as nlohmann tells
// them, the same nesting cap, and the last of two equal keys winning. Include this only in the
// .cpp of a reader; it brings in simdjson, built for the instruction set the file is compiled
// with (a reader that picks a faster kernel at run time uses json_on_demand_kernel.inc instead).
//
//   json::OnDemandText text(bytes);
//   simdjson::ondemand::parser parser;
//   simdjson::ondemand::document document = parser.iterate(json::viewOf(text));
//
// Readers walk the document themselves where speed matters and hand every other value to
// readValue(), which validates it in full (On-Demand alone checks only what is visited).

#include "core/json.h"
#include "core/json_on_demand_text.h"

#include <simdjson.h>

#include <QByteArray>

#include <string_view>

namespace orvo::json {

simdjson::padded_string_view viewOf(const OnDemandText &text);

// `value` as nlohmann would have built it; `level` is the nesting level an array or object here
// would have (the top value is level 1). Throws NotJson or simdjson_error.
Json readValue(simdjson::ondemand::value value, int level);
// Reads and drops a value that a reader does not use, so that the text is still checked whole.
void skipValue(simdjson::ondemand::value value, int level);
// The field behind an object's iterator; throws simdjson_error when there is none.
simdjson::ondemand::field fieldOf(simdjson::simdjson_result<simdjson::ondemand::field> entry);
// The key of a field, unescaped.
std::string_view keyOf(simdjson::ondemand::field &field);
// Throws NotJson unless the document ended after its top value.
void requireEnd(simdjson::ondemand::document &document);

// A number value as nlohmann builds it; throws NotJson or simdjson_error for any other value.
Json numberOf(simdjson::ondemand::value &value);
// A string value's text, unescaped; throws simdjson_error for any other value.
std::string_view stringOf(simdjson::ondemand::value &value);
StringRead readStringOrNull(simdjson::ondemand::value value, int level, std::string_view &text);

// The same results as parse() and parseObject() of json.h, read with the On-Demand parser.
std::optional<Json> parseOnDemand(const QByteArray &bytes);
std::optional<Json> parseObjectOnDemand(const QByteArray &bytes);

inline QString toQString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace orvo::json
