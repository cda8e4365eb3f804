#pragma once

#include <QString>

// The canonical name of a control-plane server, which keys the saved session and names the
// per-account storage folder.
namespace orvo {

struct ControlPlaneSettings;

// Lower-case scheme and host, the port (explicit, else 443 for https and 80 otherwise) and the path
// without trailing slashes; user information, query and fragment are left out. A base URL that
// does not parse or has no host gives its trimmed text in lower case.
QString serverIdentity(const ControlPlaneSettings &settings);

// The first 24 hex digits of the SHA-256 of the server identity, "-", and the lower-cased account
// id. Raises ArgumentError ("userId", "Must be a UUID.") unless the id is an account UUID.
QString accountStorageNamespace(const ControlPlaneSettings &settings, const QString &userId);

// A UUID of versions 1 to 8 with the standard variant, in either case.
bool isAccountUuid(const QString &text);

} // namespace orvo
