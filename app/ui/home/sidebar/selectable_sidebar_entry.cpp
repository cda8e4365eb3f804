/*
 * Draws a sidebar entry as a flat push button and presents it to accessibility services as a
 * selectable page tab. The constructor and setSelectedEntry both end in restyle, which derives
 * icon colour, font weight and style sheet from the flag m_selected. A change of that flag also
 * sends a state event, and the accessible interface reads the same flag when it is asked for the
 * state.
 */
#include "ui/home/sidebar/selectable_sidebar_entry.h"

#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"

#include <QAccessibleWidget>

namespace orvo {
namespace {

using design::Role;

// Reads the selection from the widget at each query, so no second copy has to be kept in step. The
// cast in state() relies on the factory passing in entries alone.
class SelectableEntryAccessible final : public QAccessibleWidget {
public:
    explicit SelectableEntryAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::PageTab)
    {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = static_cast<SelectableSidebarEntry *>(widget())->isSelectedEntry();
        return s;
    }
    // The button holds a title such as "R&D" as "R&&D"; accessibleName() has it undoubled.
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? widget()->accessibleName() : QAccessibleWidget::text(t);
    }
};

// Qt asks the factories for each class up an object's hierarchy, so the entries of every
// sidebar derived from this one are answered here.
QAccessibleInterface *selectableEntryFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("orvo::SelectableSidebarEntry") && object &&
        object->isWidgetType())
        return new SelectableEntryAccessible(static_cast<QWidget *>(object));
    // Null lets Qt go on looking for another interface.
    return nullptr;
}

} // namespace

SelectableSidebarEntry::SelectableSidebarEntry(const QString &title, const QString &icon,
                                               QFont::Weight selectedWeight, QWidget *parent)
    // "&" would mark a mnemonic: a title's ampersands are shown as they are.
    : QPushButton(QString(title).replace(u'&', QStringLiteral("&&")), parent), m_icon(icon),
      m_selectedWeight(selectedWeight)
{
    static const bool installed = [] {
        QAccessible::installFactory(&selectableEntryFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    restyle();
}

void SelectableSidebarEntry::setSelectedEntry(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    restyle();
    QAccessible::State changed;
    changed.selected = true;
    // Sent after m_selected is set, so a listener that queries the state sees the new value.
    // `changed` names the bit that changed, not its value.
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void SelectableSidebarEntry::restyle()
{
    setIcon(design::icon(m_icon, design::color(m_selected ? Role::accent : Role::muted),
                         design::metrics::iconSize));
    QFont shown = font();
    shown.setWeight(m_selected ? m_selectedWeight : QFont::Normal);
    setFont(shown);
    setStyleSheet(
        QStringLiteral("QPushButton { text-align: left; padding: 8px 12px; border: none; "
                       "border-radius: 10px; background: %1; color: %2; }")
            .arg(m_selected ? design::cssColor(Role::accent, 0.14) : QStringLiteral("transparent"),
                 design::cssColor(m_selected ? Role::text : Role::quietText)));
}

} // namespace orvo
