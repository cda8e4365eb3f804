/*
 * Gives a button an accessible interface with expanded and collapsed states. A dynamic property
 * holds the state and also marks the button: the factory claims buttons that carry it and leaves
 * other objects to Qt. setExpanded() writes the property, and the interface reads it back at each
 * query, so the two cannot drift apart.
 */
#include "ui/design/expandable_button.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace orvo::design {

namespace {

const char *const kExpandedProperty = "orvoExpanded";

class ExpandableButtonAccessible : public QAccessibleWidget {
public:
    explicit ExpandableButtonAccessible(QAbstractButton *button)
        : QAccessibleWidget(button, QAccessible::ButtonDropDown)
    {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text type) const override
    {
        QString text = QAccessibleWidget::text(type);
        // A button with no accessible name still gets one, from its text.
        if (type == QAccessible::Name && text.isEmpty())
            text = button()->text();
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = button()->property(kExpandedProperty).toBool();
        state.collapsed = !state.expanded;
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction() && button()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

QAccessibleInterface *expandableButtonFactory(const QString &, QObject *object)
{
    auto *button = qobject_cast<QAbstractButton *>(object);
    // Tests that the property exists, not that it is true: a collapsed button holds false and
    // still needs this interface. Null lets other factories answer.
    if (!button || !button->property(kExpandedProperty).isValid())
        return nullptr;
    return new ExpandableButtonAccessible(button);
}

} // namespace

void setExpanded(QAbstractButton *button, bool expanded)
{
    static const bool installed = [] {
        QAccessible::installFactory(&expandableButtonFactory);
        return true;
    }();
    Q_UNUSED(installed);
    const QVariant before = button->property(kExpandedProperty);
    if (before.isValid() && before.toBool() == expanded)
        return;
    button->setProperty(kExpandedProperty, expanded);
    // The first call marks the button and sends no state change. The property is already set here,
    // so an interface made by this query is the right kind; an older one is dropped from Qt's
    // cache and the next query makes it anew.
    if (!before.isValid()) {
        // An interface made before (setting the accessible name makes one) lacks the state.
        QAccessibleInterface *made = QAccessible::queryAccessibleInterface(button);
        if (made && !dynamic_cast<ExpandableButtonAccessible *>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        return;
    }
    // The bits name the states that changed, not their new values. Both are set because collapsed
    // is the negation of expanded.
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(button, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace orvo::design
