/*
 * Shows one folder's entries as a windowed list of rows, with a breadcrumb bar for its path. The
 * owner passes callbacks to setRows; prepareRow uses them to return a key and a filling step,
 * createRow makes the widget, and the step calls the row's setInputs. Rows act on no file
 * themselves: clicks, keys and hover leave as signals that the list forwards, except Up and Down,
 * which the list handles in step. Hover makes a round trip, since a row paints the hovered flag
 * from its inputs. The breadcrumb bar works apart from the list and rebuilds its buttons when
 * scope or path changes.
 */
#include "ui/files/file_browser_rows.h"

#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/files/files_metrics.h"
#include "ui/files/shared_files_text.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr int kBrowserRowHeight = 60;
constexpr int kBrowserMoreRowHeight = 56;
constexpr int kBrowserRowMargin = 6; // rows built beyond the view on each side
constexpr int kBrowserTile = 39;
constexpr int kBrowserIcon = 20;

QToolButton *browserRowButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(kBrowserIcon, kBrowserIcon));
    button->setFixedSize(files::overflowSize, files::overflowSize);
    design::setVariant(button, design::Variant::iconButton);
    return button;
}

void browserNameButton(QAbstractButton *button, const QString &name)
{
    button->setToolTip(name);
    button->setAccessibleName(name);
}

} // namespace

FileProgressRing::FileProgressRing(QWidget *parent) : QWidget(parent)
{
    setFixedSize(files::overflowSize, files::overflowSize);
    m_spinner = new design::ProgressIndicator(18, this);
    m_spinner->move((width() - 18) / 2, (height() - 18) / 2);
}

void FileProgressRing::setFraction(std::optional<double> fraction)
{
    if (fraction)
        fraction = std::clamp(*fraction, 0.0, 1.0);
    // Visibility is set before the early return because a first call without a fraction equals the
    // initial m_fraction; returning sooner would leave the spinner untouched.
    m_spinner->setVisible(!fraction);
    if (fraction == m_fraction)
        return;
    m_fraction = fraction;
    update();
}

void FileProgressRing::paintEvent(QPaintEvent *)
{
    if (!m_fraction)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 7 leaves 32 - 14 = 18 px, the spinner's own size and place, so a change of mode
    // does not shift the ring.
    const QRectF ring = QRectF(rect()).adjusted(7, 7, -7, -7);
    painter.setPen(QPen(design::color(design::Role::outline), 2.5));
    painter.drawEllipse(ring);
    painter.setPen(QPen(design::color(design::Role::accent), 2.5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. 90 * 16
    // starts at the top and the negative span runs clockwise: 0.25 gives -1440, a quarter turn.
    painter.drawArc(ring, 90 * 16, -int(*m_fraction * 360 * 16));
}

FileBrowserRow::FileBrowserRow(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(kBrowserRowHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto *layout = new QHBoxLayout(this);
    // 16 + 39 + 12 = 67 px keeps the labels clear of the tile, which paintEvent draws at x = 16
    // without the layout knowing of it.
    layout->setContentsMargins(16 + kBrowserTile + 12, 0, 8, 0);
    layout->setSpacing(4);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    design::applyTextStyle(m_title, design::TextRole::calmRowTitle);
    // Ignored keeps the text's own width out of the layout, so a long name cannot widen the row
    // and eliding does not feed back into the label's width.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subtitle = new QLabel(this);
    m_subtitle->setTextFormat(Qt::PlainText);
    design::applyTextStyle(m_subtitle, design::TextRole::calmRowSubtitle);
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addStretch(1);
    lines->addWidget(m_title);
    lines->addWidget(m_subtitle);
    lines->addStretch(1);
    layout->addLayout(lines, 1);

    m_download = browserRowButton(this);
    m_download->setIcon(
        design::icon(u"download", design::color(design::Role::muted), kBrowserIcon));
    // m_inputs is read at the click, so a row refilled with another entry reports the one it shows
    // now, without a new connection.
    connect(m_download, &QToolButton::clicked, this,
            [this] { emit downloadRequested(m_inputs.entry); });
    layout->addWidget(m_download);
    m_ring = new FileProgressRing(this);
    m_ring->setFocusPolicy(Qt::TabFocus);
    layout->addWidget(m_ring);
    m_chevron = new QLabel(this);
    m_chevron->setPixmap(
        design::icon(u"chevron_right", design::color(design::Role::muted), 20).pixmap(20, 20));
    layout->addWidget(m_chevron);

    m_delete = new FileDeleteButton(this);
    connect(m_delete, &QToolButton::clicked, this,
            [this] { emit deleteRequested(m_inputs.entry); });
    layout->addWidget(m_delete);

    m_overflow = new FileActionOverflow(this);
    layout->addWidget(m_overflow);
}

void FileBrowserRow::setInputs(const FileBrowserRowInputs &inputs,
                               std::function<void(FileAction)> onSelected)
{
    // Compared before the assignment below, which would make the two equal. onSelected takes no
    // part because std::function objects cannot be compared, so the overflow gets its handler on
    // each call.
    const bool same = inputs == m_inputs;
    m_inputs = inputs;
    const bool folder = inputs.entry.isDirectory();
    setObjectName(inputs.key);
    setAccessibleName(inputs.title);
    setAccessibleDescription(inputs.subtitle);
    setToolTip(inputs.title);
    browserNameButton(m_download, QStringLiteral("Download ") + inputs.title);
    m_download->setVisible(!inputs.archiving);
    m_download->setEnabled(inputs.downloadEnabled);
    m_ring->setVisible(inputs.archiving);
    m_ring->setFraction(inputs.archiveFraction);
    m_ring->setToolTip(inputs.archiveTooltip);
    m_ring->setAccessibleName(inputs.archiveTooltip);
    m_chevron->setVisible(folder);
    m_delete->setVisible(inputs.deleteShown);
    browserNameButton(m_delete, QStringLiteral("Delete ") + inputs.title);
    // A running deletion disables the button too, so a second click cannot request the same
    // deletion again.
    m_delete->setEnabled(inputs.deleteEnabled && !inputs.deleting);
    m_delete->setBusy(inputs.deleting);
    m_overflow->setObjectName(inputs.overflowKey);
    FileActionOverflowInputs overflow;
    overflow.flags = inputs.flags;
    overflow.rowHovered = inputs.hovered;
    overflow.onSelected = std::move(onSelected);
    m_overflow->setInputs(std::move(overflow));
    if (!same) {
        m_title->setText(m_title->fontMetrics().elidedText(inputs.title, Qt::ElideRight,
                                                           std::max(0, m_title->width())));
        m_subtitle->setText(inputs.subtitle);
        update();
    }
}

// Cuts the full title from m_inputs again, because the label's text may already be shortened and
// could not grow back in a wider row.
void FileBrowserRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_title->setText(m_title->fontMetrics().elidedText(m_inputs.title, Qt::ElideRight,
                                                       std::max(0, m_title->width())));
}

void FileBrowserRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hasFocus() || m_inputs.hovered)
        painter.fillRect(rect(), files::palette::color(files::palette::menuItemHover));
    const QRect tile(16, (height() - kBrowserTile) / 2, kBrowserTile, kBrowserTile);
    const bool folder = m_inputs.entry.isDirectory();
    painter.setPen(Qt::NoPen);
    painter.setBrush(folder ? files::palette::color(files::palette::folderTile)
                            : design::color(design::Role::raisedSurface));
    painter.drawRoundedRect(tile, 9, 9);
    const int glyph = 20;
    // The inset is (39 - 20) / 2 = 9 on each side by integer division, leaving a 21 px box for the
    // 20 px glyph.
    design::icon(m_inputs.icon,
                 folder ? design::color(design::Role::accent) : design::color(design::Role::muted),
                 glyph)
        .paint(&painter, tile.adjusted((kBrowserTile - glyph) / 2, (kBrowserTile - glyph) / 2,
                                       -(kBrowserTile - glyph) / 2, -(kBrowserTile - glyph) / 2));
}

// Opens on release, and only inside the row, so dragging off before letting go cancels the click.
void FileBrowserRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_inputs.tapEnabled) {
        emit openRequested(m_inputs.entry);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void FileBrowserRow::contextMenuEvent(QContextMenuEvent *event)
{
    emit menuRequested(m_inputs.entry, fileRowMenuPosition(this, event));
}

// Enter is consumed even with tapEnabled off, so it does not travel on to a parent widget. Up and
// Down send the row's index and a direction, since a row does not know its neighbours.
void FileBrowserRow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_inputs.tapEnabled)
            emit openRequested(m_inputs.entry);
        return;
    case Qt::Key_Up:
        emit stepRequested(m_inputs.index, -1);
        return;
    case Qt::Key_Down:
        emit stepRequested(m_inputs.index, 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Reports the hover without storing it; the highlight appears once setInputs brings hovered back
// as true.
void FileBrowserRow::enterEvent(QEnterEvent *)
{
    emit hoverChanged(m_inputs.entry.path, true);
}

void FileBrowserRow::leaveEvent(QEvent *)
{
    emit hoverChanged(m_inputs.entry.path, false);
}

FileBrowserList::FileBrowserList(QWidget *parent)
    : WindowedFileList({kBrowserRowHeight, kBrowserMoreRowHeight, kBrowserRowMargin}, parent)
{
    setObjectName(QStringLiteral("file-browser-list"));
    setAccessibleName(QStringLiteral("Files"));
    canvas()->setObjectName(QStringLiteral("file-browser-canvas"));
    loadMoreButton()->setObjectName(QStringLiteral("file-browser-load-more"));
    design::setVariant(loadMoreButton(), design::Variant::textButton);
    // The bar's parent is the viewport and not the canvas, so it lies over the rows and takes no
    // space from them. No layout manages it, which is why setRows and resizeEvent set its
    // geometry.
    m_loadingBar = design::thinProgressBar(viewport(), "file-browser-loading");
    m_loadingBar->setFixedHeight(2);
    m_loadingBar->hide();
}

void FileBrowserList::setRows(int count, RowSource rowAt, ActionSource actionFor, bool hasMore,
                              bool loadingMore, bool loading)
{
    m_rowAt = std::move(rowAt);
    m_actionFor = std::move(actionFor);
    m_loadingBar->setVisible(loading);
    m_loadingBar->setGeometry(0, 0, viewport()->width(), 2);
    m_loadingBar->raise();
    // An empty rowAt forces the count to 0, because calling an empty std::function in prepareRow
    // would throw.
    setWindow(m_rowAt ? count : 0, hasMore, QStringLiteral("Load more"), loadingMore);
}

QList<FileBrowserRow *> FileBrowserList::builtRows() const
{
    QList<FileBrowserRow *> rows;
    for (QWidget *row : builtWidgets())
        rows.append(static_cast<FileBrowserRow *>(row));
    return rows;
}

FileBrowserRow *FileBrowserList::rowFor(const QString &key) const
{
    return static_cast<FileBrowserRow *>(builtWidget(key));
}

WindowedFileList::PreparedRow FileBrowserList::prepareRow(int index)
{
    FileBrowserRowInputs inputs = m_rowAt(index);
    QString key = inputs.key;
    auto onSelected = m_actionFor ? m_actionFor(inputs.entry) : nullptr;
    // The lambda is mutable because it moves onSelected out. That makes it good for a single run:
    // a second one would pass on a moved-from handler.
    return {std::move(key),
            [inputs = std::move(inputs), onSelected = std::move(onSelected)](QWidget *row) mutable {
                static_cast<FileBrowserRow *>(row)->setInputs(inputs, std::move(onSelected));
            }};
}

// Forwards five signals under their own names, while stepRequested ends in step. The row is made
// blank and gets its content from the step that prepareRow returns.
QWidget *FileBrowserList::createRow()
{
    auto *row = new FileBrowserRow(canvas());
    connect(row, &FileBrowserRow::openRequested, this, &FileBrowserList::openRequested);
    connect(row, &FileBrowserRow::downloadRequested, this, &FileBrowserList::downloadRequested);
    connect(row, &FileBrowserRow::deleteRequested, this, &FileBrowserList::deleteRequested);
    connect(row, &FileBrowserRow::menuRequested, this, &FileBrowserList::menuRequested);
    connect(row, &FileBrowserRow::hoverChanged, this, &FileBrowserList::hoverChanged);
    connect(row, &FileBrowserRow::stepRequested, this, &FileBrowserList::step);
    return row;
}

// Moves the keyboard focus by delta rows and stops at the ends: Up on row 0 gives -1 and does
// nothing.
void FileBrowserList::step(int fromIndex, int delta)
{
    const int to = fromIndex + delta;
    if (to < 0 || to >= rowCount())
        return;
    // Scrolling comes first because the target may have no widget until it is in view. If there is
    // still none, the focus stays where it is.
    ensureRowVisible(to);
    if (QWidget *row = builtRowAt(to))
        row->setFocus(Qt::TabFocusReason);
}

void FileBrowserList::resizeEvent(QResizeEvent *event)
{
    WindowedFileList::resizeEvent(event);
    m_loadingBar->setGeometry(0, 0, viewport()->width(), 2);
}

FileBrowserCrumbs::FileBrowserCrumbs(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("file-browser-breadcrumbs"));
    setFixedHeight(42);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(4);
    m_up = browserRowButton(this);
    m_up->setObjectName(QStringLiteral("file-browser-up"));
    browserNameButton(m_up, QStringLiteral("Up one folder"));
    m_up->setIcon(design::icon(u"arrow_upward", design::color(design::Role::muted), kBrowserIcon));
    connect(m_up, &QToolButton::clicked, this, &FileBrowserCrumbs::up);
    layout->addWidget(m_up);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    m_row = new QWidget;
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addStretch(1);
    m_scroll->setWidget(m_row);
    layout->addWidget(m_scroll, 1);
}

// For a/b in the shared scope the labels are Shared, a and b, and their targets are the empty
// path, a and a/b.
void FileBrowserCrumbs::setInputs(FileScope scope, const QString &path)
{
    // m_built lets the first call through even if it matches the initial members (workspace, empty
    // path); without it the root crumb would be missing.
    if (m_built && scope == m_scope && path == m_path)
        return;
    m_built = true;
    m_scope = scope;
    m_path = path;
    m_up->setEnabled(!path.isEmpty());
    auto *row = static_cast<QHBoxLayout *>(m_row->layout());
    // Empties the layout, stretches included. A layout item does not own its widget, so both are
    // deleted; for a stretch widget() is null and that delete does nothing.
    while (QLayoutItem *item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_crumbs.clear();
    // Splitting an empty string yields one empty segment, which would add a nameless crumb after
    // the root.
    const QStringList segments = path.isEmpty() ? QStringList() : path.split(QLatin1Char('/'));
    const auto addCrumb = [&](const QString &label, const QString &target, bool current) {
        auto *crumb = new QPushButton(label, m_row);
        crumb->setObjectName(QStringLiteral("file-crumb-") + QString::number(m_crumbs.size()));
        crumb->setAccessibleName(label);
        crumb->setFlat(true);
        crumb->setCursor(Qt::PointingHandCursor);
        design::setVariant(crumb, design::Variant::textButton);
        crumb->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; }")
                .arg(design::color(current ? design::Role::text : design::Role::muted).name()));
        connect(crumb, &QPushButton::clicked, this, [this, target] { emit navigate(target); });
        row->addWidget(crumb);
        m_crumbs.append(crumb);
    };
    addCrumb(scope == FileScope::shared ? QStringLiteral("Shared") : QStringLiteral("Workspace"),
             QString(), segments.isEmpty());
    for (int i = 0; i < segments.size(); ++i) {
        auto *chevron = new QLabel(m_row);
        chevron->setPixmap(
            design::icon(u"chevron_right", design::color(design::Role::muted), 16).pixmap(16, 16));
        row->addWidget(chevron);
        // The label goes through displayedFileName, but the target is joined from the raw
        // segments, so navigation gets the real path.
        addCrumb(files::displayedFileName(segments[i]),
                 segments.mid(0, i + 1).join(QLatin1Char('/')), i == segments.size() - 1);
    }
    row->addStretch(1);
}

QStringList FileBrowserCrumbs::labels() const
{
    QStringList labels;
    for (const QPushButton *crumb : m_crumbs)
        labels << crumb->text();
    return labels;
}

// value() returns null for an index out of range.
QPushButton *FileBrowserCrumbs::crumb(int index) const
{
    return m_crumbs.value(index);
}

} // namespace orvo
