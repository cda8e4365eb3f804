#pragma once

#include "services/viewer/package/office_xml.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <iterator>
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

class SlideXmlNode {
public:
    class NamedChildren;

    // Builds the tree of one part's decoded text; `onEvents` gets the number of events consumed,
    // exactly once, also when the part is refused. Throws OfficePackageRejected.
    static SlideXmlNode parse(QString text, const XmlBudget &budget,
                              const std::function<void(std::int64_t)> &onEvents);

    const QString &name() const { return m_name; }
    const std::vector<SlideXmlNode> &children() const { return *m_children; }
    // All character data of a `t` element; "" for every other element.
    const QString &text() const { return m_text; }
    const std::vector<SlideXmlAttribute> &rawAttributes() const { return m_attributes; }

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
        for (const SlideXmlAttribute &attribute : m_attributes)
            if (attribute.prefix.isEmpty())
                visit(attribute.name, attribute.value);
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

    SlideXmlNode(QString name, FrozenOfficeList<SlideXmlNode> children, QString text,
                 std::vector<SlideXmlAttribute> attributes);

private:
    QString m_name; // shared with every element of the same name in the part
    FrozenOfficeList<SlideXmlNode> m_children;
    QString m_text;
    std::vector<SlideXmlAttribute> m_attributes;
};

} // namespace orvo
