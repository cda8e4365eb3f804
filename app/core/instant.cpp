#include "core/instant.h"
#include "core/instant_text.h"

#include "core/json.h" // kMaxAbsMillis

#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace orvo {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;
constexpr std::int64_t kMaxAbsDays = time::kMaxAbsMillis / 86'400'000LL;

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

constexpr bool isLeap(std::int64_t y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr unsigned daysInMonth(std::int64_t y, unsigned m)
{
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// The device's offset from UTC, in seconds, at a given UTC moment.
int localOffsetAtUtc(std::int64_t utcMillis)
{
    return QDateTime::fromMSecsSinceEpoch(utcMillis, Qt::UTC).toLocalTime().offsetFromUtc();
}

// The UTC moment of a local wall-clock reading, as QDateTime resolves it (gaps move forward).
std::int64_t localWallToUtcMicros(std::int64_t wallMicros)
{
    const std::int64_t wallMillis = floorDiv(wallMicros, 1000);
    const std::int64_t rest = wallMicros - wallMillis * 1000;
    const std::int64_t days = floorDiv(wallMillis, 86'400'000);
    const Civil civil = civilFromDays(days);
    const std::int64_t msOfDay = wallMillis - days * 86'400'000;
    if (civil.year >= -9999 && civil.year <= 9999) {
        const QDate date(static_cast<int>(civil.year), static_cast<int>(civil.month),
                         static_cast<int>(civil.day));
        const QDateTime local(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(msOfDay)),
                              Qt::LocalTime);
        if (local.isValid())
            return local.toMSecsSinceEpoch() * 1000 + rest;
    }
    // Far outside the zone database: use today's offset.
    return wallMicros -
           static_cast<std::int64_t>(localOffsetAtUtc(QDateTime::currentMSecsSinceEpoch())) *
               1'000'000;
}

} // namespace

Instant Instant::fromQDateTime(const QDateTime &dateTime)
{
    return Instant(dateTime.toMSecsSinceEpoch() * 1000, dateTime.timeSpec() == Qt::UTC);
}

namespace {

// The system time to the microsecond (QDateTime stops at milliseconds); the records and the ids
// made from the clock keep all six digits.
std::int64_t microsNow()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

Instant Instant::nowLocal()
{
    return Instant(microsNow(), false);
}

Instant Instant::nowUtc()
{
    return Instant(microsNow(), true);
}

QDateTime Instant::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(millis(), m_utc ? Qt::UTC : Qt::LocalTime);
}

namespace {

// Writes `value` (not negative) as exactly `width` decimal digits at `at`.
char *putPadded(char *at, std::int64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + width;
}

// The text of toIso8601 for a wall-clock reading, in ASCII; at most 32 characters.
std::size_t formatWall(char *buffer, std::int64_t wall, bool utc)
{
    const std::int64_t days = floorDiv(wall, kMicrosPerDay);
    std::int64_t ofDay = wall - days * kMicrosPerDay;
    const Civil civil = civilFromDays(days);
    const std::int64_t hours = ofDay / 3'600'000'000LL;
    ofDay -= hours * 3'600'000'000LL;
    const std::int64_t minutes = ofDay / 60'000'000LL;
    ofDay -= minutes * 60'000'000LL;
    const std::int64_t seconds = ofDay / 1'000'000LL;
    ofDay -= seconds * 1'000'000LL;
    const std::int64_t ms = ofDay / 1000;
    const std::int64_t us = ofDay % 1000;

    char *at = buffer;
    if (civil.year >= 0 && civil.year <= 9999) {
        at = putPadded(at, civil.year, 4);
    } else if (civil.year > -10000 && civil.year < 0) {
        *at++ = '-';
        at = putPadded(at, -civil.year, 4);
    } else {
        *at++ = civil.year < 0 ? '-' : '+';
        at = putPadded(at, civil.year < 0 ? -civil.year : civil.year, 6);
    }
    *at++ = '-';
    at = putPadded(at, civil.month, 2);
    *at++ = '-';
    at = putPadded(at, civil.day, 2);
    *at++ = 'T';
    at = putPadded(at, hours, 2);
    *at++ = ':';
    at = putPadded(at, minutes, 2);
    *at++ = ':';
    at = putPadded(at, seconds, 2);
    *at++ = '.';
    at = putPadded(at, ms, 3);
    if (us != 0)
        at = putPadded(at, us, 3);
    if (utc)
        *at++ = 'Z';
    return static_cast<std::size_t>(at - buffer);
}

// Quarter hours: no time zone changes its offset twice within one.
constexpr std::int64_t kOffsetSpanMillis = 900'000;

// The local offset over one quarter hour (numbered from the epoch).
struct OffsetSpan {
    int offset = 0;
    bool uniform = false; // one offset at both ends: the quarter hour holds no change of offset

    static OffsetSpan at(std::int64_t span)
    {
        const std::int64_t start = span * kOffsetSpanMillis;
        const int first = localOffsetAtUtc(start);
        return {first, first == localOffsetAtUtc(start + kOffsetSpanMillis - 1)};
    }
};

// What tells one device zone from another without a zone lookup: the TZ variable and what the C
// library's tzset made of it (which also follows a change of the system's zone file).
struct ZoneStamp {
    QByteArray tz;
    bool tzSet = false;
    long utcOffset = 0;
    QByteArray standardName;
    QByteArray daylightName;

    static ZoneStamp current()
    {
        const char *tz = std::getenv("TZ");
        return ZoneStamp{QByteArray(tz), tz != nullptr, ::timezone, QByteArray(::tzname[0]),
                         QByteArray(::tzname[1])};
    }
    // Compares without copying: it is asked once per date or time.
    bool isCurrent() const
    {
        const char *now = std::getenv("TZ");
        return (now != nullptr) == tzSet && (!now || tz == now) && utcOffset == ::timezone &&
               standardName == ::tzname[0] && daylightName == ::tzname[1];
    }
};

// localOffsetAtUtc remembered per quarter hour, for the UI's per-message dates and times; it
// starts afresh when the device's zone changes.
int rememberedLocalOffsetAtUtc(std::int64_t utcMillis)
{
    constexpr qsizetype kMaxSpans = 1 << 16;
    thread_local QHash<std::int64_t, OffsetSpan> spans;
    thread_local ZoneStamp zone = ZoneStamp::current();
    if (!zone.isCurrent()) {
        zone = ZoneStamp::current();
        spans.clear();
    }
    const std::int64_t span = floorDiv(utcMillis, kOffsetSpanMillis);
    auto found = spans.constFind(span);
    if (found == spans.cend()) {
        if (spans.size() >= kMaxSpans)
            spans.clear();
        found = spans.insert(span, OffsetSpan::at(span));
    }
    return found->uniform ? found->offset : localOffsetAtUtc(utcMillis);
}

// Milliseconds of the wall clock the instant reads in its own kind.
std::int64_t wallMillis(const Instant &instant)
{
    const std::int64_t millis = instant.millis();
    return instant.isUtc() ? millis
                           : millis + std::int64_t(rememberedLocalOffsetAtUtc(millis)) * 1000;
}

} // namespace

QDate Instant::date() const
{
    const Civil civil = civilFromDays(floorDiv(wallMillis(*this), 86'400'000));
    if (civil.year < -9999 || civil.year > 9999)
        return toQDateTime().date();
    return QDate(static_cast<int>(civil.year), static_cast<int>(civil.month),
                 static_cast<int>(civil.day));
}

QTime Instant::time() const
{
    const std::int64_t wall = wallMillis(*this);
    return QTime::fromMSecsSinceStartOfDay(
        static_cast<int>(wall - floorDiv(wall, 86'400'000) * 86'400'000));
}

QString Instant::toIso8601() const
{
    std::int64_t wall = m_micros;
    if (!m_utc)
        wall += static_cast<std::int64_t>(rememberedLocalOffsetAtUtc(millis())) * 1'000'000;
    char buffer[32];
    const std::size_t length = formatWall(buffer, wall, m_utc);
    return QString::fromLatin1(buffer, static_cast<qsizetype>(length));
}

void Iso8601Writer::append(QByteArray &out, Instant instant)
{
    char buffer[kMaxLength];
    const char *end = write(buffer, instant);
    out.append(buffer, static_cast<qsizetype>(end - buffer));
}

char *Iso8601Writer::write(char *at, Instant instant)
{
    std::int64_t wall = instant.micros();
    if (!instant.isUtc())
        wall += static_cast<std::int64_t>(localOffset(instant.millis())) * 1'000'000;
    return at + formatWall(at, wall, instant.isUtc());
}

namespace {

detail::ZoneSpan &slotOf(std::array<detail::ZoneSpan, detail::kZoneSpanSlots> &spans,
                         std::int64_t span)
{
    // The remainder taken as unsigned: spans before the epoch are negative.
    return spans[static_cast<std::uint64_t>(span) % detail::kZoneSpanSlots];
}

} // namespace

int Iso8601Writer::localOffset(std::int64_t utcMillis)
{
    const std::int64_t span = floorDiv(utcMillis, kOffsetSpanMillis);
    detail::ZoneSpan &slot = slotOf(m_spans, span);
    if (slot.span != span) {
        const OffsetSpan found = OffsetSpan::at(span);
        slot = {span, found.offset, found.uniform};
    }
    return slot.uniform ? static_cast<int>(slot.shift) : localOffsetAtUtc(utcMillis);
}

namespace {

// A date-time read from its fields; `offsetMinutes` only for texts with "Z" or an offset.
// `localToUtc` turns a local wall-clock reading into UTC microseconds.
template <class LocalToUtc>
std::optional<Instant> instantFromFields(std::int64_t year, unsigned month, unsigned day, int hour,
                                         int minute, int second, std::int64_t fraction,
                                         std::optional<std::int64_t> offsetMinutes,
                                         LocalToUtc &&localToUtc)
{
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;

    const std::int64_t days = daysFromCivil(year, month, day);
    // Six-digit years reach past what int64 microseconds hold; refuse them before multiplying.
    if (days > kMaxAbsDays + 1 || days < -kMaxAbsDays - 1)
        return std::nullopt;
    const std::int64_t wall = days * kMicrosPerDay + hour * 3'600'000'000LL +
                              minute * 60'000'000LL + second * 1'000'000LL + fraction;
    if (wall / 1000 > time::kMaxAbsMillis + 86'400'000LL ||
        wall / 1000 < -time::kMaxAbsMillis - 86'400'000LL)
        return std::nullopt;

    const std::int64_t micros =
        offsetMinutes ? wall - *offsetMinutes * 60'000'000LL : localToUtc(wall);
    if (micros / 1000 > time::kMaxAbsMillis || micros / 1000 < -time::kMaxAbsMillis)
        return std::nullopt;
    return Instant::fromMicros(micros, offsetMinutes.has_value());
}

// The value of `count` ASCII digits at `at`, or -1 when one of them is no digit.
std::int64_t digitsAt(std::string_view text, std::size_t at, std::size_t count)
{
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The form the account file is written in: "YYYY-MM-DDTHH:MM:SS.mmm", three more digits of
// microseconds or none, then "Z" or nothing. None for any other text.
template <class LocalToUtc>
std::optional<std::optional<Instant>> parseWrittenForm(std::string_view text,
                                                       LocalToUtc &&localToUtc)
{
    const bool utc = !text.empty() && text.back() == 'Z';
    const std::size_t length = text.size() - (utc ? 1 : 0);
    if ((length != 23 && length != 26) || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != '.')
        return std::nullopt;
    const std::int64_t year = digitsAt(text, 0, 4);
    const std::int64_t month = digitsAt(text, 5, 2);
    const std::int64_t day = digitsAt(text, 8, 2);
    const std::int64_t hour = digitsAt(text, 11, 2);
    const std::int64_t minute = digitsAt(text, 14, 2);
    const std::int64_t second = digitsAt(text, 17, 2);
    const std::int64_t fraction =
        length == 23 ? digitsAt(text, 20, 3) * 1000 : digitsAt(text, 20, 6);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || fraction < 0)
        return std::nullopt;
    return instantFromFields(year, static_cast<unsigned>(month), static_cast<unsigned>(day),
                             static_cast<int>(hour), static_cast<int>(minute),
                             static_cast<int>(second), fraction,
                             utc ? std::optional<std::int64_t>(0) : std::nullopt, localToUtc);
}

} // namespace

std::optional<Instant> Instant::parseIso8601(QStringView text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        R"(([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?)")));
    const auto match = pattern.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;

    const QString yearText = match.captured(1);
    const std::int64_t year = yearText.toLongLong();
    const unsigned month = match.captured(2).toUInt();
    const unsigned day = match.captured(3).toUInt();
    const int hour = match.hasCaptured(4) ? match.captured(4).toInt() : 0;
    const int minute = match.hasCaptured(5) ? match.captured(5).toInt() : 0;
    const int second = match.hasCaptured(6) ? match.captured(6).toInt() : 0;

    std::int64_t fraction = 0;
    if (match.hasCaptured(7)) {
        const QString digits = match.captured(7);
        const QString first = digits.left(6).leftJustified(6, QLatin1Char('0'));
        fraction = first.toLongLong();
        if (digits.size() > 6 && digits[6].digitValue() >= 5)
            ++fraction;
    }

    std::optional<std::int64_t> offsetMinutes;
    if (match.hasCaptured(8)) {
        offsetMinutes = 0;
        if (match.hasCaptured(9)) {
            offsetMinutes = match.captured(10).toInt() * 60 +
                            (match.hasCaptured(11) ? match.captured(11).toInt() : 0);
            if (match.captured(9) == QLatin1String("-"))
                offsetMinutes = -*offsetMinutes;
        }
    }
    return instantFromFields(year, month, day, hour, minute, second, fraction, offsetMinutes,
                             &localWallToUtcMicros);
}

std::optional<Instant> parseIso8601Utf8(std::string_view text)
{
    if (const auto written = parseWrittenForm(text, &localWallToUtcMicros))
        return *written;
    return Instant::parseIso8601(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::optional<Instant> Iso8601Reader::parse(std::string_view text)
{
    const auto localToUtc = [this](std::int64_t wall) { return this->localToUtc(wall); };
    if (const auto written = parseWrittenForm(text, localToUtc))
        return *written;
    return parseIso8601Utf8(text);
}

std::int64_t Iso8601Reader::localToUtc(std::int64_t wallMicros)
{
    constexpr std::int64_t spanMicros = kOffsetSpanMillis * 1000;
    const std::int64_t span = floorDiv(wallMicros, spanMicros);
    detail::ZoneSpan &slot = slotOf(m_spans, span);
    if (slot.span != span) {
        const std::int64_t start = span * spanMicros;
        const std::int64_t last = start + spanMicros - 1;
        const std::int64_t shift = localWallToUtcMicros(start) - start;
        // One shift at both ends: no change of offset, nor its gap or fold, lies in between.
        slot = {span, shift, shift == localWallToUtcMicros(last) - last};
    }
    return slot.uniform ? wallMicros + slot.shift : localWallToUtcMicros(wallMicros);
}

} // namespace orvo
