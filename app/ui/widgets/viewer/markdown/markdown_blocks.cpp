/*
 * Turns one parsed Markdown block into a MarkdownBlockPicture: laid-out texts, boxes to draw
 * beneath them, and keyed rectangles. layoutMarkdownBlock starts an empty picture and hands it to
 * MdLayout, whose block() chooses by kind and recurses through blocks() for what quotes and lists
 * contain. Every step appends to that shared picture in block coordinates and answers the height
 * it used, which the caller adds to place whatever comes next. Texts go in through markdownAddRun
 * for document text and markdownAddLabel for markers and captions. The height estimate and the gap
 * at the end need no layout, so they can be asked for before a block has a picture.
 */
#include "ui/widgets/viewer/markdown/markdown_blocks.h"

#include "services/viewer/text/code_document.h"
#include "ui/widgets/viewer/code/code_scope_styles.h"
#include "ui/widgets/viewer/viewer_links.h"

#include <QFontMetricsF>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

constexpr double kMdBodySize = 14;
constexpr double kMdLineFactor = 1.55;
// Added at both sides of a cell's text, and half of it above and below: a one-line cell at zoom 1
// is 22 + 8 = 30 high.
constexpr double kMdCellPad = 8;
constexpr double kMdTableColumnMax = 140;
constexpr double kMdCodePad = 12;
constexpr double kMdNestedGap = 6;

// The size is in pixels and is rounded to a whole one, so 12.5 becomes 13. The floor of 1 matters
// at small zooms, because Qt refuses a pixel size of 0.
QFont markdownFont(double size, bool mono = false)
{
    QFont font;
    if (mono)
        font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"),
                          QStringLiteral("SF Mono"), QStringLiteral("Consolas"),
                          QStringLiteral("DejaVu Sans Mono")});
    font.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
    font.setPixelSize(std::max(1, qRound(size)));
    return font;
}

struct MdTextStyle {
    double size = kMdBodySize;
    QFont::Weight weight = QFont::Normal;
    QRgb colour = kMarkdownText;
    bool mono = false;
    bool wrap = true;
    Qt::Alignment align = Qt::AlignLeft;
};

// Lays out one run at (x, y) in `width`; answers its height.
double markdownAddRun(MarkdownBlockPicture &picture, const MarkdownRun &run,
                      const MdTextStyle &style, double zoom, double x, double y, double width,
                      const QList<QTextLayout::FormatRange> &extraFormats = {})
{
    MarkdownTextItem item;
    // The item keeps only the address of the run, so the parsed block must outlive the picture.
    item.run = &run;
    QString text;
    QList<QTextLayout::FormatRange> formats;
    // Two counts run side by side: runOffset in the run's own units, where an image is one unit,
    // and text.size() in layout units, where it is its whole chip. Formats and links use layout
    // units; shifts is what connects the two.
    int runOffset = 0;
    for (const MarkdownInline &piece : run.pieces) {
        const int at = int(text.size());
        if (const auto *image = std::get_if<MarkdownImagePiece>(&piece)) {
            // Images are never loaded: a chip with the label stands in.
            const QString chip = QStringLiteral(" ▣ ") + image->label() + u' ';
            text += chip;
            // With the label "cat" the chip is 7 units long, so 6 extra units are noted. An image
            // at run offset 5 then ends at run offset 6, which layoutOffset turns into 12, just
            // past the chip (5 + 7).
            item.shifts.emplace_back(runOffset, int(chip.size()) - 1);
            QTextCharFormat format;
            format.setForeground(QColor::fromRgba(kMarkdownMuted));
            format.setBackground(QColor::fromRgba(kMarkdownHeader));
            format.setFont(markdownFont(12 * zoom));
            format.setToolTip(QStringLiteral("Image: ") + image->label());
            formats.append({at, int(chip.size()), format});
            runOffset += 1;
            continue;
        }
        const auto &textPiece = std::get<MarkdownTextPiece>(piece);
        text += textPiece.text;
        runOffset += int(textPiece.text.size());
        // A target that openableViewerLink turns down gives no link: the text keeps its other
        // styles but gets no underline, accent colour or hit range.
        const std::optional<QUrl> link =
            textPiece.href ? openableViewerLink(textPiece.href) : std::nullopt;
        if (textPiece.style == 0 && !link)
            continue;
        QTextCharFormat format;
        if (textPiece.style & MarkdownStyle::bold)
            format.setFontWeight(QFont::Bold);
        if (textPiece.style & MarkdownStyle::italic)
            format.setFontItalic(true);
        if (textPiece.style & MarkdownStyle::strike)
            format.setFontStrikeOut(true);
        if (link) {
            format.setFontUnderline(true);
            format.setForeground(QColor::fromRgba(kMarkdownAccent));
            // The end is exclusive, and both ends are layout offsets, so chips earlier in the run
            // are already counted.
            item.links.push_back({at, int(text.size()), *link});
        }
        // In a run that is monospaced throughout, code pieces need no look of their own. Elsewhere
        // only the families and the pitch are set, so a bold or italic set above still holds.
        if (textPiece.style & MarkdownStyle::code && !style.mono) {
            QFont mono = markdownFont(12.6 * zoom, true);
            format.setFontFamilies(mono.families());
            format.setFontFixedPitch(true);
            format.setBackground(QColor::fromRgba(kMarkdownInlineCode));
        }
        formats.append({at, int(text.size()) - at, format});
    }
    // These ranges are taken as layout offsets and are not passed through the shifts, so callers
    // with images in the run must allow for the chips.
    formats.append(extraFormats);
    // A text layout breaks lines only at the line separator; the unit count stays the same.
    text.replace(u'\n', QChar::LineSeparator);
    QFont font = markdownFont(style.size * zoom, style.mono);
    font.setWeight(style.weight);
    item.layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    // Breaks inside a word when the word alone is wider than the line, so a long address stays
    // within its column or cell.
    option.setWrapMode(style.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                  : QTextOption::NoWrap);
    option.setAlignment(style.align);
    option.setTabStopDistance(4 * QFontMetricsF(font).horizontalAdvance(u'0'));
    item.layout->setTextOption(option);
    item.layout->setFormats(formats);
    // Worked out from the unrounded size: body text at zoom 1 gives 14 × 1.55 = 21.7, so 22; code
    // gives 12.5 × 1.45 = 18.125, so 19.
    const double lineHeight = std::ceil(style.size * zoom * (style.mono ? 1.45 : kMdLineFactor));
    item.layout->beginLayout();
    double height = 0;
    while (true) {
        QTextLine line = item.layout->createLine();
        if (!line.isValid())
            break;
        // Unwrapped text gets a width no line reaches, so it breaks only at line separators.
        // Wrapped text gets at least 10, which keeps narrow, deeply nested columns from asking for
        // a zero or negative width.
        line.setLineWidth(style.wrap ? std::max(10.0, width) : 1e9);
        // Centres the font's own line in the fixed line height: 17 in 22 moves it down by 2.5. A
        // line taller than that, for instance from a fallback font, is not moved and takes its
        // full height below.
        line.setPosition(QPointF(0, height + std::max(0.0, (lineHeight - line.height()) / 2)));
        height += std::max(lineHeight, line.height());
    }
    item.layout->endLayout();
    item.origin = QPointF(x, y);
    picture.texts.push_back(std::move(item));
    // An empty run still takes one line, which keeps blank paragraphs and missing table cells from
    // collapsing.
    return std::max(height, lineHeight);
}

// Lays out a single line that the document's text doesn't contain. The item has no run and is not
// selectable, and text too long for `width` ends in an ellipsis. The answer is the font's natural
// line height, not the fixed one markdownAddRun uses.
double markdownAddLabel(MarkdownBlockPicture &picture, const QString &text, double size,
                        QRgb colour, double zoom, double x, double y, double width,
                        Qt::Alignment align = Qt::AlignLeft, bool mono = false)
{
    MarkdownTextItem item;
    item.selectable = false;
    QFont font = markdownFont(size * zoom, mono);
    const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
    item.layout = std::make_unique<QTextLayout>(shown, font);
    QTextOption option;
    option.setAlignment(align);
    option.setWrapMode(QTextOption::NoWrap);
    item.layout->setTextOption(option);
    QTextCharFormat format;
    format.setForeground(QColor::fromRgba(colour));
    // The range is measured on the shortened text, since that is what the layout holds.
    item.layout->setFormats({{0, int(shown.size()), format}});
    item.layout->beginLayout();
    QTextLine line = item.layout->createLine();
    line.setLineWidth(width);
    item.layout->endLayout();
    item.origin = QPointF(x, y);
    const double height = line.height();
    picture.texts.push_back(std::move(item));
    return height;
}

// Matches the highlighter's lines, which count from the start of the whole fence, to one piece of
// it. For a piece with firstLine 100 and code "ab\ncd", the first line takes entry 100 with
// offsets from 0, and the second takes entry 101 with its ranges moved by 3.
QList<QTextLayout::FormatRange> markdownCodeFormats(const MarkdownCodeBlock &block,
                                                    const HighlightResult &lines)
{
    QList<QTextLayout::FormatRange> formats;
    if (!lines)
        return formats;
    int lineStart = 0;
    int k = 0;
    const QString &code = block.code;
    // The comparison includes the end so that an empty last line after a trailing newline is
    // visited too. The last line sets lineStart to one past the size, which ends the loop.
    while (lineStart <= code.size()) {
        qsizetype feed = code.indexOf(u'\n', lineStart);
        if (feed < 0)
            feed = code.size();
        const size_t index = size_t(block.firstLine + k);
        // Lines beyond the end of the highlighted result stay plain.
        if (index < lines->size()) {
            const int length = int(feed) - lineStart;
            for (QTextLayout::FormatRange range : codeSpanFormats(&(*lines)[index], 0, length)) {
                range.start += lineStart;
                formats.append(range);
            }
        }
        lineStart = int(feed) + 1;
        ++k;
    }
    return formats;
}

// Lives for one layoutMarkdownBlock call and only refers to the picture and the inputs. In its
// methods x and y are block coordinates and `width` is the room left after indents; depth is 0 for
// the top-level block and grows by one inside each quote or list item.
struct MdLayout {
    MarkdownBlockPicture &picture;
    const MarkdownLayoutInputs &inputs;
    double zoom() const { return inputs.zoom; }

    double blocks(const std::vector<MarkdownBlockPtr> &list, double x, double y, double width,
                  int depth)
    {
        double at = y;
        bool first = true;
        for (const MarkdownBlockPtr &block : list) {
            // The gap goes only between blocks: three paragraphs 22 high take 22 + 6 + 22 + 6 + 22
            // = 78 at zoom 1, and an empty list takes 0.
            if (!first)
                at += kMdNestedGap * zoom();
            first = false;
            at += this->block(*block, x, at, width, depth);
        }
        return at - y;
    }

    double block(const MarkdownBlock &block, double x, double y, double width, int depth)
    {
        switch (block.kind) {
        case MarkdownBlock::Kind::rule: {
            const double height = 17 * zoom();
            picture.boxes.push_back({QRectF(x, y + height / 2, width, 1),
                                     QColor::fromRgba(kMarkdownRule), Qt::transparent});
            if (depth == 0)
                picture.parts.emplace_back(QStringLiteral("md-rule"), QRectF(x, y, width, height));
            return height;
        }
        case MarkdownBlock::Kind::paragraph: {
            const auto &paragraph = static_cast<const MarkdownParagraph &>(block);
            MdTextStyle style;
            if (paragraph.raw) {
                style.size = 12.5;
                style.mono = true;
                style.colour = kMarkdownMuted;
                QTextCharFormat muted;
                muted.setForeground(QColor::fromRgba(kMarkdownMuted));
                // markdownAddRun takes colours from format ranges, so the muted colour is passed
                // as one range over the whole run.
                return markdownAddRun(picture, paragraph.run, style, zoom(), x, y, width,
                                      {{0, int(paragraph.run.text.size()), muted}});
            }
            return markdownAddRun(picture, paragraph.run, style, zoom(), x, y, width);
        }
        case MarkdownBlock::Kind::heading: {
            const auto &heading = static_cast<const MarkdownHeadingBlock &>(block);
            static const double sizes[] = {26, 21, 18, 16, 14.5, 13.5};
            // Keeps the index into sizes within its six entries whatever level the parser gives.
            const int level = std::clamp(heading.level, 1, 6);
            MdTextStyle style;
            style.size = sizes[level - 1];
            style.weight = level <= 2 ? QFont::Bold : QFont::DemiBold;
            QList<QTextLayout::FormatRange> extra;
            if (level == 6) {
                QTextCharFormat muted;
                muted.setForeground(QColor::fromRgba(kMarkdownMuted));
                // An image's chip takes more layout units than its one unit in the run, so the
                // range goes 64 units past the run's length to leave room for that.
                extra.append({0, int(heading.run.text.size()) + 64, muted});
            }
            const double height =
                markdownAddRun(picture, heading.run, style, zoom(), x, y, width, extra);
            if (depth == 0 && inputs.outlineIndex)
                picture.parts.emplace_back(QStringLiteral("md-heading-") +
                                               QString::number(*inputs.outlineIndex),
                                           QRectF(x, y, width, height));
            return height;
        }
        case MarkdownBlock::Kind::quote: {
            const auto &quote = static_cast<const MarkdownQuote &>(block);
            const double indent = 16 * zoom();
            // The contents are laid out first because the bar beside them needs their height.
            const double height = blocks(quote.blocks, x + indent, y, width - indent, depth + 1);
            picture.boxes.push_back({QRectF(x, y, 3 * zoom(), height),
                                     QColor::fromRgba(kMarkdownQuoteBar), Qt::transparent});
            if (depth == 0)
                picture.parts.emplace_back(QStringLiteral("md-quote"), QRectF(x, y, width, height));
            return height;
        }
        case MarkdownBlock::Kind::list:
            return list(static_cast<const MarkdownList &>(block), x, y, width, depth);
        case MarkdownBlock::Kind::table:
            return table(static_cast<const MarkdownTable &>(block), x, y, width);
        case MarkdownBlock::Kind::code:
            return code(static_cast<const MarkdownCodeBlock &>(block), x, y, width);
        }
        return 0;
    }

    double list(const MarkdownList &list, double x, double y, double width, int depth)
    {
        // The width of the column that holds the number, bullet or task box; the item's contents
        // start to the right of it, so they line up whatever the marker is.
        const double marker = (list.ordered ? 34 : 22) * zoom();
        double at = y;
        for (size_t i = 0; i < list.items.size(); ++i) {
            const MarkdownListItem &item = list.items[i];
            if (i > 0)
                at += 4 * zoom();
            const double lineHeight = std::ceil(kMdBodySize * zoom() * kMdLineFactor);
            // `checked` has a value only for a task item, and that value says whether the box is
            // filled. The box takes the place of the bullet or number, in ordered lists too.
            if (item.checked) {
                const double side = 13 * zoom();
                // The right edge stays 6 short of the contents and the box is centred on the first
                // line: in a bulleted list at zoom 1 it starts at 22 - 13 - 6 = 3 across and (22 -
                // 13) / 2 = 4.5 down.
                const QRectF box(x + marker - side - 6 * zoom(), at + (lineHeight - side) / 2, side,
                                 side);
                QColor fill = QColor::fromRgba(kMarkdownAccent);
                fill.setAlphaF(0.7);
                picture.boxes.push_back({box, *item.checked ? fill : QColor(Qt::transparent),
                                         QColor::fromRgba(kMarkdownMuted), 3 * zoom()});
            } else {
                // Numbers count on from the list's start: the third item of a list that starts at
                // 3 shows "5.".
                const QString text = list.ordered ? QString::number(list.start + int(i)) + u'.'
                                                  : markdownBullet(depth);
                markdownAddLabel(picture, text, kMdBodySize, kMarkdownMuted, zoom(), x,
                                 at + 2 * zoom(), marker - 6 * zoom(),
                                 list.ordered ? Qt::AlignRight : Qt::AlignHCenter);
            }
            const double height = blocks(item.blocks, x + marker, at, width - marker, depth + 1);
            // An item without contents still takes one line, so its marker doesn't run into the
            // next one.
            at += std::max(height, lineHeight);
        }
        return at - y;
    }

    double table(const MarkdownTable &table, double x, double y, double width)
    {
        const int columns = int(table.aligns.size());
        // Returns before the division by the number of columns below.
        if (columns == 0)
            return 0;
        // The table is at least as wide as the column and at most 140 points a column (or the
        // column, when that is wider); beyond the column it scrolls sideways. Columns share the
        // width equally when the table was split, so its pieces line up, else by their widest
        // text.
        const double widest = std::max(width, kMdTableColumnMax * zoom() * columns);
        double tableWidth = widest;
        std::vector<double> widths(size_t(columns), tableWidth / columns);
        if (!table.split) {
            const QFontMetricsF metrics(markdownFont(kMdBodySize * zoom()));
            // The floor of 40 also keeps the sum above zero, which the scaling below divides by.
            std::vector<double> natural(size_t(columns), 40);
            const auto measure = [&](const std::vector<MarkdownRun> &row) {
                for (int c = 0; c < columns && c < int(row.size()); ++c)
                    natural[size_t(c)] = std::max(
                        natural[size_t(c)],
                        metrics.horizontalAdvance(row[size_t(c)].text.left(200)) + 2 * kMdCellPad);
            };
            if (table.header)
                measure(*table.header);
            for (const auto &row : table.rows)
                measure(row);
            double sum = 0;
            for (double w : natural)
                sum += w;
            // `widest` is never less than `width`, as clamp requires. For 10 columns in a width of
            // 800 at zoom 1 the limits are 800 and 1400: natural widths adding up to 600 are
            // stretched to 800, 1000 stays, and 2000 shrinks to 1400 with the texts wrapping. With
            // 4 columns both limits are 800.
            tableWidth = std::clamp(sum, width, widest);
            for (int c = 0; c < columns; ++c)
                widths[size_t(c)] = natural[size_t(c)] / sum * tableWidth;
        }
        // Measured from the block's left edge, so the indent of a table inside a list or quote
        // counts.
        picture.width = std::max(picture.width, x + tableWidth);
        double at = y;
        int rowNumber = 0;
        // Works in two passes, because a row's height is known only once its tallest cell is laid
        // out: the cells' rectangles are collected with height 0, then given the common height and
        // added as boxes and parts.
        const auto addRow = [&](const std::vector<MarkdownRun> &cells, bool header) {
            double left = x;
            double height = 0;
            const size_t firstText = picture.texts.size();
            std::vector<std::pair<QString, QRectF>> cellRects;
            for (int c = 0; c < columns; ++c) {
                // Stands in for cells missing from a short row. It is static because the text item
                // keeps its address after this function returns.
                static const MarkdownRun empty;
                const MarkdownRun &run = c < int(cells.size()) ? cells[size_t(c)] : empty;
                MdTextStyle style;
                style.weight = header ? QFont::Bold : QFont::Normal;
                const MarkdownAlign align = table.aligns[size_t(c)];
                style.align = align == MarkdownAlign::center  ? Qt::AlignHCenter
                              : align == MarkdownAlign::right ? Qt::AlignRight
                                                              : Qt::AlignLeft;
                const double w = widths[size_t(c)];
                height =
                    std::max(height, markdownAddRun(picture, run, style, zoom(), left + kMdCellPad,
                                                    at + kMdCellPad / 2, w - 2 * kMdCellPad) +
                                         kMdCellPad);
                // Numbered within this picture: the header, when there is one, is row 0, and each
                // piece of a split table starts again from 0.
                cellRects.emplace_back(QStringLiteral("md-cell-") + QString::number(rowNumber) +
                                           u'-' + QString::number(c),
                                       QRectF(left, at, w, 0));
                left += w;
            }
            Q_UNUSED(firstText)
            for (auto &[key, rect] : cellRects) {
                rect.setHeight(height);
                picture.boxes.push_back(
                    {rect, header ? QColor::fromRgba(kMarkdownHeader) : QColor(Qt::transparent),
                     QColor::fromRgba(kMarkdownRule)});
                picture.parts.emplace_back(key, rect);
            }
            at += height;
            ++rowNumber;
        };
        // Cell boxes go under their texts: draw order is boxes first.
        if (table.header)
            addRow(*table.header, true);
        else if (table.continued)
            rowNumber = 0;
        for (const auto &row : table.rows)
            addRow(row, false);
        // Tied to the header so that a split table carries the note only in the piece that has
        // one.
        if (table.header && table.omittedColumns > 0) {
            at += 6 * zoom();
            const double height = markdownAddLabel(
                picture,
                QStringLiteral("Showing the first 64 columns — view the source for the rest."), 12,
                kMarkdownMuted, zoom(), x, at, width);
            picture.parts.emplace_back(QStringLiteral("md-table-note"),
                                       QRectF(x, at, width, height));
            at += height;
        }
        return at - y;
    }

    double code(const MarkdownCodeBlock &block, double x, double y, double width)
    {
        const bool first = block.firstLine == 0;
        double at = y;
        picture.fence = block.fence;
        std::optional<size_t> rule;
        if (first) {
            at += 6 * zoom();
            // A fence with no info text, or an empty one, is captioned "code". The width leaves 40
            // free for the copy button.
            const double header = markdownAddLabel(
                picture,
                block.info().value_or(QStringLiteral("code")).isEmpty()
                    ? QStringLiteral("code")
                    : block.info().value_or(QStringLiteral("code")),
                12, kMarkdownMuted, zoom(), x + kMdCodePad, at, width - 2 * kMdCodePad - 40);
            const double side = 24 * zoom();
            // Placed against the right edge of the column, not of the code box, so it starts out
            // in view when the lines are wider than the column.
            picture.copyButton =
                QRectF(x + width - side - 6 * zoom(), at + header / 2 - side / 2, side, side);
            at += header + 6 * zoom();
            // Remembered by index because the rule's final width is known only after the code is
            // laid out. It has to be used before the background is inserted at the front, which
            // moves every index up by one.
            rule = picture.boxes.size();
            picture.boxes.push_back(
                {QRectF(x, at, width, 1), QColor::fromRgba(kMarkdownRule), Qt::transparent});
        }
        at += (first ? 8 : 0) * zoom();
        MdTextStyle style;
        style.size = 12.5;
        style.mono = true;
        style.wrap = false;
        const HighlightResult lines =
            inputs.highlightFor ? inputs.highlightFor(block) : HighlightResult();
        at += markdownAddRun(picture, block.run, style, zoom(), x + kMdCodePad, at,
                             width - 2 * kMdCodePad, markdownCodeFormats(block, lines));
        // Lines are never wrapped: a box wider than the column scrolls sideways like a table.
        const double boxWidth =
            std::max(width, picture.texts.back().layout->maximumWidth() + 2 * kMdCodePad);
        picture.width = std::max(picture.width, x + boxWidth);
        if (rule)
            picture.boxes[*rule].rect.setWidth(boxWidth);
        at += (block.last ? 10 : 0) * zoom();
        MarkdownBox box{QRectF(x, y, boxWidth, at - y), QColor::fromRgba(kMarkdownCodeBack),
                        QColor::fromRgba(kMarkdownRule), 6 * zoom()};
        box.roundTop = box.edgeTop = first;
        box.roundBottom = box.edgeBottom = block.last;
        // Goes to the front because boxes are drawn in order and the fill would otherwise cover
        // the rule under the caption. The corners and edges left off above are those where another
        // piece of the same fence joins.
        picture.boxes.insert(picture.boxes.begin(), box);
        return at - y;
    }
};

} // namespace

// Looks only at the first word, in lower case: "C++ title=x" is read as "c++" and gives "cpp". A
// name the highlighter knows is taken before the aliases, and no match gives no language, not a
// default.
std::optional<QString> markdownFenceLanguage(const std::optional<QString> &info)
{
    if (!info)
        return std::nullopt;
    const QString trimmed = info->trimmed();
    qsizetype end = 0;
    while (end < trimmed.size() && !trimmed[end].isSpace())
        ++end;
    const QString word = trimmed.left(end).toLower();
    if (word.isEmpty())
        return std::nullopt;
    if (canHighlightLanguage(word))
        return word;
    if (word == u"shell" || word == u"sh" || word == u"zsh" || word == u"console")
        return QStringLiteral("bash");
    if (word == u"c++")
        return QStringLiteral("cpp");
    if (word == u"c#" || word == u"cs")
        return QStringLiteral("csharp");
    if (word == u"html" || word == u"svg")
        return QStringLiteral("xml");
    // As a last resort the word is tried as a file extension, so "py" is looked up as
    // "snippet.py". The result still has to be a language the highlighter can handle.
    const std::optional<QString> language =
        languageForFile(QStringLiteral("snippet.") + word, QString());
    if (language && canHighlightLanguage(*language))
        return language;
    return std::nullopt;
}

// The depth must not be negative. Quotes add to it as well, so a list directly inside a top-level
// quote starts with "◦".
QString markdownBullet(int depth)
{
    static const QString bullets[] = {QStringLiteral("•"), QStringLiteral("◦"),
                                      QStringLiteral("▪")};
    return bullets[depth % 3];
}

// Turns an offset in the run into one in the laid-out text by adding the extra units of each image
// before it. The comparison is strict, so the offset of an image itself lands in front of its chip
// and the next one behind it.
int MarkdownTextItem::layoutOffset(int runOffset) const
{
    int shifted = runOffset;
    for (const auto &[at, extra] : shifts)
        if (at < runOffset)
            shifted += extra;
    return shifted;
}

QRectF MarkdownTextItem::bounds() const
{
    return layout->boundingRect().translated(origin);
}

// Answers the first part with the key, so when nested tables repeat a cell key, the one laid out
// first is found.
std::optional<QRectF> MarkdownBlockPicture::partRect(const QString &key) const
{
    for (const auto &[name, rect] : parts)
        if (name == key)
            return rect;
    return std::nullopt;
}

MarkdownBlockPicture layoutMarkdownBlock(const MarkdownBlock &block,
                                         const MarkdownLayoutInputs &inputs)
{
    MarkdownBlockPicture picture;
    MdLayout layout{picture, inputs};
    picture.height = layout.block(block, 0, 0, inputs.width, 0);
    // Only tables and code blocks raise the picture's width, so other kinds still have 0 here. The
    // tolerance of 0.5 keeps rounding from adding scroll room to a block that just fits. This test
    // must come before the width is raised to the column's.
    if (picture.width > inputs.width + 0.5)
        picture.height += kMarkdownSideScrollSpace * inputs.zoom;
    picture.width = std::max(picture.width, inputs.width);
    return picture;
}

// Counts characters instead of measuring them: at width 800 and zoom 1 a line is taken to hold 800
// / 7.5, about 106 units, so a paragraph of 250 units is guessed as 3 lines, 66 high. Empty lines
// count as one each, and code gets 40 more for its caption and padding.
double estimateMarkdownBlockHeight(const MarkdownBlock &block, double width, double zoom)
{
    const QString text = markdownBlockText(block);
    const double lineHeight = std::ceil(kMdBodySize * zoom * kMdLineFactor);
    const double perLine = std::max(20.0, width / (7.5 * zoom));
    double lines = 0;
    qsizetype lineLength = 0;
    for (const QChar unit : text) {
        if (unit == u'\n') {
            lines += std::max(1.0, std::ceil(double(lineLength) / perLine));
            lineLength = 0;
        } else {
            ++lineLength;
        }
    }
    lines += std::max(1.0, std::ceil(double(lineLength) / perLine));
    return std::max(lineHeight, lines * lineHeight) +
           (block.kind == MarkdownBlock::Kind::code ? 40 * zoom : 0);
}

// A continuation gets no space so that it joins the piece above without a seam. Code has no flag
// for this; a first line above 0 marks it.
double markdownBlockGap(const MarkdownBlock &block, double zoom)
{
    switch (block.kind) {
    case MarkdownBlock::Kind::paragraph:
        if (static_cast<const MarkdownParagraph &>(block).continued)
            return 0;
        break;
    case MarkdownBlock::Kind::list:
        if (static_cast<const MarkdownList &>(block).continued)
            return 0;
        break;
    case MarkdownBlock::Kind::table:
        if (static_cast<const MarkdownTable &>(block).continued)
            return 0;
        break;
    case MarkdownBlock::Kind::code:
        if (static_cast<const MarkdownCodeBlock &>(block).firstLine > 0)
            return 0;
        break;
    case MarkdownBlock::Kind::heading:
        return 22 * zoom;
    default:
        break;
    }
    return 12 * zoom;
}

} // namespace orvo
