/*
 * Turns Markdown text into a tree of HTML-like elements: cmark-gfm parses the text, then an
 * adapter walks cmark's tree and builds MarkdownNode values. The walk is a loop over an explicit
 * stack of open elements, so deep nesting in the input does not use up the call stack. Entering a
 * node either appends a finished piece or opens a frame; leaving it closes the frame and hands its
 * element to the parent, a table section or the footnote list. Elements with content at the depth
 * limit shrink to their plain text, which keeps the result shallow enough for recursive readers.
 */
#include "services/viewer/text/markdown_tree.h"

#include "services/viewer/package/parse_stop.h"
#include "services/viewer/text/markdown_document.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QSet>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace orvo {

namespace {

// cmark answers null for a property that a node does not have; that becomes a null string here.
QString fromCmark(const char *utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

// Extension node types get their values at registration, so they cannot be case labels; the type
// name identifies them instead.
bool isCmarkType(cmark_node *node, const char *typeString)
{
    const char *name = cmark_node_get_type_string(node);
    return name && std::strcmp(name, typeString) == 0;
}

MarkdownNode markdownText(QString text)
{
    MarkdownNode node;
    node.isText = true;
    node.text = std::move(text);
    return node;
}

MarkdownNode markdownElement(const char *tag)
{
    MarkdownNode node;
    node.tag = QString::fromLatin1(tag);
    return node;
}

// A paragraph of a tight list's item comes as its inline children, as HTML renders it.
bool isTightParagraph(cmark_node *node)
{
    if (cmark_node_get_type(node) != CMARK_NODE_PARAGRAPH)
        return false;
    cmark_node *item = cmark_node_parent(node);
    if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM)
        return false;
    // Tightness is stored on the list, two levels above the paragraph.
    cmark_node *list = cmark_node_parent(item);
    return list && cmark_node_get_list_tight(list) != 0;
}

QString footnoteReferenceText(cmark_node *node)
{
    // A reference whose literal is 1 reads as [1].
    return u'[' + fromCmark(cmark_node_get_literal(node)) + u']';
}

// The text that a leaf of cmark's tree contributes to the plain text of its element.
QString cmarkLeafText(cmark_node *node)
{
    switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_CODE_BLOCK:
        return fromCmark(cmark_node_get_literal(node));
    case CMARK_NODE_SOFTBREAK:
        return QStringLiteral("\n");
    case CMARK_NODE_FOOTNOTE_REFERENCE:
        return footnoteReferenceText(node);
    // Containers have no text of their own; cmarkPlainText reaches their children itself.
    default:
        return {};
    }
}

// Plain text of a whole subtree of cmark's tree, walked without recursion.
QString cmarkPlainText(cmark_node *top)
{
    QString text;
    cmark_node *node = cmark_node_first_child(top);
    while (node) {
        throwIfViewerParseStopped();
        text += cmarkLeafText(node);
        if (cmark_node_type(cmark_node_get_type(node)) != CMARK_NODE_CODE_BLOCK &&
            cmark_node_first_child(node)) {
            node = cmark_node_first_child(node);
            continue;
        }
        // Climbs to the nearest ancestor with a next sibling, and stops at top so that the walk
        // does not run on into top's own siblings. For a paragraph "a *b* c", the walk goes from b
        // up to the emphasis and on to the last text.
        while (node && node != top && !cmark_node_next(node))
            node = cmark_node_parent(node);
        node = node && node != top ? cmark_node_next(node) : nullptr;
    }
    return text;
}

// Builds the element tree in one pass. The bottom frame stands for the document at depth 0 and
// stays on the stack throughout; each frame above it is a node whose children are still being
// walked. The cmark tree is borrowed, not owned, and must outlive the run. run() moves the results
// out, so an adapter serves for one run.
class CmarkTreeAdapter {
public:
    explicit CmarkTreeAdapter(cmark_node *root) : m_root(root) { m_stack.push_back(Frame{}); }

    std::vector<MarkdownNode> run()
    {
        cmark_node *node = cmark_node_first_child(m_root);
        while (node) {
            throwIfViewerParseStopped();
            // True when enter() opened a frame for this node; exactly those nodes need a matching
            // leave().
            bool descended = enter(node);
            if (descended) {
                if (cmark_node *child = cmark_node_first_child(node)) {
                    node = child;
                    continue;
                }
            }
            // Finishes the node and moves to its next sibling, or climbs until an ancestor has
            // one. For a quote holding one paragraph with one text, the text is appended, then the
            // climb closes the paragraph and the quote before it reaches the root.
            while (true) {
                if (descended)
                    leave();
                if (cmark_node *next = cmark_node_next(node)) {
                    node = next;
                    break;
                }
                node = cmark_node_parent(node);
                // Ends before leave() could run for the root, so the document frame is still there
                // to read below.
                if (!node || node == m_root) {
                    node = nullptr;
                    break;
                }
                // The parent was descended into, so it has an open frame, which the next pass
                // closes.
                descended = true;
            }
        }
        std::vector<MarkdownNode> top = std::move(m_stack.front().node.children);
        // Footnotes come last, in the order the walk met them, whatever their place in the source.
        if (!m_footnotes.empty()) {
            MarkdownNode list = markdownElement("ol");
            list.children = std::move(m_footnotes);
            MarkdownNode section = markdownElement("section");
            section.attributes.emplace_back(QStringLiteral("class"), QStringLiteral("footnotes"));
            section.children.push_back(std::move(list));
            top.push_back(std::move(section));
        }
        return top;
    }

private:
    // Tells leave() where a finished frame goes: child into the frame below; transparent drops the
    // element and passes on its children; footnote into m_footnotes; tableRow into a thead or
    // tbody of the table below.
    enum class Placement { child, transparent, footnote, tableRow };

    struct Frame {
        MarkdownNode node;
        Placement placement = Placement::child;
        int depth = 0; // element depth of `node`; top-level elements are at 1
    };

    // Transparent frames repeat the depth of the frame below them, so their children count as if
    // the frame were not there.
    int childDepth() const { return m_stack.back().depth + 1; }

    void append(MarkdownNode node) { m_stack.back().node.children.push_back(std::move(node)); }

    // Appends a leaf, or pushes a frame and answers true to walk the node's children.
    bool enter(cmark_node *node)
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_FOOTNOTE_REFERENCE:
            // Raw HTML in the source stays literal text, so its tags do not become elements of the
            // tree.
            append(markdownText(cmarkLeafText(node)));
            return false;
        case CMARK_NODE_LINEBREAK:
            append(markdownElement("br"));
            return false;
        case CMARK_NODE_THEMATIC_BREAK:
            append(markdownElement("hr"));
            return false;
        case CMARK_NODE_CODE: {
            MarkdownNode code = markdownElement("code");
            code.children.push_back(markdownText(cmarkLeafText(node)));
            append(std::move(code));
            return false;
        }
        case CMARK_NODE_CODE_BLOCK:
            appendCodeBlock(node);
            return false;
        case CMARK_NODE_IMAGE: {
            MarkdownNode image = markdownElement("img");
            image.attributes.emplace_back(QStringLiteral("src"),
                                          fromCmark(cmark_node_get_url(node)));
            // The image's children are its description; they are flattened here and not walked, so
            // "a *b*" gives the alt text "a b".
            image.attributes.emplace_back(QStringLiteral("alt"), cmarkPlainText(node));
            append(std::move(image));
            return false;
        }
        case CMARK_NODE_PARAGRAPH:
            if (isTightParagraph(node))
                return push(node, MarkdownNode(), Placement::transparent);
            return push(node, markdownElement("p"));
        case CMARK_NODE_HEADING:
            // The temporary byte array lives until the end of the whole expression, so its pointer
            // is still valid while markdownElement copies the tag.
            return push(node, markdownElement(
                                  QByteArray("h" + QByteArray::number(qBound(
                                                       1, cmark_node_get_heading_level(node), 6)))
                                      .constData()));
        case CMARK_NODE_BLOCK_QUOTE:
            return push(node, markdownElement("blockquote"));
        case CMARK_NODE_LIST: {
            const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            MarkdownNode list = markdownElement(ordered ? "ol" : "ul");
            if (ordered)
                list.attributes.emplace_back(QStringLiteral("start"),
                                             QString::number(cmark_node_get_list_start(node)));
            return push(node, std::move(list));
        }
        case CMARK_NODE_ITEM: {
            MarkdownNode item = markdownElement("li");
            // A task item still has cmark's ordinary item type; only its type name differs. The
            // checkbox is added before the children are walked, so it comes first in the item.
            if (isCmarkType(node, "tasklist")) {
                MarkdownNode box = markdownElement("input");
                box.attributes.emplace_back(QStringLiteral("type"), QStringLiteral("checkbox"));
                if (cmark_gfm_extensions_get_tasklist_item_checked(node))
                    box.attributes.emplace_back(QStringLiteral("checked"), QStringLiteral("true"));
                item.children.push_back(std::move(box));
            }
            return push(node, std::move(item));
        }
        case CMARK_NODE_FOOTNOTE_DEFINITION:
            // A stack of one means that only the document frame is open. A definition met inside
            // another element stays in place as an ordinary li.
            if (m_stack.size() == 1) {
                // section (1) > ol (2) > li (3), gathered at the end of the document.
                Frame frame{markdownElement("li"), Placement::footnote, 3};
                m_stack.push_back(std::move(frame));
                return true;
            }
            return push(node, markdownElement("li"));
        case CMARK_NODE_EMPH:
            return push(node, markdownElement("em"));
        case CMARK_NODE_STRONG:
            return push(node, markdownElement("strong"));
        case CMARK_NODE_LINK: {
            MarkdownNode link = markdownElement("a");
            link.attributes.emplace_back(QStringLiteral("href"),
                                         fromCmark(cmark_node_get_url(node)));
            return push(node, std::move(link));
        }
        default:
            // Node types that come from extensions are told apart by name.
            return enterExtension(node);
        }
    }

    bool enterExtension(cmark_node *node)
    {
        if (isCmarkType(node, "table"))
            return push(node, markdownElement("table"));
        if (isCmarkType(node, "table_header") || isCmarkType(node, "table_row")) {
            // The header attribute is an internal marker: the row's cells and appendRow read it,
            // and it is removed before the row joins the tree.
            MarkdownNode row = markdownElement("tr");
            if (isCmarkType(node, "table_header"))
                row.attributes.emplace_back(QStringLiteral("header"), QStringLiteral("true"));
            // table > thead or tbody > tr
            Frame frame{std::move(row), Placement::tableRow, m_stack.back().depth + 2};
            // The row counts two levels below its table because appendRow puts a section between
            // them: a table at depth 1 has rows at 3. At the limit, the row becomes a single p
            // with the text of its cells, placed directly in the table without a section.
            if (frame.depth >= kMarkdownMaxDepth) {
                frame.node = collapsed(node, std::move(frame.node));
                frame.node.attributes.clear();
                append(std::move(frame.node));
                return false;
            }
            m_stack.push_back(std::move(frame));
            return true;
        }
        if (isCmarkType(node, "table_cell")) {
            // The row is the top frame while its cells are entered, so its marker separates th
            // from td.
            const bool header = m_stack.back().node.hasAttribute(QStringLiteral("header"));
            MarkdownNode cell = markdownElement(header ? "th" : "td");
            if (header)
                cell.attributes.emplace_back(QStringLiteral("align"), cellAlign(node));
            return push(node, std::move(cell));
        }
        if (isCmarkType(node, "strikethrough"))
            return push(node, markdownElement("del"));
        // An unknown extension node loses its element but keeps its children.
        return push(node, MarkdownNode(), Placement::transparent);
    }

    QString cellAlign(cmark_node *cell) const
    {
        cmark_node *row = cmark_node_parent(cell);
        cmark_node *table = row ? cmark_node_parent(row) : nullptr;
        if (!table)
            return {};
        // cmark keeps alignment per column on the table, so the cell's column is found by counting
        // the cells before it. The third cell has index 2 and reads the third letter; an 'r' there
        // gives "right".
        int index = 0;
        for (cmark_node *before = cmark_node_previous(cell); before;
             before = cmark_node_previous(before))
            ++index;
        // Keeps the index inside the alignment array, which has one entry per column.
        if (index >= int(cmark_gfm_extensions_get_table_columns(table)))
            return {};
        const uint8_t *aligns = cmark_gfm_extensions_get_table_alignments(table);
        switch (aligns ? aligns[index] : 0) {
        case 'l':
            return QStringLiteral("left");
        case 'c':
            return QStringLiteral("center");
        case 'r':
            return QStringLiteral("right");
        default:
            return {};
        }
    }

    void appendCodeBlock(cmark_node *node)
    {
        const QString literal = fromCmark(cmark_node_get_literal(node));
        MarkdownNode pre = markdownElement("pre");
        // A code block normally takes two levels, pre and code. At the limit there is room for
        // one, so it becomes a p that holds the literal text and loses its language.
        if (childDepth() >= kMarkdownMaxDepth) {
            pre.tag = QStringLiteral("p");
            pre.children.push_back(markdownText(literal));
            append(std::move(pre));
            return;
        }
        MarkdownNode code = markdownElement("code");
        const QString info = fromCmark(cmark_node_get_fence_info(node)).trimmed();
        // Only the first word of the fence info names the language: "cpp title=x" gives the class
        // "language-cpp". A block without info gets no class.
        const QString word = info.section(u' ', 0, 0, QString::SectionSkipEmpty);
        if (!word.isEmpty())
            code.attributes.emplace_back(QStringLiteral("class"),
                                         QStringLiteral("language-") + word);
        code.children.push_back(markdownText(literal));
        pre.children.push_back(std::move(code));
        append(std::move(pre));
    }

    // An element at the depth limit keeps its tag only as li or an inline tag; its content is
    // its plain text.
    MarkdownNode collapsed(cmark_node *node, MarkdownNode element) const
    {
        // Children that the element already has, such as a task item's checkbox, are dropped,
        // because the replacement holds one text node.
        MarkdownNode replacement;
        if (element.tag == u"li")
            replacement.tag = element.tag;
        else if (isMarkdownBlockTag(element.tag))
            replacement.tag = QStringLiteral("p");
        else {
            // A link keeps its href this way, and a header cell its alignment.
            replacement.tag = element.tag;
            replacement.attributes = std::move(element.attributes);
        }
        replacement.children.push_back(markdownText(cmarkPlainText(node)));
        return replacement;
    }

    bool push(cmark_node *node, MarkdownNode element, Placement placement = Placement::child)
    {
        // Adds no level to the result, so the depth limit does not apply.
        if (placement == Placement::transparent) {
            m_stack.push_back(Frame{std::move(element), placement, m_stack.back().depth});
            return true;
        }
        const int depth = childDepth();
        // An element without children passes even at the limit, since nothing goes below it. With
        // a limit of 16, an em at depth 16 with content is collapsed to an em with one text node
        // at level 17.
        if (depth >= kMarkdownMaxDepth && cmark_node_first_child(node)) {
            append(collapsed(node, std::move(element)));
            return false;
        }
        m_stack.push_back(Frame{std::move(element), placement, depth});
        return true;
    }

    void leave()
    {
        // The frame must be off the stack before its element is placed, because append() and
        // appendRow() write to the top frame, which then is the parent.
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        switch (frame.placement) {
        case Placement::child:
            append(std::move(frame.node));
            break;
        case Placement::transparent:
            for (MarkdownNode &child : frame.node.children)
                append(std::move(child));
            break;
        case Placement::footnote:
            m_footnotes.push_back(std::move(frame.node));
            break;
        case Placement::tableRow:
            appendRow(std::move(frame.node));
            break;
        }
    }

    // Expects the table to be the top frame. Neighbouring rows of one kind share a section, so a
    // header row and two body rows give one thead with one tr and one tbody with two.
    void appendRow(MarkdownNode row)
    {
        const bool header = row.hasAttribute(QStringLiteral("header"));
        row.attributes.clear();
        std::vector<MarkdownNode> &sections = m_stack.back().node.children;
        const char *sectionTag = header ? "thead" : "tbody";
        if (sections.empty() || sections.back().tag != QLatin1String(sectionTag))
            sections.push_back(markdownElement(sectionTag));
        sections.back().children.push_back(std::move(row));
    }

    cmark_node *m_root;
    std::vector<Frame> m_stack;
    std::vector<MarkdownNode> m_footnotes;
};

// These deleters let unique_ptr free cmark's objects on every way out, including the exceptions
// thrown during the walk.
struct CmarkParserDeleter {
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};
struct CmarkNodeDeleter {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};

} // namespace

// The first match wins. A missing attribute and an empty one look alike here; hasAttribute tells
// them apart.
QString MarkdownNode::attribute(const QString &name) const
{
    for (const auto &[key, value] : attributes)
        if (key == name)
            return value;
    return {};
}

bool MarkdownNode::hasAttribute(const QString &name) const
{
    for (const auto &attribute : attributes)
        if (attribute.first == name)
            return true;
    return false;
}

// Table cells, th and td, do not count as blocks, and collapsed() therefore keeps their tags.
bool isMarkdownBlockTag(const QString &tag)
{
    static const QSet<QString> blockTags = {
        "p",          "h1",  "h2", "h3",    "h4",    "h5",    "h6", "ul",      "ol", "li",
        "blockquote", "pre", "hr", "table", "thead", "tbody", "tr", "section", "div"};
    return blockTags.contains(tag);
}

QString markdownPlainText(const MarkdownNode &node)
{
    if (node.isText)
        return node.text;
    if (node.tag == u"img")
        return node.attribute(QStringLiteral("alt"));
    QString text;
    // The recursion is bounded for trees from parseMarkdownTree; a tree built in another way needs
    // a depth limit of its own.
    for (const MarkdownNode &child : node.children)
        text += markdownPlainText(child);
    return text;
}

std::vector<MarkdownNode> parseMarkdownTree(const QString &text)
{
    // Registration must come first, or the lookups by name below find nothing.
    cmark_gfm_core_extensions_ensure_registered();
    const std::unique_ptr<cmark_parser, CmarkParserDeleter> parser(
        cmark_parser_new(CMARK_OPT_FOOTNOTES));
    if (!parser)
        throw std::bad_alloc();
    // Extensions must be attached before any text is fed, since they take part in the parsing.
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist"}) {
        cmark_syntax_extension *extension = cmark_find_syntax_extension(name);
        if (!extension || !cmark_parser_attach_syntax_extension(parser.get(), extension))
            throw std::runtime_error("cmark-gfm extension missing");
    }
    const QByteArray utf8 = text.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    // The finished tree belongs to the caller, not to the parser, so it has its own owner.
    const std::unique_ptr<cmark_node, CmarkNodeDeleter> root(cmark_parser_finish(parser.get()));
    if (!root)
        throw std::bad_alloc();
    // cmark does not check the stop flag while it parses, so a stop requested during that time is
    // noticed here.
    throwIfViewerParseStopped();
    // The nodes hold their own copies of the strings, so cmark's tree can be freed on return.
    return CmarkTreeAdapter(root.get()).run();
}

} // namespace orvo
