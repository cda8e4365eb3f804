#pragma once

#include "support/fake_control_plane.h"

#include <QString>

#include <memory>

namespace orvo::test {

// The demo's signed update feed. Given the run's two Ed25519 private keys and the directory the
// client runs from, it builds the next release: a ZIP of that directory for this machine whose
// package description names the next version and build, signed as an archive, described by a
// release record signed for the feed. Notes, publication time and minimum version come from the
// data file's "release" entry.
struct DemoUpdateOptions {
    QString feedKeyFile;    // PEM of the feed's private key
    QString archiveKeyFile; // PEM of the archives' private key
    QString installDirectory;
    QString dataFile;
};

class DemoUpdates {
public:
    // Throws std::runtime_error when a key, the directory or its package description is unusable.
    explicit DemoUpdates(const DemoUpdateOptions &options);
    ~DemoUpdates();

    // GET /v1/updates/latest and GET /v1/updates/artifacts/<release>/<file>; none for other paths.
    FakeControlPlane::Handler handler() const;
    QString nextVersion() const;
    qint64 nextBuild() const;

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace orvo::test
