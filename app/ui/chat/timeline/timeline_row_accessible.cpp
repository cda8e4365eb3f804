/*
 * Presents a timeline row to assistive technology as a list item that also offers a text
 * interface. The factory at the end picks out row widgets by class name and wraps each in an
 * accessible object. That object keeps no copy of the text: length, content and action name are
 * read from the row widget on each call, so they follow its current accessible description. Caret,
 * selection and geometry queries give fixed answers.
 */
#include "ui/chat/timeline/timeline_row_accessible.h"

#include "ui/chat/timeline/timeline_row_widget.h"

#include <QAccessibleWidget>

namespace orvo {

namespace {

class TimelineRowAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TimelineRowAccessible(TimelineRowWidget *row)
        : QAccessibleWidget(row, QAccessible::ListItem)
    {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast has to name the text base: with two base classes its address differs from that
        // of the object, and a void pointer leaves nothing to adjust it later.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (!row()->accessibleActionName().isEmpty())
            names.append(row()->accessibleActionName());
        return names;
    }

    void doAction(const QString &name) override
    {
        // The empty check keeps a row without an action of its own from matching an empty name.
        if (!name.isEmpty() && name == row()->accessibleActionName())
            row()->runAccessibleAction();
        else
            QAccessibleWidget::doAction(name);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.readOnly = true;
        return state;
    }

    using QAccessibleWidget::text;
    // The text interface reads the row's text.
    QString text(int startOffset, int endOffset) const override
    {
        // The end offset is exclusive: 2 and 5 give the three characters at 2, 3 and 4.
        return shown().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(shown().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    int selectionCount() const override { return 0; }
    void selection(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = 0;
    }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = offset;
        *endOffset = offset;
        return QString();
    }

private:
    TimelineRowWidget *row() const { return static_cast<TimelineRowWidget *>(widget()); }
    QString shown() const { return widget()->accessibleDescription(); }
};

} // namespace

QAccessibleInterface *timelineRowAccessibleFactory(const QString &className, QObject *object)
{
    if (className != QLatin1String("orvo::TimelineRowWidget"))
        return nullptr;
    // A null object also ends as a null interface, since qobject_cast passes null through.
    auto *row = qobject_cast<TimelineRowWidget *>(object);
    return row ? new TimelineRowAccessible(row) : nullptr;
}

} // namespace orvo
