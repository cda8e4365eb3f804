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

struct SavedSkillsInputs {
    BotPtr bot;
    TeachingSkillsLoader loadSkills;
    TeachingSkillReader readSkill;
    TeachingSkillDeleter deleteSkill;
    std::shared_ptr<SessionRequestRegistry> registry;
    // Closes the topmost route over the panel at the end of the signed-in session.
    std::function<void()> closeRoute;
};

// The bot's saved skills, drawn inline under the Skills tab's "SAVED SKILLS": the list, or one
// skill in full with "All skills" back to the list. A skill is deleted only after "Delete skill"
// is confirmed. It loads when first shown and from "Refresh"; answers that arrive after a newer
// operation, the end of the session or the panel's end are dropped.
class SavedSkillsDialog : public QWidget {
    Q_OBJECT
public:
    explicit SavedSkillsDialog(SavedSkillsInputs inputs, QWidget *parent = nullptr);
    ~SavedSkillsDialog() override;

    bool isLoading() const { return m_loading; }
    bool isClosed() const { return m_closed; }
    const std::optional<QList<TeachingSkill>> &skills() const { return m_skills; }
    const std::optional<TeachingSkill> &shownSkill() const { return m_shown; }
    const std::optional<QString> &error() const { return m_error; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    enum class Operation { load, read, remove };

    QCoro::Task<> run(Operation operation, std::optional<TeachingSkill> skill);
    QCoro::Task<> askToDelete(TeachingSkill skill);
    void closeForSessionEnd();
    void refresh();
    QWidget *buildList(QWidget *parent);
    QWidget *buildSkill(QWidget *parent);

    SavedSkillsInputs m_inputs;
    std::optional<QList<TeachingSkill>> m_skills;
    std::optional<TeachingSkill> m_shown;
    bool m_loading = false;
    std::optional<QString> m_error;
    int m_generation = 0;
    bool m_closed = false;
    bool m_started = false;
    std::function<void()> m_untrack;

    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_body;
};

} // namespace orvo
