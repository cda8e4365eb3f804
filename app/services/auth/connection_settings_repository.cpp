#include "services/auth/connection_settings_repository.h"

#include "core/build_info.h"
#include "core/errors.h"
#include "core/json.h"
#include "models/server_identity.h"
#include "platform/directories.h"
#include "platform/file_system.h"
#include "services/store/atomic_file.h"
#include "services/store/file_operation_queue.h"

namespace orvo {
namespace {

// Settings as the file holds them; none when the bytes are not a JSON object of string values.
std::optional<ControlPlaneSettings> decodeSettings(const QByteArray &bytes)
{
    const std::optional<Json> value = json::parseObject(bytes);
    if (!value)
        return std::nullopt;
    try {
        return ControlPlaneSettings::fromJson(*value);
    } catch (const JsonTypeError &) {
        return std::nullopt;
    }
}

// The file's path; the data directory is created, with its parents, whenever the file is located.
QCoro::Task<QString> locate(std::shared_ptr<FileSystem> fileSystem)
{
    const QString directory = Directories::orvoData();
    co_await fileSystem->makeDirectories(directory);
    co_return directory + QStringLiteral("/connection.json");
}

QCoro::Task<> replaceSettingsFile(std::shared_ptr<FileSystem> fileSystem, QString path,
                                  QByteArray content)
{
    AtomicReplaceOptions options;
    // Only valid settings become the ".bak" copy; anything else is deleted and the older copy stays.
    options.previousIsGood = [](const QByteArray &bytes) {
        return decodeSettings(bytes).has_value();
    };
    co_await replaceFileAtomically(std::move(fileSystem), std::move(path), std::move(content),
                                   std::move(options));
}

} // namespace

LocalConnectionSettingsRepository::LocalConnectionSettingsRepository()
    : LocalConnectionSettingsRepository(FileSystem::real())
{}

LocalConnectionSettingsRepository::LocalConnectionSettingsRepository(
    std::shared_ptr<FileSystem> fileSystem)
    : m_fileSystem(std::move(fileSystem))
{}

ControlPlaneSettings LocalConnectionSettingsRepository::defaultEndpoint()
{
    return ControlPlaneSettings{QString::fromUtf8(build::defaultBaseUrl), QString()};
}

QString LocalConnectionSettingsRepository::legacyBaseUrl()
{
    return QStringLiteral("https://10.42.0.1");
}

ControlPlaneSettings
LocalConnectionSettingsRepository::migrated(const ControlPlaneSettings &settings)
{
    static const QString legacyIdentity =
        serverIdentity(ControlPlaneSettings{legacyBaseUrl(), QString()});
    return serverIdentity(settings) == legacyIdentity ? defaultEndpoint() : settings;
}

QCoro::Task<ControlPlaneSettings> LocalConnectionSettingsRepository::read() const
{
    const std::shared_ptr<FileSystem> fileSystem = m_fileSystem;
    const QString path = co_await locate(fileSystem);
    std::optional<ControlPlaneSettings> stored;
    try {
        if ((co_await fileSystem->status(path)).exists)
            stored = decodeSettings(co_await fileSystem->readFile(path));
    } catch (const std::exception &) {
        // An unreadable file counts as no file; it is left as it is.
    }
    co_return stored ? migrated(*stored) : defaultEndpoint();
}

QCoro::Task<> LocalConnectionSettingsRepository::write(ControlPlaneSettings settings) const
{
    const std::shared_ptr<FileSystem> fileSystem = m_fileSystem;
    const QString path = co_await locate(fileSystem);
    const QByteArray content = json::dumpCompact(settings.toJson());
    // Named before the co_await: GCC 12 destroys a lambda temporary of a co_await expression twice.
    const std::function<QCoro::Task<>()> replace = [fileSystem, path, content] {
        return replaceSettingsFile(fileSystem, path, content);
    };
    const QString key = FileOperationQueue::normalisedPath(path);
    co_await FileOperationQueue::perFile().run<void>(key, replace);
}

} // namespace orvo
