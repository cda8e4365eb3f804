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
    QPointer<TextsPage> self(this);
    const QString botId = m_inputs.bot.id;
    const QString threadId = thread.id;
    const ChatGatewayRunner runner = m_inputs.messagingRunner;
    m_selected = thread;
    m_threadPage.reset();
    askBox()->setPlaceholderText(QStringLiteral("Ask ") + m_inputs.bot.name +
                                 QStringLiteral(" to text ") + threadDisplayName(thread) +
                                 QString::fromUtf8("…"));
    render();
    try {
        QCoro::Task<TextThreadPage> opening = runGatewayOperation<TextThreadPage>(
            runner,
            [botId, threadId](ControlPlaneGateway &gateway) {
                return gateway.texting().textThread(botId, threadId);
            },
            kTextsLoadFailed);
        TextThreadPage page = co_await std::move(opening);
        if (!self || !m_selected || m_selected->id != threadId)
            co_return;
        m_threadPage = std::move(page);
        render();
        if (thread.unreadCount > 0) {
            QCoro::Task<bool> marking = runGatewayOperation<bool>(
                runner,
                [botId, threadId](ControlPlaneGateway &gateway) {
                    return mail_parts::answeredTrue(
                        gateway.texting().markTextThreadRead(botId, threadId));
                },
                kTextsLoadFailed);
            co_await std::move(marking);
            if (!self)
                co_return;
            QList<TextThreadSummary> threads = m_threads;
            for (TextThreadSummary &entry : threads) {
                if (entry.id == threadId)
                    entry.unreadCount = 0;
            }
            m_threads = threads;
            render();
        }
    } catch (const ControlPlaneException &error) {
        if (self) {
            m_error = error.message();
            render();
        }
    } catch (...) {
        ignoreFailure("opening a text thread");
        if (self) {
            m_error = kTextsLoadFailed;
            render();
        }
    }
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

QWidget *TextsPage::buildBody()
{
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

QWidget *TextsPage::buildListView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const QString number = formatPhoneNumber(m_status->number->e164);
    QPointer<TextsPage> self(this);

    auto *header = new QHBoxLayout;
    header->addWidget(plainLabel(QString::fromUtf8("Texts · ") + number,
                                 design::TextRole::titleLarge, view, QStringLiteral("texts-title")),
                      1);
    QToolButton *refreshButton =
        chat_details::iconButton(QStringLiteral("refresh"), QStringLiteral("Refresh texts"), view,
                                 QStringLiteral("texts-refresh"));
    refreshButton->setEnabled(!m_loading);
    connect(refreshButton, &QToolButton::clicked, this, [self] {
        if (self)
            self->startRefresh();
    });
    header->addWidget(refreshButton, 0, Qt::AlignTop);
    column->addLayout(header);

    if (const auto paused = textingPausedNotice(m_status->pausedReason))
        column->addWidget(mail_parts::notice(*paused, QStringLiteral("texts-paused"), view));

    if (m_threads.isEmpty()) {
        column->addWidget(mail_parts::centeredState(
            m_inputs.bot, QStringLiteral("sms"),
            QStringLiteral("No texts with ") + m_inputs.bot.name + QStringLiteral(" yet"),
            QStringLiteral("When someone texts ") + number +
                QStringLiteral(", it shows up here. You can also ask ") + m_inputs.bot.name +
                QStringLiteral(" to text someone."),
            QStringLiteral("texts-state-empty"), view));
    } else {
        for (const TextThreadSummary &thread : std::as_const(m_threads))
            column->addWidget(buildThreadRow(thread, view));
    }
    return view;
}

QWidget *TextsPage::buildThreadRow(const TextThreadSummary &thread, QWidget *parent)
{
    auto *row = new mail_parts::ActivatableRow(parent);
    row->setObjectName(QStringLiteral("texts-thread-") + thread.id);
    design::setVariant(row, design::Variant::card);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(12, 10, 12, 10);
    line->setSpacing(12);
    auto *glyph = new QLabel(row);
    glyph->setPixmap(
        design::icon(QStringLiteral("sms"), design::color(design::Role::muted), 20).pixmap(20, 20));
    line->addWidget(glyph, 0, Qt::AlignTop);

    const QString name = threadDisplayName(thread);
    const bool ours =
        thread.lastSender == TextSender::bot || thread.lastSender == TextSender::owner;
    const QString preview = ours ? QStringLiteral("You: ") + thread.lastBody : thread.lastBody;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(elidedLine(name, false, thread.unreadCount >= 1, row));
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
                                                    QStringLiteral("texts-unread-") + thread.id,
                                                    row),
                            0, Qt::AlignRight);
    trailing->addStretch(1);
    line->addLayout(trailing);

    QString accessible =
        name + QStringLiteral(", ") + preview + QStringLiteral(", ") + when->text();
    if (thread.unreadCount > 0)
        accessible +=
            QStringLiteral(", ") + QString::number(thread.unreadCount) + QStringLiteral(" unread");
    row->setAccessibleName(accessible);
    QPointer<TextsPage> self(this);
    connect(row, &mail_parts::ActivatableRow::activated, this, [self, thread] {
        if (self)
            self->open(thread);
    });
    return row;
}

QWidget *TextsPage::buildThreadView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const TextThreadSummary &thread = *m_selected;
    QPointer<TextsPage> self(this);

    auto *header = new QHBoxLayout;
    QToolButton *backButton =
        chat_details::iconButton(QStringLiteral("arrow_back"), QStringLiteral("All texts"), view,
                                 QStringLiteral("texts-back"));
    connect(backButton, &QToolButton::clicked, this, [self] {
        if (self)
            self->back();
    });
    header->addWidget(backButton, 0, Qt::AlignTop);
    auto *titles = new QVBoxLayout;
    titles->addWidget(plainLabel(threadDisplayName(thread), design::TextRole::titleMedium, view,
                                 QStringLiteral("texts-thread-title")));
    if (thread.contactName) {
        QLabel *number = plainLabel(formatPhoneNumber(thread.peerE164), design::TextRole::bodySmall,
                                    view, QStringLiteral("texts-thread-number"));
        tint(number, design::Role::muted);
        titles->addWidget(number);
    }
    header->addLayout(titles, 1);
    column->addLayout(header);

    const bool stopped = optedOut();
    if (stopped)
        column->addWidget(mail_parts::notice(QStringLiteral("This person opted out. ") +
                                                 m_inputs.bot.name +
                                                 QString::fromUtf8(" can’t text them until they "
                                                                   "reply START."),
                                             QStringLiteral("texts-opted-out"), view));
    if (!m_threadPage) {
        if (m_inputs.shown)
            column->addWidget(design::thinProgressBar(view, "texts-thread-progress"));
    } else {
        for (int i = 0; i < m_threadPage->messages.size(); ++i)
            column->addWidget(buildBubble(m_threadPage->messages[i], i, view));
    }
    column->addWidget(askRow(view, !stopped, m_asking, QStringLiteral("texts-ask-send")));
    if (!m_status->canSend) {
        const QString paused = textingPausedNotice(m_status->pausedReason)
                                   .value_or(QStringLiteral("Texting is paused."));
        QLabel *line = plainLabel(paused, design::TextRole::bodySmall, view,
                                  QStringLiteral("texts-ask-paused"));
        tint(line, design::Role::muted);
        column->addWidget(line);
    }
    return view;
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
    design::setVariant(bubble, design::Variant::card);
    QString sheet = QStringLiteral("QFrame#%1 {").arg(bubble->objectName());
    if (message.sender == TextSender::bot)
        sheet += QStringLiteral("background-color: %1;")
                     .arg(design::color(design::Role::accent, 0.14).name(QColor::HexArgb));
    else if (message.sender == TextSender::owner)
        sheet += QStringLiteral("background-color: %1;")
                     .arg(design::color(design::Role::raisedSurface).name(QColor::HexArgb));
    if (message.status == TextStatus::failed)
        sheet += QStringLiteral("border: 1px solid %1;")
                     .arg(design::color(design::Role::accent).name(QColor::HexArgb));
    bubble->setStyleSheet(sheet + QLatin1Char('}'));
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
