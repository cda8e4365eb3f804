#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace orvo::form {

// Form encoding of one key or value: ASCII letters, digits and "-._~" stay, a space becomes "+",
// every other byte of the UTF-8 form becomes "%" and two upper-case hexadecimal digits.
QString encodeComponent(const QString &text);

// Pairs in the given order, each side form-encoded, joined by "=" and "&"; empty for no pairs.
using QueryPairs = std::vector<std::pair<QString, QString>>;
QString encodeQuery(const QueryPairs &pairs);

// Percent-encoding of one URI component (a path segment): ASCII letters, digits and "-_.!~*'()"
// stay; every other byte of the UTF-8 form becomes "%XX" (a space is "%20").
QString percentEncodeComponent(const QString &text);

} // namespace orvo::form
