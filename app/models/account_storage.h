#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The account's storage report. It is read leniently: every field has a fallback and bad list
// entries are dropped, so a partial report still displays.
namespace orvo {

enum class StorageLevel { ok, warning, critical, full };

struct StorageBotUsage {
    QString botId;
    std::int64_t filesBytes = 0;
    std::int64_t computerBytes = 0;
    std::int64_t emailBytes = 0;

    static StorageBotUsage fromJson(const Json &object);
};

// One of the largest folders of the account.
struct StorageFolder {
    QString location;             // "shared" or "workspace"
    std::optional<QString> botId; // required for a workspace folder
    QString path;
    std::int64_t bytes = 0;
    bool openable = false; // the user may open it in the file browser

    static std::optional<StorageFolder> tryParse(const Json &object);
    bool shared() const;
};

struct AccountStorage {
    static constexpr qsizetype kMaxLargestFolders = 10;

    QString limitLabel;
    QString usedLabel;
    std::int64_t freeBytes = 0;
    std::int64_t percent = 0;
    StorageLevel level = StorageLevel::ok;
    bool enforced = false;
    std::optional<Instant> measuredAt;
    bool complete = false;
    std::int64_t sharedFilesBytes = 0;
    QList<StorageBotUsage> bots;
    std::int64_t recentChangesBytes = 0;
    QList<StorageFolder> largestFolders;

    static AccountStorage fromJson(const Json &object);
    // "<used> of <limit>", for example "3.2 GB of 10 GB".
    QString fullLabel() const;
};

// Decimal units, truncated: "99 MB", "1.5 GB", "2500 GB".
QString formatStorageBytes(std::int64_t bytes);

} // namespace orvo
