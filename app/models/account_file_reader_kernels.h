#pragma once

// The kernels of the account file reader that are compiled for an instruction set of their own;
// account_file_reader.cpp picks one at run time. GCC on x86-64 only (the target pragma).
//
// A kernel's file includes this header first, then turns the instruction set on with a pragma
// and only then includes simdjson. Everything this header brings in (Qt, the standard library,
// nlohmann, the records) is thereby defined before the pragma and keeps the plain instruction set
// even where the kernel instantiates it: the linker keeps one copy of each inline function for
// the whole program, and that copy must run on any x86-64.

#include "core/clock.h"
#include "core/errors.h"
#include "core/instant_text.h"
#include "core/json.h"
#include "core/json_on_demand_text.h"
#include "models/account_file_message_blocks.h"
#include "models/account_file_reader.h"
#include "models/account_file_reader_strings.h"
#include "models/orvo_data.h"
#include "models/record_json.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What simdjson includes, so that it comes in before the pragma as well.
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <ranges>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ORVO_ACCOUNT_FILE_TARGET_KERNELS 1
#else
#define ORVO_ACCOUNT_FILE_TARGET_KERNELS 0
#endif

namespace orvo::account_file {

namespace haswell_kernel {
OrvoData readOnDemand(const QByteArray &utf8, const Clock &clock);
}
namespace westmere_kernel {
OrvoData readOnDemand(const QByteArray &utf8, const Clock &clock);
}

} // namespace orvo::account_file
