#pragma once

#include "core/instant.h"
#include "models/chat/chat_decorations.h"
#include "models/chat_records.h"
#include "ui/chat/floating_chat_binding.h"
#include "ui/widgets/viewer/painted_items_accessible.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace orvo {

class ChatHoverActions;
class Clock;
class ScheduledCall;

namespace design {
class ProgressIndicator;
}

// What the floating list shows: the recent window of the conversation, oldest first, with what
// the owner may do with each message.
struct FloatingChatListInputs {
    QList<ChatMessagePtr> messages;
    QList<ChatMessageActions> actions; // one per message
    std::optional<QString> focusedId;  // the message that holds the list's place in Tab order
    bool showTopRow = false;           // older messages exist or are loading
    bool loadingOlder = false;
    std::optional<QString> historyError;
    FloatingChatDecorations decorations;
    QString botName;
};

// The middle of an expanded floating chat box: compact bubbles laid out from the bottom and
// painted, with day pills, a sticky day pill while scrolling, and one real control at the top
// ("Load older messages", "Retry history" or a progress indicator) only while it is in view.
// The current message is one Tab stop ("floating-chat-messages"); the arrow keys move between
// the messages that may be acted on. Measures are kept per message, so a window that grows by 50
// measures those 50 only; the rows in view (and a view's height above them) are measured at once,
// the older ones a slice per turn of the event loop after it.
class FloatingChatList : public QAbstractScrollArea, public PaintedItemsSource {
    Q_OBJECT
public:
    FloatingChatList(Clock &clock, QWidget *parent = nullptr);
    ~FloatingChatList() override;

    void setInputs(FloatingChatListInputs inputs);
    const FloatingChatListInputs &inputs() const { return m_inputs; }

    // The painted bubble of a message in the viewport's coordinates; null when not laid out (a
    // hidden list lays its rows out when it is shown).
    QRect bubbleRect(const QString &messageId) const;
    // The painted text lines of the row (tests, assistive technology).
    QString rowText(const QString &messageId) const;
    // Keys of the day pills laid out ("floating-chat-day-<y-m-d>"), top to bottom.
    QStringList dayPillKeys() const;
    QWidget *topControl() const;
    QLabel *stickyPill() const { return m_sticky; }
    ChatHoverActions *hoverActions() const { return m_hover; }
    // Scrolls so that the message's row stands in the middle of the view.
    void centreOn(const QString &messageId);
    int rowCount() const { return int(m_rows.size()); }

    std::vector<PaintedAccessibleItem> accessibleItems() const override;
    QAbstractScrollArea *accessibleArea() override { return this; }

signals:
    void loadOlderRequested();
    void focusStep(int step);
    void messageFocused(QString id);
    void replyRequested(QString id);
    void reactionRequested(QString id, QPoint globalAnchor);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Measure;
    struct Row {
        ChatMessagePtr message;
        bool pill = false;
        int top = 0;    // in content coordinates
        int bottom = 0; // the next row's top
        std::shared_ptr<const Measure> measure;
    };
    std::shared_ptr<const Measure> measureFor(const ChatMessagePtr &message) const;
    bool measured(const ChatMessagePtr &message) const;
    void layOutRows(bool all = false);
    // Lays out the older rows still waiting for a later turn (the public queries see every row).
    void finishLayout() const;
    void measureOlder();
    // True (the rows dropped until the list is shown) while the list is hidden.
    bool waitForShow();
    void relayout(bool all);
    void placeTopControl();
    void scrolled(int value);
    void showSticky();
    int contentHeight() const;
    int contentTop() const; // where the rows begin in the viewport when they fill less than it
    int rowIndexAt(QPoint viewportPoint) const;
    int rowIndexOf(const QString &messageId) const;
    QRect bubbleRectAt(int index) const;
    int firstRowBelow(int viewportY) const;
    int bubbleWidthBudget() const;
    void setHovered(std::optional<QString> id);

    Clock &m_clock;
    FloatingChatListInputs m_inputs;
    QList<Row> m_rows;
    mutable QHash<const ChatMessage *, std::shared_ptr<const Measure>> m_measures;
    int m_measuredWidth = -1;
    // Rows [0, m_unmeasured) wait for a later turn: held with no height above the laid-out ones.
    qsizetype m_unmeasured = 0;
    QTimer *m_measureLater = nullptr;
    bool m_layoutPending = false;
    int m_topRowHeight = 0;
    int m_lastValue = 0;
    bool m_programmatic = false; // the list moves itself: no sticky pill, no loading
    std::optional<QString> m_hovered;
    QPushButton *m_loadButton = nullptr;
    design::ProgressIndicator *m_progress = nullptr;
    QLabel *m_sticky = nullptr;
    std::shared_ptr<ScheduledCall> m_stickyHide;
    ChatHoverActions *m_hover = nullptr;
};

} // namespace orvo
