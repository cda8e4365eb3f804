// The fixed choices of the bot editor: the starting roles and the colours.
#include "ui/bot_editor/bot_editor.h"

namespace orvo {

// The list is built on the first call and then shared, so the returned reference stays good for
// later calls. The header promises this order, so a new role must not be slipped in between
// without changing that promise too.
const QList<BotStarter> &botStarters()
{
    static const QList<BotStarter> starters{
        {QStringLiteral("assistant"), QStringLiteral("Assistant"),
         QStringLiteral("Help me plan, research and follow through on tasks."),
         QStringLiteral(
             "Turn my requests into clear next steps and complete the work you can verify. Ask "
             "only for missing information that changes the outcome. Give concise progress "
             "updates during longer work. Explain blockers and offer a specific next step. Keep "
             "unfinished work visible and distinguish completed actions from suggestions.")},
        {QStringLiteral("support"), QStringLiteral("Support"),
         QStringLiteral("Triage support requests and prepare useful, accurate replies."),
         QStringLiteral(
             "Review only support sources connected and authorized by the owner. Triage by "
             "urgency, customer impact and age; identify unanswered requests and recurring "
             "problems. Draft replies grounded in the actual conversation and approved "
             "documentation. Escalate security reports, widespread outages, payment disputes, "
             "refund requests and uncertain commitments to the owner. Do not send external "
             "replies, issue refunds or change accounts without explicit authorization. Include "
             "source links or record identifiers in findings; never invent them. When asked for "
             "a briefing, report urgent cases, overdue replies, recurring themes, work completed "
             "and decisions needed. State coverage and any unavailable sources. A role does not "
             "start recurring monitoring: use an explicitly configured monitor or schedule.")},
        {QStringLiteral("operations"), QStringLiteral("Operations"),
         QStringLiteral("Track operational exceptions, overdue work and service health."),
         QStringLiteral(
             "Inspect only operational sources connected and authorized by the owner. Look for "
             "service failures, overdue work, broken workflows and unusual changes. Prioritize "
             "by business impact and cite the exact source links or record identifiers. Escalate "
             "outages, security incidents, financial discrepancies and uncertain high-impact "
             "changes to the owner. Do not change production, spend money or contact third "
             "parties without explicit authorization. When asked for a briefing, report overall "
             "status, exceptions, deadlines, completed actions and decisions needed; distinguish "
             "observed facts from estimates. State coverage and unavailable sources. A role does "
             "not start recurring monitoring: use an explicitly configured monitor or "
             "schedule.")},
    };
    return starters;
}

// Built once, like the starters. Position carries meaning here: whatever stands first becomes a
// new teammate's colour, so reordering the list changes that default as well as the display.
const QList<std::uint32_t> &botColorChoices()
{
    static const QList<std::uint32_t> colors{0xFFFF895Eu, 0xFFB89AFFu, 0xFF71D4B2u,
                                             0xFF74B9F1u, 0xFFE9BD65u, 0xFFF184A9u};
    return colors;
}

namespace bot_editor_rules {

// Both flags must hold: a profile that is enabled but not available cannot be picked, nor one that
// is available but switched off.
bool isUsable(const ModelProfile &profile)
{
    return profile.enabled && profile.available;
}

// The mark alone decides, so the result may be a profile that isUsable rejects; selectionValid
// tests that separately. If several are marked, the earliest in the list wins. An empty list, or
// one without a mark, gives none.
std::optional<ModelProfile> defaultProfile(const QList<ModelProfile> &profiles)
{
    for (const ModelProfile &profile : profiles) {
        if (profile.isDefault)
            return profile;
    }
    return std::nullopt;
}

// The two paths differ in strictness. Take profile "A", the default but unavailable, and profile
// "B", usable: no id returns A, "b" returns B, and "a" returns none.
std::optional<ModelProfile> chosenProfile(const QList<ModelProfile> &profiles,
                                          const std::optional<QString> &chosenId)
{
    if (!chosenId)
        return defaultProfile(profiles);
    for (const ModelProfile &profile : profiles) {
        // An unusable match does not end the search, so a later usable profile with the same id
        // would still be found.
        if (isUsable(profile) && profile.id.compare(*chosenId, Qt::CaseInsensitive) == 0)
            return profile;
    }
    return std::nullopt;
}

bool selectionValid(const std::optional<QList<ModelProfile>> &profiles,
                    const std::optional<QString> &chosenId)
{
    // No list means the catalogue is not loaded; an empty list passes this test but fails below,
    // since it holds nothing to choose.
    if (!profiles)
        return false;
    if (chosenId)
        return chosenProfile(*profiles, chosenId).has_value();
    // defaultProfile may return an unusable profile, so usability is checked here. With only an
    // unavailable default "A" and a usable "B", choosing nothing is invalid while choosing "B" is
    // valid.
    const std::optional<ModelProfile> fallback = defaultProfile(*profiles);
    return fallback && isUsable(*fallback);
}

} // namespace bot_editor_rules
} // namespace orvo
