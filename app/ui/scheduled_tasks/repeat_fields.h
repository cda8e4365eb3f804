#pragma once

#include "ui/scheduled_tasks/repeat_form.h"

#include <QWidget>

#include <array>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace orvo {

struct RepeatFieldsInputs {
    RepeatFormValue value;
    bool allowNever = true;
    bool enabled = true;
};

// The controls of a repeat rule and its end. It keeps no value of its own: every edit reports a
// new value through `changed`, and the owner hands back what it keeps with setInputs.
class RepeatFields : public QWidget {
    Q_OBJECT
public:
    explicit RepeatFields(QWidget *parent = nullptr);

    void setInputs(const RepeatFieldsInputs &inputs);
    const RepeatFieldsInputs &inputs() const { return m_inputs; }

signals:
    void changed(orvo::RepeatFormValue value);
    void pickEndDate();

private:
    void buildControls();
    void sync();
    void report(const RepeatFormValue &value);

    RepeatFieldsInputs m_inputs;
    bool m_hasInputs = false;
    bool m_syncing = false;
    QComboBox *m_choice = nullptr;
    QWidget *m_days = nullptr;
    std::array<QToolButton *, 7> m_dayChips{};
    QWidget *m_weeksRow = nullptr;
    QComboBox *m_everyWeeks = nullptr;
    QWidget *m_monthRow = nullptr;
    QComboBox *m_dayOfMonth = nullptr;
    QLabel *m_shortMonthNote = nullptr;
    QWidget *m_hoursRow = nullptr;
    QComboBox *m_everyHours = nullptr;
    QWidget *m_endsRow = nullptr;
    QComboBox *m_ends = nullptr;
    QPushButton *m_endDate = nullptr;
    QWidget *m_runsRow = nullptr;
    QLineEdit *m_maxRuns = nullptr;
};

} // namespace orvo
