#pragma once

#include "services/control_plane/attention_inbox/inbox_item.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvo {

class AttentionInbox;
class AttentionItemView;

struct AttentionPanelInputs {
    AttentionInbox *inbox = nullptr;
    std::function<void(const InboxItem &)> onOpen;
    std::function<void()> onClose;
    // The inbox generation when the panel was opened; fixed for the panel's life.
    int revision = 0;
};

// The "Needs you" card: the inbox's status, its items with their actions, refresh and load more.
// It rebuilds on every change of the inbox and closes itself, once, after the frame in which it
// sees the inbox under another generation (another account, or the inbox disposed).
class AttentionPanel : public QWidget {
    Q_OBJECT
public:
    explicit AttentionPanel(AttentionPanelInputs inputs, QWidget *parent = nullptr);
    ~AttentionPanel() override;

    int revision() const { return m_inputs.revision; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void changedGeneration();

    AttentionPanelInputs m_inputs;
    QPointer<AttentionInbox> m_inbox;
    bool m_closing = false;
    QWidget *m_content = nullptr;
    QLabel *m_status = nullptr;
    QToolButton *m_refresh = nullptr;
    QWidget *m_progress = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_tryAgain = nullptr;
    QLabel *m_empty = nullptr;
    QVBoxLayout *m_items = nullptr;
    QPushButton *m_more = nullptr;
    QList<AttentionItemView *> m_itemViews;
};

// One inbox item with its actions: answer (for a question), open, dismiss.
class AttentionItemView : public QWidget {
    Q_OBJECT
public:
    AttentionItemView(InboxItem item, AttentionInbox *inbox, int revision,
                      std::function<void(const InboxItem &)> onOpen, QWidget *parent = nullptr);

    const InboxItem &item() const { return m_item; }
    void setItem(InboxItem item);
    // The inbox's busy ids changed.
    void refresh();

private:
    bool current() const;
    void setAnswering(bool answering);
    QCoro::Task<> send();
    QCoro::Task<> dismiss();
    void showError(std::optional<QString> error);

    InboxItem m_item;
    QPointer<AttentionInbox> m_inbox;
    int m_revision;
    std::function<void(const InboxItem &)> m_onOpen;
    bool m_answering = false;
    std::optional<QString> m_error;

    QLabel *m_header = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
    QLabel *m_created = nullptr;
    QWidget *m_actions = nullptr;
    QPushButton *m_answer = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_dismiss = nullptr;
    QWidget *m_answerBlock = nullptr;
    QList<QPushButton *> m_options;
    QPlainTextEdit *m_field = nullptr;
    QLabel *m_counter = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_cancel = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_progress = nullptr;
};

} // namespace orvo
