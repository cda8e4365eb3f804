#pragma once

#include "core/json_fwd.h"

#include <QString>

// The short texts the run-event interpreter writes about other bots, call reports and replies.
// All pure: they read a server value of any JSON type and never fail.
namespace orvo {

// The peer status as a word for "Delegated task · <word>": "completed", "failed", "cancelled",
// "outcome unknown" (for "unknown" and "needs_reconciliation"), else "updated".
QString humanizePeerStatus(const QString &status);

// The name of another bot as the server gave it, trimmed and cut to 128 characters (125 and "…");
// "another teammate" when it is no text or blank.
QString safePeerLabel(const Json &value);

// The summary of a phone-call report, trimmed and cut to 200 characters (197 and "…"); "Phone call
// ended" when it is no text or blank.
QString safeCallReportSummary(const Json &value);

// A UUID of versions 1 to 8 in either case, as the server names a message to another bot.
bool isPeerMessageId(const Json &value);

// Text that follows the bot id rule.
bool isPeerBotId(const Json &value);

// A reply as a notification body: white space folded to single blanks and trimmed, then cut to
// 140 characters followed by "…".
QString replyNotificationBody(const QString &reply);

} // namespace orvo
