#pragma once

#include "models/chat_records.h"
#include "ui/chat/timeline/timeline_row_painter.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace orvo {

class BotAvatar;
class Clock;
class OwnerAlertCard;
class ResearchCard;
class TimelineRowLayout;
struct ResearchCardActions;

// What the research and owner-alert cards of the rows may do; the chat panel's operations.
struct TimelineCardActions {
    std::shared_ptr<ResearchCardActions> research;
    std::function<void()> onAlertSettings;
    std::function<void(QString botId)> onOpenScheduledTasks;
};

// The delivery ticks of one of the user's messages: nothing for none, one tick for sent, two for
// queued and read (blue when read); the receipt's label is its tooltip and accessible name.
//   ticks->setInputs(MessageReceipt::read, message.readAt);
class ReceiptTicks : public QWidget {
    Q_OBJECT
public:
    explicit ReceiptTicks(QWidget *parent = nullptr, int size = 12);

    void setInputs(MessageReceipt receipt, std::optional<Instant> readAt);
    MessageReceipt receipt() const { return m_receipt; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
    MessageReceipt m_receipt = MessageReceipt::none;
};

// One built timeline row, keyed "chat-message-row-" + its id. It paints its measured layout and
// holds the few real controls of the row (avatar, ticks, "Try again", "View exchange", the
// research or owner-alert card, keyed by timelineCardKey); clicks on painted parts come out as
// signals. The timeline reuses a row widget for
// another message as rows scroll in and out.
class TimelineRowWidget : public QWidget {
    Q_OBJECT
public:
    TimelineRowWidget(Clock &clock, QWidget *parent = nullptr);
    ~TimelineRowWidget() override;

    void setCardActions(TimelineCardActions actions);
    // The hosted card, when the row shows one.
    ResearchCard *researchCard() const;
    OwnerAlertCard *ownerAlertCard() const;

    // `canOpenExchange`: the row's bot is known.
    void setRowLayout(std::shared_ptr<const TimelineRowLayout> layout, bool canOpenExchange);
    const std::shared_ptr<const TimelineRowLayout> &rowLayout() const { return m_layout; }
    QString messageId() const;
    ChatMessagePtr message() const;
    // A painted part by its key ("message-bubble-<id>", "reply-quote-<id>", ...), in this row's
    // coordinates: where the hover bar and the message menu anchor.
    std::optional<QRect> partRect(const QString &key) const;

    // The message text the user selected by pressing and dragging over it; empty for none.
    QString selectedText() const;
    const TimelineTextRange &selection() const { return m_selection; }
    void clearSelection();

    // The row's own action for assistive technology (the message menu's "Message actions").
    void setAccessibleAction(const QString &name, std::function<void()> run);
    const QString &accessibleActionName() const { return m_accessibleAction; }
    void runAccessibleAction() const;

signals:
    void retryRequested(ChatMessagePtr message);
    void exchangeRequested(ChatMessagePtr peer);
    void attachmentRequested(ChatAttachmentRef attachment);
    void linkRequested(ChatMessagePtr message, QString target);
    void quoteRequested(QString messageId);
    void moveRequested(int step);
    void rowFocused(QString messageId);
    // A new layout was set: another message or the same one measured again.
    void layoutChanged();
    // The hosted card wants another height than the layout gave it.
    void cardHeightChanged(QString key, int height);
    // A press started a new selection here: the other rows drop theirs.
    void selectionStarted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void placeControls(bool canOpenExchange);
    void placeCard();
    void reportCardHeight();

    Clock &m_clock;
    std::shared_ptr<const TimelineRowLayout> m_layout;
    BotAvatar *m_avatar = nullptr;
    ReceiptTicks *m_ticks = nullptr;
    QPushButton *m_retry = nullptr;
    QList<QPushButton *> m_exchanges;
    TimelineCardActions m_cardActions;
    ResearchCard *m_research = nullptr;
    OwnerAlertCard *m_alert = nullptr;
    // Text selection: the press it started from, and whether the press has become a drag.
    TimelineTextRange m_selection;
    std::optional<QPoint> m_pressPoint;
    bool m_dragging = false;
    QString m_accessibleAction;
    std::function<void()> m_runAccessibleAction;
};

} // namespace orvo
