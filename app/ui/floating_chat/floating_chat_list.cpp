/*
 * Draws a chat's messages as bubbles in one scrolling viewport, without a widget per message, and
 * reports clicks, keys and scrolling back to its owner as signals. The owner hands over a full set
 * of inputs; each message gets a cached measure, the measures are stacked into rows, and painting,
 * hit tests and accessibility read those rows. Layout starts at the newest message and leaves
 * older ones unmeasured until later event loop turns, so a row may have no measure yet. Every new
 * layout keeps the distance from the bottom, so rows joining above do not move what the user sees.
 * While the list is hidden, layout is put off until it is shown.
 */
#include "ui/floating_chat/floating_chat_list.h"

#include "core/clock.h"
#include "core/event_loop_turn.h"
#include "models/chat/chat_days.h"
#include "ui/chat/cards/owner_alert_card.h"
#include "ui/chat/message_menu/chat_hover_actions.h"
#include "ui/chat/reactions/reaction_chips_painter.h"
#include "ui/chat/timeline/timeline_metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/floating_chat/floating_chat_rules.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace orvo {

namespace {

namespace fc = floating_chat;
namespace tlp = chat::timeline::palette;

constexpr int kSidePadding = 10;
constexpr int kRowGap = 6;
constexpr int kPadX = 10;
constexpr int kPadY = 7;
constexpr int kLineGap = 2;
constexpr int kRadius = 10;
constexpr int kTicksHeight = 14;
// A day pill takes 6 + 22 + 8 = 36 pixels at the top of its row, above the bubble. relayout(),
// contentHeight(), bubbleRectAt() and paintEvent() each add this sum themselves, so a change to it
// has to reach all four.
constexpr int kPillHeight = 22;
constexpr int kPillAbove = 6;
constexpr int kPillBelow = 8;
constexpr int kTopRowHeight = 36;
constexpr int kAlertBar = 3;
constexpr double kFocusBorder = 1.5;
constexpr int kWheelStep = 48;
// How long one turn of the event loop may spend measuring the older rows.
constexpr qint64 kMeasureSliceNs = 2'000'000;

// Gives the space the text needs when wrapped at this width, with its origin at 0,0 for the caller
// to translate. The huge height keeps long text from being limited. Empty text gives a null
// rectangle, which stays null when translated and whose bottom() + 1 is then the y it was moved
// to.
QRect wrappedText(const QFont &font, const QString &text, int width)
{
    if (text.isEmpty())
        return {};
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(1, width), 1'000'000),
                                           Qt::TextWordWrap, text);
}

// Builds the pill from a middle rectangle and a circle at each end. At 60 by 22 the circles start
// at x 0 and x 38 and the rectangle covers 11 to 49, joining their centres. It serves as a mask
// because the label fills its whole rectangle with the pill colour.
QRegion roundedPill(QSize size)
{
    const int r = size.height();
    QRegion region(r / 2, 0, std::max(0, size.width() - r), size.height());
    region += QRegion(0, 0, r, r, QRegion::Ellipse);
    region += QRegion(size.width() - r, 0, r, r, QRegion::Ellipse);
    return region;
}

// The label depends on the current day, so it is worked out at each use and not kept in a Measure,
// which can outlive midnight.
QString pillText(const Instant &time, const Clock &clock)
{
    return chatDayLabel(time, clock.nowLocal());
}

} // namespace

// The result of wrapping one message at one bubble width. The text rectangles are relative to the
// bubble's top left corner, so scrolling or moving a row leaves them valid; painting only
// translates them.
struct FloatingChatList::Measure {
    // The width limit the measure was made for. A measure with another budget than the current one
    // counts as missing and is made again.
    int budget = 0;
    bool alert = false;
    bool user = false;
    QSize bubble;
    std::optional<QString> context;
    QRect contextRect;
    QString content;
    QRect contentRect;
    bool error = false;
    QString attachments;
    QRect attachmentsRect;
    QString title;
    QRect titleRect;
    QString footer;
    QRect footerRect;
    std::optional<MessageReceipt> ticks;
    ReactionChipsLayout chips;
    int height = 0; // bubble, ticks and chips
};

// Sets up the viewport and the controls laid over the painted rows. The load button, progress
// indicator, sticky label and hover actions are children of the viewport, so they share its
// coordinates with bubbleRectAt().
FloatingChatList::FloatingChatList(Clock &clock, QWidget *parent)
    : QAbstractScrollArea(parent), m_clock(clock)
{
    installPaintedItemsAccessibility();
    setObjectName(QStringLiteral("floating-chat-messages"));
    setAccessibleName(QStringLiteral("Messages"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without tracking, move events would arrive only with a button held and hovering would not be
    // noticed.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);

    m_loadButton = new QPushButton(viewport());
    m_loadButton->setObjectName(QStringLiteral("floating-chat-load-older"));
    m_loadButton->setFlat(true);
    m_loadButton->setCursor(Qt::PointingHandCursor);
    m_loadButton->hide();
    connect(m_loadButton, &QPushButton::clicked, this, &FloatingChatList::loadOlderRequested);
    m_progress = new design::ProgressIndicator(16, viewport());
    m_progress->setObjectName(QStringLiteral("floating-chat-loading-older"));
    m_progress->setAccessibleName(QStringLiteral("Loading older messages"));
    m_progress->hide();

    m_sticky = new QLabel(viewport());
    m_sticky->setObjectName(QStringLiteral("floating-chat-sticky-day"));
    m_sticky->setAlignment(Qt::AlignCenter);
    design::applyTextStyle(m_sticky, design::TextRole::labelSmall);
    m_sticky->setAutoFillBackground(true);
    m_sticky->setContentsMargins(10, 0, 10, 0);
    QPalette pill = m_sticky->palette();
    pill.setColor(QPalette::Window, tlp::color(tlp::pillFill));
    pill.setColor(QPalette::WindowText, design::color(design::Role::muted));
    m_sticky->setPalette(pill);
    m_sticky->hide();

    m_hover = new ChatHoverActions(viewport());
    m_hover->setInputsProvider([this] {
        ChatHoverActionsInputs inputs;
        // The hovered message wins over the focused one, and the focused one counts only while the
        // list has the keyboard focus.
        const std::optional<QString> id =
            m_hovered ? m_hovered : (hasFocus() ? m_inputs.focusedId : std::nullopt);
        // A row index is also the index into the actions, because relayout() appends one row per
        // message in the same order, even for rows not measured yet.
        const int index = id ? rowIndexOf(*id) : -1;
        if (index < 0 || !m_inputs.actions.value(index).actionable)
            return inputs;
        const ChatMessageActions actions = m_inputs.actions.value(index);
        // The callbacks hold the id and not the row, since a later layout rebuilds the rows before
        // the user may click.
        const QString messageId = *id;
        inputs.alignEnd = m_rows[index].message->role == MessageRole::user;
        if (actions.canReact)
            inputs.onAddReaction = [this, messageId](QPoint global) {
                emit reactionRequested(messageId, global);
            };
        if (actions.canReply)
            inputs.onReply = [this, messageId] { emit replyRequested(messageId); };
        inputs.anchor = bubbleRect(messageId);
        if (QWidget *bar = m_hover->bar())
            bar->setObjectName(QStringLiteral("floating-chat-hover-") + messageId);
        return inputs;
    });

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &FloatingChatList::scrolled);
    // A slice per turn, so that the slices do not hold the window together.
    m_measureLater = makeTurnTimer(this);
    connect(m_measureLater, &QTimer::timeout, this, &FloatingChatList::measureOlder);
}

FloatingChatList::~FloatingChatList()
{
    if (m_stickyHide)
        m_stickyHide->cancel();
}

// Replaces everything the list shows and lays it out again. The focused id also decides whether
// the list can take the focus by Tab or click: with no focused message there is nothing for the
// keyboard to act on.
void FloatingChatList::setInputs(FloatingChatListInputs inputs)
{
    m_inputs = std::move(inputs);
    setFocusPolicy(m_inputs.focusedId ? Qt::StrongFocus : Qt::NoFocus);
    // Measures of messages no longer shown go now and then; the shown ones stay for the next
    // window, so a window grown by 50 measures those 50 only.
    if (m_measures.size() > 2 * m_inputs.messages.size() + 64) {
        // With 50 messages shown, this runs once more than 2 * 50 + 64 = 164 measures are held,
        // and keeps those of the current messages alone.
        QHash<const ChatMessage *, std::shared_ptr<const Measure>> kept;
        for (const ChatMessagePtr &message : std::as_const(m_inputs.messages))
            if (const auto found = m_measures.constFind(message.get()); found != m_measures.cend())
                kept.insert(message.get(), *found);
        m_measures = std::move(kept);
    }
    layOutRows();
}

// Rebuilds the rows and puts the view back at the same distance from the bottom. At value 450 of
// 500 the distance is 50; if older rows raise the maximum to 900, the value becomes 850 and the
// same bubbles stay in place. With `all` set, no row is left for later turns.
void FloatingChatList::layOutRows(bool all)
{
    if (waitForShow())
        return;
    QScrollBar *bar = verticalScrollBar();
    const int fromBottom = bar->maximum() - bar->value();
    // Both setRange() in relayout() and setValue() below can fire scrolled(). The flag keeps those
    // moves from showing the sticky day or asking for older messages, so it must be set before
    // relayout().
    const QScopedValueRollback<bool> quiet(m_programmatic, true);
    relayout(all);
    bar->setValue(std::max(0, bar->maximum() - fromBottom));
    // The next scroll is compared with this value to find its direction, so it has to start from
    // the place just restored.
    m_lastValue = bar->value();
    placeTopControl();
    m_hover->refresh();
    viewport()->update();
}

// Returns true when the layout must wait. The rows are dropped, so lookups by id find nothing
// until showEvent() lays the list out from the inputs kept in the meantime.
bool FloatingChatList::waitForShow()
{
    if (isVisible())
        return false;
    // A hidden list has a placeholder width (a box being built, a minimised one): wrapping every
    // bubble at it is wasted, and at a few dozen pixels it costs many times the real measure.
    m_rows.clear();
    m_unmeasured = 0;
    m_measureLater->stop();
    m_layoutPending = true;
    return true;
}

// Measures what is still missing at once, for queries that need a message's place or text even if
// it is far up. It rebuilds m_rows, so no reference to a row may be held across it.
void FloatingChatList::finishLayout() const
{
    // The queries are const; the rows they wait for are the widget's own cache.
    if (m_unmeasured > 0 && isVisible())
        const_cast<FloatingChatList *>(this)->layOutRows(true);
}

// Fills the measure cache upwards from the newest unmeasured message for about two milliseconds.
// The time is checked after each message, so at least one is done per turn and the work always
// advances. layOutRows() then takes in the cached ones and starts the timer again if some remain.
void FloatingChatList::measureOlder()
{
    if (m_unmeasured <= 0 || !isVisible())
        return;
    QElapsedTimer slice;
    slice.start();
    for (qsizetype i = m_unmeasured - 1; i >= 0; --i) {
        measureFor(m_inputs.messages.at(i));
        if (slice.nsecsElapsed() >= kMeasureSliceNs)
            break;
    }
    // The measured rows join the laid-out ones; the list keeps its distance from the bottom.
    layOutRows();
}

// The widest a bubble may be: a viewport of 200 allows 200 - 2 * 10 = 180, unless maxBubbleWidth
// is smaller. The floor of 40 keeps the inner text width positive, at 40 - 2 * 10 = 20.
int FloatingChatList::bubbleWidthBudget() const
{
    return std::max(40, std::min(fc::maxBubbleWidth, viewport()->width() - 2 * kSidePadding));
}

bool FloatingChatList::measured(const ChatMessagePtr &message) const
{
    const auto found = m_measures.constFind(message.get());
    return found != m_measures.cend() && (*found)->budget == bubbleWidthBudget();
}

// Returns the cached measure if it was made for the current budget, otherwise lays the message out
// from the top down and stores the result. `y` is the running offset inside the bubble.
// QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1 wherever the next
// part starts.
std::shared_ptr<const FloatingChatList::Measure>
FloatingChatList::measureFor(const ChatMessagePtr &message) const
{
    const int budget = bubbleWidthBudget();
    if (const auto found = m_measures.constFind(message.get());
        found != m_measures.cend() && (*found)->budget == budget)
        return *found;
    auto made = std::make_shared<Measure>();
    made->budget = budget;
    made->user = message->role == MessageRole::user;
    const QFont body = design::font(design::TextRole::bodyMedium);
    const QFont small = design::font(design::TextRole::bodySmall);
    const QFont title = design::font(design::TextRole::titleSmall);
    const int inner = budget - 2 * kPadX;
    int y = kPadY;
    int width = 0;
    if (message->alert) {
        made->alert = true;
        const OwnerAlert &alert = *message->alert;
        // Alert text starts right of the coloured bar, at 3 + 10 = 13, and loses the same amount
        // of width. An alert fills the whole budget, whatever the length of its text.
        const int textLeft = kAlertBar + kPadX;
        const int textWidth = budget - textLeft - kPadX;
        made->title = alert.title;
        made->titleRect = wrappedText(title, alert.title, textWidth).translated(textLeft, y);
        y = made->titleRect.bottom() + 1 + kLineGap;
        made->content = alert.message;
        made->contentRect = wrappedText(body, alert.message, textWidth).translated(textLeft, y);
        if (!made->contentRect.isNull())
            y = made->contentRect.bottom() + 1 + kLineGap;
        if (const std::optional<OwnerAlertFooter> footer = ownerAlertFooter(alert)) {
            made->footer = footer->text;
            made->footerRect = wrappedText(small, footer->text, textWidth).translated(textLeft, y);
            y = made->footerRect.bottom() + 1;
        }
        made->bubble = QSize(budget, y + kPadY);
        made->height = made->bubble.height();
        // An alert returns here, so it gets no context label, attachment line, ticks or reaction
        // chips.
        return m_measures[message.get()] = made;
    }
    const FloatingChatDecorations &decorations = m_inputs.decorations;
    made->context = decorations.contextLabel(*message);
    if (made->context) {
        const QFontMetrics metrics(small);
        // The context label stays on one line. It is cut at the inner width and paintEvent() puts
        // an ellipsis where it does not fit.
        made->contextRect = QRect(
            kPadX, y, std::min(inner, metrics.horizontalAdvance(*made->context)), metrics.height());
        width = std::max(width, made->contextRect.width());
        y = made->contextRect.bottom() + 1 + kLineGap;
    }
    if (!message->content.isEmpty()) {
        made->content = message->content;
        made->error = message->error;
        made->contentRect = wrappedText(body, message->content, inner).translated(kPadX, y);
        width = std::max(width, made->contentRect.width());
        y = made->contentRect.bottom() + 1 + kLineGap;
    }
    if (!message->attachments.isEmpty()) {
        made->attachments = fc::floatingAttachmentLine(message->attachments.size());
        made->attachmentsRect = wrappedText(small, made->attachments, inner).translated(kPadX, y);
        width = std::max(width, made->attachmentsRect.width());
        y = made->attachmentsRect.bottom() + 1 + kLineGap;
    }
    // Takes back the gap left after the last part, then adds the bottom padding. One text 18 high
    // gives 7 + 18 + 2 = 27, then 25 + 7 = 32. With no parts at all, max(5, 7) + 7 leaves a bubble
    // of 14.
    y = std::max(y - kLineGap, kPadY) + kPadY;
    // Wrapping breaks at words, so one long word can be wider than the inner width; the minimum
    // keeps the bubble within the budget.
    made->bubble = QSize(std::min(budget, width + 2 * kPadX), y);
    int height = y;
    if (made->user)
        made->ticks = decorations.receipt(*message);
    if (made->ticks)
        height += kTicksHeight;
    // Chips go 2 pixels below the bubble and its ticks, in a column as wide as the budget and not
    // as the bubble. They may therefore be wider than a short bubble; paintEvent() shifts the
    // column to line up with it.
    if (const std::optional<ReactionChipsInputs> chips = decorations.reactions(*message)) {
        made->chips =
            ReactionChipsLayout::measure(*chips, QRect(0, height + 2, budget, 0), made->user);
        if (!made->chips.isEmpty())
            height = made->chips.bounds().bottom() + 1;
    }
    made->height = height;
    return m_measures[message.get()] = made;
}

// Decides how far back to measure, then stacks the rows from the top and sets the scroll range.
// Messages too old to be measured now still get a row, with zero height, so indexes match the
// messages.
void FloatingChatList::relayout(bool all)
{
    m_rows.clear();
    m_rows.reserve(m_inputs.messages.size());
    // From the newest back: the rows in view and a view's height above them, then those measured
    // already; the older ones wait for the next turns.
    const int wanted = 2 * viewport()->height();
    qsizetype first = m_inputs.messages.size();
    for (int height = 0; first > 0; --first) {
        const ChatMessagePtr &message = m_inputs.messages.at(first - 1);
        // With a viewport 400 high, measuring goes on until 800 pixels are filled, and further
        // back as long as the measures are cached. The test on `first` makes the newest message
        // measured in every case; contentHeight() relies on that when it reads the last row's
        // measure.
        if (!all && first < m_inputs.messages.size() && height >= wanted && !measured(message))
            break;
        height += measureFor(message)->height + kRowGap;
    }
    m_unmeasured = first;
    // Space for the top control is kept only when the first message is measured. Until then the
    // rows begin at 0 and more will still come in above them.
    m_topRowHeight = m_inputs.showTopRow && first == 0 ? kTopRowHeight : 0;
    int y = m_topRowHeight;
    std::optional<Instant> previous;
    for (const ChatMessagePtr &message : std::as_const(m_inputs.messages)) {
        Row row;
        row.message = message;
        // Worked out for unmeasured rows too, since `previous` must run through every message for
        // the first measured row to know whether its day is new.
        row.pill = needsDayPill(previous, message->createdAt);
        row.top = y;
        // The size of m_rows is the index of this message here. Equal top and bottom keep the
        // bottoms in ascending order for the search in firstRowBelow().
        if (m_rows.size() < first) {
            row.bottom = y;
            previous = message->createdAt;
            m_rows.append(std::move(row));
            continue;
        }
        row.measure = measureFor(message);
        if (row.pill)
            y += kPillAbove + kPillHeight + kPillBelow;
        y += row.measure->height + kRowGap;
        row.bottom = y;
        previous = message->createdAt;
        m_rows.append(std::move(row));
    }
    m_measuredWidth = viewport()->width();
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(kWheelStep);
    // The maximum is the content height less one view: y = 1000 with a viewport of 400 gives 1000
    // + 10 - 400 = 610. The sum y + kSidePadding must stay equal to what contentHeight() returns.
    bar->setRange(0, std::max(0, y + kSidePadding - viewport()->height()));
    if (m_unmeasured > 0)
        m_measureLater->start();
    else
        m_measureLater->stop();
}

int FloatingChatList::contentHeight() const
{
    if (m_rows.isEmpty())
        return m_topRowHeight;
    const Row &last = m_rows.last();
    return last.top + (last.pill ? kPillAbove + kPillHeight + kPillBelow : 0) +
           last.measure->height + kRowGap + kSidePadding;
}

// The viewport y at which the content starts. Content shorter than the view rests on the bottom
// edge: 300 in a view of 400 starts at 100. Longer content starts at minus the scroll value.
int FloatingChatList::contentTop() const
{
    return std::max(0, viewport()->height() - contentHeight()) - verticalScrollBar()->value();
}

// The bubble's place in the viewport, or a null rectangle for an unknown id. The layout is
// finished first because an unmeasured row has no place, and the index is looked up after that.
QRect FloatingChatList::bubbleRect(const QString &messageId) const
{
    finishLayout();
    return bubbleRectAt(rowIndexOf(messageId));
}

QRect FloatingChatList::bubbleRectAt(int index) const
{
    if (index < 0 || index >= m_rows.size())
        return {};
    const Row &row = m_rows[index];
    if (!row.measure)
        return {};
    const int top = contentTop() + row.top + (row.pill ? kPillAbove + kPillHeight + kPillBelow : 0);
    const int left = row.measure->user
                         ? viewport()->width() - kSidePadding - row.measure->bubble.width()
                         : kSidePadding;
    return QRect(QPoint(left, top), row.measure->bubble);
}

// Bottoms include the gap after a bubble, so rows touch and a binary search finds the row at this
// height. Unmeasured rows end at 0 and are passed over for any content y from 0 up. Returns the
// number of rows if the point is below them all.
int FloatingChatList::firstRowBelow(int viewportY) const
{
    // Rows are in content order; the first whose bottom lies below the point.
    const int contentY = viewportY - contentTop();
    const auto found = std::upper_bound(m_rows.cbegin(), m_rows.cend(), contentY,
                                        [](int y, const Row &row) { return y < row.bottom; });
    return int(found - m_rows.cbegin());
}

QString FloatingChatList::rowText(const QString &messageId) const
{
    finishLayout();
    const int index = rowIndexOf(messageId);
    if (index < 0)
        return {};
    const Measure &m = *m_rows[index].measure;
    QStringList lines;
    for (const QString &part :
         {m.context.value_or(QString()), m.title, m.content, m.attachments, m.footer})
        if (!part.isEmpty())
            lines.append(part);
    return lines.join(u'\n');
}

QStringList FloatingChatList::dayPillKeys() const
{
    finishLayout();
    QStringList keys;
    for (const Row &row : m_rows)
        if (row.pill)
            keys.append(QStringLiteral("floating-chat-day-") + dayKey(row.message->createdAt));
    return keys;
}

QWidget *FloatingChatList::topControl() const
{
    if (!m_inputs.showTopRow)
        return nullptr;
    return m_inputs.loadingOlder ? static_cast<QWidget *>(m_progress)
                                 : static_cast<QWidget *>(m_loadButton);
}

// Asked on hover, focus and reply, not per painted row: a scan from the newest is cheaper than
// keeping an index of every id through each grown window.
int FloatingChatList::rowIndexOf(const QString &messageId) const
{
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i)
        if (m_rows[i].message->id == messageId)
            return int(i);
    return -1;
}

// The search gives a row, but the point may be in its gap, its day pill or beside its bubble, so
// the bubble rectangle decides. Ticks and chips lie outside that rectangle and do not count as a
// hit.
int FloatingChatList::rowIndexAt(QPoint point) const
{
    for (int i = std::max(0, firstRowBelow(point.y()) - 1);
         i < m_rows.size() && i <= firstRowBelow(point.y()) + 1; ++i)
        if (bubbleRectAt(i).contains(point))
            return i;
    return -1;
}

// Shows either the button or the progress indicator in the row above the oldest message and moves
// it with the content. The text is set first, because the button's sizeHint() depends on it.
void FloatingChatList::placeTopControl()
{
    m_loadButton->setText(m_inputs.historyError ? QStringLiteral("Retry history")
                                                : QStringLiteral("Load older messages"));
    m_loadButton->setAccessibleName(m_loadButton->text());
    QWidget *shown = topControl();
    const QRect row(0, contentTop(), viewport()->width(), m_topRowHeight);
    // While rows are unmeasured the start of the content is not yet the oldest message, so the
    // control stays hidden.
    const bool inView = shown && m_unmeasured == 0 && row.bottom() >= 0;
    for (QWidget *control :
         {static_cast<QWidget *>(m_loadButton), static_cast<QWidget *>(m_progress)})
        if (control != shown || !inView)
            control->hide();
    if (!inView)
        return;
    const QSize size = shown->sizeHint();
    shown->setGeometry(QRect(
        QPoint(row.center().x() - size.width() / 2, row.center().y() - size.height() / 2), size));
    shown->show();
}

void FloatingChatList::scrolled(int value)
{
    const bool towardsOlder = value < m_lastValue;
    m_lastValue = value;
    placeTopControl();
    viewport()->update();
    m_hover->refresh();
    // The pill and the loading follow the user's scrolling, not the list keeping its place.
    if (m_rows.isEmpty() || m_programmatic)
        return;
    showSticky();
    // Asks for older messages when the user nears the top. A value near 0 means the top of the
    // history only after every row is measured. After an error the scroll does not ask again; the
    // button does, on a click.
    if (towardsOlder && m_inputs.showTopRow && m_unmeasured == 0 && !m_inputs.loadingOlder &&
        !m_inputs.historyError && value < fc::olderLoadDistance)
        emit loadOlderRequested();
}

// Shows the day of the messages at the top of the view for a short while. The rows around the
// sticky line are enough to find it; their tops are given relative to that line, so a negative one
// has already passed above it.
void FloatingChatList::showSticky()
{
    QList<DayPillRow> rows;
    const int top = contentTop();
    const int first = firstRowBelow(fc::stickyTopInset);
    for (int i = std::max(0, first - 1); i < std::min<int>(m_rows.size(), first + 2); ++i)
        rows.append(
            {double(top + m_rows[i].top - fc::stickyTopInset), m_rows[i].message->createdAt});
    const std::optional<Instant> day = stickyTopDay(rows);
    if (!day)
        return;
    m_sticky->setText(pillText(*day, m_clock));
    m_sticky->setAccessibleName(m_sticky->text());
    m_sticky->adjustSize();
    m_sticky->resize(m_sticky->width(), kPillHeight);
    m_sticky->move((viewport()->width() - m_sticky->width()) / 2, fc::stickyTopInset);
    m_sticky->setMask(roundedPill(m_sticky->size()));
    m_sticky->show();
    m_sticky->raise();
    // Each scroll cancels the pending hide and schedules a new one, so the label stays while
    // scrolling goes on and leaves after the last move.
    if (m_stickyHide)
        m_stickyHide->cancel();
    QPointer<QLabel> sticky(m_sticky);
    m_stickyHide = m_clock.schedule(fc::stickyHideMillis, [sticky] {
        if (sticky)
            sticky->hide();
    });
}

// Scrolls until the bubble's middle is at the middle of the view. At value 300 with the middle at
// y 50 in a view of 400, the new value is 300 + 50 - 200 = 150. The rectangle is taken before the
// bar is read, since finishing the layout can change the bar's value.
void FloatingChatList::centreOn(const QString &messageId)
{
    const QRect bubble = bubbleRect(messageId);
    if (bubble.isNull())
        return;
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->value() + bubble.center().y() - viewport()->height() / 2);
}

void FloatingChatList::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int viewHeight = viewport()->height();
    const int width = viewport()->width();
    const int top = contentTop();
    const QFont body = design::font(design::TextRole::bodyMedium);
    const QFont small = design::font(design::TextRole::bodySmall);
    const QFont title = design::font(design::TextRole::titleSmall);
    const QFont pill = design::font(design::TextRole::labelSmall);
    // Starts at the first row that reaches into the view and stops at the first below it, so the
    // cost follows the view's height and not the length of the chat.
    for (int index = firstRowBelow(0); index < m_rows.size(); ++index) {
        const Row &row = m_rows[index];
        if (!row.measure)
            continue;
        const int rowTop = top + row.top;
        if (rowTop > viewHeight)
            break;
        const int pillSpace = row.pill ? kPillAbove + kPillHeight + kPillBelow : 0;
        if (rowTop + pillSpace + row.measure->height < 0)
            continue;
        if (row.pill) {
            const QString text = pillText(row.message->createdAt, m_clock);
            const int textWidth = QFontMetrics(pill).horizontalAdvance(text) + 20;
            const QRect pillRect((width - textWidth) / 2, rowTop + kPillAbove, textWidth,
                                 kPillHeight);
            painter.setPen(tlp::color(tlp::pillBorder));
            painter.setBrush(tlp::color(tlp::pillFill));
            painter.drawRoundedRect(pillRect, kPillHeight / 2.0, kPillHeight / 2.0);
            painter.setFont(pill);
            painter.setPen(design::color(design::Role::muted));
            painter.drawText(pillRect, Qt::AlignCenter, text);
        }
        const Measure &m = *row.measure;
        const QRect bubble = bubbleRectAt(index);
        const QPoint at = bubble.topLeft();
        if (m.alert) {
            painter.setPen(design::color(design::Role::outline));
            painter.setBrush(design::color(design::Role::surface));
            // Half a pixel inwards keeps the one pixel outline inside the bubble. The bar below
            // starts and ends 5 pixels from the edges, clear of most of the corner curve.
            painter.drawRoundedRect(QRectF(bubble).adjusted(0.5, 0.5, -0.5, -0.5), kRadius,
                                    kRadius);
            painter.fillRect(
                QRect(at.x() + 1, at.y() + kRadius / 2, kAlertBar, bubble.height() - kRadius),
                design::color(design::Role::waitingForUser));
            painter.setPen(design::color(design::Role::text));
            painter.setFont(title);
            painter.drawText(m.titleRect.translated(at), Qt::TextWordWrap, m.title);
            painter.setFont(body);
            painter.drawText(m.contentRect.translated(at), Qt::TextWordWrap, m.content);
            painter.setFont(small);
            painter.setPen(design::color(design::Role::muted));
            painter.drawText(m.footerRect.translated(at), Qt::TextWordWrap, m.footer);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tlp::color(m.user ? tlp::userBubble : tlp::botBubble));
            painter.drawRoundedRect(bubble, kRadius, kRadius);
            if (m.context) {
                painter.setFont(small);
                painter.setPen(design::color(design::Role::muted));
                painter.drawText(m.contextRect.translated(at), Qt::AlignLeft | Qt::AlignVCenter,
                                 QFontMetrics(small).elidedText(*m.context, Qt::ElideRight,
                                                                m.contextRect.width()));
            }
            if (!m.content.isEmpty()) {
                painter.setFont(body);
                painter.setPen(m.error ? tlp::color(tlp::errorStatus)
                                       : tlp::color(tlp::bubbleText));
                painter.drawText(m.contentRect.translated(at), Qt::TextWordWrap, m.content);
            }
            if (!m.attachments.isEmpty()) {
                painter.setFont(small);
                painter.setPen(design::color(design::Role::muted));
                painter.drawText(m.attachmentsRect.translated(at), Qt::TextWordWrap, m.attachments);
            }
            if (m.ticks) {
                painter.setFont(small);
                painter.setPen(tlp::color(*m.ticks == MessageReceipt::read ? tlp::readTicks
                                                                           : tlp::otherTicks));
                const QString ticks =
                    *m.ticks == MessageReceipt::sent ? QStringLiteral("✓") : QStringLiteral("✓✓");
                painter.drawText(
                    QRect(bubble.left(), bubble.bottom() + 1, bubble.width(), kTicksHeight),
                    Qt::AlignRight | Qt::AlignVCenter, ticks);
            }
            if (!m.chips.isEmpty()) {
                painter.save();
                // Aligns the right edge of the budget-wide chip column with a user's bubble. In a
                // viewport of 300 with a budget of 280, a bubble 100 wide ends at 290, so the
                // column starts at 10. Other bubbles share their left edge with it.
                painter.translate(m.user ? bubble.right() + 1 - m.budget : bubble.left(),
                                  bubble.top());
                m.chips.paint(painter);
                painter.restore();
            }
        }
        if (hasFocus() && m_inputs.focusedId == row.message->id) {
            QPen pen(design::color(design::Role::accent));
            pen.setWidthF(kFocusBorder);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // The inset of 0.75 is half of the 1.5 pen, so the focus ring lies just inside the
            // bubble.
            painter.drawRoundedRect(QRectF(bubble).adjusted(0.75, 0.75, -0.75, -0.75), kRadius,
                                    kRadius);
        }
    }
}

void FloatingChatList::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    if (std::exchange(m_layoutPending, false))
        layOutRows();
}

void FloatingChatList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    layOutRows();
}

// Up and Down ask the owner to move to another message, since the list does not choose the focused
// id itself. Keys not handled here are ignored so that they go on to the parent widget.
void FloatingChatList::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        emit focusStep(event->key() == Qt::Key_Up ? -1 : 1);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown ||
        event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->ignore();
}

// Gives the focused message's text to assistive technology as the list's description and tells the
// owner which message has the focus.
void FloatingChatList::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (m_inputs.focusedId) {
        const QString id = *m_inputs.focusedId;
        setAccessibleDescription(rowText(id));
        emit messageFocused(id);
    }
    m_hover->refresh();
    viewport()->update();
}

void FloatingChatList::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void FloatingChatList::setHovered(std::optional<QString> id)
{
    if (id == m_hovered)
        return;
    m_hovered = std::move(id);
    m_hover->refresh();
}

void FloatingChatList::mouseMoveEvent(QMouseEvent *event)
{
    const int index = rowIndexAt(event->position().toPoint());
    setHovered(index >= 0 ? std::optional<QString>(m_rows[index].message->id) : std::nullopt);
    QAbstractScrollArea::mouseMoveEvent(event);
}

// The owner hears of the message before setFocus() runs, so a listener that answers with
// setInputs() has the new id in place when focusInEvent() reads it.
void FloatingChatList::mousePressEvent(QMouseEvent *event)
{
    const int index = rowIndexAt(event->position().toPoint());
    if (index >= 0 && m_inputs.actions.value(index).actionable) {
        emit messageFocused(m_rows[index].message->id);
        setFocus(Qt::MouseFocusReason);
    }
    QAbstractScrollArea::mousePressEvent(event);
}

bool FloatingChatList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave)
        setHovered(std::nullopt);
    return QAbstractScrollArea::viewportEvent(event);
}

// Lists the bubbles in view for assistive technology, in viewport coordinates and with the same
// row range as painting.
std::vector<PaintedAccessibleItem> FloatingChatList::accessibleItems() const
{
    std::vector<PaintedAccessibleItem> items;
    const int viewHeight = viewport()->height();
    for (int index = firstRowBelow(0); index < m_rows.size(); ++index) {
        const Row &row = m_rows[index];
        if (!row.measure)
            continue;
        const QRect bubble = bubbleRectAt(index);
        if (bubble.top() > viewHeight)
            break;
        // This call may finish the layout and rebuild m_rows, so `row` must not be read after it.
        // The index and the rectangle stay right: there is one row per message, and the view keeps
        // its distance from the bottom.
        const QString text = rowText(row.message->id);
        items.push_back({QAccessible::ListItem, text, text, bubble, {}});
    }
    return items;
}

} // namespace orvo
