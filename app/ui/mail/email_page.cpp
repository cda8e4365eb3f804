/*
 * Shows one bot's mail as a tab: a filtered thread list, or the messages of the selected thread
 * with their attachments and a box for asking the bot to reply. refresh() reads the mailbox, then
 * the thread list and the open thread, and stores the results in members from which the views are
 * painted. buildView() creates the widgets and models for the current state, and updateBody() then
 * fills whichever of the two views exists. User actions change m_filter, m_selected or m_expanded
 * and call render(). Work that outlives a turn holds copies or a QPointer, since the page may be
 * gone when it resumes.
 */
#include "ui/mail/email_page.h"

#include "core/clock.h"
#include "core/file_names.h"
#include "core/ignored_failure.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "ui/chat/details/details_parts.h"
#include "ui/design/controls.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/widgets/transient_notice.h"

#include <QCoro/QCoroFuture>

#include <QBoxLayout>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

namespace orvo {
namespace {

using mail_parts::plainLabel;
using mail_parts::tint;

const QString kMailLoadFailed = QStringLiteral("Mail could not be loaded.");
const QString kSaveFailed = QString::fromUtf8("The file couldn’t be saved there.");
const QString kPausedNotice = QStringLiteral("Sending is paused until the mail domain is verified. "
                                             "Mail people send still arrives here.");
const QString kPausedLine = QStringLiteral("Sending is paused until the mail domain is verified.");
const QString kNoSubject = QStringLiteral("(no subject)");

// The value goes to the server as the thread filter and is also compared in emptyTitle() and
// emptyMessage(), so a new choice needs its own branch there or it gets the texts for "all".
struct FilterChoice {
    const char *value;
    const char *label;
};
const FilterChoice kFilters[] = {{"all", "All"}, {"needs_you", "Needs you"}, {"sent", "Sent"}};

bool isQuietKind(const QString &kind)
{
    return kind == QLatin1String("bulk") || kind == QLatin1String("automatic");
}

// A status outside the table gives no value, and messageFace() then leaves the time stamp without
// a suffix. The labels are read as UTF-8 because of the ellipsis in "Sending…".
std::optional<QString> mailStatusLabel(const QString &status)
{
    static const std::pair<const char *, const char *> labels[] = {
        {"queued", "Sending…"}, {"sent", "Sent"},       {"delivered", "Delivered"},
        {"bounced", "Bounced"}, {"failed", "Not sent"},
    };
    for (const auto &[value, label] : labels) {
        if (status == QLatin1String(value))
            return QString::fromUtf8(label);
    }
    return std::nullopt;
}

QString emptyTitle(const QString &filter)
{
    if (filter == QLatin1String("needs_you"))
        return QStringLiteral("Nothing needs you");
    if (filter == QLatin1String("sent"))
        return QStringLiteral("Nothing sent yet");
    return QStringLiteral("No mail yet");
}

QString emptyMessage(const QString &filter, const QString &address, const QString &bot)
{
    if (filter == QLatin1String("needs_you"))
        return QStringLiteral("When ") + bot +
               QStringLiteral(" wants your OK before replying, the conversation shows up here.");
    if (filter == QLatin1String("sent"))
        return QStringLiteral("Email ") + bot + QStringLiteral(" sends shows up here.");
    return QStringLiteral("Mail sent to ") + address +
           QStringLiteral(" shows up here. You can also CC ") + bot +
           QStringLiteral(" on a thread, or ask it to email someone.");
}

// With Unicode properties on, \s also matches blanks such as the no-break space. "Hi\n\n  Ann"
// becomes "Hi Ann"; a blank at either end is kept as one space.
QString collapsedWhiteSpace(const QString &text)
{
    static const QRegularExpression runs(QStringLiteral("\\s+"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QString collapsed = text;
    collapsed.replace(runs, QStringLiteral(" "));
    return collapsed;
}

QString senderOf(const MailMessage &message, const QString &botName)
{
    if (message.outbound)
        return botName;
    if (!message.fromName.isEmpty())
        return message.fromName + QStringLiteral(" <") + message.fromAddress + QLatin1Char('>');
    return message.fromAddress;
}

// The saved flag is tested first, so a reason matters only for an attachment that was not saved.
// Reasons other than "storage_full" share the general wording.
QString chipLabel(const MailAttachment &attachment)
{
    if (attachment.saved)
        return attachment.filename;
    if (attachment.notSavedReason == QLatin1String("storage_full"))
        return attachment.filename + QString::fromUtf8(" · Not saved — storage was full");
    return attachment.filename + QStringLiteral(" (not saved)");
}

// Writes the whole file or nothing: a failed write leaves what was at the path. Off the UI thread.
bool writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write counts as a failure too. Without commit() QSaveFile never replaces the target,
    // and commit() itself can still fail, so its result is the answer.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

std::optional<QString> defaultSavePath(QString suggestedName)
{
    // The dialog returns an empty path when the user cancels. It runs its own event loop, so
    // callers must expect their objects to have changed or gone when it returns.
    const QString path = QFileDialog::getSaveFileName(nullptr, QString(), suggestedName);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

EmailPage::EmailPage(Clock &clock, QWidget *parent)
    : PolledTabPage(clock, QStringLiteral("email-ask-box"), parent)
{
    // Draws a first state before any inputs have arrived; by now the members that the views read
    // are constructed.
    render();
}

EmailPage::~EmailPage() = default;

void EmailPage::setInputs(EmailPageInputs inputs)
{
    // The callback drops everything that was read for or chosen in the previous mailbox. m_filter
    // is left as it is, so the chosen filter carries over. The placeholder reads m_inputs, which
    // relies on the new inputs being in place when the callback runs.
    takeInputs(m_inputs, std::move(inputs), &m_loading, [this] {
        m_mailbox.reset();
        m_threads.clear();
        m_selected.reset();
        m_threadPage.reset();
        m_error.reset();
        m_expanded.clear();
        askBox()->setPlaceholderText(QStringLiteral("Ask ") + m_inputs.bot.name +
                                     QString::fromUtf8(" to reply…"));
    });
}

void EmailPage::startRefresh()
{
    // A QCoro task starts at once and runs on after its Task object is destroyed, so dropping it
    // here doesn't cancel the refresh.
    QCoro::Task<> refreshing = refresh();
    Q_UNUSED(refreshing) // refresh() catches its own failures
}

QCoro::Task<> EmailPage::refresh()
{
    // This method is no coroutine and returns while the reads are still running, so the operations
    // capture copies of the bot id and filter. They stay tied to the values at the start even if
    // m_inputs or m_filter changes meanwhile.
    const QString botId = m_inputs.bot.id;
    const QString filter = m_filter;
    mail_parts::TabReads<BotMailbox, MailThreadSummary, MailThreadPage> reads;
    reads.status = [botId](ControlPlaneGateway &gateway) { return gateway.mail().mailbox(botId); };
    reads.list = [botId, filter](const BotMailbox &mailbox)
        -> std::optional<GatewayOperation<QList<MailThreadSummary>>> {
        // A mailbox without an address has no threads to ask for; buildView() shows its setup
        // state instead of a list.
        if (!mailbox.address)
            return std::nullopt;
        return [botId, filter](ControlPlaneGateway &gateway) {
            return gateway.mail().mailThreads(botId, filter);
        };
    };
    reads.thread = [botId](QString threadId) -> GatewayOperation<MailThreadPage> {
        return [botId, threadId](ControlPlaneGateway &gateway) {
            return gateway.mail().mailThread(botId, threadId);
        };
    };
    return refreshTab<BotMailbox, MailThreadSummary, MailThreadPage>(
        m_inputs.mailRunner, std::move(reads), kMailLoadFailed, "loading a bot's mail", &m_loading,
        &m_error, [this, filter] { return filter == m_filter; },
        [this](BotMailbox mailbox, QList<MailThreadSummary> threads, QString threadId,
               std::optional<MailThreadPage> page) {
            m_mailbox = std::move(mailbox);
            m_threads = std::move(threads);
            // The user may have gone back or opened another thread during the reads, so the page
            // is taken only if its thread is still the selected one.
            if (!threadId.isEmpty() && selectedThreadId() == threadId)
                m_threadPage = std::move(page);
        });
}

void EmailPage::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    // The rows belong to the old filter and must not appear under the new one while its list is
    // being read.
    m_threads.clear();
    m_loading = false;
    render();
    startRefresh();
}

QCoro::Task<> EmailPage::open(MailThreadSummary thread)
{
    const QString botId = m_inputs.bot.id;
    const QString threadId = thread.id;
    // The fold choices belong to one thread. Opening the thread that is already selected keeps
    // them, while another thread starts afresh.
    if (!m_selected || m_selected->id != threadId)
        m_expanded.clear();
    m_selected = thread;
    // With no page the thread view shows its progress bar, so render() gives feedback from the
    // summary alone before the messages arrive.
    m_threadPage.reset();
    render();
    return openThread<MailThreadPage>(
        m_inputs.mailRunner, threadId,
        [botId, threadId](ControlPlaneGateway &gateway) {
            return gateway.mail().mailThread(botId, threadId);
        },
        [botId, threadId](ControlPlaneGateway &gateway) {
            return mail_parts::answeredTrue(gateway.mail().markMailThreadRead(botId, threadId));
        },
        thread.unreadCount > 0, kMailLoadFailed, "opening a mail thread", &m_threadPage, &m_error,
        [this] { startRefresh(); });
}

void EmailPage::back()
{
    // Without a selection buildView() falls back to the list. m_threads is kept, so the list can
    // be painted from the last refresh without a new read.
    m_selected.reset();
    m_threadPage.reset();
    m_expanded.clear();
    render();
}

QCoro::Task<> EmailPage::save(MailAttachment attachment)
{
    if (!m_selected || !m_inputs.chooseSavePath)
        co_return;
    // Everything the download needs is copied before the dialog opens, because from then on the
    // page may be destroyed and its members can't be relied on.
    QPointer<EmailPage> self(this);
    const QString botId = m_inputs.bot.id;
    const QString threadId = m_selected->id;
    const QString attachmentId = attachment.id;
    const ChatGatewayRunner runner = m_inputs.mailRunner;
    const QString name = safeFileName(attachment.filename, QStringLiteral("attachment"));
    const std::optional<QString> path = m_inputs.chooseSavePath(name);
    // No path means the user cancelled, which ends quietly without a notice.
    if (!path || !self)
        co_return;
    try {
        QCoro::Task<QByteArray> downloading = runGatewayOperation<QByteArray>(
            runner,
            [botId, threadId, attachmentId](ControlPlaneGateway &gateway) {
                return gateway.mail().downloadMailAttachment(botId, threadId, attachmentId);
            },
            kSaveFailed);
        const QByteArray bytes = co_await std::move(downloading);
        // The write runs on a pool thread so that a slow disk doesn't block the UI. The page isn't
        // tested between download and write: if it was closed meanwhile, the file is still saved
        // and just the notice is dropped.
        QFuture<bool> writing = QtConcurrent::run(writeWholeFile, *path, bytes);
        const bool written = co_await std::move(writing);
        if (self)
            notify(written ? QStringLiteral("Saved ") + name : kSaveFailed);
    } catch (const ControlPlaneException &error) {
        if (self)
            notify(error.message());
    } catch (...) {
        ignoreFailure("saving a mail attachment");
        if (self)
            notify(kSaveFailed);
    }
}

void EmailPage::askFromBox()
{
    if (m_selected)
        ask(*m_selected);
}

QCoro::Task<> EmailPage::ask(MailThreadSummary thread)
{
    // The address is preferred over the display name because it tells the bot exactly which sender
    // is meant; the label fills in when there is none.
    const QString sender = thread.lastFrom.isEmpty() ? thread.senderLabel() : thread.lastFrom;
    const QString subject = thread.subject;
    return askThroughChat(
        m_inputs.sendToChat, m_inputs.bot.name,
        [subject, sender](QString text) {
            // The bot gets one chat message that names the thread. For the subject Invoice and the
            // typed text "say yes" it reads: Reply to the email "Invoice" from, then the sender, a
            // colon and "say yes".
            return QStringLiteral("Reply to the email \"") + subject + QStringLiteral("\" from ") +
                   sender + QStringLiteral(": ") + text;
        },
        &m_asking);
}

void EmailPage::copyAddress(const QString &address)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(address, QClipboard::Clipboard);
    notify(QStringLiteral("Address copied"));
}

// --- Views ------------------------------------------------------------------------------------

mail_parts::TabState EmailPage::tabState() const
{
    return {m_inputs.configured, m_mailbox.has_value(), m_loading, m_error};
}

QString EmailPage::viewKey() const
{
    // buildView() words the setup state by the mailbox status, so the status has to be part of the
    // key. A mailbox being created gives "setup creating"; once it has an address this part is
    // empty and the key changes.
    const QString setup = m_mailbox && !m_mailbox->address
                              ? QStringLiteral("setup ") + m_mailbox->status
                              : QString();
    return mail_parts::tabViewKey(tabState(), m_inputs.bot.name, setup, selectedThreadId());
}

QString EmailPage::selectedThreadId() const
{
    return m_selected ? m_selected->id : QString();
}

QWidget *EmailPage::buildView(QWidget *body)
{
    // The old view's pointers are cleared and its feeds stopped before any early return. A state
    // view therefore leaves both m_rows and m_messages null, which makes updateBody() do nothing,
    // and no feed goes on filling a model that is being replaced.
    m_rows.clear();
    m_rowFaces.clear();
    m_messages.clear();
    m_cards.clear();
    m_rowFeed.stop();
    m_cardFeed.stop();
    const Bot &bot = m_inputs.bot;
    const QString title = QStringLiteral("Email for ") + bot.name;
    const QString envelope = QStringLiteral("mail");
    bool unloaded = false;
    QWidget *state = mail_parts::unloadedView(tabState(), bot, envelope, title,
                                              QStringLiteral("email"), QStringLiteral("email-"),
                                              "email-progress", body, unloaded);
    // The flag decides, not the returned pointer. Past this point m_mailbox is used without a
    // test, so it relies on unloadedView to have handled the case of no mailbox.
    if (unloaded)
        return state;
    if (!m_mailbox->address) {
        const QString message =
            m_mailbox->status == QLatin1String("creating")
                ? QStringLiteral("Setting up ") + bot.name + QString::fromUtf8("’s mailbox…")
                : QString::fromUtf8("Email isn’t set up on this server yet.");
        return mail_parts::centeredState(bot, envelope, title, message,
                                         QStringLiteral("email-state-setup"), body);
    }
    QPointer<EmailPage> self(this);
    // Exactly one of m_messages and m_rows is set from here on, and updateBody() picks the update
    // by that.
    if (m_selected) {
        m_cards = new mail_parts::MailCardsModel;
        m_messages = mail_parts::paintedList<mail_parts::MailCardDelegate>(
            QStringLiteral("email-messages"), QStringLiteral("Messages"), m_cards.data());
        connect(m_messages, &mail_parts::PaintedRowsView::rowOpened, this, [self](int row) {
            if (self)
                self->toggleCard(row);
        });
        connect(m_messages, &mail_parts::PaintedRowsView::partPressed, this,
                [self](int row, int part) {
                    if (self)
                        self->pressChip(row, part);
                });
        return mail_parts::threadView(m_thread, m_messages, 12, body);
    }
    m_rowFaces = new mail_parts::ThreadRowsModel;
    m_rows = mail_parts::threadList(QStringLiteral("email-threads"), QStringLiteral("Mail threads"),
                                    m_rowFaces, [self](const QString &id) {
                                        // The thread is looked up by id at the time of the press
                                        // because a refresh may have replaced m_threads since the
                                        // row was painted. A thread that is no longer listed opens
                                        // nothing.
                                        if (const auto thread =
                                                self ? mail_parts::threadById(self->m_threads, id)
                                                     : std::nullopt)
                                            self->open(*thread);
                                    });
    return mail_parts::listView(m_list, true, m_rows, body);
}

void EmailPage::toggleCard(int row)
{
    // The row comes from a view signal, so it is checked against the current model, which may be
    // gone or shorter by now.
    if (!m_cards || row < 0 || row >= m_cards->rowCount())
        return;
    const QString id = m_cards->face(row).id;
    // updateThreadView() has already entered a value for each message it shows. A quiet message
    // starts at false, so its first toggle opens it, and the choice outlasts later refreshes.
    m_expanded[id] = !m_expanded.value(id);
    render();
}

void EmailPage::pressChip(int row, int part)
{
    if (!m_cards || row < 0 || row >= m_cards->rowCount())
        return;
    // The part counts pressable chips only, so it must index this filtered list and not
    // face.chips, where other attachments would shift the positions.
    const QList<mail_parts::MailChip> chips = m_cards->face(row).pressableChips();
    if (part >= 0 && part < chips.size())
        save(chips[part].attachment);
}

void EmailPage::updateBody()
{
    if (m_rows)
        updateListView();
    else if (m_messages)
        updateThreadView();
}

void EmailPage::updateListView()
{
    const QString address = m_mailbox->address.value_or(QString());
    QPointer<EmailPage> self(this);
    m_list.header->show(address, [this, self, address](QWidget *parent) {
        auto *header = new QWidget(parent);
        auto *line = new QHBoxLayout(header);
        line->setContentsMargins(0, 0, 0, 0);
        auto *titles = new QVBoxLayout;
        titles->addWidget(
            plainLabel(QStringLiteral("Email"), design::TextRole::titleLarge, header));
        auto *addressRow = new QHBoxLayout;
        QLabel *addressLabel = plainLabel(address, design::TextRole::bodyMedium, header,
                                          QStringLiteral("email-address"));
        addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
        addressLabel->setAccessibleName(address);
        tint(addressLabel, design::Role::muted);
        addressRow->addWidget(addressLabel);
        QToolButton *copy =
            chat_details::iconButton(QStringLiteral("content_copy"), QStringLiteral("Copy address"),
                                     header, QStringLiteral("email-copy-address"));
        connect(copy, &QToolButton::clicked, this, [self, address] {
            if (self)
                self->copyAddress(address);
        });
        addressRow->addWidget(copy);
        addressRow->addStretch(1);
        titles->addLayout(addressRow);
        line->addLayout(titles, 1);
        m_list.refresh = mail_parts::refreshButton(
            QStringLiteral("Refresh mail"), QStringLiteral("email-refresh"), header, [self] {
                if (self)
                    self->startRefresh();
            });
        line->addWidget(m_list.refresh, 0, Qt::AlignTop);
        return header;
    });
    // Set outside the builder above, so the button follows m_loading on each update and not just
    // when the header is built.
    if (m_list.refresh)
        m_list.refresh->setEnabled(!m_loading);
    // An empty text stands for no notice, so the same call both shows and removes it.
    mail_parts::showNotice(m_list.paused, m_mailbox->sendingPaused ? kPausedNotice : QString(),
                           QStringLiteral("email-sending-paused"));

    // The builder fixes which button is checked and filled, so the row is keyed by m_filter and
    // has to be built anew when the filter changes.
    m_list.filters->show(m_filter, [this, self](QWidget *parent) {
        auto *filters = new QWidget(parent);
        auto *line = new QHBoxLayout(filters);
        line->setContentsMargins(0, 0, 0, 0);
        for (const FilterChoice &choice : kFilters) {
            const QString value = QString::fromLatin1(choice.value);
            auto *button = new QPushButton(QString::fromUtf8(choice.label), filters);
            button->setObjectName(QStringLiteral("email-filter-") + value);
            button->setAccessibleName(button->text());
            button->setCheckable(true);
            button->setChecked(value == m_filter);
            design::setVariant(button, value == m_filter ? design::Variant::filledButton
                                                         : design::Variant::outlinedButton);
            connect(button, &QPushButton::clicked, this, [self, value] {
                if (self)
                    self->setFilter(value);
            });
            line->addWidget(button);
        }
        line->addStretch(1);
        return filters;
    });

    // No empty state while the list of a new filter is on its way.
    const bool empty = m_threads.isEmpty() && !m_loading;
    // Title and message depend on both filter and address, so both form the key, as in "sent|"
    // followed by the address. With threads to show, or while loading, the key is empty and the
    // builder gives no widget.
    m_list.empty->show(
        empty ? m_filter + QLatin1Char('|') + address : QString(),
        [this, empty, address](QWidget *parent) -> QWidget * {
            if (!empty)
                return nullptr;
            return mail_parts::centeredState(m_inputs.bot, QStringLiteral("mail"),
                                             emptyTitle(m_filter),
                                             emptyMessage(m_filter, address, m_inputs.bot.name),
                                             QStringLiteral("email-state-empty"), parent);
        });
    // The current time is part of the context because the rows show message times worded relative
    // to now; unchanged threads can still need new faces.
    m_rowFeed.show(
        m_rowFaces, m_threads, mail_parts::faceContext(m_inputs.bot.name, clock().nowLocal()),
        [this](const MailThreadSummary &thread, qsizetype) { return threadFace(thread); },
        mail_parts::FirstSlice::nextTurn);
    m_rows->setVisible(!m_threads.isEmpty());
}

mail_parts::ThreadRowFace EmailPage::threadFace(const MailThreadSummary &thread) const
{
    const bool quiet = isQuietKind(thread.lastKind);
    const bool unread = thread.unreadCount >= 1;
    return mail_parts::threadRowFace(
        QStringLiteral("email-"), thread.id,
        thread.needsOwner ? QStringLiteral("help")
        : quiet           ? QStringLiteral("inbox")
                          : QStringLiteral("mail"),
        thread.needsOwner ? design::Role::accent : design::Role::muted,
        {{thread.senderLabel(), quiet, unread},
         {thread.subject.isEmpty() ? kNoSubject : thread.subject, false, unread},
         {collapsedWhiteSpace(thread.lastBody), true, false}},
        thread.lastMessageAt, clock().nowLocal(), thread.unreadCount);
}

void EmailPage::updateThreadView()
{
    // Needs a selection. updateBody() comes here only when m_messages exists, and buildView()
    // creates that just for a selected thread.
    const MailThreadSummary &thread = *m_selected;
    QPointer<EmailPage> self(this);
    mail_parts::ThreadHeaderFace face;
    face.backName = QStringLiteral("All mail");
    face.backKey = QStringLiteral("email-back");
    face.title = thread.subject.isEmpty() ? kNoSubject : thread.subject;
    face.subtitle = thread.participants.join(QStringLiteral(", "));
    face.clampSubtitle = true;
    mail_parts::showThreadHeader(m_thread.header, face, [self] {
        if (self)
            self->back();
    });
    mail_parts::showProgress(m_thread.progress, !m_threadPage && m_inputs.shown,
                             "email-thread-progress");

    // Each message travels with its fold state, so that toggling a card changes the data handed to
    // the feed even though the message is the same.
    QList<std::pair<MailMessage, bool>> shown;
    if (m_threadPage) {
        shown.reserve(m_threadPage->messages.size());
        for (const MailMessage &message : std::as_const(m_threadPage->messages)) {
            auto known = m_expanded.find(message.id);
            // The default is entered once, on first sight of a message: quiet ones folded, others
            // open. Later updates find the entry and keep what the user chose.
            if (known == m_expanded.end())
                known = m_expanded.insert(message.id, !message.quiet());
            shown.append({message, known.value()});
        }
    }
    m_cardFeed.show(
        m_cards, shown, mail_parts::faceContext(m_inputs.bot.name, clock().nowLocal()),
        [this](const std::pair<MailMessage, bool> &card, qsizetype) {
            return messageFace(card.first, card.second);
        },
        mail_parts::FirstSlice::nextTurn);
    m_messages->setVisible(!shown.isEmpty());

    // The notice and the ask row follow a turn after a new view's header and list.
    if (bodyJustBuilt())
        return;
    // The loaded page is preferred over the summary, which was copied into m_selected when the
    // thread was opened and isn't updated by refresh().
    const bool needsOwner = m_threadPage ? m_threadPage->needsOwner : thread.needsOwner;
    mail_parts::showNotice(
        m_thread.notice,
        needsOwner
            ? m_inputs.bot.name + QStringLiteral(" asked you about this conversation in your chat.")
            : QString(),
        QStringLiteral("email-needs-you"));
    showAskRow(m_thread.ask, true, m_asking, QStringLiteral("email-ask-send"));
    mail_parts::showMutedLine(m_thread.paused,
                              m_mailbox && m_mailbox->sendingPaused ? kPausedLine : QString(),
                              QStringLiteral("email-ask-paused"));
}

mail_parts::MailCardFace EmailPage::messageFace(const MailMessage &message, bool expanded) const
{
    mail_parts::MailCardFace face;
    face.key = QStringLiteral("email-message-") + message.id;
    face.id = message.id;
    face.sender = senderOf(message, m_inputs.bot.name);
    face.stamp = mail_parts::messageTimeText(message.createdAt, clock().nowLocal());
    // A sent message gets its time followed by " · Sent"; a message with an unknown status shows
    // the time alone.
    if (const auto label = mailStatusLabel(message.status))
        face.stamp += QString::fromUtf8(" · ") + *label;
    face.outbound = message.outbound;
    face.flagged = message.kind == QLatin1String("suspicious") ||
                   message.status == QLatin1String("failed") ||
                   message.status == QLatin1String("bounced");
    // This is the same test that sets the default in updateThreadView(), so messages that start
    // open are the ones not marked foldable.
    face.foldable = message.quiet();
    face.expanded = expanded;
    if (message.kind == QLatin1String("suspicious"))
        face.warning =
            QStringLiteral("This message failed sender checks and may not be from who it says.");
    face.recipients = QStringLiteral("To: ") + message.to.join(QStringLiteral(", "));
    if (!message.cc.isEmpty())
        face.recipients += QStringLiteral("   Cc: ") + message.cc.join(QStringLiteral(", "));
    // Plain text only: a mail body is never read as markup and nothing in it is fetched.
    face.body = message.body.trimmed();
    // Starts false without attachments, since a test over an empty list would otherwise come out
    // true and show the note. With two attachments, both refused as "storage_full", the note
    // appears; if one of them was saved it doesn't, and the chips alone tell the difference.
    bool allFull = !message.attachments.isEmpty();
    for (const MailAttachment &attachment : message.attachments) {
        allFull = allFull && attachment.notSavedReason == QLatin1String("storage_full");
        face.chips.append({QStringLiteral("email-attachment-") + attachment.id,
                           chipLabel(attachment), attachment.saved, attachment});
    }
    if (allFull) {
        face.noteKey = QStringLiteral("email-storage-note-") + message.id;
        face.note = QStringLiteral("Attachments weren't saved because storage is full.");
    }
    return face;
}

} // namespace orvo
