#pragma once

#include "core/instant.h"
#include "models/message_parts.h"
#include "ui/home/account/account_dialog_requests.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

// What a run's public events come to on screen, and the small texts the activity views share.
// Pure functions, so the walk over thousands of events is tested and measured without a view.
namespace orvo::activity {

// One tool step of a run as the result view shows it.
struct PublicToolStep {
    QString name;  // display name, see toolName
    QString state; // "running", "completed" or "failed"

    bool operator==(const PublicToolStep &other) const = default;
};

// A titled card in place of the result sections.
struct RunResultMessage {
    QString title;
    QString message;

    bool operator==(const RunResultMessage &other) const = default;
};

// The sections of one run: either a message card alone, or the texts, files and steps (each
// section only when it has content; the truncation note belongs to the texts).
struct RunResultSections {
    std::optional<RunResultMessage> message;
    bool truncatedNote = false;
    QList<QString> texts;
    QList<ChatAttachmentRef> files;
    QList<PublicToolStep> steps;

    bool operator==(const RunResultSections &other) const = default;
};

inline constexpr int kResultTextMaxUnits = 20'000;
inline constexpr int kToolNameMaxUnits = 100;
inline constexpr int kToolCallIdMaxUnits = 128;
inline constexpr int kFilenameMaxUnits = 512;
inline constexpr int kDigestMaxUnits = 128;

// One pass over the run's events: a map for the steps, a set for the attachment ids.
RunResultSections resultSections(const ActivityRunDetails &details);

// "web_search" → "Web Search"; only separators → ""; nothing usable → "Action".
QString toolName(const QString &raw);

// "3/7/2025 · 2:05 PM" in local time.
QString historyDate(const Instant &time);
// "3/7 · 9:05 PM" in local time: the card's shorter form.
QString cardTime(const Instant &time);

// What the view says for an item that has no run yet.
QString noRunMessage(const QString &status);

// A status label with the colour of its text and of its tint.
struct StatusLook {
    QString label;
    QColor color;
    QString icon; // the card's icon; empty where the view shows none
};
// The result view's and the history rows' pill, by item or run status.
StatusLook statusPill(const QString &status);
// The card's row status, by item status.
StatusLook cardStatus(const QString &status);

// A step's word, icon and colour, by its state.
StatusLook toolStepLook(const QString &state);

} // namespace orvo::activity
