#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;

namespace orvo {

// The client-side value for "no effort override": the model's default effort applies. It never
// reaches the server.
inline const QString kInheritReasoningEffort = QStringLiteral("__orvo_inherit_effort__");

// "Minimal", "Low", "Medium", "High", "Extra high" or "Maximum"; any other text unchanged.
QString reasoningEffortLabel(const QString &effort);
// The efforts sorted by rank (minimal … max), stably; unknown texts rank with "minimal".
QStringList orderedReasoningEfforts(const QStringList &efforts);

struct ReasoningEffortSelectorInputs {
    QStringList efforts; // as the server listed them
    bool verified = false;
    std::optional<QString> defaultEffort;
    QString value = kInheritReasoningEffort;
    QString inheritMarker = kInheritReasoningEffort;
    bool enabled = true;
    std::function<void(const QString &)> onChanged;
};

// The chooser of a model's reasoning effort: no override, or one of the efforts the model offers.
// It holds no value of its own; its owner hands it the current choice again after each change.
//   auto *selector = new ReasoningEffortSelector(parent);
//   selector->setInputs({profile.reasoningEfforts, true, profile.defaultReasoningEffort, effort});
class ReasoningEffortSelector : public QWidget {
    Q_OBJECT
public:
    explicit ReasoningEffortSelector(QWidget *parent = nullptr);

    void setInputs(ReasoningEffortSelectorInputs inputs);

private:
    void chosen(int index);

    ReasoningEffortSelectorInputs m_inputs;
    QLabel *m_note = nullptr;
    QWidget *m_block = nullptr;
    QComboBox *m_chooser = nullptr;
    bool m_filling = false;
};

} // namespace orvo
