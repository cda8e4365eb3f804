/*
 * Turns attribute text into numbers, fractions, points, integers and flags. The numeric parsers
 * all end in slideNumber, which checks the whole trimmed text against its own grammar before
 * std::from_chars converts it, so the grammar and not the library decides which spellings count.
 * Missing text passes through every parser as none; unreadable text does so in the numeric ones,
 * while slideFlag reads it as false.
 */
#include "services/viewer/slides/slide_values.h"

#include "core/text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace orvo {

namespace {

// ASCII digits only, unlike QChar::isDigit, which also accepts digits of other scripts that
// std::from_chars cannot read.
bool slideIsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The length of the decimal number at the start of `text` by the grammar above, 0 when there is
// none; `negativeExponent` tells whether its exponent is below 0.
qsizetype slideNumberLength(QStringView text, bool &negativeExponent)
{
    qsizetype at = 0;
    const qsizetype size = text.size();
    if (at < size && (text[at] == u'+' || text[at] == u'-'))
        ++at;
    const qsizetype intStart = at;
    while (at < size && slideIsDigit(text[at]))
        ++at;
    bool digits = at > intStart;
    if (at < size && text[at] == u'.') {
        ++at;
        const qsizetype fracStart = at;
        while (at < size && slideIsDigit(text[at]))
            ++at;
        // Digits on one side of the point are enough: "5." and ".5" both count, "." alone does
        // not.
        digits = digits || at > fracStart;
    }
    if (!digits)
        return 0;
    negativeExponent = false;
    if (at < size && (text[at] == u'e' || text[at] == u'E')) {
        qsizetype exp = at + 1;
        if (exp < size && (text[exp] == u'+' || text[exp] == u'-')) {
            negativeExponent = text[exp] == u'-';
            ++exp;
        }
        const qsizetype expStart = exp;
        while (exp < size && slideIsDigit(text[exp]))
            ++exp;
        // An exponent mark without digits voids the whole number, so "1e" is not read as 1.
        if (exp == expStart)
            return 0;
        at = exp;
    }
    return at;
}

} // namespace

std::optional<double> slideNumber(QStringView raw)
{
    const QString text = text::trimmed(raw);
    bool negativeExponent = false;
    if (text.isEmpty() || slideNumberLength(text, negativeExponent) != text.size())
        return std::nullopt;
    // The grammar admits ASCII only, so the Latin-1 bytes are the number's characters.
    std::string ascii = text.toStdString();
    const char *begin = ascii.data();
    // std::from_chars takes a leading minus but not a plus.
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto [end, error] = std::from_chars(begin, ascii.data() + ascii.size(), value);
    // std::from_chars gives the same error at both ends of the range and leaves `value` untouched,
    // so the exponent's sign decides: "1e-400" gives 0, "1e400" gives none.
    if (error == std::errc::result_out_of_range) {
        // Too small to represent is zero; too large is not finite.
        if (!negativeExponent)
            return std::nullopt;
        return *begin == '-' ? -0.0 : 0.0;
    }
    if (error != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> slideNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return slideNumber(QStringView(*text));
}

std::optional<double> slidePercent(QStringView raw)
{
    const QString text = text::trimmed(raw);
    if (text.endsWith(u'%')) {
        // slideNumber trims again, so "50 %" reads as 0.5 just like "50%".
        const std::optional<double> number = slideNumber(QStringView(text).chopped(1));
        if (!number)
            return std::nullopt;
        return *number / 100;
    }
    const std::optional<double> number = slideNumber(QStringView(text));
    if (!number)
        return std::nullopt;
    return *number / 100000;
}

std::optional<double> slidePercent(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return slidePercent(QStringView(*text));
}

std::optional<double> slideEmuToPt(const std::optional<QString> &text)
{
    const std::optional<double> number = slideNumber(text);
    if (!number)
        return std::nullopt;
    // An inch is 914,400 units, so "914400" gives 72 points.
    return *number / 12700;
}

std::optional<std::int64_t> slideInt(const std::optional<QString> &text)
{
    const std::optional<double> number = slideNumber(text);
    if (!number)
        return std::nullopt;
    // 2^63 is exact as a double; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    // Casting a double outside the 64-bit range is undefined behaviour, so both ends are caught
    // before the cast below.
    if (*number >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (*number <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(std::trunc(*number));
}

std::optional<bool> slideFlag(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // The text is compared untrimmed and with case, so " 1" and "True" are false.
    return *text == u"1" || *text == u"true";
}

} // namespace orvo
