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
        m_inputs.mailRunner,
        [botId, threadId](ControlPlaneGateway &gateway) {
            return gateway.mail().mailThread(botId, threadId);
        },
        [botId, threadId](ControlPlaneGateway &gateway) {
            return mail_parts::answeredTrue(gateway.mail().markMailThreadRead(botId, threadId));
        },
        thread.unreadCount > 0, kMailLoadFailed, "opening a mail thread",
        [this, threadId](MailThreadPage page) {
            if (!m_selected || m_selected->id != threadId)
                return false;
            m_threadPage = std::move(page);
            render();
            return true;
        },
        [this] { startRefresh(); },
        [this](QString message) {
            m_error = std::move(message);
            render();
        });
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

QString EmailPage::viewKey() const
{
    const QString bot = QLatin1Char('|') + m_inputs.bot.name;
    if (!m_inputs.configured)
        return QStringLiteral("offline") + bot;
    if (!m_mailbox) {
        if (m_error)
            return QStringLiteral("error:") + *m_error + bot;
        return (m_loading ? QStringLiteral("progress") : QStringLiteral("blank")) + bot;
    }
    if (!m_mailbox->address)
        return QStringLiteral("setup:") + m_mailbox->status + bot;
    if (m_selected)
        return QStringLiteral("thread:") + m_selected->id + bot;
    return QStringLiteral("list") + bot;
}

QWidget *EmailPage::buildBody()
{
    m_list = {};
    m_thread = {};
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

void EmailPage::updateBody()
{
    if (m_list.rows)
        updateListView();
    else if (m_thread.messages)
        updateThreadView();
}

QString EmailPage::rowContext() const
{
    return clock().nowLocal().toLocal().date().toString(Qt::ISODate) + QLatin1Char('|') +
           m_inputs.bot.name;
}

QWidget *EmailPage::buildListView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_list.header = new mail_parts::SectionSlot(view);
    m_list.paused = new mail_parts::SectionSlot(view);
    m_list.filters = new mail_parts::SectionSlot(view);
    m_list.empty = new mail_parts::SectionSlot(view);
    QPointer<EmailPage> self(this);
    m_list.rows = new mail_parts::KeyedColumn<MailThreadSummary>(
        [](const MailThreadSummary &thread, int) { return thread.id; },
        [self](const MailThreadSummary &thread, int, QWidget *parent) {
            return self->buildThreadRow(thread, parent);
        },
        12, view);
    for (QWidget *part : {static_cast<QWidget *>(m_list.header.data()),
                          static_cast<QWidget *>(m_list.paused.data()),
                          static_cast<QWidget *>(m_list.filters.data()),
                          static_cast<QWidget *>(m_list.empty.data()),
                          static_cast<QWidget *>(m_list.rows.data())})
        column->addWidget(part);
    return view;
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

    const bool paused = m_mailbox->sendingPaused;
    m_list.paused->show(paused ? QStringLiteral("paused") : QString(),
                        [paused](QWidget *parent) -> QWidget * {
                            if (!paused)
                                return nullptr;
                            return mail_parts::notice(
                                kPausedNotice, QStringLiteral("email-sending-paused"), parent);
                        });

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
    m_list.rows->setRecords(m_threads, rowContext());
}

QWidget *EmailPage::buildThreadRow(const MailThreadSummary &thread, QWidget *parent)
{
    const bool quiet = isQuietKind(thread.lastKind);
    const bool unread = thread.unreadCount >= 1;
    const QString subject = thread.subject.isEmpty() ? kNoSubject : thread.subject;
    const QString preview = collapsedWhiteSpace(thread.lastBody);
    mail_parts::ThreadRowFace face;
    face.key = QStringLiteral("email-thread-") + thread.id;
    face.icon = thread.needsOwner ? QStringLiteral("help")
                : quiet           ? QStringLiteral("inbox")
                                  : QStringLiteral("mail");
    face.iconRole = thread.needsOwner ? design::Role::accent : design::Role::muted;
    face.lines = {{thread.senderLabel(), quiet, unread},
                  {subject, false, unread},
                  {preview, true, false}};
    face.time = mail_parts::messageTimeText(thread.lastMessageAt, clock().nowLocal());
    face.unreadCount = thread.unreadCount;
    face.unreadKey = QStringLiteral("email-unread-") + thread.id;
    face.accessibleName = thread.senderLabel() + QStringLiteral(", ") + subject +
                          QStringLiteral(", ") + preview + QStringLiteral(", ") + face.time;
    if (thread.unreadCount > 0)
        face.accessibleName +=
            QStringLiteral(", ") + QString::number(thread.unreadCount) + QStringLiteral(" unread");
    QPointer<EmailPage> self(this);
    return mail_parts::threadRow(face, parent, [self, thread] {
        if (self)
            self->open(thread);
    });
}

QWidget *EmailPage::buildThreadView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_thread.header = new mail_parts::SectionSlot(view);
    m_thread.needsYou = new mail_parts::SectionSlot(view);
    m_thread.progress = new mail_parts::SectionSlot(view);
    QPointer<EmailPage> self(this);
    m_thread.messages = new mail_parts::KeyedColumn<std::pair<MailMessage, bool>>(
        [](const std::pair<MailMessage, bool> &message, int) { return message.first.id; },
        [self](const std::pair<MailMessage, bool> &message, int, QWidget *parent) {
            return self->buildMessageCard(message.first, message.second, parent);
        },
        12, view);
    // One sheet for every card: a per-card sheet costs a style of its own for each.
    m_thread.messages->setStyleSheet(
        QStringLiteral("QFrame[mailOutbound=\"true\"] { background-color: %1; }"
                       "QFrame[mailFlagged=\"true\"] { border: 1px solid %2; }")
            .arg(design::color(design::Role::accent, 0.12).name(QColor::HexArgb),
                 design::color(design::Role::accent).name(QColor::HexArgb)));
    m_thread.ask = new mail_parts::SectionSlot(view);
    m_thread.paused = new mail_parts::SectionSlot(view);
    for (QWidget *part : {static_cast<QWidget *>(m_thread.header.data()),
                          static_cast<QWidget *>(m_thread.needsYou.data()),
                          static_cast<QWidget *>(m_thread.progress.data()),
                          static_cast<QWidget *>(m_thread.messages.data()),
                          static_cast<QWidget *>(m_thread.ask.data()),
                          static_cast<QWidget *>(m_thread.paused.data())})
        column->addWidget(part);
    return view;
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
    m_thread.header->show(face.title + QLatin1Char('\n') + *face.subtitle,
                          [face, self](QWidget *parent) {
                              return mail_parts::threadHeader(face, parent, [self] {
                                  if (self)
                                      self->back();
                              });
                          });

    const bool needsOwner = m_threadPage ? m_threadPage->needsOwner : thread.needsOwner;
    const QString needsYou =
        needsOwner
            ? m_inputs.bot.name + QStringLiteral(" asked you about this conversation in your chat.")
            : QString();
    m_thread.needsYou->show(needsYou, [needsYou](QWidget *parent) -> QWidget * {
        if (needsYou.isEmpty())
            return nullptr;
        return mail_parts::notice(needsYou, QStringLiteral("email-needs-you"), parent);
    });

    const bool waiting = !m_threadPage && m_inputs.shown;
    m_thread.progress->show(waiting ? QStringLiteral("waiting") : QString(),
                            [waiting](QWidget *parent) -> QWidget * {
                                if (!waiting)
                                    return nullptr;
                                return design::thinProgressBar(parent, "email-thread-progress");
                            });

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
    m_thread.messages->setRecords(messages, rowContext());

    m_thread.ask->show(m_asking ? QStringLiteral("asking") : QStringLiteral("ready"),
                       [this](QWidget *parent) {
                           return askRow(parent, true, m_asking, QStringLiteral("email-ask-send"));
                       });
    const bool paused = m_mailbox && m_mailbox->sendingPaused;
    m_thread.paused->show(paused ? QStringLiteral("paused") : QString(),
                          [paused](QWidget *parent) -> QWidget * {
                              if (!paused)
                                  return nullptr;
                              QLabel *line = plainLabel(kPausedLine, design::TextRole::bodySmall,
                                                        parent, QStringLiteral("email-ask-paused"));
                              tint(line, design::Role::muted);
                              return line;
                          });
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
