/*
 * Supplies the program's version, build and update keys from a small JSON file, with the compiled
 * values as the fallback. current() prefers a description given to handIn() and otherwise reads
 * the one in the executable's folder, once. Problems with the file are logged and never stop the
 * caller.
 */
#include "platform/package_info.h"

#include "core/build_info.h"
#include "core/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace orvo {
namespace {

Q_LOGGING_CATEGORY(lcPackageInfo, "orvo.package_info")

// A small file of our own build; anything larger is not one.
constexpr qint64 kMaxPackageInfoBytes = 64 * 1024;

QString textOr(const Json &object, const char *key, const QString &fallback)
{
    return json::stringOrNone(json::member(object, key)).value_or(fallback);
}

// Function-local, so it is constructed on first use, whatever the order in which other static
// objects start.
std::optional<PackageInfo> &handedInInfo()
{
    static std::optional<PackageInfo> info;
    return info;
}

} // namespace

PackageInfo PackageInfo::compiled()
{
    return {QString::fromUtf8(build::version), QString::fromUtf8(build::buildNumber), {}, {}};
}

PackageInfo PackageInfo::readFrom(const QString &directory)
{
    PackageInfo info = compiled();
    QFile file(QDir(directory).filePath(QLatin1String(kPackageInfoFileName)));
    if (!file.exists())
        return info;
    // A file of exactly 65,536 bytes is still read; one byte more is refused before its content is
    // loaded.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPackageInfoBytes) {
        qCWarning(lcPackageInfo) << "unreadable package description, using the compiled values:"
                                 << file.fileName();
        return info;
    }
    const std::optional<Json> object = json::parseObject(file.readAll());
    if (!object) {
        qCWarning(lcPackageInfo) << "package description is no JSON object, using the compiled"
                                    " values:"
                                 << file.fileName();
        return info;
    }
    // info still holds the compiled value here, so it serves as its own fallback.
    info.version = textOr(*object, "version", info.version);
    info.build = textOr(*object, "build", info.build);
    info.updateFeedPublicKey = textOr(*object, "update_feed_public_key", {});
    info.updateArchivePublicKey = textOr(*object, "update_archive_public_key", {});
    return info;
}

const PackageInfo &PackageInfo::current()
{
    // Looked at on every call, before the cached value, so handing in none makes the file's
    // description visible again. The reference returned points into the shared slot and must not
    // be kept across a handIn().
    if (const std::optional<PackageInfo> &handed = handedInInfo())
        return *handed;
    // Needs a QCoreApplication to exist, since the folder comes from it; later edits of the file
    // go unnoticed.
    static const PackageInfo info = readFrom(QCoreApplication::applicationDirPath());
    return info;
}

void PackageInfo::handIn(std::optional<PackageInfo> info)
{
    handedInInfo() = std::move(info);
}

} // namespace orvo
