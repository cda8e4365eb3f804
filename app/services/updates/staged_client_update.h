#pragma once

#include "services/updates/client_update_release.h"

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvo {

// Bytes of a download so far against the artifact's declared size.
struct ClientUpdateProgress {
    std::int64_t receivedBytes = 0;
    std::int64_t totalBytes = 0;

    bool operator==(const ClientUpdateProgress &) const = default;
};

// One verified archive in its private staging folder, usable only while the session that
// downloaded it lasts. Valid at first; invalid once the session ends, its service closes or its
// owner deletes it (the folder is then deleted); released once the installer takes the files
// over, after which only deleteFiles() acts. UI thread only.
class StagedClientUpdate : public std::enable_shared_from_this<StagedClientUpdate> {
public:
    struct Parts {
        std::shared_ptr<const ClientUpdateRelease> release;
        ClientUpdateArtifact artifact;
        QString file;
        QString stagingDirectory;
        // Fails when the session of the download has ended or changed.
        std::function<void()> sessionCheck;
        // Removes this value from its service's staged updates.
        std::function<void()> forget;
    };

    explicit StagedClientUpdate(Parts parts);
    ~StagedClientUpdate();
    StagedClientUpdate(const StagedClientUpdate &) = delete;
    StagedClientUpdate &operator=(const StagedClientUpdate &) = delete;

    const ClientUpdateRelease &release() const { return *m_parts.release; }
    const ClientUpdateArtifact &artifact() const { return m_parts.artifact; }
    QString version() const { return m_parts.release->version; }
    std::int64_t build() const { return m_parts.release->build; }
    QString stagingDirectory() const { return m_parts.stagingDirectory; }

    // Fails "This staged update is no longer available." once invalid or released, and with the
    // session's failure (invalidating this value) when the session is no longer the download's.
    void ensureValid();
    // The archive's path, after ensureValid().
    QString file();
    // The archive's path; the files are the caller's from now on.
    QString releaseForInstall();
    // Deletes the staging folder once; later and concurrent calls wait for the same deletion.
    QCoro::Task<> deleteFiles();
    // Drops the value without waiting for its folder's deletion: the end of the session or of
    // its service. Nothing happens once invalid or released.
    void invalidate();
    // The registry entry that invalidates this value; called once when it stops mattering.
    void setUntrack(std::function<void()> untrack) { m_untrack = std::move(untrack); }
    void setForget(std::function<void()> forget) { m_parts.forget = std::move(forget); }

    bool isValid() const { return m_valid; }
    bool isReleasedForInstall() const { return m_released; }
    bool isDeleted() const;

    struct Deletion;

private:
    void detach();
    std::shared_ptr<Deletion> startDeletion();

    Parts m_parts;
    bool m_valid = true;
    bool m_released = false;
    std::function<void()> m_untrack;
    std::shared_ptr<Deletion> m_deletion;
};

} // namespace orvo
