#pragma once

#include "models/chat_records.h"
#include "services/control_plane/texting/texting.h"
#include "ui/chat/details/chat_details_callbacks.h"
#include "ui/mail/mail_page_parts.h"
#include "ui/mail/painted_rows.h"
#include "ui/texts/text_bubbles.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QPushButton;
class QToolButton;

namespace orvo {

class Clock;

// What the home gives the Texts tab of a bot's workspace on every build.
struct TextsPageInputs {
    Bot bot;
    // The Bots section shows this bot's Texts tab, outside a group conversation.
    bool shown = false;
    bool configured = false;
    // Runs one texting operation on a gateway of its own (the home's messaging runner).
    ChatGatewayRunner messagingRunner;
    mail_parts::SendToChat sendToChat;
    std::int64_t refreshIntervalMillis = 15'000;
};

// The sentence for why texting is paused, for the reasons the page tells apart; none otherwise.
std::optional<QString> textingPausedNotice(const std::optional<QString> &reason);

// The bot's text threads: its number, the threads, one thread as a column of bubbles, and a box
// that asks the bot (through its chat) to text the other party. Polls only while shown and
// configured; results are dropped when the page, its bot or its selected thread moved on. Never
// sends a text itself.
class TextsPage : public mail_parts::PolledTabPage {
    Q_OBJECT
public:
    explicit TextsPage(Clock &clock, QWidget *parent = nullptr);
    ~TextsPage() override;

    void setInputs(TextsPageInputs inputs);
    const TextsPageInputs &inputs() const { return m_inputs; }

    const std::optional<BotTextingStatus> &status() const { return m_status; }
    const QList<TextThreadSummary> &threads() const { return m_threads; }
    const std::optional<QString> &error() const { return m_error; }
    bool loading() const { return m_loading; }
    const std::optional<TextThreadSummary> &selectedThread() const { return m_selected; }
    const std::optional<TextThreadPage> &threadPage() const { return m_threadPage; }
    bool asking() const { return m_asking; }

    QCoro::Task<> refresh();
    QCoro::Task<> open(TextThreadSummary thread);
    void back();
    QCoro::Task<> ask(TextThreadSummary thread);

private:
    void startRefresh() override;
    mail_parts::TabState tabState() const;
    QString viewKey() const override;
    QWidget *buildView(QWidget *body) override;
    void updateBody() override;
    QString selectedThreadId() const override;
    void askFromBox() override;
    bool optedOut() const;

    void updateListView();
    void updateThreadView();
    mail_parts::ThreadRowFace threadFace(const TextThreadSummary &thread) const;
    TextBubbleFace bubbleFace(const TextMessage &message, int index) const;

    // The parts of the view the updates fill in; none while another view shows.
    mail_parts::ListSlots m_list;
    QPointer<mail_parts::PaintedRowsView> m_rows;
    QPointer<mail_parts::ThreadRowsModel> m_rowFaces;
    mail_parts::ThreadSlots m_thread;
    QPointer<mail_parts::PaintedRowsView> m_messages;
    QPointer<TextBubblesModel> m_bubbles;
    mail_parts::FaceFeed<TextThreadSummary, mail_parts::ThreadRowFace> m_rowFeed;
    mail_parts::FaceFeed<TextMessage, TextBubbleFace> m_bubbleFeed;

    TextsPageInputs m_inputs;

    std::optional<BotTextingStatus> m_status;
    QList<TextThreadSummary> m_threads;
    std::optional<QString> m_error;
    bool m_loading = false;
    std::optional<TextThreadSummary> m_selected;
    std::optional<TextThreadPage> m_threadPage;
    bool m_asking = false;
};

} // namespace orvo
