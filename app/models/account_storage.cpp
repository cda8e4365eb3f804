/*
 * Turns the server's storage report into an AccountStorage and byte counts into short labels.
 * AccountStorage::fromJson leads: it takes each field through a small reader that answers a value
 * of the wrong type with 0, false, an empty object or the ok level. List entries go through
 * StorageBotUsage::fromJson or StorageFolder::tryParse, and an unusable one is dropped without
 * touching its neighbours.
 */
#include "models/account_storage.h"

#include "core/json.h"
#include "core/text.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo {
namespace {

// Both limits count code points, not UTF-16 units, so an emoji outside the basic plane counts
// once.
constexpr qsizetype kLabelMaxCharacters = 40;
constexpr qsizetype kPathMaxCharacters = 4096;

// An integer as it stands; another number truncated towards zero (held within int64, so a huge
// value cannot wrap); anything else 0.
std::int64_t storageInteger(const Json &value)
{
    // This test must come before is_number_integer(), which is true for unsigned values too; a
    // value above the int64 maximum would otherwise wrap to a negative one.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return unsignedValue > max ? std::numeric_limits<std::int64_t>::max()
                                   : static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        // NaN and the infinities give 0 instead of a limit; casting them to an integer would be
        // undefined.
        if (!std::isfinite(number))
            return 0;
        // 2^63 is the first double past the range.
        if (number >= 9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::max();
        // -2^63 is exactly the int64 minimum, so including it here changes nothing for that value
        // and holds everything below it.
        if (number <= -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(number);
    }
    return 0;
}

bool storageBool(const Json &value)
{
    return value.is_boolean() && value.get<bool>();
}

const Json &storageObject(const Json &value)
{
    // Static because a reference to it is returned and must outlive the call.
    static const Json empty = Json::object();
    return value.is_object() ? value : empty;
}

template <typename Read> void forEachObject(const Json &value, Read read)
{
    if (!value.is_array())
        return;
    for (const Json &entry : value) {
        if (entry.is_object())
            read(entry);
    }
}

// The server's own label wins if it has 1 to 40 characters; otherwise one is made from the byte
// count. With neither usable the result is "0 MB".
QString storageLabel(const Json &label, const Json &bytes)
{
    if (label.is_string()) {
        const QString text = json::toQString(label);
        const qsizetype characters = text::codePointCount(text);
        if (characters >= 1 && characters <= kLabelMaxCharacters)
            return text;
    }
    return formatStorageBytes(storageInteger(bytes));
}

StorageLevel storageLevel(const Json &value)
{
    const auto name = json::stringOrNone(value);
    if (name == u"warning")
        return StorageLevel::warning;
    if (name == u"critical")
        return StorageLevel::critical;
    if (name == u"full")
        return StorageLevel::full;
    // A missing or unknown level counts as ok, so a new level shows no warning until it is added
    // above.
    return StorageLevel::ok;
}

} // namespace

StorageBotUsage StorageBotUsage::fromJson(const Json &object)
{
    StorageBotUsage usage;
    usage.botId = json::stringOrNone(json::member(object, "bot_id")).value_or(QString());
    usage.filesBytes = storageInteger(json::member(object, "files_bytes"));
    usage.computerBytes = storageInteger(json::member(object, "computer_bytes"));
    usage.emailBytes = storageInteger(json::member(object, "email_bytes"));
    return usage;
}

namespace {

// The file browser opens the path below the folder's root, so a path that could climb out of it
// or start elsewhere is never offered as openable.
bool isStorageRelativePath(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')))
        return false;
    // split() keeps empty parts, so "a//b", "a/" and the empty path are refused along with "." and
    // "..".
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::none_of(segments.begin(), segments.end(), [](const QString &segment) {
        return segment.isEmpty() || segment == u"." || segment == u"..";
    });
}

} // namespace

// Location, path and, for a workspace folder, the bot id decide whether the entry is kept at all.
// A bad size only becomes 0, and a path unfit for the file browser only clears openable, so the
// folder is still listed.
std::optional<StorageFolder> StorageFolder::tryParse(const Json &object)
{
    const auto location = json::stringOrNone(json::member(object, "location"));
    if (location != u"shared" && location != u"workspace")
        return std::nullopt;
    const auto path = json::stringOrNone(json::member(object, "path"));
    if (!path)
        return std::nullopt;
    const qsizetype characters = text::codePointCount(*path);
    if (characters < 1 || characters > kPathMaxCharacters)
        return std::nullopt;
    const auto botId = json::stringOrNone(json::member(object, "bot_id"));
    if (location == u"workspace" && !botId)
        return std::nullopt;
    StorageFolder folder;
    folder.location = *location;
    folder.botId = botId;
    folder.path = *path;
    folder.bytes = storageInteger(json::member(object, "bytes"));
    // The server's flag can be overruled but not forced. A first segment starting with a dot, as
    // in ".cache/x", is not openable, while "a/.cache" may be.
    folder.openable = storageBool(json::member(object, "openable")) &&
                      !path->startsWith(QLatin1Char('.')) && isStorageRelativePath(*path);
    return folder;
}

bool StorageFolder::shared() const
{
    return location == u"shared";
}

AccountStorage AccountStorage::fromJson(const Json &object)
{
    const Json &breakdown = storageObject(json::member(object, "breakdown"));

    AccountStorage storage;
    storage.limitLabel =
        storageLabel(json::member(object, "limit_label"), json::member(object, "limit_bytes"));
    storage.usedLabel =
        storageLabel(json::member(object, "used_label"), json::member(object, "used_bytes"));
    storage.freeBytes = storageInteger(json::member(object, "free_bytes"));
    storage.percent = storageInteger(json::member(object, "percent"));
    storage.level = storageLevel(json::member(object, "level"));
    storage.enforced = storageBool(json::member(object, "enforced"));
    if (const auto measuredAt = json::stringOrNone(json::member(object, "measured_at")))
        storage.measuredAt = Instant::parseIso8601(*measuredAt);
    storage.complete = storageBool(json::member(object, "complete"));
    storage.sharedFilesBytes = storageInteger(json::member(breakdown, "shared_files_bytes"));
    forEachObject(json::member(breakdown, "bots"), [&storage](const Json &entry) {
        StorageBotUsage usage = StorageBotUsage::fromJson(entry);
        // fromJson turns a missing or non-string bot id into "", which is what drops the entry
        // here.
        if (!usage.botId.isEmpty())
            storage.bots.append(std::move(usage));
    });
    storage.recentChangesBytes = storageInteger(json::member(breakdown, "recent_changes_bytes"));
    forEachObject(json::member(object, "largest_folders"), [&storage](const Json &entry) {
        // Counts the folders kept, not the entries seen, so bad entries do not use up any of the
        // ten places.
        if (storage.largestFolders.size() >= kMaxLargestFolders)
            return;
        if (auto folder = StorageFolder::tryParse(entry))
            storage.largestFolders.append(std::move(*folder));
    });
    return storage;
}

QString AccountStorage::fullLabel() const
{
    return usedLabel + QStringLiteral(" of ") + limitLabel;
}

// Integer division cuts and never rounds up. 99,999,999 bytes give "99 MB"; 100,000,000 give one
// tenth, "0.1 GB"; 3,290,000,000 give 32 tenths, "3.2 GB"; and 2,000,000,000 give 20 tenths,
// written "2 GB" without the zero. From 100 GB on the tenths are left out. A negative count is
// shown as 0 MB.
QString formatStorageBytes(std::int64_t bytes)
{
    const std::int64_t count = bytes < 0 ? 0 : bytes;
    if (count < 100'000'000LL)
        return QString::number(count / 1'000'000LL) + QStringLiteral(" MB");
    if (count < 100'000'000'000LL) {
        const std::int64_t tenths = count / 100'000'000LL;
        if (tenths % 10 == 0)
            return QString::number(tenths / 10) + QStringLiteral(" GB");
        return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) +
               QStringLiteral(" GB");
    }
    return QString::number(count / 1'000'000'000LL) + QStringLiteral(" GB");
}

} // namespace orvo
