#pragma once

#include "services/viewer/package/office_xml.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

// The small element tree the presentation reader works on, built from the bounded event stream
// of one part so that the part's budget holds while it is built. Lookups go by local name only;
// of an attribute's prefix only its presence counts. Markup-compatibility blocks are resolved
// while the tree is built, so no reader sees them. Text is kept only for `t` elements.
//
//   const SlideXmlNode root = SlideXmlNode::parse(text, budget, [&](auto n) { events += n; });
//   if (const SlideXmlNode *body = root.child(u"txBody")) ...
namespace orvo {

struct SlideXmlAttribute {
    QString prefix; // empty for an attribute without a prefix
    QString name;   // local name
    QString value;
};

// The distinct element names, attribute names and prefixes of one part; nodes refer to them by
// index, so a name is stored once however often it occurs.
using SlideXmlNamePool = std::shared_ptr<const std::vector<QString>>;

class SlideXmlNode {
public:
    class NamedChildren;

    // Builds the tree of one part's decoded text; `onEvents` gets the number of events consumed,
    // exactly once, also when the part is refused. Throws OfficePackageRejected.
    static SlideXmlNode parse(QString text, const XmlBudget &budget,
                              const std::function<void(std::int64_t)> &onEvents);

    // The local name; the text stays valid while any node of the part is alive.
    QStringView name() const { return m_name; }
    const std::vector<SlideXmlNode> &children() const { return *m_children; }
    // All character data of a `t` element; "" for every other element.
    const QString &text() const { return m_text; }
    // Every attribute in document order, namespace declarations left out.
    std::vector<SlideXmlAttribute> rawAttributes() const;

    // The first attribute without a prefix of that local name.
    std::optional<QString> attr(QStringView name) const;
    // The first attribute with any prefix of that local name (relationship references).
    std::optional<QString> relAttr(QStringView name) const;
    // The first child of that local name, or null.
    const SlideXmlNode *child(QStringView name) const;
    NamedChildren childrenNamed(QStringView name) const;
    // Calls `visit` with the local name and value of each attribute without a prefix, in order.
    template <typename Visit> void attributes(Visit &&visit) const
    {
        for (const Attribute &attribute : m_attributes)
            if (attribute.prefix == 0)
                visit((*m_names)[attribute.name], attribute.value);
    }

    // The children of one name, found as they are walked.
    class NamedChildren {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = SlideXmlNode;
            using difference_type = std::ptrdiff_t;
            using pointer = const SlideXmlNode *;
            using reference = const SlideXmlNode &;

            iterator(const SlideXmlNode *at, const SlideXmlNode *end, QStringView name)
                : m_at(at), m_end(end), m_name(name)
            {
                skip();
            }
            reference operator*() const { return *m_at; }
            pointer operator->() const { return m_at; }
            iterator &operator++()
            {
                ++m_at;
                skip();
                return *this;
            }
            bool operator==(const iterator &other) const { return m_at == other.m_at; }

        private:
            void skip()
            {
                while (m_at != m_end && m_at->name() != m_name)
                    ++m_at;
            }
            const SlideXmlNode *m_at;
            const SlideXmlNode *m_end;
            QStringView m_name;
        };

        NamedChildren(const std::vector<SlideXmlNode> &children, QStringView name)
            : m_begin(children.data()), m_end(children.data() + children.size()), m_name(name)
        {}
        iterator begin() const { return iterator(m_begin, m_end, m_name); }
        iterator end() const { return iterator(m_end, m_end, m_name); }

    private:
        const SlideXmlNode *m_begin;
        const SlideXmlNode *m_end;
        QStringView m_name;
    };

    // Names and prefixes as indexes into `names`, whose entry 0 is "" (no prefix).
    struct Attribute {
        std::uint32_t prefix = 0;
        std::uint32_t name = 0;
        QString value;
    };

    SlideXmlNode(SlideXmlNamePool names, std::uint32_t name,
                 FrozenOfficeList<SlideXmlNode> children, QString text,
                 std::vector<Attribute> attributes);

private:
    const Attribute *findAttribute(QStringView name, bool prefixed) const;

    SlideXmlNamePool m_names;
    QStringView m_name; // into the pool, which owns the text
    FrozenOfficeList<SlideXmlNode> m_children;
    QString m_text;
    std::vector<Attribute> m_attributes;
};

} // namespace orvo
