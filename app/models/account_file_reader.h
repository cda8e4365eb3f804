#pragma once

#include <QByteArray>

namespace orvo {

class Clock;
struct OrvoData;

namespace account_file {

// Reads the text of "orvo.json" with simdjson's On-Demand parser, straight into the records: the
// same data and the same failures as building the document first and reading it with
// OrvoData::fromJson, at a fraction of the time. Raises FormatError when the text is not JSON (or
// nests too deep) and JsonTypeError when it is not an object or a strict field has the wrong type.
// Runs the fastest kernel that the processor supports.
OrvoData read(const QByteArray &utf8, const Clock &clock);

// The instruction sets the reader is compiled for: simdjson's On-Demand code is built for one per
// translation unit, and the plain x86-64 build would otherwise always read with the generic one.
enum class Kernel {
    generic,  // any processor
    westmere, // SSE4.2 and carry-less multiplication
    haswell,  // AVX2, BMI and carry-less multiplication
};

// Whether this build holds the kernel and this processor runs it (generic always does).
bool kernelRuns(Kernel kernel);
// read() with a given kernel, which must run here; the same result whichever it is.
OrvoData read(const QByteArray &utf8, const Clock &clock, Kernel kernel);

// The same reading through a whole nlohmann document and OrvoData::fromJson: the reference that
// read() is held to.
OrvoData readThroughDocument(const QByteArray &utf8, const Clock &clock);

} // namespace account_file
} // namespace orvo
