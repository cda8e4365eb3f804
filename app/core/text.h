#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Text measures and clean-ups shared by every record and request check. Limits in the records count
// UTF-16 code units (QString::size()); request checks count code points or UTF-8 bytes.
namespace orvo::text {

// U+0000..U+001F and U+007F..U+009F.
constexpr bool isControl(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Unicode White_Space plus U+FEFF: what trimming removes at both ends.
constexpr bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Bidirectional formatting characters (embeddings, overrides, isolates and marks).
constexpr bool isBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

QString trimmed(QStringView text);
bool isBlank(QStringView text);
// Every run of white space (as trimming counts it) becomes one blank; the ends are kept.
QString collapseWhiteSpace(QStringView text);

// The text of `bytes` when they are valid UTF-8 (no replacement of bad sequences), else none.
std::optional<QString> strictUtf8(QByteArrayView bytes);
bool isValidUtf8(QByteArrayView bytes);

qsizetype codePointCount(QStringView text);
qsizetype utf8ByteCount(QStringView text);
// At most `maxBytes` in UTF-8 and no NUL: what a server field of that byte size can hold.
bool fitsUtf8Bytes(QStringView text, qsizetype maxBytes);

bool containsControl(QStringView text);
bool containsBidiControl(QStringView text);
bool containsLoneSurrogate(QStringView text);

// The first `units` UTF-16 code units, or the whole text when it is not longer.
QString cutToUnits(const QString &text, qsizetype units);

// User-perceived characters (grapheme clusters): an emoji with its modifiers or a letter with its
// combining marks counts once.
qsizetype graphemeCount(const QString &text);
// The text when it has at most `limit` user-perceived characters, else its first `limit - 1`
// followed by the horizontal ellipsis.
QString elideGraphemes(const QString &text, qsizetype limit);

} // namespace orvo::text
