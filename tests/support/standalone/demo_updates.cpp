/*
 * Builds one signed update in the constructor and then serves it from memory. The constructor
 * derives the next version and build from the installed package description, zips the install
 * directory, and describes the result in a release record. The order of its steps is fixed: the
 * archive contains the new version, the record holds the archive's size, hash and signature, and
 * the envelope signs the finished record. handler() serves the envelope and the archive from the
 * same shared state.
 */
#include "demo_updates.h"

#include "core/crypto.h"
#include "core/json.h"
#include "support/office_zip_writer.h"
#include "support/update_signing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace orvo::test {

struct DemoUpdates::Private {
    QString version;
    qint64 build = 0;
    QByteArray envelope;
    QByteArray artifactPath;
    QByteArray archive;
};

namespace {

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// The patch number one up: 0.1.0 becomes 0.1.1.
QString bumpedVersion(const QString &version)
{
    // Everything from the first '-' or '+' is cut before the split, so 1.4.2-beta.3+7 is read as
    // 1.4.2 and becomes 1.4.3. Without the cut, the dot in the suffix would give four parts and
    // throw.
    QStringList parts = version.section(u'-', 0, 0).section(u'+', 0, 0).split(u'.');
    if (parts.size() != 3)
        throw std::runtime_error("the package description's version is not major.minor.patch");
    parts[2] = QString::number(parts[2].toLongLong() + 1);
    return parts.join(u'.');
}

const char *machineArchitecture()
{
    return QSysInfo::currentCpuArchitecture() == u"arm64" ? "arm64" : "x86_64";
}

// Every file of the directory under its name, with the next package description.
QByteArray releaseArchive(const QString &directory, const QByteArray &packageInfo)
{
    ZipTestArchive zip;
    // Only files directly in the directory are listed, not its subdirectories. Sorting by name
    // keeps the entry order stable between runs.
    const QFileInfoList files = QDir(directory).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        ZipTestEntry entry;
        entry.name = file.fileName().toUtf8();
        // Stored: the programs are large, and the loopback has bandwidth to spare.
        entry.deflate = false;
        // The description is swapped here, so the archive differs from the installed directory
        // only in this file.
        entry.data = file.fileName() == u"package-info.json" ? packageInfo
                                                               : readWhole(file.absoluteFilePath());
        // Unix attributes, so that the programs stay executable when unpacked.
        entry.versionMadeBy = (3 << 8) | 20;
        // ZIP keeps the Unix mode in the upper 16 bits of this field, hence the shift. The leading
        // 0100000 marks a regular file.
        entry.externalAttributes = (file.isExecutable() ? 0100755u : 0100644u) << 16;
        zip.entries.push_back(std::move(entry));
    }
    return writeZip(zip);
}

nlohmann::json releaseEntry(const QString &dataFile)
{
    const std::optional<Json> data = json::parseObject(readWhole(dataFile));
    if (!data || !data->contains("release") || !(*data)["release"].is_object())
        throw std::runtime_error("the data file has no \"release\" entry");
    // The entry passes through text to become the nlohmann::json type that the release record is
    // built with.
    return nlohmann::json::parse(json::dumpCompact((*data)["release"]).toStdString());
}

} // namespace

DemoUpdates::DemoUpdates(const DemoUpdateOptions &options) : d(std::make_shared<Private>())
{
    const UpdateSigningKey feedKey = UpdateSigningKey::fromPemFile(options.feedKeyFile);
    const UpdateSigningKey archiveKey = UpdateSigningKey::fromPemFile(options.archiveKeyFile);
    const std::optional<Json> installed = json::parseObject(
        readWhole(QDir(options.installDirectory).filePath(QStringLiteral("package-info.json"))));
    if (!installed || !(*installed)["version"].is_string() || !(*installed)["build"].is_string())
        throw std::runtime_error("the install directory's package description is unreadable");
    d->version = bumpedVersion(QString::fromStdString((*installed)["version"].get<std::string>()));
    // The description stores the build as a decimal string: "41" is read here as 41, and "42" is
    // written back below.
    d->build = QString::fromStdString((*installed)["build"].get<std::string>()).toLongLong() + 1;

    // Starting from a copy keeps the description's other fields as they are installed.
    Json next = *installed;
    next["version"] = d->version.toStdString();
    next["build"] = std::to_string(d->build);
    d->archive = releaseArchive(options.installDirectory, json::dumpPretty(next));

    const nlohmann::json described = releaseEntry(options.dataFile);
    const QString arch = QString::fromLatin1(machineArchitecture());
    const QString filename = QStringLiteral("orvo-%1-linux-%2.zip").arg(d->version, arch);
    nlohmann::json record = releaseRecord(d->version, d->build);
    record["release_id"] = QStringLiteral("orvo-%1-%2").arg(d->version).arg(d->build).toStdString();
    record["notes"] = described.value("notes", "");
    record["published_at"] = described.value("published_at", "2026-12-14T09:30:00Z");
    record["min_supported_version"] = described.value("min_supported_version", "0.1.0");
    nlohmann::json artifact = releaseArtifact("linux", machineArchitecture(), filename,
                                              d->archive.size(), crypto::sha256Hex(d->archive));
    // The signature covers the raw ZIP bytes, the same ones the handler streams. It has to be set
    // before push_back, which copies the artifact into the record.
    artifact["ed_signature"] = archiveKey.sign(d->archive).toBase64().toStdString();
    record["artifacts"].push_back(artifact);
    // Signed last, because a later change to the record would not be in the envelope.
    d->envelope = signedEnvelope(feedKey, canonicalRecordBytes(record));
    // For version 0.1.1, build 8 on x86_64 this ends in orvo-0.1.1-8/orvo-0.1.1-linux-x86_64.zip.
    d->artifactPath = "/v1/updates/artifacts/" + QByteArray::fromStdString(record["release_id"].get<std::string>()) +
                      "/" + filename.toUtf8();
}

DemoUpdates::~DemoUpdates() = default;

FakeControlPlane::Handler DemoUpdates::handler() const
{
    // The closure holds its own reference to the state, so the handler keeps working after this
    // DemoUpdates is destroyed.
    const std::shared_ptr<Private> state = d;
    return [state](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.method != "GET")
            return std::nullopt;
        if (request.path == "/v1/updates/latest")
            return ScriptedReply::json(200, state->envelope);
        if (request.path == state->artifactPath) {
            ScriptedReply reply;
            reply.headers = {{"content-type", "application/zip"}};
            const QByteArray archive = state->archive;
            // mid() shortens the last piece: with 10 bytes, offset 8 and most 4 it returns 2
            // bytes, and from the end on it returns none.
            reply.streamed = [archive](qint64 offset, qint64 most) {
                return archive.mid(offset, most);
            };
            reply.streamedBytes = archive.size();
            return reply;
        }
        return std::nullopt;
    };
}

QString DemoUpdates::nextVersion() const
{
    return d->version;
}

qint64 DemoUpdates::nextBuild() const
{
    return d->build;
}

} // namespace orvo::test
