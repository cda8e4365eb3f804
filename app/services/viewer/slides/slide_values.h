#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

// Value parsers of the presentation reader (the Word style reader shares slideNumber). Unreadable
// or non-finite text is none, never an error, so the caller's inheritance or default applies.
namespace orvo {

// A trimmed decimal number (optional sign, digits with an optional fraction or a point and
// digits, optional exponent), independent of the locale; none for anything else ("12pt", "0x1F",
// "NaN", "Infinity") and for a result that is not finite.
std::optional<double> slideNumber(QStringView text);
std::optional<double> slideNumber(const std::optional<QString> &text);
inline std::optional<double> slideNumber(const QString &text)
{
    return slideNumber(QStringView(text));
}

// A fraction: "50%" is 0.5, and so is "50000" (thousandths of a percent).
std::optional<double> slidePercent(QStringView text);
std::optional<double> slidePercent(const std::optional<QString> &text);

// English metric units to points (12,700 a point).
std::optional<double> slideEmuToPt(const std::optional<QString> &text);

// slideNumber truncated toward zero; saturates beyond the 64-bit range.
std::optional<std::int64_t> slideInt(const std::optional<QString> &text);

// Exactly "1" or "true" is true, any other text false.
std::optional<bool> slideFlag(const std::optional<QString> &text);

} // namespace orvo
