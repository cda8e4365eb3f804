/*
 * Turns the events of a run into the texts, files and tool steps a result view shows, and supplies
 * the labels, dates and status looks around them. For a run with a known outcome, one walk sorts
 * each event by its type into sections; if nothing showable comes out, a card chosen by the run's
 * status takes their place. Tool steps are collected by call id, because a later event may change
 * their state, and are listed in starting order at the end. Malformed or oversized event data is
 * skipped or replaced by a default, so one bad event does not spoil the rest.
 */
#include "ui/activity/activity_results.h"

#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"
#include "models/chat/chat_message_labels.h"
#include "ui/activity/activity_style.h"

#include <QHash>
#include <QSet>

namespace orvo::activity {
namespace {

// Added after the cut, so a shortened text is up to 20 units longer than kResultTextMaxUnits.
const QString kResultShortened = QStringLiteral("\n\n[Output shortened]");
const QString kStepRunning = QStringLiteral("running");

bool isToolNameSeparator(QChar c)
{
    return c == u'.' || c == u'_' || c == u'-';
}

// Only ASCII letters, digits and the three separators count; an accented letter is dropped from a
// tool name.
bool isToolNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           isToolNameSeparator(c);
}

// A JSON text of at most `maxUnits` code units, else none.
std::optional<QString> boundedEventText(const Json &value, int maxUnits)
{
    std::optional<QString> found = json::stringOrNone(value);
    // The limit is inclusive and nothing is trimmed: with a limit of 100, a text of 100 units
    // passes and one of 101 counts as missing.
    if (found && found->size() > maxUnits)
        return std::nullopt;
    return found;
}

// The part of a message that can be shown, and whether it goes on past it. Only what can be kept
// is decoded: a prefix of one byte per kept unit (and three more, for a sequence cut at its end)
// when each of its bytes gives one unit, as in ASCII text; else up to four bytes per unit.
std::pair<QString, bool> keptMessage(const std::string &bytes)
{
    constexpr std::size_t kProbeBytes = kResultTextMaxUnits + 4;
    if (bytes.size() > kProbeBytes) {
        QString probe = QString::fromUtf8(bytes.data(), qsizetype(kProbeBytes));
        // As many units as bytes means at least 20,004 units, which is already past the limit, so
        // the rest need not be decoded. The caller trims the surplus.
        if (probe.size() == qsizetype(kProbeBytes))
            return {std::move(probe), true};
    }
    // This is 80,004 bytes. UTF-8 spends at most three bytes on one unit, or four on a pair, so a
    // prefix this long holds more than 20,000 units. For 90,000 bytes of three-byte characters it
    // gives 26,668 units, and a sequence broken at the cut lies beyond the part that is kept.
    constexpr std::size_t kPrefixBytes = 4 * (kResultTextMaxUnits + 1);
    const bool cut = bytes.size() > kPrefixBytes;
    QString content = QString::fromUtf8(bytes.data(), qsizetype(cut ? kPrefixBytes : bytes.size()));
    const bool longer = cut || content.size() > kResultTextMaxUnits;
    return {std::move(content), longer};
}

// Used when the walk found no text, file or step. The two statuses with an unknown outcome do not
// get here, as resultSections answers them first.
RunResultMessage taskResultCard(AgentRunStatus status)
{
    const QString title = QStringLiteral("Task result");
    switch (status) {
    case AgentRunStatus::queued:
    case AgentRunStatus::running:
    case AgentRunStatus::waitingForChild:
        return {title,
                QStringLiteral("This task is still running. No result has been recorded yet.")};
    case AgentRunStatus::completed:
        return {title,
                QStringLiteral("The task completed without a text result or attached files.")};
    case AgentRunStatus::failed:
        return {title,
                QStringLiteral("This task did not complete. The server did not provide a safe "
                               "result.")};
    case AgentRunStatus::cancelled:
        return {title, QStringLiteral("This task was stopped before a result was available.")};
    default:
        return {title, QStringLiteral("No result is available for this task.")};
    }
}

// Holds the state of one pass over one run. It refers to the run without copying it, so it must
// not outlive the details it was made from.
struct RunEventWalk {
    const AgentRun &run;
    RunResultSections sections;
    QHash<QString, PublicToolStep> steps;
    // QHash has no stable order, so the order in which the steps started is kept separately.
    QList<QString> stepOrder;
    QSet<QString> attachmentIds;
    QHash<QString, QString> toolNames; // display names by raw name

    void message(const Json &data)
    {
        const Json &value = json::member(data, "content");
        if (!value.is_string())
            return;
        const std::string &bytes = value.get_ref<const std::string &>();
        auto [content, cut] = keptMessage(bytes);
        // A blank beginning does not make a long message blank. With 25,000 spaces followed by
        // "done", the kept part is blank, so the whole text is decoded once to find out, and the
        // message stays. A short blank message is dropped without that second decoding.
        if (text::isBlank(content) &&
            (!cut || text::isBlank(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())))))
            return;
        if (cut) {
            content.truncate(kResultTextMaxUnits);
            content += kResultShortened;
        }
        sections.texts.append(std::move(content));
    }

    void toolStarted(const AgentRunEvent &event, const Json &data)
    {
        const std::optional<QString> name =
            boundedEventText(json::member(data, "name"), kToolNameMaxUnits);
        // Without a usable name there is no step, and a later end event for the same call finds
        // nothing to update.
        if (!name)
            return;
        std::optional<QString> key =
            boundedEventText(json::member(data, "tool_call_id"), kToolCallIdMaxUnits);
        // The event's sequence number stands in for a missing or overlong call id. An end event
        // without an id cannot reach such a step, which then stays "running".
        if (!key)
            key = QStringLiteral("seq:") + QString::number(event.seq);
        // A run calls the same few tools again and again.
        auto shown = toolNames.constFind(*name);
        // The display name is worked out once for each raw name and reused for later calls of the
        // same tool.
        if (shown == toolNames.constEnd())
            shown = toolNames.insert(*name, toolName(*name));
        steps.insert(*key, PublicToolStep{*shown, kStepRunning});
        // The key is moved here, so this must come after the insertion that reads it.
        stepOrder.append(std::move(*key));
    }

    // Sets the final state of a step that has already started. An end event with no id or an
    // unknown one is ignored, and if several arrive for one call the last one counts.
    void toolEnded(const Json &data, const QString &state)
    {
        const std::optional<QString> key = json::stringOrNone(json::member(data, "tool_call_id"));
        if (!key)
            return;
        const auto found = steps.find(*key);
        if (found != steps.end())
            found->state = state;
    }

    void attachment(const Json &data)
    {
        // Static, so the pattern is built once and not for each event. It asks for 36 hex digits
        // or dashes in any arrangement and does not check where the dashes stand.
        static const QRegularExpression idPattern = anchored(QStringLiteral("[0-9a-fA-F-]{36}"));
        const std::optional<QString> id = json::stringOrNone(json::member(data, "id"));
        if (!id || !fullMatch(idPattern, *id) || attachmentIds.contains(*id))
            return;
        const std::optional<QString> filename = json::stringOrNone(json::member(data, "filename"));
        if (!filename || filename->isEmpty() || filename->size() > kFilenameMaxUnits)
            return;
        const Json &owner = json::member(data, "bot_id");
        // A null owner is accepted. One that is not a string, or that names another bot, drops the
        // file.
        if (!owner.is_null() && json::stringOrNone(owner) != run.botId)
            return;
        // Recorded only after the checks above, so a rejected event does not block a later valid
        // one with the same id. Of several valid events the first wins.
        attachmentIds.insert(*id);
        ChatAttachmentRef file;
        file.id = *id;
        file.filename = *filename;
        const std::optional<std::int64_t> size = json::toInt64(json::member(data, "size_bytes"));
        // A missing or negative size becomes 0, and an overlong digest below becomes an empty
        // string; the file is listed all the same.
        file.sizeBytes = size && *size >= 0 ? *size : 0;
        file.sha256 =
            boundedEventText(json::member(data, "sha256"), kDigestMaxUnits).value_or(QString());
        // Taken from the run, so it is set even when the event gave no owner.
        file.botId = run.botId;
        sections.files.append(std::move(file));
    }

    void walk(const QList<AgentRunEvent> &events)
    {
        for (const AgentRunEvent &event : events) {
            // The readers below look up members by name, so events whose data is absent or not a
            // JSON object are passed over.
            if (!event.dataJson || !event.dataJson->is_object())
                continue;
            const Json &data = *event.dataJson;
            const QString &type = event.eventType;
            if (type == u"assistant_message")
                message(data);
            else if (type == u"tool_started")
                toolStarted(event, data);
            else if (type == u"tool_finished")
                toolEnded(data, QStringLiteral("completed"));
            else if (type == u"tool_failed")
                toolEnded(data, QStringLiteral("failed"));
            else if (type == u"assistant_attachment")
                attachment(data);
        }
        // Steps are copied out only now, when their states are final. If a and b start and then b
        // finishes, the list is a "running", b "completed".
        sections.steps.reserve(stepOrder.size());
        for (const QString &key : std::as_const(stepOrder))
            sections.steps.append(steps.value(key));
    }
};

StatusLook statusLook(const char *label, std::uint32_t argb, const char *icon = "")
{
    return {QString::fromUtf8(label), style::color(argb), QString::fromUtf8(icon)};
}

} // namespace

RunResultSections resultSections(const ActivityRunDetails &details)
{
    RunResultSections sections;
    // Decided before the events are read: with an unknown outcome the card stands alone, even if
    // the run had produced texts or files.
    if (details.run.status == AgentRunStatus::needsReconciliation ||
        details.run.status == AgentRunStatus::closedUncertain) {
        sections.message = RunResultMessage{
            QStringLiteral("Outcome unknown"),
            QStringLiteral("The task may have made changes before its connection ended. Orvo did "
                           "not retry it.")};
        return sections;
    }
    RunEventWalk walk{details.run, {}, {}, {}, {}, {}};
    walk.walk(details.events);
    sections = std::move(walk.sections);
    // The note belongs to the texts, so a truncated run that yielded only files or steps does not
    // get it.
    sections.truncatedNote = details.truncated && !sections.texts.isEmpty();
    if (sections.texts.isEmpty() && sections.files.isEmpty() && sections.steps.isEmpty())
        sections.message = taskResultCard(details.run.status);
    return sections;
}

// Works in two passes: first it drops unusable characters, then it splits at separators. A dropped
// character does not split a word, so "web search" gives "Websearch", while "fs.readFile-v2" gives
// "Fs ReadFile V2".
QString toolName(const QString &raw)
{
    QString kept;
    kept.reserve(raw.size());
    for (const QChar c : raw)
        if (isToolNameCharacter(c))
            kept.append(c);
    // Separators survive the first pass, so a name like "--" is not empty here and ends as an
    // empty string, while "$%" gives "Action".
    if (kept.isEmpty())
        return QStringLiteral("Action");
    QStringList parts;
    QString part;
    const auto flush = [&] {
        if (!part.isEmpty()) {
            // Only the first letter changes, which keeps inner capitals as they were.
            part[0] = part[0].toUpper();
            parts.append(part);
            part.clear();
        }
    };
    for (const QChar c : std::as_const(kept)) {
        if (isToolNameSeparator(c))
            flush();
        else
            part.append(c);
    }
    // The last word has no separator after it, so it has to be added here.
    flush();
    return parts.join(QLatin1Char(' '));
}

QString historyDate(const Instant &time)
{
    // The date is read after conversion to local time, so it can differ from the UTC date around
    // midnight. Day and month are not padded with zeros.
    const QDate day = time.toLocal().date();
    return QStringLiteral("%1/%2/%3 \u00b7 %4")
        .arg(day.month())
        .arg(day.day())
        .arg(day.year())
        .arg(clockText(time));
}

QString cardTime(const Instant &time)
{
    const QDate day = time.toLocal().date();
    return QStringLiteral("%1/%2 \u00b7 %3").arg(day.month()).arg(day.day()).arg(clockText(time));
}

// Matches the status words exactly, including case; an unknown word gets the general sentence at
// the end.
QString noRunMessage(const QString &status)
{
    if (status == u"pending")
        return QStringLiteral("This scheduled task has not started. There is no result yet.");
    if (status == u"submitted" || status == u"running")
        return QStringLiteral("This task was accepted, but no run result is available yet.");
    if (status == u"uncertain")
        return QStringLiteral("The outcome is unknown. There is no confirmed result to show.");
    if (status == u"cancelled")
        return QStringLiteral("This task was cancelled before a result was recorded.");
    if (status == u"failed")
        return QStringLiteral("This task did not complete. No result is available.");
    return QStringLiteral("No run result is available for this activity.");
}

// Takes both item and run status words, because the result view passes the item's status first and
// the run's status name after loading. Hence "submitted" and "waiting_for_child" both read
// "Running". The icon stays empty.
StatusLook statusPill(const QString &status)
{
    if (status == u"pending")
        return statusLook("Scheduled", style::kAmber);
    if (status == u"submitted" || status == u"running" || status == u"queued" ||
        status == u"waiting_for_child")
        return statusLook("Running", style::kAccent);
    if (status == u"completed")
        return statusLook("Completed", style::kGreen);
    if (status == u"failed")
        return statusLook("Failed", style::kRed);
    if (status == u"cancelled")
        return statusLook("Cancelled", style::kGrey);
    if (status == u"uncertain" || status == u"needs_reconciliation" ||
        status == u"closed_uncertain")
        return statusLook("Outcome unknown", style::kAmber);
    return statusLook("Activity", style::kGrey);
}

// Unlike the pill, each look here carries an icon, and "pending" reads "Pending" instead of
// "Scheduled". A word not listed gets the grey "Activity" look.
StatusLook cardStatus(const QString &status)
{
    if (status == u"pending")
        return statusLook("Pending", style::kAmber, "schedule");
    if (status == u"running")
        return statusLook("Running", style::kAccent, "play_arrow");
    if (status == u"completed")
        return statusLook("Completed", style::kGreen, "check");
    if (status == u"failed")
        return statusLook("Failed", style::kRed, "error");
    if (status == u"cancelled")
        return statusLook("Cancelled", style::kGrey, "block");
    if (status == u"uncertain")
        return statusLook("Outcome unknown", style::kAmber, "help");
    return statusLook("Activity", style::kGrey, "bolt");
}

StatusLook toolStepLook(const QString &state)
{
    if (state == u"completed")
        return statusLook("Done", style::kGreen, "check_circle");
    if (state == u"failed")
        return statusLook("Failed", style::kRed, "error");
    // Covers "running" and also a state that is neither "completed" nor "failed".
    return statusLook("In progress", style::kAccent, "play_circle");
}

} // namespace orvo::activity
