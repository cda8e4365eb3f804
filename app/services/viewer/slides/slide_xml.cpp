#include "services/viewer/slides/slide_xml.h"

#include <QHashFunctions>

#include <unordered_set>

namespace orvo {

namespace {

struct SlideXmlNameHash {
    using is_transparent = void;
    std::size_t operator()(QStringView name) const { return qHash(name); }
    std::size_t operator()(const QString &name) const { return qHash(QStringView(name)); }
};

struct SlideXmlNameEqual {
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const { return a == b; }
};

// Element and attribute names recur thousands of times in a part; each distinct name is stored
// once and shared by every node that carries it.
class SlideXmlNames {
public:
    const QString &intern(QStringView name)
    {
        const auto found = m_names.find(name);
        if (found != m_names.end())
            return *found;
        return *m_names.insert(name.toString()).first;
    }

private:
    std::unordered_set<QString, SlideXmlNameHash, SlideXmlNameEqual> m_names;
};

const FrozenOfficeList<SlideXmlNode> &slideXmlNoChildren()
{
    static const FrozenOfficeList<SlideXmlNode> none =
        std::make_shared<const std::vector<SlideXmlNode>>();
    return none;
}

struct SlideXmlBuilder {
    QString name;
    std::vector<SlideXmlAttribute> attributes;
    std::vector<SlideXmlNode> children;
    QString text;
    bool keepsText = false;

    SlideXmlNode build()
    {
        FrozenOfficeList<SlideXmlNode> list =
            children.empty() ? slideXmlNoChildren() : freezeOfficeList(std::move(children));
        return SlideXmlNode(std::move(name), std::move(list), std::move(text),
                            std::move(attributes));
    }
};

// What a markup-compatibility block stands for in its parent: the children of its first
// Fallback, else of its first Choice, else nothing.
const SlideXmlNode *slideXmlAlternative(const SlideXmlNode &block)
{
    if (const SlideXmlNode *fallback = block.child(u"Fallback"))
        return fallback;
    return block.child(u"Choice");
}

SlideXmlBuilder slideXmlStart(const BoundedXmlEvents &events, SlideXmlNames &names)
{
    SlideXmlBuilder builder;
    builder.name = names.intern(events.localName());
    builder.keepsText = builder.name == u"t";
    const QXmlStreamAttributes attributes = events.attributes();
    builder.attributes.reserve(attributes.size());
    for (const QXmlStreamAttribute &attribute : attributes) {
        const QStringView qualified = attribute.qualifiedName();
        const qsizetype colon = qualified.indexOf(u':');
        SlideXmlAttribute triple;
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
        triple.value = attribute.value().toString();
        builder.attributes.push_back(std::move(triple));
    }
    return builder;
}

} // namespace

SlideXmlNode::SlideXmlNode(QString name, FrozenOfficeList<SlideXmlNode> children, QString text,
                           std::vector<SlideXmlAttribute> attributes)
    : m_name(std::move(name)), m_children(children ? std::move(children) : slideXmlNoChildren()),
      m_text(std::move(text)), m_attributes(std::move(attributes))
{}

SlideXmlNode SlideXmlNode::parse(QString text, const XmlBudget &budget,
                                 const std::function<void(std::int64_t)> &onEvents)
{
    std::int64_t events = 0;
    std::vector<SlideXmlBuilder> open;
    std::optional<SlideXmlNode> root;
    SlideXmlNames names;

    const auto close = [&](SlideXmlBuilder builder) {
        SlideXmlNode node = builder.build();
        if (open.empty()) {
            if (!root)
                root.emplace(std::move(node));
            return;
        }
        std::vector<SlideXmlNode> &siblings = open.back().children;
        if (node.name() != u"AlternateContent") {
            siblings.push_back(std::move(node));
            return;
        }
        if (const SlideXmlNode *alternative = slideXmlAlternative(node))
            siblings.insert(siblings.end(), alternative->children().begin(),
                            alternative->children().end());
    };

    try {
        BoundedXmlEvents stream(std::move(text), budget);
        while (stream.next()) {
            ++events;
            switch (stream.kind()) {
            case XmlEventKind::startElement: {
                SlideXmlBuilder builder = slideXmlStart(stream, names);
                if (stream.isSelfClosing())
                    close(std::move(builder));
                else
                    open.push_back(std::move(builder));
                break;
            }
            case XmlEventKind::endElement: {
                SlideXmlBuilder builder = std::move(open.back());
                open.pop_back();
                close(std::move(builder));
                break;
            }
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
        onEvents(events);
        throw;
    }
    onEvents(events);
    if (!root)
        throw OfficePackageRejected(QStringLiteral("This Office package contains malformed XML."));
    return std::move(*root);
}

std::optional<QString> SlideXmlNode::attr(QStringView name) const
{
    for (const SlideXmlAttribute &attribute : m_attributes)
        if (attribute.prefix.isEmpty() && attribute.name == name)
            return attribute.value;
    return std::nullopt;
}

std::optional<QString> SlideXmlNode::relAttr(QStringView name) const
{
    for (const SlideXmlAttribute &attribute : m_attributes)
        if (!attribute.prefix.isEmpty() && attribute.name == name)
            return attribute.value;
    return std::nullopt;
}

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
