#include "ui/files/windowed_file_list.h"

#include "ui/design/icons.h"
#include "ui/design/palette.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>

namespace orvo {
namespace {

// Puts `row` and its controls, in the order they were made, right after `previous`; Qt moves a
// widget alone, without its children, so each is placed.
void chainTabOrder(QWidget *&previous, QWidget *row)
{
    QWidget::setTabOrder(previous, row);
    previous = row;
    for (QWidget *child : row->findChildren<QWidget *>()) {
        if (child->focusPolicy() & Qt::TabFocus) {
            QWidget::setTabOrder(previous, child);
            previous = child;
        }
    }
}

} // namespace

QPoint fileRowMenuPosition(const QWidget *row, const QContextMenuEvent *event)
{
    return event->reason() == QContextMenuEvent::Mouse
               ? event->globalPos()
               : row->mapToGlobal(QPoint(row->width() / 2, row->height() / 2));
}

WindowedFileList::WindowedFileList(Metrics metrics, QWidget *parent)
    : QScrollArea(parent), m_metrics(metrics)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes from the controls above straight to the first row; a click still focuses the list.
    setFocusPolicy(Qt::ClickFocus);
    m_canvas = new QWidget;
    setWidget(m_canvas);
    m_moreRow = new QWidget(m_canvas);
    auto *moreLayout = new QHBoxLayout(m_moreRow);
    m_loadMore = new QPushButton(m_moreRow);
    connect(m_loadMore, &QPushButton::clicked, this, &WindowedFileList::loadMoreRequested);
    moreLayout->addStretch(1);
    moreLayout->addWidget(m_loadMore);
    moreLayout->addStretch(1);
    m_moreRow->hide();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &WindowedFileList::layoutRows);
}

WindowedFileList::~WindowedFileList()
{
    // The rows' hooks are gone with the derived list: no layout while the scroll area goes.
    disconnect(verticalScrollBar(), nullptr, this, nullptr);
}

void WindowedFileList::setWindow(int count, bool hasMore, const QString &moreLabel,
                                 bool loadingMore)
{
    m_count = count;
    m_hasMore = hasMore;
    m_loadMore->setText(loadingMore ? QStringLiteral("Loading…") : moreLabel);
    m_loadMore->setAccessibleName(m_loadMore->text());
    m_loadMore->setIcon(loadingMore
                            ? QIcon()
                            : design::icon(u"expand_more", design::color(design::Role::text), 18));
    m_loadMore->setEnabled(!loadingMore);
    layoutRows();
}

void WindowedFileList::layoutRows()
{
    // Moving the focus off a row that goes may scroll the list, which asks for a layout again:
    // that one runs once this one has ended.
    if (m_laying) {
        m_layoutAgain = true;
        return;
    }
    m_laying = true;
    do {
        m_layoutAgain = false;
        layoutWindow();
    } while (m_layoutAgain);
    m_laying = false;
}

void WindowedFileList::layoutWindow()
{
    const int pitch = m_metrics.rowHeight + 1; // the row and its hairline
    const int width = viewport()->width();
    const int count = m_count;
    m_canvas->resize(width, std::max(count * pitch + (m_hasMore ? m_metrics.moreRowHeight : 0), 1));
    const int top = verticalScrollBar()->value();
    const int first = std::max(0, top / pitch - m_metrics.margin);
    const int last = std::min(count - 1, (top + viewport()->height()) / pitch + m_metrics.margin);

    QList<PreparedRow> shown;
    shown.reserve(std::max(0, last - first + 1));
    for (int i = first; i <= last; ++i)
        shown.append(prepareRow(i));
    QHash<QString, QWidget *> previous = std::exchange(m_built, {});
    for (const PreparedRow &row : std::as_const(shown))
        m_built.insert(row.key, previous.take(row.key));
    // Rows that left the view are reused for those that came into it.
    for (QWidget *row : std::as_const(previous)) {
        if (row->hasFocus() || row->isAncestorOf(QApplication::focusWidget()))
            setFocus(Qt::OtherFocusReason);
        row->hide();
        m_spare.append(row);
    }
    m_first = first;
    m_shown.clear();
    QWidget *before = this; // the focus chain runs from the list through its rows
    for (int i = first; i <= last; ++i) {
        const PreparedRow &prepared = shown[i - first];
        QWidget *&row = m_built[prepared.key];
        if (!row)
            row = m_spare.isEmpty() ? createRow() : m_spare.takeLast();
        prepared.apply(row);
        row->setGeometry(0, i * pitch, width, m_metrics.rowHeight);
        row->show();
        // Reused rows sit anywhere in the focus chain: put them back in the order of the list.
        chainTabOrder(before, row);
        m_shown.append(row);
    }
    m_moreRow->setVisible(m_hasMore);
    if (m_hasMore) {
        m_moreRow->setGeometry(0, count * pitch, width, m_metrics.moreRowHeight);
        setTabOrder(before, m_loadMore);
    }
    m_canvas->update();
}

QWidget *WindowedFileList::builtRowAt(int index) const
{
    return m_shown.value(index - m_first);
}

void WindowedFileList::ensureRowVisible(int index)
{
    const int pitch = m_metrics.rowHeight + 1;
    ensureVisible(0, index * pitch + m_metrics.rowHeight / 2, 0, m_metrics.rowHeight);
    layoutRows();
}

void WindowedFileList::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    layoutRows();
}

} // namespace orvo
