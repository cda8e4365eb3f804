/*
 * Shows a bot's teammate messages and delegated tasks, or only the messages between two bots in
 * exchange mode, and loads them page by page. The first show starts load(), which awaits the
 * loader, merges each page through applyPage() and lets refresh() bring the widgets in line with
 * the members. Buttons start further loads through startLoad(), and m_loading lets one run at a
 * time. m_generation marks which load may still change the view, so a result that arrives after
 * the session ended is dropped. showPeerExchange() wraps the view in a popup and waits until it is
 * closed.
 */
#include "ui/peer_activity/peer_activity_dialog.h"

#include "core/ignored_failure.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "ui/chat/details/details_parts.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/text_label.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/peer_activity/peer_activity_texts.h"
#include "ui/widgets/bot_avatar.h"

#include <QCoro/QCoroSignal>

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

namespace texts = peer_activity_texts;

constexpr int kPeerContentWidth = 650;
constexpr int kPeerContentHeight = 510;
// The most pages one load reads while it looks for the focused message; a load that is not looking
// for one reads a single page.
constexpr int kPeerSeekPages = 12;
constexpr int kPeerAvatarSize = 34;
const QString kPeerLoadFailed = QStringLiteral("Could not load teammate activity.");

// Appends the incoming records whose id is not in the list yet, in their order. With a and b in
// the target, incoming b, c, c leaves a, b, c. A record already held wins over an incoming one
// with the same id, so its newer fields are not taken over. The target never shrinks or reorders
// here, which the rebuild methods rely on when they add tiles only at the end.
template <typename Record>
void appendUniqueRecords(QList<Record> &target, const QList<Record> &incoming)
{
    QSet<QString> seen;
    seen.reserve(target.size() + incoming.size());
    for (const Record &record : std::as_const(target))
        seen.insert(record.id);
    for (const Record &record : incoming) {
        if (seen.contains(record.id))
            continue;
        seen.insert(record.id);
        target.append(record);
    }
}

QLabel *centredGrey(const QString &text, QWidget *parent, const char *key)
{
    QLabel *label =
        design::textLabel(text, design::TextRole::bodyMedium, parent, key, design::Role::muted);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel *selectableText(const QString &text, QWidget *parent, std::optional<design::Role> color)
{
    QLabel *label = design::textLabel(text, design::TextRole::bodyMedium, parent, nullptr, color);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Keyboard selection needs focus, which a QLabel does not take by itself; StrongFocus lets
    // both Tab and a click give it.
    label->setFocusPolicy(Qt::StrongFocus);
    return label;
}

QLabel *caption(const QString &text, QWidget *parent, design::Role color)
{
    return design::textLabel(text, design::TextRole::labelSmall, parent, nullptr, color);
}

QLabel *statusPill(const QString &text, bool warning, QWidget *parent)
{
    const design::Role role = warning ? design::Role::waitingForUser : design::Role::accent;
    auto *pill = new QLabel(text, parent);
    design::applyTextStyle(pill, design::TextRole::labelSmall);
    pill->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; "
                                       "padding: 2px 8px; }")
                            .arg(design::cssColor(role), design::cssColor(role, 0.12)));
    return pill;
}

// Returns the scroll area and hands the layout of its body back through `column`, which must not
// be null. The body gets its layout before setWidget(), as QScrollArea requires for it to show
// properly, and then belongs to the scroll area.
QWidget *scrolledColumn(QWidget *parent, QVBoxLayout **column)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget(scroll);
    *column = new QVBoxLayout(body);
    (*column)->setContentsMargins(0, 8, 8, 8);
    (*column)->setSpacing(8);
    scroll->setWidget(body);
    return scroll;
}

// Removes every tile of a list; gives the count now built, none.
int clearTiles(QVBoxLayout *tiles)
{
    // takeAt() only takes the item out of the layout and leaves the widget alive under its parent,
    // so both are deleted here. The labels inside a tile go with it as its children.
    while (QLayoutItem *item = tiles->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    return 0;
}

QPushButton *historyButton(const QString &text, QWidget *parent, const QString &key)
{
    return chat_details::textButton(text, QStringLiteral("history"), parent, key);
}

} // namespace

PeerActivityDialog::PeerActivityDialog(PeerActivityInputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("peer-activity"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(m_inputs.embedded ? 0 : 20, m_inputs.embedded ? 0 : 16,
                               m_inputs.embedded ? 0 : 20, m_inputs.embedded ? 0 : 12);
    m_refresh =
        chat_details::iconButton(QStringLiteral("refresh"), QStringLiteral("Refresh activity"),
                                 this, QStringLiteral("peer-activity-refresh"));
    connect(m_refresh, &QToolButton::clicked, this, [this] { startLoad(true); });
    const QString botName = m_inputs.bot ? m_inputs.bot->name : QString();
    if (!m_inputs.embedded) {
        auto *title = new QHBoxLayout;
        if (m_inputs.bot) {
            auto *avatar = new BotAvatar(this);
            avatar->setInputs({*m_inputs.bot, kPeerAvatarSize});
            title->addWidget(avatar);
        }
        auto *names = new QVBoxLayout;
        names->addWidget(design::textLabel(exchangeMode() ? QStringLiteral("Message exchange")
                                                          : QStringLiteral("Teammate activity"),
                                           design::TextRole::dialogTitle, this,
                                           "peer-activity-title"));
        // The peer is shown by its name, else by its id, else by nothing.
        const QString peerName = m_inputs.peerBotName.value_or(m_inputs.peerBotId.value_or(""));
        names->addWidget(design::textLabel(
            exchangeMode() ? botName + QStringLiteral("  ↔  ") + peerName : botName,
            design::TextRole::bodySmall, this, "peer-activity-subtitle", design::Role::muted));
        title->addLayout(names, 1);
        title->addWidget(m_refresh, 0, Qt::AlignTop);
        column->addLayout(title);
    } else {
        auto *top = new QHBoxLayout;
        top->addStretch(1);
        top->addWidget(m_refresh);
        column->addLayout(top);
    }

    // Exchange mode has neither tabs nor a hand-offs page, so the code below that touches them
    // checks the mode or the pointer first.
    if (exchangeMode()) {
        column->addWidget(caption(QStringLiteral("PERSISTED MESSAGES · CHRONOLOGICAL"), this,
                                  design::Role::muted));
    } else {
        m_tabs = new QTabBar(this);
        m_tabs->setObjectName(QStringLiteral("peer-activity-tabs"));
        m_tabs->addTab(QStringLiteral("Delegated tasks"));
        m_tabs->addTab(QStringLiteral("Messages"));
        m_tabs->setAccessibleName(QStringLiteral("Teammate activity"));
        m_tabs->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(m_tabs);
    }

    m_errorRow = new QWidget(this);
    m_errorRow->setObjectName(QStringLiteral("peer-activity-error"));
    auto *errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(0, 4, 0, 4);
    auto *errorIcon = new QLabel(m_errorRow);
    errorIcon->setPixmap(
        design::icon(u"error_outline", design::color(design::Role::softError), 18).pixmap(18));
    errorLine->addWidget(errorIcon);
    m_errorText = design::textLabel(QString(), design::TextRole::bodyMedium, m_errorRow,
                                    "peer-activity-error-text", design::Role::softError);
    errorLine->addWidget(m_errorText, 1);
    m_retry = chat_details::textButton(QStringLiteral("Retry"), QString(), m_errorRow,
                                       QStringLiteral("peer-activity-retry"));
    errorLine->addWidget(m_retry);
    // The load that failed is repeated as it was, a refresh included, so that a failed first
    // refresh is not left with a button that starts nothing.
    connect(m_retry, &QPushButton::clicked, this,
            [this] { startLoad(m_retry->property("refresh").toBool()); });
    column->addWidget(m_errorRow);

    m_ended = design::textLabel(
        QStringLiteral("Your Orvo session ended. Sign in again to view activity."),
        design::TextRole::bodyMedium, this, "peer-activity-session-ended", design::Role::muted);
    column->addWidget(m_ended);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("peer-activity-progress"));
    // An equal minimum and maximum makes the bar a busy indicator; how many pages a load will read
    // is not known beforehand.
    m_progress->setRange(0, 0);
    m_progress->setFixedHeight(2);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(QStringLiteral("Loading teammate activity"));
    column->addWidget(m_progress);

    // Messages.
    auto *messagesPage = new QWidget(this);
    auto *messagesColumn = new QVBoxLayout(messagesPage);
    messagesColumn->setContentsMargins(0, 0, 0, 0);
    m_messagesEmpty =
        centredGrey(exchangeMode() ? QStringLiteral("No messages in this exchange yet.")
                                   : QStringLiteral("No teammate messages yet."),
                    messagesPage, "peer-activity-messages-empty");
    messagesColumn->addWidget(m_messagesEmpty, 1);
    QVBoxLayout *messagesList = nullptr;
    QWidget *messagesScroll = scrolledColumn(messagesPage, &messagesList);
    messagesScroll->setObjectName(QStringLiteral("peer-activity-messages"));
    messagesColumn->addWidget(messagesScroll, 1);
    m_farther = design::textLabel(
        QStringLiteral(
            "The linked message is farther back in history. Continue loading to find it."),
        design::TextRole::bodySmall, messagesPage, "peer-activity-farther",
        design::Role::waitingForUser);
    messagesList->addWidget(m_farther);
    // The tiles have a layout of their own, so that clearing or appending them leaves the hint
    // above and the button and loading text below in place.
    m_messageTiles = new QVBoxLayout;
    m_messageTiles->setSpacing(8);
    messagesList->addLayout(m_messageTiles);
    m_moreMessages = historyButton(exchangeMode() ? QStringLiteral("Load later messages")
                                                  : QStringLiteral("Load newer messages"),
                                   messagesPage, QStringLiteral("peer-activity-load-messages"));
    messagesList->addWidget(m_moreMessages, 0, Qt::AlignHCenter);
    m_messagesLoading = centredGrey(QStringLiteral("Loading teammate messages…"), messagesPage,
                                    "peer-activity-messages-loading");
    messagesList->addWidget(m_messagesLoading);
    messagesList->addStretch(1);
    connect(m_moreMessages, &QPushButton::clicked, this, [this] { startLoad(false); });

    // Hand-offs.
    QWidget *handoffsPage = nullptr;
    // The hand-off widgets are created only outside exchange mode, which is why refresh() calls
    // rebuildHandoffs() under the same condition.
    if (!exchangeMode()) {
        handoffsPage = new QWidget(this);
        auto *handoffsColumn = new QVBoxLayout(handoffsPage);
        handoffsColumn->setContentsMargins(0, 0, 0, 0);
        m_handoffsEmpty = centredGrey(QStringLiteral("No delegated tasks yet."), handoffsPage,
                                      "peer-activity-handoffs-empty");
        handoffsColumn->addWidget(m_handoffsEmpty, 1);
        QVBoxLayout *handoffsList = nullptr;
        QWidget *handoffsScroll = scrolledColumn(handoffsPage, &handoffsList);
        handoffsScroll->setObjectName(QStringLiteral("peer-activity-handoffs"));
        handoffsColumn->addWidget(handoffsScroll, 1);
        m_handoffTiles = new QVBoxLayout;
        m_handoffTiles->setSpacing(8);
        handoffsList->addLayout(m_handoffTiles);
        m_moreHandoffs = historyButton(QStringLiteral("Load newer tasks"), handoffsPage,
                                       QStringLiteral("peer-activity-load-handoffs"));
        handoffsList->addWidget(m_moreHandoffs, 0, Qt::AlignHCenter);
        m_handoffsLoading = centredGrey(QStringLiteral("Loading delegated tasks…"), handoffsPage,
                                        "peer-activity-handoffs-loading");
        handoffsList->addWidget(m_handoffsLoading);
        handoffsList->addStretch(1);
        // Both \"load newer\" buttons start the same load, because one page carries messages and
        // hand-offs together and moves both lists on.
        connect(m_moreHandoffs, &QPushButton::clicked, this, [this] { startLoad(false); });
    }

    m_pages = new QStackedWidget(this);
    // The order must follow the tabs, whose index is passed straight to the stack: hand-offs at 0,
    // messages at 1. In exchange mode the messages page is alone at 0.
    if (handoffsPage)
        m_pages->addWidget(handoffsPage);
    m_pages->addWidget(messagesPage);
    column->addWidget(m_pages, 1);
    if (m_tabs)
        connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);

    if (!m_inputs.embedded) {
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        auto *done = new QPushButton(QStringLiteral("Done"), this);
        done->setObjectName(QStringLiteral("peer-activity-done"));
        design::setVariant(done, design::Variant::filledButton);
        connect(done, &QPushButton::clicked, this, &PeerActivityDialog::doneRequested);
        actions->addWidget(done);
        column->addLayout(actions);
        setMinimumSize(kPeerContentWidth, kPeerContentHeight);
    }
    // Sets the visibility and enabled state of the rows built above, before anything has been
    // loaded.
    refresh();
}

// Takes back the callback that showEvent() gave to the registry. m_untrack is empty when the view
// was never shown or has no registry, hence the check.
PeerActivityDialog::~PeerActivityDialog()
{
    ++m_generation;
    if (m_untrack)
        m_untrack();
}

void PeerActivityDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show registers and loads. Hiding the view and showing it again keeps the
    // records it has and does not register a second callback.
    if (m_started)
        return;
    m_started = true;
    if (m_inputs.registry) {
        // The callback holds a guarded pointer, not `this`, so a call that comes after the view is
        // gone does nothing. It is registered before the load starts, so that a session ending
        // during the first load is noticed.
        QPointer<PeerActivityDialog> self(this);
        m_untrack = m_inputs.registry->track([self] {
            if (self)
                self->onSessionEnded();
        });
    }
    startLoad(false);
}

// A view without a registry counts as open. Once m_sessionEnded is set, nothing here clears it, so
// the view stays unusable from then on.
bool PeerActivityDialog::canUse() const
{
    return !m_sessionEnded && (!m_inputs.registry || !m_inputs.registry->isClosed());
}

// Tells whether the load that was given `generation` may still touch the view. If a load started
// as generation 3 and the session then ended, the counter is 4 and the result of 3 is dropped.
bool PeerActivityDialog::isCurrent(int generation) const
{
    return canUse() && generation == m_generation;
}

// In exchange mode a message counts when it went between the two bots, in either direction;
// otherwise every message counts. peerBotId is dereferenced unchecked, so exchangeMode() must be
// true only when it is set.
bool PeerActivityDialog::matchesExchange(const PeerMessageRecord &message) const
{
    if (!exchangeMode())
        return true;
    const QString bot = m_inputs.bot ? m_inputs.bot->id : QString();
    const QString &peer = *m_inputs.peerBotId;
    return (message.senderBotId == bot && message.recipientBotId == peer) ||
           (message.senderBotId == peer && message.recipientBotId == bot);
}

// `focus` must already be in lower case, since only the record's id is lowered here. A message
// outside the exchange does not count as found even when its id matches, because it gets no tile.
bool PeerActivityDialog::containsFocusedMessage(const QString &focus) const
{
    return std::any_of(m_messages.cbegin(), m_messages.cend(),
                       [&](const PeerMessageRecord &message) {
                           return message.id.toLower() == focus && matchesExchange(message);
                       });
}

// Starts a load without waiting for it. Callers need no check of their own: load() returns at once
// when another load is running or the view cannot be used.
void PeerActivityDialog::startLoad(bool refresh)
{
    home_tasks::detach(load(refresh), "loading teammate activity");
}

QCoro::Task<> PeerActivityDialog::load(bool refresh)
{
    if (m_loading || !canUse() || !m_inputs.loader || !m_inputs.bot)
        co_return;
    // With both cursors empty after a load there is nothing newer to fetch, so a plain load ends
    // here. A refresh goes on, because it reads from the start again.
    if (!refresh && m_loaded && !m_messageCursor && !m_handoffCursor)
        co_return;
    // Each list continues after the seq of its last record, so with a last message of seq 40 the
    // loader is asked for what follows 40. A refresh or an empty list starts from 0. The old
    // records stay in place until the first new page arrives, so a refresh that fails at once does
    // not empty the view.
    std::int64_t afterMessage = refresh || m_messages.isEmpty() ? 0 : m_messages.last().seq;
    std::int64_t afterHandoff = refresh || m_handoffs.isEmpty() ? 0 : m_handoffs.last().seq;
    const int generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    if (refresh)
        m_linkedFarther = false;
    // The parameter `refresh` hides the method of that name, so the call needs `this->`.
    this->refresh();

    const std::optional<QString> focus = m_inputs.focusedMessageId
                                             ? std::optional(m_inputs.focusedMessageId->toLower())
                                             : std::nullopt;
    const bool alreadyFound = focus && !refresh && containsFocusedMessage(*focus);
    // A refresh seeks even when the focused message is already in the list, because its first page
    // replaces the list. A plain load seeks only while the message has not been found; afterwards
    // it reads one page like any other.
    const bool seeking = focus && (refresh || !alreadyFound);
    const int limit = seeking ? kPeerSeekPages : 1;
    const QString botId = m_inputs.bot->id;
    // The loader and the bot id are copied into the coroutine, and the view is watched through a
    // guarded pointer, because the view can be destroyed while a page is awaited.
    const PeerActivityLoader loader = m_inputs.loader;
    QPointer<PeerActivityDialog> self(this);
    int pages = 0;
    bool found = !focus || alreadyFound;
    try {
        // The first page is read in any case, further ones only while seeking. With the focused
        // message on the third page, the loop reads three pages and stops; without a focus it
        // reads one.
        while (pages < limit && (pages == 0 || (seeking && !found))) {
            QCoro::Task<PeerActivitySnapshot> loading = loader(botId, afterMessage, afterHandoff);
            const PeerActivitySnapshot snapshot = co_await std::move(loading);
            ++pages;
            // After the wait the view may be gone or its session ended. `self` is tested first,
            // since isCurrent() reads members.
            if (!self || !isCurrent(generation))
                co_return;
            // Only the first page of a refresh replaces the lists; the pages after it are
            // appended, or each would wipe the one before.
            applyPage(snapshot, refresh && pages == 1);
            found = !focus || containsFocusedMessage(*focus);
            if (found)
                break;
            // Nothing further to read. An empty page would also leave afterMessage where it was,
            // and the next round would ask for the same page again.
            if (!snapshot.messages.truncated || snapshot.messages.records.isEmpty())
                break;
            afterMessage = m_messages.isEmpty() ? 0 : m_messages.last().seq;
            if (!m_handoffs.isEmpty())
                afterHandoff = m_handoffs.last().seq;
        }
        // The hint is set when the page limit ended the search and a cursor is left to go on from,
        // not when the history ran out.
        if (seeking && !found && pages >= limit && m_messageCursor && isCurrent(generation))
            m_linkedFarther = true;
    } catch (...) {
        if (!self)
            co_return;
        // Pages applied before the failure stay in the lists. The kind of load is kept on the
        // Retry button, whose handler reads it back to repeat the same one.
        if (isCurrent(generation)) {
            m_error = failureMessage(std::current_exception(), kPeerLoadFailed);
            m_retry->setProperty("refresh", refresh);
        } else {
            ignoreFailure("loading teammate activity that was no longer shown");
        }
    }
    // Success and failure both come through here. Only a load that is still current may clear
    // m_loading and update the widgets.
    if (!self || !isCurrent(generation))
        co_return;
    m_loading = false;
    this->refresh();
}

// Merges one page into the lists and shows it at once, so that a search over several pages fills
// the view as it goes, with m_loading still set.
void PeerActivityDialog::applyPage(const PeerActivitySnapshot &snapshot, bool firstOfRefresh)
{
    if (firstOfRefresh) {
        m_messages.clear();
        m_handoffs.clear();
        // The built counts no longer fit the new lists; this makes the next refresh() delete the
        // old tiles and build from index 0.
        m_listsReplaced = true;
    }
    appendUniqueRecords(m_messages, snapshot.messages.records);
    appendUniqueRecords(m_handoffs, snapshot.handoffs.records);
    // An empty page leaves the cursor as it was. The first page of a refresh sets it in any case,
    // even to none, because the old cursor belonged to the lists just cleared.
    if (!snapshot.messages.records.isEmpty() || firstOfRefresh)
        m_messageCursor = snapshot.messages.nextCursor;
    if (!snapshot.handoffs.records.isEmpty() || firstOfRefresh)
        m_handoffCursor = snapshot.handoffs.nextCursor;
    m_loaded = true;
    refresh();
}

// Empties the view and bars further loads. m_loading is cleared here because a load still waiting
// will find its generation outdated and return without doing so; the counter must therefore be
// raised too.
void PeerActivityDialog::onSessionEnded()
{
    m_sessionEnded = true;
    m_loading = false;
    m_messages.clear();
    m_handoffs.clear();
    m_listsReplaced = true;
    m_messageCursor.reset();
    m_handoffCursor.reset();
    ++m_generation;
    refresh();
}

// Brings the widgets in line with the members and starts no load, so it can be called after any
// change of state.
void PeerActivityDialog::refresh()
{
    const bool usable = canUse();
    m_refresh->setEnabled(!m_loading && usable);
    m_errorRow->setVisible(bool(m_error));
    m_errorText->setText(m_error.value_or(QString()));
    m_retry->setEnabled(!m_loading);
    m_ended->setVisible(m_sessionEnded);
    m_progress->setVisible(m_loading);
    rebuildMessages();
    if (!exchangeMode())
        rebuildHandoffs();
    // Cleared only after both rebuilds, since each of them reads it to decide whether its tiles
    // must go.
    m_listsReplaced = false;
}

// Adds tiles only for the records that came since the last call, so the tiles already shown keep
// their text selection and focus. This holds only as long as records are added at the end; any
// other change must set m_listsReplaced.
void PeerActivityDialog::rebuildMessages()
{
    if (m_listsReplaced)
        m_builtMessages = clearTiles(m_messageTiles);
    int visible = 0;
    for (int i = 0; i < m_messages.size(); ++i) {
        if (!matchesExchange(m_messages[i]))
            continue;
        ++visible;
        if (i >= m_builtMessages)
            m_messageTiles->addWidget(messageTile(m_messages[i]));
    }
    // Counts records gone through, not tiles made. With 5 records of which 3 match the exchange
    // this becomes 5, and when 3 more arrive only indexes 5 to 7 are looked at for new tiles.
    m_builtMessages = int(m_messages.size());
    // \"Empty\" is claimed only after a page has been applied and no load is running. It goes by
    // matching messages, so an exchange can be empty although records were loaded.
    const bool empty = visible == 0 && m_loaded && !m_loading;
    m_messagesEmpty->setVisible(empty);
    // The scroll area is a sibling of the empty text and is looked up by object name, so that name
    // must stay the same as in the constructor.
    m_messagesEmpty->parentWidget()
        ->findChild<QWidget *>(QStringLiteral("peer-activity-messages"))
        ->setVisible(!empty);
    m_farther->setVisible(m_linkedFarther);
    // Outside exchange mode a cursor left in either list is enough, because the button loads both.
    // An exchange shows no hand-offs, so their cursor alone does not offer the button.
    const bool more = exchangeMode() ? bool(m_messageCursor) : (m_messageCursor || m_handoffCursor);
    m_moreMessages->setVisible(more);
    m_moreMessages->setEnabled(!m_loading && canUse());
    m_messagesLoading->setVisible(!m_loaded && !m_loading);
}

// Works like rebuildMessages() but without a filter: each record gets a tile, so the built count
// is also the number of tiles.
void PeerActivityDialog::rebuildHandoffs()
{
    if (m_listsReplaced)
        m_builtHandoffs = clearTiles(m_handoffTiles);
    for (int i = m_builtHandoffs; i < m_handoffs.size(); ++i)
        m_handoffTiles->addWidget(handoffTile(m_handoffs[i]));
    m_builtHandoffs = int(m_handoffs.size());
    const bool empty = m_handoffs.isEmpty() && m_loaded && !m_loading;
    m_handoffsEmpty->setVisible(empty);
    m_handoffsEmpty->parentWidget()
        ->findChild<QWidget *>(QStringLiteral("peer-activity-handoffs"))
        ->setVisible(!empty);
    m_moreHandoffs->setVisible(m_messageCursor || m_handoffCursor);
    m_moreHandoffs->setEnabled(!m_loading && canUse());
    m_handoffsLoading->setVisible(!m_loaded && !m_loading);
}

// The tile is created without a parent; the layout it is added to gives it one. The plain `line`
// is for the accessible name, while the visible label carries markup.
QWidget *PeerActivityDialog::messageTile(const PeerMessageRecord &message)
{
    auto *tile = new QFrame;
    tile->setObjectName(QStringLiteral("peer-activity-message-") + message.id);
    design::setVariant(tile, design::Variant::card);
    auto *column = new QVBoxLayout(tile);
    auto *top = new QHBoxLayout;
    auto *icon = new QLabel(tile);
    icon->setPixmap(design::icon(u"swap_horiz", design::color(design::Role::muted), 16).pixmap(16));
    top->addWidget(icon);
    const QString line = QStringLiteral("From ") + message.senderName + QStringLiteral(" to ") +
                         message.recipientName;
    // The label is rich text, so the names are escaped; a bot named \"<i>\" is shown with those
    // very characters instead of turning the rest italic.
    auto *names = new QLabel(QStringLiteral("From ") + message.senderName.toHtmlEscaped() +
                                 QStringLiteral(" to <b>") + message.recipientName.toHtmlEscaped() +
                                 QStringLiteral("</b>"),
                             tile);
    names->setTextFormat(Qt::RichText);
    design::applyTextStyle(names, design::TextRole::labelLarge);
    top->addWidget(names, 1);
    const QString time = texts::activityTime(message.createdAt);
    top->addWidget(caption(time, tile, design::Role::muted));
    column->addLayout(top);
    column->addWidget(selectableText(message.content, tile, std::nullopt));
    tile->setAccessibleName(line + QStringLiteral(", ") + time);
    tile->setAccessibleDescription(message.content);
    return tile;
}

// Builds the tile from top to bottom and collects the same texts in `spoken` for the accessible
// name. An unknown outcome changes the icon, the pill, the heading of the result and its colour
// together.
QWidget *PeerActivityDialog::handoffTile(const PeerHandoffRecord &handoff)
{
    const bool unknown = texts::outcomeUnknown(handoff);
    auto *tile = new QFrame;
    tile->setObjectName(QStringLiteral("peer-activity-handoff-") + handoff.id);
    design::setVariant(tile, design::Variant::card);
    auto *column = new QVBoxLayout(tile);
    auto *top = new QHBoxLayout;
    auto *icon = new QLabel(tile);
    icon->setPixmap(
        design::icon(unknown ? u"help" : u"call_split",
                     design::color(unknown ? design::Role::waitingForUser : design::Role::accent),
                     16)
            .pixmap(16));
    top->addWidget(icon);
    auto *names = new QLabel(tile);
    names->setTextFormat(Qt::RichText);
    names->setText(QStringLiteral("<b>") + handoff.senderName.toHtmlEscaped() +
                   QStringLiteral(" → ") + handoff.recipientName.toHtmlEscaped() +
                   QStringLiteral("</b>"));
    design::applyTextStyle(names, design::TextRole::labelLarge);
    top->addWidget(names, 1);
    const QString pill = texts::handoffStatus(handoff.status, handoff.pendingReason);
    QLabel *status = statusPill(pill, unknown, tile);
    status->setObjectName(QStringLiteral("peer-activity-handoff-status"));
    top->addWidget(status);
    column->addLayout(top);
    // Takes the names unescaped, because the accessible name is meant as plain text, unlike the
    // label above.
    QStringList spoken{handoff.senderName + QStringLiteral(" → ") + handoff.recipientName, pill};
    column->addWidget(caption(QStringLiteral("TASK"), tile, design::Role::muted));
    column->addWidget(selectableText(handoff.task, tile, std::nullopt));
    spoken.append(handoff.task);
    if (const std::optional<QString> pending =
            texts::pendingLabel(handoff.status, handoff.pendingReason)) {
        QLabel *note = design::textLabel(*pending, design::TextRole::bodySmall, tile,
                                         "peer-activity-handoff-pending", design::Role::muted);
        column->addWidget(note);
        spoken.append(*pending);
    }
    // A hand-off without a result text gets neither heading nor body, and nothing is added to the
    // spoken text for it.
    if (const std::optional<QString> result = texts::resultText(handoff)) {
        const QString heading =
            unknown ? QStringLiteral("OUTCOME UNKNOWN") : QStringLiteral("RESULT");
        column->addWidget(
            caption(heading, tile, unknown ? design::Role::waitingForUser : design::Role::muted));
        QLabel *text = selectableText(
            *result, tile, unknown ? std::optional(design::Role::waitingForUser) : std::nullopt);
        text->setObjectName(QStringLiteral("peer-activity-handoff-result"));
        column->addWidget(text);
        spoken.append(heading + QStringLiteral(": ") + *result);
    }
    QLabel *footer = design::textLabel(texts::handoffFooter(handoff), design::TextRole::labelSmall,
                                       tile, "peer-activity-handoff-footer", design::Role::muted);
    column->addWidget(footer);
    tile->setAccessibleName(spoken.join(QStringLiteral(", ")));
    return tile;
}

// --- The exchange dialog --------------------------------------------------------------------------

namespace {

// A popup closes itself on a click outside it, which is how this dialog should end too.
class PeerExchangeWindow : public QDialog {
public:
    explicit PeerExchangeWindow(QWidget *parent) : QDialog(parent, Qt::Popup)
    {
        setObjectName(QStringLiteral("peer-exchange-dialog"));
        setAccessibleName(QStringLiteral("Message exchange"));
        // Closing deletes the window and the view in it, so whoever opened it must not use it
        // afterwards.
        setAttribute(Qt::WA_DeleteOnClose);
        design::setVariant(this, design::Variant::dialog);
    }
};

} // namespace

// Opens the exchange that a chat message belongs to and completes when the dialog finishes. It
// returns without showing anything unless the message names both a peer bot and a peer message.
// The message, bot, loader and registry are taken by value, so they do not depend on the caller's
// variables during the wait.
QCoro::Task<> showPeerExchange(QWidget *parent, ChatMessagePtr message, BotPtr bot,
                               PeerActivityLoader loader,
                               std::shared_ptr<SessionRequestRegistry> registry)
{
    if (!message || !bot || !message->peerBotId || !message->peerMessageId || !parent)
        co_return;
    QWidget *window = parent->window();
    QPointer<PeerExchangeWindow> dialog = new PeerExchangeWindow(window);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    // The peer's id stands in for a missing name, and the message's peerMessageId becomes the one
    // to look for. The last value leaves `embedded` off, which gives the view its title and the
    // Done button connected below.
    auto *view =
        new PeerActivityDialog({bot, std::move(loader), message->peerBotId,
                                message->peerBotName ? message->peerBotName : message->peerBotId,
                                message->peerMessageId, std::move(registry), false},
                               dialog);
    column->addWidget(view);
    QObject::connect(view, &PeerActivityDialog::doneRequested, dialog, &QDialog::accept);
    dialog->adjustSize();
    const QRect area = window->geometry();
    // Centres the dialog over the window, which needs the size settled by adjustSize(). For a
    // window centre of (600, 400) and a dialog of 700 by 560, the corner goes to (250, 120).
    dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    dialog->show();
    view->setFocus();
    // Nothing may use the dialog after this wait, as it deletes itself on closing.
    co_await qCoro(dialog.data(), &QDialog::finished);
}

} // namespace orvo
