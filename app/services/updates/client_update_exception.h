#pragma once

#include "core/errors.h"

#include <QString>

#include <memory>
#include <optional>

namespace orvo {

class CancellationSignal;

// Every way an update check, download or staged update can fail, each with its machine code and
// sentence (see kClientUpdateFailures).
enum class ClientUpdateFailure {
    cancelled,
    serviceClosed,
    sessionExpired,
    sessionRequired,
    sessionUnavailable,
    sessionEnded,
    accountChanged,
    invalidServerUrl,
    trustedCaNotPem,
    trustedCaUnreadable,
    invalidBuild,
    unreadableVersion,
    invalidChannel,
    originMismatch,
    redirectBlocked,
    unreachable,
    checkFailed,
    downloadFailed,
    serverError,
    responseTooLarge,
    invalidMetadata,
    invalidSignedMetadata,
    invalidVersion,
    noncanonicalMetadata,
    signatureInvalid,
    updatesUnavailable,
    unsupportedPlatform,
    unverifiedUpdate,
    invalidArtifactPath,
    invalidSize,
    sizeExceeded,
    sizeMismatch,
    hashMismatch,
    stagedUpdateInvalid,
};

// A refusal of the update feed or of the updater: a finished sentence, a machine code, and the
// HTTP status when the failure was an answer of the server.
class ClientUpdateException : public UserFacingError {
public:
    ClientUpdateException(QString sentence, QString code,
                          std::optional<int> statusCode = std::nullopt)
        : UserFacingError(std::move(sentence)), m_code(std::move(code)), m_statusCode(statusCode)
    {}
    explicit ClientUpdateException(ClientUpdateFailure failure,
                                   std::optional<int> statusCode = std::nullopt);
    // server_error "The Orvo server could not provide this update (HTTP <status>)."
    static ClientUpdateException serverError(int status);

    QString code() const { return m_code; }
    std::optional<int> statusCode() const { return m_statusCode; }

private:
    QString m_code;
    std::optional<int> m_statusCode;
};

// The caller's one-shot "give it up" for one check or download. Copies share one token; cancel()
// fires it once and later calls do nothing.
class ClientUpdateCancellation {
public:
    ClientUpdateCancellation();
    void cancel();
    bool isCancelled() const;
    // Fails with "The update operation was cancelled." when cancelled.
    void throwIfCancelled() const;
    const std::shared_ptr<CancellationSignal> &signal() const { return m_signal; }
    bool operator==(const ClientUpdateCancellation &other) const
    {
        return m_signal == other.m_signal;
    }

private:
    std::shared_ptr<CancellationSignal> m_signal;
};

} // namespace orvo
