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

using mail_parts::elidedLine;
using mail_parts::plainLabel;
using mail_parts::tint;

const QString kTextsLoadFailed = QStringLiteral("Texts could not be loaded.");
constexpr int kBubbleMaxWidth = 520;

QString threadDisplayName(const TextThreadSummary &thread)
{
    return thread.contactName ? *thread.contactName : formatPhoneNumber(thread.peerE164);
}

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
    render();
}

TextsPage::~TextsPage() = default;

void TextsPage::setInputs(TextsPageInputs inputs)
{
    const bool first = !m_hasInputs;
    const bool botChanged = first || inputs.bot.id != m_inputs.bot.id;
    const bool shownChanged = first || inputs.shown != m_inputs.shown;
    m_inputs = std::move(inputs);
    m_hasInputs = true;
    if (botChanged) {
        ++m_generation;
        m_status.reset();
        m_threads.clear();
        m_selected.reset();
        m_threadPage.reset();
        m_error.reset();
        // The old bot's refresh finishes unseen; it must not hold back the new one.
        m_loading = false;
    }
    if (botChanged || shownChanged)
        syncPolling(m_inputs.shown, m_inputs.configured, m_inputs.refreshIntervalMillis);
    render();
}

void TextsPage::startRefresh()
{
    QCoro::Task<> refreshing = refresh();
    Q_UNUSED(refreshing) // refresh() catches its own failures
}

QCoro::Task<> TextsPage::refresh()
{
    if (m_loading)
        co_return;
    QPointer<TextsPage> self(this);
    const std::uint64_t generation = m_generation;
    const QString botId = m_inputs.bot.id;
    const ChatGatewayRunner runner = m_inputs.messagingRunner;
    m_loading = true;
    render();
    try {
        QCoro::Task<BotTextingStatus> reading = runGatewayOperation<BotTextingStatus>(
            runner,
            [botId](ControlPlaneGateway &gateway) {
                return gateway.texting().textingStatus(botId);
            },
            kTextsLoadFailed);
        BotTextingStatus status = co_await std::move(reading);
        QList<TextThreadSummary> threads;
        if (self && status.number) {
            QCoro::Task<QList<TextThreadSummary>> listing =
                runGatewayOperation<QList<TextThreadSummary>>(
                    runner,
                    [botId](ControlPlaneGateway &gateway) {
                        return gateway.texting().textThreads(botId);
                    },
                    kTextsLoadFailed);
            threads = co_await std::move(listing);
        }
        std::optional<TextThreadSummary> selected = self ? self->m_selected : std::nullopt;
        std::optional<TextThreadPage> page;
        if (self && selected) {
            const QString threadId = selected->id;
            QCoro::Task<TextThreadPage> opening = runGatewayOperation<TextThreadPage>(
                runner,
                [botId, threadId](ControlPlaneGateway &gateway) {
                    return gateway.texting().textThread(botId, threadId);
                },
                kTextsLoadFailed);
            page = co_await std::move(opening);
        }
        if (!self)
            co_return;
        if (generation == m_generation) {
            m_status = std::move(status);
            m_threads = std::move(threads);
            if (selected && m_selected && m_selected->id == selected->id)
                m_threadPage = std::move(page);
            m_error.reset();
        }
    } catch (const ControlPlaneException &error) {
        if (self && generation == m_generation)
            m_error = error.message();
    } catch (...) {
        ignoreFailure("loading a bot's texts");
        if (self && generation == m_generation)
            m_error = kTextsLoadFailed;
    }
    if (!self || generation != m_generation)
        co_return;
    m_loading = false;
    render();
}

QCoro::Task<> TextsPage::open(TextThreadSummary thread)
{
    const QString botId = m_inputs.bot.id;
    const QString threadId = thread.id;
    m_selected = thread;
    m_threadPage.reset();
    askBox()->setPlaceholderText(QStringLiteral("Ask ") + m_inputs.bot.name +
                                 QStringLiteral(" to text ") + threadDisplayName(thread) +
                                 QString::fromUtf8("…"));
    render();
    return openThread<TextThreadPage>(
        m_inputs.messagingRunner,
        [botId, threadId](ControlPlaneGateway &gateway) {
            return gateway.texting().textThread(botId, threadId);
        },
        [botId, threadId](ControlPlaneGateway &gateway) {
            return mail_parts::answeredTrue(gateway.texting().markTextThreadRead(botId, threadId));
        },
        thread.unreadCount > 0, kTextsLoadFailed, "opening a text thread",
        [this, threadId](TextThreadPage page) {
            if (!m_selected || m_selected->id != threadId)
                return false;
            m_threadPage = std::move(page);
            render();
            return true;
        },
        [this, threadId] {
            // Read on the server: the badge goes without waiting for the next poll.
            QList<TextThreadSummary> threads = m_threads;
            for (TextThreadSummary &entry : threads) {
                if (entry.id == threadId)
                    entry.unreadCount = 0;
            }
            m_threads = threads;
            render();
        },
        [this](QString message) {
            m_error = std::move(message);
            render();
        });
}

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
    const QString text = askBox()->toPlainText().trimmed();
    if (text.isEmpty() || m_asking)
        co_return;
    QPointer<TextsPage> self(this);
    const QString botName = m_inputs.bot.name;
    m_asking = true;
    render();
    QString prompt = QStringLiteral("Text ");
    if (thread.contactName)
        prompt += *thread.contactName + QStringLiteral(" (") + thread.peerE164 + QLatin1Char(')');
    else
        prompt += thread.peerE164;
    prompt += QStringLiteral(": ") + text;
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

bool TextsPage::optedOut() const
{
    if (m_threadPage)
        return m_threadPage->optedOut;
    return m_selected && m_selected->optedOut;
}

// --- Views ------------------------------------------------------------------------------------

QString TextsPage::viewKey() const
{
    const QString bot = QLatin1Char('|') + m_inputs.bot.name;
    if (!m_inputs.configured)
        return QStringLiteral("offline") + bot;
    if (!m_status) {
        if (m_error)
            return QStringLiteral("error:") + *m_error + bot;
        return (m_loading ? QStringLiteral("progress") : QStringLiteral("blank")) + bot;
    }
    if (!m_status->number)
        return QStringLiteral("no-number") + bot;
    if (m_selected)
        return QStringLiteral("thread:") + m_selected->id + bot;
    return QStringLiteral("list") + bot;
}

QWidget *TextsPage::buildBody()
{
    m_list = {};
    m_thread = {};
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 18, 0, 18);
    column->setSpacing(12);
    const Bot &bot = m_inputs.bot;
    const QString title = QStringLiteral("Texts for ") + bot.name;
    const QString icon = QStringLiteral("sms");
    if (!m_inputs.configured) {
        column->addWidget(mail_parts::centeredState(bot, icon, title,
                                                    QStringLiteral("Connect to Orvo to see ") +
                                                        bot.name + QString::fromUtf8("’s texts."),
                                                    QStringLiteral("texts-state-offline"), body));
    } else if (!m_status) {
        if (m_error)
            column->addWidget(mail_parts::centeredState(bot, icon, title, *m_error,
                                                        QStringLiteral("texts-state-error"), body));
        else if (m_loading)
            column->addWidget(design::thinProgressBar(body, "texts-progress"));
    } else if (!m_status->number) {
        column->addWidget(mail_parts::centeredState(
            bot, icon, title,
            bot.name +
                QString::fromUtf8(" doesn’t have a phone number yet. Get one in Bot information."),
            QStringLiteral("texts-state-no-number"), body));
    } else if (m_selected) {
        column->addWidget(buildThreadView(body));
    } else {
        column->addWidget(buildListView(body));
    }
    column->addStretch(1);
    return body;
}

void TextsPage::updateBody()
{
    if (m_list.rows)
        updateListView();
    else if (m_thread.messages)
        updateThreadView();
}

QString TextsPage::rowContext() const
{
    return clock().nowLocal().toLocal().date().toString(Qt::ISODate) + QLatin1Char('|') +
           m_inputs.bot.name;
}

QWidget *TextsPage::buildListView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_list.header = new mail_parts::SectionSlot(view);
    m_list.paused = new mail_parts::SectionSlot(view);
    m_list.empty = new mail_parts::SectionSlot(view);
    QPointer<TextsPage> self(this);
    m_list.rows = new mail_parts::KeyedColumn<TextThreadSummary>(
        [](const TextThreadSummary &thread, int) { return thread.id; },
        [self](const TextThreadSummary &thread, int, QWidget *parent) {
            return self->buildThreadRow(thread, parent);
        },
        12, view);
    for (QWidget *part : {static_cast<QWidget *>(m_list.header.data()),
                          static_cast<QWidget *>(m_list.paused.data()),
                          static_cast<QWidget *>(m_list.empty.data()),
                          static_cast<QWidget *>(m_list.rows.data())})
        column->addWidget(part);
    return view;
}

void TextsPage::updateListView()
{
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

    const QString paused = textingPausedNotice(m_status->pausedReason).value_or(QString());
    m_list.paused->show(paused, [paused](QWidget *parent) -> QWidget * {
        if (paused.isEmpty())
            return nullptr;
        return mail_parts::notice(paused, QStringLiteral("texts-paused"), parent);
    });

    const bool empty = m_threads.isEmpty();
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
    m_list.rows->setRecords(m_threads, rowContext());
}

QWidget *TextsPage::buildThreadRow(const TextThreadSummary &thread, QWidget *parent)
{
    const QString name = threadDisplayName(thread);
    const bool ours =
        thread.lastSender == TextSender::bot || thread.lastSender == TextSender::owner;
    const QString preview = ours ? QStringLiteral("You: ") + thread.lastBody : thread.lastBody;
    mail_parts::ThreadRowFace face;
    face.key = QStringLiteral("texts-thread-") + thread.id;
    face.icon = QStringLiteral("sms");
    face.lines = {{name, false, thread.unreadCount >= 1}, {preview, true, false}};
    face.time = mail_parts::messageTimeText(thread.lastMessageAt, clock().nowLocal());
    face.unreadCount = thread.unreadCount;
    face.unreadKey = QStringLiteral("texts-unread-") + thread.id;
    face.accessibleName = name + QStringLiteral(", ") + preview + QStringLiteral(", ") + face.time;
    if (thread.unreadCount > 0)
        face.accessibleName +=
            QStringLiteral(", ") + QString::number(thread.unreadCount) + QStringLiteral(" unread");
    QPointer<TextsPage> self(this);
    return mail_parts::threadRow(face, parent, [self, thread] {
        if (self)
            self->open(thread);
    });
}

QWidget *TextsPage::buildThreadView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_thread.header = new mail_parts::SectionSlot(view);
    m_thread.optedOut = new mail_parts::SectionSlot(view);
    m_thread.progress = new mail_parts::SectionSlot(view);
    QPointer<TextsPage> self(this);
    m_thread.messages = new mail_parts::KeyedColumn<TextMessage>(
        [](const TextMessage &, int index) { return QString::number(index); },
        [self](const TextMessage &message, int index, QWidget *parent) {
            return self->buildBubble(message, index, parent);
        },
        10, view);
    // One sheet for every bubble: a per-bubble sheet costs a style of its own for each.
    m_thread.messages->setStyleSheet(
        QStringLiteral("QFrame[textSender=\"bot\"] { background-color: %1; }"
                       "QFrame[textSender=\"owner\"] { background-color: %2; }"
                       "QFrame[textFailed=\"true\"] { border: 1px solid %3; }")
            .arg(design::color(design::Role::accent, 0.14).name(QColor::HexArgb),
                 design::color(design::Role::raisedSurface).name(QColor::HexArgb),
                 design::color(design::Role::accent).name(QColor::HexArgb)));
    m_thread.ask = new mail_parts::SectionSlot(view);
    m_thread.paused = new mail_parts::SectionSlot(view);
    for (QWidget *part : {static_cast<QWidget *>(m_thread.header.data()),
                          static_cast<QWidget *>(m_thread.optedOut.data()),
                          static_cast<QWidget *>(m_thread.progress.data()),
                          static_cast<QWidget *>(m_thread.messages.data()),
                          static_cast<QWidget *>(m_thread.ask.data()),
                          static_cast<QWidget *>(m_thread.paused.data())})
        column->addWidget(part);
    return view;
}

void TextsPage::updateThreadView()
{
    const TextThreadSummary &thread = *m_selected;
    QPointer<TextsPage> self(this);
    mail_parts::ThreadHeaderFace face;
    face.backName = QStringLiteral("All texts");
    face.backKey = QStringLiteral("texts-back");
    face.title = threadDisplayName(thread);
    face.titleKey = QStringLiteral("texts-thread-title");
    if (thread.contactName) {
        face.subtitle = formatPhoneNumber(thread.peerE164);
        face.subtitleKey = QStringLiteral("texts-thread-number");
    }
    m_thread.header->show(face.title + QLatin1Char('\n') + face.subtitle.value_or(QString()),
                          [face, self](QWidget *parent) {
                              return mail_parts::threadHeader(face, parent, [self] {
                                  if (self)
                                      self->back();
                              });
                          });

    const bool stopped = optedOut();
    const QString optedOutText = stopped ? QStringLiteral("This person opted out. ") +
                                               m_inputs.bot.name +
                                               QString::fromUtf8(" can’t text them until they "
                                                                 "reply START.")
                                         : QString();
    m_thread.optedOut->show(optedOutText, [optedOutText](QWidget *parent) -> QWidget * {
        if (optedOutText.isEmpty())
            return nullptr;
        return mail_parts::notice(optedOutText, QStringLiteral("texts-opted-out"), parent);
    });

    const bool waiting = !m_threadPage && m_inputs.shown;
    m_thread.progress->show(waiting ? QStringLiteral("waiting") : QString(),
                            [waiting](QWidget *parent) -> QWidget * {
                                if (!waiting)
                                    return nullptr;
                                return design::thinProgressBar(parent, "texts-thread-progress");
                            });

    m_thread.messages->setRecords(m_threadPage ? m_threadPage->messages : QList<TextMessage>(),
                                  rowContext());

    m_thread.ask->show(
        QString::number(int(stopped)) + QString::number(int(m_asking)), [this, stopped](QWidget *parent) {
            return askRow(parent, !stopped, m_asking, QStringLiteral("texts-ask-send"));
        });
    const QString paused = m_status->canSend ? QString()
                                             : textingPausedNotice(m_status->pausedReason)
                                                   .value_or(QStringLiteral("Texting is paused."));
    m_thread.paused->show(paused, [paused](QWidget *parent) -> QWidget * {
        if (paused.isEmpty())
            return nullptr;
        QLabel *line =
            plainLabel(paused, design::TextRole::bodySmall, parent, QStringLiteral("texts-ask-paused"));
        tint(line, design::Role::muted);
        return line;
    });
}

QWidget *TextsPage::buildBubble(const TextMessage &message, int index, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("texts-message-") + QString::number(index));
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const bool ours = message.sender != TextSender::contact;
    const Qt::Alignment side = ours ? Qt::AlignRight : Qt::AlignLeft;

    auto *bubble = new QFrame(holder);
    bubble->setObjectName(QStringLiteral("texts-bubble-") + QString::number(index));
    bubble->setMaximumWidth(kBubbleMaxWidth);
    // Read by the column's sheet; set before the variant polishes the bubble.
    if (message.sender == TextSender::bot)
        bubble->setProperty("textSender", QStringLiteral("bot"));
    else if (message.sender == TextSender::owner)
        bubble->setProperty("textSender", QStringLiteral("owner"));
    if (message.status == TextStatus::failed)
        bubble->setProperty("textFailed", true);
    design::setVariant(bubble, design::Variant::card);
    auto *inside = new QVBoxLayout(bubble);
    inside->setContentsMargins(12, 8, 12, 8);
    QLabel *body = plainLabel(message.body, design::TextRole::bodyMedium, bubble);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    inside->addWidget(body);
    column->addWidget(bubble, 0, side);

    QStringList parts;
    if (message.sender == TextSender::bot)
        parts << m_inputs.bot.name;
    else if (message.sender == TextSender::owner)
        parts << QStringLiteral("You, via ") + m_inputs.bot.name;
    parts << mail_parts::messageTimeText(message.createdAt, clock().nowLocal());
    if (const auto label = textsStatusLabel(message.status))
        parts << *label;
    QLabel *meta =
        plainLabel(parts.join(QString::fromUtf8(" · ")), design::TextRole::bodySmall, holder,
                   QStringLiteral("texts-message-meta-") + QString::number(index));
    tint(meta, design::Role::muted);
    column->addWidget(meta, 0, side);
    holder->setAccessibleName(message.body + QStringLiteral(", ") + meta->text());
    return holder;
}

} // namespace orvo
