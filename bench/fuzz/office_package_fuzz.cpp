// libFuzzer entry for the Office package reader: the input is the package bytes. Every part is
// read and its relationships followed; only refusals may come out, and no read may pass a cap.

#include "services/viewer/package/office_package.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    orvo::OfficeLimits limits = orvo::pptxLimits;
    limits.maxPartBytes = 1 << 20;
    limits.maxReadBytes = 4 << 20;
    try {
        orvo::OfficePackage package = orvo::OfficePackage::open(
            QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), limits);
        for (const orvo::OfficeZipEntry &entry : package.directory()) {
            try {
                const QByteArray part = package.read(entry.name);
                if (part.size() != entry.uncompressedSize || part.size() > limits.maxPartBytes)
                    std::abort();
            } catch (const orvo::OfficePackageRejected &) {
            }
            if (package.bytesRead() > limits.maxReadBytes)
                std::abort();
            try {
                package.relationshipMaps(entry.name);
            } catch (const orvo::OfficePackageRejected &) {
            }
        }
    } catch (const orvo::OfficePackageRejected &) {
    }
    return 0;
}
