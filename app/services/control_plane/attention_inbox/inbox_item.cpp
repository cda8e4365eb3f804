/*
 * Checks one inbox entry and builds an InboxItem from it, throwing the same FormatError at the
 * first broken rule. Two readers cover required and optional text, and fromJson fills the item
 * step by step. The kind has to be set before isQuestion is asked, because the answer decides both
 * whether the item can be dismissed and which ids it must carry.
 */
#include "services/control_plane/attention_inbox/inbox_item.h"

#include "core/errors.h"
#include "core/json.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo {
namespace {

[[noreturn]] void failInboxItem()
{
    throw FormatError(QStringLiteral("Invalid inbox item"));
}

// Empty text fails just as a missing key does, but text made only of spaces passes.
QString inboxRequiredText(const Json &object, const char *key)
{
    const auto text = json::stringOrNone(json::member(object, key));
    if (!text || text->isEmpty())
        failInboxItem();
    return *text;
}

// Text or null; absent counts as null.
std::optional<QString> inboxOptionalText(const Json &object, const char *key)
{
    const Json &value = json::member(object, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        failInboxItem();
    return json::toQString(value);
}

} // namespace

InboxItem InboxItem::fromJson(const Json &value)
{
    if (!value.is_object())
        failInboxItem();
    InboxItem item;
    item.id = inboxRequiredText(value, "id");
    item.kind = inboxRequiredText(value, "kind");
    if (!QStringList{QStringLiteral("question"), QStringLiteral("failure"), QStringLiteral("alert"),
                     QStringLiteral("monitor")}
             .contains(item.kind))
        failInboxItem();
    item.botId = inboxRequiredText(value, "bot_id");
    item.botName = inboxRequiredText(value, "bot_name");
    item.title = inboxRequiredText(value, "title");
    // A null body and an empty one end up the same; a body of another type still fails.
    item.body = inboxOptionalText(value, "body").value_or(QString());
    const auto created = reply::activityTimestamp(json::member(value, "created_at"));
    if (!created)
        failInboxItem();
    item.createdAt = *created;
    const Json &canDismiss = json::member(value, "can_dismiss");
    if (!canDismiss.is_boolean())
        failInboxItem();
    // For a question, a true from the server is overridden with false, yet the key must still be a
    // boolean.
    item.canDismiss = !item.isQuestion() && canDismiss.get<bool>();
    item.runId = inboxOptionalText(value, "run_id");
    item.questionId = inboxOptionalText(value, "question_id");
    item.monitorId = inboxOptionalText(value, "monitor_id");
    // The other kinds may carry these ids or leave them null.
    if (item.isQuestion() && (!item.runId || !item.questionId))
        failInboxItem();
    const Json &options = json::member(value, "options");
    if (!options.is_null() && !options.is_array())
        failInboxItem();
    // Null leaves the list empty. Options are read for every kind, not just for questions.
    if (options.is_array())
        item.options = json::stringEntries(options);
    return item;
}

} // namespace orvo
