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

    m_delete = rowIconButton(QString(), this);
    m_delete->setAttribute(Qt::WA_Hover);
    m_delete->installEventFilter(this);
    connect(m_delete, &QToolButton::clicked, this,
            [this] { emit deleteRequested(m_inputs.attachment); });
    layout->addWidget(m_delete);
    m_deleteProgress = new design::ProgressIndicator(16, m_delete);
    m_deleteProgress->move((files::overflowSize - 16) / 2, (files::overflowSize - 16) / 2);
    m_deleteProgress->hide();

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
    m_deleteProgress->setVisible(inputs.deleting);
    updateDeleteIcon();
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

void SharedFileRow::updateDeleteIcon()
{
    if (m_inputs.deleting) {
        m_delete->setIcon(QIcon());
        return;
    }
    const bool danger = m_delete->underMouse() || m_delete->hasFocus();
    const QColor color = danger ? files::palette::color(files::palette::deleteHover)
                                : design::color(design::Role::muted);
    m_delete->setIcon(design::icon(u"delete", color, kIconButton));
}

bool SharedFileRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_delete) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            QMetaObject::invokeMethod(
                this, [this] { updateDeleteIcon(); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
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

void SharedFilesList::setRows(QList<SharedFileRowInputs> rows, bool hasMore, bool loadingMore)
{
    m_rows = std::move(rows);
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
    const int count = int(m_rows.size());
    const int height = count * kRowPitch + (m_hasMore ? kMoreRowHeight : 0);
    m_canvas->resize(width, std::max(height, 1));
    const int top = verticalScrollBar()->value();
    const int first = std::max(0, top / kRowPitch - kRowMargin);
    const int last = std::min(count - 1, (top + viewport()->height()) / kRowPitch + kRowMargin);

    QHash<QString, SharedFileRow *> previous = std::exchange(m_built, {});
    for (int i = first; i <= last; ++i) {
        const SharedFileRowInputs &inputs = m_rows[i];
        SharedFileRow *row = previous.take(inputs.key);
        m_built.insert(inputs.key, row);
    }
    // Rows that left the view are reused for those that came into it.
    for (SharedFileRow *row : std::as_const(previous)) {
        if (row->hasFocus())
            setFocus(Qt::OtherFocusReason);
        row->hide();
        m_spare.append(row);
    }
    for (int i = first; i <= last; ++i) {
        const SharedFileRowInputs &inputs = m_rows[i];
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
