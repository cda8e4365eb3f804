/*
 * Shows either a note saying why no effort can be picked, or a headed combo box whose first entry
 * means "no override". setInputs rebuilds that state from a complete set of inputs, and a pick
 * travels through chosen to the owner's onChanged callback. The pick is not written back to
 * m_inputs, so the owner calls setInputs again with the new value. One rank table supplies both
 * the labels and the order of the entries.
 */
#include "ui/widgets/reasoning_effort_selector.h"

#include "ui/design/typography.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <array>

namespace orvo {
namespace {

// The space above the note or the block, and under the block's heading.
constexpr int kEffortNoteTop = 10;
constexpr int kEffortBlockTop = 12;
constexpr int kEffortHeadingGap = 6;

struct EffortRank {
    const char *value;
    const char *label;
};

// The position in this table is the effort's rank, so moving an entry changes the order of the
// chooser.
constexpr std::array<EffortRank, 6> kEffortRanks{{
    {"minimal", "Minimal"},
    {"low", "Low"},
    {"medium", "Medium"},
    {"high", "High"},
    {"xhigh", "Extra high"},
    {"max", "Maximum"},
}};

int effortRank(const QString &effort)
{
    for (std::size_t i = 0; i < kEffortRanks.size(); ++i) {
        if (effort == QLatin1String(kEffortRanks[i].value))
            return static_cast<int>(i);
    }
    return 0;
}

} // namespace

QString reasoningEffortLabel(const QString &effort)
{
    for (const EffortRank &rank : kEffortRanks) {
        if (effort == QLatin1String(rank.value))
            return QString::fromLatin1(rank.label);
    }
    return effort;
}

QStringList orderedReasoningEfforts(const QStringList &efforts)
{
    QStringList ordered = efforts;
    // Stable, so efforts of equal rank keep the order given: {"max", "foo", "low"} has ranks 5, 0
    // and 1 and becomes "foo", "low", "max".
    std::stable_sort(ordered.begin(), ordered.end(), [](const QString &a, const QString &b) {
        return effortRank(a) < effortRank(b);
    });
    return ordered;
}

ReasoningEffortSelector::ReasoningEffortSelector(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("reasoning-effort-selector"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("reasoning-effort-note"));
    m_note->setWordWrap(true);
    m_note->setTextFormat(Qt::PlainText);
    m_note->setContentsMargins(0, kEffortNoteTop, 0, 0);
    design::applyTextStyle(m_note, design::TextRole::bodySmall);
    column->addWidget(m_note);

    m_block = new QWidget(this);
    auto *block = new QVBoxLayout(m_block);
    block->setContentsMargins(0, kEffortBlockTop, 0, 0);
    block->setSpacing(kEffortHeadingGap);
    auto *heading = new QLabel(QStringLiteral("REASONING EFFORT"), m_block);
    heading->setObjectName(QStringLiteral("reasoning-effort-heading"));
    design::applyTextStyle(heading, design::TextRole::sidebarSectionTitle);
    block->addWidget(heading);
    m_chooser = new QComboBox(m_block);
    m_chooser->setObjectName(QStringLiteral("reasoning-effort-chooser"));
    m_chooser->setAccessibleName(QStringLiteral("Reasoning effort"));
    m_chooser->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    block->addWidget(m_chooser);
    column->addWidget(m_block);

    // activated is emitted for a user's pick and not for setCurrentIndex, so showing the owner's
    // value does not report it back as a change.
    connect(m_chooser, &QComboBox::activated, this, &ReasoningEffortSelector::chosen);
    // Default inputs are unverified, so the widget starts with the note showing and the block
    // hidden.
    setInputs({});
}

void ReasoningEffortSelector::setInputs(ReasoningEffortSelectorInputs inputs)
{
    m_inputs = std::move(inputs);
    const QStringList ordered = orderedReasoningEfforts(m_inputs.efforts);
    if (!m_inputs.verified || ordered.isEmpty()) {
        m_note->setText(
            !m_inputs.verified
                ? QStringLiteral("Reasoning effort support is not verified for this "
                                 "model. Orvo will send no effort override.")
                : QStringLiteral("This model does not expose an adjustable reasoning effort."));
        m_note->show();
        m_block->hide();
        return;
    }
    m_note->hide();
    m_block->show();
    m_filling = true;
    m_chooser->clear();
    const QString defaultName = m_inputs.defaultEffort
                                    ? reasoningEffortLabel(*m_inputs.defaultEffort).toLower()
                                    : QStringLiteral("no default");
    // Index 0 carries the marker as its data; the code below relies on this entry being first.
    m_chooser->addItem(QStringLiteral("Use default · ") + defaultName, m_inputs.inheritMarker);
    for (const QString &effort : ordered)
        m_chooser->addItem(reasoningEffortLabel(effort), effort);
    // A value missing from the efforts, the marker included, selects entry 0. With efforts
    // {"high", "low"} and value "high" the entries are default, Low, High, and index 2 is shown.
    const int shown = ordered.contains(m_inputs.value) ? m_chooser->findData(m_inputs.value) : 0;
    m_chooser->setCurrentIndex(std::max(shown, 0));
    m_chooser->setEnabled(m_inputs.enabled);
    m_filling = false;
}

void ReasoningEffortSelector::chosen(int index)
{
    if (m_filling || !m_inputs.enabled || !m_inputs.onChanged)
        return;
    const QVariant value = m_chooser->itemData(index);
    // An entry whose data is missing or empty is reported as the marker, so an effort with empty
    // text counts as no override.
    m_inputs.onChanged(value.isValid() && !value.toString().isEmpty() ? value.toString()
                                                                      : m_inputs.inheritMarker);
}

} // namespace orvo
