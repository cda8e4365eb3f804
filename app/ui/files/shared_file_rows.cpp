#include "ui/files/shared_file_rows.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/files/files_metrics.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr int kRowPitch = files::rowHeight + 1; // the row and its hairline
constexpr int kMoreRowHeight = 64;
constexpr int kRowMargin = 4; // rows built beyond the view on each side
constexpr int kIconButton = 20;

QToolButton *rowIconButton(const QString &key, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(kIconButton, kIconButton));
    button->setFixedSize(files::overflowSize, files::overflowSize);
    design::setVariant(button, design::Variant::iconButton);
    return button;
}

} // namespace

QToolButton *filesIconButton(const QString &key, QStringView icon, const QString &tooltip,
                             QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(design::icon(icon, design::color(design::Role::muted), 20));
    button->setIconSize(QSize(20, 20));
    design::setVariant(button, design::Variant::iconButton);
    return button;
}

FileDeleteButton::FileDeleteButton(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(kIconButton, kIconButton));
    setFixedSize(files::overflowSize, files::overflowSize);
    setAttribute(Qt::WA_Hover);
    design::setVariant(this, design::Variant::iconButton);
    m_progress = new design::ProgressIndicator(16, this);
    m_progress->move((files::overflowSize - 16) / 2, (files::overflowSize - 16) / 2);
    m_progress->hide();
    updateIcon();
}

void FileDeleteButton::setBusy(bool busy)
{
    m_progress->setVisible(busy);
    if (busy == m_busy)
        return;
    m_busy = busy;
    updateIcon();
}

void FileDeleteButton::updateIcon()
{
    if (m_busy) {
        setIcon(QIcon());
        return;
    }
    const QColor color = m_hovered || hasFocus()
                             ? files::palette::color(files::palette::deleteHover)
                             : design::color(design::Role::muted);
    setIcon(design::icon(u"delete", color, kIconButton));
}

void FileDeleteButton::enterEvent(QEnterEvent *event)
{
    QToolButton::enterEvent(event);
    m_hovered = true;
    updateIcon();
}

void FileDeleteButton::leaveEvent(QEvent *event)
{
    QToolButton::leaveEvent(event);
    m_hovered = false;
    updateIcon();
}

void FileDeleteButton::focusInEvent(QFocusEvent *event)
{
    QToolButton::focusInEvent(event);
    updateIcon();
}

void FileDeleteButton::focusOutEvent(QFocusEvent *event)
{
    QToolButton::focusOutEvent(event);
    updateIcon();
}

SharedFileRow::SharedFileRow(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(files::rowHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16 + files::rowBadgeSize + 12, 0, 8, 0);
    layout->setSpacing(4);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_title = new QLabel(this);
    design::applyTextStyle(m_title, design::TextRole::calmRowTitle);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_details = new QLabel(this);
    design::applyTextStyle(m_details, design::TextRole::calmRowSubtitle);
    m_details->setWordWrap(true);
    m_details->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_details->setMaximumHeight(2 * m_details->fontMetrics().lineSpacing());
    lines->addStretch(1);
    lines->addWidget(m_title);
    lines->addWidget(m_details);
    lines->addStretch(1);
    layout->addLayout(lines, 1);

    m_download = rowIconButton(QString(), this);
    m_download->setIcon(design::icon(u"download", design::color(design::Role::muted), kIconButton));
    connect(m_download, &QToolButton::clicked, this,
            [this] { emit saveRequested(m_inputs.attachment); });
    layout->addWidget(m_download);

    m_delete = new FileDeleteButton(this);
    connect(m_delete, &QToolButton::clicked, this,
            [this] { emit deleteRequested(m_inputs.attachment); });
    layout->addWidget(m_delete);

    m_overflow = new FileActionOverflow(this);
    layout->addWidget(m_overflow);
}

void SharedFileRow::setInputs(const SharedFileRowInputs &inputs)
{
    const bool same = inputs == m_inputs;
    m_inputs = inputs;
    const AccountAttachment &file = inputs.attachment;
    setObjectName(QStringLiteral("account-file-") + file.botId + QLatin1Char('-') + file.id);
    setAccessibleName(inputs.title);
    setAccessibleDescription(inputs.details);
    m_download->setToolTip(QStringLiteral("Download ") + inputs.title);
    m_download->setAccessibleName(QStringLiteral("Download ") + inputs.title);
    m_delete->setToolTip(QStringLiteral("Delete ") + inputs.title);
    m_delete->setAccessibleName(QStringLiteral("Delete ") + inputs.title);
    m_delete->setEnabled(!inputs.deleting);
    m_delete->setBusy(inputs.deleting);
    m_overflow->setObjectName(QStringLiteral("account-file-actions-") + file.id);
    FileActionOverflowInputs overflow;
    overflow.flags = inputs.flags;
    overflow.rowHovered = inputs.hovered;
    overflow.onSelected = [this, attachment = file](FileAction action) {
        emit overflowChosen(attachment, action);
    };
    m_overflow->setInputs(std::move(overflow));
    if (!same) {
        elide();
        update();
    }
}

void SharedFileRow::elide()
{
    m_title->setText(m_title->fontMetrics().elidedText(m_inputs.title, Qt::ElideRight,
                                                       std::max(0, m_title->width())));
    m_details->setText(m_inputs.details);
}

void SharedFileRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void SharedFileRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus() || m_inputs.hovered)
        painter.fillRect(rect(), files::palette::color(files::palette::menuItemHover));
    const QRect badge(16, (height() - files::rowBadgeSize) / 2, files::rowBadgeSize,
                      files::rowBadgeSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(design::color(design::Role::raisedSurface));
    painter.drawEllipse(badge);
    const int glyph = 18;
    design::icon(m_inputs.icon, design::color(design::Role::muted), glyph)
        .paint(&painter,
               badge.adjusted((files::rowBadgeSize - glyph) / 2, (files::rowBadgeSize - glyph) / 2,
                              -(files::rowBadgeSize - glyph) / 2,
                              -(files::rowBadgeSize - glyph) / 2));
}

void SharedFileRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        !m_inputs.deleting) {
        emit openRequested(m_inputs.attachment);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SharedFileRow::contextMenuEvent(QContextMenuEvent *event)
{
    // The context-menu key opens the menu at the row, a right-click at the pointer.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse
                          ? event->globalPos()
                          : mapToGlobal(QPoint(width() / 2, height() / 2));
    emit menuRequested(m_inputs.attachment, at);
}

void SharedFileRow::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_inputs.deleting) {
        emit openRequested(m_inputs.attachment);
        return;
    }
    QWidget::keyPressEvent(event);
}

void SharedFileRow::enterEvent(QEnterEvent *)
{
    emit hoverChanged(m_inputs.key, true);
}

void SharedFileRow::leaveEvent(QEvent *)
{
    emit hoverChanged(m_inputs.key, false);
}

SharedFilesList::SharedFilesList(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("account-files-list"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_canvas = new QWidget;
    m_canvas->setObjectName(QStringLiteral("account-files-canvas"));
    setWidget(m_canvas);
    m_moreRow = new QWidget(m_canvas);
    auto *moreLayout = new QHBoxLayout(m_moreRow);
    m_loadMore = new QPushButton(m_moreRow);
    m_loadMore->setObjectName(QStringLiteral("account-files-load-more"));
    design::setVariant(m_loadMore, design::Variant::outlinedButton);
    connect(m_loadMore, &QPushButton::clicked, this, &SharedFilesList::loadMoreRequested);
    moreLayout->addStretch(1);
    moreLayout->addWidget(m_loadMore);
    moreLayout->addStretch(1);
    m_moreRow->hide();
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &SharedFilesList::layoutRows);
}

void SharedFilesList::setRows(int count, RowSource rowAt, bool hasMore, bool loadingMore)
{
    m_count = count;
    m_rowAt = std::move(rowAt);
    m_hasMore = hasMore;
    m_loadMore->setText(loadingMore ? QStringLiteral("Loading…")
                                    : QStringLiteral("Load more files"));
    m_loadMore->setAccessibleName(m_loadMore->text());
    m_loadMore->setIcon(loadingMore
                            ? QIcon()
                            : design::icon(u"expand_more", design::color(design::Role::text), 18));
    m_loadMore->setEnabled(!loadingMore);
    layoutRows();
}

SharedFileRow *SharedFilesList::takeRow()
{
    if (!m_spare.isEmpty())
        return m_spare.takeLast();
    auto *row = new SharedFileRow(m_canvas);
    connect(row, &SharedFileRow::openRequested, this, &SharedFilesList::openRequested);
    connect(row, &SharedFileRow::saveRequested, this, &SharedFilesList::saveRequested);
    connect(row, &SharedFileRow::deleteRequested, this, &SharedFilesList::deleteRequested);
    connect(row, &SharedFileRow::menuRequested, this, &SharedFilesList::menuRequested);
    connect(row, &SharedFileRow::overflowChosen, this, &SharedFilesList::overflowChosen);
    connect(row, &SharedFileRow::hoverChanged, this, &SharedFilesList::hoverChanged);
    return row;
}

void SharedFilesList::layoutRows()
{
    const int width = viewport()->width();
    const int count = m_rowAt ? m_count : 0;
    const int height = count * kRowPitch + (m_hasMore ? kMoreRowHeight : 0);
    m_canvas->resize(width, std::max(height, 1));
    const int top = verticalScrollBar()->value();
    const int first = std::max(0, top / kRowPitch - kRowMargin);
    const int last = std::min(count - 1, (top + viewport()->height()) / kRowPitch + kRowMargin);

    QList<SharedFileRowInputs> shown;
    shown.reserve(std::max(0, last - first + 1));
    for (int i = first; i <= last; ++i)
        shown.append(m_rowAt(i));
    QHash<QString, SharedFileRow *> previous = std::exchange(m_built, {});
    for (const SharedFileRowInputs &inputs : std::as_const(shown))
        m_built.insert(inputs.key, previous.take(inputs.key));
    // Rows that left the view are reused for those that came into it.
    for (SharedFileRow *row : std::as_const(previous)) {
        if (row->hasFocus())
            setFocus(Qt::OtherFocusReason);
        row->hide();
        m_spare.append(row);
    }
    for (int i = first; i <= last; ++i) {
        const SharedFileRowInputs &inputs = shown[i - first];
        SharedFileRow *&row = m_built[inputs.key];
        if (!row)
            row = takeRow();
        row->setInputs(inputs);
        row->setGeometry(0, i * kRowPitch, width, files::rowHeight);
        row->show();
    }
    m_moreRow->setVisible(m_hasMore);
    if (m_hasMore)
        m_moreRow->setGeometry(0, count * kRowPitch, width, kMoreRowHeight);
    m_canvas->update();
}

void SharedFilesList::ensureRowVisible(int index)
{
    ensureVisible(0, index * kRowPitch + files::rowHeight / 2, 0, files::rowHeight);
    layoutRows();
}

void SharedFilesList::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    layoutRows();
}

} // namespace orvo
