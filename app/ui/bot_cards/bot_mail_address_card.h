/*
 * Declares the email card together with the clipboard writer type that the phone number card uses
 * too. Callers pass the way to reach the gateway and may pass their own writer and clock, while
 * the card starts its own loading when first shown.
 */
#pragma once

#include "models/chat_records.h"
#include "services/control_plane/mail/bot_mail.h"
#include "ui/chat/details/chat_details_callbacks.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace orvo {

class Clock;

// Puts plain text on the system clipboard.
using ClipboardWriter = std::function<void(const QString &text)>;
ClipboardWriter systemClipboard();

// The "EMAIL" card: the bot's mailbox address with "Copy address", or why there is none.
class BotMailAddressCard : public QWidget {
    Q_OBJECT
public:
    BotMailAddressCard(BotPtr bot, ChatGatewayRunner withMailGateway,
                       ClipboardWriter clipboard = {}, Clock *clock = nullptr,
                       QWidget *parent = nullptr);

    const std::optional<BotMailbox> &mailbox() const { return m_mailbox; }
    const std::optional<QString> &error() const { return m_error; }

    QCoro::Task<> load();
    void copy();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();

    BotPtr m_bot;
    ChatGatewayRunner m_runner;
    ClipboardWriter m_clipboard;
    // Not deleted by the card; it is only handed on to the copy notice, and is null by default.
    Clock *m_clock;
    // Empty until a load succeeds; with m_error also empty, the card shows progress.
    std::optional<BotMailbox> m_mailbox;
    std::optional<QString> m_error;
    bool m_started = false;
    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_body;
};

} // namespace orvo
