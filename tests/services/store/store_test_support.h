#pragma once

#include "core/instant.h"
#include "models/chat_records.h"
#include "models/control_plane_settings.h"
#include "models/server_identity.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "services/store/app_store.h"
#include "support/async.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

// Small builders shared by the store tests.
namespace orvo::test {

inline ControlPlaneSettings storeSettings()
{
    return ControlPlaneSettings{QStringLiteral("https://orvo.example.com"), QString()};
}

inline const QString kStoreUserId = QStringLiteral("5f0c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f");

inline QString accountDirectory()
{
    return Directories::orvoData() + QStringLiteral("/accounts/") +
           accountStorageNamespace(storeSettings(), kStoreUserId);
}

inline QString accountFile(const QString &name)
{
    return accountDirectory() + QLatin1Char('/') + name;
}

inline bool fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

inline std::shared_ptr<AppStore> openStore(std::shared_ptr<FileSystem> fileSystem = nullptr,
                                           ControlPlaneSettings settings = storeSettings())
{
    return await(AppStore::openForAccount(settings, kStoreUserId,
                                          AppStore::Environment{std::move(fileSystem), nullptr}));
}

inline QCoro::Task<std::shared_ptr<AppStore>> startOpen(std::shared_ptr<FileSystem> fileSystem)
{
    return AppStore::openForAccount(storeSettings(), kStoreUserId,
                                    AppStore::Environment{std::move(fileSystem), nullptr});
}

// Starts an open that is meant to retire the stores of the same account, and returns once it has
// taken its lease (its canonical path is known), so the test's next step cannot race it.
inline QCoro::Task<std::shared_ptr<AppStore>>
startNewerOpen(const std::shared_ptr<FaultInjectingFileSystem> &fileSystem)
{
    const int before = fileSystem->canonicalPathsReturned();
    auto opening = startOpen(fileSystem);
    EXPECT_TRUE(processEventsUntil([&] { return fileSystem->canonicalPathsReturned() > before; }));
    return opening;
}

inline Instant at(int second)
{
    return Instant::fromMillis(1'700'000'000'000LL + second * 1000LL, true);
}

inline ChatMessage message(const QString &id, MessageRole role, const QString &content,
                           Instant createdAt)
{
    ChatMessage result;
    result.id = id;
    result.role = role;
    result.content = content;
    result.createdAt = createdAt;
    return result;
}

inline Bot bot(const QString &id, const QString &name,
               std::uint32_t color = Bot::kDefaultColorValue)
{
    Bot result;
    result.id = id;
    result.name = name;
    result.colorValue = color;
    return result;
}

// The names in a directory, sorted, for asserting what a replacement left behind.
inline QStringList filesIn(const QString &directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace orvo::test
