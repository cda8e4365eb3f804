/*
 * Turns the JSON of one account attachment into a record, reading the fields through a
 * RecordReader that holds them to their limits.
 */
#include "services/control_plane/account_files/account_files.h"

#include "core/json.h"
#include "core/patterns.h"
#include "services/control_plane/gateway/record_reader.h"
#include "services/control_plane/gateway/reply_readers.h"

namespace orvo {

AccountAttachment AccountAttachment::fromJson(const Json &value)
{
    static const QRegularExpression sha256 = anchored(QStringLiteral("[0-9a-f]{64}"));
    const Json object = reply::memoryObject(value, QStringLiteral("account attachment"));
    const reply::RecordReader read(object, QStringLiteral("account attachment"));
    AccountAttachment file;
    file.id = read.lowerUuid("id");
    file.botId = read.nonEmptyString("bot_id");
    file.filename = read.stringOfUnits("filename", 1, 255);
    // The upper limit is 10 × 1024 × 1024 bytes, and an empty file is allowed.
    file.sizeBytes = read.integer("size_bytes", 0, 10'485'760);
    // The digest must be 64 lowercase hex digits; it is checked but not stored in the record.
    read.require(fullMatch(sha256, read.string("sha256")));
    // An instant beyond the date-time range cannot be kept, so such a file is invalid too.
    file.createdAt = read.require(reply::activityTimestamp(read["created_at"]));
    // Direction is optional: null leaves the member at its default.
    if (!read["direction"].is_null())
        file.direction =
            read.among("direction", {QStringLiteral("incoming"), QStringLiteral("outgoing")});
    return file;
}

} // namespace orvo
