#pragma once

#include "services/control_plane/runs/agent_runs.h"

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QFrame>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace orvo {

class ChatTextField;
namespace design {
class ProgressIndicator;
}

// One answer of a question: a full-width row with a radio icon; the selected row takes the accent
// border and icon over a green fill, fading in.
class ChatQuestionOptionRow : public QAbstractButton {
    Q_OBJECT
public:
    ChatQuestionOptionRow(const QString &text, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_selected = false;
    double m_fade = 0; // 0 unselected .. 1 selected
    QVariantAnimation *m_animation;
};

struct ChatQuestionPromptInputs {
    RunQuestion question;
    std::function<QCoro::Task<>(QString answer)> onSend;
};

// The prompt of a run that waits for the owner's reply: the question, its options and a reply
// field. Idle → sending → sent, or back to idle with an error; another question starts afresh.
// Key "human-question-panel-<question id>".
class ChatQuestionPrompt : public QFrame {
    Q_OBJECT
public:
    explicit ChatQuestionPrompt(QWidget *parent = nullptr);
    ~ChatQuestionPrompt() override;

    void setInputs(ChatQuestionPromptInputs inputs);

    bool isSending() const { return m_sending; }
    bool isSent() const { return m_sent; }
    std::optional<QString> selectedOption() const { return m_selected; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void reset();
    void rebuildOptions();
    void refresh();
    void placeControls(bool wide);
    QString answer() const;
    bool canSend() const;
    QCoro::Task<> send();

    ChatQuestionPromptInputs m_inputs;
    std::optional<QString> m_selected;
    bool m_sending = false;
    bool m_sent = false;
    std::optional<QString> m_error;
    int m_generation = 0;
    bool m_wide = true;

    QScrollArea *m_scroll;
    QLabel *m_questionText;
    QWidget *m_optionsBox;
    QVBoxLayout *m_optionsLayout;
    QList<ChatQuestionOptionRow *> m_options;
    ChatTextField *m_field;
    QPushButton *m_sendButton;
    design::ProgressIndicator *m_spinner;
    QWidget *m_buttonBox;
    QLabel *m_errorLabel;
    QBoxLayout *m_fieldRow;
    QBoxLayout *m_lower;
};

} // namespace orvo
