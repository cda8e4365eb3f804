#include "services/viewer/slides/slide_values.h"

#include "core/text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace orvo {

namespace {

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
    if (*begin == '+')
        ++begin;
    double value = 0;
    const auto [end, error] = std::from_chars(begin, ascii.data() + ascii.size(), value);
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

} // namespace orvo
