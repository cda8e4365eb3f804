/*
 * Supplies the rows and the list for shared attachments, plus a delete button and an icon button
 * helper for use elsewhere too. SharedFilesList keeps a callback that yields a row's inputs by
 * index; prepareRow turns them into a key and a filling step, and createRow makes a SharedFileRow
 * whose signals the list passes on. A row carries out no action itself: it emits the attachment it
 * concerns, or its key for hover. The deleting flag in the inputs blocks opening by click or Enter
 * and puts FileDeleteButton into its busy state.
 */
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
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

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

// Leaves the button's outer size to style and layout, unlike rowIconButton, which fixes it at 32
// px.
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
    // Placed by hand, as no layout holds it: (32 - 16) / 2 = 8 px from the left and top centres
    // it.
    m_progress->move((files::overflowSize - 16) / 2, (files::overflowSize - 16) / 2);
    m_progress->hide();
    updateIcon();
}

// Puts the spinner in place of the icon while busy. Repeated calls with the same state, which
// setInputs makes, do not rebuild the icon.
void FileDeleteButton::setBusy(bool busy)
{
    m_progress->setVisible(busy);
    if (busy == m_busy)
        return;
    m_busy = busy;
    updateIcon();
}

// The colour is baked into the icon, so a change of hover, focus or busy state has to come through
// here to show. While busy the icon is empty, leaving the spinner alone on the button.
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

// Focus needs no flag like m_hovered, because updateIcon asks hasFocus() itself.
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
    // 16 + 36 + 12 = 64 px on the left leaves room for the badge, which paintEvent draws outside
    // the layout.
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
    // Caps the wrapped details at two lines, since the row's height is fixed. The limit is
    // measured from the label's font, so the text style has to be applied before it.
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
    // Taken before m_inputs is overwritten, or no difference would be found. Buttons and overflow
    // are refreshed either way; the flag spares the label texts and the repaint.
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
    // The handler holds its own copy of the attachment, so a choice names the file it was made for
    // even if the row has been refilled since. The download and delete buttons instead read
    // m_inputs when clicked.
    overflow.onSelected = [this, attachment = file](FileAction action) {
        emit overflowChosen(attachment, action);
    };
    m_overflow->setInputs(std::move(overflow));
    if (!same) {
        elide();
        update();
    }
}

// Starts from the full title in m_inputs, so a wider row regains letters that an earlier cut
// removed. The details are set whole because that label wraps.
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
    // The badge is centred vertically at (64 - 36) / 2 = 14. The glyph's inset of (36 - 18) / 2 =
    // 9 per side then leaves exactly its 18 px.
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

// A release outside the row, another mouse button or a running deletion opens nothing, and the
// event goes to the base class.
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
    emit menuRequested(m_inputs.attachment, fileRowMenuPosition(this, event));
}

// Return and the keypad's Enter open the file like a click. During a deletion they fall through to
// the base class, as other keys do.
void SharedFileRow::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !m_inputs.deleting) {
        emit openRequested(m_inputs.attachment);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Sends the key and leaves the row's look alone; paintEvent follows the hovered flag that a later
// setInputs brings.
void SharedFileRow::enterEvent(QEnterEvent *)
{
    emit hoverChanged(m_inputs.key, true);
}

void SharedFileRow::leaveEvent(QEvent *)
{
    emit hoverChanged(m_inputs.key, false);
}

// The first height given to the base class is the one SharedFileRow fixes for itself; both come
// from files::rowHeight and have to stay equal.
SharedFilesList::SharedFilesList(QWidget *parent)
    : WindowedFileList({files::rowHeight, kMoreRowHeight, kRowMargin}, parent)
{
    setObjectName(QStringLiteral("account-files-list"));
    canvas()->setObjectName(QStringLiteral("account-files-canvas"));
    loadMoreButton()->setObjectName(QStringLiteral("account-files-load-more"));
    design::setVariant(loadMoreButton(), design::Variant::outlinedButton);
}

void SharedFilesList::setRows(int count, RowSource rowAt, bool hasMore, bool loadingMore)
{
    m_rowAt = std::move(rowAt);
    // Without a rowAt the list counts as empty, so prepareRow is not asked to call an empty
    // function.
    setWindow(m_rowAt ? count : 0, hasMore, QStringLiteral("Load more files"), loadingMore);
}

QList<SharedFileRow *> SharedFilesList::builtRows() const
{
    QList<SharedFileRow *> rows;
    for (QWidget *row : builtWidgets())
        rows.append(static_cast<SharedFileRow *>(row));
    return rows;
}

SharedFileRow *SharedFilesList::rowFor(const QString &key) const
{
    return static_cast<SharedFileRow *>(builtWidget(key));
}

// The filling step owns its inputs, so replacing m_rowAt before it runs does not affect it. The
// key is copied first because inputs is moved into the lambda.
WindowedFileList::PreparedRow SharedFilesList::prepareRow(int index)
{
    SharedFileRowInputs inputs = m_rowAt(index);
    QString key = inputs.key;
    return {std::move(key), [inputs = std::move(inputs)](QWidget *row) {
                static_cast<SharedFileRow *>(row)->setInputs(inputs);
            }};
}

// Connects a row once, when it is made. The connections hold through later refills, because the
// signals carry whatever the row shows at that moment.
QWidget *SharedFilesList::createRow()
{
    auto *row = new SharedFileRow(canvas());
    connect(row, &SharedFileRow::openRequested, this, &SharedFilesList::openRequested);
    connect(row, &SharedFileRow::saveRequested, this, &SharedFilesList::saveRequested);
    connect(row, &SharedFileRow::deleteRequested, this, &SharedFilesList::deleteRequested);
    connect(row, &SharedFileRow::menuRequested, this, &SharedFilesList::menuRequested);
    connect(row, &SharedFileRow::overflowChosen, this, &SharedFilesList::overflowChosen);
    connect(row, &SharedFileRow::hoverChanged, this, &SharedFilesList::hoverChanged);
    return row;
}

} // namespace orvo
