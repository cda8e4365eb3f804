/*
 * Lays out a column with a row of tab segments, the selected tab's content and a drag strip on the
 * right edge. Clicks and drags do not change the shown tab or the width themselves: they report
 * through onSelect and onResize, and the change takes effect when the owner calls setInputs()
 * again. That call compares the new labels and index with what is on screen, so segments are
 * rebuilt when the labels differ and content is built when a tab has none yet. Built tabs stay
 * hidden in m_built for their next showing until a call with newTabs drops them.
 */
#include "ui/widgets/viewer/viewer_sidebar.h"

#include "ui/design/palette.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

constexpr int kViewerSidebarStripWidth = 6;
constexpr int kViewerSidebarSegmentHeight = 26;

int clampViewerSidebarWidth(int width)
{
    return std::clamp(width, kViewerSidebarMinWidth, kViewerSidebarMaxWidth);
}

// A segment shows its whole label when it fits and cuts it with an ellipsis at its own contents
// width (the style's padding and border taken off), which only the laid-out button knows.
class ViewerSidebarSegment : public QPushButton {
public:
    using QPushButton::QPushButton;
    void setLabel(const QString &label)
    {
        m_label = label;
        elide();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPushButton::resizeEvent(event);
        elide();
    }

private:
    void elide()
    {
        // The style option has to be filled from the button as it is now, since the contents
        // rectangle depends on its current size and state; hence the call on each resize as well
        // as on a new label.
        QStyleOptionButton option;
        initStyleOption(&option);
        const int room =
            style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
        setText(fontMetrics().elidedText(m_label, Qt::ElideRight, std::max(1, room)));
    }

    QString m_label;
};

// Horizontal drags on the right edge; each move reports the width at the press plus the drag.
class ViewerSidebarResizeStrip : public QWidget {
public:
    explicit ViewerSidebarResizeStrip(ViewerSidebar *sidebar) : QWidget(sidebar), m_sidebar(sidebar)
    {
        setObjectName(QStringLiteral("viewer-sidebar-resize"));
        setAccessibleName(QStringLiteral("Resize sidebar"));
        setCursor(Qt::SplitHCursor);
        setFixedWidth(kViewerSidebarStripWidth);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Global coordinates, because the strip itself moves with the edge while the sidebar is
        // resized, and a position relative to the strip would shift under the drag.
        m_pressX = event->globalPosition().x();
        // The width is frozen at the press. Each move then adds the whole distance from the press,
        // so setInputs() calls during the drag do not add up.
        m_sidebar->m_dragStartWidth = m_sidebar->m_inputs.width;
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (event->buttons() & Qt::LeftButton)
            m_sidebar->dragBy(int(event->globalPosition().x() - m_pressX));
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(width() - 1, 0, 1, height()), design::color(design::Role::outline));
    }

private:
    ViewerSidebar *m_sidebar;
    double m_pressX = 0;
};

ViewerSidebar::ViewerSidebar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-sidebar"));
    setAccessibleName(QStringLiteral("Sidebar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_column = new QVBoxLayout;
    m_column->setContentsMargins(8, 8, 4, 0);
    m_segments = new QWidget(this);
    m_segments->setObjectName(QStringLiteral("viewer-sidebar-segments"));
    m_segmentsRow = new QHBoxLayout(m_segments);
    m_segmentsRow->setContentsMargins(0, 0, 0, 0);
    m_segmentsRow->setSpacing(2);
    m_column->addWidget(m_segments);
    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_content, 1);
    row->addLayout(m_column, 1);
    row->addWidget(new ViewerSidebarResizeStrip(this));
}

void ViewerSidebar::setInputs(ViewerSidebarInputs inputs, bool newTabs)
{
    m_inputs = std::move(inputs);
    if (newTabs) {
        // Deleted at once, unlike the segments below. An entry may already be null if its widget
        // has gone, and deleting null does nothing. Resetting m_shown makes the code below show a
        // tab even when the selected index is the same as before.
        for (const QPointer<QWidget> &built : std::as_const(m_built))
            delete built.data();
        m_built.clear();
        m_shown = -1;
    }
    setFixedWidth(m_inputs.width);
    const int count = int(m_inputs.tabs.size());
    // An index out of range is pulled to the nearest tab: with three tabs, 5 becomes 2. Without
    // tabs it is -1, the same value m_shown has when nothing is shown.
    const int index = count == 0 ? -1 : std::clamp(m_inputs.selectedIndex, 0, count - 1);

    QStringList labels;
    for (const ViewerSidebarTab &tab : m_inputs.tabs)
        labels << tab.label;
    // A call that changes just the width or the selection keeps the existing buttons.
    if (labels != m_segmentLabels) {
        // Later, as a segment's own click may have led here.
        while (QLayoutItem *item = m_segmentsRow->takeAt(0)) {
            if (QWidget *old = item->widget()) {
                old->hide();
                old->deleteLater();
            }
            delete item;
        }
        m_segmentLabels = labels;
        // A single tab needs no switch, so the row stays empty and is hidden below.
        if (count >= 2)
            for (int i = 0; i < count; ++i) {
                auto *segment = new ViewerSidebarSegment(m_segments);
                segment->setProperty("variant", QStringLiteral("segment"));
                segment->setObjectName(QStringLiteral("viewer-sidebar-segment-") +
                                       QString::number(i));
                segment->setFixedHeight(kViewerSidebarSegmentHeight);
                segment->setCheckable(true);
                segment->setAutoDefault(false);
                segment->setAccessibleName(labels[i]);
                segment->setFocusPolicy(Qt::TabFocus);
                connect(segment, &QPushButton::clicked, this, [this, i] {
                    // Copied before the call, as the handler may lead back to setInputs(), which
                    // replaces m_inputs and with it the function being run.
                    if (const auto select = m_inputs.onSelect)
                        select(i);
                });
                m_segmentsRow->addWidget(segment, 1);
            }
    }
    m_segments->setVisible(count >= 2);
    for (int i = 0; i < m_segmentsRow->count(); ++i)
        if (auto *segment =
                dynamic_cast<ViewerSidebarSegment *>(m_segmentsRow->itemAt(i)->widget())) {
            segment->setChecked(i == index);
            segment->setLabel(labels.value(i));
        }

    if (index == m_shown)
        return;
    // The old tab is hidden, not deleted, so its widgets keep their state for the next time it is
    // selected.
    if (m_shown >= 0 && m_built.value(m_shown))
        m_built.value(m_shown)->hide();
    m_shown = index;
    if (index < 0)
        return;
    QPointer<QWidget> content = m_built.value(index);
    // The holder is stored even when the builder is empty or returns null; such a tab shows as
    // blank and the builder is not asked again while the holder lives.
    if (!content) {
        auto *holder = new QWidget(m_content);
        holder->setObjectName(QStringLiteral("viewer-sidebar-tab-") + QString::number(index));
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        if (const auto &builder = m_inputs.tabs[index].builder)
            if (QWidget *built = builder(holder))
                holderLayout->addWidget(built);
        m_contentLayout->addWidget(holder);
        m_built.insert(index, holder);
        content = holder;
    }
    content->show();
}

void ViewerSidebar::dragBy(int dx)
{
    // With a start width of 220, a drag of -100 gives 120, which is reported as the minimum, 160.
    const int width = clampViewerSidebarWidth(m_dragStartWidth + dx);
    if (const auto resize = m_inputs.onResize)
        resize(width);
}

} // namespace orvo
