#pragma once

// Reading large JSON files with simdjson's On-Demand parser while keeping every rule of
// json::parse: the same texts accepted and refused, integers told from reals as nlohmann tells
// them, the same nesting cap, and the last of two equal keys winning. Include this only in the
// .cpp of a reader; it brings in simdjson.
//
//   json::OnDemandText text(bytes);
//   simdjson::ondemand::parser parser;
//   simdjson::ondemand::document document = parser.iterate(text.view());
//
// Readers walk the document themselves where speed matters and hand every other value to
// readValue(), which validates it in full (On-Demand alone checks only what is visited).

#include "core/json.h"

#include <simdjson.h>

#include <QByteArray>

#include <string_view>

namespace orvo::json {

// The text is not JSON, or nests deeper than kMaxDepth. simdjson's own simdjson_error means the
// same.
struct NotJson {};

// The bytes of a document with the zero padding simdjson reads past the end, without a leading
// UTF-8 byte order mark and cut at the first NUL byte, as nlohmann reads them.
class OnDemandText {
public:
    explicit OnDemandText(const QByteArray &bytes);
    simdjson::padded_string_view view() const;
    // Whether the first byte that is not white space opens an object or an array: simdjson reads a
    // lone scalar at the top only through the document itself.
    bool opensContainer() const;

private:
    QByteArray m_bytes; // the caller's bytes, or a padded copy of them
    const char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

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

// A JSON string value, or none for null; anything else is `wrong` and is still checked whole.
enum class StringRead { string, null, wrong };
StringRead readStringOrNull(simdjson::ondemand::value value, int level, std::string_view &text);

// The same results as parse() and parseObject() of json.h, read with the On-Demand parser.
std::optional<Json> parseOnDemand(const QByteArray &bytes);
std::optional<Json> parseObjectOnDemand(const QByteArray &bytes);

inline QString toQString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace orvo::json
