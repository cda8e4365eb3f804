/*
 * Turns the sections of a run result into a flat list of items and paints them in one scrolling
 * viewport below a header widget. Row heights start as estimates; painting first lays out the rows
 * near the view, which replaces estimates with measured heights and corrects the scroll range and
 * position. Painting, hit testing, selection and accessibility all read the same row extents and
 * scroll value, so they agree on where an item is. Selection ends, the focused file and cached
 * layouts are held as item indexes, so they are valid only for the current items and are reset
 * when these are replaced.
 */
#include "ui/activity/activity_result_list.h"

#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/widgets/viewer/code/text_view_support.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextLine>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvo::activity {
namespace {

constexpr double kResultListBottom = 16;
constexpr double kResultHeaderGap = 12;
constexpr double kResultItemGap = 8;
// Used only between two neighbouring texts; other neighbours get the item gap above.
constexpr double kResultTextsGap = 10;
constexpr double kResultStepHeight = 26;
constexpr int kResultIconSize = 18;
constexpr int kResultFilePadding = 12;

// The title is lowercased, so "Files" gives "activity-result-section-files".
QString sectionKey(const QString &title)
{
    return QStringLiteral("activity-result-section-") + title.toLower();
}

} // namespace

// Each section that has content adds its label first and its entries after it. Two texts and one
// file, without the truncation note, give five items: label, text 0, text 1, label, file. Texts
// and steps are keyed by their position in their section, files by their id.
std::vector<ResultItem> resultItems(const RunResultSections &sections)
{
    std::vector<ResultItem> items;
    // A message takes the place of all sections, so the list stays empty even if other fields are
    // filled.
    if (sections.message)
        return items;
    const auto label = [&items](const QString &title) {
        items.push_back({ResultItem::Kind::label, title, sectionKey(title), {}, {}});
    };
    if (!sections.texts.isEmpty()) {
        label(QStringLiteral("Result"));
        // The note sits inside the texts' branch, so a truncated run without texts shows no note.
        if (sections.truncatedNote)
            items.push_back({ResultItem::Kind::note,
                             QStringLiteral("Showing the first 5,000 public events from this run."),
                             QStringLiteral("activity-result-truncated"),
                             {},
                             {}});
        for (qsizetype i = 0; i < sections.texts.size(); ++i)
            items.push_back({ResultItem::Kind::text,
                             sections.texts[i],
                             QStringLiteral("activity-result-text-") + QString::number(i),
                             {},
                             {}});
    }
    if (!sections.files.isEmpty()) {
        label(QStringLiteral("Files"));
        for (const ChatAttachmentRef &file : sections.files)
            items.push_back({ResultItem::Kind::file,
                             file.filename,
                             QStringLiteral("activity-result-file-") + file.id,
                             file,
                             {}});
    }
    if (!sections.steps.isEmpty()) {
        label(QStringLiteral("Steps"));
        for (qsizetype i = 0; i < sections.steps.size(); ++i)
            items.push_back({ResultItem::Kind::step,
                             sections.steps[i].name,
                             QStringLiteral("activity-result-step-") + QString::number(i),
                             {},
                             sections.steps[i].state});
    }
    return items;
}

// Sets up the scroll area and caches the fonts, which both measuring and painting use; a row
// measured in one font and drawn in another would not fit its height.
ActivityResultList::ActivityResultList(bool embedded, QWidget *parent)
    : QAbstractScrollArea(parent), m_embedded(embedded)
{
    // Before the first change event, which creates and caches the accessible interface.
    installPaintedItemsAccessibility();
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    viewport()->setBackgroundRole(QPalette::NoRole);
    // Move events must arrive with no button held, since the cursor shape is chosen in
    // mouseMoveEvent.
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(20);
    m_labelFont = design::font(design::TextRole::labelMedium);
    m_labelFont.setBold(true);
    m_noteFont = design::font(design::TextRole::bodySmall);
    m_textFont = design::font(design::TextRole::bodyMedium);
    m_fileFont = design::font(design::TextRole::buttonLabel);
    m_stepWordFont = design::font(design::TextRole::labelMedium);
}

ActivityResultList::~ActivityResultList() = default;

// Takes a non-null header and makes it a child of the viewport. The event filter is what tells the
// list that the header's own layout has changed, so that its height is measured again.
void ActivityResultList::setHeader(QWidget *header)
{
    if (m_header)
        m_header->removeEventFilter(this);
    m_header = header;
    header->setParent(viewport());
    header->installEventFilter(this);
    header->show();
    placeHeader();
}

// Replaces the items and everything that refers to them by index. The line breaks are counted
// before reestimate(), because estimateHeight() reads them.
void ActivityResultList::setItems(std::vector<ResultItem> items)
{
    m_items = std::move(items);
    m_lineBreaks.assign(m_items.size(), 0);
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].wraps())
            m_lineBreaks[i] = int(m_items[i].text.count(u'\n'));
    // Equal ends mean no selection; old positions could point past the new items.
    m_anchor = m_focus = {};
    m_dragging = false;
    m_pressedFile.reset();
    m_focusFile.reset();
    reestimate();
    viewport()->update();
}

// Steps share the default with texts: their name is painted in the text font, while their state
// word has a font of its own.
const QFont &ActivityResultList::fontOf(const ResultItem &item) const
{
    switch (item.kind) {
    case ResultItem::Kind::label:
        return m_labelFont;
    case ResultItem::Kind::note:
        return m_noteFont;
    case ResultItem::Kind::file:
        return m_fileFont;
    default:
        return m_textFont;
    }
}

// The width left between the side margins, 20 on each side when embedded: a 600 wide viewport
// gives 560 embedded and 600 otherwise. The floor of 40 keeps the division in estimateHeight()
// away from zero.
double ActivityResultList::contentWidth() const
{
    const double side = m_embedded ? 20 : 0;
    return std::max(40.0, viewport()->width() - 2 * side);
}

// Where the first item starts in content coordinates. A header of height 80 puts it at 92; with no
// items there is no gap to add.
double ActivityResultList::itemsTop() const
{
    return m_headerHeight + (m_items.empty() ? 0 : kResultHeaderGap);
}

double ActivityResultList::itemTop(int index) const
{
    return itemsTop() + m_extents.offsetOf(index);
}

// The space below an item, which is stored as part of its row extent. Code that needs the visible
// height has to subtract it again. The last item has none, since contentHeight() adds the bottom
// margin.
double ActivityResultList::gapAfter(int index) const
{
    if (size_t(index + 1) >= m_items.size())
        return 0;
    const bool texts = m_items[size_t(index)].kind == ResultItem::Kind::text &&
                       m_items[size_t(index + 1)].kind == ResultItem::Kind::text;
    return texts ? kResultTextsGap : kResultItemGap;
}

// Guesses a height without building a layout. Files and steps have fixed heights, so for them the
// guess is final. For wrapping text it adds the line breaks to the lines the average character
// width suggests: 2 breaks and a wrapped ratio of 1.4, rounded up to 2, give 4 lines.
double ActivityResultList::estimateHeight(int index) const
{
    const ResultItem &item = m_items[size_t(index)];
    double height = 0;
    switch (item.kind) {
    case ResultItem::Kind::file:
        height = design::metrics::minTapSize;
        break;
    case ResultItem::Kind::step:
        height = kResultStepHeight;
        break;
    default: {
        const QFontMetricsF metrics(fontOf(item));
        const double wrapped =
            std::ceil(item.text.size() * metrics.averageCharWidth() / contentWidth());
        // At least one line is counted, so an empty text still has a height.
        height = (m_lineBreaks[size_t(index)] + std::max(1.0, wrapped)) * metrics.lineSpacing();
    }
    }
    return height + gapAfter(index);
}

// Drops every layout and measured height, as both depend on the width, and records the width they
// now stand for. Later calls compare against it to see whether the estimates are stale.
void ActivityResultList::reestimate()
{
    m_layouts.clear();
    m_layoutWidth = viewport()->width();
    std::vector<double> heights(m_items.size());
    for (size_t i = 0; i < m_items.size(); ++i)
        heights[i] = estimateHeight(int(i));
    m_extents.reset(std::move(heights));
    updateScrollBars();
}

// Fits the header to the viewport's width and shifts it up by the scroll value, so it scrolls with
// the items. A changed height moves all items, which is why the range is updated and the viewport
// repainted only then.
void ActivityResultList::placeHeader()
{
    if (!m_header)
        return;
    const int width = viewport()->width();
    const int height = m_header->hasHeightForWidth() ? m_header->heightForWidth(width)
                                                     : m_header->sizeHint().height();
    m_header->setGeometry(0, -verticalScrollBar()->value(), width, height);
    if (height != m_headerHeight) {
        m_headerHeight = height;
        updateScrollBars();
        viewport()->update();
    }
}

double ActivityResultList::contentHeight() const
{
    return itemsTop() + m_extents.total() + kResultListBottom;
}

// Caps the content height at 4000 and rounds up: content of 650.2 gives 651, content of 9000 gives
// 4000.
int ActivityResultList::hintedHeight() const
{
    constexpr double kResultHintCap = 4000;
    return int(std::ceil(std::min(contentHeight(), kResultHintCap)));
}

QSize ActivityResultList::sizeHint() const
{
    return QSize(QAbstractScrollArea::sizeHint().width(), hintedHeight());
}

// Has to run after any change to the header height, the row extents or the viewport size. Content
// of 600 in a viewport of 400 gives a range of 0 to 200; content shorter than the viewport gives 0
// to 0.
void ActivityResultList::updateScrollBars()
{
    const double total = contentHeight();
    // Only a short result's own height changes the hint; a long one's stays at the cap, so
    // scrolling through it does not lay out the page around it again.
    if (hintedHeight() != m_hintedHeight) {
        // Stored before updateGeometry(), so a nested call sees the new value and does not
        // announce the same change again.
        m_hintedHeight = hintedHeight();
        updateGeometry();
    }
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(total)) - viewport()->height()));
}

// Returns the cached layout of an item or builds it, and writes the measured height back into the
// extents. The index must be valid. Files and steps get an entry without a text layout, so users
// of the cache must check the pointer.
ActivityResultList::Laid &ActivityResultList::layoutItem(int index)
{
    const auto found = m_layouts.find(index);
    if (found != m_layouts.end())
        return found->second;
    const ResultItem &item = m_items[size_t(index)];
    Laid laid;
    if (item.wraps()) {
        QString shown = item.text;
        // QTextLayout breaks a line at the line separator, not at a plain newline. One character
        // replaces one, so cursor offsets in the layout also fit the item's original text.
        shown.replace(u'\n', QChar::LineSeparator);
        laid.layout = std::make_unique<QTextLayout>(shown, fontOf(item));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        laid.layout->setTextOption(option);
        laid.layout->setCacheEnabled(true);
        const double width = contentWidth();
        double y = 0;
        laid.layout->beginLayout();
        // Each line is given its width before its height is read, because the width decides what
        // the line holds; the heights add up to the next line's position.
        for (QTextLine line = laid.layout->createLine(); line.isValid();
             line = laid.layout->createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        laid.layout->endLayout();
        laid.height = std::ceil(y) + gapAfter(index);
    } else {
        laid.height = estimateHeight(index);
    }
    const double before = m_extents.height(index);
    if (laid.height != before) {
        // A change above the view moves what is in view unless the scroll follows it.
        const bool above = itemTop(index) + before <= verticalScrollBar()->value();
        m_extents.setHeight(index, laid.height);
        // The range is updated before the value, since the scroll bar would otherwise clamp the
        // new value to the old range.
        updateScrollBars();
        if (above)
            verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                          int(std::round(laid.height - before)));
    }
    return m_layouts.emplace(index, std::move(laid)).first->second;
}

// Brings the layout cache in line with the current scroll position and width. The flag makes a
// nested call return at once, so the cache is not changed under the loops below.
void ActivityResultList::ensureLaidOut()
{
    if (m_items.empty() || m_laying)
        return;
    m_laying = true;
    if (viewport()->width() != m_layoutWidth)
        reestimate();
    // What is in view and a screen around it; the rest is let go.
    const double height = viewport()->height();
    const double scroll = verticalScrollBar()->value();
    const int count = int(m_items.size());
    // Rows are looked up by offset from the first item, so the space above it is taken off. With a
    // scroll of 1000, a viewport of 400 and items starting at 92, the first row is the one at
    // offset 508.
    const int first = m_extents.rowAt(std::max(0.0, scroll - height - itemsTop()));
    int last = first;
    layoutItem(first);
    // The scroll bar is read again in each pass, because laying out a row above the view can move
    // it.
    while (last + 1 < count && itemTop(last + 1) < verticalScrollBar()->value() + 2 * height)
        layoutItem(++last);
    // Erasing returns the next iterator. Rows dropped here keep their measured height in the
    // extents, so letting them go does not shift the content.
    for (auto it = m_layouts.begin(); it != m_layouts.end();)
        it = it->first < first || it->first > last ? m_layouts.erase(it) : std::next(it);
    m_laying = false;
}

// Draws one item with its top at y in viewport coordinates. Files and steps are drawn directly;
// labels, notes and texts need the layout that ensureLaidOut() has built, and without one nothing
// is drawn.
void ActivityResultList::paintItem(QPainter &painter, int index, double y)
{
    const ResultItem &item = m_items[size_t(index)];
    const double left = m_embedded ? 20 : 0;
    const double width = contentWidth();
    const double height = m_extents.height(index) - gapAfter(index);
    switch (item.kind) {
    case ResultItem::Kind::file: {
        const QFontMetricsF metrics(m_fileFont);
        // The button is as wide as its name until the content width limits it: at 560 the name
        // gets at most 560 - 24 - 18 - 8 = 510 and is cut with an ellipsis beyond that.
        const double textWidth = std::min(width - 2 * kResultFilePadding - kResultIconSize - 8,
                                          metrics.horizontalAdvance(item.text) + 1);
        const QRectF button(left, y, textWidth + 2 * kResultFilePadding + kResultIconSize + 8,
                            height);
        if (m_focusFile == index && hasFocus()) {
            painter.setPen(QPen(design::color(design::Role::accent), 1.5));
            painter.setBrush(design::color(design::Role::textButtonOverlay, 0.08));
            painter.drawRoundedRect(button.adjusted(1, 1, -1, -1), 6, 6);
        }
        const QRectF iconRect(left + kResultFilePadding, y + (height - kResultIconSize) / 2,
                              kResultIconSize, kResultIconSize);
        design::icon(u"description", design::color(design::Role::accent), kResultIconSize)
            .paint(&painter, iconRect.toAlignedRect());
        painter.setFont(m_fileFont);
        painter.setPen(design::color(design::Role::muted));
        painter.drawText(QRectF(iconRect.right() + 8, y, textWidth, height),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         metrics.elidedText(item.text, Qt::ElideRight, textWidth));
        return;
    }
    case ResultItem::Kind::step: {
        const StatusLook look = toolStepLook(item.state);
        painter.setFont(design::iconFont(kResultIconSize));
        painter.setPen(look.color);
        const QRectF iconRect(left, y + (height - kResultIconSize) / 2, kResultIconSize,
                              kResultIconSize);
        painter.drawText(iconRect, Qt::AlignCenter, design::iconGlyph(look.icon));
        const QFontMetricsF wordMetrics(m_stepWordFont);
        // The state word is measured first and the name gets what remains. With left 20, width 560
        // and a word 60 wide, the name starts at 46 and has 466.
        const double wordWidth = wordMetrics.horizontalAdvance(look.label) + 1;
        painter.setFont(m_stepWordFont);
        painter.drawText(QRectF(left + width - wordWidth, y, wordWidth, height),
                         Qt::AlignVCenter | Qt::AlignRight, look.label);
        const double nameLeft = iconRect.right() + 8;
        const double nameWidth = std::max(0.0, left + width - wordWidth - 8 - nameLeft);
        painter.setFont(m_textFont);
        painter.setPen(design::color(design::Role::text));
        painter.drawText(
            QRectF(nameLeft, y, nameWidth, height),
            Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            QFontMetricsF(m_textFont).elidedText(item.text, Qt::ElideRight, nameWidth));
        return;
    }
    default:
        break;
    }
    const auto found = m_layouts.find(index);
    if (found == m_layouts.end() || !found->second.layout)
        return;
    const design::Role role =
        item.kind == ResultItem::Kind::text ? design::Role::text : design::Role::muted;
    painter.setPen(design::color(role));
    QList<QTextLayout::FormatRange> selections;
    // Ordered by item and then offset, so dragging upwards works like dragging downwards.
    const Position start = std::min(m_anchor, m_focus);
    const Position end = std::max(m_anchor, m_focus);
    if (start != end && index >= start.item && index <= end.item) {
        // The first item is marked from its offset, the last up to its offset, and those between
        // in full. From {1, 5} to {3, 2}, item 1 is marked from 5 to its end, item 2 whole and
        // item 3 up to 2.
        const int from = index == start.item ? start.offset : 0;
        const int to = index == end.item ? end.offset : int(item.text.size());
        if (to > from) {
            QTextLayout::FormatRange range;
            range.start = from;
            range.length = to - from;
            range.format.setBackground(design::color(design::Role::accent, 0.35));
            range.format.setForeground(design::color(design::Role::text));
            selections.append(range);
        }
    }
    found->second.layout->draw(&painter, QPointF(left, y), selections);
}

void ActivityResultList::paintEvent(QPaintEvent *)
{
    // Must come before the scroll value is read and the visible rows are chosen, as it can change
    // both.
    ensureLaidOut();
    if (m_items.empty())
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const double scroll = verticalScrollBar()->value();
    for (const int index : itemsInView())
        paintItem(painter, index, itemTop(index) - scroll);
}

// The header comes first, since its height may depend on the new width and the scroll range
// includes it. A change of height alone keeps the layouts.
void ActivityResultList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    placeHeader();
    if (viewport()->width() != m_layoutWidth)
        reestimate();
    else
        updateScrollBars();
}

// Nothing is shifted as pixels: the header is moved to its new place and the items are painted
// again.
void ActivityResultList::scrollContentsBy(int, int)
{
    if (m_header)
        m_header->move(0, -verticalScrollBar()->value());
    viewport()->update();
}

// A layout request from the header means its size may have changed without a resize of the list.
bool ActivityResultList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_header && event->type() == QEvent::LayoutRequest)
        placeHeader();
    return QAbstractScrollArea::eventFilter(watched, event);
}

// Finds the item at a viewport point by height alone, whatever its x. The header, the space after
// the last row and the gaps between rows give no item: a step's extent of 34 responds in its first
// 26.
std::optional<int> ActivityResultList::itemAt(QPoint point) const
{
    if (m_items.empty())
        return std::nullopt;
    const double y = point.y() + verticalScrollBar()->value() - itemsTop();
    if (y < 0 || y >= m_extents.total())
        return std::nullopt;
    const int index = m_extents.rowAt(y);
    if (y >= m_extents.offsetOf(index) + m_extents.height(index) - gapAfter(index))
        return std::nullopt; // in the gap below it
    return index;
}

// Turns a viewport point into a text position and, unlike itemAt(), gives one everywhere, so a
// drag can leave the items. Above them it is the start, below them the end of the last one. Rows
// without a text layout give offset 0.
ActivityResultList::Position ActivityResultList::positionAt(QPoint point) const
{
    if (m_items.empty())
        return {};
    const double y = point.y() + verticalScrollBar()->value() - itemsTop();
    if (y < 0)
        return {0, 0};
    if (y >= m_extents.total())
        return {int(m_items.size()) - 1, int(m_items.back().text.size())};
    const int index = m_extents.rowAt(y);
    const auto found = m_layouts.find(index);
    if (found == m_layouts.end() || !found->second.layout)
        return {index, 0};
    const QTextLayout &layout = *found->second.layout;
    const double local = y - m_extents.offsetOf(index);
    const double x = point.x() - (m_embedded ? 20 : 0);
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The first line whose bottom lies below the point wins; in the gap under the text no line
        // matches and the end of the text is returned.
        if (local < line.y() + line.height())
            return {index, line.xToCursor(x)};
    }
    return {index, int(m_items[size_t(index)].text.size())};
}

// A press on a file only remembers it, leaving the selection as it was; a press elsewhere starts a
// new selection with both ends at the same position.
void ActivityResultList::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    const std::optional<int> hit = itemAt(event->position().toPoint());
    if (hit && m_items[size_t(*hit)].kind == ResultItem::Kind::file) {
        m_pressedFile = hit;
        return;
    }
    m_anchor = m_focus = positionAt(event->position().toPoint());
    m_dragging = true;
    viewport()->update();
}

void ActivityResultList::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (m_dragging) {
        m_focus = positionAt(point);
        viewport()->update();
        return;
    }
    const std::optional<int> hit = itemAt(point);
    // With no item under the pointer the kind is set to step, which has no cursor of its own and
    // so leads to the arrow.
    const ResultItem::Kind kind = hit ? m_items[size_t(*hit)].kind : ResultItem::Kind::step;
    viewport()->setCursor(kind == ResultItem::Kind::file         ? Qt::PointingHandCursor
                          : hit && m_items[size_t(*hit)].wraps() ? Qt::IBeamCursor
                                                                 : Qt::ArrowCursor);
}

// A file is opened only if the left button is released over the same item it was pressed on, so
// moving off it cancels the click. The pressed file is cleared whichever button is released.
void ActivityResultList::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    const std::optional<int> pressed = std::exchange(m_pressedFile, std::nullopt);
    if (event->button() == Qt::LeftButton && pressed &&
        itemAt(event->position().toPoint()) == pressed)
        emit fileActivated(m_items[size_t(*pressed)].file);
}

// The focused file gets Enter, Space and Escape first. Home and End scroll, then the shared text
// view keys are tried, and what they leave goes to the base class.
void ActivityResultList::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (m_focusFile && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        emit fileActivated(m_items[size_t(*m_focusFile)].file);
        return;
    }
    if (m_focusFile && key == Qt::Key_Escape) {
        m_focusFile.reset();
        viewport()->update();
        return;
    }
    if (key == Qt::Key_Home || key == Qt::Key_End) {
        verticalScrollBar()->triggerAction(key == Qt::Key_Home ? QAbstractSlider::SliderToMinimum
                                                               : QAbstractSlider::SliderToMaximum);
        return;
    }
    if (!handleTextViewKey(
            event, [this] { selectAll(); }, [this] { copy(); }))
        QAbstractScrollArea::keyPressEvent(event);
}

void ActivityResultList::contextMenuEvent(QContextMenuEvent *event)
{
    execTextViewMenu(
        this, event, QStringLiteral("activity-result-menu"), hasSelection(), [this] { copy(); },
        [this] { selectAll(); });
}

// Moves the focus to the next or previous file and scrolls to it. Without a focused file the
// search starts at the top of the view going forward and at its bottom going back. False means
// there is no further file in that direction.
bool ActivityResultList::moveFileFocus(bool next)
{
    const int count = int(m_items.size());
    if (count == 0)
        return false;
    const double scroll = verticalScrollBar()->value();
    int index = m_focusFile ? *m_focusFile + (next ? 1 : -1)
                : next      ? m_extents.rowAt(std::max(0.0, scroll - itemsTop()))
                            : m_extents.rowAt(scroll + viewport()->height() - itemsTop());
    for (; index >= 0 && index < count; index += next ? 1 : -1) {
        if (m_items[size_t(index)].kind != ResultItem::Kind::file)
            continue;
        m_focusFile = index;
        revealItem(index);
        viewport()->update();
        return true;
    }
    return false;
}

// Tab steps through the files before it leaves the list. With files at 3 and 4 the focus goes 3,
// 4, and the next Tab clears it and passes to the next widget.
bool ActivityResultList::focusNextPrevChild(bool next)
{
    if (hasFocus() && moveFileFocus(next))
        return true;
    if (m_focusFile) {
        m_focusFile.reset();
        viewport()->update();
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// Scrolls only as far as needed, leaving a margin of 8. In a viewport of 400 at scroll 0, an item
// from 500 to 532 gives 532 - 400 + 8 = 140. An item taller than the viewport is aligned by its
// top.
void ActivityResultList::revealItem(int index)
{
    if (index < 0 || index >= int(m_items.size()))
        return;
    // Laying out what comes into view can move the item; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        ensureLaidOut();
        const double top = itemTop(index);
        const double bottom = top + m_extents.height(index) - gapAfter(index);
        QScrollBar *bar = verticalScrollBar();
        int target = bar->value();
        if (top < bar->value() || bottom - top > viewport()->height())
            target = int(std::floor(top)) - 8;
        else if (bottom > bar->value() + viewport()->height())
            target = int(std::ceil(bottom)) - viewport()->height() + 8;
        if (target == bar->value())
            break;
        bar->setValue(target);
    }
    // The last round may have scrolled, so the rows now in view are laid out once more.
    ensureLaidOut();
}

void ActivityResultList::selectAll()
{
    if (m_items.empty())
        return;
    m_anchor = {0, 0};
    m_focus = {int(m_items.size()) - 1, int(m_items.back().text.size())};
    viewport()->update();
}

// Joins the selected part of each label, note and text with newlines. File names and step names
// are skipped, even inside the selection.
QString ActivityResultList::selectedText() const
{
    const Position start = std::min(m_anchor, m_focus);
    const Position end = std::max(m_anchor, m_focus);
    if (start == end)
        return {};
    QStringList parts;
    for (int index = start.item; index <= end.item && index < int(m_items.size()); ++index) {
        const ResultItem &item = m_items[size_t(index)];
        if (!item.wraps())
            continue;
        const int from = index == start.item ? start.offset : 0;
        const int to = index == end.item ? end.offset : int(item.text.size());
        if (to > from)
            parts.append(item.text.mid(from, to - from));
    }
    return parts.join(u'\n');
}

void ActivityResultList::copy()
{
    const QString text = selectedText();
    // A selection that covers only files or steps has two different ends but no text; the
    // clipboard then keeps what it holds.
    if (!text.isEmpty())
        writeTextViewClipboard(text);
}

QStringList ActivityResultList::partKeys() const
{
    QStringList keys;
    keys.reserve(qsizetype(m_items.size()));
    for (const ResultItem &item : m_items)
        keys.append(item.key);
    return keys;
}

QString ActivityResultList::partText(const QString &key) const
{
    for (const ResultItem &item : m_items)
        if (item.key == key)
            return item.text;
    return {};
}

// Lists the rows that touch the viewport, from the extents alone and without laying anything out.
// Both callers return early when there are no items, so the row lookup has a row to find.
std::vector<int> ActivityResultList::itemsInView() const
{
    std::vector<int> shown;
    const double scroll = verticalScrollBar()->value();
    const double bottom = scroll + viewport()->height();
    for (int index = m_extents.rowAt(std::max(0.0, scroll - itemsTop()));
         index < int(m_items.size()); ++index) {
        const double top = itemTop(index);
        if (top >= bottom)
            break;
        if (top + m_extents.height(index) >= scroll)
            shown.push_back(index);
    }
    return shown;
}

// Rounded outwards to whole pixels, so the rectangle covers the entire item.
QRect ActivityResultList::itemRect(int index) const
{
    const double top = itemTop(index) - verticalScrollBar()->value();
    const double height = m_extents.height(index) - gapAfter(index);
    return QRectF(m_embedded ? 20 : 0, top, contentWidth(), height).toAlignedRect();
}

std::optional<QRect> ActivityResultList::partRect(const QString &key) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].key == key)
            return itemRect(int(i));
    return std::nullopt;
}

// Describes only the rows in view, with rectangles from the current extents. A step's name carries
// its state word after a comma, because the icon and colour that show the state are not readable
// as text.
std::vector<PaintedAccessibleItem> ActivityResultList::accessibleItems() const
{
    std::vector<PaintedAccessibleItem> shown;
    if (m_items.empty())
        return shown;
    for (const int index : itemsInView()) {
        const ResultItem &item = m_items[size_t(index)];
        PaintedAccessibleItem entry;
        entry.rect = itemRect(index);
        switch (item.kind) {
        case ResultItem::Kind::label:
            entry.role = QAccessible::Heading;
            entry.name = item.text;
            break;
        case ResultItem::Kind::file:
            entry.role = QAccessible::Button;
            entry.name = item.text;
            break;
        case ResultItem::Kind::step:
            entry.name = item.text + QStringLiteral(", ") + toolStepLook(item.state).label;
            break;
        default:
            entry.name = item.text;
            break;
        }
        shown.push_back(std::move(entry));
    }
    return shown;
}

} // namespace orvo::activity
