#pragma once

// The parts of the On-Demand reading that do not depend on simdjson's instruction set: the padded
// text, numbers as nlohmann reads them, and the failure. A reader compiled for one of simdjson's
// kernels includes this before it brings in simdjson (see json_on_demand_kernel.inc).

#include "core/json.h"

#include <QByteArray>

#include <cstddef>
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
    const char *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    // Whether the first byte that is not white space opens an object or an array: simdjson reads a
    // lone scalar at the top only through the document itself.
    bool opensContainer() const;

private:
    QByteArray m_bytes; // the caller's bytes, or a padded copy of them
    const char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// A JSON string value, or none for null; anything else is `wrong` and is still checked whole.
enum class StringRead { string, null, wrong };

// A number's token as nlohmann's lexer reads it: integers that fit int64 (negative) or uint64
// (otherwise) stay integers, everything else must be a finite double. Throws NotJson when the
// token breaks JSON's number grammar, which simdjson checks only when asked for the value.
Json numberFrom(std::string_view token);
// The same check without building the value.
void checkNumber(std::string_view token);

} // namespace orvo::json
