/*
 * Gives the document model its enum names, hashes and block constructors. Each hash covers the
 * fields that the type's defaulted equality compares, so equal values hash alike and can serve as
 * keys. The block constructors take lists by value and freeze them, after which the blocks are
 * shared as const.
 */
#include "services/viewer/word/word_document.h"

#include <QHashFunctions>

namespace orvo {

namespace {

// Hashes presence as well as value, so that no colour and an explicit ARGB of 0 feed different
// input to the hash.
std::size_t hashOptionalArgb(const std::optional<std::uint32_t> &argb, std::size_t seed)
{
    using ::qHash;
    return qHashMulti(seed, argb.has_value(), argb.value_or(0));
}

} // namespace

QString toString(WordAlignment value)
{
    // Indexed by the enumerator's value, here and in the functions below: the names must keep the
    // enum's order, and a new enumerator needs its entry or the read runs past the array.
    static const char *const names[] = {"start", "center", "end", "justify"};
    return QStringLiteral("WordAlignment.") + QLatin1String(names[int(value)]);
}

QString toString(WordCellAlign value)
{
    static const char *const names[] = {"top", "center", "bottom"};
    return QStringLiteral("WordCellAlign.") + QLatin1String(names[int(value)]);
}

QString toString(WordVerticalAlign value)
{
    static const char *const names[] = {"baseline", "superscript", "subscript"};
    return QStringLiteral("WordVerticalAlign.") + QLatin1String(names[int(value)]);
}

QString toString(WordLineRule value)
{
    // The first name is the format's "auto", not the enumerator's "automatic".
    static const char *const names[] = {"auto", "exact", "atLeast"};
    return QStringLiteral("WordLineRule.") + QLatin1String(names[int(value)]);
}

QString toString(WordVMerge value)
{
    static const char *const names[] = {"none", "restart", "merged"};
    return QStringLiteral("WordVMerge.") + QLatin1String(names[int(value)]);
}

std::size_t qHash(const WordPage &page, std::size_t seed)
{
    using ::qHash;
    return qHashMulti(seed, page.width, page.height, page.marginTop, page.marginRight,
                      page.marginBottom, page.marginLeft, page.headerDistance, page.footerDistance);
}

std::size_t qHash(const WordParagraphStyle &style, std::size_t seed)
{
    using ::qHash;
    // The line spacing goes in as its two fields, and the result becomes the seed for the shading,
    // so both steps shape the final hash.
    seed = qHashMulti(seed, int(style.alignment), style.indentStart, style.indentEnd,
                      style.firstLineIndent, style.spaceBefore, style.spaceAfter,
                      int(style.lineSpacing.rule), style.lineSpacing.value, style.keepWithNext,
                      style.keepLines, style.widowControl);
    return hashOptionalArgb(style.shading, seed);
}

std::size_t qHash(const WordRunStyle &style, std::size_t seed)
{
    using ::qHash;
    seed = qHashMulti(seed, style.bold, style.italic, style.underline, style.strike, style.size,
                      style.color, style.fontFamily, int(style.verticalAlign));
    return hashOptionalArgb(style.background, seed);
}

std::size_t qHash(const WordBorder &border, std::size_t seed)
{
    using ::qHash;
    return qHashMulti(seed, border.width, border.color);
}

std::size_t qHash(const WordHeading &heading, std::size_t seed)
{
    using ::qHash;
    return qHashMulti(seed, heading.level, heading.text, heading.sheetIndex, heading.blockIndex);
}

// The text is stored as given and not derived from the inlines, so the caller must pass a text
// that matches them. Inside the initialisers the names mean the parameters, which are moved from.
WordParagraph::WordParagraph(FrozenOfficeList<WordInline> inlines, QString text,
                             WordParagraphStyle style, std::optional<WordListLabel> listLabel,
                             bool continued)
    : WordBlock(WordBlockKind::paragraph), inlines(freezeOfficeList(std::move(inlines))),
      text(std::move(text)), style(std::move(style)), listLabel(std::move(listLabel)),
      continued(continued)
{}

// Freezes the vector and delegates, so the members are set in one place.
WordParagraph::WordParagraph(std::vector<WordInline> inlines, QString text,
                             WordParagraphStyle style, std::optional<WordListLabel> listLabel,
                             bool continued)
    : WordParagraph(freezeOfficeList(std::move(inlines)), std::move(text), std::move(style),
                    std::move(listLabel), continued)
{}

const std::shared_ptr<const WordParagraph> &WordParagraph::empty()
{
    // Built once on first use, which the language makes safe across threads. Every caller shares
    // one object, so caches keyed by block identity see all blank pages as the same block.
    static const auto paragraph =
        std::make_shared<const WordParagraph>(std::vector<WordInline>{}, QString());
    return paragraph;
}

// Checks nothing: columns and spans in the rows must already fit columnWidths.
WordTable::WordTable(std::vector<double> columnWidths, std::vector<WordTableRow> rows,
                     WordAlignment alignment, double indent, double cellMarginLeft,
                     double cellMarginRight, bool continued)
    : WordBlock(WordBlockKind::table), columnWidths(freezeOfficeList(std::move(columnWidths))),
      rows(freezeOfficeList(std::move(rows))), alignment(alignment), indent(indent),
      cellMarginLeft(cellMarginLeft), cellMarginRight(cellMarginRight), continued(continued)
{}

} // namespace orvo
