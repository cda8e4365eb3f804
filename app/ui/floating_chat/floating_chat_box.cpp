/*
 * Draws a bot chat that floats over a surface widget, either as an open panel or as a round
 * button. The box is a layer covering the whole surface, masked to the visible part so that other
 * clicks pass through. Conversation changes, user actions and new inputs update member state and
 * then call rebuild, which refreshes the widgets, the message list and the placement. Sending,
 * drafts, older history and reactions run as detached coroutines. Those that touch the box after
 * waiting first check that it still exists and is not closed. The generation counter ties a send
 * to the draft it came from.
 */
#include "ui/floating_chat/floating_chat_box.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "services/store/app_store.h"
#include "services/store/chat_recovery_store.h"
#include "ui/chat/floating_chat_binding.h"
#include "ui/chat/reactions/chat_reaction_picker.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/floating_chat/floating_chat_list.h"
#include "ui/floating_chat/floating_chat_rules.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/bot_avatar.h"
#include "ui/widgets/bot_presence_views.h"
#include "ui/widgets/viewer/viewer_shell.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

namespace fc = floating_chat;

// Shown when a send throws, since an exception leaves open whether the message went out. An error
// text returned by the binding is shown as it is.
const QString kNotConfirmed = QStringLiteral("The request could not be confirmed.");
const QString kDraftNotSaved = QStringLiteral("Draft could not be saved. Keep Orvo open and retry.");
const QString kDraftNotRestored = QStringLiteral("Saved draft could not be restored.");
constexpr int kHeaderAvatar = 24;
constexpr int kButtonAvatar = 34;
constexpr int kDotSize = 10;
constexpr int kDotInset = 6;
constexpr int kWorkingPollMillis = 1000;
constexpr int kSendSize = 34;

bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The tip doubles as the accessible name because the button shows only an icon. StrongFocus lets a
// click as well as Tab give focus; minimise relies on that when it asks whether its button was
// focused.
QToolButton *iconButton(QWidget *parent, QStringView icon, const QString &tip, const char *key,
                        int size = 18)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(key));
    design::setVariant(button, design::Variant::iconButton);
    button->setIcon(design::icon(icon, design::color(design::Role::muted), size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Changes only the palette, so it shows on widgets that fill their own background; both callers
// turn autoFillBackground on.
void setFill(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

// A widget counts as inside itself, and a null widget is inside nothing. The walk follows
// parentWidget across window borders, so a popup parented within the box also counts as part of
// it.
bool isInside(const QWidget *widget, const QWidget *ancestor)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}

} // namespace

// ---- Field ----------------------------------------------------------------------------------

FloatingChatField::FloatingChatField(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("floating-chat-field"));
    // Tab leaves the field instead of typing a tab character, and so reaches
    // FloatingChatBox::focusNextPrevChild through the parent chain.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    design::applyTextStyle(this, design::TextRole::bodyMedium);
    setInputMethodHints(Qt::ImhNone);
    // Each edit refits the height. The call after it sets the height for the empty field, before
    // any text change has happened.
    connect(this, &QPlainTextEdit::textChanged, this, &FloatingChatField::fitLines);
    fitLines();
}

void FloatingChatField::insertNewLine()
{
    // The inserted newline starts a new text block, so textChanged fires and fitLines counts the
    // extra line.
    QTextCursor cursor = textCursor();
    cursor.insertText(QStringLiteral("\n"));
    setTextCursor(cursor);
}

void FloatingChatField::keyPressEvent(QKeyEvent *event)
{
    // While an input method is composing, Enter belongs to it and goes to the editor. Otherwise
    // Enter sends and Shift+Enter breaks the line. A held Enter sends once, because its repeats
    // are swallowed, while a held Shift+Enter keeps adding lines.
    if (isEnter(event->key()) && !m_composing) {
        if (event->modifiers() & Qt::ShiftModifier)
            insertNewLine();
        else if (!event->isAutoRepeat())
            emit sendRequested();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void FloatingChatField::inputMethodEvent(QInputMethodEvent *event)
{
    // Preedit text is what the input method has not committed yet; the event that commits or
    // cancels it carries an empty string. The flag is set before the base class handles the event,
    // so anything triggered by the resulting edit already sees the new state.
    m_composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

void FloatingChatField::fitLines()
{
    // Counts lines as wrapped on screen, not just blocks. A block that has not been laid out
    // reports no lines and counts as one, so the sum can't fall short of the number of blocks.
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    // Past maxFieldLines the field stops growing and its scroll bar takes over. With a line
    // spacing of 18, a document margin of 4, a frame of 1 and three lines, the height is 54 + 8 +
    // 2 + 4 = 68.
    lines = std::clamp(lines, 1, fc::maxFieldLines);
    const int height = lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) +
                       2 * frameWidth() + 4;
    if (height != this->height())
        setFixedHeight(height);
}

// ---- Box ------------------------------------------------------------------------------------

FloatingChatBox::FloatingChatBox(FloatingChatBoxInputs inputs, QWidget *surface, Clock *clock)
    : QWidget(surface), m_clock(clock ? *clock : Clock::system()), m_inputs(std::move(inputs)),
      m_surface(surface)
{
    setObjectName(QStringLiteral("floating-chat-layer"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // The layer always spans the surface: it takes its size here and follows later resizes through
    // the event filter. Without a surface it keeps whatever geometry it is given.
    if (surface) {
        setGeometry(surface->rect());
        surface->installEventFilter(this);
    }
    // The application-wide filter is what lets the box see presses on widgets of the surface,
    // which are not its children; eventFilter uses them to give up focus.
    qApp->installEventFilter(this);
    // The widgets must exist before firstShow, which restores the draft into the field and then
    // rebuilds everything.
    build();
    // Adds a presence scope only when the surface doesn't already sit in one. It is created as a
    // child of this box and is deleted with it.
    if (m_inputs.binding && m_inputs.binding->presence && !BotPresenceScope::maybeOf(surface))
        new BotPresenceScope(m_inputs.binding->presence, this);
    firstShow();
}

FloatingChatBox::~FloatingChatBox()
{
    // Set first, so that a coroutine or timer callback resuming during teardown stops at its
    // closed check.
    m_closed = true;
    if (m_workingPoll)
        m_workingPoll->cancel();
    qApp->removeEventFilter(this);
    // Disconnected before the binding is told about visibility, so a change signal raised by that
    // call can't rebuild a box that is being destroyed.
    disconnect(m_changes);
    if (m_visible && m_inputs.binding)
        m_inputs.binding->setVisible(false);
    m_visible = false;
    // Still dirty only when a drag was cut short before its release, which would otherwise have
    // saved the place.
    if (m_positionDirty)
        save();
    // Runs while the field still exists, because the text is read from it. The write itself holds
    // its own store, key and record and can finish after the box is gone.
    saveDraft();
}

void FloatingChatBox::build()
{
    // The panel and the button are both built once and kept; placeBox decides which one shows.
    // Switching between them therefore keeps the typed text and the scroll state of the same
    // widgets.
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("floating-chat"));
    m_panel->setAccessibleName(QStringLiteral("Chat"));
    design::setVariant(m_panel, design::Variant::card);
    m_panel->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(4);

    m_header = new QWidget(m_panel);
    m_header->setObjectName(QStringLiteral("floating-chat-header"));
    m_header->setCursor(Qt::OpenHandCursor);
    m_header->installEventFilter(this);
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(10, 8, 6, 4);
    headerRow->setSpacing(8);
    m_avatar = new BotAvatar(m_header, &m_clock);
    m_name = design::textLabel(QString(), design::TextRole::titleSmall, m_header,
                               "floating-chat-name");
    m_name->setWordWrap(false);
    m_name->setMinimumWidth(0);
    // The Ignored policy, together with no word wrap, keeps a long name from widening the panel;
    // the label takes the width left over by the avatar and the button.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_minimise = iconButton(m_header, u"remove", QStringLiteral("Minimise chat"),
                            "floating-chat-minimise");
    headerRow->addWidget(m_avatar);
    headerRow->addWidget(m_name, 1);
    headerRow->addWidget(m_minimise);
    column->addWidget(m_header);
    // A lambda is needed because clicked carries a bool, which a direct connection would pass on
    // as returnFocusAfter.
    connect(m_minimise, &QToolButton::clicked, this, [this] { minimise(); });

    m_list = new FloatingChatList(m_clock, m_panel);
    m_empty = design::textLabel(QString(), design::TextRole::bodyMedium, m_panel,
                                "floating-chat-empty", design::Role::muted);
    m_empty->setAlignment(Qt::AlignCenter);
    // The list and the greeting share the same stretch and the same place; rebuildList shows
    // exactly one of them.
    column->addWidget(m_list, 1);
    column->addWidget(m_empty, 1);
    connect(m_list, &FloatingChatList::loadOlderRequested, this,
            [this] { home_tasks::detach(loadOlder(), "loading older floating chat messages"); });
    connect(m_list, &FloatingChatList::focusStep, this, &FloatingChatBox::moveMessageFocus);
    // The id is stored before the rebuild, so the list gets it back as its focused row. When the
    // id is unchanged nothing is rebuilt, which also stops a repeated focus signal from going
    // round again.
    connect(m_list, &FloatingChatList::messageFocused, this, [this](QString id) {
        if (m_focusedMessageId != id) {
            m_focusedMessageId = id;
            rebuildList();
        }
    });
    connect(m_list, &FloatingChatList::replyRequested, this, &FloatingChatBox::startReply);
    connect(m_list, &FloatingChatList::reactionRequested, this, [this](QString id, QPoint at) {
        home_tasks::detach(openReactionPicker(id, at), "reacting in a floating chat");
    });

    // Makes a one-line label that starts hidden and takes no room until it has something to say.
    // Labels land in the column in the order of the calls, here between the list and the reply
    // bar.
    const auto line = [&](const char *key, design::Role role) {
        QLabel *label = design::textLabel(QString(), design::TextRole::bodySmall, m_panel, key, role);
        label->setWordWrap(false);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setContentsMargins(12, 0, 12, 0);
        label->hide();
        column->addWidget(label);
        return label;
    };
    m_working = line("floating-chat-working", design::Role::muted);
    m_notice = line("floating-chat-notice", design::Role::error);

    m_replyBar = new QFrame(m_panel);
    m_replyBar->setObjectName(QStringLiteral("floating-chat-reply-bar"));
    auto *replyRow = new QHBoxLayout(m_replyBar);
    replyRow->setContentsMargins(12, 0, 8, 0);
    auto *replyIcon = new QLabel(m_replyBar);
    replyIcon->setPixmap(design::icon(u"reply", design::color(design::Role::muted), 16).pixmap(16));
    m_replyText = design::textLabel(QString(), design::TextRole::bodySmall, m_replyBar,
                                    "floating-chat-reply-text", design::Role::muted);
    m_replyText->setWordWrap(false);
    m_replyText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QToolButton *cancelReply = iconButton(m_replyBar, u"close", QStringLiteral("Cancel reply"),
                                          "floating-chat-cancel-reply", 16);
    replyRow->addWidget(replyIcon);
    replyRow->addWidget(m_replyText, 1);
    replyRow->addWidget(cancelReply);
    column->addWidget(m_replyBar);
    m_replyBar->hide();
    connect(cancelReply, &QToolButton::clicked, this, &FloatingChatBox::cancelReply);

    m_contextChip = new QFrame(m_panel);
    m_contextChip->setObjectName(QStringLiteral("floating-chat-context"));
    auto *chipRow = new QHBoxLayout(m_contextChip);
    chipRow->setContentsMargins(12, 0, 8, 0);
    m_contextText = design::textLabel(QString(), design::TextRole::bodySmall, m_contextChip,
                                      "floating-chat-context-label", design::Role::muted);
    m_contextText->setWordWrap(false);
    m_contextText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QToolButton *removeContext = iconButton(m_contextChip, u"close",
                                            QStringLiteral("Remove context"),
                                            "floating-chat-remove-context", 16);
    chipRow->addWidget(m_contextText, 1);
    chipRow->addWidget(removeContext);
    column->addWidget(m_contextChip);
    // Once removed, the context stays off until restoreDraft sets it again. The choice is saved
    // with the draft, so it also holds when the same draft is opened later.
    connect(removeContext, &QToolButton::clicked, this, [this] {
        m_contextOn = false;
        saveDraft();
        rebuild();
    });

    auto *composer = new QHBoxLayout;
    composer->setContentsMargins(10, 0, 10, 0);
    composer->setSpacing(6);
    m_field = new FloatingChatField(m_panel);
    m_send = new QPushButton(m_panel);
    m_send->setObjectName(QStringLiteral("floating-chat-send"));
    design::setVariant(m_send, design::Variant::filledButton);
    m_send->setIcon(design::icon(u"arrow_upward", design::color(design::Role::onAccent), 18));
    m_send->setIconSize(QSize(18, 18));
    m_send->setFixedSize(kSendSize, kSendSize);
    m_send->setCursor(Qt::PointingHandCursor);
    composer->addWidget(m_field, 1);
    composer->addWidget(m_send, 0, Qt::AlignBottom);
    column->addLayout(composer);
    connect(m_field, &FloatingChatField::sendRequested, this, &FloatingChatBox::send);
    connect(m_send, &QPushButton::clicked, this, &FloatingChatBox::send);
    // Every edit stores the draft. Code that fills or clears the field itself raises
    // m_restoringDraft first, so that its own changes are not written back.
    connect(m_field, &QPlainTextEdit::textChanged, this, &FloatingChatBox::saveDraft);

    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("floating-chat-button"));
    m_button->setFocusPolicy(Qt::StrongFocus);
    m_button->setCursor(Qt::PointingHandCursor);
    // The mask cuts both painting and mouse input to the circle.
    m_button->setMask(QRegion(0, 0, fc::minimisedSize, fc::minimisedSize, QRegion::Ellipse));
    design::setVariant(m_button, design::Variant::iconButton);
    m_button->setAutoFillBackground(true);
    m_button->setBackgroundRole(QPalette::Window);
    setFill(m_button, design::color(design::Role::surface));
    auto *buttonLayout = new QVBoxLayout(m_button);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_buttonAvatar = new BotAvatar(m_button, &m_clock);
    // Presses on the picture fall through to the button beneath it; the unread dot is set up the
    // same way, so the whole circle stays clickable.
    m_buttonAvatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    buttonLayout->addWidget(m_buttonAvatar, 0, Qt::AlignCenter);
    m_dot = new QWidget(m_button);
    m_dot->setObjectName(QStringLiteral("floating-chat-unread-dot"));
    m_dot->setAccessibleName(QStringLiteral("New reply"));
    m_dot->setAutoFillBackground(true);
    setFill(m_dot, QColor::fromRgba(fc::unreadDot));
    // Places the dot in the top right corner, measured from the button's own size. If
    // minimisedSize were 56, the left edge would be at 56 - 6 - 10 = 40 and the top at 6.
    m_dot->setGeometry(fc::minimisedSize - kDotInset - kDotSize, kDotInset, kDotSize, kDotSize);
    m_dot->setMask(QRegion(0, 0, kDotSize, kDotSize, QRegion::Ellipse));
    m_dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_button, &QToolButton::clicked, this, &FloatingChatBox::expand);
}

void FloatingChatBox::firstShow()
{
    // The draft and the stored preference are read before rebuild, which needs both: the reply and
    // context bars come from the draft, the placement from the preference.
    restoreDraft();
    if (m_inputs.binding && m_inputs.binding->store)
        m_preference = m_inputs.binding->store->floatingChatPreference(m_inputs.surface);
    // Replies that are already there count as seen, so a box that opens minimised shows no dot for
    // old messages.
    m_seenAssistantId = latestAssistantId();
    listenTo(m_inputs.binding);
    rebuild();
    QPointer<FloatingChatBox> self(this);
    // Telling the binding waits for the event loop, so the constructor has returned by then. The
    // preference is read when the callback runs, not now, and so includes a minimise or expand
    // that came in between.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->setVisibleToBinding(!self->m_preference.minimised);
    });
    pollWorking();
    m_shown = true;
}

// The home sets the working flag one frame after its rebuild, without a notice of its own.
void FloatingChatBox::pollWorking()
{
    // Each run schedules the next one, so one handle is pending at a time and the destructor needs
    // to cancel just that one.
    refreshWorking();
    QPointer<FloatingChatBox> self(this);
    m_workingPoll = m_clock.schedule(kWorkingPollMillis, [self] {
        if (self)
            self->pollWorking();
    });
}

void FloatingChatBox::listenTo(const std::shared_ptr<FloatingChatBinding> &binding)
{
    // Drops the previous connection first, so the box follows one binding at a time. A binding
    // without a change source leaves it unconnected.
    disconnect(m_changes);
    if (binding && binding->changes)
        m_changes = connect(binding->changes.get(), &AppStore::changed, this,
                            &FloatingChatBox::conversationChanged);
}

void FloatingChatBox::setInputs(FloatingChatBoxInputs inputs)
{
    const std::shared_ptr<FloatingChatBinding> old = m_inputs.binding;
    // The typed text is kept only when the context, the surface, the recovery store and the bot's
    // id all stay the same. A new binding for the same bot passes this test. It must be worked out
    // before m_inputs is overwritten, as it compares the old values with the new.
    const bool sameDraft =
        old && inputs.binding && inputs.contextRef == m_inputs.contextRef &&
        inputs.surface == m_inputs.surface && inputs.binding->recoveryStore == old->recoveryStore &&
        inputs.binding->bot && old->bot && inputs.binding->bot->id == old->bot->id;
    m_inputs = std::move(inputs);
    if (m_inputs.binding != old) {
        listenTo(m_inputs.binding);
        // Visibility is handed over while the box is open: the old binding is released and the new
        // one claimed. m_visible doesn't change, so setVisibleToBinding would do nothing here.
        if (m_visible) {
            if (old)
                old->setVisible(false);
            if (m_inputs.binding)
                m_inputs.binding->setVisible(true);
        }
        // The last reply of the new conversation counts as seen; otherwise its id would differ
        // from the old one and light the dot.
        m_seenAssistantId = latestAssistantId();
    }
    if (!sameDraft)
        restoreDraft();
    rebuild();
}

bool FloatingChatBox::hasFocus() const
{
    // Hides QWidget::hasFocus and has a wider meaning: true when any widget inside the box holds
    // the focus, not only the layer itself.
    const QWidget *focus = QApplication::focusWidget();
    return focus && isInside(focus, this);
}

std::optional<QString> FloatingChatBox::replyToId() const
{
    if (!m_replyTo)
        return std::nullopt;
    return (*m_replyTo)->id;
}

const QList<ChatMessagePtr> &FloatingChatBox::historyMessages()
{
    // Conversations are immutable: the same one filters to the same list.
    const ConversationPtr conversation =
        m_inputs.binding ? m_inputs.binding->conversation() : nullptr;
    // m_historyRead tells "not read yet" from "read, and there was no conversation". Both leave
    // m_historyOf null, so the pointer comparison alone would skip the first filtering.
    if (conversation != m_historyOf || !m_historyRead) {
        m_history = fc::floatingHistoryMessages(conversation);
        m_historyOf = conversation;
        m_historyRead = true;
    }
    return m_history;
}

std::optional<QString> FloatingChatBox::latestAssistantId() const
{
    const ConversationPtr conversation =
        m_inputs.binding ? m_inputs.binding->conversation() : nullptr;
    if (!conversation)
        return std::nullopt;
    // Searches from the newest message back and passes over everything that is not from the
    // assistant, so the owner's own messages never change the result.
    for (qsizetype i = conversation->messages.size() - 1; i >= 0; --i)
        if (conversation->messages[i]->role == MessageRole::assistant)
            return conversation->messages[i]->id;
    return std::nullopt;
}

bool FloatingChatBox::hasUnseenReply() const
{
    // If the box was minimised with reply "a1" as the latest and "a2" arrives, the ids differ and
    // the dot shows. While the box is open this is false whatever the ids are.
    return m_preference.minimised && latestAssistantId() != m_seenAssistantId;
}

std::optional<ChatMessagePtr> FloatingChatBox::activeReply() const
{
    if (!m_replyTo || !m_inputs.binding)
        return std::nullopt;
    // m_replyTo is a snapshot from when the reply began or from a saved draft. The conversation's
    // current copy with the same id replaces it where there is one; otherwise the snapshot itself
    // is used.
    ChatMessagePtr message = *m_replyTo;
    if (const ConversationPtr conversation = m_inputs.binding->conversation())
        if (const qsizetype at = conversation->messages.indexOf(message->id); at >= 0)
            message = conversation->messages.at(at);
    // A message that can no longer be answered gives no reply, but m_replyTo stays set. The bar
    // hides and the message goes out plain, and the reply returns if the binding allows it again.
    if (!m_inputs.binding->actionsFor(*message).canReply)
        return std::nullopt;
    return message;
}

// ---- Layout ---------------------------------------------------------------------------------

void FloatingChatBox::placeBox()
{
    // Insets are distances from the right and bottom edges, so the box keeps to that corner when
    // the surface grows. In a viewport 1000 wide, a box of 360 with a right inset of 16 starts at
    // 1000 - 16 - 360 = 624. The mask is never empty, since Qt takes an empty mask for no mask and
    // the layer would then catch every click.
    const QSize viewport = size();
    const QSize box = fc::floatingChatBoxSize(viewport, m_preference.minimised);
    const QPointF insets = fc::floatingChatInsets(m_preference, viewport, box);
    m_boxRect = QRect(QPoint(viewport.width() - int(insets.x()) - box.width(),
                             viewport.height() - int(insets.y()) - box.height()),
                      box);
    QWidget *shown = m_preference.minimised ? static_cast<QWidget *>(m_button) : m_panel;
    QWidget *hidden = m_preference.minimised ? m_panel : static_cast<QWidget *>(m_button);
    shown->setGeometry(m_boxRect);
    shown->show();
    hidden->hide();
    // Clicks outside the box reach the surface beneath.
    setMask(m_boxRect.isEmpty() ? QRegion(0, 0, 1, 1) : QRegion(m_boxRect));
}

void FloatingChatBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Size and insets are worked out again from the preference for the new viewport; the
    // preference itself is left unchanged.
    placeBox();
}

void FloatingChatBox::rebuild()
{
    const std::shared_ptr<FloatingChatBinding> &binding = m_inputs.binding;
    const QString botName = binding && binding->bot ? binding->bot->name : QString();
    // Without a bot the avatars keep their last inputs, while the texts below fall back to an
    // empty name.
    if (binding && binding->bot) {
        m_avatar->setInputs({*binding->bot, kHeaderAvatar, false, true});
        m_buttonAvatar->setInputs({*binding->bot, kButtonAvatar, false, true});
    }
    m_name->setText(botName);
    m_button->setToolTip(QStringLiteral("Open chat with ") + botName);
    m_button->setAccessibleName(m_button->toolTip());
    m_dot->setVisible(hasUnseenReply());
    m_field->setPlaceholderText(QStringLiteral("Message ") + botName + QChar(0x2026));
    m_field->setAccessibleName(m_field->placeholderText());
    m_send->setToolTip(m_sending ? QStringLiteral("Sending message")
                                 : QStringLiteral("Send message"));
    m_send->setAccessibleName(m_send->toolTip());
    m_send->setEnabled(!m_sending);
    m_notice->setText(m_noticeText.value_or(QString()));
    m_notice->setAccessibleName(m_notice->text());
    m_notice->setVisible(bool(m_noticeText));
    // Asked for on each rebuild, because a changed conversation can alter the message or withdraw
    // the right to reply.
    const std::optional<ChatMessagePtr> reply = activeReply();
    if (reply) {
        m_replyText->setText(fc::floatingReplyText(**reply, botName));
        m_replyBar->setAccessibleName(m_replyText->text());
        // Tested before the bar is shown below, so a screen reader is alerted once when a reply
        // starts and not on every rebuild while it stays open.
        if (m_replyBar->isHidden()) {
            QAccessibleEvent announce(m_replyBar, QAccessible::Alert);
            QAccessible::updateAccessibility(&announce);
        }
    }
    m_replyBar->setVisible(bool(reply));
    m_contextText->setText(m_inputs.contextRef.label());
    m_contextChip->setAccessibleName(m_contextText->text());
    m_contextChip->setVisible(m_contextOn);
    refreshWorking();
    rebuildList();
    placeBox();
}

void FloatingChatBox::refreshWorking()
{
    const std::shared_ptr<FloatingChatBinding> &binding = m_inputs.binding;
    // The flag is read through a pointer shared with the binding, so its value can change without
    // a signal; pollWorking calls this every second to notice. A missing binding or flag counts as
    // not working.
    const bool working = binding && binding->working && *binding->working;
    m_working->setText(binding && binding->bot ? binding->bot->name + QStringLiteral(" is working…")
                                               : QString());
    m_working->setAccessibleName(m_working->text());
    m_working->setVisible(working);
}

void FloatingChatBox::rebuildList()
{
    const std::shared_ptr<FloatingChatBinding> &binding = m_inputs.binding;
    const QList<ChatMessagePtr> &history = historyMessages();
    // Only the newest m_window messages are shown. With 120 in the history and a window of 50, the
    // list starts at index 70.
    const QList<ChatMessagePtr> recent =
        history.size() > m_window ? history.mid(history.size() - m_window) : history;
    FloatingChatListInputs inputs;
    inputs.messages = recent;
    inputs.actions.reserve(recent.size());
    // What the owner may do with a message is fixed by the message and the feed's availability.
    const bool available = binding && binding->chatActionsAvailable && binding->chatActionsAvailable();
    // Entries for messages that have left the history stay until the cache outgrows this bound,
    // then all are dropped and the loop below refills what it needs. With 100 messages in the
    // history that happens above 264 entries.
    if (m_actions.size() > 2 * history.size() + 64)
        m_actions.clear();
    bool focusedStays = false;
    std::optional<QString> newest;
    for (const ChatMessagePtr &message : recent) {
        // When chat actions are unavailable the default value stands, and the cache is neither
        // read nor filled, so it holds only results for the available state. An entry is appended
        // either way, because actions and messages are matched by index.
        ChatMessageActions actions;
        if (available) {
            auto cached = m_actions.constFind(message.get());
            if (cached == m_actions.cend())
                cached = m_actions.insert(message.get(), chatMessageActions(*message, true));
            actions = *cached;
        }
        inputs.actions.append(actions);
        if (actions.actionable) {
            newest = message->id;
            focusedStays = focusedStays || message->id == m_focusedMessageId;
        }
    }
    // Keeps the focused row while it is still in the window and actionable, otherwise moves to the
    // last actionable one. When no row is actionable, no row is focused.
    if (!focusedStays)
        m_focusedMessageId = newest;
    inputs.focusedId = m_focusedMessageId;
    // Older messages can be in memory beyond the window or still on the server; either one offers
    // the top row. It also stays up while a load is running.
    const bool hasOlder = history.size() > m_window || (binding && binding->hasOlderHistory &&
                                                         binding->hasOlderHistory());
    inputs.showTopRow = hasOlder || m_loadingOlder;
    inputs.loadingOlder = m_loadingOlder;
    inputs.historyError = binding && binding->olderHistoryError ? binding->olderHistoryError()
                                                                 : std::nullopt;
    if (binding)
        inputs.decorations = binding->decorations;
    inputs.botName = binding && binding->bot ? binding->bot->name : QString();
    const bool empty = recent.isEmpty();
    m_empty->setText(QStringLiteral("Say hello to ") + inputs.botName + u'.');
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
    m_list->setInputs(std::move(inputs));
}

// ---- Messages -------------------------------------------------------------------------------

void FloatingChatBox::moveMessageFocus(int step)
{
    // Works on what the list currently shows, so the focus can't land on a message outside the
    // window.
    const FloatingChatListInputs &shown = m_list->inputs();
    qsizetype i = -1;
    for (qsizetype k = 0; k < shown.messages.size(); ++k)
        if (m_focusedMessageId && shown.messages[k]->id == *m_focusedMessageId)
            i = k;
    if (i < 0)
        return;
    // Steps over rows that can't be acted on. From row 1 with a step of 1, where row 2 is not
    // actionable, the focus goes to row 3. Running off either end leaves it where it was.
    qsizetype j = i + step;
    while (j >= 0 && j < shown.messages.size() && !shown.actions[j].actionable)
        j += step;
    if (j < 0 || j >= shown.messages.size())
        return;
    m_focusedMessageId = shown.messages[j]->id;
    // `shown` is not read after this point, because the list is given new inputs here. The row is
    // centred and described afterwards, once the list knows the new focus.
    rebuildList();
    m_list->centreOn(*m_focusedMessageId);
    m_list->setAccessibleDescription(m_list->rowText(*m_focusedMessageId));
    QAccessibleEvent moved(m_list, QAccessible::Focus);
    QAccessible::updateAccessibility(&moved);
}

QCoro::Task<> FloatingChatBox::loadOlder()
{
    // Messages already in memory are used up first. With 80 in the history and a window of 50 the
    // window just widens, without a request; only when the window covers the whole history is the
    // binding asked for more.
    const qsizetype historySize = historyMessages().size();
    const std::shared_ptr<FloatingChatBinding> binding = m_inputs.binding;
    const bool serverOlder = binding && binding->hasOlderHistory && binding->hasOlderHistory();
    if (m_loadingOlder || !(historySize > m_window || serverOlder))
        co_return;
    // Blocks a second load until this one ends. The rebuild before the request makes the top row
    // show the loading state.
    m_loadingOlder = true;
    QPointer<FloatingChatBox> self(this);
    if (m_window >= historySize && binding && binding->loadOlderHistory) {
        rebuildList();
        try {
            QCoro::Task<> loading = binding->loadOlderHistory();
            co_await std::move(loading);
        } catch (...) {
            // A failed load is not fatal: the steps below still clear the loading flag, and
            // rebuildList takes the error text, if there is one, from the binding.
            ignoreFailure("loading older messages into a floating chat");
        }
    }
    // The box may have been destroyed while waiting, so no member is touched before this check.
    if (!self || self->m_closed)
        co_return;
    m_window += fc::windowStep;
    m_loadingOlder = false;
    rebuildList();
}

void FloatingChatBox::startReply(const QString &messageId)
{
    if (!m_inputs.binding)
        return;
    // Looks only among the messages on show. An unknown id or a message that doesn't allow replies
    // changes nothing.
    for (const ChatMessagePtr &message : m_list->inputs().messages) {
        if (message->id != messageId || !m_inputs.binding->actionsFor(*message).canReply)
            continue;
        // Set before saveDraft and rebuild, as the first stores the reply and the second shows it.
        // The return ends the loop because rebuild has replaced the list's inputs, the very range
        // being walked.
        m_replyTo = message;
        saveDraft();
        rebuild();
        m_field->setFocus(Qt::OtherFocusReason);
        return;
    }
}

void FloatingChatBox::cancelReply()
{
    m_replyTo.reset();
    saveDraft();
    rebuild();
}

QCoro::Task<> FloatingChatBox::openReactionPicker(QString messageId, QPoint globalAnchor)
{
    // The binding and the message are held by value, and the pick callback captures both. A
    // reaction therefore goes to the conversation the picker was opened on, even if the box has
    // been given another binding meanwhile.
    const std::shared_ptr<FloatingChatBinding> binding = m_inputs.binding;
    ChatMessagePtr message;
    for (const ChatMessagePtr &shown : m_list->inputs().messages)
        if (shown->id == messageId)
            message = shown;
    if (!binding || !message || !binding->actionsFor(*message).canReact)
        co_return;
    // Passes the owner's own reaction to the picker as the current one; reactions from others are
    // skipped.
    std::optional<QString> current;
    for (const ChatReaction &reaction : message->reactions)
        if (reaction.reactor == ChatReaction::Reactor::owner) {
            current = reaction.emoji;
            break;
        }
    const ChatReactionPick pick = [binding, message](std::optional<QString> emoji) {
        return binding->react(message, std::move(emoji));
    };
    QPointer<FloatingChatBox> self(this);
    QCoro::Task<> picking =
        showChatReactionPicker(this, current, pick, chatMenuPosition(this, globalAnchor));
    co_await std::move(picking);
    // The picker may close after the box is gone or minimised, and then there is no visible field
    // to focus.
    if (!self || self->m_closed || self->m_preference.minimised)
        co_return;
    focusAfterFrame(m_field);
}

// ---- Sending --------------------------------------------------------------------------------

void FloatingChatBox::send()
{
    // Text made only of spaces or line breaks counts as empty. m_sending lets one message go at a
    // time, which also covers Enter, since disabling the button doesn't stop the field's signal.
    const QString text = m_field->toPlainText().trimmed();
    if (text.isEmpty() || m_sending || !m_inputs.binding)
        return;
    // The reply and the context are fixed at this moment, so changing either while the send is
    // under way affects only the next message.
    const std::optional<ChatMessagePtr> reply = activeReply();
    m_sending = true;
    m_noticeText.reset();
    const std::optional<ChatContextRef> context =
        m_contextOn ? std::optional<ChatContextRef>(m_inputs.contextRef) : std::nullopt;
    rebuild();
    home_tasks::detach(sendNow(text, context,
                               reply ? std::optional<QString>((*reply)->id) : std::nullopt,
                               m_generation),
                       "sending from a floating chat");
}

QCoro::Task<> FloatingChatBox::sendNow(QString text, std::optional<ChatContextRef> context,
                                       std::optional<QString> replyId, int generation)
{
    // send has already checked that there is a binding. The local copy keeps it alive across the
    // wait, whatever happens to the box.
    const std::shared_ptr<FloatingChatBinding> binding = m_inputs.binding;
    QPointer<FloatingChatBox> self(this);
    // No value means the send succeeded; a text means it failed and says why.
    std::optional<QString> error;
    try {
        QCoro::Task<std::optional<QString>> sending =
            replyId ? binding->sendReply(text, context, *replyId) : binding->send(text, context);
        error = co_await std::move(sending);
    } catch (...) {
        ignoreFailure("sending from a floating chat");
        error = kNotConfirmed;
    }
    // restoreDraft raises the generation. If a send starts at generation 3 and the box then moves
    // to another bot, the counter is 4 and the late result is dropped, so it can't clear the other
    // draft or show its error there.
    if (!self || self->m_closed || self->m_generation != generation)
        co_return;
    m_sending = false;
    m_noticeText = error;
    // Clears only what was actually sent. If "hi" went out and the field now says "hi there", the
    // text and the reply both stay. After an error they stay as well, ready for another try.
    if (!error && m_field->toPlainText().trimmed() == text) {
        m_restoringDraft = true; // the clear below is saved once, after the reply goes too
        m_field->clear();
        m_restoringDraft = false;
        m_replyTo.reset();
    }
    saveDraft();
    rebuild();
}

// ---- Drafts ---------------------------------------------------------------------------------

void FloatingChatBox::restoreDraft()
{
    // Cuts the new draft off from any send still running, which is why the sending flag can be
    // reset here without waiting for it.
    ++m_generation;
    m_sending = false;
    m_draftBlocked = false;
    const std::shared_ptr<FloatingChatBinding> &binding = m_inputs.binding;
    // The store and key are remembered apart from m_inputs, so saves keep going to the place this
    // draft was read from until the next restore. Without a bot the key is empty and nothing is
    // stored.
    m_draftStore = binding ? binding->recoveryStore : nullptr;
    m_draftKey = binding && binding->bot
                     ? fc::floatingDraftKey(binding->bot->id, m_inputs.surface, m_inputs.contextRef)
                     : QString();
    // Filling the field emits textChanged, which is connected to saveDraft; the flag stops the
    // loaded text from being written straight back, before the context and reply are set.
    m_restoringDraft = true;
    const Json record = m_draftStore && !m_draftKey.isEmpty() ? m_draftStore->draft(m_draftKey)
                                                              : Json(nullptr);
    const std::optional<fc::FloatingDraft> draft = fc::readFloatingDraft(record);
    if (draft) {
        m_field->setPlainText(draft->text);
        m_field->moveCursor(QTextCursor::End);
        m_contextOn = draft->contextOn;
        // Makes an owned copy of the stored message, so the reply can be shown even when the
        // conversation doesn't hold that message. activeReply swaps in the live one if it finds
        // it.
        m_replyTo = draft->reply
                        ? std::optional<ChatMessagePtr>(std::make_shared<const ChatMessage>(*draft->reply))
                        : std::nullopt;
    } else {
        // An unreadable record blocks saving until the next restore, so that typing into the
        // emptied field doesn't overwrite what is stored.
        m_draftBlocked = true;
        m_field->clear();
        m_contextOn = true;
        m_replyTo.reset();
        m_noticeText = kDraftNotRestored;
    }
    m_restoringDraft = false;
}

void FloatingChatBox::saveDraft()
{
    // Every caller may call this freely; these tests decide whether there is somewhere to write
    // and whether writing is allowed at the moment.
    if (m_restoringDraft || m_draftBlocked || !m_draftStore || m_draftKey.isEmpty())
        return;
    fc::FloatingDraft draft;
    // The text is stored untrimmed, exactly as typed, and an empty field is written too, which
    // replaces the earlier text after a send.
    draft.text = m_field->toPlainText();
    if (m_replyTo)
        draft.reply = **m_replyTo;
    draft.contextOn = m_contextOn;
    home_tasks::detach(writeDraft(m_draftStore, m_draftKey, fc::floatingDraftRecord(draft)),
                       "keeping a floating chat draft");
}

QCoro::Task<> FloatingChatBox::writeDraft(std::shared_ptr<ChatRecoveryStore> store, QString key,
                                          Json record)
{
    // Store, key and record are taken by value, so the write doesn't depend on the box. The box is
    // needed only to report a failure.
    QPointer<FloatingChatBox> self(this);
    try {
        QCoro::Task<> writing = store->putDraft(key, std::move(record));
        co_await std::move(writing);
    } catch (...) {
        ignoreFailure("keeping a floating chat draft");
        // The notice appears only if the box still shows the draft that failed; after a switch to
        // another bot or store it would be about the wrong text.
        if (self && !self->m_closed && self->m_draftKey == key && self->m_draftStore == store) {
            self->m_noticeText = kDraftNotSaved;
            self->rebuild();
        }
    }
}

// ---- Visibility, read marks, placement ------------------------------------------------------

void FloatingChatBox::setVisibleToBinding(bool visible)
{
    // The binding hears only real changes, so repeated calls with the same value are harmless.
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (m_inputs.binding)
        m_inputs.binding->setVisible(visible);
    if (visible)
        scheduleMarkRead();
}

void FloatingChatBox::scheduleMarkRead()
{
    const ConversationPtr conversation =
        m_inputs.binding ? m_inputs.binding->conversation() : nullptr;
    // Nothing is scheduled when there is nothing unread. The flag folds several changes within one
    // turn of the event loop into a single markRead.
    if (!conversation || conversation->unreadMessageIds.isEmpty() || m_markReadScheduled)
        return;
    m_markReadScheduled = true;
    QPointer<FloatingChatBox> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_markReadScheduled = false;
        // Checked again when the callback runs: if the box was minimised in the meantime, the
        // messages stay unread.
        if (!self->m_closed && !self->m_preference.minimised && self->m_inputs.binding)
            self->m_inputs.binding->markRead();
    });
}

void FloatingChatBox::conversationChanged()
{
    // While the box is open, each new reply counts as seen at once. While it is minimised the seen
    // id stays put, and that difference is what lights the dot in rebuild.
    if (!m_preference.minimised) {
        m_seenAssistantId = latestAssistantId();
        scheduleMarkRead();
    }
    rebuild();
}

void FloatingChatBox::save()
{
    // Cleared even when the preference can't be stored, so the destructor doesn't try again.
    m_positionDirty = false;
    if (m_preference.isStorable())
        home_tasks::detach(savePlacement(m_preference), "keeping a floating chat's place");
}

QCoro::Task<> FloatingChatBox::savePlacement(FloatingChatPreference preference)
{
    // Everything needed from the box is read before the wait and nothing after it, so this can
    // also be started from the destructor.
    const std::shared_ptr<FloatingChatBinding> binding = m_inputs.binding;
    if (!binding || !binding->store)
        co_return;
    try {
        QCoro::Task<> saving =
            binding->store->setFloatingChatPreference(m_inputs.surface, preference);
        co_await std::move(saving);
    } catch (...) {
        ignoreFailure("keeping a floating chat's place");
    }
}

void FloatingChatBox::minimise(bool returnFocusAfter)
{
    if (m_preference.minimised)
        return;
    // Both focus questions are asked before rebuild hides the panel, because Qt takes the focus
    // away from a widget that is hidden.
    const bool focusInside = hasFocus();
    const bool buttonFocused = !returnFocusAfter && m_minimise->hasFocus();
    m_preference.minimised = true;
    m_seenAssistantId = latestAssistantId();
    setVisibleToBinding(false);
    save();
    rebuild();
    // Someone who used the minimise button lands on the round button and can open the chat again
    // from there. Escape, or focus elsewhere in the panel, gives the focus back to the surface. If
    // the box had no focus, none is moved.
    if (buttonFocused)
        focusAfterFrame(m_button);
    else if (returnFocusAfter || focusInside)
        returnFocus();
}

void FloatingChatBox::expand()
{
    if (!m_preference.minimised)
        return;
    const bool buttonFocused = m_button->hasFocus();
    m_preference.minimised = false;
    // Marks the latest reply as seen before rebuild, so the dot goes out. The minimised flag is
    // already off by now, which the scheduled markRead depends on.
    m_seenAssistantId = latestAssistantId();
    setVisibleToBinding(true);
    save();
    rebuild();
    if (buttonFocused)
        focusAfterFrame(m_field);
}

void FloatingChatBox::focusAfterFrame(QWidget *widget)
{
    QPointer<QWidget> target(widget);
    QPointer<FloatingChatBox> self(this);
    // Waits for the event loop so that showing and hiding has been done. Both pointers are
    // guarded, and a target that was hidden again in the meantime is left alone.
    QTimer::singleShot(0, this, [self, target] {
        if (self && !self->m_closed && target && target->isVisible())
            target->setFocus(Qt::OtherFocusReason);
    });
}

void FloatingChatBox::returnFocus()
{
    // The focus is cleared first, so the callback starts from a state where the box no longer
    // holds it. Without a callback the focus is simply dropped.
    if (QWidget *focus = QApplication::focusWidget(); focus && isInside(focus, this))
        focus->clearFocus();
    if (m_inputs.onReturnFocus)
        m_inputs.onReturnFocus();
}

void FloatingChatBox::drag(QPoint delta)
{
    // Moving right or down brings the box closer to the edges that insets are measured from, so
    // the delta is subtracted. With insets of 30 and 40, a move by (10, 5) gives 20 and 35 before
    // clamping. The upper limits keep minInset free at the left and top.
    const QSize viewport = size();
    const QSize box = fc::floatingChatBoxSize(viewport, m_preference.minimised);
    const QPointF insets = fc::floatingChatInsets(m_preference, viewport, box);
    m_preference.right =
        fc::clampFloatingInset(insets.x() - delta.x(), viewport.width() - box.width() - fc::minInset);
    m_preference.bottom = fc::clampFloatingInset(insets.y() - delta.y(),
                                                 viewport.height() - box.height() - fc::minInset);
    // Marks a place that has not been stored yet. It is saved once on release rather than on every
    // move.
    m_positionDirty = true;
    placeBox();
}

// ---- Events ---------------------------------------------------------------------------------

bool FloatingChatBox::dragStep(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // Global positions are needed because the header moves along with the drag, so local ones
    // would shift under the pointer.
    const QPoint at = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        m_dragFrom = at;
        m_header->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    // Moves and releases without a left press before them are left to normal handling.
    if (!m_dragFrom)
        return false;
    if (type == QEvent::MouseMove) {
        drag(at - *m_dragFrom);
        // Each move covers just the distance since the last one, so drag always works from the
        // current place.
        m_dragFrom = at;
    } else if (type == QEvent::MouseButtonRelease) {
        m_dragFrom.reset();
        m_header->setCursor(Qt::OpenHandCursor);
        save();
    }
    return true;
}

bool FloatingChatBox::eventFilter(QObject *watched, QEvent *event)
{
    // The layer doesn't sit in a layout, so it has to copy the surface's new size itself; that in
    // turn triggers resizeEvent and placeBox.
    if (watched == m_surface && event->type() == QEvent::Resize)
        setGeometry(m_surface->rect());
    if (watched == m_header && dragStep(event))
        return true;
    // A press on the surface outside the box gives the focus back. The event is not consumed, so
    // the widget that was clicked still gets it. The type test comes before the cast because the
    // application filter also sees objects that are not widgets.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() && hasFocus()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (m_surface && widget != this && isInside(widget, m_surface) && !isInside(widget, this))
            returnFocus();
    }
    return QWidget::eventFilter(watched, event);
}

bool FloatingChatBox::event(QEvent *event)
{
    // Shortcuts of the surface never take the box's keys, the composer's editing keys included.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting makes Qt deliver the key as an ordinary key press instead of matching it
        // against shortcuts. Children that don't accept it pass it up to here.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void FloatingChatBox::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    QWidget *focus = QApplication::focusWidget();
    if (key == Qt::Key_Escape) {
        if (!event->isAutoRepeat()) {
            // Escape undoes one thing at a time: the first press cancels a reply, the next
            // minimises the chat, and on the round button it hands back the focus. Repeats from a
            // held key are ignored, so one long press can't run through all the steps.
            if (!m_preference.minimised && m_replyTo)
                cancelReply();
            else if (m_preference.minimised)
                returnFocus();
            else
                minimise(true);
        }
    } else if ((isEnter(key) || key == Qt::Key_Space) && focus && focus != m_field) {
        // Enter and Space press the focused button when it has not dealt with the key itself. The
        // field is left out because Enter has its own meaning there.
        if (!event->isAutoRepeat())
            if (auto *button = qobject_cast<QAbstractButton *>(focus); button && button->isEnabled())
                button->click();
    }
    // Every key stops here; none reaches the surface's handlers.
    event->accept();
}

void FloatingChatBox::keyReleaseEvent(QKeyEvent *event)
{
    // Releases stop here like presses do, so the surface never sees half of a key stroke.
    event->accept();
}

bool FloatingChatBox::focusNextPrevChild(bool next)
{
    // Tab cycles within the box and never leaves it. The chain is collected afresh each time,
    // since the bars and the list come and go.
    QList<QWidget *> chain;
    QWidget *root = m_preference.minimised ? static_cast<QWidget *>(m_button) : m_panel;
    if (root->focusPolicy() & Qt::TabFocus)
        chain.append(root);
    for (QWidget *child : root->findChildren<QWidget *>())
        if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(this) &&
            child->isEnabled())
            chain.append(child);
    // Reporting true even with nothing to focus keeps Qt from looking for the next widget outside
    // the box.
    if (chain.isEmpty())
        return true;
    // Visual order: top to bottom, then left to right.
    std::stable_sort(chain.begin(), chain.end(), [this](QWidget *a, QWidget *b) {
        // Positions are mapped to the layer because the widgets have different parents and their
        // own coordinates can't be compared.
        const QPoint pa = a->mapTo(this, QPoint(0, 0));
        const QPoint pb = b->mapTo(this, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype count = chain.size();
    // Going back adds count - 1 rather than subtracting 1, which keeps the index from going
    // negative: from 0 of 4, (0 + 3) % 4 = 3. When the focus is outside the chain, Tab starts at
    // the first widget and Shift+Tab at the last.
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

// ---- Factories ------------------------------------------------------------------------------

void installFloatingChatLayer()
{
    // Fills the hook through which the viewer makes its chat, so this has to run before a viewer
    // asks for one. The new box belongs to the parent widget; a request without a binding gets
    // none.
    viewerFloatingChatLayer() = [](QWidget *parent, ViewerFloatingChatRequest request) -> QWidget * {
        if (!request.binding)
            return nullptr;
        return new FloatingChatBox({std::move(request.binding), request.surface,
                                    std::move(request.context), std::move(request.returnFocus)},
                                   parent);
    };
}

FloatingChatBox *makeComputerFloatingChat(QWidget *surface,
                                          std::shared_ptr<FloatingChatBinding> binding,
                                          std::function<void()> onReturnFocus)
{
    if (!binding)
        return nullptr;
    // The surface kind and the context are fixed here, and both go into the draft key, so this
    // chat's draft is kept under a key made for the computer surface. The surface widget owns the
    // box.
    return new FloatingChatBox({std::move(binding), FloatingChatSurface::computer,
                                ChatContextRef::computer(), std::move(onReturnFocus)},
                               surface);
}

} // namespace orvo
