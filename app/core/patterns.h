#pragma once

#include <QRegularExpression>
#include <QString>

// The `^...$` patterns of the system mean "the whole text". PCRE's `$` also matches before a final
// line feed, so whole-text tests go through fullMatch with a pattern compiled by anchored().
// Without UseUnicodePropertiesOption `\d` and `\w` stay ASCII, as the patterns intend; a pattern
// that needs Unicode white space uses kWhiteSpaceClass instead of `\s`.
namespace orvo {

// Compiles `pattern` (written without ^ and $) so that it must match the whole subject.
QRegularExpression
anchored(const QString &pattern,
         QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);

// True when `expression` (built with anchored()) matches all of `text`.
bool fullMatch(const QRegularExpression &expression, const QString &text);

// The characters that trimming removes, as a character-class body for patterns.
inline constexpr const char *kWhiteSpaceClass =
    "\\x{09}-\\x{0D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}";

// True for 8-4-4-4-12 hexadecimal digits, any version and variant, either case.
bool isUuid(const QString &text);

// The same in lower case only, as the server writes the ids that it makes.
bool isLowerUuid(const QString &text);

} // namespace orvo
