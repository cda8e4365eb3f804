/*
 * Turns account text into OrvoData by one of two routes. The two-argument read() settles on a
 * kernel and passes it to the three-argument overload, which dispatches to that kernel's
 * readOnDemand(). readThroughDocument() instead parses the whole text into a JSON value and
 * converts that.
 */
#include "models/account_file_reader.h"

#include "models/account_file_reader_kernels.h"

#include "core/json_on_demand.h"

namespace orvo::account_file {

// The kernel of whatever instruction set this file is compiled with (generic on plain x86-64).
namespace generic_kernel {
namespace od = simdjson::ondemand;
namespace jod = json;
#include "models/account_file_reader_kernel.inc"
} // namespace generic_kernel

namespace {

Kernel fastestKernel()
{
    // Order matters, as the first match wins: a processor that runs both gets haswell.
    for (const Kernel kernel : {Kernel::haswell, Kernel::westmere}) {
        if (kernelRuns(kernel))
            return kernel;
    }
    return Kernel::generic;
}

} // namespace

bool kernelRuns(Kernel kernel)
{
    if (kernel == Kernel::generic)
        return true;
    if (!ORVO_ACCOUNT_FILE_TARGET_KERNELS)
        return false;
    // simdjson's own test of the processor and of the system's support for its registers.
    const char *name = kernel == Kernel::haswell ? "haswell" : "westmere";
    // The lookup yields null when the linked simdjson lacks that implementation, hence the check
    // below.
    const simdjson::implementation *implementation =
        simdjson::get_available_implementations()[name];
    return implementation != nullptr && implementation->supported_by_runtime_system();
}

OrvoData read(const QByteArray &utf8, const Clock &clock, Kernel kernel)
{
#if ORVO_ACCOUNT_FILE_TARGET_KERNELS
    switch (kernel) {
    case Kernel::haswell:
        return haswell_kernel::readOnDemand(utf8, clock);
    case Kernel::westmere:
        return westmere_kernel::readOnDemand(utf8, clock);
    // Falls out to the shared return, the only path in builds without target kernels.
    case Kernel::generic:
        break;
    }
#else
    static_cast<void>(kernel);
#endif
    return generic_kernel::readOnDemand(utf8, clock);
}

OrvoData read(const QByteArray &utf8, const Clock &clock)
{
    // Detected on the first call only; initialization of a local static is thread-safe, so
    // concurrent first reads agree.
    static const Kernel kernel = fastestKernel();
    return read(utf8, clock, kernel);
}

OrvoData readThroughDocument(const QByteArray &utf8, const Clock &clock)
{
    const auto value = json::parse(utf8);
    if (!value)
        throw FormatError(records::unreadableAccountData());
    // Text such as [] parses but stops here, with a different exception from malformed text.
    if (!value->is_object())
        throw JsonTypeError(records::invalidAccountData());
    return OrvoData::fromJson(*value, clock);
}

} // namespace orvo::account_file
