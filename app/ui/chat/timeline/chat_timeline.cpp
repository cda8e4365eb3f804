/*
 * Shows a conversation as a scrolling list in which only rows near the view have widgets. New
 * inputs or find state reach rebuild(), which turns the messages into entries, row inputs and
 * stacked items; relayout() then measures items around the view, and placeWidgets() gives them
 * pooled row widgets. Everything shares m_offset, the scroll position in content pixels, which the
 * scroll bar mirrors. Heights start as estimates and are corrected when a row is measured, so a
 * correction above the view must move m_offset too. Loading history and revealing a message are
 * coroutines that check after waiting whether they still apply.
 */
#include "ui/chat/timeline/chat_timeline.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "models/chat/chat_days.h"
#include "services/control_plane/knowledge/knowledge.h"
#include "ui/chat/timeline/chat_frame_views.h"
#include "ui/chat/timeline/timeline_metrics.h"
#include "ui/chat/timeline/timeline_row_painter.h"
#include "ui/chat/timeline/timeline_row_widget.h"
#include "ui/design/controls.h"
#include "ui/design/motion_settings.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"

#include <QCoro/QCoroTimer>

#include <QDesktopServices>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace tl = chat::timeline;

namespace {

// With 30 row widgets built, pruneLayouts() starts dropping layouts once the cache holds more than
// 286.
constexpr int kTimelineSpareLayouts = 256; // measured rows kept beyond those built

// What an item stands for. rebuild() adds them in this order: at most one history item, the
// entries, at most one thinking item. An entry's item index is therefore its entry index, plus one
// when there is a history item.
enum class TimelineItemKind { history, entry, thinking };

// Resumes from the event loop after the given time. The timeline can be destroyed or given another
// conversation meanwhile, so callers hold a QPointer and check it before they touch members again.
QCoro::Task<> timelineWait(int millis)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(millis);
    co_await timer;
}

// A zero timer fires once the window system events already queued have been handled, so work
// waiting in the event loop gets its turn before the caller goes on.
QCoro::Task<> timelineNextFrame()
{
    return timelineWait(0);
}

// Fonts, glyphs and icons of the rows are readied a step at a time while the event loop is idle,
// once per process, so that the first conversation opened does not load them all in one frame.
void timelineWarmUp(QObject *context)
{
    // A step that returns true queues the next one. The context object receives the timer, so the
    // chain ends with it if it is destroyed first.
    if (TimelineRowLayout::warmUpStep())
        QTimer::singleShot(0, context, [context] { timelineWarmUp(context); });
}

} // namespace

// The floating day pill: painted over the list, ignoring the pointer and accessibility.
class ChatTimelineStickyPill : public QWidget {
public:
    ChatTimelineStickyPill(ChatTimeline *timeline, QWidget *parent)
        : QWidget(parent), m_timeline(timeline)
    {
        setObjectName(QStringLiteral("chat-day-sticky-pill"));
        // The pill widget is as wide as the viewport, although only its middle is painted; without
        // this it would take clicks and wheel turns meant for the rows under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QString());
    }

    // Worked out against the clock's present local time at each paint, so a label that depends on
    // today's date can change while the day it names stays the same. picture() compares the text
    // and then draws anew.
    QString label() const
    {
        return m_timeline->m_stickyDay
                   ? chatDayLabel(*m_timeline->m_stickyDay, m_timeline->m_clock.nowLocal())
                   : QString();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_timeline->m_stickyDay || m_timeline->m_stickyOpacity <= 0)
            return;
        QPainter painter(this);
        painter.setOpacity(m_timeline->m_stickyOpacity);
        painter.drawImage(QPointF(0, 0), picture(label(), devicePixelRatioF()));
    }

private:
    // The pill at full strength, drawn again only for another label or size. It fades in and out
    // on every scroll; drawn afresh each time, its antialiased round ends would be handed to Qt's
    // fill threads and waited for, frame after frame.
    const QImage &picture(const QString &text, qreal ratio)
    {
        // The size in device pixels, the ratio and the text decide whether the kept picture still
        // fits. A pill of 600 by 24 at a ratio of 1.5 needs 900 by 36 pixels; with the ratio set
        // on the image, the drawing below goes on in logical coordinates.
        const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
        if (m_picture.size() == pixels && m_picture.devicePixelRatio() == ratio &&
            m_pictureLabel == text)
            return m_picture;
        m_picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_picture.setDevicePixelRatio(ratio);
        m_picture.fill(Qt::transparent);
        m_pictureLabel = text;
        QPainter painter(&m_picture);
        painter.setRenderHint(QPainter::Antialiasing);
        design::TextStyle style;
        style.size = tl::pillTextSize;
        style.weight = 600;
        const QFont font = design::font(style);
        const int w = QFontMetrics(font).horizontalAdvance(text) + 2 * tl::pillPaddingX;
        // Centred on the text. A one-pixel border reaches half a pixel to either side of its path,
        // so starting at 0.5 and being one pixel less high keeps the whole border inside the
        // picture.
        const QRectF body((width() - w) / 2.0, 0.5, w, height() - 1);
        painter.setPen(QPen(tl::palette::color(tl::palette::pillBorder), 1));
        painter.setBrush(tl::palette::color(tl::palette::pillFill));
        painter.drawRoundedRect(body, body.height() / 2, body.height() / 2);
        painter.setFont(font);
        painter.setPen(design::color(design::Role::muted));
        painter.drawText(body, Qt::AlignCenter, text);
        return m_picture;
    }

    ChatTimeline *m_timeline;
    QImage m_picture;
    QString m_pictureLabel;
};

// One slot of the stacked list. The top counts from the start of the content, not of the viewport,
// and equals the previous item's top plus its height. An item is exact when its height was
// measured for the present inputs and width, or is fixed by its kind; an entry gets a row widget
// only once it is exact.
struct ChatTimeline::Item {
    TimelineItemKind kind = TimelineItemKind::entry;
    int entry = -1; // index into m_entries
    int top = 0;
    int height = 0;
    bool exact = false;
};

ChatTimeline::ChatTimeline(QWidget *parent, Clock *clock)
    : QWidget(parent), m_clock(clock ? *clock : Clock::system())
{
    m_stack = new QStackedLayout(this);
    m_welcome = new ChatWelcome(this);
    m_stack->addWidget(m_welcome);

    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("chat-timeline"));
    auto *row = new QHBoxLayout(m_list);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_viewport = new QWidget(m_list);
    m_viewport->setObjectName(QStringLiteral("chat-timeline-viewport"));
    // Opaque in the colour behind it, so that a scroll moves what is drawn and paints only the
    // strip that comes into view.
    m_viewport->setAutoFillBackground(true);
    // eventFilter() turns the viewport's wheel events into scrolling and its resize events into a
    // new layout.
    m_viewport->installEventFilter(this);
    row->addWidget(m_viewport, 1);
    m_scrollBar = new QScrollBar(Qt::Vertical, m_list);
    m_scrollBar->setObjectName(QStringLiteral("chat-timeline-scroll-bar"));
    row->addWidget(m_scrollBar);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, &ChatTimeline::scrolled);
    // The bar announces an action before the value change it leads to, so scrolled() finds the
    // flag set for the user's scrolls and clear for those made by setValue() in code.
    connect(m_scrollBar, &QScrollBar::actionTriggered, this, [this] { m_userScrolling = true; });
    m_stack->addWidget(m_list);

    // The button, spinner and typing row exist once and are not pooled. placeFixedItems() moves,
    // shows and hides them; as children of the viewport they share the rows' coordinates.
    m_historyButton = new QPushButton(m_viewport);
    m_historyButton->setObjectName(QStringLiteral("chat-load-older"));
    design::setVariant(m_historyButton, design::Variant::textButton);
    connect(m_historyButton, &QPushButton::clicked, this,
            [this] { home_tasks::detach(loadOlder(), "loading older messages"); });
    m_historySpinner = new design::ProgressIndicator(tl::historySpinnerSize, m_viewport);
    m_historySpinner->setObjectName(QStringLiteral("chat-older-progress"));
    m_thinking = new ThinkingRow(m_viewport);
    m_historyButton->hide();
    m_historySpinner->hide();
    m_thinking->hide();

    m_sticky = new ChatTimelineStickyPill(this, m_viewport);
    m_stickyFade = new QVariantAnimation(this);
    m_stickyFade->setDuration(tl::stickyFadeMillis);
    connect(m_stickyFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_stickyOpacity = value.toDouble();
        m_sticky->update();
    });

    QTimer::singleShot(0, this, [this] { timelineWarmUp(this); });

    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation value is rounded to a whole pixel, 103.6 becoming 104, and goes through
    // setOffset(), so the rows passed on the way are measured and built as in any other scroll.
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setOffset(int(std::lround(value.toDouble()))); });
}

ChatTimeline::~ChatTimeline() = default;

// --- Inputs ---------------------------------------------------------------------------------------

namespace {

// Whether two hand-overs show the same timeline; the panel hands its inputs over on every change
// of its own (uploads, notices), most of which leave the timeline as it is.
bool timelineShowsTheSame(const ChatPanelInputs &a, const ChatPanelInputs &b)
{
    // The callbacks are left out because two std::function objects cannot be compared. setInputs()
    // takes over the new ones even when this says that nothing shown has changed.
    return a.conversation == b.conversation && a.bots == b.bots && a.recipient == b.recipient &&
           a.sessionToken == b.sessionToken && a.runStatuses == b.runStatuses &&
           a.sendingHere == b.sendingHere && a.runActiveHere == b.runActiveHere &&
           a.workingBotId == b.workingBotId && a.agentRunsAvailable == b.agentRunsAvailable &&
           a.hasServerHistory == b.hasServerHistory && a.olderHistoryError == b.olderHistoryError;
}

} // namespace

// Takes one of three ways. If the timeline would look the same, only the callbacks are replaced;
// if the chat is the same, the window size is carried over and the list rebuilt; for another chat
// the window, the loading state and any running reveal start over. The end is then followed unless
// the user has scrolled away from it.
void ChatTimeline::setInputs(const ChatPanelInputs &inputs)
{
    // The two callbacks are compared only by whether they are set: the actions handed to the rows
    // look up the present callback when they run, so a replaced one needs no update, but one that
    // appears or goes away does.
    const bool sameCardActions =
        m_hasInputs && inputs.researchActions == m_inputs.researchActions &&
        bool(inputs.onAlertSettings) == bool(m_inputs.onAlertSettings) &&
        bool(inputs.onOpenScheduledTasks) == bool(m_inputs.onOpenScheduledTasks);
    if (m_hasInputs && timelineShowsTheSame(inputs, m_inputs)) {
        m_inputs = inputs; // the callbacks may be new
        if (!sameCardActions)
            for (TimelineRowWidget *row : m_rows.values() + m_spareRows)
                row->setCardActions(cardActions());
        return;
    }
    if (!sameCardActions) {
        // cardActions() reads m_inputs, so these fields are copied ahead of the rest. The whole of
        // m_inputs cannot be replaced yet, as the comparison below still needs the old
        // conversation, recipient and session.
        m_inputs.researchActions = inputs.researchActions;
        m_inputs.onAlertSettings = inputs.onAlertSettings;
        m_inputs.onOpenScheduledTasks = inputs.onOpenScheduledTasks;
        for (TimelineRowWidget *row : m_rows.values() + m_spareRows)
            row->setCardActions(cardActions());
    }
    const ConversationPtr previous = m_hasInputs ? m_inputs.conversation : nullptr;
    // Conversation and recipient are compared by id, so a new object for the same conversation
    // keeps the scroll position and window. Two absent ones count as equal.
    const bool sameChat =
        m_hasInputs && inputs.sessionToken == m_inputs.sessionToken &&
        (inputs.conversation ? std::optional(inputs.conversation->id) : std::nullopt) ==
            (previous ? std::optional(previous->id) : std::nullopt) &&
        (inputs.recipient ? std::optional(inputs.recipient->id) : std::nullopt) ==
            (m_inputs.recipient ? std::optional(m_inputs.recipient->id) : std::nullopt);
    if (m_hasInputs && !sameChat) {
        // A change of conversation, recipient or session starts the window over.
        m_window = {};
        m_window.searchOpen = m_find.open; // an open find stays open across conversations
        m_loadingOlder = false;
        m_stickToBottom = true;
        // A reveal in flight remembers the number it was started with and gives up when it finds
        // another one here, so it cannot scroll the new conversation.
        ++m_scrollRequest;
    } else if (m_hasInputs) {
        m_window.visibleCount =
            grownVisibleCount(m_window.visibleCount, previous, inputs.conversation, m_loadingOlder);
    }
    m_inputs = inputs;
    m_hasInputs = true;
    rebuild();
    scrollToBottom();
}

// The query and the current match are part of the row inputs, so rebuilding measures again only
// the rows near the view whose inputs changed; the other cached layouts still compare equal.
void ChatTimeline::setFind(TimelineFindState find)
{
    if (m_find.open && !find.open)
        ++m_scrollRequest; // closing the find stops a scroll to one of its results
    m_find = std::move(find);
    m_window.searchOpen = m_find.open;
    rebuild();
}

bool ChatTimeline::hasOlder() const
{
    return timelineHasOlder(m_inputs.conversation, m_window.visibleCount,
                            m_inputs.hasServerHistory);
}

// Null both for a message without a bot id and for a bot that is no longer among the inputs;
// callers have to test the result.
BotPtr ChatTimeline::botFor(const ChatMessage &message) const
{
    if (!message.botId)
        return nullptr;
    for (const BotPtr &bot : m_inputs.bots) {
        if (bot->id == *message.botId)
            return bot;
    }
    return nullptr;
}

// Makes entries, row inputs and items anew from the inputs and the window. Widgets, layouts and
// known heights are kept by entry id, so a rebuild that leaves a row's inputs and width alone
// neither measures it again nor gives it another widget.
void ChatTimeline::rebuild()
{
    const QList<ChatMessagePtr> shown = visibleTimelineMessages(m_inputs.conversation, m_window);
    if (shown.isEmpty()) {
        m_welcome->setInputs({m_inputs.recipient, m_inputs.isGroup(), m_inputs.bots});
        m_entries.clear();
        m_rowInputs.clear();
        m_items.clear();
        // The widgets go to the spares and are not deleted, so the next conversation shown can use
        // them with their connections in place.
        for (TimelineRowWidget *row : std::as_const(m_rows)) {
            row->hide();
            m_spareRows.append(row);
        }
        m_rows.clear();
        m_stack->setCurrentWidget(m_welcome);
        return;
    }
    m_stack->setCurrentWidget(m_list);
    m_entries = timelineEntries(shown, m_inputs.isGroup());
    m_rowInputs.clear();
    m_rowInputs.reserve(m_entries.size());
    for (int i = 0; i < m_entries.size(); ++i)
        m_rowInputs.push_back(computeRowInputs(i));

    BotPtr working;
    for (const BotPtr &bot : m_inputs.bots) {
        if (m_inputs.workingBotId && bot->id == *m_inputs.workingBotId)
            working = bot;
    }
    // The recipient stands in when no working bot is named, or when the one named is not among the
    // bots.
    m_thinking->setBot(working ? working : m_inputs.recipient);

    m_items.clear();
    if (hasOlder())
        m_items.push_back({TimelineItemKind::history});
    for (int i = 0; i < m_entries.size(); ++i)
        m_items.push_back({TimelineItemKind::entry, i});
    if (m_inputs.sendingHere || m_inputs.runActiveHere)
        m_items.push_back({TimelineItemKind::thinking});
    // A focused row that is gone would leave no row to reach with Tab; once it is reset,
    // placeWidgets() falls back to the last entry.
    if (m_focusedRowId &&
        std::none_of(m_entries.begin(), m_entries.end(),
                     [&](const TimelineEntry &entry) { return entry.id() == *m_focusedRowId; }))
        m_focusedRowId.reset();
    updateHistoryItem();
    // The new items have no positions yet and maxOffset() reads the last one's, so they are
    // stacked first, from cached or estimated heights.
    placeItems();
    // While following the end, the end is what is measured first.
    if (m_stickToBottom && !m_loadingOlder)
        m_offset = maxOffset();
    relayout();
}

void ChatTimeline::updateHistoryItem()
{
    m_historyButton->setText(m_inputs.olderHistoryError
                                 ? QStringLiteral("Could not load history. Retry")
                                 : QStringLiteral("Load older messages"));
}

// --- Measuring and placing ------------------------------------------------------------------------

int ChatTimeline::rowWidth() const
{
    const int available = m_viewport->width() - tl::paddingLeft - tl::paddingRight;
    // The lower bound keeps the measuring width positive in a very narrow viewport or one that has
    // no size yet.
    return std::max(80, std::min(tl::maxRowWidth, available));
}

int ChatTimeline::rowLeft() const
{
    const int available = m_viewport->width() - tl::paddingLeft - tl::paddingRight;
    // Centres rows that are narrower than the space: 900 pixels available and a row width of 700
    // add 100 to the left padding. When the minimum width exceeds the space, nothing is added.
    return tl::paddingLeft + std::max(0, (available - rowWidth()) / 2);
}

// Collects what a row's layout depends on. layoutFor() and placeItems() compare the result with
// the inputs of the cached layout, so a new value that changes how a row looks has to pass through
// here, or the old layout stays in use.
TimelineRowInputs ChatTimeline::computeRowInputs(int entryIndex) const
{
    const TimelineEntry &entry = m_entries[entryIndex];
    TimelineRowInputs inputs;
    inputs.message = entry.folded();
    const ChatMessage &m = *inputs.message;
    inputs.peerMessages = entry.peerMessages;
    // Rows are computed in order, so the previous row's folded message is already at hand.
    if (entryIndex > 0)
        inputs.previousTime = m_rowInputs[entryIndex - 1].message->createdAt;
    inputs.bot = botFor(m);
    inputs.showAuthor = m_inputs.isGroup();
    if (entry.peerMessages.isEmpty() && m.peerMessageId && m.runId &&
        m_inputs.runStatuses.contains(*m.runId))
        inputs.peerRunStatus = m_inputs.runStatuses.value(*m.runId);
    inputs.canRetry = m_inputs.agentRunsAvailable && m.error && m.role != MessageRole::user;
    inputs.chips = reactionChipsInputs(m, m_inputs.bots);
    // A card's height is known only after its widget has reported it; until then this is 0. It is
    // kept by card key, so a card shown before gets its height back at once.
    if (m.research || m.alert)
        inputs.cardHeight = m_cardHeights.value(timelineCardKey(m));
    if (m_find.open) {
        inputs.searchQuery = m_find.query;
        inputs.isCurrentMatch = m_find.currentMatchId == m.id;
    }
    return inputs;
}

// Gives the layout for the present inputs and width, measuring only if the cached one differs in
// either. The result is shared, so one that a caller holds stays valid when pruneLayouts() drops
// it from the cache.
std::shared_ptr<const TimelineRowLayout> ChatTimeline::layoutFor(int entryIndex)
{
    const QString id = m_entries[entryIndex].id();
    const TimelineRowInputs &inputs = m_rowInputs[entryIndex];
    const int width = rowWidth();
    const auto cached = m_layouts.constFind(id);
    if (cached != m_layouts.cend() && (*cached)->width() == width && (*cached)->inputs() == inputs)
        return *cached;
    std::shared_ptr<const TimelineRowLayout> layout = TimelineRowLayout::measure(inputs, width);
    ++m_measures;
    m_layouts.insert(id, layout);
    // Heights are kept apart from the layouts. They remain after a layout is pruned or the width
    // changes, and then serve estimateHeight() as a closer guess than the text's length.
    m_knownHeights.insert(id, layout->height());
    return layout;
}

int ChatTimeline::estimateHeight(int entryIndex) const
{
    const TimelineEntry &entry = m_entries[entryIndex];
    const auto known = m_knownHeights.constFind(entry.id());
    if (known != m_knownHeights.cend())
        return *known;
    // A rough guess from the text's length until the row is measured.
    const ChatMessage &m = *entry.message;
    // With a width of 444, a line holds (444 - 24) / 7 = 60 characters. A text of 150 characters
    // with one line break then counts 1 + 2 + 1 = 4 lines, which adds 4 * 19 - 19 = 57 to the
    // estimated row height. The minimum of 20 keeps the divisor above zero.
    const int perLine = std::max(20, (std::min(rowWidth(), tl::maxBubbleWidth) - 24) / 7);
    const int lines = 1 + int(m.content.size()) / perLine + int(m.content.count(u'\n'));
    return tl::estimatedRowHeight - 19 + lines * 19 + int(m.attachments.size()) * 49;
}

int ChatTimeline::contentHeight() const
{
    if (m_items.empty())
        return 0;
    const Item &last = m_items.back();
    return last.top + last.height + tl::paddingBottom;
}

int ChatTimeline::maxOffset() const
{
    // Content shorter than the viewport gives 0 and not a negative offset, so such a list cannot
    // scroll.
    return std::max(0, contentHeight() - m_viewport->height());
}

// Stacks all items from the top without measuring anything, so it stays cheap for a long window.
// The width is noted so that relayout() and measureAheadSlice() can tell when a resize has made
// the heights outdated. The offset is left to the caller.
void ChatTimeline::placeItems()
{
    const int width = rowWidth();
    m_itemsWidth = width;
    int top = tl::paddingTop;
    for (Item &item : m_items) {
        item.top = top;
        switch (item.kind) {
        case TimelineItemKind::history:
            item.height = tl::historyItemHeight;
            item.exact = true;
            break;
        case TimelineItemKind::thinking:
            item.height = m_thinking->sizeHint().height();
            item.exact = true;
            break;
        case TimelineItemKind::entry: {
            const auto cached = m_layouts.constFind(m_entries[item.entry].id());
            // The same test as in layoutFor(), so an item marked exact here has a layout that
            // layoutFor() returns without measuring.
            item.exact = cached != m_layouts.cend() && (*cached)->width() == width &&
                         (*cached)->inputs() == m_rowInputs[item.entry];
            item.height = item.exact ? (*cached)->height() : estimateHeight(item.entry);
            break;
        }
        }
        top += item.height;
    }
}

void ChatTimeline::relayout()
{
    if (m_items.empty())
        return;
    if (rowWidth() != m_itemsWidth)
        placeItems();
    // Measure what is in view and what one quick scroll step brings in; rows above the view that
    // change height move the position with them, so what is on screen stays still. The rows
    // further around the view are measured ahead of the scroll, a slice at a time between frames.
    for (int pass = 0; pass < 4; ++pass) {
        const int viewTop = std::clamp(m_offset, 0, maxOffset());
        if (!measureInRange(viewTop - tl::measureNowMargin,
                            viewTop + m_viewport->height() + tl::measureNowMargin))
            break;
    }
    placeInRange();
    scheduleMeasureAhead();
}

void ChatTimeline::placeInRange()
{
    const int max = maxOffset();
    // Setting the range or the value can make the bar emit valueChanged. The flag has scrolled()
    // ignore that, or it would start another layout from inside this one and take the change for a
    // scroll.
    m_settingOffset = true;
    m_scrollBar->setRange(0, max);
    m_scrollBar->setPageStep(std::max(1, m_viewport->height()));
    m_scrollBar->setSingleStep(40);
    m_offset = std::clamp(m_offset, 0, max);
    m_scrollBar->setValue(m_offset);
    m_settingOffset = false;
    placeWidgets();
}

std::size_t ChatTimeline::firstItemReaching(int y) const
{
    // Items are stacked without gaps, so their bottoms grow with their index.
    const auto found = std::partition_point(m_items.begin(), m_items.end(), [y](const Item &item) {
        // An item that ends exactly at y counts as reaching it. With ends at 110 and 160, y = 110
        // gives item 0 and y = 120 gives item 1. Beyond the last end the result is m_items.size(),
        // so check it before using it as an index.
        return item.top + item.height < y;
    });
    return std::size_t(found - m_items.begin());
}

// Measures the entries between two content positions and returns whether a height changed.
// Differences add up in shift and are applied to the items that follow: with estimates of 60 at
// tops 100, 160 and 220, a first row measured at 80 moves the others to 180 and 240.
bool ChatTimeline::measureInRange(int top, int bottom)
{
    bool changed = false;
    int shift = 0;
    std::size_t i = firstItemReaching(top);
    for (; i < m_items.size(); ++i) {
        Item &item = m_items[i];
        item.top += shift;
        if (item.top > bottom)
            break;
        if (item.kind != TimelineItemKind::entry || item.exact)
            continue;
        const int height = layoutFor(item.entry)->height();
        item.exact = true;
        const int delta = height - item.height;
        if (delta == 0)
            continue;
        // Tested with the old height, before it is replaced. A row that ended at or above the top
        // of the view pushes the offset along; one that crosses the top edge keeps its top and
        // grows or shrinks downwards. The offset already holds the earlier differences, as the
        // item's top does.
        const bool above = item.top + item.height <= m_offset;
        item.height = height;
        shift += delta;
        if (above)
            shiftOffsetWithRowsAbove(delta);
        changed = true;
    }
    // The items below the range move with the heights that changed in it.
    if (shift != 0) {
        // When the loop above stopped at an item below the range, it had already moved that item,
        // so the rest begins one further on. If it ran through to the end, there is nothing left
        // to move.
        for (++i; i < m_items.size(); ++i)
            m_items[i].top += shift;
    }
    return changed;
}

void ChatTimeline::shiftOffsetWithRowsAbove(int delta)
{
    m_offset += delta;
    // A programmatic scroll in flight aims at content, not at a number: it moves with the rows too,
    // or its next frame would undo the shift and what it reveals would end off by the difference.
    if (delta != 0 && m_scrollAnimation->state() == QAbstractAnimation::Running) {
        // Both ends move by the same amount, so the animation keeps its length and progress: a
        // scroll from 1000 to 400 becomes one from 1030 to 430 when the rows above grow by 30.
        m_scrollAnimation->setStartValue(m_scrollAnimation->startValue().toDouble() + delta);
        m_scrollAnimation->setEndValue(m_scrollAnimation->endValue().toDouble() + delta);
    }
}

void ChatTimeline::scheduleMeasureAhead()
{
    // At most one slice is waiting at a time, and none is queued once the range around the view is
    // measured, so the chain of timers ends by itself.
    if (m_aheadPending || !hasWorkAhead())
        return;
    m_aheadPending = true;
    QTimer::singleShot(0, this, &ChatTimeline::measureAheadSlice);
}

// The entry items within the measuring range around the view that are not measured yet, nearest
// first and those the scroll heads for before the others.
std::vector<std::size_t> ChatTimeline::itemsToMeasureAhead() const
{
    std::vector<std::size_t> wanted;
    if (m_items.empty())
        return wanted;
    const int viewTop = m_offset;
    const int viewBottom = m_offset + m_viewport->height();
    // firstItemReaching() may return the number of items, for instance when the offset lies past
    // the content, so the start is held to the last item.
    const std::size_t visible = std::min(firstItemReaching(viewTop), m_items.size() - 1);
    const auto unmeasured = [this](std::size_t i) {
        return m_items[i].kind == TimelineItemKind::entry && !m_items[i].exact;
    };
    std::vector<std::size_t> below;
    for (std::size_t i = visible;
         i < m_items.size() && m_items[i].top <= viewBottom + tl::measureAheadMargin; ++i) {
        if (unmeasured(i))
            below.push_back(i);
    }
    std::vector<std::size_t> above;
    // Walks up from the item before the visible one. The index is unsigned, so it is tested before
    // it is lowered; a test for i >= 0 would hold forever.
    for (std::size_t i = visible; i-- > 0;) {
        if (m_items[i].top + m_items[i].height < viewTop - tl::measureAheadMargin)
            break;
        if (unmeasured(i))
            above.push_back(i);
    }
    const bool upFirst = m_scrollDirection < 0;
    for (const std::vector<std::size_t> *side :
         {upFirst ? &above : &below, upFirst ? &below : &above})
        wanted.insert(wanted.end(), side->begin(), side->end());
    return wanted;
}

bool ChatTimeline::hasWorkAhead() const
{
    return !itemsToMeasureAhead().empty();
}

// Measures rows until its time is used up, then places them and queues the next slice. The time is
// looked at after a row, so even a slow one gets done and each slice with work moves forward.
void ChatTimeline::measureAheadSlice()
{
    m_aheadPending = false;
    // A rebuild may have put the welcome in place of the list after this slice was queued.
    if (m_items.empty() || m_stack->currentWidget() != m_list)
        return;
    if (m_scrollAnimation->state() == QAbstractAnimation::Running) {
        // A programmatic scroll aims at row positions of its start; measuring would move them.
        m_aheadPending = true;
        QTimer::singleShot(tl::revealMillis, this, &ChatTimeline::measureAheadSlice);
        return;
    }
    if (rowWidth() != m_itemsWidth)
        placeItems();
    QElapsedTimer slice;
    slice.start();
    std::size_t firstChanged = m_items.size();
    // The rows come by nearness and not by index, so no item moves inside the loop: the
    // comparisons with the offset all use the old positions, and the offset moves once at the end
    // by the sum.
    int shiftAbove = 0;
    for (const std::size_t i : itemsToMeasureAhead()) {
        Item &item = m_items[i];
        const int height = layoutFor(item.entry)->height();
        item.exact = true;
        const int delta = height - item.height;
        if (delta != 0) {
            // Rows above the view move the position with them, so that nothing on screen jumps.
            if (item.top + item.height <= m_offset)
                shiftAbove += delta;
            item.height = height;
            firstChanged = std::min(firstChanged, i);
        }
        if (slice.nsecsElapsed() >= std::int64_t(tl::measureAheadSliceMicros) * 1000)
            break;
    }
    if (firstChanged < m_items.size()) {
        // The first changed item keeps its top, as nothing before it changed; those after it are
        // stacked again one by one.
        for (std::size_t i = firstChanged + 1; i < m_items.size(); ++i)
            m_items[i].top = m_items[i - 1].top + m_items[i - 1].height;
        shiftOffsetWithRowsAbove(shiftAbove);
    }
    placeInRange();
    scheduleMeasureAhead();
}

// Returns the widget already showing the entry, else a spare one, else a new one. A spare still
// carries the layout of its former entry until placeWidgets() sets the right one.
TimelineRowWidget *ChatTimeline::takeRowWidget(const QString &id)
{
    if (TimelineRowWidget *row = m_rows.value(id))
        return row;
    TimelineRowWidget *row = nullptr;
    if (!m_spareRows.isEmpty()) {
        row = m_spareRows.takeLast();
    } else {
        row = new TimelineRowWidget(m_clock, m_viewport);
        // Tab reaches the rows where the timeline stands in the panel, not after the composer that
        // was made before them.
        QWidget::setTabOrder(m_historyButton, row);
        row->setCardActions(cardActions());
        // Done once in a widget's life, although it will show many entries. The handlers therefore
        // ask the row for its message when a signal arrives and do not capture one here.
        connectRow(row);
        emit rowCreated(row);
    }
    m_rows.insert(id, row);
    return row;
}

// The callbacks reach the panel's current inputs, so a row's card keeps working across the
// hand-overs that bring new callbacks.
TimelineCardActions ChatTimeline::cardActions() const
{
    QPointer<const ChatTimeline> self(this);
    TimelineCardActions actions;
    // Copied and not looked up later, unlike the two below, so setInputs() has to hand the actions
    // to the rows again when it changes.
    actions.research = m_inputs.researchActions;
    if (m_inputs.onAlertSettings)
        actions.onAlertSettings = [self] {
            if (self && self->m_inputs.onAlertSettings)
                self->m_inputs.onAlertSettings();
        };
    if (m_inputs.onOpenScheduledTasks)
        actions.onOpenScheduledTasks = [self](const QString &botId) {
            if (self && self->m_inputs.onOpenScheduledTasks)
                self->m_inputs.onOpenScheduledTasks(botId);
        };
    return actions;
}

void ChatTimeline::cardHeightReported(const QString &key, int height)
{
    // An unchanged height ends here, or a card that reports after each layout would start the next
    // one. Other reports made before the event loop runs again are joined into one
    // applyCardHeights().
    if (m_cardHeights.value(key) == height)
        return;
    m_cardHeights.insert(key, height);
    if (m_cardHeightsPending)
        return;
    m_cardHeightsPending = true;
    QTimer::singleShot(0, this, &ChatTimeline::applyCardHeights);
}

// Puts the reported heights into the row inputs and marks those rows as not exact, so they are
// measured again when near the view. Their old heights stand in until then.
void ChatTimeline::applyCardHeights()
{
    m_cardHeightsPending = false;
    bool changed = false;
    for (Item &item : m_items) {
        if (item.kind != TimelineItemKind::entry)
            continue;
        TimelineRowInputs &inputs = m_rowInputs[item.entry];
        if (!inputs.message->research && !inputs.message->alert)
            continue;
        const int height = m_cardHeights.value(timelineCardKey(*inputs.message));
        if (height == inputs.cardHeight)
            continue;
        inputs.cardHeight = height;
        item.exact = false;
        changed = true;
    }
    if (!changed)
        return;
    const bool followEnd = m_stickToBottom && !m_loadingOlder;
    relayout();
    // relayout() keeps the position, so a card that grew at the end would leave the view short of
    // it. A view that was following the end is moved to the new one.
    if (followEnd) {
        m_offset = maxOffset();
        placeInRange();
    }
}

void ChatTimeline::connectRow(TimelineRowWidget *row)
{
    connect(row, &TimelineRowWidget::cardHeightChanged, this, &ChatTimeline::cardHeightReported);
    connect(row, &TimelineRowWidget::retryRequested, this, [this](ChatMessagePtr message) {
        if (m_inputs.onRetryMessage)
            m_inputs.onRetryMessage(std::move(message));
    });
    connect(row, &TimelineRowWidget::attachmentRequested, this,
            [this](const ChatAttachmentRef &attachment) {
                if (m_inputs.onOpenAttachment)
                    m_inputs.onOpenAttachment(attachment);
            });
    connect(row, &TimelineRowWidget::linkRequested, this, &ChatTimeline::openLink);
    connect(row, &TimelineRowWidget::quoteRequested, this, &ChatTimeline::scrollToMessage);
    connect(row, &TimelineRowWidget::exchangeRequested, this, [this, row](ChatMessagePtr peer) {
        // The bot is that of the message the row shows now. If there is none, or it is not among
        // the inputs, no signal is sent.
        if (const ChatMessagePtr shown = row->message())
            if (BotPtr bot = botFor(*shown))
                emit peerExchangeRequested(std::move(peer), std::move(bot));
    });
    connect(row, &TimelineRowWidget::rowFocused, this, [this](const QString &id) {
        // placeWidgets() sets the focus policies again, which is needed only when the row changes.
        // focusTimelineRow() sets the id before it moves the focus, so it does not come through
        // here a second time.
        if (m_focusedRowId == id)
            return;
        // The keyboard row follows the focus.
        m_focusedRowId = id;
        placeWidgets();
    });
    connect(row, &TimelineRowWidget::selectionStarted, this, [this, row] {
        // One selection in the timeline at a time.
        for (TimelineRowWidget *other : std::as_const(m_rows))
            if (other != row)
                other->clearSelection();
    });
    connect(row, &TimelineRowWidget::moveRequested, this, [this, row](int step) {
        // The index is looked up by id at the time of the key press, as a rebuild may have
        // renumbered the entries. A step past either end is ignored by focusTimelineRow().
        for (int i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].id() == row->messageId()) {
                focusTimelineRow(i + step, step > 0);
                return;
            }
        }
    });
}

// Makes the widgets match the items in the built range at the present offset. Entries that are not
// measured yet get no widget; they appear when a later pass or slice has measured them.
void ChatTimeline::placeWidgets()
{
    const int viewTop = m_offset;
    const int from = viewTop - tl::buildMargin;
    const int to = viewTop + m_viewport->height() + tl::buildMargin;
    const int left = rowLeft();
    const int width = rowWidth();
    // Only the items in the range are visited: a scroll frame costs the same in a window of 50
    // rows as in one of 2,000.
    const std::size_t first = firstItemReaching(from);
    std::size_t last = first;
    QSet<QString> wanted;
    for (; last < m_items.size() && m_items[last].top <= to; ++last) {
        const Item &item = m_items[last];
        if (item.kind == TimelineItemKind::entry && item.exact)
            wanted.insert(m_entries[item.entry].id());
    }
    // Rows that left the range go back to the spares before new ones are taken.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!wanted.contains(it.key())) {
            it.value()->hide();
            m_spareRows.append(it.value());
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    // One row at a time can be reached with Tab: the one focused last, or the newest entry if
    // there is none. The others take the focus by click, and the keys move between rows from
    // there.
    const std::optional<QString> keyboardRow =
        m_focusedRowId
            ? m_focusedRowId
            : (m_entries.isEmpty() ? std::nullopt : std::optional(m_entries.last().id()));
    for (std::size_t i = first; i < last; ++i) {
        const Item &item = m_items[i];
        if (item.kind != TimelineItemKind::entry)
            continue;
        const QString id = m_entries[item.entry].id();
        if (!wanted.contains(id))
            continue;
        TimelineRowWidget *row = takeRowWidget(id);
        const std::shared_ptr<const TimelineRowLayout> layout = layoutFor(item.entry);
        // An equal pointer means that neither inputs nor width have changed, so while scrolling
        // most rows are merely moved.
        if (row->rowLayout() != layout)
            row->setRowLayout(layout, bool(botFor(*layout->inputs().message)));
        row->setFocusPolicy(keyboardRow == id ? Qt::StrongFocus : Qt::ClickFocus);
        // Turns the content position into one in the viewport: a top of 1200 at an offset of 1000
        // puts the row at y = 200.
        row->setGeometry(left, item.top - viewTop, width, item.height);
        row->show();
    }
    pruneLayouts(first, last);
    placeFixedItems();
}

// Layouts of rows far from the view are dropped beyond a bounded number, so that memory follows
// the rows in view rather than the window: those farthest from the built range [first, last) go
// first, and those measured ahead of the scroll stay.
void ChatTimeline::pruneLayouts(std::size_t first, std::size_t last)
{
    std::size_t low = 0;
    std::size_t high = m_items.size();
    while (qsizetype(m_layouts.size()) > m_rows.size() + kTimelineSpareLayouts &&
           (low < first || high > last)) {
        // Takes from the side that reaches further from the built range. With 100 items and the
        // range [40, 60) both sides are 40 away, so item 0 goes first, then item 99, and so on in
        // turn. A dropped item stays exact, since its height still holds; layoutFor() measures it
        // again when it comes back.
        const bool fromBelow = high > last && (low >= first || high - last > first - low);
        const std::size_t i = fromBelow ? --high : low++;
        if (m_items[i].kind == TimelineItemKind::entry)
            m_layouts.remove(m_entries[m_items[i].entry].id());
    }
}

void ChatTimeline::placeFixedItems()
{
    const int viewTop = m_offset;
    bool history = false;
    bool thinking = false;
    for (const Item &item : m_items) {
        if (item.kind == TimelineItemKind::history) {
            history = true;
            // Button and spinner share one slot; the loading state decides which of them is shown,
            // centred in it.
            QWidget *shown =
                m_loadingOlder ? static_cast<QWidget *>(m_historySpinner) : m_historyButton;
            QWidget *hidden =
                m_loadingOlder ? static_cast<QWidget *>(m_historyButton) : m_historySpinner;
            hidden->hide();
            const QSize size = m_loadingOlder
                                   ? QSize(tl::historySpinnerSize, tl::historySpinnerSize)
                                   : m_historyButton->sizeHint();
            shown->setGeometry((m_viewport->width() - size.width()) / 2,
                               item.top - viewTop + (item.height - size.height()) / 2, size.width(),
                               size.height());
            shown->show();
        } else if (item.kind == TimelineItemKind::thinking) {
            thinking = true;
            m_thinking->setGeometry(rowLeft(), item.top - viewTop, rowWidth(), item.height);
            m_thinking->show();
        }
    }
    if (!history) {
        m_historyButton->hide();
        m_historySpinner->hide();
    }
    if (!thinking)
        m_thinking->hide();
    m_sticky->setGeometry(0, tl::stickyTopInset, m_viewport->width(),
                          QFontMetrics(design::font(design::TextRole::labelSmall)).height() +
                              2 * tl::pillPaddingY + 4);
    // Row widgets are created after the pill and new children are stacked on top, so without this
    // they would cover it.
    m_sticky->raise();
}

// --- Scrolling ------------------------------------------------------------------------------------

void ChatTimeline::setOffset(int offset)
{
    // The offset is set before the bar, so scrolled() sees no difference for a move made in code:
    // the scroll direction stays as it was and the drawn picture is not shifted. If the bar
    // already has the value it emits nothing, so the layout is started here.
    m_offset = std::clamp(offset, 0, maxOffset());
    if (m_scrollBar->value() != m_offset) {
        m_scrollBar->setValue(m_offset); // reaches scrolled(), which lays out
    } else {
        relayout();
    }
}

void ChatTimeline::scrolled(int value)
{
    if (m_settingOffset)
        return;
    const int delta = value - m_offset;
    const bool user = m_userScrolling;
    // Cleared at once, so that the next change made in code is not taken for the user's.
    m_userScrolling = false;
    m_offset = value;
    if (delta != 0)
        m_scrollDirection = delta < 0 ? -1 : 1;
    // What is drawn moves with the rows; only the strip scrolled into view is painted.
    if (delta != 0)
        m_viewport->scroll(0, -delta);
    relayout();
    // Read after relayout(), since measuring can change both the end and the offset. While older
    // messages load, the flag is left as loadOlder() set it, so the view does not jump to the end.
    if (!m_loadingOlder)
        m_stickToBottom = followsEnd(maxOffset() - m_offset);
    if (user)
        userScrolled(delta);
}

void ChatTimeline::userScrollBy(int delta)
{
    if (m_items.empty())
        return;
    // The user's hand goes first: an animation left running would pull the view back with its next
    // frame.
    m_scrollAnimation->stop();
    m_userScrolling = true;
    const int target = std::clamp(m_offset + delta, 0, maxOffset());
    // At either end the bar would not emit valueChanged, and a flag left set would make the next
    // scroll done in code count as the user's.
    if (target == m_scrollBar->value()) {
        m_userScrolling = false;
        return;
    }
    m_scrollBar->setValue(target);
}

void ChatTimeline::userScrolled(int delta)
{
    if (shouldLoadOlderOnScroll(m_offset, delta, delta < 0, m_inputs.olderHistoryError.has_value()))
        home_tasks::detach(loadOlder(), "loading older messages");
    // The floating day pill: shown after the frame, hidden 1500 ms after the last user scroll.
    if (m_stickyHide)
        m_stickyHide->cancel();
    QPointer<ChatTimeline> self(this);
    m_stickyHide = m_clock.schedule(tl::stickyHideMillis, [self] {
        if (!self)
            return;
        // The day itself is kept, as the pill still needs its text while it fades out. The fade
        // starts from the present opacity, so a pill that was only half faded in does not jump.
        self->m_stickyVisible = false;
        self->m_stickyFade->stop();
        if (design::MotionSettings::instance().reducedMotion()) {
            self->m_stickyOpacity = 0;
            self->m_sticky->update();
        } else {
            self->m_stickyFade->setStartValue(self->m_stickyOpacity);
            self->m_stickyFade->setEndValue(0.0);
            self->m_stickyFade->start();
        }
    });
    // Many scroll steps may arrive before the event loop runs the check; one check covers them all
    // and reads the rows where they stand by then.
    if (m_stickyFramePending)
        return;
    m_stickyFramePending = true;
    QTimer::singleShot(0, this, &ChatTimeline::checkStickyDay);
}

void ChatTimeline::checkStickyDay()
{
    m_stickyFramePending = false;
    QList<DayPillRow> rows;
    for (const TimelineRowWidget *row : std::as_const(m_rows))
        rows.append({double(row->y()), row->message()->createdAt});
    const std::optional<Instant> top = stickyTopDay(rows);
    if (!top)
        return;
    if (m_stickyVisible && m_stickyDay && isSameLocalDay(*m_stickyDay, *top))
        return;
    const bool wasVisible = m_stickyVisible;
    m_stickyDay = top;
    m_stickyVisible = true;
    // A pill already shown just changes its text when another day reaches the top; only one that
    // was hidden fades in, and it does so from whatever opacity was left.
    if (!wasVisible) {
        m_stickyFade->stop();
        if (design::MotionSettings::instance().reducedMotion()) {
            m_stickyOpacity = 1;
        } else {
            m_stickyFade->setStartValue(m_stickyOpacity);
            m_stickyFade->setEndValue(1.0);
            m_stickyFade->start();
        }
    }
    m_sticky->update();
}

// Does nothing once the user has scrolled away or while older messages load, so it may be called
// after any change.
void ChatTimeline::scrollToBottom()
{
    if (m_items.empty() || !m_stickToBottom || m_loadingOlder)
        return;
    // Rows measured on the way may change the end; a few rounds settle it.
    for (int round = 0; round < 4 && m_offset != maxOffset(); ++round)
        setOffset(maxOffset());
}

void ChatTimeline::scheduleScrollToBottom()
{
    if (m_scrollPending)
        return;
    // Several requests become one. The conditions are tested when the timer fires, so a user who
    // scrolls up in between is left alone.
    m_scrollPending = true;
    QTimer::singleShot(0, this, [this] {
        m_scrollPending = false;
        scrollToBottom();
    });
}

bool ChatTimeline::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_viewport) {
        if (event->type() == QEvent::Wheel) {
            auto *wheel = static_cast<QWheelEvent *>(event);
            // A positive wheel delta means upwards while the offset grows downwards, hence the
            // minus signs. A mouse notch of 120 gives -60, so 60 pixels up. Multiplying before
            // dividing keeps small steps: 15 gives -7 and not 0. Devices that report pixels are
            // followed exactly.
            const int delta = wheel->pixelDelta().isNull() ? -wheel->angleDelta().y() * 60 / 120
                                                           : -wheel->pixelDelta().y();
            userScrollBy(delta);
            return true;
        }
        if (event->type() == QEvent::Resize) {
            const int before = contentHeight();
            relayout();
            if (contentHeight() != before && m_stickToBottom)
                scheduleScrollToBottom();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The built rows by entry index, with tops in window coordinates; entries without a widget are
// left out. Without the pill, a row at y = 300 and 90 high whose content starts 30 down counts as
// 330 and 60, so a day pill that comes or goes above a message does not disturb the anchor.
QList<TimelineRowGeometry> ChatTimeline::laidOutRows(bool withoutPill) const
{
    QList<TimelineRowGeometry> rows;
    const QPoint origin = m_viewport->mapTo(window(), QPoint(0, 0));
    for (int i = 0; i < m_entries.size(); ++i) {
        const TimelineRowWidget *row = m_rows.value(m_entries[i].id());
        if (!row)
            continue;
        const int pill = withoutPill ? row->rowLayout()->rowTop() : 0;
        rows.append({i, double(origin.y() + row->y() + pill), double(row->height() - pill)});
    }
    return rows;
}

// --- Older history --------------------------------------------------------------------------------

QCoro::Task<> ChatTimeline::loadOlder()
{
    if (m_loadingOlder || !hasOlder())
        co_return;
    QPointer<ChatTimeline> self(this);
    const std::optional<QString> conversationId =
        m_inputs.conversation ? std::optional(m_inputs.conversation->id) : std::nullopt;
    const std::shared_ptr<const int> token = m_inputs.sessionToken;
    const qsizetype count = m_inputs.conversation ? m_inputs.conversation->messages.size() : 0;
    const int recordedVisible = m_window.visibleCount;
    // True while the timeline exists and still shows the chat the loading was started for. After
    // the wait, self must not be used before this has been asked.
    const auto current = [self, conversationId, token] {
        return self && self->m_inputs.sessionToken == token &&
               (self->m_inputs.conversation ? std::optional(self->m_inputs.conversation->id)
                                            : std::nullopt) == conversationId;
    };

    const QList<ChatMessagePtr> shown = visibleTimelineMessages(m_inputs.conversation, m_window);
    m_loadingOlder = true;
    m_window.pinnedFirstId = shown.isEmpty() ? std::nullopt : std::optional(shown.first()->id);
    m_stickToBottom = false;
    rebuild();

    std::exception_ptr failure;
    try {
        // The server is asked only if the window already covered the messages at hand. With 120
        // messages and a window of 50 there are local ones to show, so only the window grows; with
        // a window of 150 the load comes first.
        if (recordedVisible >= count && m_inputs.onLoadOlderHistory) {
            // A copy, because setInputs() may replace the callback in m_inputs while the load is
            // still running.
            const ChatAsyncAction load = m_inputs.onLoadOlderHistory;
            QCoro::Task<> loading = load();
            co_await std::move(loading);
        }
        if (current()) {
            QStringList ids;
            for (const TimelineEntry &entry : self->m_entries)
                ids.append(entry.id());
            // Captured after the wait and right before the rebuild: the user may have scrolled
            // meanwhile, and what must stay in place is what is on screen now.
            const std::optional<HistoryScrollAnchor> anchor =
                HistoryScrollAnchor::capture(ids, self->laidOutRows(true),
                                             self->m_viewport->mapTo(self->window(), QPoint()).y());
            self->m_window.visibleCount += kTimelineWindowStep;
            self->m_window.pinnedFirstId.reset();
            self->rebuild();
            if (anchor)
                self->restoreAnchor(*anchor);
        }
    } catch (...) {
        // Kept and thrown again at the end, so that a failed load also takes back the spinner and
        // the loading state before the caller hears of it.
        failure = std::current_exception();
    }
    // If the chat has changed, setInputs() has already reset this state, and a load begun for the
    // new chat must not be ended from here.
    if (current()) {
        self->m_loadingOlder = false;
        self->m_window.pinnedFirstId.reset();
        self->rebuild();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void ChatTimeline::restoreAnchor(const HistoryScrollAnchor &anchor)
{
    // Each correction lays the list out at once, so the next one sees the rows it brought in.
    for (int correction = 0; correction < kAnchorMaxCorrections; ++correction) {
        QStringList ids;
        for (const TimelineEntry &entry : m_entries)
            ids.append(entry.id());
        const std::optional<double> target =
            anchor.correctedPosition(ids, laidOutRows(true), double(m_offset));
        if (!target)
            return;
        // Near the ends the wanted position may not exist. A target of -40 becomes 0, and once the
        // list stands there the difference is 0 and the corrections stop.
        const double clamped = std::clamp(*target, 0.0, double(maxOffset()));
        if (std::abs(clamped - m_offset) < kAnchorTolerance)
            return;
        setOffset(int(std::lround(clamped)));
    }
}

// --- Scrolling to a row ---------------------------------------------------------------------------

void ChatTimeline::scrollToMessage(const QString &messageId)
{
    // A message older than the window is brought in first. The index is looked up only after that
    // rebuild, which renumbers the entries; holds() also finds a message folded into another's
    // entry.
    const int reaching =
        visibleCountReaching(m_inputs.conversation, messageId, m_window.visibleCount);
    if (reaching != m_window.visibleCount) {
        m_window.visibleCount = reaching;
        rebuild();
    }
    int index = -1;
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].holds(messageId)) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;
    m_stickToBottom = false;
    const int request = ++m_scrollRequest;
    home_tasks::detach(scrollToTimelineIndex(index, request), "scrolling to a message");
}

// Jumps by estimates until the row has a widget, measures what lies between, then animates to the
// row and, with the find open, clears the find bar. Each later request or change of chat raises
// m_scrollRequest, and this one then stops at its next check.
QCoro::Task<> ChatTimeline::scrollToTimelineIndex(int index, int request)
{
    if (m_items.empty() || index < 0 || index >= m_entries.size())
        co_return;
    QPointer<ChatTimeline> self(this);
    const auto stale = [self, request] { return !self || self->m_scrollRequest != request; };
    co_await timelineNextFrame();
    if (stale())
        co_return;
    for (int round = 0; round < kScrollMaxJumps; ++round) {
        if (stale())
            co_return;
        // A rebuild during a wait may have left fewer entries; value() then gives an empty entry
        // where operator[] would read past the end.
        if (self->m_rows.contains(self->m_entries.value(index).id()))
            break;
        // The rows laid out now, around the current position.
        QList<TimelineRowGeometry> measured;
        for (const Item &item : self->m_items) {
            if (item.kind == TimelineItemKind::entry &&
                self->m_rows.contains(self->m_entries[item.entry].id()))
                measured.append({item.entry, double(item.top), double(item.height)});
        }
        const double target =
            estimatedEntryPosition(index, int(self->m_entries.size()), measured,
                                   double(self->m_offset), double(self->maxOffset()));
        // An estimate that no longer moves the position would be the same in the next round, so
        // further jumps are pointless. Whether the row was reached is tested below.
        if (std::abs(target - self->m_offset) < 1)
            break;
        self->setOffset(int(std::lround(target)));
        co_await timelineNextFrame();
    }
    if (stale())
        co_return;
    const auto found = std::find_if(self->m_items.begin(), self->m_items.end(), [&](const Item &i) {
        return i.kind == TimelineItemKind::entry && i.entry == index;
    });
    if (found == self->m_items.end() || !self->m_rows.contains(self->m_entries[index].id()))
        co_return;
    // The rows the reveal passes are measured first, so that the row is where the scroll ends.
    {
        const int view = self->m_viewport->height();
        const int from = std::min(self->m_offset, found->top) - view;
        const int to = std::max(self->m_offset + view, found->top + found->height) + view;
        // With the view at 5000, 800 high, and the row from 1000 to 1100, this covers 200 to 6600.
        // Measuring changes items in place and adds or removes none, so the iterator stays valid,
        // and its top is read again afterwards.
        self->measureInRange(from, to);
        self->placeInRange();
    }
    const double alignment =
        self->m_window.searchOpen ? tl::revealAlignmentFind : tl::revealAlignment;
    // The alignment says how much of the free height stays above the row. At 0.25, with a viewport
    // of 800 and a row of 100 at 2000, that is 175, so the offset becomes 1825.
    const double free = double(self->m_viewport->height() - found->height);
    const int target =
        std::clamp(int(std::lround(found->top - alignment * free)), 0, self->maxOffset());
    self->animateTo(target, tl::revealMillis);
    if (!self->m_find.open)
        co_return;
    // A found row is kept clear of the find bar that floats over the list.
    co_await timelineWait(tl::revealMillis);
    co_await timelineNextFrame();
    if (stale() || !self->m_find.open || !self->m_find.bar)
        co_return;
    // Looked up anew, since during the animation the widget may have gone back to the spares or
    // been given to another entry.
    const TimelineRowWidget *row = self->m_rows.value(self->m_entries.value(index).id());
    if (!row)
        co_return;
    QWidget *window = self->window();
    const int rowTop = row->mapTo(window, QPoint()).y();
    const int line = self->m_find.bar->mapTo(window, QPoint(0, self->m_find.bar->height())).y() +
                     tl::findBarClearance;
    if (rowTop >= line)
        co_return;
    // A smaller offset moves the rows down. A row top at 90 with the line at 120 lowers the offset
    // by 30; near the start of the list there may be less room than that, or none.
    const int corrected = std::clamp(self->m_offset - (line - rowTop), 0, self->maxOffset());
    if (std::abs(corrected - self->m_offset) > 0)
        self->animateTo(corrected, tl::findCorrectionMillis);
}

// Takes an index into the present entries, the same numbering that laidOutRows() reports.
void ChatTimeline::scrollToEntry(int index)
{
    m_stickToBottom = false;
    const int request = ++m_scrollRequest;
    home_tasks::detach(scrollToTimelineIndex(index, request), "scrolling to a message");
}

void ChatTimeline::animateTo(int target, int millis)
{
    // Stopped even if the target is the present offset, or the earlier scroll would go on and
    // carry the view away from it.
    m_scrollAnimation->stop();
    if (target == m_offset)
        return;
    {
        // A stopped animation still holds the time its last run ended at, so new values would be
        // announced at once as if reached: the position would jump to the target for one frame
        // and any row measured in that frame would be kept still against the wrong position.
        const QSignalBlocker quiet(m_scrollAnimation);
        m_scrollAnimation->setDuration(millis);
        m_scrollAnimation->setStartValue(double(m_offset));
        m_scrollAnimation->setEndValue(double(target));
    }
    m_scrollAnimation->start();
}

// A row that has a widget gets the focus at once and is scrolled into view if needed. For one
// further away the scroll has to come first, because there is no widget yet to take the focus.
void ChatTimeline::focusTimelineRow(int index, bool forward)
{
    if (index < 0 || index >= m_entries.size())
        return;
    const QString id = m_entries[index].id();
    if (TimelineRowWidget *row = m_rows.value(id)) {
        m_focusedRowId = id;
        placeWidgets();
        row->setFocus(Qt::OtherFocusReason);
        // Just into view: at the end when moving forward, at the start when moving back.
        const int top = row->y() + m_offset;
        const int bottom = top + row->height();
        int target = m_offset;
        // Moving forward to a row from 1500 to 1700, with a viewport of 800 at offset 800, the row
        // ends below the view's end at 1600, so the target is 900 and the row's end meets the
        // view's.
        if (bottom > m_offset + m_viewport->height() || top < m_offset)
            target = forward ? bottom - m_viewport->height() : top;
        animateTo(std::clamp(target, 0, maxOffset()), tl::focusRevealMillis);
        return;
    }
    m_stickToBottom = false;
    const int request = ++m_scrollRequest;
    home_tasks::detach(focusAfterScroll(index, request, id), "moving focus to a message");
}

// The id is taken by value, as the coroutine outlives the caller's string, and next to the index
// because a rebuild during the scroll may renumber the entries. If the row has no widget in the
// end, the focus stays where it was.
QCoro::Task<> ChatTimeline::focusAfterScroll(int index, int request, QString id)
{
    QPointer<ChatTimeline> self(this);
    QCoro::Task<> scrolling = scrollToTimelineIndex(index, request);
    co_await std::move(scrolling);
    if (!self)
        co_return;
    if (TimelineRowWidget *row = self->m_rows.value(id)) {
        self->m_focusedRowId = id;
        self->placeWidgets();
        row->setFocus(Qt::OtherFocusReason);
    }
}

// Only citation links and web addresses lead anywhere. A target that strict parsing rejects, one
// without a scheme, such as a relative path, and one with another scheme do nothing.
void ChatTimeline::openLink(ChatMessagePtr message, const QString &target)
{
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"orvo") {
        const std::optional<QString> source = KnowledgeCitationLink::parse(target);
        // Citations open only from a bot's message.
        if (source && message->role != MessageRole::user && m_inputs.onOpenCitation)
            m_inputs.onOpenCitation(std::move(message), *source);
    } else if (scheme == u"http" || scheme == u"https") {
        if (!QDesktopServices::openUrl(url))
            ignoreFailure("opening a link from a chat message");
    }
}

} // namespace orvo
