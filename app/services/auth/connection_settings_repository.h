#pragma once

#include "models/control_plane_settings.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <memory>

namespace orvo {

class FileSystem;

// The connection settings in "connection.json" of the data directory.
//
// Reading never fails on the file itself: a missing, unreadable or invalid file gives the built-in
// default endpoint, and so does the legacy private-network address of older builds (with its
// trusted authority dropped). Writing replaces the file atomically and keeps the previous content
// as ".bak" when it was valid settings.
class LocalConnectionSettingsRepository {
public:
    LocalConnectionSettingsRepository();
    explicit LocalConnectionSettingsRepository(std::shared_ptr<FileSystem> fileSystem);

    // Fails only when the data directory cannot be created.
    QCoro::Task<ControlPlaneSettings> read() const;
    // File-system failures propagate.
    QCoro::Task<> write(ControlPlaneSettings settings) const;

    // The service's public endpoint (this build's ORVO_DEFAULT_BASE_URL) without a trusted CA.
    static ControlPlaneSettings defaultEndpoint();
    // The base URL that older builds used as their default. Only ever compared, never contacted.
    static QString legacyBaseUrl();
    // The default endpoint in place of the legacy address; any other settings unchanged.
    static ControlPlaneSettings migrated(const ControlPlaneSettings &settings);

private:
    std::shared_ptr<FileSystem> m_fileSystem;
};

} // namespace orvo
