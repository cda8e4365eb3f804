#pragma once

#include "core/instant.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace orvo::test {

// Pins the process's local time zone (TZ) while it lives and puts the previous setting back
// afterwards; QDateTime's local time follows it.
class PinnedLocalZone {
public:
    explicit PinnedLocalZone(const char *zone)
    {
        if (const char *previous = std::getenv("TZ"))
            m_previous = QByteArray(previous);
        setenv("TZ", zone, 1);
        tzset();
    }
    ~PinnedLocalZone()
    {
        if (m_previous)
            setenv("TZ", m_previous->constData(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    PinnedLocalZone(const PinnedLocalZone &) = delete;
    PinnedLocalZone &operator=(const PinnedLocalZone &) = delete;

private:
    std::optional<QByteArray> m_previous;
};

// A wall-clock reading in the current local zone, as an Instant marked local.
inline Instant localInstant(int year, int month, int day, int hour, int minute)
{
    return Instant::fromQDateTime(
        QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime));
}

} // namespace orvo::test
