#pragma once

#include "core/json_fwd.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace orvo::reply {

// Reads the fields of one strict reply record: each accessor gives the value when it keeps the
// rule and otherwise fails with the record's sentence (a ControlPlaneException without status or
// code). Keys that are absent read as null.
//     const RecordReader read(value, QStringLiteral("research job"));
//     job.state = read.among("state", states);
class RecordReader {
public:
    enum class Wording {
        anInvalid,    // "The Orvo server returned an invalid <noun>."
        memoryRecord, // the same, but "returned invalid <noun>." when the value is no object
        invalid,      // "The Orvo server returned invalid <noun>." for every fault
    };

    static constexpr qsizetype kUnlimitedUnits = std::numeric_limits<qsizetype>::max();
    static constexpr std::int64_t kUnlimited = std::numeric_limits<std::int64_t>::max();

    // `value` must outlive the reader.
    RecordReader(const Json &value, QString noun, Wording wording = Wording::anInvalid);

    const Json &operator[](const char *key) const;
    bool has(const char *key) const;

    [[noreturn]] void fail() const;
    void require(bool holds) const
    {
        if (!holds)
            fail();
    }
    template <typename T> T require(std::optional<T> value) const
    {
        if (!value)
            fail();
        return std::move(*value);
    }

    QString string(const char *key) const;
    QString nonEmptyString(const char *key) const;
    // A string of `minUnits` to `maxUnits` UTF-16 code units.
    QString stringOfUnits(const char *key, qsizetype minUnits, qsizetype maxUnits) const;
    // Absent or null gives none; otherwise a string of at most `maxUnits` code units.
    std::optional<QString> optionalString(const char *key,
                                          qsizetype maxUnits = kUnlimitedUnits) const;
    QString among(const char *key, const QStringList &allowed) const;
    // A UUID of either case, lower-cased.
    QString lowerUuid(const char *key) const;
    // Absent or null gives none; otherwise a UUID, lower-cased.
    std::optional<QString> optionalLowerUuid(const char *key) const;
    bool boolean(const char *key) const;
    // Absent or null gives `fallback`; otherwise a boolean.
    bool optionalBoolean(const char *key, bool fallback) const;
    // A JSON integer (never a real such as 3.0) from `minimum` to `maximum`.
    std::int64_t integer(const char *key, std::int64_t minimum,
                         std::int64_t maximum = kUnlimited) const;
    // Absent or null gives none; otherwise as integer().
    std::optional<std::int64_t> optionalInteger(const char *key, std::int64_t minimum,
                                                std::int64_t maximum = kUnlimited) const;
    // A list of at most `maxEntries` entries.
    const Json &list(const char *key, std::size_t maxEntries) const;
    const Json &object(const char *key) const;

private:
    const Json &m_object;
    QString m_noun;
    Wording m_wording;
};

} // namespace orvo::reply
