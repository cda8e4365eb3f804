/*
 * Keeps a call's transcript as a list model in strictly ascending sequence order, draws each entry
 * as a row of variable height, and shows the rows in a list view. Beside each entry the model
 * stores a measure, which the delegate fills in: layout takes a cheap estimate from the text's
 * length, and a paint event first measures rows by real text layout. The estimate, the exact
 * measurement and the painting share the same fonts, paddings and wrap width, so a change to a
 * row's make-up has to be made in all of them. A changed entry loses its measure, and the view
 * then schedules a new layout.
 */
#include "ui/voice/transcript_entries.h"

#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/voice/calls_format.h"
#include "ui/voice/voice_metrics.h"
#include "ui/widgets/rows_in_view.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvo {
namespace {

namespace tm = design::metrics::transcriptRow;

// The page in sequence order with one entry per sequence, the later of two kept. Pages come
// ordered, so the sort is rarely needed.
QList<VoiceSessionTranscriptEntry> normalized(const QList<VoiceSessionTranscriptEntry> &page)
{
    // The comparison is strict, so a repeated sequence also counts as out of order and takes the
    // slow path. An empty or single-entry page skips the loop and is returned as it is.
    bool ascending = true;
    for (qsizetype i = 1; i < page.size() && ascending; ++i)
        ascending = page[i - 1].sequence < page[i].sequence;
    if (ascending)
        return page;
    // Indices are sorted instead of entries, so each kept entry is copied from the page only when
    // the result is built.
    std::vector<qsizetype> order(std::size_t(page.size()));
    std::iota(order.begin(), order.end(), 0);
    // Stability matters: entries with equal sequences stay in page order, so the overwrite below
    // keeps the later one. Sequences 3, 1, 3 give the order 1, 0, 2 and the result 1, 3, with the
    // 3 taken from index 2.
    std::stable_sort(order.begin(), order.end(), [&page](qsizetype a, qsizetype b) {
        return page[a].sequence < page[b].sequence;
    });
    QList<VoiceSessionTranscriptEntry> out;
    out.reserve(page.size());
    for (const qsizetype i : order) {
        if (!out.isEmpty() && out.last().sequence == page[i].sequence)
            out.last() = page[i];
        else
            out.append(page[i]);
    }
    return out;
}

// One set of fonts for measuring and painting; text measured in one font and drawn in another
// would wrap differently from the height reserved for it.
struct RowFonts {
    QFont speaker = design::font(design::TextRole::labelLarge);
    QFont time = design::font(design::TextRole::bodySmall);
    QFont body = design::font(design::TextRole::bodyMedium);
};

// What every row's height is made of but its text.
struct RowMetrics {
    int heading = 0;
    int note = 0;
    int bodyLine = 0;
    double bodyCharWidth = 0;

    // Worked out at the first call and kept from then on, since the estimate needs these numbers
    // for every row.
    static const RowMetrics &get()
    {
        static const RowMetrics metrics = [] {
            const RowFonts fonts;
            const QFontMetrics body(fonts.body);
            RowMetrics made;
            made.heading = std::max(QFontMetrics(fonts.speaker).height(),
                                    QFontMetrics(fonts.time).height());
            made.note = std::max(tm::noteIconSize, QFontMetrics(fonts.time).height());
            made.bodyLine = body.lineSpacing();
            made.bodyCharWidth = body.averageCharWidth();
            return made;
        }();
        return metrics;
    }

    // Adds up the parts in the order paint() lays them out, with the gap below the row included.
    // paint() takes that gap off again and places the note from the bottom edge, so the two must
    // change together.
    int rowHeight(int textHeight, bool interrupted) const
    {
        int height = tm::verticalPadding + heading + tm::lineGap + textHeight;
        if (interrupted)
            height += tm::lineGap + note;
        return height + tm::verticalPadding + tm::rowGap;
    }
};

// The wrap width shared by the estimate, the measurement and the painting. It is at least 1, so a
// very narrow view gives neither a zero nor a negative width.
int textWidth(int rowWidth)
{
    return std::max(1, rowWidth - 2 * tm::sidePadding);
}

// From the text's length alone: a row out of view costs no text layout.
int estimateRow(int width, const VoiceSessionTranscriptEntry &entry)
{
    const RowMetrics &metrics = RowMetrics::get();
    // Both limits keep the divisions sound: a character counts as at least 1 wide, and a line
    // holds at least one character.
    const double perLine = std::max(1.0, textWidth(width) / std::max(1.0, metrics.bodyCharWidth));
    // Each line break adds a line to the wrapped count. With a text width of 300 and an average
    // character of 6, a line holds 50 characters, so 120 characters with one break give 3 + 1 = 4
    // lines. Empty text gives 0 and is raised to 1 below.
    const auto lines = qsizetype(std::ceil(double(entry.text.size()) / perLine)) +
                       entry.text.count(QLatin1Char('\n'));
    return metrics.rowHeight(int(std::max<qsizetype>(1, lines)) * metrics.bodyLine,
                             entry.interrupted);
}

// Lays the text out with the same alignment and wrap flags as paint(). The rectangle is made very
// tall so that only its width constrains the text, and empty text still gets the height of one
// line.
int measureRow(int width, const VoiceSessionTranscriptEntry &entry)
{
    const QFontMetrics body(RowFonts().body);
    const int textHeight =
        std::max(body.height(),
                 body.boundingRect(QRect(0, 0, textWidth(width), 1 << 24),
                                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, entry.text)
                     .height());
    return RowMetrics::get().rowHeight(textHeight, entry.interrupted);
}

} // namespace

// --- The model ----------------------------------------------------------------------------------

TranscriptEntriesModel::TranscriptEntriesModel(QObject *parent) : QAbstractListModel(parent) {}

// Names are looked up when a row is read, so no entry changes here. Naming the two roles lets the
// view's dataChanged() skip a new layout, as names do not affect a row's height.
void TranscriptEntriesModel::setSpeakers(const QString &assistant, const QString &other)
{
    if (assistant == m_assistant && other == m_other)
        return;
    m_assistant = assistant;
    m_other = other;
    if (!m_entries.isEmpty())
        emit dataChanged(index(0), index(int(m_entries.size()) - 1),
                         {Qt::AccessibleTextRole, SpeakerRole});
}

// Replaces everything through a model reset, so measures, selection and current row do not carry
// over; mergePage() is the way to add entries and keep them.
void TranscriptEntriesModel::setEntries(const QList<VoiceSessionTranscriptEntry> &entries)
{
    beginResetModel();
    m_entries = normalized(entries);
    m_measures.assign(std::size_t(m_entries.size()), Measure{});
    endResetModel();
}

void TranscriptEntriesModel::clear()
{
    if (m_entries.isEmpty())
        return;
    setEntries({});
}

// Repeated or late entries are placed one by one, then the rest is appended as a single insertion.
// With 1 to 5 held, a page of 5, 6, 7 places 5 and inserts rows 5 to 6. An empty model skips the
// loop and appends the whole page.
void TranscriptEntriesModel::mergePage(const QList<VoiceSessionTranscriptEntry> &page)
{
    const QList<VoiceSessionTranscriptEntry> incoming = normalized(page);
    qsizetype i = 0;
    // Entries up to the last one held replace their sequence or go in their place; a live
    // refresh repeats only the entry it ended with.
    for (; i < incoming.size() && !m_entries.isEmpty() &&
           incoming[i].sequence <= m_entries.last().sequence;
         ++i)
        place(incoming[i]);
    if (i == incoming.size())
        return;
    const int first = int(m_entries.size());
    beginInsertRows({}, first, first + int(incoming.size() - i) - 1);
    m_entries.reserve(m_entries.size() + incoming.size() - i);
    for (; i < incoming.size(); ++i)
        m_entries.append(incoming[i]);
    // Adds blank measures for the new rows and keeps the earlier ones. It has to come before
    // endInsertRows(), since views may then ask for heights and look up a measure by row.
    m_measures.resize(std::size_t(m_entries.size()));
    endInsertRows();
}

// Puts one entry where its sequence belongs, by binary search, which relies on the entries being
// sorted and free of duplicates.
void TranscriptEntriesModel::place(const VoiceSessionTranscriptEntry &entry)
{
    const auto found = std::lower_bound(
        m_entries.cbegin(), m_entries.cend(), entry.sequence,
        [](const VoiceSessionTranscriptEntry &held, std::int64_t s) { return held.sequence < s; });
    // The position is kept as a number because writing to the list may detach it and leave the
    // iterator invalid.
    const int row = int(found - m_entries.cbegin());
    if (found != m_entries.cend() && found->sequence == entry.sequence) {
        // An identical entry sends no signal and keeps its measure, so a refresh that brings
        // nothing new costs no layout.
        if (*found == entry)
            return;
        m_entries[row] = entry;
        m_measures[std::size_t(row)] = Measure{};
        // No roles are named, which means that anything may have changed, so the view lays its
        // rows out again.
        emit dataChanged(index(row), index(row));
        return;
    }
    beginInsertRows({}, row, row);
    m_entries.insert(row, entry);
    m_measures.insert(m_measures.begin() + row, Measure{});
    endInsertRows();
}

int TranscriptEntriesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

// Any speaker value other than "assistant" gets the other name.
QString TranscriptEntriesModel::speakerOf(const VoiceSessionTranscriptEntry &entry) const
{
    return entry.speaker == u"assistant" ? m_assistant : m_other;
}

QVariant TranscriptEntriesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const VoiceSessionTranscriptEntry &entry = m_entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return entry.text;
    case Qt::AccessibleTextRole:
        return speakerOf(entry) + QStringLiteral(": ") + entry.text;
    case KeyRole:
        return QStringLiteral("transcript-entry-") + QString::number(entry.sequence);
    case SpeakerRole:
        return speakerOf(entry);
    case TimeRole:
        return calls_format::formatClock(entry.createdAt);
    case InterruptedRole:
        return entry.interrupted;
    default:
        return {};
    }
}

// --- Painting -----------------------------------------------------------------------------------

TranscriptEntryDelegate::TranscriptEntryDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view), m_view(view)
{}

// Only the height matters, so the width is given as 0. The wrap width comes from the viewport and
// not from the style option. A measure taken at another width is replaced by an estimate, while an
// exact one at the same width is kept.
QSize TranscriptEntryDelegate::sizeHint(const QStyleOptionViewItem &,
                                        const QModelIndex &index) const
{
    const auto *model = qobject_cast<const TranscriptEntriesModel *>(index.model());
    if (!model)
        return {};
    // The list lays every row out on each change; a row keeps its height until it or the
    // width changes, so that costs a look-up per row.
    const int width = m_view->viewport()->width();
    TranscriptEntriesModel::Measure &measure = model->measureOf(index.row());
    if (measure.width != width)
        measure = {width, estimateRow(width, model->entries()[index.row()]), false};
    return {0, measure.height};
}

// Returns true only if the stored width or height changed, so that a caller can tell when a new
// layout is needed. A row estimated at 80 and measured at 64 returns true once; the next call at
// that width finds it exact and returns false without laying out text.
bool TranscriptEntryDelegate::measureExactly(const QModelIndex &index) const
{
    const auto *model = qobject_cast<const TranscriptEntriesModel *>(index.model());
    if (!model)
        return false;
    const int width = m_view->viewport()->width();
    TranscriptEntriesModel::Measure &measure = model->measureOf(index.row());
    if (measure.exact && measure.width == width)
        return false;
    const int height = measureRow(width, model->entries()[index.row()]);
    const bool changed = measure.width != width || measure.height != height;
    measure = {width, height, true};
    return changed;
}

void TranscriptEntryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    const RowFonts fonts;
    const RowMetrics &metrics = RowMetrics::get();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The gap between rows is part of the item's height but is left out of the highlight and the
    // content.
    const QRect row = option.rect.adjusted(0, 0, 0, -tm::rowGap);
    const bool selected = option.state & QStyle::State_Selected;
    const bool focused = (option.state & QStyle::State_HasFocus) && m_view->hasFocus();
    if (selected || focused) {
        painter->setPen(focused ? QPen(design::color(design::Role::accent),
                                       design::metrics::borderWidth)
                                : Qt::NoPen);
        painter->setBrush(selected ? design::color(design::Role::raisedSurface)
                                   : QColor(Qt::transparent));
        // The half-pixel inset puts a thin outline on pixel centres, so antialiasing does not
        // smear it over two pixels.
        painter->drawRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5),
                                 design::metrics::controlRadius, design::metrics::controlRadius);
    }
    const int left = row.left() + tm::sidePadding;
    const int width = textWidth(row.width());
    int top = row.top() + tm::verticalPadding;
    const int heading = metrics.heading;

    const QString time = index.data(TranscriptEntriesModel::TimeRole).toString();
    painter->setFont(fonts.time);
    painter->setPen(design::color(design::Role::muted));
    // The time is measured first and keeps its full width; the speaker's name gets what remains
    // and is elided. With a width of 300 and a time of 40, the name has 300 - 40 - 12 = 248.
    const int timeWidth = QFontMetrics(fonts.time).horizontalAdvance(time);
    painter->drawText(QRect(left + width - timeWidth, top, timeWidth, heading),
                      Qt::AlignRight | Qt::AlignVCenter, time);
    painter->setFont(fonts.speaker);
    painter->setPen(design::color(design::Role::text));
    const int speakerWidth = std::max(0, width - timeWidth - 12);
    painter->drawText(QRect(left, top, speakerWidth, heading), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(fonts.speaker)
                          .elidedText(index.data(TranscriptEntriesModel::SpeakerRole).toString(),
                                      Qt::ElideRight, speakerWidth));
    top += heading + tm::lineGap;

    const bool interrupted = index.data(TranscriptEntriesModel::InterruptedRole).toBool();
    const int note = metrics.note;
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1. The note is
    // placed from the bottom and the text takes the space between, ending one line gap above the
    // note or, without one, at the bottom padding.
    const int noteTop = row.bottom() + 1 - tm::verticalPadding - note;
    const int textBottom = interrupted ? noteTop - tm::lineGap : noteTop + note;
    painter->setFont(fonts.body);
    painter->drawText(QRect(left, top, width, std::max(0, textBottom - top)),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      index.data(Qt::DisplayRole).toString());
    if (interrupted) {
        painter->setPen(design::color(design::Role::muted));
        painter->setFont(design::iconFont(tm::noteIconSize));
        painter->drawText(QRect(left, noteTop, tm::noteIconSize, note), Qt::AlignCenter,
                          design::iconGlyph(u"graphic_eq"));
        painter->setFont(fonts.time);
        const int textLeft = left + tm::noteIconSize + tm::noteIconGap;
        painter->drawText(QRect(textLeft, noteTop, std::max(0, left + width - textLeft), note),
                          Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Interrupted"));
    }
    painter->restore();
}

// --- The list -----------------------------------------------------------------------------------

TranscriptListView::TranscriptListView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("call-transcript-entries"));
    setAccessibleName(QStringLiteral("Call transcript"));
    setFrameShape(QFrame::NoFrame);
    // Scrolling by pixel lets an entry taller than the view be read in full, which scrolling by
    // whole rows would not.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setWordWrap(true);
    // Lays the rows out again when the view is resized, which is when sizeHint() sees the new
    // width and drops the old heights.
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(tm::minimumListHeight);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setBackgroundRole(QPalette::NoRole);
    // setItemDelegate() does not take ownership; the delegate is freed with the view because the
    // view is its parent.
    setItemDelegate(new TranscriptEntryDelegate(this));
}

// Measuring comes before the base class handles the paint event, so corrected heights can be in
// place when the rows are drawn.
bool TranscriptListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Paint)
        measureRowsInView();
    return QListView::viewportEvent(event);
}

void TranscriptListView::measureRowsInView()
{
    auto *delegate = qobject_cast<TranscriptEntryDelegate *>(itemDelegate());
    if (!delegate)
        return;
    // The orvo:: qualifier is needed, as the member function of the same name would otherwise hide
    // the free one.
    orvo::measureRowsInView(
        *this, [delegate](const QModelIndex &index) { return delegate->measureExactly(index); },
        [this] { QListView::doItemsLayout(); });
}

// Copies the entry's text alone, without speaker or time, from the selected row or else the
// current one. With neither, the clipboard is left as it was, but the key is still accepted.
void TranscriptListView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        QModelIndexList rows = selectionModel() ? selectionModel()->selectedIndexes()
                                                : QModelIndexList();
        if (rows.isEmpty() && currentIndex().isValid())
            rows.append(currentIndex());
        if (!rows.isEmpty())
            QApplication::clipboard()->setText(rows.first().data(Qt::DisplayRole).toString());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// An empty role list means that everything may have changed, so it counts as a change of text. The
// layout is delayed, so several changes in a row can share one pass.
void TranscriptListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                     const QList<int> &roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // A changed entry may wrap to another height; only the changed rows are measured again.
    if (roles.isEmpty() || roles.contains(Qt::DisplayRole))
        scheduleDelayedItemsLayout();
}

} // namespace orvo
