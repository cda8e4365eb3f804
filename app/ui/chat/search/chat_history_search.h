#pragma once

#include "ui/chat/chat_panel_inputs.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvo {

class ChatPanel;
class ChatSearchHitRow;
class Clock;
class ScheduledCall;

// Whether one history search may stay open; the chat panel sets it false when the conversation
// or the session changes, or when the panel goes away.
class ChatSearchOpenState : public QObject {
    Q_OBJECT
public:
    explicit ChatSearchOpenState(QObject *parent = nullptr) : QObject(parent) {}

    bool isOpen() const { return m_open; }
    void setOpen(bool open);

signals:
    void changed();

private:
    bool m_open = true;
};

struct ChatHistorySearchInputs {
    QPointer<ChatSearchOpenState> openState;
    QString botName; // in the title and as the author of the bot's hits
    ChatHistorySearcher search;
    ChatSearchMessageReader readMessage;
    std::function<void()> onClose;
    // Whether the search still belongs to the open chat and session.
    std::function<bool()> isCurrent;
};

// The search of a bot's whole chat history on the server: a query field, the hits page by page in
// the server's order, and a hit opened in full in a dialog of its own. It does no network work
// itself: it calls the searcher and the reader it was given. A new keystroke discards the hits
// and starts over 300 ms after the last one (Enter at once); answers to earlier searches are
// dropped by their number. When the chat changes under it, it closes its hit dialog and its own
// dialog after the frame.
//   auto *search = new ChatHistorySearch(inputs, dialog);
class ChatHistorySearch : public QWidget {
    Q_OBJECT
public:
    explicit ChatHistorySearch(ChatHistorySearchInputs inputs, QWidget *parent = nullptr,
                               Clock *clock = nullptr);
    ~ChatHistorySearch() override;
    Q_DISABLE_COPY(ChatHistorySearch)

    // State read by tests.
    QLineEdit *queryField() const { return m_field; }
    const QList<ChatSearchItem> &results() const { return m_results; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &nextBefore() const { return m_nextBefore; }
    // The open hit dialog, or none.
    QDialog *messageDialog() const { return m_messageDialog; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void changed(const QString &text);
    QCoro::Task<> load(bool more);
    void open(const ChatSearchItem &hit);
    void sessionChanged();
    void closeAfterLeaving();
    bool isCurrent() const;
    void cancelDebounce();
    void render();
    void renderResults();

    ChatHistorySearchInputs m_inputs;
    Clock &m_clock;
    std::shared_ptr<ScheduledCall> m_debounce;
    int m_searchGeneration = 0;
    bool m_loading = false;
    std::optional<QString> m_error;
    std::optional<QString> m_nextBefore;
    QList<ChatSearchItem> m_results;
    QPointer<QDialog> m_messageDialog;
    bool m_focused = false;

    QLineEdit *m_field = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorText = nullptr;
    QLabel *m_note = nullptr;
    QScrollArea *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QHash<QString, ChatSearchHitRow *> m_hitRows;
    QPushButton *m_loadOlder = nullptr;
};

// Opens the history search of `panel`'s conversation in a dialog over it, with the panel's
// searcher, reader and recipient, and gives the search's open-state, which the dialog owns.
ChatSearchOpenState *openChatHistorySearch(ChatPanel *panel, Clock *clock = nullptr);

} // namespace orvo
