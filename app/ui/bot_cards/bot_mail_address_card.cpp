/*
 * Loads a bot's mailbox once, when the card is first shown, and draws the outcome. The constructor
 * draws a progress bar, the first show event starts load(), and load() stores either a mailbox or
 * an error before calling render(). render() rebuilds the whole body from those two optionals, so
 * any change to them must be followed by a call to it. The copy button leads to copy(), which
 * hands the address to the clipboard writer and shows a brief notice.
 */
#include "ui/bot_cards/bot_mail_address_card.h"

#include "services/control_plane/gateway/control_plane_gateway.h"
#include "ui/bot_cards/bot_card_parts.h"
#include "ui/chat/details/details_parts.h"
#include "ui/design/icons.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/typography.h"
#include "ui/home/home_tasks.h"
#include "ui/widgets/transient_notice.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

namespace orvo {

ClipboardWriter systemClipboard()
{
    return [](const QString &text) {
        // With no clipboard object the copy does nothing.
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text, QClipboard::Clipboard);
    };
}

// An empty writer is replaced by the system clipboard, so copy() can call m_clipboard without
// testing it. The render() here runs with neither mailbox nor error set, which gives the progress
// bar.
BotMailAddressCard::BotMailAddressCard(BotPtr bot, ChatGatewayRunner withMailGateway,
                                       ClipboardWriter clipboard, Clock *clock, QWidget *parent)
    : QWidget(parent), m_bot(std::move(bot)), m_runner(std::move(withMailGateway)),
      m_clipboard(clipboard ? std::move(clipboard) : systemClipboard()), m_clock(clock)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    render();
}

void BotMailAddressCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the card reappears, and the flag limits loading to the
    // first. It is set before load() starts, so another show event during the request does not
    // send a second one.
    if (m_started)
        return;
    m_started = true;
    home_tasks::detach(load(), "loading a bot's mail address");
}

QCoro::Task<> BotMailAddressCard::load()
{
    // The card can be destroyed while the request is awaited. The guarded pointer is tested after
    // the wait on both the success and the failure path, before any member is touched, and the
    // bot's id is copied so that the request needs nothing from the card.
    QPointer<BotMailAddressCard> self(this);
    const QString botId = m_bot->id;
    const QString fallback = QStringLiteral("The email address could not be loaded.");
    try {
        QCoro::Task<BotMailbox> loading = runGatewayOperation<BotMailbox>(
            m_runner,
            [botId](ControlPlaneGateway &gateway) { return gateway.mail().mailbox(botId); },
            fallback);
        BotMailbox mailbox = co_await std::move(loading);
        if (!self)
            co_return;
        m_mailbox = std::move(mailbox);
    } catch (...) {
        if (!self)
            co_return;
        m_error = chat_details::failureMessage(std::current_exception(), fallback);
    }
    render();
}

void BotMailAddressCard::copy()
{
    // A loaded mailbox may have no address yet, so both levels are tested before the double
    // dereference.
    if (!m_mailbox || !m_mailbox->address)
        return;
    m_clipboard(*m_mailbox->address);
    showTransientNotice(this, QStringLiteral("Address copied"), bot_cards::copyNoticeMillis,
                        bot_cards::noticeInset, m_clock);
}

void BotMailAddressCard::render()
{
    QVBoxLayout *column =
        bot_cards::replaceBody(m_column, m_body, "bot-mail-address", QStringLiteral("EMAIL"));
    QWidget *body = m_body;
    const QString name = m_bot->name;
    // The order of the branches matters: once the first two are passed there is no error and a
    // mailbox is present, so the later ones may dereference m_mailbox. An error wins over a
    // mailbox if both are set.
    if (!m_mailbox && !m_error) {
        column->addWidget(design::thinProgressBar(body, "bot-mail-progress"));
    } else if (m_error) {
        column->addWidget(bot_cards::warning(*m_error, body, "bot-mail-error"));
    } else if (!m_mailbox->address) {
        // A mailbox without an address reads as being set up only for the status "creating"; any
        // other status gives the "not set up" sentence.
        column->addWidget(bot_cards::line(
            m_mailbox->status == QLatin1String("creating")
                ? QStringLiteral("Setting up ") + name + QString::fromUtf8("’s mailbox…")
                : QString::fromUtf8("Email isn’t set up on this server yet."),
            body, "bot-mail-status", bot_cards::Tone::muted));
    } else {
        auto *row = new QHBoxLayout;
        auto *glyph = new QLabel(body);
        glyph->setPixmap(design::icon(QStringLiteral("mail"), design::color(design::Role::muted),
                                      bot_cards::rowIcon)
                             .pixmap(bot_cards::rowIcon, bot_cards::rowIcon));
        row->addWidget(glyph);
        auto *address = new QLabel(*m_mailbox->address, body);
        address->setObjectName(QStringLiteral("bot-mail-address-text"));
        address->setTextFormat(Qt::PlainText);
        address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont bold = design::font(design::TextRole::bodyMedium);
        bold.setBold(true);
        address->setFont(bold);
        row->addWidget(address, 1);
        QToolButton *copyButton =
            chat_details::iconButton(QStringLiteral("content_copy"), QStringLiteral("Copy address"),
                                     body, QStringLiteral("mail-copy"));
        QPointer<BotMailAddressCard> self(this);
        connect(copyButton, &QToolButton::clicked, this, [self] {
            if (self)
                self->copy();
        });
        row->addWidget(copyButton);
        column->addLayout(row);
        column->addWidget(bot_cards::line(QStringLiteral("People can email ") + name +
                                              QStringLiteral(" here, and you can CC ") + name +
                                              QStringLiteral(" on a thread."),
                                          body, "bot-mail-note", bot_cards::Tone::muted));
    }
}

} // namespace orvo
