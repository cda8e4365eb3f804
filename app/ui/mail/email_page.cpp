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
    QPointer<EmailPage> self(this);
    const QString botId = m_inputs.bot.id;
    const QString threadId = thread.id;
    const ChatGatewayRunner runner = m_inputs.mailRunner;
    if (!m_selected || m_selected->id != threadId)
        m_expanded.clear();
    m_selected = thread;
    m_threadPage.reset();
    render();
    try {
        QCoro::Task<MailThreadPage> opening = runGatewayOperation<MailThreadPage>(
            runner,
            [botId, threadId](ControlPlaneGateway &gateway) {
                return gateway.mail().mailThread(botId, threadId);
            },
            kMailLoadFailed);
        MailThreadPage page = co_await std::move(opening);
        if (!self || !m_selected || m_selected->id != threadId)
            co_return;
        m_threadPage = std::move(page);
        render();
        if (thread.unreadCount > 0) {
            QCoro::Task<bool> marking = runGatewayOperation<bool>(
                runner,
                [botId, threadId](ControlPlaneGateway &gateway) -> QCoro::Task<bool> {
                    return mail_parts::answeredTrue(
                        gateway.mail().markMailThreadRead(botId, threadId));
                },
                kMailLoadFailed);
            co_await std::move(marking);
            if (!self)
                co_return;
            startRefresh();
        }
    } catch (const ControlPlaneException &error) {
        if (self) {
            m_error = error.message();
            render();
        }
    } catch (...) {
        ignoreFailure("opening a mail thread");
        if (self) {
            m_error = kMailLoadFailed;
            render();
        }
    }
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
    const QString text = askBox()->toPlainText().trimmed();
    if (text.isEmpty() || m_asking)
        co_return;
    QPointer<EmailPage> self(this);
    const QString botName = m_inputs.bot.name;
    m_asking = true;
    render();
    const QString sender = thread.lastFrom.isEmpty() ? thread.senderLabel() : thread.lastFrom;
    const QString prompt = QStringLiteral("Reply to the email \"") + thread.subject +
                           QStringLiteral("\" from ") + sender + QStringLiteral(": ") + text;
    QCoro::Task<bool> posting = mail_parts::postToChat(m_inputs.sendToChat, prompt);
    const bool sent = co_await std::move(posting);
    if (!self)
        co_return;
    m_asking = false;
    if (sent)
        askBox()->clear();
    render();
    notify(sent ? QStringLiteral("Sent to ") + botName
                : botName + QString::fromUtf8(" can’t take a new request right now."));
}

void EmailPage::copyAddress(const QString &address)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(address, QClipboard::Clipboard);
    notify(QStringLiteral("Address copied"));
}

// --- Views ------------------------------------------------------------------------------------

QWidget *EmailPage::buildBody()
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 18, 0, 18);
    column->setSpacing(12);
    const Bot &bot = m_inputs.bot;
    const QString title = QStringLiteral("Email for ") + bot.name;
    const QString envelope = QStringLiteral("mail");
    if (!m_inputs.configured) {
        column->addWidget(mail_parts::centeredState(bot, envelope, title,
                                                    QStringLiteral("Connect to Orvo to see ") +
                                                        bot.name + QString::fromUtf8("’s email."),
                                                    QStringLiteral("email-state-offline"), body));
    } else if (!m_mailbox) {
        if (m_error)
            column->addWidget(mail_parts::centeredState(bot, envelope, title, *m_error,
                                                        QStringLiteral("email-state-error"), body));
        else if (m_loading)
            column->addWidget(design::thinProgressBar(body, "email-progress"));
    } else if (!m_mailbox->address) {
        const QString message =
            m_mailbox->status == QLatin1String("creating")
                ? QStringLiteral("Setting up ") + bot.name + QString::fromUtf8("’s mailbox…")
                : QString::fromUtf8("Email isn’t set up on this server yet.");
        column->addWidget(mail_parts::centeredState(bot, envelope, title, message,
                                                    QStringLiteral("email-state-setup"), body));
    } else if (m_selected) {
        column->addWidget(buildThreadView(body));
    } else {
        column->addWidget(buildListView(body));
    }
    column->addStretch(1);
    return body;
}

QWidget *EmailPage::buildListView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const QString address = m_mailbox->address.value_or(QString());
    QPointer<EmailPage> self(this);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->addWidget(plainLabel(QStringLiteral("Email"), design::TextRole::titleLarge, view));
    auto *addressRow = new QHBoxLayout;
    QLabel *addressLabel =
        plainLabel(address, design::TextRole::bodyMedium, view, QStringLiteral("email-address"));
    addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    addressLabel->setAccessibleName(address);
    tint(addressLabel, design::Role::muted);
    addressRow->addWidget(addressLabel);
    QToolButton *copy =
        chat_details::iconButton(QStringLiteral("content_copy"), QStringLiteral("Copy address"),
                                 view, QStringLiteral("email-copy-address"));
    connect(copy, &QToolButton::clicked, this, [self, address] {
        if (self)
            self->copyAddress(address);
    });
    addressRow->addWidget(copy);
    addressRow->addStretch(1);
    titles->addLayout(addressRow);
    header->addLayout(titles, 1);
    QToolButton *refreshButton =
        chat_details::iconButton(QStringLiteral("refresh"), QStringLiteral("Refresh mail"), view,
                                 QStringLiteral("email-refresh"));
    refreshButton->setEnabled(!m_loading);
    connect(refreshButton, &QToolButton::clicked, this, [self] {
        if (self)
            self->startRefresh();
    });
    header->addWidget(refreshButton, 0, Qt::AlignTop);
    column->addLayout(header);

    if (m_mailbox->sendingPaused)
        column->addWidget(
            mail_parts::notice(kPausedNotice, QStringLiteral("email-sending-paused"), view));

    auto *filters = new QHBoxLayout;
    for (const FilterChoice &choice : kFilters) {
        const QString value = QString::fromLatin1(choice.value);
        auto *button = new QPushButton(QString::fromUtf8(choice.label), view);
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
        filters->addWidget(button);
    }
    filters->addStretch(1);
    column->addLayout(filters);

    if (m_threads.isEmpty()) {
        if (!m_loading)
            column->addWidget(mail_parts::centeredState(
                m_inputs.bot, QStringLiteral("mail"), emptyTitle(m_filter),
                emptyMessage(m_filter, address, m_inputs.bot.name),
                QStringLiteral("email-state-empty"), view));
    } else {
        for (const MailThreadSummary &thread : std::as_const(m_threads))
            column->addWidget(buildThreadRow(thread, view));
    }
    return view;
}

QWidget *EmailPage::buildThreadRow(const MailThreadSummary &thread, QWidget *parent)
{
    auto *row = new mail_parts::ActivatableRow(parent);
    row->setObjectName(QStringLiteral("email-thread-") + thread.id);
    design::setVariant(row, design::Variant::card);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(12, 10, 12, 10);
    line->setSpacing(12);
    const bool quiet = isQuietKind(thread.lastKind);
    const QString icon = thread.needsOwner ? QStringLiteral("help")
                         : quiet           ? QStringLiteral("inbox")
                                           : QStringLiteral("mail");
    const QColor iconColor =
        design::color(thread.needsOwner ? design::Role::accent : design::Role::muted);
    auto *glyph = new QLabel(row);
    glyph->setPixmap(design::icon(icon, iconColor, 20).pixmap(20, 20));
    line->addWidget(glyph, 0, Qt::AlignTop);

    const bool unread = thread.unreadCount >= 1;
    const QString subject = thread.subject.isEmpty() ? kNoSubject : thread.subject;
    const QString preview = collapsedWhiteSpace(thread.lastBody);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(elidedLine(thread.senderLabel(), quiet, unread, row));
    texts->addWidget(elidedLine(subject, false, unread, row));
    texts->addWidget(elidedLine(preview, true, false, row));
    line->addLayout(texts, 1);

    auto *trailing = new QVBoxLayout;
    trailing->setSpacing(4);
    auto *when =
        new QLabel(mail_parts::messageTimeText(thread.lastMessageAt, clock().nowLocal()), row);
    design::applyTextStyle(when, design::TextRole::bodySmall);
    tint(when, design::Role::muted);
    trailing->addWidget(when, 0, Qt::AlignRight);
    if (thread.unreadCount > 0)
        trailing->addWidget(mail_parts::unreadBadge(thread.unreadCount,
                                                    QStringLiteral("email-unread-") + thread.id,
                                                    row),
                            0, Qt::AlignRight);
    trailing->addStretch(1);
    line->addLayout(trailing);

    QString name = thread.senderLabel() + QStringLiteral(", ") + subject + QStringLiteral(", ") +
                   preview + QStringLiteral(", ") + when->text();
    if (thread.unreadCount > 0)
        name +=
            QStringLiteral(", ") + QString::number(thread.unreadCount) + QStringLiteral(" unread");
    row->setAccessibleName(name);
    QPointer<EmailPage> self(this);
    connect(row, &mail_parts::ActivatableRow::activated, this, [self, thread] {
        if (self)
            self->open(thread);
    });
    return row;
}

QWidget *EmailPage::buildThreadView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const MailThreadSummary &thread = *m_selected;
    QPointer<EmailPage> self(this);

    auto *header = new QHBoxLayout;
    QToolButton *backButton =
        chat_details::iconButton(QStringLiteral("arrow_back"), QStringLiteral("All mail"), view,
                                 QStringLiteral("email-back"));
    connect(backButton, &QToolButton::clicked, this, [self] {
        if (self)
            self->back();
    });
    header->addWidget(backButton, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->addWidget(plainLabel(thread.subject.isEmpty() ? kNoSubject : thread.subject,
                                 design::TextRole::titleMedium, view));
    QLabel *participants = plainLabel(thread.participants.join(QStringLiteral(", ")),
                                      design::TextRole::bodySmall, view);
    tint(participants, design::Role::muted);
    participants->setMaximumHeight(participants->fontMetrics().lineSpacing() * 2 + 2);
    titles->addWidget(participants);
    header->addLayout(titles, 1);
    column->addLayout(header);

    const bool needsOwner = m_threadPage ? m_threadPage->needsOwner : thread.needsOwner;
    if (needsOwner)
        column->addWidget(mail_parts::notice(
            m_inputs.bot.name + QStringLiteral(" asked you about this conversation in your chat."),
            QStringLiteral("email-needs-you"), view));

    if (!m_threadPage) {
        if (m_inputs.shown)
            column->addWidget(design::thinProgressBar(view, "email-thread-progress"));
    } else {
        for (const MailMessage &message : std::as_const(m_threadPage->messages))
            column->addWidget(buildMessageCard(message, view));
    }
    column->addWidget(askRow(view, true, m_asking, QStringLiteral("email-ask-send")));
    if (m_mailbox && m_mailbox->sendingPaused) {
        QLabel *paused = plainLabel(kPausedLine, design::TextRole::bodySmall, view,
                                    QStringLiteral("email-ask-paused"));
        tint(paused, design::Role::muted);
        column->addWidget(paused);
    }
    return view;
}

QWidget *EmailPage::buildMessageCard(const MailMessage &message, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("email-message-") + message.id);
    design::setVariant(card, design::Variant::card);
    const bool flagged = message.kind == QLatin1String("suspicious") ||
                         message.status == QLatin1String("failed") ||
                         message.status == QLatin1String("bounced");
    if (message.outbound || flagged) {
        QString sheet = QStringLiteral("QFrame#%1 {").arg(card->objectName());
        if (message.outbound)
            sheet += QStringLiteral("background-color: %1;")
                         .arg(design::color(design::Role::accent, 0.12).name(QColor::HexArgb));
        if (flagged)
            sheet += QStringLiteral("border: 1px solid %1;")
                         .arg(design::color(design::Role::accent).name(QColor::HexArgb));
        card->setStyleSheet(sheet + QLatin1Char('}'));
    }
    const bool quiet = message.quiet();
    if (!m_expanded.contains(message.id))
        m_expanded.insert(message.id, !quiet);
    const bool expanded = m_expanded.value(message.id);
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
