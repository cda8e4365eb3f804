#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The program's package description: a file "package-info.json" that the build writes beside the
// executable, read by App (version, update keys) and by the host's package information. A value
// that is missing, or of another type than text, falls back to what was compiled in (the update
// keys to empty). Values are handed on exactly as written; their readers check them by their own
// rules.
struct PackageInfo {
    QString version;
    QString build;
    // Standard base64 of the Ed25519 public keys that sign the update feed and the archives.
    QString updateFeedPublicKey;
    QString updateArchivePublicKey;

    static PackageInfo compiled();
    // The description in `directory`, falling back field by field to compiled().
    static PackageInfo readFrom(const QString &directory);
    // The description beside the running executable, read once, or the one the host handed in.
    static const PackageInfo &current();
    // Replaces the description beside the executable until called with none: a program that
    // runs App from a directory other than its install (a test) hands in the install's.
    static void handIn(std::optional<PackageInfo> info);
};

inline constexpr char kPackageInfoFileName[] = "package-info.json";

} // namespace orvo
