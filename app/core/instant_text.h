#pragma once

#include "core/instant.h"

#include <QByteArray>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace orvo {

// Instant::parseIso8601 of UTF-8 text, for readers that hold the bytes: the form the account file
// is written in is read without building a QString or running the pattern.
std::optional<Instant> parseIso8601Utf8(std::string_view text);

// parseIso8601Utf8 of many texts, for readers of whole files: the local times of the account
// file's own form are turned into UTC with a shift looked up once per quarter hour of wall-clock
// time. Use one reader per file, so that a change of the device's zone shows in the next file.
class Iso8601Reader {
public:
    std::optional<Instant> parse(std::string_view text);

private:
    std::int64_t localToUtc(std::int64_t wallMicros);

    std::int64_t m_span = std::numeric_limits<std::int64_t>::min();
    std::int64_t m_shift = 0;
    bool m_uniform = false;
};

// Appends Instant::toIso8601 of many instants as ASCII, for writers of whole files. The device's
// offset from UTC is looked up once per quarter hour of instants rather than once per instant;
// use one writer per file, so that a change of the device's zone shows in the next file.
class Iso8601Writer {
public:
    void append(QByteArray &out, Instant instant);

private:
    int localOffset(std::int64_t utcMillis);

    std::int64_t m_span = std::numeric_limits<std::int64_t>::min();
    int m_offset = 0;
    bool m_uniform = false;
};

} // namespace orvo
