/*
 * Builds an immutable tree of nodes from one XML part in a single pass over a budgeted event
 * stream, then answers lookups on it by local name. Start events push a builder on a stack of open
 * elements, and end events pop it, turn it into a node and leave that node on a second stack until
 * its parent closes. Names go into one pool that the tree's nodes share, with attributes holding
 * ids into it. Namespace declarations, text outside `t` elements and markup-compatibility wrappers
 * below the root do not reach the tree.
 */
#include "services/viewer/slides/slide_xml.h"

#include <QHashFunctions>

#include <unordered_map>
#include <unordered_set>

namespace orvo {

namespace {

// Being transparent, the hash and the equality below let the maps be searched with a QStringView,
// so a QString is built only for a new entry. Both overloads must hash equal text alike, hence the
// conversion to a view in the second.
struct SlideXmlNameHash {
    using is_transparent = void;
    std::size_t operator()(QStringView name) const { return qHash(name); }
    std::size_t operator()(const QString &name) const { return qHash(QStringView(name)); }
};

struct SlideXmlNameEqual {
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const { return a == b; }
};

// Element and attribute names recur thousands of times in a part; each distinct one is stored
// once in the part's pool. Short attribute values ("0", "en-US", "1800") recur as much and share
// one string each; longer ones are mostly unique and are not worth the lookup.
class SlideXmlNames {
public:
    static constexpr qsizetype sharedValueLength = 16;

    // The empty string is interned first and so gets id 0, which findAttribute relies on: a prefix
    // id of 0 means the attribute has no prefix.
    SlideXmlNames() : m_pool(std::make_shared<std::vector<QString>>()) { intern(QStringView()); }

    std::uint32_t intern(QStringView name)
    {
        const auto found = m_index.find(name);
        if (found != m_index.end())
            return found->second;
        // An id is the name's index in the pool. Entries are only ever appended, so ids already
        // held by attributes stay valid as the pool grows.
        const auto id = std::uint32_t(m_pool->size());
        m_pool->push_back(name.toString());
        m_index.emplace(m_pool->back(), id);
        return id;
    }

    QString value(QStringView text)
    {
        if (text.size() > sharedValueLength)
            return text.toString();
        const auto found = m_values.find(text);
        if (found != m_values.end())
            return *found;
        return *m_values.insert(text.toString()).first;
    }

    const std::shared_ptr<std::vector<QString>> &pool() const { return m_pool; }

private:
    std::shared_ptr<std::vector<QString>> m_pool;
    std::unordered_map<QString, std::uint32_t, SlideXmlNameHash, SlideXmlNameEqual> m_index;
    std::unordered_set<QString, SlideXmlNameHash, SlideXmlNameEqual> m_values;
};

// One empty list serves every childless node, so leaves allocate nothing. The constructor also
// puts it in place of a null list, which lets the lookups dereference the children unchecked.
const FrozenOfficeList<SlideXmlNode> &slideXmlNoChildren()
{
    static const FrozenOfficeList<SlideXmlNode> none =
        std::make_shared<const std::vector<SlideXmlNode>>();
    return none;
}

// An open element; its finished children wait on the parse's one stack of pending nodes from
// `firstChild` on, so that each child list is allocated once at its final size.
struct SlideXmlBuilder {
    std::uint32_t name = 0;
    std::vector<SlideXmlNode::Attribute> attributes;
    std::size_t firstChild = 0;
    QString text;
    bool keepsText = false;
};

// What a markup-compatibility block stands for in its parent: the children of its first
// Fallback, else of its first Choice, else nothing.
const SlideXmlNode *slideXmlAlternative(const SlideXmlNode &block)
{
    if (const SlideXmlNode *fallback = block.child(u"Fallback"))
        return fallback;
    return block.child(u"Choice");
}

SlideXmlBuilder slideXmlStart(const BoundedXmlEvents &events, SlideXmlNames &names,
                              std::size_t firstChild)
{
    SlideXmlBuilder builder;
    builder.name = names.intern(events.localName());
    // Only elements with the local name "t" collect text, whatever their prefix; the whitespace
    // that indents other elements is dropped with the rest of their text.
    builder.keepsText = events.localName() == u"t";
    builder.firstChild = firstChild;
    const QXmlStreamAttributes attributes = events.attributes();
    builder.attributes.reserve(attributes.size());
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView qualified = attribute.qualifiedName();
        const qsizetype colon = qualified.indexOf(u':');
        SlideXmlNode::Attribute triple;
        // A colon at position 0 does not make a prefix, so such a name is kept whole. For "r:id"
        // the prefix is "r" and the name "id"; "xmlns:r" and plain "xmlns" are declarations and
        // are skipped.
        if (colon >= 1) {
            if (qualified.first(colon) == u"xmlns")
                continue;
            triple.prefix = names.intern(qualified.first(colon));
            triple.name = names.intern(qualified.sliced(colon + 1));
        } else {
            if (qualified == u"xmlns")
                continue;
            triple.name = names.intern(qualified);
        }
        triple.value = names.value(attribute.value());
        builder.attributes.push_back(std::move(triple));
    }
    return builder;
}

} // namespace

// The name is looked up through m_names because the `names` parameter has been moved from by then;
// this needs m_names to be declared before m_name in the class. `name` must be an id from that
// same pool.
SlideXmlNode::SlideXmlNode(SlideXmlNamePool names, std::uint32_t name,
                           FrozenOfficeList<SlideXmlNode> children, QString text,
                           std::vector<Attribute> attributes)
    : m_names(std::move(names)), m_name((*m_names)[name]),
      m_children(children ? std::move(children) : slideXmlNoChildren()), m_text(std::move(text)),
      m_attributes(std::move(attributes))
{}

SlideXmlNode SlideXmlNode::parse(QString text, const XmlBudget &budget,
                                 const std::function<void(std::int64_t)> &onEvents)
{
    std::int64_t events = 0;
    SlideXmlNames names;
    const SlideXmlNamePool pool = names.pool();
    std::vector<SlideXmlBuilder> open;
    std::vector<SlideXmlNode> pending;
    std::optional<SlideXmlNode> root;

    // Everything on `pending` from the builder's firstChild on is its children. For
    // <a><b/><c><d/></c></a>, c opens with firstChild 1 when only b is waiting; d makes the stack
    // [b, d]; closing c takes d and leaves [b, c], and a, with firstChild 0, then takes both.
    const auto close = [&](SlideXmlBuilder builder) {
        FrozenOfficeList<SlideXmlNode> children = slideXmlNoChildren();
        if (pending.size() > builder.firstChild) {
            const auto first = pending.begin() + std::ptrdiff_t(builder.firstChild);
            children = std::make_shared<const std::vector<SlideXmlNode>>(
                std::make_move_iterator(first), std::make_move_iterator(pending.end()));
            // The moved-from children must go before the node itself is pushed, so that it lands
            // where its first child stood, right after its earlier siblings.
            pending.erase(first, pending.end());
        }
        SlideXmlNode node(pool, builder.name, std::move(children), std::move(builder.text),
                          std::move(builder.attributes));
        // With no open element left, this node is the root. It is kept as it is, even if it is an
        // AlternateContent.
        if (open.empty()) {
            if (!root)
                root.emplace(std::move(node));
            return;
        }
        if (node.name() != u"AlternateContent") {
            pending.push_back(std::move(node));
            return;
        }
        // The chosen branch's children are copied into the parent's run of pending nodes, in the
        // block's place, so lookups see them as ordinary children. Blocks nested inside have
        // closed earlier and are already replaced. A block with neither branch vanishes.
        if (const SlideXmlNode *alternative = slideXmlAlternative(node))
            pending.insert(pending.end(), alternative->children().begin(),
                           alternative->children().end());
    };

    try {
        BoundedXmlEvents stream(std::move(text), budget);
        while (stream.next()) {
            ++events;
            switch (stream.kind()) {
            case XmlEventKind::startElement: {
                SlideXmlBuilder builder = slideXmlStart(stream, names, pending.size());
                // A self-closing element is finished at its start event and never enters `open`.
                if (stream.isSelfClosing())
                    close(std::move(builder));
                else
                    open.push_back(std::move(builder));
                break;
            }
            case XmlEventKind::endElement: {
                SlideXmlBuilder builder = std::move(open.back());
                // The element has to leave `open` before close runs, since close takes an empty
                // stack as the sign of the root.
                open.pop_back();
                close(std::move(builder));
                break;
            }
            // Text may arrive in several pieces, with CDATA among them, so it is appended. It goes
            // to the innermost open element only.
            case XmlEventKind::text:
            case XmlEventKind::cdata:
                if (!open.empty() && open.back().keepsText && !stream.text().isEmpty())
                    open.back().text.append(stream.text());
                break;
            default:
                break;
            }
        }
    } catch (...) {
        // The count is reported on failure too, so the caller learns how many events were read
        // before the error. The success call stands outside the try block, so an exception thrown
        // by onEvents there does not cause a second report.
        onEvents(events);
        throw;
    }
    onEvents(events);
    // A stream that ends without error but holds no element is rejected as malformed.
    if (!root)
        throw OfficePackageRejected(QStringLiteral("This Office package contains malformed XML."));
    return std::move(*root);
}

std::vector<SlideXmlAttribute> SlideXmlNode::rawAttributes() const
{
    std::vector<SlideXmlAttribute> attributes;
    attributes.reserve(m_attributes.size());
    for (const Attribute &attribute : m_attributes)
        attributes.push_back(
            {(*m_names)[attribute.prefix], (*m_names)[attribute.name], attribute.value});
    return attributes;
}

// Any prefix will do when `prefixed` is set; which one is not compared. On an element with
// id="256" and r:id="rId2", attr(u"id") gives "256" and relAttr(u"id") gives "rId2". The first
// match in document order wins.
const SlideXmlNode::Attribute *SlideXmlNode::findAttribute(QStringView name, bool prefixed) const
{
    for (const Attribute &attribute : m_attributes)
        if ((attribute.prefix != 0) == prefixed && (*m_names)[attribute.name] == name)
            return &attribute;
    return nullptr;
}

std::optional<QString> SlideXmlNode::attr(QStringView name) const
{
    if (const Attribute *attribute = findAttribute(name, false))
        return attribute->value;
    return std::nullopt;
}

std::optional<QString> SlideXmlNode::relAttr(QStringView name) const
{
    if (const Attribute *attribute = findAttribute(name, true))
        return attribute->value;
    return std::nullopt;
}

// Looks at direct children only and gives the first match in document order. The pointer leads
// into the shared child list and is valid only while that list is alive.
const SlideXmlNode *SlideXmlNode::child(QStringView name) const
{
    for (const SlideXmlNode &node : *m_children)
        if (node.name() == name)
            return &node;
    return nullptr;
}

SlideXmlNode::NamedChildren SlideXmlNode::childrenNamed(QStringView name) const
{
    return NamedChildren(*m_children, name);
}

} // namespace orvo
