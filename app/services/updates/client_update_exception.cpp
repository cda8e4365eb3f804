/*
 * Gives each update failure a stable code and a sentence for the user, and provides the
 * cancellation handle that update operations poll. An exception made from a failure finds both
 * texts in one constant table, whose rows are addressed by the enumerator's numeric value. Server
 * errors with a known HTTP status build their sentence at run time instead. A cancellation is
 * reported through the same exception type, so callers handle it along with the other failures.
 */
#include "services/updates/client_update_exception.h"

#include "core/cancellation.h"

#include <array>

namespace orvo {
namespace {

// One row of the table. The pointers refer to string literals, which live as long as the program,
// so the rows can be constant expressions and need no clean-up.
struct FailureText {
    // Not needed for the lookup itself; it lets textOf() confirm that the row sits at the right
    // position.
    ClientUpdateFailure failure;
    // Not unique: sessionEnded and accountChanged both carry "session_changed" and differ only in
    // their sentence. Code that has to tell such failures apart cannot do it by the code alone.
    const char *code;
    const char *sentence;
};

// The 25 codes; some carry more than one sentence.
constexpr std::array kClientUpdateFailures{
    FailureText{ClientUpdateFailure::cancelled, "cancelled", "The update operation was cancelled."},
    FailureText{ClientUpdateFailure::serviceClosed, "service_closed",
                "The update service is closed."},
    FailureText{ClientUpdateFailure::sessionExpired, "session_expired",
                "Your Orvo session has expired."},
    FailureText{ClientUpdateFailure::sessionRequired, "session_required",
                "Sign in to Orvo before checking for updates."},
    FailureText{ClientUpdateFailure::sessionUnavailable, "session_unavailable",
                "Could not verify the current Orvo session."},
    FailureText{ClientUpdateFailure::sessionEnded, "session_changed",
                "The signed-in session has ended."},
    FailureText{ClientUpdateFailure::accountChanged, "session_changed",
                "The signed-in account changed during the update operation."},
    FailureText{ClientUpdateFailure::invalidServerUrl, "invalid_server_url",
                "Enter a valid HTTPS Orvo server URL."},
    FailureText{ClientUpdateFailure::trustedCaNotPem, "invalid_trusted_ca",
                "The trusted CA must be a PEM-encoded certificate."},
    FailureText{ClientUpdateFailure::trustedCaUnreadable, "invalid_trusted_ca",
                "Orvo could not read the trusted CA certificate."},
    FailureText{ClientUpdateFailure::invalidBuild, "invalid_client_version",
                "The installed build is invalid."},
    FailureText{ClientUpdateFailure::unreadableVersion, "invalid_client_version",
                "The installed app version could not be read."},
    FailureText{ClientUpdateFailure::invalidChannel, "invalid_channel",
                "The update channel is invalid."},
    FailureText{ClientUpdateFailure::originMismatch, "origin_mismatch",
                "The update request left the configured Orvo server."},
    FailureText{ClientUpdateFailure::redirectBlocked, "redirect_blocked",
                "The update server attempted an unsafe redirect."},
    FailureText{ClientUpdateFailure::unreachable, "network_error",
                "Could not reach the Orvo server."},
    FailureText{ClientUpdateFailure::checkFailed, "network_error", "Could not check for updates."},
    FailureText{ClientUpdateFailure::downloadFailed, "network_error",
                "Could not download this update."},
    FailureText{ClientUpdateFailure::serverError, "server_error",
                "The Orvo server could not provide this update."},
    FailureText{ClientUpdateFailure::responseTooLarge, "response_too_large",
                "The update metadata is too large."},
    FailureText{ClientUpdateFailure::invalidMetadata, "invalid_metadata",
                "The Orvo server returned invalid update metadata."},
    FailureText{ClientUpdateFailure::invalidSignedMetadata, "invalid_metadata",
                "The signed update metadata is invalid."},
    FailureText{ClientUpdateFailure::invalidVersion, "invalid_metadata",
                "The update version is invalid."},
    FailureText{ClientUpdateFailure::noncanonicalMetadata, "noncanonical_metadata",
                "The signed update metadata is not canonical."},
    FailureText{ClientUpdateFailure::signatureInvalid, "signature_invalid",
                "The update metadata signature is invalid."},
    FailureText{ClientUpdateFailure::updatesUnavailable, "updates_unavailable",
                "Client update verification is not configured correctly."},
    FailureText{ClientUpdateFailure::unsupportedPlatform, "unsupported_platform",
                "This update does not include an artifact for this computer."},
    FailureText{ClientUpdateFailure::unverifiedUpdate, "unverified_update",
                "Check for a signed update before downloading it."},
    FailureText{ClientUpdateFailure::invalidArtifactPath, "invalid_artifact_path",
                "The update artifact path is invalid."},
    FailureText{ClientUpdateFailure::invalidSize, "artifact_size_mismatch",
                "The downloaded update has an invalid size."},
    FailureText{ClientUpdateFailure::sizeExceeded, "artifact_size_mismatch",
                "The downloaded update exceeds its declared size."},
    FailureText{ClientUpdateFailure::sizeMismatch, "artifact_size_mismatch",
                "The downloaded update does not match its declared size."},
    FailureText{ClientUpdateFailure::hashMismatch, "artifact_hash_mismatch",
                "The downloaded update failed its integrity check."},
    FailureText{ClientUpdateFailure::stagedUpdateInvalid, "staged_update_invalid",
                "This staged update is no longer available."},
};

// Uses the enumerator's value as the row index, so the rows must stand in the order of the
// enumeration, without gaps. sessionRequired is the fourth row, for example, so its value must be
// 3. A new failure needs its row at the matching position, or the rows after it give the wrong
// text.
const FailureText &textOf(ClientUpdateFailure failure)
{
    const auto &entry = kClientUpdateFailures[static_cast<std::size_t>(failure)];
    // Notices a row out of order, but only in builds where Qt's assertions are active; elsewhere
    // the line does nothing.
    Q_ASSERT(entry.failure == failure);
    return entry;
}

} // namespace

// Delegates to the constructor that takes finished texts. Sentences are decoded as UTF-8, so they
// may hold any character; codes are decoded as Latin-1 and should stay plain ASCII. The status is
// passed on as given, and stays unset for failures without one.
ClientUpdateException::ClientUpdateException(ClientUpdateFailure failure,
                                             std::optional<int> statusCode)
    : ClientUpdateException(QString::fromUtf8(textOf(failure).sentence),
                            QString::fromLatin1(textOf(failure).code), statusCode)
{}

// Puts the status into the sentence, so 503 ends in "(HTTP 503).", and also passes it on as a
// number. The code repeats the one in the serverError row of the table; the two have to be changed
// together, or the same failure would carry different codes depending on how it was raised.
ClientUpdateException ClientUpdateException::serverError(int status)
{
    return ClientUpdateException(
        QStringLiteral("The Orvo server could not provide this update (HTTP %1).").arg(status),
        QStringLiteral("server_error"), status);
}

// The signal is created here and held through a shared pointer, so a memberwise copy of the handle
// refers to the same signal: cancelling through one copy is seen through the others.
ClientUpdateCancellation::ClientUpdateCancellation()
    : m_signal(std::make_shared<CancellationSignal>())
{}

void ClientUpdateCancellation::cancel()
{
    m_signal->cancel();
}

bool ClientUpdateCancellation::isCancelled() const
{
    return m_signal->isCancelled();
}

// Does nothing until the signal is cancelled, so long work has to call it at the points where it
// can stop. The exception carries the code "cancelled", by which a caller can tell a cancellation
// from a real failure.
void ClientUpdateCancellation::throwIfCancelled() const
{
    if (isCancelled())
        throw ClientUpdateException(ClientUpdateFailure::cancelled);
}

} // namespace orvo
