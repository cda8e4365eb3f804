#pragma once

#include "core/instant.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace orvo {

namespace detail {
// What the file readers and writers remember of one quarter hour of the device's zone: the shift
// or offset that holds all through it, when one does.
struct ZoneSpan {
    std::int64_t span = std::numeric_limits<std::int64_t>::min(); // none yet
    std::int64_t shift = 0;
    bool uniform = false;
};
// Quarter hours remembered at once, by their number modulo this: 64 hours in a row.
inline constexpr std::size_t kZoneSpanSlots = 256;
} // namespace detail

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

    // The shift of the quarter hours last met, by quarter hour: a file's conversations run side
    // by side through the same days, so their times come back to the same quarter hours.
    std::array<detail::ZoneSpan, detail::kZoneSpanSlots> m_spans{};
};

// Appends Instant::toIso8601 of many instants as ASCII, for writers of whole files. The device's
// offset from UTC is looked up once per quarter hour of instants rather than once per instant;
// use one writer per file, so that a change of the device's zone shows in the next file.
class Iso8601Writer {
public:
    // The most bytes that one instant's text takes.
    static constexpr std::size_t kMaxLength = 32;

    void append(QByteArray &out, Instant instant);
    // The same text written at `at`, which has room for kMaxLength bytes; returns its end.
    char *write(char *at, Instant instant);

private:
    int localOffset(std::int64_t utcMillis);

    // The offset of the quarter hours last met, as for the reader.
    std::array<detail::ZoneSpan, detail::kZoneSpanSlots> m_spans{};
};

} // namespace orvo
