#pragma once

#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/transport/http_transport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

// How failures of control-plane calls become sentences: the server's error body, the full-storage
// case, the per-route tables of known codes, and the classes of transport failure.
namespace orvo {

// The server's error code: "error"."code" of a strict UTF-8 JSON body when it has 1 to 80
// characters of [a-z0-9_]; none for anything else.
std::optional<QString> serverErrorCode(const QByteArray &body);

// The server's error sentence: "error"."message" trimmed, when it is not empty, has at most 300
// code points and no control character; none otherwise (a longer message is refused whole).
std::optional<QString> serverErrorMessage(const QByteArray &body);

// The sentence of a ControlPlaneException, else `fallback`.
QString failureMessage(const std::exception_ptr &failure, const QString &fallback);
// Whether the failure is a ControlPlaneException for a calendar change made elsewhere.
bool isCalendarConflictFailure(const std::exception_ptr &failure);

// The failure for a full account storage (507 with code "storage_full"), or none.
std::optional<ControlPlaneException> storageFullException(int status, const QByteArray &body);

namespace control_plane {

// "The Orvo server returned HTTP <status>. Check the server settings and try again."
QString httpFallbackSentence(int status);

// The sentence that the route table of `path` (the operation path, without the base URL's own
// path) gives for `code`; none when the path has no table or the table lacks the code.
std::optional<QString> routeSentence(const QString &path, const QString &code);

// The failure of a JSON call answered with a status outside 200 to 299.
ControlPlaneException refusalException(const QString &path, int status, const QByteArray &body);

// The failure of a byte download answered with a status outside 200 to 299: only the fallback.
ControlPlaneException refusedDownloadException(int status);
// The same, keeping the server's error code of the body ("attachment_missing", …) for the caller.
ControlPlaneException refusedDownloadException(int status, const QByteArray &body);

// The failure of a byte download whose body passed `maxBytes`.
ControlPlaneException downloadLimitException(std::int64_t maxBytes);

// http::trustConfiguration with its failures as the sentences of every client: "The trusted CA
// must be a PEM-encoded certificate." and "Orvo could not read the trusted CA certificate.".
QSslConfiguration trustedTls(const QString &trustedCaPem);

// A transport failure as a sentence without status or code.
ControlPlaneException transportException(http::FailureKind kind);

inline constexpr const char *kInvalidJsonSentence = "The Orvo server returned invalid JSON.";

} // namespace control_plane
} // namespace orvo
