/*
 * Gives the rows of a chat timeline their message actions: a popup menu, a hover bar, a reaction
 * picker and a button over the owner's reaction chip. attachRow() wires a row, and its callbacks
 * ask the row for its present message when they run. The popups are coroutines that open a menu,
 * wait for it to close and then act through the callbacks in the panel's inputs. This object or
 * the panel can disappear during such a wait, so code that goes on afterwards holds a QPointer and
 * tests it before using members.
 */
#include "ui/chat/message_menu/chat_message_menu.h"

#include "core/ignored_failure.h"
#include "models/chat/chat_text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_metrics.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/chat_text_field.h"
#include "ui/chat/message_menu/chat_hover_actions.h"
#include "ui/chat/message_menu/message_menu_target.h"
#include "ui/chat/reactions/chat_reaction_picker.h"
#include "ui/chat/reactions/own_reaction_button.h"
#include "ui/chat/reactions/reaction_metrics.h"
#include "ui/chat/timeline/chat_timeline.h"
#include "ui/chat/timeline/timeline_row_painter.h"
#include "ui/chat/timeline/timeline_row_widget.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/bot_avatar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWidgetAction>

#include <memory>

namespace orvo {

namespace rx = chat::reactions;

namespace {

// The results of the message menu's items.
enum class MessageAction { reply, forward, copy };

// The word ends the item's object name, as in message-menu-reply.
QString messageActionName(MessageAction action)
{
    switch (action) {
    case MessageAction::reply:
        return QStringLiteral("reply");
    case MessageAction::forward:
        return QStringLiteral("forward");
    case MessageAction::copy:
        return QStringLiteral("copy");
    }
    return {};
}

QFont messageMenuFont()
{
    design::TextStyle style;
    style.size = rx::menuLabelSize;
    return design::font(style);
}

// One item of the message menu: a grey icon, a gap and the label; a disabled item is dimmed and
// cannot be chosen.
class MessageMenuItem : public QWidget {
    Q_OBJECT
public:
    MessageMenuItem(const QString &key, QStringView icon, const QString &label, QWidget *parent)
        : QWidget(parent), m_icon(icon.toString()), m_label(label)
    {
        setObjectName(key);
        setAccessibleName(label);
        setFixedHeight(rx::menuItemHeight);
        setMinimumWidth(rx::menuMinWidth);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    QString label() const { return m_label; }

signals:
    void chosen();

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The opacity is set before anything is drawn, so it dims icon and label alike; a disabled
        // item gets no hover fill.
        if (!isEnabled())
            painter.setOpacity(0.45);
        else if (underMouse())
            painter.fillRect(rect(), rx::palette::color(rx::palette::itemHover));
        const QRect icon(rx::menuItemPaddingX, (height() - rx::menuIconSize) / 2, rx::menuIconSize,
                         rx::menuIconSize);
        design::icon(m_icon, design::color(design::Role::muted), rx::menuIconSize)
            .paint(&painter, icon);
        painter.setFont(messageMenuFont());
        painter.setPen(design::color(design::Role::text));
        // QRect::right() is the last column inside the icon, so 1 is added to reach the first
        // column after it.
        const int left = icon.right() + 1 + rx::menuIconGap;
        painter.drawText(QRect(left, 0, width() - left - rx::menuItemPaddingX, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, m_label);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The pressed widget also receives a release that happens outside it. Testing the position
        // lets the user drag off the item to cancel.
        if (isEnabled() && event->button() == Qt::LeftButton &&
            rect().contains(event->position().toPoint()))
            emit chosen();
    }

private:
    QString m_icon;
    QString m_label;
};

// One bot of the forward menu: its avatar and its name, ellipsised.
class ForwardTargetItem : public QWidget {
    Q_OBJECT
public:
    ForwardTargetItem(const BotPtr &bot, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("forward-target-") + bot->id);
        setAccessibleName(bot->name);
        setFixedHeight(rx::forwardItemHeight);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(rx::menuItemPaddingX, 0, rx::menuItemPaddingX, 0);
        row->setSpacing(rx::menuIconGap);
        auto *avatar = new BotAvatar(this);
        avatar->setInputs({*bot, rx::forwardAvatar});
        avatar->setFixedSize(rx::forwardAvatar, rx::forwardAvatar);
        row->addWidget(avatar);
        m_name = new QLabel(this);
        m_name->setFont(messageMenuFont());
        m_name->setText(bot->name);
        m_name->setMinimumWidth(0);
        // Ignored, with the zero minimum width, keeps a long name from widening the menu. The
        // label takes the width that is left and resizeEvent() shortens the text to it.
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(m_name, 1);
        m_fullName = bot->name;
    }

signals:
    void chosen();

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Shortens from the full name, not from the text on show, so letters cut at a narrow width
        // return when the item grows.
        m_name->setText(QFontMetrics(m_name->font())
                            .elidedText(m_fullName, Qt::ElideRight, std::max(0, m_name->width())));
    }
    void paintEvent(QPaintEvent *) override
    {
        if (underMouse()) {
            QPainter painter(this);
            painter.fillRect(rect(), rx::palette::color(rx::palette::itemHover));
        }
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            emit chosen();
    }

private:
    QLabel *m_name = nullptr;
    QString m_fullName;
};

// Reads the widget's enabled state once, so setEnabled() has to come before this call. The action
// takes ownership of the widget, and the menu owns the action.
void messageMenuAddWidget(QMenu *menu, QWidget *widget)
{
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(widget);
    action->setEnabled(widget->isEnabled());
    menu->addAction(action);
}

// The first reaction by the owner counts, should the list hold several.
std::optional<QString> messageMenuOwnerReaction(const ChatMessage &message)
{
    for (const ChatReaction &reaction : message.reactions) {
        if (reaction.reactor == ChatReaction::Reactor::owner)
            return reaction.emoji;
    }
    return std::nullopt;
}

// A task that finishes at once, so that a pick made after the menu is gone can still be awaited.
QCoro::Task<> messageMenuNoReaction()
{
    co_return;
}

// A pick of the picker, for `message`, through the menu while it exists.
ChatReactionPick reactionPickFor(QPointer<ChatMessageMenu> menu, ChatMessagePtr message,
                                 QCoro::Task<> (ChatMessageMenu::*pick)(ChatMessagePtr,
                                                                        std::optional<QString>))
{
    // The lambda returns a member coroutine's task and is not a coroutine itself, so its captures
    // are not read after the call. The message and the emoji travel by value into the coroutine's
    // own frame.
    return [menu, message, pick](std::optional<QString> emoji) -> QCoro::Task<> {
        if (!menu)
            return messageMenuNoReaction();
        return (menu.data()->*pick)(message, std::move(emoji));
    };
}

} // namespace

ChatMessageMenu::ChatMessageMenu(ChatPanel *panel, ChatTimeline *timeline)
    : QObject(timeline), m_panel(panel), m_timeline(timeline)
{
    setObjectName(QStringLiteral("chat-message-actions"));
    // New rows arrive by signal, and the loop below takes those built before this object existed;
    // leaving out either would leave rows without actions.
    connect(timeline, &ChatTimeline::rowCreated, this, &ChatMessageMenu::attachRow);
    for (TimelineRowWidget *row : timeline->builtRows())
        attachRow(row);
}

ChatMessageMenu::~ChatMessageMenu() = default;

ChatMessageMenu *installChatMessageMenu(ChatPanel *panel, ChatTimeline *timeline)
{
    return new ChatMessageMenu(panel, timeline);
}

bool ChatMessageMenu::panelShown() const
{
    return m_panel && m_panel->isVisible();
}

// Availability is asked for the message's bot, so a message without a bot id counts as
// unavailable, as it does when the panel or the callback is absent.
ChatMessageActions ChatMessageMenu::actionsFor(const ChatMessage &message) const
{
    const auto &available = m_panel ? m_panel->inputs().chatActionsAvailable : nullptr;
    const bool on = message.botId && available && available(*message.botId);
    return chatMessageActions(message, on);
}

QString ChatMessageMenu::replyAuthor(const ChatMessage &message) const
{
    if (message.role == MessageRole::user)
        return QStringLiteral("You");
    if (message.botId && m_panel) {
        for (const BotPtr &bot : m_panel->inputs().bots) {
            if (bot->id == *message.botId)
                return bot->name;
        }
        // A bot that is not in the panel's list is named by its id.
        return *message.botId;
    }
    return QStringLiteral("Teammate");
}

// Leaves out the message's own bot. The list is also empty for a message that is not actionable;
// an empty list disables the Forward item and makes openForwardMenu() return at once.
QList<BotPtr> ChatMessageMenu::forwardTargetsFor(const ChatMessage &message) const
{
    QList<BotPtr> targets;
    if (!m_panel || !actionsFor(message).actionable)
        return targets;
    for (const BotPtr &bot : m_panel->inputs().forwardTargets) {
        if (bot && (!message.botId || bot->id != *message.botId))
            targets.append(bot);
    }
    return targets;
}

// One timeline entry can stand for several copies of a message. The copy that already carries the
// owner's reaction is preferred, so that a change or removal goes to the copy that has it. If an
// entry holds A with copies B and C and the owner reacted on B, a call for A returns B; without
// such a reaction it returns A.
ChatMessagePtr ChatMessageMenu::reactionTarget(const ChatMessagePtr &message) const
{
    if (!message || !m_timeline)
        return message;
    for (const TimelineEntry &entry : m_timeline->entries()) {
        if (entry.id() != message->id)
            continue;
        if (entry.copies.isEmpty())
            return message;
        QList<ChatMessagePtr> candidates{entry.message};
        candidates.append(entry.copies);
        for (const ChatMessagePtr &candidate : std::as_const(candidates)) {
            if (messageMenuOwnerReaction(*candidate))
                return candidate;
        }
        return message;
    }
    return message;
}

QCoro::Task<> ChatMessageMenu::pickReaction(ChatMessagePtr message, std::optional<QString> emoji)
{
    if (!m_panel || !m_panel->inputs().onReact)
        co_return;
    // The copy lives in this coroutine's frame, so the function stays alive during the wait even
    // if the panel's inputs are replaced.
    const auto onReact = m_panel->inputs().onReact;
    QCoro::Task<> reacting = onReact(reactionTarget(message), std::move(emoji));
    co_await std::move(reacting);
}

// Opens the menu, waits until it has closed and only then carries out the choice, so that a
// following grid or forward menu does not open on top of it.
QCoro::Task<> ChatMessageMenu::openMessageMenu(ChatMessagePtr message, QPoint globalPoint,
                                               QString selectedText)
{
    if (!message || !m_panel || !m_panel->window())
        co_return;
    QPointer<ChatMessageMenu> self(this);
    // Worked out once, before the wait: the reaction grid and the forward menu reuse this position
    // and so open for the same point.
    const ChatMenuPosition position = chatMenuPosition(m_panel.data(), globalPoint);
    const ChatMessageActions actions = actionsFor(*message);
    const QList<BotPtr> targets = forwardTargetsFor(*message);
    const std::optional<QString> current = messageMenuOwnerReaction(*message);
    // Selected text takes precedence over the whole message, so Copy yields just the selection
    // when there is one.
    const QString copyText =
        selectedText.isEmpty() ? chatPlainText(message->content) : selectedText;
    // In this case no item would be added, and an empty menu would pop up.
    if (!actions.actionable && copyText.isEmpty())
        co_return;

    QMenu *menu = makeChatPopupMenu(m_panel, QStringLiteral("chat-message-menu"));
    menu->setMinimumWidth(rx::menuMinWidth);
    menu->setMaximumWidth(rx::menuMaxWidth);
    // The items' callbacks only record the choice here and hide the menu. Shared ownership keeps
    // both values alive for the callbacks and the coroutine, whichever ends last.
    auto more = std::make_shared<bool>(false);
    auto chosen = std::make_shared<std::optional<MessageAction>>();
    const ChatReactionPick pick = reactionPickFor(self, message, &ChatMessageMenu::pickReaction);
    if (actions.actionable && actions.canReact) {
        auto *row = new ChatReactionQuickRow({current, pick, [more] { *more = true; }});
        menu->addAction(new ChatReactionMenuEntry(row, menu));
        menu->addSeparator();
    }
    const auto addItem = [&](MessageAction action, QStringView icon, const QString &label,
                             bool enabled) {
        auto *item = new MessageMenuItem(
            QStringLiteral("message-menu-") + messageActionName(action), icon, label, menu);
        // Has to precede messageMenuAddWidget(), which copies this state to the action.
        item->setEnabled(enabled);
        QPointer<QMenu> owner(menu);
        connect(item, &MessageMenuItem::chosen, menu, [chosen, action, owner] {
            *chosen = action;
            if (owner)
                owner->hide();
        });
        messageMenuAddWidget(menu, item);
    };
    if (actions.actionable && actions.canReply)
        addItem(MessageAction::reply, u"reply", QStringLiteral("Reply"), true);
    // Unlike Reply, which is left out when not allowed, Forward stays in the menu of an actionable
    // message and is disabled when there is no target.
    if (actions.actionable)
        addItem(MessageAction::forward, u"forward", QStringLiteral("Forward to\u2026"),
                !targets.isEmpty());
    if (!copyText.isEmpty())
        addItem(MessageAction::copy, u"content_copy", QStringLiteral("Copy"), true);
    popUpChatMenu(menu, m_panel, position);
    QCoro::Task<> closing = chatPopupClosed(menu);
    co_await std::move(closing);
    // The wait lasts as long as the popup is open, and the chat may be gone or hidden by then.
    // panelShown() also guarantees that m_panel is not null for the steps below.
    if (!self || !self->panelShown())
        co_return;
    // Asking for the full grid leaves `chosen` empty, so this has to be handled before the test
    // that treats an empty choice as a dismissed menu.
    if (*more) {
        QCoro::Task<> grid = showChatReactionGrid(self->m_panel, current, pick, position);
        co_await std::move(grid);
        co_return;
    }
    if (!*chosen)
        co_return;
    switch (**chosen) {
    case MessageAction::reply:
        self->startReply(message);
        break;
    case MessageAction::forward: {
        QCoro::Task<> forwarding = self->openForwardMenu(message, position, targets);
        co_await std::move(forwarding);
        break;
    }
    case MessageAction::copy:
        QGuiApplication::clipboard()->setText(copyText);
        self->m_panel->toast(QStringLiteral("Copied"));
        break;
    }
}

QCoro::Task<> ChatMessageMenu::openForwardMenu(ChatMessagePtr message, ChatMenuPosition position,
                                               QList<BotPtr> targets)
{
    if (!message || !m_panel || targets.isEmpty())
        co_return;
    QPointer<ChatMessageMenu> self(this);
    QMenu *menu = makeChatPopupMenu(m_panel, QStringLiteral("chat-forward-menu"));
    menu->setMinimumWidth(rx::forwardMinWidth);
    menu->setMaximumWidth(rx::forwardMaxWidth);
    auto chosen = std::make_shared<BotPtr>();
    for (const BotPtr &bot : targets) {
        auto *item = new ForwardTargetItem(bot, menu);
        QPointer<QMenu> owner(menu);
        connect(item, &ForwardTargetItem::chosen, menu, [chosen, bot, owner] {
            *chosen = bot;
            if (owner)
                owner->hide();
        });
        messageMenuAddWidget(menu, item);
    }
    popUpChatMenu(menu, m_panel, position);
    QCoro::Task<> closing = chatPopupClosed(menu);
    co_await std::move(closing);
    // Forwarding needs a choice and a callback; a menu closed without a choice ends here without a
    // notice.
    if (!self || !self->panelShown() || !*chosen || !self->m_panel->inputs().onForward)
        co_return;
    const auto onForward = self->m_panel->inputs().onForward;
    // Each outcome becomes one sentence for the toast: the callback's own text, the message of a
    // ControlPlaneException or a general sentence. A failed forward therefore does not reach the
    // caller as an exception.
    QString notice;
    try {
        QCoro::Task<QString> forwarding = onForward(message, *chosen);
        notice = co_await std::move(forwarding);
    } catch (const ControlPlaneException &error) {
        notice = error.message();
    } catch (...) {
        notice = QStringLiteral("Orvo couldn\u2019t forward that message.");
    }
    // Tested again because forwarding is a second wait. Here the panel only has to exist; it may
    // be hidden.
    if (self && self->m_panel)
        self->m_panel->toast(notice);
}

// Checks again that the message is actionable, because the menu or bar that offered the reply may
// be older than the panel's present inputs. The focus then goes to the composer, so the user can
// type at once.
void ChatMessageMenu::startReply(ChatMessagePtr message)
{
    if (!message || !m_panel || !actionsFor(*message).actionable)
        return;
    m_panel->startReply(message, replyAuthor(*message));
    m_panel->composer()->field()->setFocus(Qt::OtherFocusReason);
}

// Clears the owner's reaction by picking none. It handles failures itself, as the row's button
// starts it detached and no caller waits for the result.
QCoro::Task<> ChatMessageMenu::react(ChatMessagePtr message)
{
    QPointer<ChatMessageMenu> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> clearing = pickReaction(message, std::nullopt);
        co_await std::move(clearing);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that isReactionNotAllowed() recognises passes without a notice, and so does one
    // that arrives when the panel is no longer shown.
    if (!failure || !self || !self->panelShown() || isReactionNotAllowed(failure))
        co_return;
    QString text = QStringLiteral("Orvo couldn\u2019t change the reaction.");
    try {
        // Rethrown to choose the sentence by type: a ControlPlaneException brings its own message,
        // while other failures keep the general text and go to ignoreFailure().
        std::rethrow_exception(failure);
    } catch (const ControlPlaneException &error) {
        text = error.message();
    } catch (...) {
        ignoreFailure("clearing the owner's reaction");
    }
    self->m_panel->toast(text, chat::metrics::reactionNoticeMillis);
}

// The pick goes through reactionPickFor(), so it has no effect once this object is gone, even if
// the picker is still open.
QCoro::Task<> ChatMessageMenu::openReactionPicker(ChatMessagePtr message, QPoint globalPoint)
{
    if (!message || !m_panel || !actionsFor(*message).canReact)
        co_return;
    QPointer<ChatMessageMenu> self(this);
    const ChatReactionPick pick = reactionPickFor(self, message, &ChatMessageMenu::pickReaction);
    QCoro::Task<> picking =
        showChatReactionPicker(m_panel, messageMenuOwnerReaction(*message), pick,
                               chatMenuPosition(m_panel.data(), globalPoint));
    co_await std::move(picking);
}

// Has to run once for each row: every call creates new helpers and connections, so a second one
// would double the hover bar and the button. A row can change its message later, which is why the
// callbacks ask for row->message() instead of keeping the one from now.
void ChatMessageMenu::attachRow(TimelineRowWidget *row)
{
    QPointer<ChatMessageMenu> self(this);
    auto *target = new MessageMenuTarget(row, [self, row](QPoint at) {
        if (self && row->message())
            home_tasks::detach(self->openMessageMenu(row->message(), at, row->selectedText()),
                               "showing the message menu");
    });
    auto *hover = new ChatHoverActions(row);
    hover->setInputsProvider([self, row] {
        ChatHoverActionsInputs inputs;
        // The two callbacks below keep this message, so a press acts on the message the bar was
        // last filled for.
        const ChatMessagePtr message = row->message();
        if (!self || !message)
            return inputs;
        const ChatMessageActions actions = self->actionsFor(*message);
        inputs.alignEnd = message->role == MessageRole::user;
        if (actions.canReact)
            inputs.onAddReaction = [self, message](QPoint at) {
                if (self)
                    home_tasks::detach(self->openReactionPicker(message, at),
                                       "showing the reaction picker");
            };
        if (actions.canReply)
            inputs.onReply = [self, message] {
                if (self)
                    self->startReply(message);
            };
        // Looked up by message id; if the row has no such part, the anchor is none and placeBar()
        // hides the bar.
        inputs.anchor = row->partRect(QStringLiteral("chat-hover-anchor-") + message->id);
        return inputs;
    });
    // A real button laid over the painted chip, so that a click on the owner's reaction can clear
    // it. It stays hidden until `follow` finds a chip to cover.
    auto *own = new OwnReactionButton(row);
    own->hide();
    connect(own, &QAbstractButton::clicked, this, [this, row] {
        const ChatMessagePtr message = row->message();
        if (message && actionsFor(*message).canReact)
            home_tasks::detach(react(message), "clearing the owner's reaction");
    });
    // Brings the helpers in line with the row after each layout, since both the message and the
    // chip's place may have changed.
    const auto follow = [this, row, target, hover, own] {
        const ChatMessagePtr message = row->message();
        if (!message)
            return;
        target->setMessageId(message->id);
        hover->refresh();
        const std::optional<QRect> chip = row->partRect(QStringLiteral("reaction-owner"));
        const std::optional<QString> emoji = messageMenuOwnerReaction(*message);
        // All three are needed: a painted chip to cover, an emoji to show and permission to react.
        // If one is absent, the button hides and the painted chip remains as it is.
        const bool tappable = chip && emoji && actionsFor(*message).canReact;
        own->setVisible(tappable);
        if (tappable) {
            own->setEmoji(*emoji);
            own->setGeometry(*chip);
            own->raise();
        }
    };
    connect(row, &TimelineRowWidget::layoutChanged, this, follow);
    // A row that was already built may have had its layout before the connection was made, so the
    // first run does not wait for the signal.
    follow();
    row->installEventFilter(this);
}

bool ChatMessageMenu::eventFilter(QObject *watched, QEvent *event)
{
    // The painted chips name their reactor in a tooltip; the owner's tappable chip is a button
    // with a tooltip of its own.
    if (event->type() != QEvent::ToolTip)
        return QObject::eventFilter(watched, event);
    auto *row = qobject_cast<TimelineRowWidget *>(watched);
    if (!row || !row->rowLayout())
        return QObject::eventFilter(watched, event);
    auto *help = static_cast<QHelpEvent *>(event);
    const ReactionChip *chip = row->rowLayout()->reactionChips().chipAt(help->pos());
    if (!chip)
        return QObject::eventFilter(watched, event);
    // The chip's rectangle, in the row's coordinates, bounds the tooltip: Qt hides it when the
    // pointer leaves that area, so moving to the next chip can bring up that chip's text.
    QToolTip::showText(help->globalPos(), chip->toolTip, row, chip->rect);
    // Ends the event here, so the row's own tooltip handling does not follow.
    return true;
}

} // namespace orvo

#include "chat_message_menu.moc"
