#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <compare>
#include <cstdint>
#include <optional>

namespace orvo {

// A point in time: microseconds since the Unix epoch and whether it is meant as UTC or as the
// device's local time. The records keep microseconds and tell the two apart, so this is the one
// date-time type of the model; QDateTime is used only at the edges (display, local arithmetic).
class Instant {
public:
    constexpr Instant() = default;

    static constexpr Instant fromMicros(std::int64_t micros, bool utc)
    {
        return Instant(micros, utc);
    }
    static constexpr Instant fromMillis(std::int64_t millis, bool utc)
    {
        return Instant(millis * 1000, utc);
    }
    static Instant fromQDateTime(const QDateTime &dateTime);

    static Instant nowLocal();
    static Instant nowUtc();

    constexpr std::int64_t micros() const { return m_micros; }
    // Whole milliseconds, rounded towards negative infinity.
    constexpr std::int64_t millis() const
    {
        return m_micros >= 0 ? m_micros / 1000 : -((-m_micros + 999) / 1000);
    }
    constexpr bool isUtc() const { return m_utc; }

    constexpr Instant toUtc() const { return Instant(m_micros, true); }
    constexpr Instant toLocal() const { return Instant(m_micros, false); }
    constexpr Instant addMicros(std::int64_t micros) const
    {
        return Instant(m_micros + micros, m_utc);
    }
    constexpr Instant addMillis(std::int64_t millis) const { return addMicros(millis * 1000); }

    QDateTime toQDateTime() const;
    // The calendar date and the time of day in the instant's own kind (UTC, or the device's zone
    // for local instants): what toQDateTime().date() and .time() give, without a zone lookup on
    // every call, since day pills and message times ask for them once per message.
    QDate date() const;
    QTime time() const;

    // "YYYY-MM-DDTHH:MM:SS.mmm", then three more digits only when the microseconds are not zero,
    // then "Z" for UTC instants; local times carry no offset.
    QString toIso8601() const;

    // ISO 8601 date-time with "Z" or a numeric offset (UTC instants) or none (local time).
    static std::optional<Instant> parseIso8601(QStringView text);

    // Same moment and same kind.
    constexpr bool operator==(const Instant &other) const = default;
    // Orders by the moment alone.
    constexpr std::strong_ordering compare(const Instant &other) const
    {
        return m_micros <=> other.m_micros;
    }
    constexpr bool isBefore(const Instant &other) const { return m_micros < other.m_micros; }
    constexpr bool isAfter(const Instant &other) const { return m_micros > other.m_micros; }

private:
    constexpr Instant(std::int64_t micros, bool utc) : m_micros(micros), m_utc(utc) {}

    std::int64_t m_micros = 0;
    bool m_utc = true;
};

} // namespace orvo
