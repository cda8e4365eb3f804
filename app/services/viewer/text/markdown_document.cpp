/*
 * Turns the bytes or text of a Markdown file into a list of display blocks with an outline, and
 * turns blocks back into plain text. parseMarkdownBytes checks sizes and decodes,
 * parseMarkdownDocument trims the text and has it parsed into an element tree, and
 * buildMarkdownDocument converts that tree. There BlockBuilder maps elements to blocks and uses
 * RunBuilder to flatten inline content into styled runs. appendChunks then cuts long top-level
 * blocks into pieces, and isRenderable judges the finished pieces, so the cutting has to come
 * first. The text functions at the end rely on the marks the cutting leaves to join pieces again.
 */
#include "services/viewer/text/markdown_document.h"

#include "core/text.h"
#include "services/viewer/package/parse_stop.h"
#include "services/viewer/text/code_document.h"
#include "services/viewer/text/markdown_tree.h"
#include "services/viewer/text/preview_text.h"

#include <algorithm>
#include <span>

namespace orvo {

namespace {

// Items per list piece: a list of 250 items becomes pieces of 100, 100 and 50.
constexpr int kListPiece = 100;
// Upper bound on cells per table piece; appendChunks divides it by the column count to get rows,
// so wide tables get shorter pieces.
constexpr int kTableCellsPerPiece = 2'000;
constexpr int kTableRowsMax = 100;
constexpr int kFencePieceLines = 200;
// Target size of a paragraph piece in UTF-16 units, with an image counted as one.
constexpr int kParagraphPiece = 4'000;
// How far past the target a cut may move to reach a space, so a paragraph piece holds at most
// 4,200 units.
constexpr int kParagraphBlankReach = 200;
// A single run longer than this makes the whole document fall back to its source. Top-level
// paragraphs are cut far below it, so it matters for headings, table cells, code pieces and text
// nested in lists or quotes.
constexpr int kRenderableRun = 40'000;
constexpr int kRenderableCodeLine = 10'000;
// Takes exactly one unit in a run's text for an image, so text offsets and the unit counts in
// splitMarkdownRun agree.
constexpr char16_t kObjectReplacement = 0xFFFC;

MarkdownRun emptyMarkdownRun()
{
    return MarkdownRun{};
}

// Flattens inline elements into a linear list of pieces. Style and link are passed down the
// recursion, so a piece carries the combined formatting of its ancestors and no nesting remains.
// finish moves the pieces out, so a builder serves for one run.
class RunBuilder {
public:
    void addNodes(const std::vector<MarkdownNode> &nodes, int style,
                  const std::optional<QString> &link)
    {
        for (const MarkdownNode &node : nodes)
            addNode(node, style, link);
    }

    // Takes pointers to nodes, for inline siblings that BlockBuilder collected without copying
    // them.
    template <typename Nodes> void addEach(const Nodes &nodes)
    {
        for (const MarkdownNode *node : nodes)
            addNode(*node, 0, std::nullopt);
    }

    MarkdownRun finish() { return MarkdownRun::fromPieces(std::move(m_pieces)); }

private:
    void addNode(const MarkdownNode &node, int style, const std::optional<QString> &link)
    {
        // Stops by throwing, which unwinds the whole parse, so no half-built document is returned.
        throwIfViewerParseStopped();
        if (node.isText) {
            // A line break in the source is a soft break and shows as a space; a hard break comes
            // from the br element below as a real newline.
            addText(QString(node.text).replace(u'\n', u' '), style, link);
            return;
        }
        // An input adds nothing here because list() reads a task item's checkbox itself. Code is
        // reduced to plain text, which drops styles and links inside it but keeps those around it.
        // A link replaces the one passed in, and unknown tags pass their children through with the
        // formatting unchanged.
        const QString &tag = node.tag;
        if (tag == u"br")
            addText(QStringLiteral("\n"), style, link);
        else if (tag == u"img")
            m_pieces.emplace_back(MarkdownImagePiece{node.attribute(QStringLiteral("alt")),
                                                     node.attribute(QStringLiteral("src"))});
        else if (tag == u"input")
            return;
        else if (tag == u"code")
            addText(markdownPlainText(node).replace(u'\n', u' '), style | MarkdownStyle::code,
                    link);
        // Bits, not sums: a strong inside a strong stays bold instead of turning italic.
        else if (tag == u"strong")
            addNodes(node.children, style | MarkdownStyle::bold, link);
        else if (tag == u"em")
            addNodes(node.children, style | MarkdownStyle::italic, link);
        else if (tag == u"del")
            addNodes(node.children, style | MarkdownStyle::strike, link);
        else if (tag == u"a")
            addNodes(node.children, style, node.attribute(QStringLiteral("href")));
        else
            addNodes(node.children, style, link);
    }

    void addText(const QString &text, int style, const std::optional<QString> &link)
    {
        if (text.isEmpty())
            return;
        // Neighbouring text with the same style and link grows the last piece instead of adding
        // one. Text, a soft break and more text thus stay one piece, while an image in between
        // starts a new one.
        if (!m_pieces.empty()) {
            if (auto *last = std::get_if<MarkdownTextPiece>(&m_pieces.back());
                last && last->style == style && last->href == link) {
                last->text += text;
                return;
            }
        }
        m_pieces.emplace_back(MarkdownTextPiece{text, style, link});
    }

    std::vector<MarkdownInline> m_pieces;
};

// Builds a run from an element's children, starting with no style and no link.
MarkdownRun runOf(const std::vector<MarkdownNode> &nodes)
{
    RunBuilder builder;
    builder.addNodes(nodes, 0, std::nullopt);
    return builder.finish();
}

// Converts elements to blocks recursively. Inline nodes between block elements are gathered and
// become a paragraph of their own, so loose text inside a list item or quote is kept in order.
class BlockBuilder {
public:
    // Depth serves just to tell the top level (1) from nested content: bare text at the top level
    // becomes a raw paragraph, while deeper down it is ordinary inline text. Callers that descend
    // must pass depth + 1, or nested text would turn raw.
    std::vector<MarkdownBlockPtr> blocks(std::span<const MarkdownNode> nodes, int depth)
    {
        std::vector<MarkdownBlockPtr> out;
        // Points into the caller's nodes, which must outlive this call; nothing is copied until
        // flush builds the run.
        std::vector<const MarkdownNode *> pending;
        for (const MarkdownNode &node : nodes) {
            throwIfViewerParseStopped();
            if (node.isText && depth == 1) {
                flush(pending, out);
                appendRawParagraph(node.text, out);
            } else if (!node.isText && isMarkdownBlockTag(node.tag)) {
                // The gathered inline nodes must go out before the block element, or they would
                // appear after it.
                flush(pending, out);
                element(node, depth, out);
            } else {
                pending.push_back(&node);
            }
        }
        flush(pending, out);
        return out;
    }

private:
    // Keeps the text as it stands, inner newlines and leading spaces included, and strips just the
    // newlines at both ends. Unlike text that goes through RunBuilder, its line breaks are not
    // turned into spaces.
    static void appendRawParagraph(const QString &text, std::vector<MarkdownBlockPtr> &out)
    {
        qsizetype start = 0;
        qsizetype end = text.size();
        while (start < end && text[start] == u'\n')
            ++start;
        while (end > start && text[end - 1] == u'\n')
            --end;
        const QString kept = text.mid(start, end - start);
        if (text::isBlank(kept))
            return;
        auto paragraph = std::make_shared<MarkdownParagraph>();
        paragraph->run = MarkdownRun::fromPieces({MarkdownTextPiece{kept, 0, std::nullopt}});
        paragraph->raw = true;
        out.push_back(std::move(paragraph));
    }

    // Turns the gathered inline nodes into one paragraph and empties the list. It is cleared even
    // when the run proves blank, so whitespace between two block elements yields no paragraph and
    // does not leak into the next one.
    static void flush(std::vector<const MarkdownNode *> &pending,
                      std::vector<MarkdownBlockPtr> &out)
    {
        if (pending.empty())
            return;
        RunBuilder builder;
        builder.addEach(pending);
        pending.clear();
        MarkdownRun run = builder.finish();
        if (text::isBlank(run.text))
            return;
        auto paragraph = std::make_shared<MarkdownParagraph>();
        paragraph->run = std::move(run);
        out.push_back(std::move(paragraph));
    }

    void element(const MarkdownNode &node, int depth, std::vector<MarkdownBlockPtr> &out)
    {
        const QString &tag = node.tag;
        // The digit test also keeps hr, which is two characters long as well, out of the heading
        // branch.
        if (tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6') {
            auto heading = std::make_shared<MarkdownHeadingBlock>();
            heading->level = tag[1].digitValue();
            heading->run = runOf(node.children);
            out.push_back(std::move(heading));
        } else if (tag == u"p") {
            // An explicit paragraph is added even when its run is empty, unlike the inline text
            // handled by flush.
            auto paragraph = std::make_shared<MarkdownParagraph>();
            paragraph->run = runOf(node.children);
            out.push_back(std::move(paragraph));
        } else if (tag == u"pre") {
            out.push_back(codeBlock(node));
        } else if (tag == u"blockquote") {
            auto quote = std::make_shared<MarkdownQuote>();
            quote->blocks = blocks(node.children, depth + 1);
            out.push_back(std::move(quote));
        } else if (tag == u"hr") {
            out.push_back(std::make_shared<MarkdownRule>());
        } else if (tag == u"ul" || tag == u"ol") {
            out.push_back(list(node, depth));
        } else if (tag == u"table") {
            // table() returns null for a table without header cells, and nothing is added then, so
            // the block list holds no null pointers.
            if (MarkdownBlockPtr built = table(node))
                out.push_back(std::move(built));
        } else {
            // A block tag without a type of its own vanishes, and its child blocks move up into
            // the parent's list.
            for (MarkdownBlockPtr &block : blocks(node.children, depth + 1))
                out.push_back(std::move(block));
        }
    }

    static MarkdownBlockPtr codeBlock(const MarkdownNode &node)
    {
        auto fence = std::make_shared<MarkdownFence>();
        fence->text = markdownPlainText(node);
        // Removes one newline that ends the last line; otherwise splitting "a\nb\n" into lines
        // would give three lines instead of two. Further blank lines at the end are kept.
        if (fence->text.endsWith(u'\n'))
            fence->text.chop(1);
        for (const MarkdownNode &child : node.children) {
            if (child.isText || child.tag != u"code")
                continue;
            // The info word follows the nine characters of the prefix: "language-cpp" gives "cpp".
            // With nothing after the prefix, info stays unset rather than empty.
            const QString cls = child.attribute(QStringLiteral("class"));
            if (!cls.startsWith(QStringLiteral("language-")))
                continue;
            const QString word = text::trimmed(QStringView(cls).mid(9));
            fence->info = word.isEmpty() ? std::nullopt : std::optional(word);
        }
        return std::make_shared<MarkdownCodeBlock>(std::move(fence));
    }

    MarkdownBlockPtr list(const MarkdownNode &node, int depth)
    {
        auto list = std::make_shared<MarkdownList>();
        list->ordered = node.tag == u"ol";
        bool numeric = false;
        // A missing or unreadable start attribute gives 1, while an explicit 0 is kept, which is
        // why the success flag is tested and not the value.
        const int start = node.attribute(QStringLiteral("start")).toInt(&numeric);
        list->start = numeric ? start : 1;
        for (const MarkdownNode &child : node.children) {
            if (child.isText || child.tag != u"li")
                continue;
            MarkdownListItem item;
            // A checkbox counts just as the first child of the item. It is then skipped, so the
            // item's blocks begin after it; without one, checked stays unset and the item is an
            // ordinary one.
            std::vector<MarkdownNode>::const_iterator first = child.children.begin();
            if (first != child.children.end() && !first->isText && first->tag == u"input" &&
                first->attribute(QStringLiteral("type")) == u"checkbox") {
                item.checked = first->attribute(QStringLiteral("checked")) == u"true";
                ++first;
            }
            item.blocks =
                blocks(std::span<const MarkdownNode>(first, child.children.end()), depth + 1);
            list->items.push_back(std::move(item));
        }
        return list;
    }

    // Fixes the column count from the header row and fits the other rows to it, so the header, the
    // alignments and the body rows have equal width.
    static MarkdownBlockPtr table(const MarkdownNode &node)
    {
        const MarkdownNode *header = nullptr;
        std::vector<const MarkdownNode *> body;
        for (const MarkdownNode &section : node.children) {
            if (section.isText)
                continue;
            for (const MarkdownNode &row : section.children) {
                if (row.isText || row.tag != u"tr")
                    continue;
                // The first row in the head section is the header; further head rows join the body
                // in document order.
                if (!header && section.tag == u"thead")
                    header = &row;
                else
                    body.push_back(&row);
            }
        }
        if (!header)
            return nullptr;
        std::vector<const MarkdownNode *> headerCells;
        for (const MarkdownNode &cell : header->children)
            if (!cell.isText)
                headerCells.push_back(&cell);
        if (headerCells.empty())
            return nullptr;
        auto table = std::make_shared<MarkdownTable>();
        // Columns beyond the limit are dropped but counted: 70 header cells give 64 columns and 6
        // omitted.
        const int columns = std::min(int(headerCells.size()), kMarkdownMaxColumns);
        table->omittedColumns = int(headerCells.size()) - columns;
        for (int c = 0; c < columns; ++c) {
            const QString align = headerCells[size_t(c)]->attribute(QStringLiteral("align"));
            table->aligns.push_back(align == u"left"     ? MarkdownAlign::left
                                    : align == u"center" ? MarkdownAlign::center
                                    : align == u"right"  ? MarkdownAlign::right
                                                         : MarkdownAlign::start);
        }
        table->header = rowCells(*header, columns);
        for (const MarkdownNode *row : body)
            table->rows.push_back(rowCells(*row, columns));
        return table;
    }

    // Returns exactly the given number of cells, cutting a long row and padding a short one with
    // empty runs, so code that walks the columns can index cells without checking the row's
    // length.
    static std::vector<MarkdownRun> rowCells(const MarkdownNode &row, int columns)
    {
        std::vector<MarkdownRun> cells;
        for (const MarkdownNode &cell : row.children) {
            if (int(cells.size()) == columns)
                break;
            if (!cell.isText)
                cells.push_back(runOf(cell.children));
        }
        while (int(cells.size()) < columns)
            cells.push_back(emptyMarkdownRun());
        return cells;
    }
};

// Cuts a run into runs of about kParagraphPiece units without losing or changing any text: the
// pieces joined in order give the original again. A text piece that crosses a cut is divided, and
// both parts keep its style and link.
std::vector<MarkdownRun> splitMarkdownRun(const MarkdownRun &run)
{
    std::vector<MarkdownRun> out;
    std::vector<MarkdownInline> current;
    // Units gathered in the current run. It is below kParagraphPiece whenever a new piece is
    // looked at, because close resets it as soon as the limit is reached, so room is at least 1
    // and the inner loop always advances.
    int count = 0;
    const auto close = [&] {
        out.push_back(MarkdownRun::fromPieces(std::move(current)));
        // The vector was moved from, so it is cleared to give it a known empty state before reuse.
        current.clear();
        count = 0;
    };
    for (const MarkdownInline &piece : run.pieces) {
        if (std::holds_alternative<MarkdownImagePiece>(piece)) {
            current.push_back(piece);
            if (++count >= kParagraphPiece)
                close();
            continue;
        }
        const auto &textPiece = std::get<MarkdownTextPiece>(piece);
        QString remaining = textPiece.text;
        while (!remaining.isEmpty()) {
            const int room = kParagraphPiece - count;
            if (remaining.size() <= room) {
                count += int(remaining.size());
                current.emplace_back(MarkdownTextPiece{remaining, textPiece.style, textPiece.href});
                if (count >= kParagraphPiece)
                    close();
                break;
            }
            // Prefers to cut just after a space at or past the limit. With 5,000 units left, room
            // for 4,000 and a space at index 4,050, the part is 4,051 units long and keeps the
            // space. With no space within reach the cut falls at the limit, or one unit later when
            // that would separate the two halves of a surrogate pair.
            qsizetype cut = room;
            const qsizetype blank = remaining.indexOf(u' ', cut);
            if (blank >= 0 && blank < cut + kParagraphBlankReach)
                cut = blank + 1;
            else if (remaining[cut].isLowSurrogate())
                cut += 1;
            current.emplace_back(
                MarkdownTextPiece{remaining.left(cut), textPiece.style, textPiece.href});
            close();
            remaining = remaining.mid(cut);
        }
    }
    if (!current.empty())
        close();
    return out;
}

// Appends a top-level block whole, or as several pieces when it is long. In the switch, break
// means it is short enough and is added at the end, while return means its pieces are already
// added. Headings, quotes and rules are not cut, nor is what lies inside list items.
void appendChunks(const MarkdownBlockPtr &block, std::vector<MarkdownBlockPtr> &out)
{
    switch (block->kind) {
    case MarkdownBlock::Kind::list: {
        const auto &list = static_cast<const MarkdownList &>(*block);
        if (list.items.size() <= size_t(kListPiece))
            break;
        for (size_t k = 0; k * kListPiece < list.items.size(); ++k) {
            auto piece = std::make_shared<MarkdownList>();
            piece->ordered = list.ordered;
            // Numbering runs on across pieces: an ordered list that starts at 5 has a second piece
            // starting at 105.
            piece->start = list.start + int(kListPiece * k);
            piece->continued = k > 0;
            const size_t end = std::min(list.items.size(), (k + 1) * kListPiece);
            piece->items.assign(list.items.begin() + long(k * kListPiece),
                                list.items.begin() + long(end));
            out.push_back(std::move(piece));
        }
        return;
    }
    case MarkdownBlock::Kind::table: {
        const auto &table = static_cast<const MarkdownTable &>(*block);
        const int columns = std::max(int(table.aligns.size()), 1);
        // With 3 columns, 2,000 / 3 is 666 and is capped at 100 rows; with 64 columns it is 31.
        // The minimum of one column above guards the division for a table without alignments.
        const int perPiece = std::clamp(kTableCellsPerPiece / columns, 1, kTableRowsMax);
        const size_t bodyRows = table.rows.size();
        // The header counts as a row here, as it does in the first piece below.
        if (size_t(perPiece) >= bodyRows + (table.header ? 1 : 0))
            break;
        size_t next = 0;
        bool first = true;
        while (first || next < bodyRows) {
            auto piece = std::make_shared<MarkdownTable>();
            piece->aligns = table.aligns;
            piece->omittedColumns = table.omittedColumns;
            piece->split = true;
            piece->continued = !first;
            size_t take = size_t(perPiece);
            if (first && table.header) {
                piece->header = table.header;
                // The header takes one row of the first piece. With 3 columns and 150 body rows,
                // the pieces hold the header with 99 rows, then 51 rows.
                take = size_t(std::max(perPiece - 1, 1));
            }
            const size_t end = std::min(bodyRows, next + take);
            piece->rows.assign(table.rows.begin() + long(next), table.rows.begin() + long(end));
            next = end;
            first = false;
            out.push_back(std::move(piece));
        }
        return;
    }
    case MarkdownBlock::Kind::code: {
        const auto &code = static_cast<const MarkdownCodeBlock &>(*block);
        // Pieces share the fence and differ in their lines: 450 lines give pieces with firstLine
        // 0, 200 and 400, and just the final one has last set. The newline between two pieces is
        // in neither, so markdownBlocksText puts it back.
        const QStringList lines = code.fence->text.split(u'\n');
        if (lines.size() <= kFencePieceLines)
            break;
        for (qsizetype first = 0; first < lines.size(); first += kFencePieceLines) {
            const qsizetype end = std::min(lines.size(), first + kFencePieceLines);
            out.push_back(std::make_shared<MarkdownCodeBlock>(
                code.fence, lines.mid(first, end - first).join(u'\n'), int(first),
                end == lines.size()));
        }
        return;
    }
    case MarkdownBlock::Kind::paragraph: {
        const auto &paragraph = static_cast<const MarkdownParagraph &>(*block);
        if (paragraph.run.text.size() <= kParagraphPiece)
            break;
        bool first = true;
        for (MarkdownRun &run : splitMarkdownRun(paragraph.run)) {
            auto piece = std::make_shared<MarkdownParagraph>();
            piece->run = std::move(run);
            piece->raw = paragraph.raw;
            piece->continued = !first;
            first = false;
            out.push_back(std::move(piece));
        }
        return;
    }
    default:
        break;
    }
    out.push_back(block);
}

// Checks line lengths in place, without splitting the text; a line of exactly the limit still
// passes.
bool fenceLinesFit(const QString &code)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype feed = code.indexOf(u'\n', start);
        const qsizetype end = feed < 0 ? code.size() : feed;
        if (end - start > kRenderableCodeLine)
            return false;
        if (feed < 0)
            return true;
        start = feed + 1;
    }
}

// Looks for code blocks nested in quotes and lists too, since those are not cut by appendChunks.
bool codePiecesFit(const MarkdownBlock &block)
{
    switch (block.kind) {
    case MarkdownBlock::Kind::code:
        return fenceLinesFit(static_cast<const MarkdownCodeBlock &>(block).code);
    case MarkdownBlock::Kind::quote:
        for (const MarkdownBlockPtr &inner : static_cast<const MarkdownQuote &>(block).blocks)
            if (!codePiecesFit(*inner))
                return false;
        return true;
    case MarkdownBlock::Kind::list:
        for (const MarkdownListItem &item : static_cast<const MarkdownList &>(block).items)
            for (const MarkdownBlockPtr &inner : item.blocks)
                if (!codePiecesFit(*inner))
                    return false;
        return true;
    default:
        return true;
    }
}

// Tests run sizes first, then the length of code lines. A code piece can fail the first test with
// short lines: 200 lines of 300 units make 60,199 units with their newlines.
bool isRenderable(const MarkdownBlock &block)
{
    for (const MarkdownRun *run : markdownBlockRuns(block))
        if (run->text.size() > kRenderableRun)
            return false;
    return codePiecesFit(block);
}

// Gives an outline title on one line. Image placeholders are removed, so a heading that holds just
// an image is called "Untitled".
QString headingTitle(const MarkdownRun &run)
{
    QString title = run.text;
    title.remove(QChar(kObjectReplacement));
    title = text::trimmed(text::collapseWhiteSpace(title));
    return title.isEmpty() ? QStringLiteral("Untitled") : title;
}

// Differs from the run's own text in its images, which appear as their label in brackets. Offsets
// into the two therefore do not match once an image occurs.
QString runPlainText(const MarkdownRun &run)
{
    QString text;
    for (const MarkdownInline &piece : run.pieces) {
        if (const auto *textPiece = std::get_if<MarkdownTextPiece>(&piece))
            text += textPiece->text;
        else
            text += u'[' + std::get<MarkdownImagePiece>(piece).label() + u']';
    }
    return text;
}

QString blockListText(const std::vector<MarkdownBlockPtr> &blocks, QChar separator)
{
    QStringList texts;
    for (const MarkdownBlockPtr &block : blocks)
        texts.push_back(markdownBlockText(*block));
    return texts.join(separator);
}

// Appends pointers into the block itself, so they are valid only as long as the block lives. The
// casts rely on kind, which each block type sets in its constructor and which is const.
void collectRuns(const MarkdownBlock &block, std::vector<const MarkdownRun *> &runs)
{
    switch (block.kind) {
    case MarkdownBlock::Kind::paragraph:
        runs.push_back(&static_cast<const MarkdownParagraph &>(block).run);
        break;
    case MarkdownBlock::Kind::heading:
        runs.push_back(&static_cast<const MarkdownHeadingBlock &>(block).run);
        break;
    case MarkdownBlock::Kind::code:
        runs.push_back(&static_cast<const MarkdownCodeBlock &>(block).run);
        break;
    case MarkdownBlock::Kind::table: {
        const auto &table = static_cast<const MarkdownTable &>(block);
        if (table.header)
            for (const MarkdownRun &cell : *table.header)
                runs.push_back(&cell);
        for (const auto &row : table.rows)
            for (const MarkdownRun &cell : row)
                runs.push_back(&cell);
        break;
    }
    case MarkdownBlock::Kind::list:
        for (const MarkdownListItem &item : static_cast<const MarkdownList &>(block).items)
            for (const MarkdownBlockPtr &inner : item.blocks)
                collectRuns(*inner, runs);
        break;
    case MarkdownBlock::Kind::quote:
        for (const MarkdownBlockPtr &inner : static_cast<const MarkdownQuote &>(block).blocks)
            collectRuns(*inner, runs);
        break;
    case MarkdownBlock::Kind::rule:
        break;
    }
}

} // namespace

QString MarkdownNotRendered::tooLargeMessage()
{
    return QStringLiteral("This Markdown file is too large to render, so its source is shown.");
}

QString MarkdownNotRendered::tooComplexMessage()
{
    return QStringLiteral("This Markdown file is too complex to render, so its source is shown.");
}

QString MarkdownImagePiece::label() const
{
    const QString trimmedAlt = text::trimmed(alt);
    if (!trimmedAlt.isEmpty())
        return trimmedAlt;
    // For the source "img/a.png?x=1" the query is cut off and the last segment gives "a.png".
    // Empty segments are skipped, so "a/b/" gives "b".
    QString source = src;
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (source[i] == u'?' || source[i] == u'#') {
            source.truncate(i);
            break;
        }
    }
    const QStringList segments = source.split(u'/', Qt::SkipEmptyParts);
    return segments.isEmpty() ? QStringLiteral("Image") : segments.last();
}

MarkdownRun MarkdownRun::fromPieces(std::vector<MarkdownInline> pieces)
{
    MarkdownRun run;
    run.pieces = std::move(pieces);
    for (const MarkdownInline &piece : run.pieces) {
        if (const auto *textPiece = std::get_if<MarkdownTextPiece>(&piece))
            run.text += textPiece->text;
        else
            run.text += QChar(kObjectReplacement);
    }
    return run;
}

// The fence is copied and not moved into the other constructor, because its text is read in the
// same argument list and the order of evaluation is not fixed.
MarkdownCodeBlock::MarkdownCodeBlock(std::shared_ptr<const MarkdownFence> fence)
    : MarkdownCodeBlock(fence, fence->text, 0, true)
{}

// The run reads the member code, not the moved-from parameter. This works because code is declared
// before run in the struct, and members are initialised in that order.
MarkdownCodeBlock::MarkdownCodeBlock(std::shared_ptr<const MarkdownFence> fenceIn, QString codeIn,
                                     int firstLineIn, bool lastIn)
    : MarkdownBlock(Kind::code), fence(std::move(fenceIn)), code(std::move(codeIn)),
      firstLine(firstLineIn), last(lastIn),
      run(MarkdownRun::fromPieces({MarkdownTextPiece{code, MarkdownStyle::code, std::nullopt}}))
{}

MarkdownDocument parseMarkdownDocument(const QString &text)
{
    // Lines over the limit are removed before parsing, so the parser does not work on text that
    // would not be shown. A shorter result is what marks the document as truncated.
    const QString kept = codeFirstLines(text);
    MarkdownDocument document = buildMarkdownDocument(parseMarkdownTree(kept));
    document.truncated = kept.size() < text.size();
    return document;
}

// Passes the top-level nodes on one at a time, so inline nodes that are neighbours there do not
// merge into one paragraph.
MarkdownDocument buildMarkdownDocument(const std::vector<MarkdownNode> &nodes)
{
    MarkdownDocument document;
    BlockBuilder builder;
    for (const MarkdownNode &node : nodes) {
        for (const MarkdownBlockPtr &block :
             builder.blocks(std::span<const MarkdownNode>(&node, 1), 1)) {
            if (block->kind == MarkdownBlock::Kind::heading) {
                const auto &heading = static_cast<const MarkdownHeadingBlock &>(*block);
                // The index is taken before the heading is appended. It counts pieces and not
                // source blocks, so it stays correct after a long block was cut. Headings inside
                // quotes or list items are not in the outline.
                document.headings.push_back(MarkdownHeading{
                    heading.level, headingTitle(heading.run), int(document.blocks.size())});
            }
            appendChunks(block, document.blocks);
        }
    }
    // One block that does not fit makes the whole document unrenderable, so the search ends at the
    // first.
    for (const MarkdownBlockPtr &block : document.blocks) {
        if (!isRenderable(*block)) {
            document.renderable = false;
            break;
        }
    }
    return document;
}

MarkdownDocument parseMarkdownBytes(const QByteArray &bytes)
{
    // Checked on the raw bytes before decoding, so an oversized file costs no decoding work.
    if (bytes.size() > kCodeDocumentMaxBytes)
        throw CodeDocumentRejected(CodeDocumentRejected::tooLargeMessage());
    std::optional<PreviewText> decoded = decodePreviewTextFor(bytes, QStringLiteral("source.md"));
    if (!decoded)
        throw CodeDocumentRejected(CodeDocumentRejected::notTextMessage());
    const QString text = previewDisplayText(decoded->text);
    // Lets go of the decoded text before the parse, since just the encoding note is still needed
    // from it.
    decoded->text.clear();
    // Measures the text to be shown in UTF-8, not the file's bytes, whose encoding may give a
    // different size.
    if (codeUtf8Length(text) > kMarkdownMaxUtf8)
        throw MarkdownNotRendered(MarkdownNotRendered::tooLargeMessage());
    MarkdownDocument document = parseMarkdownDocument(text);
    document.encodingNote = decoded->encodingNote;
    if (!document.renderable) {
        // Hands back the flags and the note without blocks or headings, so callers must check
        // renderable before treating an empty block list as an empty file.
        MarkdownDocument source;
        source.renderable = false;
        source.truncated = document.truncated;
        source.encodingNote = document.encodingNote;
        return source;
    }
    return document;
}

std::vector<const MarkdownRun *> markdownBlockRuns(const MarkdownBlock &block)
{
    std::vector<const MarkdownRun *> runs;
    collectRuns(block, runs);
    return runs;
}

// Gives content for copying, not Markdown source: heading marks, fences and quote signs are left
// out, while rules and list markers are written. Table cells are separated by tabs and rows by
// newlines.
QString markdownBlockText(const MarkdownBlock &block)
{
    switch (block.kind) {
    case MarkdownBlock::Kind::rule:
        return QStringLiteral("---");
    case MarkdownBlock::Kind::paragraph:
        return runPlainText(static_cast<const MarkdownParagraph &>(block).run);
    case MarkdownBlock::Kind::heading:
        return runPlainText(static_cast<const MarkdownHeadingBlock &>(block).run);
    case MarkdownBlock::Kind::code:
        return static_cast<const MarkdownCodeBlock &>(block).code;
    case MarkdownBlock::Kind::quote:
        return blockListText(static_cast<const MarkdownQuote &>(block).blocks, u'\n');
    case MarkdownBlock::Kind::table: {
        const auto &table = static_cast<const MarkdownTable &>(block);
        QStringList rows;
        const auto rowText = [](const std::vector<MarkdownRun> &cells) {
            QStringList texts;
            for (const MarkdownRun &cell : cells)
                texts.push_back(runPlainText(cell));
            return texts.join(u'\t');
        };
        if (table.header)
            rows.push_back(rowText(*table.header));
        for (const auto &row : table.rows)
            rows.push_back(rowText(row));
        return rows.join(u'\n');
    }
    case MarkdownBlock::Kind::list: {
        const auto &list = static_cast<const MarkdownList &>(block);
        QStringList entries;
        for (size_t i = 0; i < list.items.size(); ++i) {
            const MarkdownListItem &item = list.items[i];
            QString prefix;
            // A task item shows its box even in an ordered list, where it takes the place of the
            // number. The number is otherwise start plus position, so a list from 3 reads "3. "
            // and "4. ", and it is added in 64 bits.
            if (item.checked)
                prefix = *item.checked ? QStringLiteral("[x] ") : QStringLiteral("[ ] ");
            else if (list.ordered)
                prefix = QString::number(list.start + qint64(i)) + QStringLiteral(". ");
            else
                prefix = QStringLiteral("- ");
            entries.push_back(prefix + blockListText(item.blocks, u'\n'));
        }
        return entries.join(u'\n');
    }
    }
    return {};
}

// Joins blocks so that the pieces made by appendChunks read as the block they came from. The
// separator depends on the later block, and the first one gets none, even when it is itself a
// continuation.
QString markdownBlocksText(const std::vector<MarkdownBlockPtr> &blocks)
{
    QString text;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const MarkdownBlock &block = *blocks[i];
        if (i > 0) {
            bool single = false;
            bool none = false;
            switch (block.kind) {
            case MarkdownBlock::Kind::paragraph:
                // Nothing goes between paragraph pieces, because the space at a cut stays at the
                // end of the earlier piece and a cut can also fall inside a word.
                none = static_cast<const MarkdownParagraph &>(block).continued;
                break;
            case MarkdownBlock::Kind::code:
                // Later pieces of code, lists and tables need one newline to restore the line end
                // lost in the cut; separate blocks get an empty line between them.
                single = static_cast<const MarkdownCodeBlock &>(block).firstLine > 0;
                break;
            case MarkdownBlock::Kind::list:
                single = static_cast<const MarkdownList &>(block).continued;
                break;
            case MarkdownBlock::Kind::table:
                single = static_cast<const MarkdownTable &>(block).continued;
                break;
            default:
                break;
            }
            if (!none)
                text += single ? QStringLiteral("\n") : QStringLiteral("\n\n");
        }
        text += markdownBlockText(block);
    }
    return text;
}

QString markdownAlignName(MarkdownAlign align)
{
    switch (align) {
    case MarkdownAlign::start:
        return QStringLiteral("MarkdownAlign.start");
    case MarkdownAlign::left:
        return QStringLiteral("MarkdownAlign.left");
    case MarkdownAlign::center:
        return QStringLiteral("MarkdownAlign.center");
    case MarkdownAlign::right:
        return QStringLiteral("MarkdownAlign.right");
    }
    // Reached just for a value outside the four enumerators, as the switch has no default.
    return {};
}

} // namespace orvo
