/*
 * Compiles whole-text patterns and runs them; the two UUID tests compile theirs once, on first
 * use, and keep them for later calls.
 */
#include "core/patterns.h"

namespace orvo {

QRegularExpression anchored(const QString &pattern, QRegularExpression::PatternOptions options)
{
    // anchoredPattern groups the pattern before anchoring it, so both sides of "a|b" must match
    // the whole text.
    QRegularExpression expression(QRegularExpression::anchoredPattern(pattern), options);
    Q_ASSERT_X(expression.isValid(), "orvo::anchored", qPrintable(expression.errorString()));
    return expression;
}

bool fullMatch(const QRegularExpression &expression, const QString &text)
{
    return expression.match(text).hasMatch();
}

bool isUuid(const QString &text)
{
    static const QRegularExpression pattern = anchored(QStringLiteral(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"));
    return fullMatch(pattern, text);
}

bool isLowerUuid(const QString &text)
{
    static const QRegularExpression pattern =
        anchored(QStringLiteral("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"));
    return fullMatch(pattern, text);
}

} // namespace orvo
