#pragma once

#include "models/chat_records.h"
#include "services/control_plane/mail/bot_mail.h"
#include "ui/chat/details/chat_details_callbacks.h"
#include "ui/mail/mail_cards.h"
#include "ui/mail/mail_page_parts.h"
#include "ui/mail/painted_rows.h"

#include <QCoro/QCoroTask>

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QPushButton;
class QToolButton;

namespace orvo {

class Clock;

// What the home gives the Email tab of a bot's workspace on every build.
struct EmailPageInputs {
    Bot bot;
    // The Bots section shows this bot's Email tab, outside a group conversation.
    bool shown = false;
    // A control-plane server is named and the home's configured flag is set.
    bool configured = false;
    // Runs one mail operation on a gateway of its own (the home's mail runner).
    ChatGatewayRunner mailRunner;
    mail_parts::SendToChat sendToChat;
    // The save dialog: the suggested file name in, the chosen path or none out.
    std::function<std::optional<QString>(QString)> chooseSavePath;
    std::int64_t refreshIntervalMillis = 20'000;
};

// The system's save dialog with the suggested name filled in and no filter of file types.
std::optional<QString> defaultSavePath(QString suggestedName);

// The bot's mailbox: its address, its threads by filter, one thread with its messages and
// attachments, and a box that asks the bot (through its chat) to reply. Polls only while shown and
// configured; every result is dropped when the page, its bot, its filter or its selected thread
// moved on while it was on its way. Never sends mail itself.
class EmailPage : public mail_parts::PolledTabPage {
    Q_OBJECT
public:
    explicit EmailPage(Clock &clock, QWidget *parent = nullptr);
    ~EmailPage() override;

    void setInputs(EmailPageInputs inputs);
    const EmailPageInputs &inputs() const { return m_inputs; }

    // Observable state, for the home and tests.
    const std::optional<BotMailbox> &mailbox() const { return m_mailbox; }
    const QList<MailThreadSummary> &threads() const { return m_threads; }
    const QString &filter() const { return m_filter; }
    const std::optional<QString> &error() const { return m_error; }
    bool loading() const { return m_loading; }
    const std::optional<MailThreadSummary> &selectedThread() const { return m_selected; }
    const std::optional<MailThreadPage> &threadPage() const { return m_threadPage; }
    bool asking() const { return m_asking; }

    QCoro::Task<> refresh();
    void setFilter(const QString &filter);
    QCoro::Task<> open(MailThreadSummary thread);
    void back();
    QCoro::Task<> save(MailAttachment attachment);
    QCoro::Task<> ask(MailThreadSummary thread);

private:
    void startRefresh() override;
    mail_parts::TabState tabState() const;
    QString viewKey() const override;
    QWidget *buildView(QWidget *body) override;
    void updateBody() override;
    QString selectedThreadId() const override;
    void askFromBox() override;
    void copyAddress(const QString &address);

    void updateListView();
    void updateThreadView();
    mail_parts::ThreadRowFace threadFace(const MailThreadSummary &thread) const;
    mail_parts::MailCardFace messageFace(const MailMessage &message, bool expanded) const;
    void toggleCard(int row);
    void pressChip(int row, int part);

    // The parts of the view the updates fill in; none while another view shows.
    mail_parts::ListSlots m_list;
    QPointer<mail_parts::PaintedRowsView> m_rows;
    QPointer<mail_parts::ThreadRowsModel> m_rowFaces;
    mail_parts::ThreadSlots m_thread;
    QPointer<mail_parts::PaintedRowsView> m_messages;
    QPointer<mail_parts::MailCardsModel> m_cards;
    mail_parts::FaceFeed<MailThreadSummary, mail_parts::ThreadRowFace> m_rowFeed;
    // A card's face shows its message and whether it is expanded.
    mail_parts::FaceFeed<std::pair<MailMessage, bool>, mail_parts::MailCardFace> m_cardFeed;

    EmailPageInputs m_inputs;

    std::optional<BotMailbox> m_mailbox;
    QList<MailThreadSummary> m_threads;
    QString m_filter = QStringLiteral("all");
    std::optional<QString> m_error;
    bool m_loading = false;
    std::optional<MailThreadSummary> m_selected;
    std::optional<MailThreadPage> m_threadPage;
    bool m_asking = false;
    // Each message card's own expanded flag, from when the card was first shown.
    QHash<QString, bool> m_expanded;
};

} // namespace orvo
