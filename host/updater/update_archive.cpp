/*
 * Checks the signature of a downloaded archive and unpacks a ZIP under strict limits. The two
 * steps do not call each other: unpacking judges names, types and sizes but no signature, so the
 * signature check has to come before it. Signature problems come back as false, while unpacking
 * throws UpdateRefused at the first entry that breaks a rule. Files written before that point stay
 * in the destination, and removing them is up to the caller.
 */
#include "updater/update_archive.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace orvo::host::updater {
namespace {

// An empty result is the one sign of failure. That works because the callers ask for 32 or 64
// bytes, so a good value is not empty.
QByteArray strictBase64(const QString &text, int bytes)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != bytes)
        return {};
    return decoded.decoded;
}

[[noreturn]] void refuse(const char *sentence)
{
    throw UpdateRefused(QString::fromUtf8(sentence));
}

// The entry's name as a relative path inside the archive, or empty when it could leave it.
QString containedName(const char *raw)
{
    if (!raw || !*raw)
        return {};
    const QString name = QString::fromUtf8(raw);
    if (name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(0)))
        return {};
    // Doubled and trailing slashes vanish here: "lib//a/" becomes "lib/a". A "." or ".." piece
    // refuses the name even where the path would stay inside, as in "a/../b".
    const QStringList pieces = name.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {};
    for (const QString &piece : pieces) {
        if (piece == u".." || piece == u".")
            return {};
    }
    return pieces.join(u'/');
}

// Lets unique_ptr free the C reader, which also closes its file, on each path out of
// unpackArchive, including a thrown refusal.
struct ArchiveCloser {
    void operator()(archive *a) const { archive_read_free(a); }
};

void writeEntryData(archive *reader, int fd, std::int64_t &total, const UnpackLimits &limits)
{
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return;
        if (status != ARCHIVE_OK)
            refuse("The update archive could not be read.");
        // `total` runs on across entries and counts the bytes really unpacked, since a header's
        // size may be missing or wrong. The check stands before the write: with the default limit,
        // 4294967296 bytes in all pass and one more refuses.
        total += std::int64_t(size);
        if (total > limits.maxTotalBytes)
            refuse("The update archive is too large.");
        const char *bytes = static_cast<const char *>(block);
        // Blocks come in order for a ZIP; a hole would need a seek, which a plain file allows.
        if (::lseek(fd, offset, SEEK_SET) < 0)
            refuse("The update could not be unpacked.");
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
        while (size > 0) {
            const ssize_t written = ::write(fd, bytes, size);
            if (written <= 0)
                refuse("The update could not be unpacked.");
            bytes += written;
            size -= size_t(written);
        }
    }
}

} // namespace

bool verifyArchiveSignature(const QString &path, const QString &publicKeyBase64,
                            const QString &signatureBase64)
{
    const QByteArray key = strictBase64(publicKeyBase64, 32);
    const QByteArray signature = strictBase64(signatureBase64, 64);
    if (key.isEmpty() || signature.isEmpty())
        return false;
    QFile file(path);
    // An empty file cannot be mapped and counts as unsigned.
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return false;
    uchar *mapped = file.map(0, file.size());
    if (!mapped)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(key.constData()), 32),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     &EVP_MD_CTX_free);
    bool valid = false;
    // Ed25519 takes no separate digest, hence the null digest in the init call. It also works in
    // one shot over the whole message, which is why the file is mapped as one block. Only a result
    // of 1 is a match; 0 and negative errors both leave `valid` false.
    if (pkey && context &&
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1) {
        valid = EVP_DigestVerify(context.get(),
                                 reinterpret_cast<const unsigned char *>(signature.constData()),
                                 size_t(signature.size()), mapped, size_t(file.size())) == 1;
    }
    file.unmap(mapped);
    return valid;
}

void unpackArchive(const QString &archivePath, const QString &destination,
                   const UnpackLimits &limits)
{
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    const QByteArray path = QFile::encodeName(archivePath);
    if (archive_read_open_filename(reader.get(), path.constData(), 1 << 16) != ARCHIVE_OK)
        refuse("The update archive could not be read.");
    const QString root = QDir(destination).absolutePath();
    std::int64_t total = 0;
    int entries = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A libarchive warning refuses the archive too, not just a fatal error.
        if (status != ARCHIVE_OK)
            refuse("The update archive could not be read.");
        // Folders count as entries too: with the default limit, entry 20001 refuses.
        if (++entries > limits.maxEntries)
            refuse("The update archive holds too many files.");
        const QString name = containedName(archive_entry_pathname(entry));
        if (name.isEmpty())
            refuse("The update archive names a file outside its folder.");
        const QString target = QDir::cleanPath(root + u'/' + name);
        // A second check behind containedName, on the final path. The slash in the prefix matters:
        // without it, root "/x/new" would also accept "/x/newer/a".
        if (!target.startsWith(root + u'/'))
            refuse("The update archive names a file outside its folder.");
        // A later entry could be written through a link and land outside the destination.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            refuse("The update archive holds a link.");
        const mode_t type = archive_entry_filetype(entry);
        // Refuses an oversized entry before its file is created; writeEntryData still counts the
        // real bytes.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > limits.maxTotalBytes)
            refuse("The update archive is too large.");
        if (type == AE_IFDIR) {
            if (!QDir().mkpath(target))
                refuse("The update could not be unpacked.");
            continue;
        }
        if (type != AE_IFREG)
            refuse("The update archive holds a special file.");
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            refuse("The update could not be unpacked.");
        // Only the owner's execute bit is taken from the archive, so set-uid and group-write bits
        // are dropped: 04775 becomes 0755, and 0664 becomes 0644. The umask may narrow this
        // further.
        const mode_t mode = (archive_entry_perm(entry) & 0100) ? 0755 : 0644;
        const QByteArray targetBytes = QFile::encodeName(target);
        // O_EXCL and O_NOFOLLOW: a name twice, or a path through something already there, stops.
        const int fd = ::open(targetBytes.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0)
            refuse("The update could not be unpacked.");
        // The descriptor is a plain int, so a refusal thrown while writing has to close it here
        // before passing on.
        try {
            writeEntryData(reader.get(), fd, total, limits);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::fsync(fd) != 0 || ::close(fd) != 0)
            refuse("The update could not be unpacked.");
    }
}

} // namespace orvo::host::updater
