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
OrvoData read(const QByteArray &utf8, const Clock &clock);

// The same reading through a whole nlohmann document and OrvoData::fromJson: the reference that
// read() is held to.
OrvoData readThroughDocument(const QByteArray &utf8, const Clock &clock);

} // namespace account_file
} // namespace orvo
