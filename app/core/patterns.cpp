#include "core/patterns.h"

namespace orvo {

QRegularExpression anchored(const QString &pattern, QRegularExpression::PatternOptions options)
{
    QRegularExpression expression(QRegularExpression::anchoredPattern(pattern), options);
    Q_ASSERT_X(expression.isValid(), "orvo::anchored", qPrintable(expression.errorString()));
    return expression;
}

bool fullMatch(const QRegularExpression &expression, const QString &text)
{
    return expression.match(text).hasMatch();
}

} // namespace orvo
