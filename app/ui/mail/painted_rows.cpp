/*
 * Shows mail lists whose rows are painted rather than built from widgets, with a model, a delegate
 * that measures and paints, and a list view that handles mouse, keys and focus. The model also
 * holds one measure per row, which the delegate fills: first with an estimate for the layout, then
 * with the exact height shortly before the row is painted. Rows in their plain state are copied
 * from a cache of pictures, and the others are drawn directly. When the mouse goes down on
 * selectable text, the view lays a real label over it and keeps that label in step with scrolling,
 * layout and data changes. Thread rows are the concrete case at the end, where the height sum and
 * the painting must use the same fonts and gaps.
 */
#include "ui/mail/painted_rows.h"

#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/typography.h"
#include "ui/mail/mail_metrics.h"
#include "ui/mail/mail_page_parts.h"
#include "ui/widgets/rows_in_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace orvo::mail_parts {
namespace {

namespace mr = design::metrics::mailRows;

// The regular and the bold line font share one text role and differ only in weight. Measuring and
// painting both take their fonts from here, so that heights and drawn text agree.
struct ThreadRowFonts {
    QFont line = design::font(design::TextRole::bodyMedium);
    QFont bold = [] {
        QFont font = design::font(design::TextRole::bodyMedium);
        font.setBold(true);
        return font;
    }();
    QFont time = design::font(design::TextRole::bodySmall);
    QFont badge = design::font(design::TextRole::labelSmall);
};

// The fonts are made on the first call and kept from then on. A static inside the function is not
// built at program start, when no application object exists yet for fonts to rely on.
const ThreadRowFonts &threadRowFonts()
{
    static const ThreadRowFonts fonts;
    return fonts;
}

// The height is that of the tallest of three columns (text lines, time over badge, icon) plus the
// padding above and below and the gap under the card. ThreadRowDelegate::paintRow places things
// with the same sums, so a change to one needs the same change in the other.
int threadRowHeight(const ThreadRowFace &face)
{
    const ThreadRowFonts &fonts = threadRowFonts();
    // Each line counts with the bold height, even a regular one, just as paintRow steps down the
    // lines.
    const int lineHeight = QFontMetrics(fonts.bold).height();
    const int lines = int(face.lines.size());
    // Gaps lie only between lines: three lines take three heights and two gaps. The max keeps a
    // face with no lines at 0 instead of one gap below zero.
    const int texts = lines * lineHeight + std::max(0, lines - 1) * mr::lineGap;
    int trailing = QFontMetrics(fonts.time).height();
    // A row without unread messages has no badge and reserves no room for one.
    if (face.unreadCount > 0)
        trailing +=
            mr::trailingGap + QFontMetrics(fonts.badge).height() + 2 * mr::badgePaddingVertical;
    const int inside = std::max({texts, trailing, mr::rowIconSize});
    return 2 * mr::rowPaddingVertical + inside + mr::rowGap;
}

} // namespace

// --- The model ----------------------------------------------------------------------------------

int PaintedRowsModel::rowOf(const QString &key) const
{
    for (int row = 0; row < rowCount(); ++row) {
        if (keyOf(row) == key)
            return row;
    }
    return -1;
}

QVariant PaintedRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    // The display text is what Ctrl+C puts on the clipboard when no text in a row is selected; the
    // delegate does not paint from it.
    case Qt::DisplayRole:
        return copiedOf(index.row());
    case Qt::AccessibleTextRole:
        return spokenOf(index.row());
    case Qt::AccessibleDescriptionRole:
        return descriptionOf(index.row());
    case keyRole:
        return keyOf(index.row());
    default:
        return {};
    }
}

// --- The painter --------------------------------------------------------------------------------

PaintedRowDelegate::PaintedRowDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view), m_view(view)
{}

// The viewport's width leaves out a vertical scroll bar, so a bar that comes or goes changes the
// width and makes the stored measures stale.
int PaintedRowDelegate::listWidth() const
{
    return m_view->viewport()->width();
}

// Gives the layout a cheap height: the stored one if it was taken at this width, else a fresh
// estimate. The exact height comes later from measureExactly(), for the rows in view. The width is
// returned as 0 because only the height matters to this list.
QSize PaintedRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const PaintedRowsModel *>(index.model());
    if (!model)
        return {};
    // The list lays every row out on each change; a row keeps its height until it or the width
    // changes, so that costs a look-up per row.
    const int width = listWidth();
    PaintedRowsModel::Measure &known = model->measureOf(index.row());
    if (known.width != width) {
        // This replaces the whole record, so it has to come before the new width and height are
        // set.
        known = known.restarted();
        known.width = width;
        known.height = estimate(index.row(), width);
    }
    return {0, known.height};
}

// Replaces an estimate with the real height and tells the caller whether the layout must be done
// again. A row estimated at 40 and measured at 52 returns true; asked again at the same width it
// returns false without measuring, so repeated calls come to rest.
bool PaintedRowDelegate::measureExactly(const QModelIndex &index) const
{
    const auto *model = qobject_cast<const PaintedRowsModel *>(index.model());
    if (!model)
        return false;
    const int width = listWidth();
    PaintedRowsModel::Measure &known = model->measureOf(index.row());
    if (known.exact && known.width == width)
        return false;
    const int height = measure(index.row(), width);
    // Compared before the record is restarted, while it still holds the old width and height.
    const bool changed = known.width != width || known.height != height;
    known = known.restarted();
    known.width = width;
    known.height = height;
    known.exact = true;
    return changed;
}

// Collects the row's state, then takes one of two ways: a plain row is copied from its picture,
// while a row in another state, or one that gets no picture, is drawn straight onto the view.
void PaintedRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    State state;
    // The current row counts as such only while the list has the keyboard focus, so the focus ring
    // and the focused part vanish when the focus moves elsewhere.
    state.current = option.state.testFlag(QStyle::State_HasFocus) && m_view->hasFocus();
    state.hovered = option.state.testFlag(QStyle::State_MouseOver);
    state.focusedPart = state.current ? m_focusedPart : -1;
    // Tells the row that a label now stands over its text, so that the text need not be drawn
    // twice.
    if (const auto *list = qobject_cast<const PaintedRowsView *>(m_view))
        state.textLifted = list->liftedRow() == index.row();
    const auto *model = qobject_cast<const PaintedRowsModel *>(index.model());
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (model && paintsFromFaceAlone(index.row(), state)) {
        // A row is drawn once into a picture that later repaints copy: a list repainted after
        // each poll would otherwise lay out and draw the text of every row in view again.
        if (const QPixmap *picture =
                pictureOf(model->measureOf(index.row()), index.row(), option.rect, state, ratio)) {
            painter->drawPixmap(option.rect.topLeft(), *picture);
            return;
        }
    }
    // The view goes on using this painter for other rows, so the fonts, pens and brushes set by
    // paintRow must not leak out.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    paintRow(*painter, index.row(), option.rect, state);
    painter->restore();
}

// Pictures hold the plain look only. Hover, focus and lifted text change without the row's data
// changing, so a picture made in one of those states would be wrong later.
bool PaintedRowDelegate::paintsFromFaceAlone(int, const State &state) const
{
    return !state.current && !state.hovered && !state.textLifted && state.focusedPart < 0;
}

// Returns a picture owned by the cache, or null when the caller must paint the row itself. The
// pointer holds only until the cache next changes, so it is to be drawn at once and not kept.
const QPixmap *PaintedRowDelegate::pictureOf(PaintedRowsModel::Measure &known, int row,
                                             const QRect &rect, const State &state,
                                             qreal ratio) const
{
    // A row taller than a few screens is painted as it stands: its picture would cost more to
    // make and keep than the part in view costs to paint.
    constexpr qint64 kLargestPicture = 4 * 1024 * 1024; // bytes
    // Sizes are in device pixels at four bytes each. At 1600 pixels wide a row may be 655 high
    // (4,192,000 bytes), while 656 gives 4,198,400 and passes the limit of 4,194,304.
    const QSize pixels = rect.size() * ratio;
    const qint64 bytes = qint64(pixels.width()) * qint64(pixels.height()) * 4;
    if (pixels.isEmpty() || bytes > kLargestPicture)
        return nullptr;
    // Room for about three viewports of rows, so that scrolling back and forth reuses them. A list
    // as tall as its rows, scrolled by the page around it, shows at most a window of them.
    const QSize view = m_view->viewport()->size().boundedTo(m_view->window()->size()) * ratio;
    // An 800 by 600 viewport at ratio 1 asks for 5,760,000 bytes and is raised to the floor of 8
    // MiB; at ratio 2 it asks for 23,040,000. The floor of two largest pictures means that one
    // allowed picture always fits.
    const qint64 room = std::max<qint64>(3 * qint64(view.width()) * qint64(view.height()) * 4,
                                         2 * kLargestPicture);
    // The cache counts in units of 1024 bytes, both here and in the cost given at insertion.
    // Lowering the limit may drop pictures, so it is set before one is looked up.
    if (m_pictures.maxCost() != room / 1024)
        m_pictures.setMaxCost(qsizetype(room / 1024));
    // The first painting only marks the row, and the second one makes the picture. A row that is
    // scrolled past once thus costs no picture.
    if (!known.painted) {
        known.painted = true;
        return nullptr;
    }
    // The counter is shared by all delegates and raised before use, so an id is not given twice
    // and 0 stays free to mean no picture.
    static quint64 lastPicture = 0;
    if (known.picture != 0) {
        const QPixmap *kept = m_pictures.object(known.picture);
        // A picture evicted from the cache comes back as null, and one of another size or pixel
        // ratio would be drawn scaled or blurred. In both cases the id moves to spare and the row
        // is drawn anew.
        if (kept && kept->size() == pixels && kept->devicePixelRatio() == ratio)
            return kept;
        known.spare = known.picture;
        known.picture = 0;
    }
    // A row that changed is painted over its old picture when that is still kept and of its size:
    // a list whose rows all change at once (a page going busy) would otherwise ask for a
    // screenful of new pixels, whose first touch costs more than painting them.
    std::unique_ptr<QPixmap> made(known.spare != 0 ? m_pictures.take(known.spare) : nullptr);
    known.spare = 0;
    if (!made || made->size() != pixels || made->devicePixelRatio() != ratio) {
        made = std::make_unique<QPixmap>(pixels);
        made->setDevicePixelRatio(ratio);
    }
    // Wipes the old drawing from a reused picture and leaves the parts the row does not cover,
    // such as the gap below a card, see-through.
    made->fill(Qt::transparent);
    {
        // The enclosing block ends this painter before the cache takes the picture, since a pixmap
        // must not be handed on while it is still being painted.
        QPainter canvas(made.get());
        canvas.setRenderHint(QPainter::Antialiasing);
        // The row is painted as if it lay at the origin, and paint() puts the picture at its real
        // place. So paintRow must work from the rectangle it is given, not from the view.
        paintRow(canvas, row, QRect(QPoint(0, 0), rect.size()), state);
    }
    known.picture = ++lastPicture;
    // At least 1, so that a tiny picture still counts towards the limit.
    const qsizetype cost = qsizetype(std::max<qint64>(1, bytes / 1024));
    // The cache owns the picture from this call on, and deletes it itself if it refuses it; that
    // is why the pointer is released first.
    if (!m_pictures.insert(known.picture, made.release(), cost)) {
        known.picture = 0;
        return nullptr;
    }
    return m_pictures.object(known.picture);
}

// By default a row has no parts: Tab then passes over it, and a click goes straight to the
// question whether the row opens there.
int PaintedRowDelegate::partCount(int) const
{
    return 0;
}

QRect PaintedRowDelegate::partRect(int, const QRect &, int) const
{
    return {};
}

QString PaintedRowDelegate::partName(int, int) const
{
    return {};
}

bool PaintedRowDelegate::opensAt(int, const QRect &, const QPoint &) const
{
    return true;
}

bool PaintedRowDelegate::opensByKey(int) const
{
    return true;
}

std::optional<PaintedRowDelegate::SelectableText> PaintedRowDelegate::selectableText(int,
                                                                                     const QRect &) const
{
    return std::nullopt;
}

// An invalid colour for the fill or the border picks the design's surface or outline colour. The
// pen and brush stay changed afterwards, so callers set their own before drawing on.
void paintCard(QPainter &painter, const QRectF &card, const QColor &fill, const QColor &border)
{
    const qreal radius = design::metrics::containerRadius;
    painter.setPen(QPen(border.isValid() ? border : design::color(design::Role::outline),
                        design::metrics::borderWidth));
    painter.setBrush(fill.isValid() ? fill : design::color(design::Role::surface));
    // Moved in by half a pixel, a border one pixel wide fills whole pixels instead of blurring
    // across two.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void paintFocusRing(QPainter &painter, const QRectF &around, qreal radius)
{
    painter.save();
    painter.setPen(QPen(design::color(design::Role::accent), design::metrics::focusedBorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(around.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

// --- The list -----------------------------------------------------------------------------------

PaintedRowsView::PaintedRowsView(const QString &key, const QString &name, QWidget *parent)
    : QListView(parent)
{
    setObjectName(key);
    setAccessibleName(name);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    // Lays the rows out again when the list is resized, which is when sizeHint() notices the new
    // width.
    setResizeMode(QListView::Adjust);
    // Nothing is ever selected as a row; the list works with the current index alone, which
    // carries the focus ring and the keys.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setMinimumHeight(design::metrics::mailRows::minimumListHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAutoFillBackground(false);
    // The viewport paints no background, so whatever lies behind the list shows between and below
    // the cards.
    viewport()->setAutoFillBackground(false);
    viewport()->setBackgroundRole(QPalette::NoRole);
}

// The delegate is kept under its own type as well, because the view asks it about parts, opening
// and selectable text. Setting it as item delegate does not pass ownership to the view; its
// constructor makes the view it is given its parent.
void PaintedRowsView::setPainter(PaintedRowDelegate *delegate)
{
    m_painter = delegate;
    setItemDelegate(delegate);
}

// The rectangle is in viewport coordinates and moves with scrolling. It is empty without a painter
// or for a row out of range.
QRect PaintedRowsView::partRectOf(int row, int part) const
{
    if (!m_painter || !model() || row < 0 || row >= model()->rowCount())
        return {};
    return m_painter->partRect(row, visualRect(model()->index(row, 0)), part);
}

// Makes the row current and brings it into view; a row out of range is ignored.
void PaintedRowsView::showRow(int row)
{
    if (!model() || row < 0 || row >= model()->rowCount())
        return;
    const QModelIndex index = model()->index(row, 0);
    setCurrentIndex(index);
    scrollTo(index, QAbstractItemView::PositionAtCenter);
    // The first scroll relies on estimated heights. Measuring the rows now in view can push the
    // target away, so the second scroll corrects its place, moving only as far as needed.
    measureRowsInView();
    scrollTo(index, QAbstractItemView::EnsureVisible);
}

bool PaintedRowsView::viewportEvent(QEvent *event)
{
    // Rows get their exact heights before the base class paints, so none is drawn in a rectangle
    // that was only estimated.
    if (event->type() == QEvent::Paint)
        measureRowsInView();
    // Clears the hover look from the row the mouse was on. The repaint is only queued here, so it
    // runs after the base class has handled the event.
    if (event->type() == QEvent::Leave)
        viewport()->update();
    return QListView::viewportEvent(event);
}

void PaintedRowsView::measureRowsInView()
{
    PaintedRowDelegate *delegate = m_painter;
    if (!delegate)
        return;
    // The namespace is spelled out because the member of the same name would hide the free
    // function. The second callback redoes the layout after heights have changed.
    orvo::measureRowsInView(
        *this, [delegate](const QModelIndex &index) { return delegate->measureExactly(index); },
        [this] { QListView::doItemsLayout(); });
}

// Moves the keyboard focus to a part of the current row, or back to the row itself with -1. The
// part's name becomes the list's accessible description, since a painted part is no widget that
// could carry one.
void PaintedRowsView::focusPart(int part)
{
    if (!m_painter)
        return;
    m_painter->setFocusedPart(part);
    const QModelIndex current = currentIndex();
    setAccessibleDescription(
        part >= 0 && current.isValid() ? m_painter->partName(current.row(), part) : QString());
    if (current.isValid())
        viewport()->update(visualRect(current));
}

// Tab walks through the parts of the current row before it leaves the list. With two parts it goes
// from -1 to 0, to 1, and then out; Shift+Tab goes from 1 to 0, to the row itself at -1, and then
// out. Leaving resets the part, so coming back starts at the row.
bool PaintedRowsView::focusNextPrevChild(bool next)
{
    const QModelIndex current = currentIndex();
    if (m_painter && current.isValid()) {
        const int parts = m_painter->partCount(current.row());
        const int part = m_painter->focusedPart() + (next ? 1 : -1);
        if (parts > 0 && part >= -1 && part < parts && !(part == -1 && next)) {
            focusPart(part);
            return true;
        }
    }
    focusPart(-1);
    return QListView::focusNextPrevChild(next);
}

// A part number has meaning only within its row, so the new current row starts with none focused.
void PaintedRowsView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    focusPart(-1);
}

void PaintedRowsView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if (event->matches(QKeySequence::Copy)) {
        // Text selected with the mouse goes before the text of the whole row.
        if (m_lifted && m_lifted->hasSelectedText())
            QApplication::clipboard()->setText(m_lifted->selectedText());
        else if (current.isValid())
            QApplication::clipboard()->setText(current.data(Qt::DisplayRole).toString());
        event->accept();
        return;
    }
    const int key = event->key();
    if (m_painter && current.isValid() &&
        (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        // These keys stop here even when the row does not open by key. A focused part goes before
        // the row.
        event->accept();
        const int row = current.row();
        if (m_painter->focusedPart() >= 0)
            emit partPressed(row, m_painter->focusedPart());
        else if (m_painter->opensByKey(row))
            emit rowOpened(row);
        return;
    }
    QListView::keyPressEvent(event);
}

void PaintedRowsView::mousePressEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    // A persistent index follows its row if rows are added or removed before the button comes up,
    // so the release can still tell whether it is on the same row.
    m_pressed = indexAt(point);
    QListView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // A press on selectable text starts a selection in the label. A left press anywhere else in
    // the list removes the label along with its selection.
    if (liftTextAt(point)) {
        m_selecting = true;
        forwardToLifted(event);
    } else {
        dropLiftedText();
    }
}

void PaintedRowsView::mouseMoveEvent(QMouseEvent *event)
{
    // While text is being selected the base class sees no moves, so it does not treat the drag as
    // its own.
    if (m_selecting && m_lifted) {
        forwardToLifted(event);
        return;
    }
    QListView::mouseMoveEvent(event);
}

void PaintedRowsView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click on the text selects a word, as in a label.
    if (event->button() == Qt::LeftButton && liftTextAt(event->position().toPoint())) {
        forwardToLifted(event);
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

// Gives -1 when no text is lifted or its row is gone; the value never matches a row being painted.
int PaintedRowsView::liftedRow() const
{
    return m_lifted && m_liftedIndex.isValid() ? m_liftedIndex.row() : -1;
}

// Puts the label over the row's text if the point lies on it, and returns whether it did. On false
// nothing has changed, and an earlier label stays until the caller drops it. One label serves
// whichever row is lifted.
bool PaintedRowsView::liftTextAt(const QPoint &point)
{
    const QModelIndex index = indexAt(point);
    if (!m_painter || !index.isValid())
        return false;
    const std::optional<PaintedRowDelegate::SelectableText> selectable =
        m_painter->selectableText(index.row(), visualRect(index));
    if (!selectable || !selectable->place.contains(point))
        return false;
    if (!m_lifted) {
        m_lifted = new QLabel(viewport());
        m_lifted->setObjectName(QStringLiteral("painted-row-selectable-text"));
        m_lifted->setTextFormat(Qt::PlainText);
        m_lifted->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The list keeps the keyboard: its Ctrl+C copies what the mouse selected.
        m_lifted->setFocusPolicy(Qt::NoFocus);
        m_lifted->setContentsMargins(0, 0, 0, 0);
        m_lifted->setMargin(0);
        m_lifted->setIndent(0);
        m_lifted->setAutoFillBackground(false);
        // What the label does not take stays with it, never back to the list.
        m_lifted->setAttribute(Qt::WA_NoMousePropagation);
    }
    // The row that had the label before must paint its text itself again, so it is refreshed
    // before its index is overwritten.
    if (m_liftedIndex != index && m_liftedIndex.isValid())
        viewport()->update(visualRect(m_liftedIndex));
    m_liftedIndex = index;
    fitLiftedText(*selectable);
    m_lifted->show();
    viewport()->update(visualRect(index));
    return true;
}

// Brings the label back over its text after something has moved or changed. If the row was
// removed, or no longer has selectable text, the label goes too.
void PaintedRowsView::placeLiftedText()
{
    if (!m_lifted)
        return;
    if (!m_painter || !m_liftedIndex.isValid()) {
        dropLiftedText();
        return;
    }
    const std::optional<PaintedRowDelegate::SelectableText> selectable =
        m_painter->selectableText(m_liftedIndex.row(), visualRect(m_liftedIndex));
    if (!selectable) {
        dropLiftedText();
        return;
    }
    fitLiftedText(*selectable);
}

// The label takes the row's text as the row paints it; an unchanged text keeps its selection.
void PaintedRowsView::fitLiftedText(const PaintedRowDelegate::SelectableText &selectable)
{
    QPalette palette = m_lifted->palette();
    palette.setColor(QPalette::WindowText, design::color(selectable.role));
    m_lifted->setPalette(palette);
    m_lifted->setFont(selectable.font);
    m_lifted->setWordWrap(selectable.flags & Qt::TextWordWrap);
    // The flags are those of text drawing, with wrapping and alignment in one number. A label
    // takes the two separately, so only the alignment bits are passed here.
    m_lifted->setAlignment(
        Qt::Alignment(selectable.flags & (Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)));
    // Setting a text clears the label's selection, so this is skipped when the text is the same.
    if (m_lifted->text() != selectable.text)
        m_lifted->setText(selectable.text);
    m_lifted->setGeometry(selectable.place);
}

// Ends the selection and lets the row paint its own text again. It may be called with nothing
// lifted.
void PaintedRowsView::dropLiftedText()
{
    m_selecting = false;
    if (m_liftedIndex.isValid())
        viewport()->update(visualRect(m_liftedIndex));
    m_liftedIndex = QPersistentModelIndex();
    if (m_lifted) {
        m_lifted->hide();
        // The label is hidden at once but deleted only back in the event loop, so it stays valid
        // for calls still running on it.
        m_lifted->deleteLater();
        m_lifted = nullptr;
    }
}

// Sends the label a copy of the event in its own coordinates. During a drag the point may lie
// outside the label, which lets the selection run to its ends.
void PaintedRowsView::forwardToLifted(QMouseEvent *event)
{
    if (!m_lifted)
        return;
    const QPointF local = m_lifted->mapFrom(viewport(), event->position());
    QMouseEvent mapped(event->type(), local, event->scenePosition(), event->globalPosition(),
                       event->button(), event->buttons(), event->modifiers(),
                       event->pointingDevice());
    QCoreApplication::sendEvent(m_lifted, &mapped);
}

void PaintedRowsView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    // Placed after the base class has scrolled, since only then does the row's rectangle give the
    // new position.
    placeLiftedText();
}

void PaintedRowsView::updateGeometries()
{
    QListView::updateGeometries();
    placeLiftedText();
}

// Decides between the end of a text selection, a press on a part and opening the row, in that
// order. A press and release on selectable text that selects nothing still counts as a click on
// the row.
void PaintedRowsView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    const bool click = event->button() == Qt::LeftButton && index.isValid() && m_pressed == index;
    // Cleared after the comparison and on each release. The second release of a double click on
    // text therefore finds no pressed row and does not open it again.
    m_pressed = QPersistentModelIndex();
    if (m_selecting) {
        forwardToLifted(event);
        m_selecting = false;
        // A drag that selected text is not a click on the row.
        if (m_lifted && m_lifted->hasSelectedText()) {
            QListView::mouseReleaseEvent(event);
            return;
        }
    }
    QListView::mouseReleaseEvent(event);
    if (!click || !m_painter)
        return;
    const int row = index.row();
    const QRect rect = visualRect(index);
    // Parts are tried in order and the first that holds the point wins. Only a click outside them
    // all can open the row.
    for (int part = 0; part < m_painter->partCount(row); ++part) {
        if (m_painter->partRect(row, rect, part).contains(point)) {
            emit partPressed(row, part);
            return;
        }
    }
    if (m_painter->opensAt(row, rect, point))
        emit rowOpened(row);
}

void PaintedRowsView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                  const QList<int> &roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // A changed row may have another height; only the changed rows are measured again.
    scheduleDelayedItemsLayout();
    placeLiftedText();
}

// --- Thread rows --------------------------------------------------------------------------------

QString ThreadRowFace::spoken() const
{
    QStringList said;
    for (const RowLine &line : lines)
        said << line.text;
    said << time;
    if (unreadCount > 0)
        said << QString::number(unreadCount) + QStringLiteral(" unread");
    return said.join(QStringLiteral(", "));
}

// Gathers what a thread row needs for painting and speech. With the prefix "inbox-" and the id
// "42" the key is "inbox-thread-42" and the badge key "inbox-unread-42"; without unread messages
// the badge key stays empty.
ThreadRowFace threadRowFace(const QString &keyPrefix, const QString &id, const QString &icon,
                            design::Role iconRole, const QList<RowLine> &lines, const Instant &at,
                            const Instant &now, std::int64_t unreadCount)
{
    ThreadRowFace face;
    face.key = keyPrefix + QStringLiteral("thread-") + id;
    face.id = id;
    if (unreadCount > 0)
        face.badgeKey = keyPrefix + QStringLiteral("unread-") + id;
    face.icon = icon;
    face.iconRole = iconRole;
    face.lines = lines;
    face.time = messageTimeText(at, now);
    face.unreadCount = unreadCount;
    return face;
}

// The exact height is cheap here and does not depend on the width, because each line is cut short
// rather than wrapped. So the estimate is already the final height.
int ThreadRowDelegate::estimate(int row, int width) const
{
    return measure(row, width);
}

int ThreadRowDelegate::measure(int row, int) const
{
    return threadRowHeight(face(row));
}

void ThreadRowDelegate::paintRow(QPainter &painter, int row, const QRect &rect,
                                 const State &state) const
{
    const ThreadRowFace &shown = face(row);
    const ThreadRowFonts &fonts = threadRowFonts();
    // The row's rectangle includes the gap to the next row, which is taken off at the bottom so
    // that the cards do not touch.
    const QRect card = rect.adjusted(0, 0, 0, -mr::rowGap);
    paintCard(painter, card, state.hovered ? design::color(design::Role::raisedSurface) : QColor(),
              QColor());
    if (state.current)
        paintFocusRing(painter, card, design::metrics::containerRadius);
    const QRect inside = card.adjusted(mr::rowPaddingHorizontal, mr::rowPaddingVertical,
                                       -mr::rowPaddingHorizontal, -mr::rowPaddingVertical);

    painter.setFont(design::iconFont(mr::rowIconSize));
    painter.setPen(design::color(shown.iconRole));
    painter.drawText(QRect(inside.left(), inside.top(), mr::rowIconSize, mr::rowIconSize),
                     Qt::AlignCenter, design::iconGlyph(shown.icon));

    // The time over the badge, at the right.
    const QFontMetrics timeMetrics(fonts.time);
    const QFontMetrics badgeMetrics(fonts.badge);
    const QString badge = QString::number(shown.unreadCount);
    // The minimum width keeps the pill from getting too narrow around a single digit.
    const int badgeWidth = std::max(mr::badgeMinWidth, badgeMetrics.horizontalAdvance(badge) +
                                                           2 * mr::badgePaddingHorizontal);
    int trailingWidth = timeMetrics.horizontalAdvance(shown.time);
    if (shown.unreadCount > 0)
        trailingWidth = std::max(trailingWidth, badgeWidth);
    painter.setFont(fonts.time);
    painter.setPen(design::color(design::Role::muted));
    // QRect::right() is the last pixel inside, hence the added 1. With right() at 299 and a
    // trailing width of 40 the time starts at 260 and fills 260 to 299.
    painter.drawText(QRect(inside.right() + 1 - trailingWidth, inside.top(), trailingWidth,
                           timeMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, shown.time);
    if (shown.unreadCount > 0) {
        const QRect pill(inside.right() + 1 - badgeWidth,
                         inside.top() + timeMetrics.height() + mr::trailingGap, badgeWidth,
                         badgeMetrics.height() + 2 * mr::badgePaddingVertical);
        painter.setPen(Qt::NoPen);
        painter.setBrush(design::color(design::Role::accent));
        painter.drawRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
        painter.setFont(fonts.badge);
        painter.setPen(design::color(design::Role::onAccent));
        painter.drawText(pill, Qt::AlignCenter, badge);
    }

    const int left = inside.left() + mr::rowIconSize + mr::rowGapInside;
    // The lines get what the icon and the trailing column leave. In a very narrow list this would
    // fall below zero, so it stops at 0.
    const int width = std::max(0, inside.right() + 1 - trailingWidth - mr::rowGapInside - left);
    int top = inside.top();
    // The same line height as in threadRowHeight(); another one here would let the text outgrow
    // the card or sit unevenly in it.
    const int lineHeight = QFontMetrics(fonts.bold).height();
    for (const RowLine &line : shown.lines) {
        const QFont &font = line.bold ? fonts.bold : fonts.line;
        painter.setFont(font);
        painter.setPen(design::color(line.muted ? design::Role::muted : design::Role::text));
        painter.drawText(QRect(left, top, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(font).elidedText(line.text, Qt::ElideRight, width));
        top += lineHeight + mr::lineGap;
    }
}

// Opening passes on the thread's id, read from the model when the signal arrives, so the caller
// does not depend on row numbers. The model is held as a bare pointer and must live as long as the
// view can send the signal.
PaintedRowsView *threadList(const QString &key, const QString &name, ThreadRowsModel *model,
                            std::function<void(const QString &)> open)
{
    PaintedRowsView *view = paintedList<ThreadRowDelegate>(key, name, model);
    QObject::connect(view, &PaintedRowsView::rowOpened, view,
                     [model, open = std::move(open)](int row) {
                         if (row >= 0 && row < model->rowCount())
                             open(model->face(row).id);
                     });
    return view;
}

} // namespace orvo::mail_parts
