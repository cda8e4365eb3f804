/*
 * Shows the emoji reaction popups of a chat message, first a quick row and, from its "More
 * reactions" button, a grid of the whole palette. Both views share one base that holds the present
 * reaction, a busy flag, the last error and the list of emoji buttons, and redraws itself from
 * these. A click starts a coroutine that hands the choice to the caller's callback, then asks for
 * the popup to close or shows the failure in the view. A menu entry turns that request into hiding
 * the menu, which deletes the menu and lets the awaiting coroutine go on. A popup has to be filled
 * and popped up before its closing is awaited.
 */
#include "ui/chat/reactions/chat_reaction_picker.h"

#include "core/completion.h"
#include "ui/chat/reactions/reaction_chips_painter.h"
#include "ui/chat/reactions/reaction_metrics.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace rx = chat::reactions;

// --- ChatEmojiButton ------------------------------------------------------------------------------

ChatEmojiButton::ChatEmojiButton(const QString &emoji, QWidget *parent)
    : QAbstractButton(parent), m_emoji(emoji)
{
    setObjectName(QStringLiteral("reaction-pick-") + emoji);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSelected(false);
}

// Sets the outline, the check state and the spoken name together, so a screen reader hears
// "Remove" for the owner's present reaction and "React" for another one.
void ChatEmojiButton::setSelected(bool selected)
{
    m_selected = selected;
    // A button that is not checkable ignores setChecked, so this has to come first.
    setCheckable(true);
    setChecked(selected);
    setAccessibleName((selected ? QStringLiteral("Remove ") : QStringLiteral("React ")) + m_emoji);
    update();
}

QSize ChatEmojiButton::sizeHint() const
{
    return {rx::emojiButtonSize, rx::emojiButtonSize};
}

void ChatEmojiButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, the one-pixel outline lies wholly inside the widget instead of being
    // cut at its edge.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(m_selected ? QPen(rx::palette::color(rx::palette::selectedBorder), 1)
                              : QPen(Qt::transparent));
    painter.setBrush(underMouse() && isEnabled() ? rx::palette::color(rx::palette::itemHover)
                                                 : QColor(Qt::transparent));
    painter.drawRoundedRect(body, rx::emojiButtonRadius, rx::emojiButtonRadius);
    // Set after the background is drawn, so a disabled button fades its emoji but keeps a
    // full-strength selection outline.
    if (!isEnabled())
        painter.setOpacity(0.45);
    painter.setFont(chatEmojiFont(rx::emojiButtonGlyph));
    painter.drawText(rect(), Qt::AlignCenter, m_emoji);
}

// --- ChatReactionPickerView -----------------------------------------------------------------------

ChatReactionPickerView::ChatReactionPickerView(std::optional<QString> current,
                                               ChatReactionPick onPick, QWidget *parent)
    : QWidget(parent), m_current(std::move(current)), m_onPick(std::move(onPick))
{
    // Created hidden here and placed by the derived views, which put it below their buttons and
    // limit its width.
    m_errorLine = new QLabel(this);
    m_errorLine->setObjectName(QStringLiteral("reaction-error"));
    m_errorLine->setWordWrap(true);
    design::TextStyle style;
    style.size = rx::errorTextSize;
    m_errorLine->setFont(design::font(style));
    m_errorLine->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(rx::palette::color(rx::palette::errorText).name(QColor::HexRgb)));
    m_errorLine->hide();
}

// The view owns the button and keeps it in the list that refresh() walks; the caller still has to
// place it in a layout.
ChatEmojiButton *ChatReactionPickerView::addEmojiButton(const QString &emoji)
{
    auto *button = new ChatEmojiButton(emoji, this);
    button->setSelected(m_current == emoji);
    // A click flips a checkable button before this slot runs, so refresh() puts the check state
    // back to the present reaction before the pick starts.
    connect(button, &QAbstractButton::clicked, this, [this, emoji] {
        // The button's own check state is the selection, not a toggle.
        refresh();
        home_tasks::detach(pick(emoji), "changing the owner's reaction");
    });
    m_buttons.append(button);
    return button;
}

void ChatReactionPickerView::setButtonsEnabled(bool enabled)
{
    for (ChatEmojiButton *button : std::as_const(m_buttons))
        button->setEnabled(enabled);
}

// Brings the buttons and the error line in step with the present reaction, the busy flag and the
// error; call it after changing one of them.
void ChatReactionPickerView::refresh()
{
    for (ChatEmojiButton *button : std::as_const(m_buttons))
        button->setSelected(m_current == button->emoji());
    setButtonsEnabled(!m_busy);
    m_errorLine->setVisible(m_error.has_value());
    m_errorLine->setText(m_error.value_or(QString()));
    // Comes last, so that the menu measures the view with the new error text in place. The menu
    // entry answers by raising its action's data by one, 0 to 1 to 2, because setting an equal
    // value would not count as a change.
    emit contentChanged();
}

// Runs one pick at a time: a second one returns at once while the first is waiting. The present
// reaction is left as it was, so after a failure the buttons still show the old selection.
QCoro::Task<> ChatReactionPickerView::pick(QString emoji)
{
    if (m_busy || !m_onPick)
        co_return;
    // The popup can close and delete this view during the wait. From there on, members are reached
    // through this pointer and after it has been checked.
    QPointer<ChatReactionPickerView> self(this);
    m_busy = true;
    m_error.reset();
    refresh();
    // Picking the present reaction takes it away.
    const std::optional<QString> value =
        m_current == emoji ? std::nullopt : std::optional<QString>(emoji);
    // The copy lives in the coroutine's frame, so the callback and what it captured outlast the
    // view if that goes before the task ends.
    const ChatReactionPick onPick = m_onPick;
    std::exception_ptr failure;
    try {
        QCoro::Task<> picking = onPick(value);
        co_await std::move(picking);
    } catch (...) {
        // Kept rather than handled here, so that success and failure both pass the check that the
        // view still exists.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A refusal because the reaction is not allowed closes the popup as a success does, without an
    // error line. The busy flag stays set, so no further pick starts on the closing view.
    if (!failure || isReactionNotAllowed(failure)) {
        emit self->closeRequested();
        co_return;
    }
    // With the flag cleared, the refresh below enables the buttons again and the owner can retry
    // beside the error text.
    self->m_busy = false;
    self->m_error = reactionPickErrorText(failure);
    self->refresh();
}

// --- The quick row and the grid -------------------------------------------------------------------

ChatReactionQuickRow::ChatReactionQuickRow(ChatReactionQuickRowInputs inputs, QWidget *parent)
    : ChatReactionPickerView(std::move(inputs.current), std::move(inputs.onPick), parent),
      m_onMore(std::move(inputs.onMore))
{
    setObjectName(QStringLiteral("chat-reaction-quick-row"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const QString &emoji : quickChatReactions())
        row->addWidget(addEmojiButton(emoji));
    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("reaction-more"));
    m_more->setToolTip(QStringLiteral("More reactions"));
    m_more->setAccessibleName(QStringLiteral("More reactions"));
    m_more->setAutoRaise(true);
    m_more->setFocusPolicy(Qt::NoFocus);
    m_more->setFixedSize(rx::emojiButtonSize, rx::emojiButtonSize);
    m_more->setIcon(design::icon(u"add", design::color(design::Role::muted), rx::moreIconSize));
    m_more->setIconSize(QSize(rx::moreIconSize, rx::moreIconSize));
    // Hiding the menu deletes it later, not at once, so this view is still there for the callback.
    // The callback runs before the event loop's next turn, when the closing is reported, so the
    // waiting coroutine already sees that more was asked for.
    connect(m_more, &QToolButton::clicked, this, [this] {
        emit closeRequested();
        if (m_onMore)
            m_onMore();
    });
    row->addWidget(m_more);
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(errorLine());
    // As wide as the emoji buttons and the "More" button together: with six quick reactions, seven
    // button widths. Longer text wraps.
    errorLine()->setMaximumWidth((int(quickChatReactions().size()) + 1) * rx::emojiButtonSize);
}

void ChatReactionQuickRow::setButtonsEnabled(bool enabled)
{
    ChatReactionPickerView::setButtonsEnabled(enabled);
    // This button is not in the base's list of emoji buttons, so it is switched separately.
    m_more->setEnabled(enabled);
}

ChatReactionGrid::ChatReactionGrid(std::optional<QString> current, ChatReactionPick onPick,
                                   QWidget *parent)
    : ChatReactionPickerView(std::move(current), std::move(onPick), parent)
{
    setObjectName(QStringLiteral("chat-reaction-grid-view"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const QStringList &palette = chatReactionPalette();
    // Fills row by row: with eight columns, index 10 goes to row 1, column 2, both counted from
    // zero.
    for (int i = 0; i < palette.size(); ++i)
        grid->addWidget(addEmojiButton(palette[i]), i / rx::gridColumns, i % rx::gridColumns);
    column->addLayout(grid);
    column->addWidget(errorLine());
    // The error line wraps within the grid's width rather than widening the popup.
    errorLine()->setMaximumWidth(rx::gridColumns * rx::emojiButtonSize);
}

// --- Popups ---------------------------------------------------------------------------------------

ChatReactionMenuEntry::ChatReactionMenuEntry(ChatReactionPickerView *view, QMenu *menu)
    : QWidgetAction(menu), m_view(view)
{
    // The holder gives the view its margins inside the menu. Adding the view to its layout makes
    // the holder the view's parent, so a view made without a parent is deleted along with the
    // menu.
    auto *holder = new QWidget(menu);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(rx::entryInsetX, rx::entryInsetY, rx::entryInsetX, rx::entryInsetY);
    layout->addWidget(view);
    setDefaultWidget(holder);
    QPointer<QMenu> owner(menu);
    connect(view, &ChatReactionPickerView::closeRequested, this, [owner] {
        if (owner)
            owner->hide();
    });
    // A changed action makes the menu measure its entries again, so the error line fits.
    connect(view, &ChatReactionPickerView::contentChanged, this,
            [this] { setData(data().toInt() + 1); });
}

// The caller does not delete the menu: it goes after it has hidden, or with the window of
// `context` if that goes first. Without a context it has no parent.
QMenu *makeChatPopupMenu(QWidget *context, const QString &key)
{
    auto *menu = new QMenu(context ? context->window() : nullptr);
    menu->setObjectName(key);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    // Closed menus go: hiding does not close a menu, so its deletion follows the hiding.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // The first arg() call fills both colours, and the next two fill the radius and the vertical
    // padding in that order.
    menu->setStyleSheet(
        QStringLiteral("QMenu { background-color: %1; border: 1px solid %2; border-radius: %3px; "
                       "padding: %4px 0px; }"
                       "QMenu::separator { height: 1px; background: %2; margin: 4px 0px; }")
            .arg(rx::palette::color(rx::palette::popupFill).name(QColor::HexRgb),
                 rx::palette::color(rx::palette::popupBorder).name(QColor::HexRgb))
            .arg(rx::popupRadius)
            .arg(rx::popupInsetY));
    return menu;
}

// Call it once the menu is up: for a menu that is not visible it completes at once.
QCoro::Task<> chatPopupClosed(QMenu *menu)
{
    Completion<bool> closed;
    if (!menu || !menu->isVisible())
        co_return;
    // The action that closed the menu is reported right after it hides: wait for the next turn
    // of the event loop so that it has been.
    QObject::connect(menu, &QMenu::aboutToHide, menu,
                     [closed] { QTimer::singleShot(0, [closed] { closed.complete(true); }); });
    // Covers a menu deleted without hiding first, for example together with its window, which
    // would otherwise leave the caller waiting for good.
    QObject::connect(menu, &QObject::destroyed, [closed] { closed.complete(true); });
    co_await closed.wait();
}

// Turns a screen point into the coordinates of the context's window: with the window's corner at
// (100, 50), the point (130, 90) becomes (30, 40). Without a context the point stays in screen
// coordinates and the size is empty.
ChatMenuPosition chatMenuPosition(QWidget *context, QPoint globalPoint)
{
    QWidget *overlay = context ? context->window() : nullptr;
    if (!overlay)
        return chatMenuPosition(globalPoint, QSize());
    return chatMenuPosition(overlay->mapFromGlobal(globalPoint), overlay->size());
}

void popUpChatMenu(QMenu *menu, QWidget *context, const ChatMenuPosition &position)
{
    QWidget *overlay = context ? context->window() : nullptr;
    // Mapped back to the screen at the moment of opening, so a position kept from an earlier popup
    // follows a window that has moved since.
    const QPoint at = overlay ? overlay->mapToGlobal(position.topLeft()) : position.topLeft();
    // Where it was asked to open, before the menu system keeps it on the screen.
    menu->setProperty(kChatPopupAtProperty, at);
    // Returns at once instead of blocking until the menu closes, which is why callers wait with
    // chatPopupClosed().
    menu->popup(at);
}

namespace {

// Completes when the popup has closed, with true if the owner asked for more reactions and
// `context` still exists.
QCoro::Task<bool> showReactionPopup(QWidget *context, bool quick, std::optional<QString> current,
                                    ChatReactionPick onPick, ChatMenuPosition position)
{
    QPointer<QWidget> owner(context);
    // Shared between this coroutine and the callback stored in the view, so the flag outlives
    // whichever of them goes first.
    auto more = std::make_shared<bool>(false);
    QMenu *menu = makeChatPopupMenu(context, quick ? QStringLiteral("chat-reaction-picker")
                                                   : QStringLiteral("chat-reaction-grid"));
    ChatReactionPickerView *view = nullptr;
    if (quick)
        view = new ChatReactionQuickRow({current, onPick, [more] { *more = true; }});
    else
        view = new ChatReactionGrid(current, onPick);
    menu->addAction(new ChatReactionMenuEntry(view, menu));
    popUpChatMenu(menu, context, position);
    QCoro::Task<> closing = chatPopupClosed(menu);
    co_await std::move(closing);
    co_return *more &&owner;
}

} // namespace

// Completes after the quick row has closed and, if "More reactions" was pressed, after the grid
// has closed too. The grid gets the same reaction, callback and position.
QCoro::Task<> showChatReactionPicker(QWidget *context, std::optional<QString> current,
                                     ChatReactionPick onPick, ChatMenuPosition position)
{
    QPointer<QWidget> owner(context);
    QCoro::Task<bool> quick = showReactionPopup(context, true, current, onPick, position);
    const bool more = co_await std::move(quick);
    // The context may have gone while the quick row was open, so it is checked again before it
    // carries a second popup.
    if (!more || !owner)
        co_return;
    QCoro::Task<> grid = showChatReactionGrid(owner, current, onPick, position);
    co_await std::move(grid);
}

QCoro::Task<> showChatReactionGrid(QWidget *context, std::optional<QString> current,
                                   ChatReactionPick onPick, ChatMenuPosition position)
{
    // The result is dropped: the grid has no "More" button, so the flag stays false.
    QCoro::Task<bool> grid = showReactionPopup(context, false, current, onPick, position);
    co_await std::move(grid);
}

} // namespace orvo
