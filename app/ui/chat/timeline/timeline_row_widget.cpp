/*
 * Shows one chat row by painting a measured, immutable layout and laying a few real child widgets
 * over it. setRowLayout() is the entry: it swaps the layout, renews the accessible texts, then
 * places the controls and the card at the layout's rectangles. Mouse handling asks the same layout
 * what lies under a point and turns the answer into signals or a text selection. A card that wants
 * another height reports it by signal, and the height takes effect once a new layout is set. The
 * placing helpers read m_layout unchecked, so a layout must be set before they run.
 */
#include "ui/chat/timeline/timeline_row_widget.h"

#include "core/clock.h"
#include "models/chat/chat_message_labels.h"
#include "ui/chat/cards/owner_alert_card.h"
#include "ui/chat/cards/research_card.h"
#include "ui/chat/timeline/timeline_metrics.h"
#include "ui/chat/timeline/timeline_row_accessible.h"
#include "ui/chat/timeline/timeline_row_painter.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/widgets/bot_avatar.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace orvo {

namespace tl = chat::timeline;

// --- ReceiptTicks ---------------------------------------------------------------------------------

ReceiptTicks::ReceiptTicks(QWidget *parent, int size) : QWidget(parent), m_size(size)
{
    // The ticks take mouse events themselves, because a widget that is transparent for the mouse
    // gets no hover and so shows no tooltip.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setFixedSize(sizeHint());
}

QSize ReceiptTicks::sizeHint() const
{
    // Four pixels wider than the glyph, which paintEvent() draws from x = 2, so 2 pixels stay free
    // on either side: size 12 gives 16 by 12.
    return {m_size + 4, m_size};
}

void ReceiptTicks::setInputs(MessageReceipt receipt, std::optional<Instant> readAt)
{
    m_receipt = receipt;
    // The object name follows the receipt, so a lookup by name finds the ticks by their current
    // state; with no receipt the name is cleared.
    setObjectName(receipt == MessageReceipt::none
                      ? QString()
                      : QStringLiteral("receipt-") + messageReceiptName(receipt));
    const QString label = receiptTicksLabel(receipt, readAt);
    setToolTip(label);
    setAccessibleName(label);
    update();
}

void ReceiptTicks::paintEvent(QPaintEvent *)
{
    if (m_receipt == MessageReceipt::none)
        return;
    QPainter painter(this);
    const QColor color = tl::palette::color(
        m_receipt == MessageReceipt::read ? tl::palette::readTicks : tl::palette::otherTicks);
    // Queued shares the double tick with read and differs from it by colour alone, since the
    // colour test above singles out read.
    const QString glyph =
        m_receipt == MessageReceipt::sent ? QStringLiteral("done") : QStringLiteral("done_all");
    timelineIcon(glyph, color, m_size).paint(&painter, QRect(2, 0, m_size, m_size));
}

// --- TimelineRowWidget ----------------------------------------------------------------------------

TimelineRowWidget::TimelineRowWidget(Clock &clock, QWidget *parent)
    : QWidget(parent), m_clock(clock)
{
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    // The static's initialiser runs once per process, when the first row is built, so the factory
    // is not installed again for each row.
    static const bool accessibleRows = [] {
        QAccessible::installFactory(&timelineRowAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessibleRows);
}

TimelineRowWidget::~TimelineRowWidget() = default;

QString TimelineRowWidget::messageId() const
{
    return m_layout ? m_layout->inputs().message->id : QString();
}

ChatMessagePtr TimelineRowWidget::message() const
{
    return m_layout ? m_layout->inputs().message : nullptr;
}

std::optional<QRect> TimelineRowWidget::partRect(const QString &key) const
{
    return m_layout ? m_layout->partRect(key) : std::nullopt;
}

void TimelineRowWidget::setRowLayout(std::shared_ptr<const TimelineRowLayout> layout,
                                     bool canOpenExchange)
{
    // A selection survives a new measure of the same text, not another message.
    if (!m_layout || !layout || m_layout->inputs().message->id != layout->inputs().message->id ||
        m_layout->textOf({0, m_layout->textLength()}) != layout->textOf({0, layout->textLength()}))
        m_selection = {};
    // The selection check above compares the old layout with the new one, so the swap comes after
    // it. What follows reads m_layout, so it must come after the swap: messageId(), for one, would
    // still give the previous message's id before it.
    m_layout = std::move(layout);
    setObjectName(QStringLiteral("chat-message-row-") + messageId());
    // Setting them tells assistive technology of a new message or of a reply as it streams in.
    const QString name = m_layout->accessibleName(m_clock.nowLocal());
    // The name and the description are set only when they differ, so a new measure of the same
    // content, such as after a width change, does not tell assistive technology of a change.
    if (accessibleName() != name)
        setAccessibleName(name);
    const QString text = m_layout->accessibleText();
    if (accessibleDescription() != text)
        setAccessibleDescription(text);
    placeControls(canOpenExchange);
    update();
    emit layoutChanged();
}

// Controls are made the first time a layout has a place for them and are kept from then on. When a
// later layout has no such place they are hidden, not deleted, because the row is reused for other
// messages and may need them again.
void TimelineRowWidget::placeControls(bool canOpenExchange)
{
    const TimelineRowLayout &layout = *m_layout;
    const ChatMessagePtr shown = layout.inputs().message;

    // A place without a known bot gets no avatar widget: paintEvent() draws the grey robot in that
    // place instead.
    const bool avatar = !layout.avatarRect().isNull() && layout.inputs().bot;
    if (avatar && !m_avatar)
        m_avatar = new BotAvatar(this, &m_clock);
    if (m_avatar) {
        m_avatar->setVisible(avatar);
        if (avatar) {
            m_avatar->setInputs({*layout.inputs().bot, tl::avatarSize});
            m_avatar->setGeometry(layout.avatarRect());
        }
    }

    const bool ticks = !layout.ticksRect().isNull();
    if (ticks && !m_ticks)
        m_ticks = new ReceiptTicks(this, tl::ticksSize);
    if (m_ticks) {
        m_ticks->setVisible(ticks);
        if (ticks) {
            m_ticks->setInputs(shown->receipt, shown->readAt);
            m_ticks->move(layout.ticksRect().topLeft());
        }
    }

    const bool retry = !layout.retryRect().isNull();
    if (retry && !m_retry) {
        m_retry = new QPushButton(QStringLiteral("Try again"), this);
        design::setVariant(m_retry, design::Variant::textButton);
        m_retry->setIcon(design::icon(u"refresh", design::color(design::Role::accent), 16));
        m_retry->setStyleSheet(
            QStringLiteral("color: %1;").arg(design::cssColor(design::Role::accent)));
        QWidget::setTabOrder(this, m_retry);
        // The message is read from the layout at the moment of the click. The button outlives the
        // message it was made for, so capturing that message here would retry the wrong one after
        // the row is reused.
        connect(m_retry, &QPushButton::clicked, this, [this] {
            if (m_layout)
                emit retryRequested(m_layout->inputs().message);
        });
    }
    if (m_retry) {
        m_retry->setVisible(retry);
        if (retry) {
            m_retry->setObjectName(QStringLiteral("chat-try-again-") + shown->id);
            m_retry->setGeometry(layout.retryRect());
        }
    }

    const QList<QRect> &places = layout.exchangeRects();
    // The list grows to the largest number of notes this row has had and does not shrink; the loop
    // below hides the surplus. With 1 button and 3 places, two more are made, with indexes 1 and
    // 2.
    while (m_exchanges.size() < places.size()) {
        auto *button = new QPushButton(QStringLiteral("View exchange"), this);
        // A compact underlined link-like button that fits the note's line.
        design::TextStyle style;
        style.size = tl::peerFooterSize;
        QFont font = design::font(style);
        font.setUnderline(true);
        button->setFont(font);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        // The first arg() call fills %1 and %2 together, and the second fills the lowest marker
        // left, %3, with the font size.
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: none; padding: 0; min-height: 0; min-width: 0; "
                           "background: transparent; color: %1; font-size: %3px; "
                           "text-decoration: underline; }"
                           "QPushButton:disabled { color: %2; }")
                .arg(design::cssColor(design::Role::text),
                     design::cssColor(design::Role::muted, 0.5))
                .arg(tl::peerFooterSize));
        // Taken before the append, so it equals the button's own position in m_exchanges and stays
        // right for the button's whole life. The click handler uses it to find the peer message of
        // whatever layout is current then.
        const int index = int(m_exchanges.size());
        connect(button, &QPushButton::clicked, this, [this, index] {
            if (!m_layout)
                return;
            const TimelineRowInputs &inputs = m_layout->inputs();
            if (m_layout->kind() == TimelineRowKind::peerNote)
                emit exchangeRequested(inputs.message);
            else if (index < inputs.peerMessages.size())
                emit exchangeRequested(inputs.peerMessages[index]);
        });
        // Keeps the keyboard order the same as the visual one: the first button follows "Try
        // again" if that was ever made, else the row itself, and each later button follows the one
        // before it.
        QWidget::setTabOrder(m_exchanges.isEmpty() ? (m_retry ? static_cast<QWidget *>(m_retry)
                                                              : static_cast<QWidget *>(this))
                                                   : m_exchanges.last(),
                             button);
        m_exchanges.append(button);
    }
    for (int i = 0; i < m_exchanges.size(); ++i) {
        QPushButton *button = m_exchanges[i];
        button->setVisible(i < places.size());
        if (i >= places.size())
            continue;
        // In a peer note row the message itself is the note. In a bubble row value(i) gives a null
        // pointer for an index past the end, which is why the id below is read behind a check.
        const ChatMessagePtr peer = layout.kind() == TimelineRowKind::peerNote
                                        ? shown
                                        : layout.inputs().peerMessages.value(i);
        button->setObjectName(QStringLiteral("chat-view-exchange-") +
                              (peer ? peer->id : QString()));
        button->setEnabled(canOpenExchange);
        button->setGeometry(places[i]);
    }

    placeCard();
}

// A card already in place gets the new actions at once through placeCard(); otherwise they wait in
// m_cardActions until a layout with a card arrives.
void TimelineRowWidget::setCardActions(TimelineCardActions actions)
{
    m_cardActions = std::move(actions);
    if (m_layout && !m_layout->cardRect().isNull())
        placeCard();
}

ResearchCard *TimelineRowWidget::researchCard() const
{
    // A card kept hidden from an earlier message does not count. isVisibleTo() asks whether the
    // card would show if the row did, so the answer does not depend on the row itself being on
    // screen.
    return m_research && m_research->isVisibleTo(this) ? m_research : nullptr;
}

OwnerAlertCard *TimelineRowWidget::ownerAlertCard() const
{
    return m_alert && m_alert->isVisibleTo(this) ? m_alert : nullptr;
}

// A card made once per row and kept while the row shows other messages: a research card given
// another job starts that job afresh.
void TimelineRowWidget::placeCard()
{
    const TimelineRowLayout &layout = *m_layout;
    const ChatMessagePtr shown = layout.inputs().message;
    const bool card = !layout.cardRect().isNull();
    const bool research = card && layout.kind() == TimelineRowKind::research;
    const bool alert = card && layout.kind() == TimelineRowKind::ownerAlert;
    if (research && !m_research) {
        m_research = new ResearchCard(m_clock, this);
        connect(m_research, &ResearchCard::contentChanged, this,
                &TimelineRowWidget::reportCardHeight);
    }
    if (alert && !m_alert) {
        m_alert = new OwnerAlertCard(this);
        connect(m_alert, &OwnerAlertCard::contentChanged, this,
                &TimelineRowWidget::reportCardHeight);
    }
    if (m_research && !research)
        m_research->hide();
    if (m_alert && !alert)
        m_alert->hide();
    if (research) {
        m_research->setObjectName(timelineCardKey(*shown));
        m_research->setInputs({*shown->research, m_cardActions.research});
        m_research->setGeometry(layout.cardRect());
        m_research->show();
    } else if (alert) {
        OwnerAlertCardInputs inputs{*shown->alert, m_cardActions.onAlertSettings, {}};
        // Only a message that names its bot leads to that bot's scheduled tasks.
        if (m_cardActions.onOpenScheduledTasks && shown->botId && !shown->botId->isEmpty())
            inputs.onOpenScheduledTasks = [open = m_cardActions.onOpenScheduledTasks,
                                           botId = *shown->botId] { open(botId); };
        m_alert->setObjectName(timelineCardKey(*shown));
        m_alert->setInputs(std::move(inputs));
        m_alert->setGeometry(layout.cardRect());
        m_alert->show();
    }
    reportCardHeight();
}

// Closes the loop between card and layout: the card's content decides the height, and the timeline
// has to measure the row again with it. A place 120 high whose card wants 180 emits 180; once a
// layout gives 180 the two agree and nothing more is emitted. Qt answers -1 for a widget without a
// height for its width, and that is dropped too.
void TimelineRowWidget::reportCardHeight()
{
    if (!m_layout || m_layout->cardRect().isNull())
        return;
    QWidget *card = m_layout->kind() == TimelineRowKind::research
                        ? static_cast<QWidget *>(m_research)
                        : static_cast<QWidget *>(m_alert);
    if (!card)
        return;
    const QRect place = m_layout->cardRect();
    const int wanted = card->heightForWidth(place.width());
    if (wanted > 0 && wanted != place.height())
        emit cardHeightChanged(timelineCardKey(*m_layout->inputs().message), wanted);
}

void TimelineRowWidget::paintEvent(QPaintEvent *)
{
    if (!m_layout)
        return;
    QPainter painter(this);
    m_layout->paint(painter, m_clock.nowLocal(), m_selection);
    const QRect avatar = m_layout->avatarRect();
    if (!avatar.isNull() && !m_layout->inputs().bot) {
        // An unknown bot: the grey robot avatar.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(design::color(design::Role::muted, 0.4));
        painter.drawEllipse(avatar);
        // The glyph is 10 pixels smaller than the disc and is inset by 5 on each side, so a disc
        // 30 wide holds a glyph of 20.
        timelineIcon(u"smart_toy", design::color(design::Role::text), avatar.width() - 10)
            .paint(&painter, avatar.adjusted(5, 5, -5, -5));
    }
}

QString TimelineRowWidget::selectedText() const
{
    return m_layout ? m_layout->textOf(m_selection) : QString();
}

// Ends a press or drag in progress even when no text is selected yet, but repaints only if a
// visible selection goes away.
void TimelineRowWidget::clearSelection()
{
    m_pressPoint.reset();
    m_dragging = false;
    if (m_selection.isEmpty())
        return;
    m_selection = {};
    update();
}

void TimelineRowWidget::setAccessibleAction(const QString &name, std::function<void()> run)
{
    m_accessibleAction = name;
    m_runAccessibleAction = std::move(run);
}

void TimelineRowWidget::runAccessibleAction() const
{
    if (m_runAccessibleAction)
        m_runAccessibleAction();
}

// The quoted reply is tried first, then an attachment, then the text; these two parts act on
// press, whereas a link waits for the release. The old selection is dropped before that, wherever
// in the row the press lands.
void TimelineRowWidget::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    if (!m_layout || event->button() != Qt::LeftButton)
        return;
    clearSelection();
    const QPoint point = event->position().toPoint();
    const ChatMessagePtr shown = m_layout->inputs().message;
    if (m_layout->quoteContains(point)) {
        emit quoteRequested(shown->replyTo->messageId);
    } else if (const std::optional<int> attachment = m_layout->attachmentAt(point)) {
        emit attachmentRequested(shown->attachments[*attachment]);
    } else if (const std::optional<int> position = m_layout->textPositionAt(point)) {
        // A drag from here selects; a plain click (on a link, it opens) is told on release.
        m_pressPoint = point;
        // Both ends start at the pressed character, so the range is empty until a drag moves the
        // cursor end; the anchor end stays put.
        m_selection = {*position, *position};
        emit selectionStarted();
    }
}

void TimelineRowWidget::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
    if (!m_layout)
        return;
    const QPoint point = event->position().toPoint();
    if (m_pressPoint && (event->buttons() & Qt::LeftButton)) {
        // The distance counts only until the drag has begun. After that m_dragging stays true, so
        // moving back close to the start still shortens the selection.
        if (!m_dragging &&
            (point - *m_pressPoint).manhattanLength() < QApplication::startDragDistance())
            return;
        m_dragging = true;
        // Passing false accepts points outside the bubble and takes the nearest text position, so
        // the selection keeps following a pointer that has left the bubble.
        if (const std::optional<int> position = m_layout->textPositionAt(point, false)) {
            m_selection.cursor = *position;
            update();
        }
        setCursor(Qt::IBeamCursor);
        return;
    }
    const bool tappable =
        m_layout->quoteContains(point) || m_layout->attachmentAt(point) || m_layout->linkAt(point);
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const std::optional<int> attachment = m_layout->attachmentAt(point);
    setToolTip(attachment ? QStringLiteral("Open ") +
                                m_layout->inputs().message->attachments[*attachment].filename
                          : QString());
}

void TimelineRowWidget::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (!m_layout || event->button() != Qt::LeftButton || !m_pressPoint)
        return;
    // Both press fields are reset before anything is emitted. After a drag the selection simply
    // stays; after a plain click the link under the pressed point is opened, not one under the
    // point of release.
    const bool dragged = std::exchange(m_dragging, false);
    const QPoint pressed = *std::exchange(m_pressPoint, std::nullopt);
    if (dragged)
        return;
    if (const std::optional<QString> link = m_layout->linkAt(pressed))
        emit linkRequested(m_layout->inputs().message, *link);
}

void TimelineRowWidget::keyPressEvent(QKeyEvent *event)
{
    // Without a selection the copy shortcut is not taken here and goes on to QWidget, which leaves
    // it for the parent. Up and Down ask for a step of -1 or 1; moving the focus is left to the
    // signal's receiver.
    if (event->matches(QKeySequence::Copy) && !m_selection.isEmpty()) {
        QGuiApplication::clipboard()->setText(selectedText());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        emit moveRequested(event->key() == Qt::Key_Down ? 1 : -1);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TimelineRowWidget::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    emit rowFocused(messageId());
}

void TimelineRowWidget::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // A click elsewhere ends the selection; the message menu or another window taking the focus
    // for a moment keeps it, so that its "Copy" still finds it.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        clearSelection();
}

} // namespace orvo
