/*
 * Escapes text for forms, queries and URI components. The public functions share one byte-wise
 * encoder and differ in which characters they keep and in how they write a space.
 */
#include "core/form_encoding.h"

#include <QByteArray>

namespace orvo::form {
namespace {

bool isAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void appendEscaped(QString &out, unsigned char byte)
{
    static const char hex[] = "0123456789ABCDEF";
    out += QLatin1Char('%');
    out += QLatin1Char(hex[byte >> 4]);
    out += QLatin1Char(hex[byte & 0x0F]);
}

// Works on UTF-8 bytes, so one character may give several escapes: "é" is C3 A9 and becomes
// "%C3%A9". A literal "+" is kept by neither caller and becomes "%2B", distinct from an encoded
// space.
template <typename Keep> QString encode(const QString &text, Keep keep, bool spaceAsPlus)
{
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (keep(c))
            out += QLatin1Char(c);
        else if (c == ' ' && spaceAsPlus)
            out += QLatin1Char('+');
        else
            appendEscaped(out, static_cast<unsigned char>(c));
    }
    return out;
}

} // namespace

QString encodeComponent(const QString &text)
{
    return encode(
        text,
        [](char c) { return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; },
        true);
}

QString encodeQuery(const QueryPairs &pairs)
{
    QString out;
    for (const auto &[key, value] : pairs) {
        // Each pair adds at least "=", so `out` is empty only before the first: (a, "b c"), (d,
        // "") gives "a=b+c&d=".
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += encodeComponent(key) + QLatin1Char('=') + encodeComponent(value);
    }
    return out;
}

QString percentEncodeComponent(const QString &text)
{
    return encode(
        text,
        [](char c) {
            return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' ||
                   c == '*' || c == '\'' || c == '(' || c == ')';
        },
        false);
}

} // namespace orvo::form
