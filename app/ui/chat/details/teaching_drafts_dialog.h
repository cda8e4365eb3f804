#pragma once

#include "models/chat_records.h"
#include "ui/chat/details/chat_details_callbacks.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace orvo {

class SessionRequestRegistry;

struct TeachingDraftsInputs {
    BotPtr bot;
    TeachingSessionsLoader loadSessions;
    TeachingSessionReader readSession;
    TeachingExplanationUpdater updateExplanation;
    TeachingStepRemover removeStep;
    TeachingSkillSaver saveSkill;
    std::shared_ptr<SessionRequestRegistry> registry;
    // Closes the topmost route over the panel at the end of the signed-in session.
    std::function<void()> closeRoute;
};

// The bot's teaching sessions that wait for review, drawn inline under the Skills tab's "WAITING
// FOR REVIEW". Choosing one reads it again and opens its review; the list stays disabled while
// the review is open and loads again after a saved skill.
class TeachingDraftsDialog : public QWidget {
    Q_OBJECT
public:
    explicit TeachingDraftsDialog(TeachingDraftsInputs inputs, QWidget *parent = nullptr);
    ~TeachingDraftsDialog() override;

    bool isLoading() const { return m_loading; }
    bool isClosed() const { return m_closed; }
    const std::optional<QList<TeachingSessionSummary>> &sessions() const { return m_sessions; }
    const std::optional<QString> &error() const { return m_error; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> load();
    QCoro::Task<> open(TeachingSessionSummary summary);
    void closeForSessionEnd();
    void refresh();
    bool current(int generation) const;

    TeachingDraftsInputs m_inputs;
    std::optional<QList<TeachingSessionSummary>> m_sessions;
    bool m_loading = false;
    bool m_closed = false;
    int m_generation = 0;
    std::optional<QString> m_error;
    bool m_started = false;
    std::function<void()> m_untrack;

    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_body;
};

} // namespace orvo
