/*
 * Turns highlighter scope names into colours and text formats, and cuts the spans of a highlighted
 * line down to one display row. codeSpanFormats looks up a format per overlapping span, and
 * codeScopeFormat works out a scope's format on first sight and then answers from its hash. That
 * hash is shared by the whole process and has no lock.
 */
#include "ui/widgets/viewer/code/code_scope_styles.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace orvo {

std::optional<QRgb> codeScopeColor(const QString &scope)
{
    // Tested before the table, since the first word of "title.function" is "title", which would
    // give the type colour.
    if (scope.startsWith(QLatin1String("title.function")) ||
        scope.contains(QLatin1String("function")))
        return 0xFF8DB4F2;
    static const QRegularExpression separators(QStringLiteral("[ .]"));
    // A hyphen does not split: "selector-tag" stays whole, while "string.regexp" is looked up as
    // "string".
    const QString first = scope.section(separators, 0, 0);
    struct Entry {
        std::initializer_list<const char *> names;
        QRgb colour;
    };
    static const Entry table[] = {
        {{"keyword", "name", "selector-tag"}, 0xFFFF895E},
        {{"string", "char", "addition"}, 0xFFA8CC8C},
        {{"number"}, 0xFFE5C07B},
        {{"comment", "doctag", "quote"}, 0xFF7A7B82},
        {{"type", "title", "class", "section", "selector-class", "selector-id"}, 0xFF7CC4D6},
        {{"attr", "attribute", "property", "selector-attr"}, 0xFFE0A87A},
        {{"meta"}, 0xFFB79CE3},
        {{"literal", "symbol", "bullet", "link"}, 0xFFF2A65A},
        {{"built_in", "builtin-name"}, 0xFF6CC4B0},
        {{"variable", "template-variable"}, 0xFFE8B7B0},
        {{"regexp"}, 0xFFD7A0D7},
        {{"deletion"}, 0xFFE57373},
    };
    for (const Entry &entry : table)
        for (const char *name : entry.names)
            if (first == QLatin1String(name))
                return entry.colour;
    return std::nullopt;
}

const std::optional<QTextCharFormat> &codeScopeFormat(const QString &scope)
{
    static QHash<QString, std::optional<QTextCharFormat>> styles;
    const auto found = styles.constFind(scope);
    if (found != styles.constEnd())
        return *found;
    // A scope without a style is stored too, as an empty optional, so it is not worked out again.
    const std::optional<QRgb> colour = codeScopeColor(scope);
    const bool italic =
        scope.startsWith(QLatin1String("comment")) || scope.startsWith(QLatin1String("emphasis"));
    const bool strong = scope.startsWith(QLatin1String("strong"));
    std::optional<QTextCharFormat> format;
    if (colour || italic || strong) {
        format.emplace();
        if (colour)
            format->setForeground(QColor::fromRgba(*colour));
        if (italic)
            format->setFontItalic(true);
        if (strong)
            format->setFontWeight(QFont::DemiBold);
    }
    // The reference points into the hash, where a later insert may move it; copy the format before
    // asking for another scope.
    return *styles.insert(scope, std::move(format));
}

QList<QTextLayout::FormatRange> codeSpanFormats(const HighlightLine *line, int start, int end)
{
    QList<QTextLayout::FormatRange> formats;
    if (!line)
        return formats;
    // The halving needs spans ordered by their end. With start 10, a span [0, 10) is passed over
    // and [10, 14) is the first taken.
    const std::vector<HighlightSpan> &spans = line->spans;
    // The first span that ends after the row's start, found by halving.
    auto it = std::upper_bound(spans.begin(), spans.end(), start,
                               [](int at, const HighlightSpan &span) { return at < span.end; });
    for (; it != spans.end() && it->start < end; ++it) {
        const std::optional<QTextCharFormat> &format = codeScopeFormat(it->scope);
        if (!format)
            continue;
        // For the row [10, 20), a span [8, 13) is cut to [10, 13) and becomes offset 0, length 3.
        const int from = std::max(it->start, start);
        const int to = std::min(it->end, end);
        if (to > from)
            formats.append({from - start, to - from, *format});
    }
    return formats;
}

} // namespace orvo
