#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Value parsers of the presentation reader that the Word style reader shares.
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

} // namespace orvo
