/*
 * Fills a list once, in the constructor, with one row per heading of the view's parsed model. Each
 * row stores the index of its heading's block, and clicking or activating the row hands that index
 * to the view's revealBlock(). The view is held through a QPointer, so a list that outlives it
 * ignores clicks.
 */
#include "ui/widgets/viewer/markdown/markdown_outline.h"

#include "ui/widgets/viewer/markdown/markdown_view.h"

namespace orvo {

MarkdownOutline::MarkdownOutline(MarkdownView &view, QWidget *parent)
    : QListWidget(parent), m_view(&view)
{
    setObjectName(QStringLiteral("md-outline"));
    setAccessibleName(QStringLiteral("Outline"));
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QListWidget { background: transparent; color: #F2F0EC; }"
                                 "QListWidget::item { padding: 4px 6px; }"));
    const MarkdownDocument *model = view.model();
    if (!model)
        return;
    for (size_t i = 0; i < model->headings.size(); ++i) {
        const MarkdownHeading &heading = model->headings[i];
        // Three spaces per level below the first: level 1 gets none, level 3 gets six. The max()
        // keeps a level of 0 from giving a negative count.
        auto *item = new QListWidgetItem(
            QString(std::max(0, heading.level - 1) * 3, u' ') + heading.title, this);
        item->setData(Qt::UserRole, heading.blockIndex);
        item->setData(Qt::UserRole + 1, QStringLiteral("md-outline-") + QString::number(i));
        item->setData(Qt::AccessibleTextRole, QStringLiteral("Heading level ") +
                                                  QString::number(heading.level) +
                                                  QStringLiteral(", ") + heading.title);
        if (heading.level > 2)
            item->setForeground(QColor::fromRgba(0xFFA5A5AF));
    }
    const auto go = [this](QListWidgetItem *item) {
        if (m_view && item)
            m_view->revealBlock(item->data(Qt::UserRole).toInt());
    };
    connect(this, &QListWidget::itemClicked, this, go);
    connect(this, &QListWidget::itemActivated, this, go);
}

} // namespace orvo
