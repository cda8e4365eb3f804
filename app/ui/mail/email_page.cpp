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

using mail_parts::elidedLine;
using mail_parts::plainLabel;
using mail_parts::tint;

const QString kMailLoadFailed = QStringLiteral("Mail could not be loaded.");
const QString kSaveFailed = QString::fromUtf8("The file couldn’t be saved there.");
const QString kPausedNotice = QStringLiteral("Sending is paused until the mail domain is verified. "
                                             "Mail people send still arrives here.");
const QString kPausedLine = QStringLiteral("Sending is paused until the mail domain is verified.");
const QString kNoSubject = QStringLiteral("(no subject)");

struct FilterChoice {
    const char *value;
    const char *label;
};
const FilterChoice kFilters[] = {{"all", "All"}, {"needs_you", "Needs you"}, {"sent", "Sent"}};

bool isQuietKind(const QString &kind)
{
    return kind == QLatin1String("bulk") || kind == QLatin1String("automatic");
}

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
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

std::optional<QString> defaultSavePath(QString suggestedName)
{
    const QString path = QFileDialog::getSaveFileName(nullptr, QString(), suggestedName);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

EmailPage::EmailPage(Clock &clock, QWidget *parent)
    : PolledTabPage(clock, QStringLiteral("email-ask-box"), parent)
{
    render();
}

EmailPage::~EmailPage() = default;

void EmailPage::setInputs(EmailPageInputs inputs)
{
    const bool first = !m_hasInputs;
    const bool botChanged = first || inputs.bot.id != m_inputs.bot.id;
    const bool shownChanged = first || inputs.shown != m_inputs.shown;
    m_inputs = std::move(inputs);
    m_hasInputs = true;
    if (botChanged) {
        ++m_generation;
        m_mailbox.reset();
        m_threads.clear();
        m_selected.reset();
        m_threadPage.reset();
        m_error.reset();
        m_expanded.clear();
        // The old bot's refresh finishes unseen; it must not hold back the new one.
        m_loading = false;
        askBox()->setPlaceholderText(QStringLiteral("Ask ") + m_inputs.bot.name +
                                     QString::fromUtf8(" to reply…"));
    }
    if (botChanged || shownChanged)
        syncPolling(m_inputs.shown, m_inputs.configured, m_inputs.refreshIntervalMillis);
    render();
}

void EmailPage::startRefresh()
{
    QCoro::Task<> refreshing = refresh();
    Q_UNUSED(refreshing) // refresh() catches its own failures
}

QCoro::Task<> EmailPage::refresh()
{
    if (m_loading)
        co_return;
    QPointer<EmailPage> self(this);
    const std::uint64_t generation = m_generation;
    const QString botId = m_inputs.bot.id;
    const QString filter = m_filter;
    const ChatGatewayRunner runner = m_inputs.mailRunner;
    m_loading = true;
    render();
    try {
        QCoro::Task<BotMailbox> reading = runGatewayOperation<BotMailbox>(
            runner, [botId](ControlPlaneGateway &gateway) { return gateway.mail().mailbox(botId); },
            kMailLoadFailed);
        BotMailbox mailbox = co_await std::move(reading);
        QList<MailThreadSummary> threads;
        if (self && mailbox.address) {
            QCoro::Task<QList<MailThreadSummary>> listing =
                runGatewayOperation<QList<MailThreadSummary>>(
                    runner,
                    [botId, filter](ControlPlaneGateway &gateway) {
                        return gateway.mail().mailThreads(botId, filter);
                    },
                    kMailLoadFailed);
            threads = co_await std::move(listing);
        }
        std::optional<MailThreadSummary> selected = self ? self->m_selected : std::nullopt;
        std::optional<MailThreadPage> page;
        if (self && selected) {
            const QString threadId = selected->id;
            QCoro::Task<MailThreadPage> opening = runGatewayOperation<MailThreadPage>(
                runner,
                [botId, threadId](ControlPlaneGateway &gateway) {
                    return gateway.mail().mailThread(botId, threadId);
                },
                kMailLoadFailed);
            page = co_await std::move(opening);
        }
        if (!self)
            co_return;
        if (generation == m_generation && filter == m_filter) {
            m_mailbox = std::move(mailbox);
            m_threads = std::move(threads);
            if (selected && m_selected && m_selected->id == selected->id)
                m_threadPage = std::move(page);
            m_error.reset();
        }
    } catch (const ControlPlaneException &error) {
        if (self && generation == m_generation)
            m_error = error.message();
    } catch (...) {
        ignoreFailure("loading a bot's mail");
        if (self && generation == m_generation)
            m_error = kMailLoadFailed;
    }
    if (!self || generation != m_generation)
        co_return;
    m_loading = false;
    render();
}

void EmailPage::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    m_threads.clear();
    m_loading = false;
    render();
    startRefresh();
}

QCoro::Task<> EmailPage::open(MailThreadSummary thread)
{
    const QString botId = m_inputs.bot.id;
    const QString threadId = thread.id;
    if (!m_selected || m_selected->id != threadId)
        m_expanded.clear();
    m_selected = thread;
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
    m_selected.reset();
    m_threadPage.reset();
    m_expanded.clear();
    render();
}

QCoro::Task<> EmailPage::save(MailAttachment attachment)
{
    if (!m_selected || !m_inputs.chooseSavePath)
        co_return;
    QPointer<EmailPage> self(this);
    const QString botId = m_inputs.bot.id;
    const QString threadId = m_selected->id;
    const QString attachmentId = attachment.id;
    const ChatGatewayRunner runner = m_inputs.mailRunner;
    const QString name = safeFileName(attachment.filename, QStringLiteral("attachment"));
    const std::optional<QString> path = m_inputs.chooseSavePath(name);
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
    const QString sender = thread.lastFrom.isEmpty() ? thread.senderLabel() : thread.lastFrom;
    const QString subject = thread.subject;
    return askThroughChat(
        m_inputs.sendToChat, m_inputs.bot.name,
        [subject, sender](QString text) {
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
    m_rows.clear();
    m_messages.clear();
    const Bot &bot = m_inputs.bot;
    const QString title = QStringLiteral("Email for ") + bot.name;
    const QString envelope = QStringLiteral("mail");
    bool unloaded = false;
    QWidget *state = mail_parts::unloadedView(tabState(), bot, envelope, title,
                                              QStringLiteral("email"), QStringLiteral("email-"),
                                              "email-progress", body, unloaded);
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
    if (m_selected) {
        m_messages = new mail_parts::KeyedColumn<std::pair<MailMessage, bool>>(
            [](const std::pair<MailMessage, bool> &message, int) { return message.first.id; },
            [self](const std::pair<MailMessage, bool> &message, int, QWidget *parent) {
                return self->buildMessageCard(message.first, message.second, parent);
            },
            12, nullptr);
        // One sheet for every card: a per-card sheet costs a style of its own for each.
        m_messages->setStyleSheet(
            QStringLiteral("QFrame[mailOutbound=\"true\"] { background-color: %1; }"
                           "QFrame[mailFlagged=\"true\"] { border: 1px solid %2; }")
                .arg(design::color(design::Role::accent, 0.12).name(QColor::HexArgb),
                     design::color(design::Role::accent).name(QColor::HexArgb)));
        return mail_parts::threadView(m_thread, m_messages, 12, body);
    }
    m_rows = mail_parts::threadRows<MailThreadSummary>(
        [self](const MailThreadSummary &thread, QWidget *parent) {
            return self->buildThreadRow(thread, parent);
        });
    return mail_parts::listView(m_list, true, m_rows, body);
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
    if (m_list.refresh)
        m_list.refresh->setEnabled(!m_loading);
    mail_parts::showNotice(m_list.paused, m_mailbox->sendingPaused ? kPausedNotice : QString(),
                           QStringLiteral("email-sending-paused"));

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
    m_rows->setRecords(m_threads, rowContext(m_inputs.bot.name));
}

QWidget *EmailPage::buildThreadRow(const MailThreadSummary &thread, QWidget *parent)
{
    const bool quiet = isQuietKind(thread.lastKind);
    const bool unread = thread.unreadCount >= 1;
    mail_parts::ThreadRowFace face;
    face.keyPrefix = QStringLiteral("email-");
    face.id = thread.id;
    face.icon = thread.needsOwner ? QStringLiteral("help")
                : quiet           ? QStringLiteral("inbox")
                                  : QStringLiteral("mail");
    face.iconRole = thread.needsOwner ? design::Role::accent : design::Role::muted;
    face.lines = {{thread.senderLabel(), quiet, unread},
                  {thread.subject.isEmpty() ? kNoSubject : thread.subject, false, unread},
                  {collapsedWhiteSpace(thread.lastBody), true, false}};
    face.at = thread.lastMessageAt;
    face.unreadCount = thread.unreadCount;
    QPointer<EmailPage> self(this);
    return mail_parts::threadRow(face, clock().nowLocal(), parent, [self, thread] {
        if (self)
            self->open(thread);
    });
}

void EmailPage::updateThreadView()
{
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
    const bool needsOwner = m_threadPage ? m_threadPage->needsOwner : thread.needsOwner;
    mail_parts::showNotice(
        m_thread.notice,
        needsOwner
            ? m_inputs.bot.name + QStringLiteral(" asked you about this conversation in your chat.")
            : QString(),
        QStringLiteral("email-needs-you"));
    mail_parts::showProgress(m_thread.progress, !m_threadPage && m_inputs.shown,
                             "email-thread-progress");

    QList<std::pair<MailMessage, bool>> messages;
    if (m_threadPage) {
        messages.reserve(m_threadPage->messages.size());
        for (const MailMessage &message : std::as_const(m_threadPage->messages)) {
            auto known = m_expanded.find(message.id);
            if (known == m_expanded.end())
                known = m_expanded.insert(message.id, !message.quiet());
            messages.append({message, known.value()});
        }
    }
    m_messages->setRecords(messages, rowContext(m_inputs.bot.name));

    showAskRow(m_thread.ask, true, m_asking, QStringLiteral("email-ask-send"));
    mail_parts::showMutedLine(m_thread.paused,
                              m_mailbox && m_mailbox->sendingPaused ? kPausedLine : QString(),
                              QStringLiteral("email-ask-paused"));
}

QWidget *EmailPage::buildMessageCard(const MailMessage &message, bool expanded, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("email-message-") + message.id);
    const bool flagged = message.kind == QLatin1String("suspicious") ||
                         message.status == QLatin1String("failed") ||
                         message.status == QLatin1String("bounced");
    // Read by the column's sheet; set before the variant polishes the card.
    if (message.outbound)
        card->setProperty("mailOutbound", true);
    if (flagged)
        card->setProperty("mailFlagged", true);
    design::setVariant(card, design::Variant::card);
    const bool quiet = message.quiet();
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    QPointer<EmailPage> self(this);
    // Only a quiet message's header folds it.
    QWidget *header =
        quiet ? static_cast<QWidget *>(new mail_parts::ActivatableRow(card)) : new QWidget(card);
    header->setObjectName(QStringLiteral("email-message-header-") + message.id);
    auto *headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(0, 0, 0, 0);
    const QString sender = senderOf(message, m_inputs.bot.name);
    headerLine->addWidget(elidedLine(sender, false, true, header), 1);
    QString stamp = mail_parts::messageTimeText(message.createdAt, clock().nowLocal());
    if (const auto label = mailStatusLabel(message.status))
        stamp += QString::fromUtf8(" · ") + *label;
    auto *when = new QLabel(stamp, header);
    when->setObjectName(QStringLiteral("email-message-time-") + message.id);
    design::applyTextStyle(when, design::TextRole::bodySmall);
    tint(when, design::Role::muted);
    headerLine->addWidget(when);
    header->setAccessibleName(sender + QStringLiteral(", ") + stamp);
    if (auto *fold = qobject_cast<mail_parts::ActivatableRow *>(header)) {
        const QString id = message.id;
        fold->setAccessibleDescription(expanded ? QStringLiteral("Expanded")
                                                : QStringLiteral("Collapsed"));
        connect(fold, &mail_parts::ActivatableRow::activated, this, [self, id] {
            if (!self)
                return;
            self->m_expanded[id] = !self->m_expanded.value(id);
            self->render();
        });
    }
    column->addWidget(header);

    if (message.kind == QLatin1String("suspicious")) {
        QLabel *warning = plainLabel(
            QStringLiteral("This message failed sender checks and may not be from who it says."),
            design::TextRole::bodyMedium, card, QStringLiteral("email-suspicious-") + message.id);
        tint(warning, design::Role::accent);
        column->addWidget(warning);
    }
    if (!expanded) {
        QLabel *hint = plainLabel(QStringLiteral("Newsletter or automatic message. Tap to show."),
                                  design::TextRole::bodySmall, card);
        tint(hint, design::Role::muted);
        column->addWidget(hint);
        return card;
    }
    QString recipients = QStringLiteral("To: ") + message.to.join(QStringLiteral(", "));
    if (!message.cc.isEmpty())
        recipients += QStringLiteral("   Cc: ") + message.cc.join(QStringLiteral(", "));
    QLabel *to = plainLabel(recipients, design::TextRole::bodySmall, card);
    tint(to, design::Role::muted);
    column->addWidget(to);
    // Plain text only: a mail body is never read as markup and nothing in it is fetched.
    QLabel *body = plainLabel(message.body.trimmed(), design::TextRole::bodyMedium, card,
                              QStringLiteral("email-message-body-") + message.id);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(body);
    if (message.attachments.isEmpty())
        return card;
    auto *chips = new QHBoxLayout;
    bool allFull = true;
    for (const MailAttachment &attachment : message.attachments) {
        allFull = allFull && attachment.notSavedReason == QLatin1String("storage_full");
        auto *chip = new QPushButton(chipLabel(attachment), card);
        chip->setObjectName(QStringLiteral("email-attachment-") + attachment.id);
        chip->setAccessibleName(chip->text());
        chip->setIcon(
            design::icon(QStringLiteral("attach_file"), design::color(design::Role::muted), 16));
        design::setVariant(chip, design::Variant::outlinedButton);
        chip->setEnabled(attachment.saved);
        connect(chip, &QPushButton::clicked, this, [self, attachment] {
            if (self)
                self->save(attachment);
        });
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
    if (allFull) {
        QLabel *note = plainLabel(
            QStringLiteral("Attachments weren't saved because storage is full."),
            design::TextRole::bodySmall, card, QStringLiteral("email-storage-note-") + message.id);
        tint(note, design::Role::muted);
        column->addWidget(note);
    }
    return card;
}

} // namespace orvo
