#pragma once

#include "core/instant.h"
#include "models/chat_records.h"

#include <QString>

#include <cstdint>
#include <optional>

// The short texts of a message's bubble: its clock time, the receipt's label, and the type word
// and size of an attachment.
namespace orvo {

// Local time on a 12-hour dial: "12:05 AM", "1:07 PM".
QString clockText(const Instant &time);

// The tooltip and accessibility label of a receipt's ticks: "Sending", "Delivered", "Read" (with
// the clock time when the read time is known), and the empty text for none.
QString receiptTicksLabel(MessageReceipt receipt, const std::optional<Instant> &readAt);

// The upper-cased extension after the last dot ("PDF"), or "FILE" when the dot is the first or
// last character or there is none.
QString chatAttachmentType(const QString &filename);

// "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB".
QString formatAttachmentSize(std::int64_t byteCount);

} // namespace orvo
