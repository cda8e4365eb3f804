#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

namespace orvo::account_file {

// The bytes that textOfRawString may read behind the end of its text.
inline constexpr std::size_t kRawStringOverread = 15;

// The text of a JSON string from the bytes between its quotes, escapes and all: the same text
// that nlohmann's lexer makes of it, decoded straight into the QString's own storage in one pass.
// The UTF-8 must already have been checked (simdjson's first stage checks a whole document), and
// the kRawStringOverread bytes behind `raw` must be readable (the document's padding); only the
// escapes are checked here. Throws json::NotJson for an escape that nlohmann refuses.
QString textOfRawString(std::string_view raw);

} // namespace orvo::account_file
