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
            for (TextThreadSummary &entry : threads) {
                if (entry.id == threadId)
                    entry.unreadCount = 0;
            }
            m_threads = threads;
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
    QString peer = thread.peerE164;
    if (thread.contactName)
        peer = *thread.contactName + QStringLiteral(" (") + thread.peerE164 + QLatin1Char(')');
    return askThroughChat(
        m_inputs.sendToChat, m_inputs.bot.name,
        [peer](QString text) { return QStringLiteral("Text ") + peer + QStringLiteral(": ") + text; },
        &m_asking);
}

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

QString TextsPage::viewKey() const
{
    const QString noNumber = m_status && !m_status->number ? QStringLiteral("no number") : QString();
    return mail_parts::tabViewKey(tabState(), m_inputs.bot.name, noNumber, selectedThreadId());
}

QString TextsPage::selectedThreadId() const
{
    return m_selected ? m_selected->id : QString();
}

QWidget *TextsPage::buildView(QWidget *body)
{
    m_rows.clear();
    m_messages.clear();
    const Bot &bot = m_inputs.bot;
    const QString title = QStringLiteral("Texts for ") + bot.name;
    const QString icon = QStringLiteral("sms");
    bool unloaded = false;
    QWidget *state = mail_parts::unloadedView(tabState(), bot, icon, title,
                                              QStringLiteral("texts"), QStringLiteral("texts-"),
                                              "texts-progress", body, unloaded);
    if (unloaded)
        return state;
    if (!m_status->number)
        return mail_parts::centeredState(
            bot, icon, title,
            bot.name +
                QString::fromUtf8(" doesn’t have a phone number yet. Get one in Bot information."),
            QStringLiteral("texts-state-no-number"), body);
    QPointer<TextsPage> self(this);
    if (m_selected) {
        // Bubbles are keyed by their place in the thread.
        m_messages = new mail_parts::KeyedColumn<TextMessage>(
            [](const TextMessage &, int index) { return QString::number(index); },
            [self](const TextMessage &message, int index, QWidget *parent) {
                return self->buildBubble(message, index, parent);
            },
            10, nullptr);
        // One sheet for every bubble: a per-bubble sheet costs a style of its own for each.
        m_messages->setStyleSheet(
            QStringLiteral("QFrame[textSender=\"bot\"] { background-color: %1; }"
                           "QFrame[textSender=\"owner\"] { background-color: %2; }"
                           "QFrame[textFailed=\"true\"] { border: 1px solid %3; }")
                .arg(design::color(design::Role::accent, 0.14).name(QColor::HexArgb),
                     design::color(design::Role::raisedSurface).name(QColor::HexArgb),
                     design::color(design::Role::accent).name(QColor::HexArgb)));
        return mail_parts::threadView(m_thread, m_messages, 10, body);
    }
    m_rows = mail_parts::threadRows<TextThreadSummary>(
        [self](const TextThreadSummary &thread, QWidget *parent) {
            return self->buildThreadRow(thread, parent);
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
    mail_parts::showNotice(m_list.paused,
                           textingPausedNotice(m_status->pausedReason).value_or(QString()),
                           QStringLiteral("texts-paused"));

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
    m_rows->setRecords(m_threads, rowContext(m_inputs.bot.name));
}

QWidget *TextsPage::buildThreadRow(const TextThreadSummary &thread, QWidget *parent)
{
    const bool ours =
        thread.lastSender == TextSender::bot || thread.lastSender == TextSender::owner;
    mail_parts::ThreadRowFace face;
    face.keyPrefix = QStringLiteral("texts-");
    face.id = thread.id;
    face.icon = QStringLiteral("sms");
    face.lines = {{threadDisplayName(thread), false, thread.unreadCount >= 1},
                  {ours ? QStringLiteral("You: ") + thread.lastBody : thread.lastBody, true, false}};
    face.at = thread.lastMessageAt;
    face.unreadCount = thread.unreadCount;
    QPointer<TextsPage> self(this);
    return mail_parts::threadRow(face, clock().nowLocal(), parent, [self, thread] {
        if (self)
            self->open(thread);
    });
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
    mail_parts::showThreadHeader(m_thread.header, face, [self] {
        if (self)
            self->back();
    });
    const bool stopped = optedOut();
    mail_parts::showNotice(m_thread.notice,
                           stopped ? QStringLiteral("This person opted out. ") + m_inputs.bot.name +
                                         QString::fromUtf8(" can’t text them until they "
                                                           "reply START.")
                                   : QString(),
                           QStringLiteral("texts-opted-out"));
    mail_parts::showProgress(m_thread.progress, !m_threadPage && m_inputs.shown,
                             "texts-thread-progress");
    m_messages->setRecords(m_threadPage ? m_threadPage->messages : QList<TextMessage>(),
                           rowContext(m_inputs.bot.name));
    showAskRow(m_thread.ask, !stopped, m_asking, QStringLiteral("texts-ask-send"));
    mail_parts::showMutedLine(m_thread.paused,
                              m_status->canSend ? QString()
                                                : textingPausedNotice(m_status->pausedReason)
                                                      .value_or(QStringLiteral("Texting is paused.")),
                              QStringLiteral("texts-ask-paused"));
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
