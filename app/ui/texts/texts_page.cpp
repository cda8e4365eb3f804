/*
 * Shows one bot's text threads and, when one is selected, its messages. Each refresh reads the
 * status, the threads and the open thread from the gateway into m_status, m_threads and
 * m_threadPage, while open() and back() move m_selected. viewKey names the view that this state
 * calls for, buildView makes its widgets, and updateBody fills them from the same state. Nothing
 * here sends a text itself: ask() words a request and passes it to the bot's chat.
 */
#include "ui/texts/texts_page.h"

#include "core/clock.h"
#include "core/ignored_failure.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "ui/chat/details/details_parts.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"

#include <QBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

namespace orvo {
namespace {

using mail_parts::plainLabel;
using mail_parts::tint;

const QString kTextsLoadFailed = QStringLiteral("Texts could not be loaded.");

// Names the thread alike in its row, its header and the ask box: the contact name if there is one,
// otherwise the formatted number.
QString threadDisplayName(const TextThreadSummary &thread)
{
    return thread.contactName ? *thread.contactName : formatPhoneNumber(thread.peerE164);
}

// A received message has no label, so bubbleFace leaves that part out of the meta line. The return
// after the switch covers a value outside the enumerators.
std::optional<QString> textsStatusLabel(TextStatus status)
{
    switch (status) {
    case TextStatus::received:
        return std::nullopt;
    case TextStatus::queued:
        return QString::fromUtf8("Sending…");
    case TextStatus::sent:
        return QStringLiteral("Sent");
    case TextStatus::delivered:
        return QStringLiteral("Delivered");
    case TextStatus::failed:
        return QStringLiteral("Not delivered");
    }
    return std::nullopt;
}

} // namespace

// An unset reason equals neither string, so it gives no notice, just as an unknown one does. The
// callers treat that differently: the list then shows nothing, while the thread view falls back to
// a general line if the bot can't send.
std::optional<QString> textingPausedNotice(const std::optional<QString> &reason)
{
    if (reason == QLatin1String("registration_pending"))
        return QStringLiteral("Texting is paused until message registration is approved. Texts "
                              "people send still arrive here.");
    if (reason == QLatin1String("provider_unavailable"))
        return QString::fromUtf8(
            "Your texting provider can’t be reached. Check it in Settings > Voice.");
    return std::nullopt;
}

TextsPage::TextsPage(Clock &clock, QWidget *parent)
    : PolledTabPage(clock, QStringLiteral("texts-ask-box"), parent)
{
    // This first render comes before setInputs, so there is no status, thread or selection yet.
    render();
}

TextsPage::~TextsPage() = default;

void TextsPage::setInputs(TextsPageInputs inputs)
{
    // The callback empties everything read from the server or chosen by the user for the earlier
    // inputs. m_selected and m_threadPage go together, since a page means nothing without its
    // thread.
    takeInputs(m_inputs, std::move(inputs), &m_loading, [this] {
        m_status.reset();
        m_threads.clear();
        m_selected.reset();
        m_threadPage.reset();
        m_error.reset();
    });
}

void TextsPage::startRefresh()
{
    // A QCoro coroutine starts at the call and runs on when its Task is dropped, so letting this
    // one go out of scope doesn't stop the refresh.
    QCoro::Task<> refreshing = refresh();
    Q_UNUSED(refreshing) // refresh() catches its own failures
}

// Not a coroutine itself: it describes the three reads and returns the task of refreshTab. The
// reads hold their own copy of the bot id, so they keep asking for the same bot even if m_inputs
// changes while they run.
QCoro::Task<> TextsPage::refresh()
{
    const QString botId = m_inputs.bot.id;
    mail_parts::TabReads<BotTextingStatus, TextThreadSummary, TextThreadPage> reads;
    reads.status = [botId](ControlPlaneGateway &gateway) {
        return gateway.texting().textingStatus(botId);
    };
    reads.list = [botId](const BotTextingStatus &status)
        -> std::optional<GatewayOperation<QList<TextThreadSummary>>> {
        // A bot without a number has no threads to ask for, so the list read is left out.
        if (!status.number)
            return std::nullopt;
        return [botId](ControlPlaneGateway &gateway) {
            return gateway.texting().textThreads(botId);
        };
    };
    reads.thread = [botId](QString threadId) -> GatewayOperation<TextThreadPage> {
        return [botId, threadId](ControlPlaneGateway &gateway) {
            return gateway.texting().textThread(botId, threadId);
        };
    };
    return refreshTab<BotTextingStatus, TextThreadSummary, TextThreadPage>(
        m_inputs.messagingRunner, std::move(reads), kTextsLoadFailed, "loading a bot's texts",
        &m_loading, &m_error, [] { return true; },
        [this](BotTextingStatus status, QList<TextThreadSummary> threads, QString threadId,
               std::optional<TextThreadPage> page) {
            m_status = std::move(status);
            m_threads = std::move(threads);
            // The user may have moved on while the reads ran. If thread A was open at the start
            // and B is open now, A's page is dropped, though the new status and thread list are
            // kept. After back() the selected id is empty and matches no thread that was read.
            if (!threadId.isEmpty() && selectedThreadId() == threadId)
                m_threadPage = std::move(page);
        });
}

// Selects the thread and renders before the messages are read, so the header and the progress show
// at once. Until the page arrives, optedOut() answers from the summary stored here. The lambdas
// copy the ids because `thread` is gone once this function, which is no coroutine, has returned.
QCoro::Task<> TextsPage::open(TextThreadSummary thread)
{
    const QString botId = m_inputs.bot.id;
    const QString threadId = thread.id;
    m_selected = thread;
    // Without this the messages of the thread opened before would stand under the new header until
    // the read ends.
    m_threadPage.reset();
    askBox()->setPlaceholderText(QStringLiteral("Ask ") + m_inputs.bot.name +
                                 QStringLiteral(" to text ") + threadDisplayName(thread) +
                                 QString::fromUtf8("…"));
    render();
    return openThread<TextThreadPage>(
        m_inputs.messagingRunner, threadId,
        [botId, threadId](ControlPlaneGateway &gateway) {
            return gateway.texting().textThread(botId, threadId);
        },
        [botId, threadId](ControlPlaneGateway &gateway) {
            return mail_parts::answeredTrue(gateway.texting().markTextThreadRead(botId, threadId));
        },
        thread.unreadCount > 0, kTextsLoadFailed, "opening a text thread", &m_threadPage,
        &m_error, [this, threadId] {
            // Read on the server: the badge goes without waiting for the next poll.
            QList<TextThreadSummary> threads = m_threads;
            // Clears the count in the list only, for example from 3 to 0. threadFace then no
            // longer sets the unread flag on the name when the list is shown again.
            for (TextThreadSummary &entry : threads) {
                if (entry.id == threadId)
                    entry.unreadCount = 0;
            }
            m_threads = threads;
            render();
        });
}

// Clearing the selection changes viewKey back to that of the list. A refresh still reading the
// thread then finds another selected id and discards its page.
void TextsPage::back()
{
    m_selected.reset();
    m_threadPage.reset();
    render();
}

void TextsPage::askFromBox()
{
    if (m_selected)
        ask(*m_selected);
}

QCoro::Task<> TextsPage::ask(TextThreadSummary thread)
{
    // Uses the raw E.164 number, not the formatted one, and keeps it next to the contact name so
    // that the request names one exact recipient: "Text Dentist (+15550100): Running late".
    // Without a contact name the number stands alone.
    QString peer = thread.peerE164;
    if (thread.contactName)
        peer = *thread.contactName + QStringLiteral(" (") + thread.peerE164 + QLatin1Char(')');
    return askThroughChat(
        m_inputs.sendToChat, m_inputs.bot.name,
        [peer](QString text) { return QStringLiteral("Text ") + peer + QStringLiteral(": ") + text; },
        &m_asking);
}

// Once the page is loaded it decides alone, even when it says false and the older summary says
// true. With no thread selected the answer is false.
bool TextsPage::optedOut() const
{
    if (m_threadPage)
        return m_threadPage->optedOut;
    return m_selected && m_selected->optedOut;
}

// --- Views ------------------------------------------------------------------------------------

mail_parts::TabState TextsPage::tabState() const
{
    return {m_inputs.configured, m_status.has_value(), m_loading, m_error};
}

// Must cover whatever buildView chooses its view by or writes into it once: the tab state, the
// bot's name, the lack of a number and the open thread. A choice added there without a part here
// could leave the old view standing.
QString TextsPage::viewKey() const
{
    // Stays empty while the status is unknown too, since tabState() already tells that case apart.
    const QString noNumber = m_status && !m_status->number ? QStringLiteral("no number") : QString();
    return mail_parts::tabViewKey(tabState(), m_inputs.bot.name, noNumber, selectedThreadId());
}

// An empty string stands for no selection, which refresh() and viewKey() rely on.
QString TextsPage::selectedThreadId() const
{
    return m_selected ? m_selected->id : QString();
}

QWidget *TextsPage::buildView(QWidget *body)
{
    // updateBody picks its work by which of these two is set, so with both emptied it does nothing
    // for the views that only show a state. The feeds stop because they were filling the models of
    // the view being replaced.
    m_rows.clear();
    m_messages.clear();
    m_rowFeed.stop();
    m_bubbleFeed.stop();
    const Bot &bot = m_inputs.bot;
    const QString title = QStringLiteral("Texts for ") + bot.name;
    const QString icon = QStringLiteral("sms");
    bool unloaded = false;
    QWidget *state = mail_parts::unloadedView(tabState(), bot, icon, title,
                                              QStringLiteral("texts"), QStringLiteral("texts-"),
                                              "texts-progress", body, unloaded);
    if (unloaded)
        return state;
    // m_status is read without a check from here on, which relies on unloadedView having taken the
    // case of no status.
    if (!m_status->number)
        return mail_parts::centeredState(
            bot, icon, title,
            bot.name +
                QString::fromUtf8(" doesn’t have a phone number yet. Get one in Bot information."),
            QStringLiteral("texts-state-no-number"), body);
    QPointer<TextsPage> self(this);
    if (m_selected) {
        m_bubbles = new TextBubblesModel;
        m_messages = mail_parts::paintedList<TextBubbleDelegate>(
            QStringLiteral("texts-messages"), QStringLiteral("Messages"), m_bubbles.data());
        return mail_parts::threadView(m_thread, m_messages, 10, body);
    }
    m_rowFaces = new mail_parts::ThreadRowsModel;
    m_rows = mail_parts::threadList(QStringLiteral("texts-threads"), QStringLiteral("Text threads"),
                                    m_rowFaces, [self](const QString &id) {
                                        // Looks the thread up at the moment of the click, since
                                        // refreshes replace m_threads and a captured summary would
                                        // go stale. If the page or the thread is gone by then,
                                        // nothing opens.
                                        if (const auto thread =
                                                self ? mail_parts::threadById(self->m_threads, id)
                                                     : std::nullopt)
                                            self->open(*thread);
                                    });
    return mail_parts::listView(m_list, false, m_rows, body);
}

void TextsPage::updateBody()
{
    if (m_rows)
        updateListView();
    else if (m_messages)
        updateThreadView();
}

void TextsPage::updateListView()
{
    // The number is there because buildView makes m_rows only for a bot that has one, and losing
    // it changes viewKey.
    const QString number = formatPhoneNumber(m_status->number->e164);
    QPointer<TextsPage> self(this);
    m_list.header->show(number, [this, self, number](QWidget *parent) {
        auto *header = new QWidget(parent);
        auto *line = new QHBoxLayout(header);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(plainLabel(QString::fromUtf8("Texts · ") + number,
                                   design::TextRole::titleLarge, header,
                                   QStringLiteral("texts-title")),
                        1);
        // The button lives in the header but is kept in m_list, so that the code below can disable
        // it during a load without building the header again.
        m_list.refresh = mail_parts::refreshButton(
            QStringLiteral("Refresh texts"), QStringLiteral("texts-refresh"), header, [self] {
                if (self)
                    self->startRefresh();
            });
        line->addWidget(m_list.refresh, 0, Qt::AlignTop);
        return header;
    });
    if (m_list.refresh)
        m_list.refresh->setEnabled(!m_loading);
    mail_parts::showNotice(m_list.paused,
                           textingPausedNotice(m_status->pausedReason).value_or(QString()),
                           QStringLiteral("texts-paused"));

    const bool empty = m_threads.isEmpty();
    // The text names the number, so the number serves as the key while the list is empty. With
    // threads present the key is empty and the builder returns no widget.
    m_list.empty->show(empty ? number : QString(), [this, empty, number](QWidget *parent) -> QWidget * {
        if (!empty)
            return nullptr;
        return mail_parts::centeredState(
            m_inputs.bot, QStringLiteral("sms"),
            QStringLiteral("No texts with ") + m_inputs.bot.name + QStringLiteral(" yet"),
            QStringLiteral("When someone texts ") + number +
                QStringLiteral(", it shows up here. You can also ask ") + m_inputs.bot.name +
                QStringLiteral(" to text someone."),
            QStringLiteral("texts-state-empty"), parent);
    });
    m_rowFeed.show(
        m_rowFaces, m_threads, mail_parts::faceContext(m_inputs.bot.name, clock().nowLocal()),
        [this](const TextThreadSummary &thread, qsizetype) { return threadFace(thread); },
        mail_parts::FirstSlice::nextTurn);
    m_rows->setVisible(!m_threads.isEmpty());
}

mail_parts::ThreadRowFace TextsPage::threadFace(const TextThreadSummary &thread) const
{
    // The bot and the owner both write from the bot's number, so either one's last message "On my
    // way" is previewed as "You: On my way". A contact's is shown as it is.
    const bool ours =
        thread.lastSender == TextSender::bot || thread.lastSender == TextSender::owner;
    return mail_parts::threadRowFace(
        QStringLiteral("texts-"), thread.id, QStringLiteral("sms"), design::Role::muted,
        {{threadDisplayName(thread), false, thread.unreadCount >= 1},
         {ours ? QStringLiteral("You: ") + thread.lastBody : thread.lastBody, true, false}},
        thread.lastMessageAt, clock().nowLocal(), thread.unreadCount);
}

void TextsPage::updateThreadView()
{
    // Safe to dereference because buildView makes m_messages only with a thread selected, and
    // back() changes viewKey.
    const TextThreadSummary &thread = *m_selected;
    QPointer<TextsPage> self(this);
    mail_parts::ThreadHeaderFace face;
    face.backName = QStringLiteral("All texts");
    face.backKey = QStringLiteral("texts-back");
    face.title = threadDisplayName(thread);
    face.titleKey = QStringLiteral("texts-thread-title");
    // Without a contact name the title is already the formatted number, so a subtitle would only
    // repeat it.
    if (thread.contactName) {
        face.subtitle = formatPhoneNumber(thread.peerE164);
        face.subtitleKey = QStringLiteral("texts-thread-number");
    }
    mail_parts::showThreadHeader(m_thread.header, face, [self] {
        if (self)
            self->back();
    });
    mail_parts::showProgress(m_thread.progress, !m_threadPage && m_inputs.shown,
                             "texts-thread-progress");
    // Empty until the page has arrived, which hides the list below and leaves the progress in its
    // place.
    const QList<TextMessage> messages =
        m_threadPage ? m_threadPage->messages : QList<TextMessage>();
    m_bubbleFeed.show(
        m_bubbles, messages, mail_parts::faceContext(m_inputs.bot.name, clock().nowLocal()),
        [this](const TextMessage &message, qsizetype index) {
            return bubbleFace(message, int(index));
        },
        mail_parts::FirstSlice::nextTurn);
    m_messages->setVisible(!messages.isEmpty());
    // The notice and the ask row follow a turn after a new view's header and list.
    if (bodyJustBuilt())
        return;
    const bool stopped = optedOut();
    mail_parts::showNotice(m_thread.notice,
                           stopped ? QStringLiteral("This person opted out. ") + m_inputs.bot.name +
                                         QString::fromUtf8(" can’t text them until they "
                                                           "reply START.")
                                   : QString(),
                           QStringLiteral("texts-opted-out"));
    showAskRow(m_thread.ask, !stopped, m_asking, QStringLiteral("texts-ask-send"));
    // canSend decides before the reason does: a bot that can send gets no line here even if a
    // reason is set, and one that can't gets the reason's text or the general line. The list's
    // notice goes by the reason alone.
    mail_parts::showMutedLine(m_thread.paused,
                              m_status->canSend ? QString()
                                                : textingPausedNotice(m_status->pausedReason)
                                                      .value_or(QStringLiteral("Texting is paused.")),
                              QStringLiteral("texts-ask-paused"));
}

TextBubbleFace TextsPage::bubbleFace(const TextMessage &message, int index) const
{
    TextBubbleFace face;
    // The key is the place in the thread and not an id of the message, so it names the same
    // message only while none is added or removed before it.
    face.key = QStringLiteral("texts-message-") + QString::number(index);
    // Any sender other than the bot or the owner counts as the contact and goes to the left.
    face.side = message.sender == TextSender::bot     ? TextBubbleFace::Side::bot
                : message.sender == TextSender::owner ? TextBubbleFace::Side::owner
                                                      : TextBubbleFace::Side::contact;
    face.failed = message.status == TextStatus::failed;
    face.body = message.body;
    // A delivered message from the bot reads as the bot's name, the time and "Delivered"; a
    // received one has just the time, as a contact gets no sender label and that status has none.
    QStringList parts;
    if (message.sender == TextSender::bot)
        parts << m_inputs.bot.name;
    else if (message.sender == TextSender::owner)
        parts << QStringLiteral("You, via ") + m_inputs.bot.name;
    parts << mail_parts::messageTimeText(message.createdAt, clock().nowLocal());
    if (const auto label = textsStatusLabel(message.status))
        parts << *label;
    face.meta = parts.join(QString::fromUtf8(" · "));
    return face;
}

} // namespace orvo
