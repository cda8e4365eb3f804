#pragma once

#include "ui/chat/chat_panel_inputs.h"
#include "ui/chat/timeline/timeline_entries.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QPushButton;
class QScrollBar;
class QStackedLayout;
class QVariantAnimation;

namespace orvo {

class ChatWelcome;
class Clock;
class ScheduledCall;
class ThinkingRow;
class TimelineRowLayout;
class TimelineRowWidget;
struct TimelineCardActions;
struct TimelineRowInputs;

namespace design {
class ProgressIndicator;
}

// What the in-panel find tells the timeline: while open every message is shown, matches are
// highlighted and a revealed result is kept clear of the find bar.
struct TimelineFindState {
    bool open = false;
    QString query;
    std::optional<QString> currentMatchId;
    QPointer<QWidget> bar;
};

// The chat panel's content: the welcome while the conversation is empty, else the scrolling list
// of its latest messages with the older-history item on top and the typing row at the bottom. It
// reads only the panel's inputs and keeps what outlives one hand-over (the window, the scroll
// position, stick-to-bottom, the built rows). Rows are measured and painted by TimelineRowLayout;
// a frame measures only the rows in view and one scroll step around them, the rows further around
// are measured between frames in short slices (estimated heights until then, with the position
// moved along so that nothing on screen jumps), and only measured rows in view plus a margin
// exist as widgets, keyed by message id and reused as the window grows. A row is measured again
// only when its inputs or the width change, and a scroll moves what is drawn instead of painting
// the whole list again.
//   auto *timeline = new ChatTimeline(panel);
//   timeline->setInputs(panelInputs);
class ChatTimeline : public QWidget {
    Q_OBJECT
public:
    explicit ChatTimeline(QWidget *parent = nullptr, Clock *clock = nullptr);
    ~ChatTimeline() override;
    Q_DISABLE_COPY(ChatTimeline)

    void setInputs(const ChatPanelInputs &inputs);
    void setFind(TimelineFindState find);

    // Loads older messages: first those held here, then the server's next page; completes when the
    // older rows are in place with the top row back where it was.
    QCoro::Task<> loadOlder();
    // Widens the window to the message when needed and scrolls its row into view.
    void scrollToMessage(const QString &messageId);
    // Scrolls the entry at `index` into view, superseding every earlier scroll (the find's results).
    void scrollToEntry(int index);
    // Moves keyboard focus to the entry at `index`, scrolling it in first when it is not built.
    void focusTimelineRow(int index, bool forward);

    // State read by tests, the panel and the benchmark.
    const QList<TimelineEntry> &entries() const { return m_entries; }
    int visibleCount() const { return m_window.visibleCount; }
    bool isLoadingOlder() const { return m_loadingOlder; }
    bool sticksToBottom() const { return m_stickToBottom; }
    bool hasOlder() const;
    QScrollBar *scrollBar() const { return m_scrollBar; }
    QWidget *viewport() const { return m_viewport; }
    // The built row of an entry id, or null.
    TimelineRowWidget *rowWidget(const QString &id) const { return m_rows.value(id); }
    QList<TimelineRowWidget *> builtRows() const { return m_rows.values(); }
    // How many rows were measured since the start: one changed message adds one.
    int measureCount() const { return m_measures; }
    // Measured rows kept: those built and a bounded number of others.
    int cachedLayoutCount() const { return int(m_layouts.size()); }
    std::optional<QString> focusedRowId() const { return m_focusedRowId; }
    // The floating day pill and its state.
    QWidget *stickyPill() const { return m_sticky; }
    bool stickyVisible() const { return m_stickyVisible; }
    std::optional<Instant> stickyDay() const { return m_stickyDay; }
    // A scroll as the user makes it (wheel, scroll bar), by `delta` pixels.
    void userScrollBy(int delta);

signals:
    // "View exchange" of a peer note, with the row's bot.
    void peerExchangeRequested(ChatMessagePtr message, BotPtr bot);
    // A row widget was made; it is reused for other messages from then on.
    void rowCreated(TimelineRowWidget *row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Item;

    void rebuild();
    // Heights and tops of every item from the kept layouts and estimates.
    void placeItems();
    // Measures what is in view, updates the scroll range and places the built rows.
    void relayout();
    // The first item whose bottom edge reaches `y` (content coordinates), or the item count.
    std::size_t firstItemReaching(int y) const;
    bool measureInRange(int top, int bottom);
    void shiftOffsetWithRowsAbove(int delta);
    // Sets the scroll range and places the built rows.
    void placeInRange();
    void scheduleMeasureAhead();
    std::vector<std::size_t> itemsToMeasureAhead() const;
    bool hasWorkAhead() const;
    // Measures rows around the view for a few milliseconds, so that they are ready when the
    // scroll reaches them.
    void measureAheadSlice();
    void placeWidgets();
    void pruneLayouts(std::size_t first, std::size_t last);
    void placeFixedItems();
    void updateHistoryItem();
    int rowWidth() const;
    int rowLeft() const;
    int contentHeight() const;
    int maxOffset() const;
    TimelineRowInputs computeRowInputs(int entryIndex) const;
    std::shared_ptr<const TimelineRowLayout> layoutFor(int entryIndex);
    int estimateHeight(int entryIndex) const;
    TimelineRowWidget *takeRowWidget(const QString &id);
    void connectRow(TimelineRowWidget *row);
    TimelineCardActions cardActions() const;
    void cardHeightReported(const QString &key, int height);
    // Rows whose card reported another height are measured again, after the event that told.
    void applyCardHeights();
    BotPtr botFor(const ChatMessage &message) const;

    void setOffset(int offset);
    void scrolled(int value);
    void scrollToBottom();
    void scheduleScrollToBottom();
    QList<TimelineRowGeometry> laidOutRows(bool withoutPill) const;
    void restoreAnchor(const HistoryScrollAnchor &anchor);
    QCoro::Task<> scrollToTimelineIndex(int index, int request);
    QCoro::Task<> focusAfterScroll(int index, int request, QString id);
    void animateTo(int target, int millis);
    void userScrolled(int delta);
    void checkStickyDay();
    void openLink(ChatMessagePtr message, const QString &target);

    Clock &m_clock;
    ChatPanelInputs m_inputs;
    bool m_hasInputs = false;
    TimelineFindState m_find;
    TimelineWindow m_window;
    bool m_loadingOlder = false;
    bool m_stickToBottom = true;
    int m_scrollRequest = 0;
    std::optional<QString> m_focusedRowId;
    QList<TimelineEntry> m_entries;
    std::vector<Item> m_items;
    std::vector<TimelineRowInputs> m_rowInputs; // per entry, fixed for one build
    int m_itemsWidth = -1;
    QHash<QString, std::shared_ptr<const TimelineRowLayout>> m_layouts;
    QHash<QString, int> m_knownHeights; // last measured height per row id, at any width
    QHash<QString, int> m_cardHeights;  // per card key, as the hosted cards asked
    bool m_cardHeightsPending = false;
    QHash<QString, TimelineRowWidget *> m_rows;
    QList<TimelineRowWidget *> m_spareRows;
    int m_measures = 0;
    int m_offset = 0;
    bool m_settingOffset = false;
    bool m_scrollPending = false;
    bool m_userScrolling = false;
    bool m_aheadPending = false;
    int m_scrollDirection = -1; // the last scroll's: -1 towards older messages

    QStackedLayout *m_stack = nullptr;
    ChatWelcome *m_welcome = nullptr;
    QWidget *m_list = nullptr;
    QWidget *m_viewport = nullptr;
    QScrollBar *m_scrollBar = nullptr;
    QPushButton *m_historyButton = nullptr;
    design::ProgressIndicator *m_historySpinner = nullptr;
    ThinkingRow *m_thinking = nullptr;
    QVariantAnimation *m_scrollAnimation = nullptr;

    QWidget *m_sticky = nullptr;
    std::optional<Instant> m_stickyDay;
    bool m_stickyVisible = false;
    bool m_stickyFramePending = false;
    std::shared_ptr<ScheduledCall> m_stickyHide;
    QVariantAnimation *m_stickyFade = nullptr;
    double m_stickyOpacity = 0;
    friend class ChatTimelineStickyPill;
};

} // namespace orvo
