#pragma once

#include <QCoro/QCoroTask>

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QPushButton;

namespace orvo {

namespace design {
class ProgressIndicator;
}

struct ChatAgentRunNoticeInputs {
    bool configured = false;
    bool checking = false;
    std::function<void()> onOpenServerSettings;
    std::function<void()> onCheckServer;
};

// The row above the timeline while the server cannot run agents ("Check server") or no server is
// configured ("Server settings"). Key "chat-agent-run-notice".
class ChatAgentRunNotice : public QFrame {
    Q_OBJECT
public:
    explicit ChatAgentRunNotice(QWidget *parent = nullptr);
    void setInputs(ChatAgentRunNoticeInputs inputs);

private:
    ChatAgentRunNoticeInputs m_inputs;
    QLabel *m_text;
    QPushButton *m_button;
    design::ProgressIndicator *m_spinner;
};

struct ChatRunNoticeInputs {
    QString notice;
    bool review = false; // the recipient has a run whose outcome must be reviewed
    std::optional<QString> runId;
    std::function<QCoro::Task<>(QString runId)> onClose;
};

// The conversation's notice above the timeline; for a run with an unknown outcome it offers
// "Close without retrying", confirmed in a dialog. From 520 wide the button stays in the text's
// row, narrower it goes below, right-aligned. Key "chat-run-notice".
class ChatRunNotice : public QFrame {
    Q_OBJECT
public:
    explicit ChatRunNotice(QWidget *parent = nullptr);
    void setInputs(ChatRunNoticeInputs inputs);

    bool isClosing() const { return m_closing; }
    bool isWideLayout() const { return m_wide; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> confirmClose();
    void placeButton(bool wide);
    void showClosing(bool closing);

    ChatRunNoticeInputs m_inputs;
    bool m_shown = false; // the inputs have been applied once
    bool m_closing = false;
    bool m_wide = true;
    QLabel *m_icon;
    QLabel *m_text;
    QWidget *m_buttonBox;
    QPushButton *m_button;
    design::ProgressIndicator *m_spinner;
    QBoxLayout *m_row;
    QBoxLayout *m_below;
};

} // namespace orvo
