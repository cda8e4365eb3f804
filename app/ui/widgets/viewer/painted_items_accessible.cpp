/*
 * Lets assistive tools see items that a widget paints itself and that have no widgets of their
 * own. A factory gives each QWidget that is also a PaintedItemsSource a list interface, whose
 * child queries fetch the current items and compare them with the last set. When they differ, the
 * old child interfaces are deleted and a new tree is registered, so a child pointer or id holds
 * good only until the items change.
 */
#include "ui/widgets/viewer/painted_items_accessible.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace orvo {

namespace {

// One painted item, copied at creation: a changed item appears as a new object, not as an update
// of this one. The parent and child pointers are plain links and are not deleted here.
class PaintedItemAccessible : public QAccessibleInterface {
public:
    PaintedItemAccessible(QWidget *viewport, const PaintedAccessibleItem &item)
        : m_viewport(viewport), m_role(item.role), m_name(item.name), m_text(item.text),
          m_rect(item.rect)
    {}
    bool isValid() const override { return !m_viewport.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        return m_viewport ? m_viewport->window()->windowHandle() : nullptr;
    }
    QVector<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return m_parent; }
    QAccessibleInterface *child(int index) const override
    {
        return index >= 0 && index < int(m_children.size()) ? m_children[size_t(index)] : nullptr;
    }
    int childCount() const override { return int(m_children.size()); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto found = std::find(m_children.begin(), m_children.end(), child);
        return found == m_children.end() ? -1 : int(found - m_children.begin());
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return m_name;
        if (kind == QAccessible::Description || kind == QAccessible::Value)
            return m_text;
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!m_viewport)
            return {};
        // The rectangle is kept in viewport coordinates and mapped on each call, so it follows a
        // moved window. With the viewport at (100, 50) on screen, an item at (10, 20) is reported
        // at (110, 70).
        return QRect(m_viewport->mapToGlobal(m_rect.topLeft()), m_rect.size());
    }
    QAccessible::Role role() const override { return m_role; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        // An item that is even partly in view is not offscreen. In a viewport 300 pixels high, one
        // starting at y = 300 is, as the last visible row is 299.
        if (m_viewport && !m_viewport->rect().intersects(m_rect))
            state.offscreen = true;
        return state;
    }

    QAccessibleInterface *m_parent = nullptr;
    std::vector<QAccessibleInterface *> m_children;

private:
    QPointer<QWidget> m_viewport;
    QAccessible::Role m_role;
    QString m_name;
    QString m_text;
    QRect m_rect;
};

// The children are registered, so the accessibility cache owns them; stale ones are deleted
// through it when what is in view changes.
class PaintedListAccessible : public QAccessibleWidget {
public:
    PaintedListAccessible(QWidget *widget, PaintedItemsSource *source)
        : QAccessibleWidget(widget, QAccessible::List), m_source(source)
    {}
    // The children point back to this list as their parent, so they must go before it does.
    ~PaintedListAccessible() override { clear(); }

    int childCount() const override
    {
        // Refreshing comes first in each child query, so counts and indexes refer to the current
        // items. The queries are const, which is why the cached fields are mutable.
        refresh();
        return int(m_top.size());
    }
    QAccessibleInterface *child(int index) const override
    {
        refresh();
        return index >= 0 && index < int(m_top.size()) ? m_top[size_t(index)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        refresh();
        const auto found = std::find(m_top.begin(), m_top.end(), child);
        return found == m_top.end() ? -1 : int(found - m_top.begin());
    }

private:
    void clear() const
    {
        // m_ids holds the items of all depths, while m_top has only the outermost, so nested items
        // are deleted here too.
        for (QAccessible::Id id : m_ids)
            QAccessible::deleteAccessibleInterface(id);
        m_ids.clear();
        m_top.clear();
    }

    QAccessibleInterface *make(const PaintedAccessibleItem &item,
                               QAccessibleInterface *parent) const
    {
        auto *made = new PaintedItemAccessible(m_source->accessibleViewport(), item);
        made->m_parent = parent;
        // An item is registered before its children, and its id is noted at once so that clear()
        // can find it.
        m_ids.push_back(QAccessible::registerAccessibleInterface(made));
        for (const PaintedAccessibleItem &child : item.children)
            made->m_children.push_back(make(child, made));
        return made;
    }

    void refresh() const
    {
        std::vector<PaintedAccessibleItem> items = m_source->accessibleItems();
        // Unchanged items keep their interfaces and ids, so a tool that holds one does not lose it
        // with every query.
        if (items == m_items && m_top.size() == items.size())
            return;
        clear();
        m_items = std::move(items);
        for (const PaintedAccessibleItem &item : m_items)
            m_top.push_back(make(item, const_cast<PaintedListAccessible *>(this)));
    }

    PaintedItemsSource *m_source;
    mutable std::vector<PaintedAccessibleItem> m_items;
    mutable std::vector<QAccessibleInterface *> m_top;
    mutable std::vector<QAccessible::Id> m_ids;
};

QAccessibleInterface *paintedItemsFactory(const QString &, QObject *object)
{
    // The source is not reached through Qt's meta-object system but by a dynamic_cast across to
    // the object's other base. Returning null leaves other objects to the remaining factories.
    auto *widget = qobject_cast<QWidget *>(object);
    auto *source = dynamic_cast<PaintedItemsSource *>(object);
    if (!widget || !source)
        return nullptr;
    return new PaintedListAccessible(widget, source);
}

} // namespace

QWidget *PaintedItemsSource::accessibleViewport()
{
    QAbstractScrollArea *area = accessibleArea();
    return area ? area->viewport() : nullptr;
}

void installPaintedItemsAccessibility()
{
    // A local static is initialized only on the first call, so calling this repeatedly installs
    // the factory once.
    static const bool installed = [] {
        QAccessible::installFactory(paintedItemsFactory);
        return true;
    }();
    (void)installed;
}

} // namespace orvo
