#pragma once

#include "core/instant.h"
#include "core/json_fwd.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// GNU dialects (and Qt's moc, which reads the compiler's GNU predefinitions) define `linux` as a
// macro; the strict standard mode this code builds with does not.
#ifdef linux
#undef linux
#endif

namespace orvo {

enum class ClientUpdatePlatform { macos, linux, windows };
enum class ClientUpdateArchitecture { universal, x86_64, arm64 };

// The wire names ("macos", "x86_64", ...).
QString clientUpdatePlatformName(ClientUpdatePlatform platform);
QString clientUpdateArchitectureName(ClientUpdateArchitecture architecture);

// One downloadable archive of a release.
struct ClientUpdateArtifact {
    ClientUpdatePlatform platform = ClientUpdatePlatform::linux;
    ClientUpdateArchitecture architecture = ClientUpdateArchitecture::universal;
    QString filename;
    std::int64_t size = 0;
    QString sha256; // 64 lower-case hexadecimal digits
    // Base64 of the archive's 64-byte Ed25519 signature, for the host's updater.
    std::optional<QString> edSignature;

    bool operator==(const ClientUpdateArtifact &) const = default;
};

// One signed release as the feed described it, stamped with the verifier that checked it.
struct ClientUpdateRelease {
    QString releaseId;
    QString channel;
    QString version;
    std::int64_t build = 0;
    Instant publishedAt;
    QString notes;
    QString minSupportedVersion;
    QList<ClientUpdateArtifact> artifacts; // in the order of the signed record
    // The verifier token of the service that checked the signature; only it downloads.
    std::shared_ptr<const void> verifiedBy;
};

// The result of one check. `release` is none when the installed build is current; `artifact`
// is then none too.
struct ClientUpdateCheck {
    std::shared_ptr<const ClientUpdateRelease> release;
    std::optional<ClientUpdateArtifact> artifact;
    bool meetsMinimum = true;
    std::shared_ptr<const void> sessionIdentity;

    bool namesUpdate() const { return release && artifact; }
    bool updateRequired() const { return namesUpdate() && !meetsMinimum; }
};

namespace client_update {

// A parsed version: numbers of at most 10 digits, the pre-release identifiers (build metadata
// after "+" is accepted and dropped).
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    QStringList preRelease;
};

std::optional<SemVer> parseVersion(const QString &text);
// Below, equal or above zero in the version order; fails "The update version is invalid." when
// either does not parse.
int compareVersions(const QString &a, const QString &b);
// Whether `release` is newer than the installed version and build.
bool isNewer(const ClientUpdateRelease &release, const QString &installedVersion,
             std::int64_t installedBuild);
// The first artifact of the release, in record order, for `platform` that is universal or of
// `architecture`.
std::optional<ClientUpdateArtifact> chooseArtifact(const ClientUpdateRelease &release,
                                                   ClientUpdatePlatform platform,
                                                   ClientUpdateArchitecture architecture);

bool meetsIdentifierRule(const QString &text);
bool meetsFileNameRule(const QString &text);
bool meetsChannelRule(const QString &text);
// At most 65536 UTF-8 bytes, no NUL, no control character but tab, line feed and carriage return.
bool meetsNotesRule(const QString &notes);

// Strict standard base64 of 1 to `maxBytes` bytes; fails with invalid update metadata.
QByteArray decodeBase64(const Json &value, int maxBytes);
// The one byte form the feed's signer writes: sorted keys, no white space, minimal escapes.
// Fails with invalid update metadata for a number with a fraction or an exponent.
QByteArray canonicalJson(const Json &value);

// Verifies the feed's signed envelope under `publicKey` (base64 of 32 bytes) and validates the
// release record it carries for `channel`. `ensureCurrent` runs right before and after the
// signature check. The release comes back without its verifier.
ClientUpdateRelease verifyEnvelope(const QByteArray &body, const QString &publicKey,
                                   const QString &channel,
                                   const std::function<void()> &ensureCurrent);

} // namespace client_update
} // namespace orvo
