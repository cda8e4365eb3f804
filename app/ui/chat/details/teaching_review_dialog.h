#pragma once

#include "core/completion.h"
#include "services/control_plane/teaching/teaching.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QMap>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace orvo {

class SessionRequestRegistry;

// The review of one recorded teaching session, with its own three operations on that session.
struct TeachingReviewInputs {
    TeachingSession session;
    // Step id and explanation (none clears it); each yields the session as it now is.
    std::function<QCoro::Task<TeachingSession>(QString stepId, std::optional<QString>)>
        updateExplanation;
    std::function<QCoro::Task<TeachingSession>(QString stepId)> removeStep;
    // Name and instructions.
    std::function<QCoro::Task<TeachingSkill>(QString name, QString instructions)> saveSkill;
    std::shared_ptr<SessionRequestRegistry> registry;
};

// The modal review of a teaching session: the owner explains or removes each step, names the
// skill and saves it. It yields the saved skill, or none when closed without one. A save whose
// outcome is unknown disables saving for the dialog's life, so that a second press cannot make
// a duplicate skill.
//   const std::optional<TeachingSkill> skill = co_await showTeachingReview(this, inputs);
class TeachingReviewDialog : public QDialog {
    Q_OBJECT
public:
    explicit TeachingReviewDialog(TeachingReviewInputs inputs, QWidget *parent = nullptr);
    ~TeachingReviewDialog() override;

    QCoro::Task<std::optional<TeachingSkill>> result() const { return m_result.wait(); }

    const TeachingSession &session() const { return m_session; }
    bool isBusy() const { return m_busy; }
    bool saveResultUnknown() const { return m_saveUnknown; }
    bool isClosed() const { return m_closed; }
    const std::optional<QString> &error() const { return m_error; }

public slots:
    void reject() override;

private:
    QCoro::Task<> editExplanation(QString stepId);
    QCoro::Task<> removeStep(QString stepId);
    QCoro::Task<> save();
    // Applies a confirmed change: the session it returned, or the failure's sentence.
    QCoro::Task<> change(QCoro::Task<TeachingSession> running);
    void closeForSessionEnd();
    void syncFields();
    void rebuildSteps();
    void refresh();

    TeachingReviewInputs m_inputs;
    TeachingSession m_session;
    Completion<std::optional<TeachingSkill>> m_result;
    bool m_busy = false;
    bool m_saveUnknown = false;
    bool m_closed = false;
    std::optional<QString> m_error;
    std::function<void()> m_untrack;

    QMap<QString, QPlainTextEdit *> m_explanations; // by step id
    QVBoxLayout *m_steps = nullptr;
    QWidget *m_stepsBox = nullptr;
    QLabel *m_noSteps = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_nameCount = nullptr;
    QPlainTextEdit *m_instructions = nullptr;
    QLabel *m_instructionsCount = nullptr;
    QLabel *m_errorText = nullptr;
    QLabel *m_unknownNote = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_save = nullptr;
};

// Shows the review over `parent`'s window and completes when it closes.
QCoro::Task<std::optional<TeachingSkill>> showTeachingReview(QWidget *parent,
                                                             TeachingReviewInputs inputs);

} // namespace orvo
