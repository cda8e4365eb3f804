#include "core/json_on_demand.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvo::json {
namespace od = simdjson::ondemand;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// JSON's number grammar; `digits` counts the digits before any fraction or exponent.
bool isNumberText(std::string_view text, bool &integer, std::size_t &digits)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '-')
        ++i;
    if (i == n)
        return false;
    const std::size_t first = i;
    if (text[i] == '0') {
        ++i;
    } else if (isDigit(text[i])) {
        while (i < n && isDigit(text[i]))
            ++i;
    } else {
        return false;
    }
    digits = i - first;
    integer = true;
    if (i < n && text[i] == '.') {
        integer = false;
        ++i;
        if (i == n || !isDigit(text[i]))
            return false;
        while (i < n && isDigit(text[i]))
            ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        integer = false;
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (i == n || !isDigit(text[i]))
            return false;
        while (i < n && isDigit(text[i]))
            ++i;
    }
    return i == n;
}

} // namespace

Json numberFrom(std::string_view token)
{
    bool integer = false;
    std::size_t digits = 0;
    if (!isNumberText(token, integer, digits))
        throw NotJson{};
    const std::string text(token);
    if (integer) {
        errno = 0;
        if (text.front() == '-') {
            const long long value = std::strtoll(text.c_str(), nullptr, 10);
            if (errno == 0)
                return Json(static_cast<std::int64_t>(value));
        } else {
            const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
            if (errno == 0)
                return Json(static_cast<std::uint64_t>(value));
        }
    }
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value))
        throw NotJson{};
    return Json(value);
}

void checkNumber(std::string_view token)
{
    bool integer = false;
    std::size_t digits = 0;
    if (!isNumberText(token, integer, digits))
        throw NotJson{};
    // An integer of this many digits is finite whatever type it ends up as; anything else may
    // overflow a double, which nlohmann refuses.
    if (!integer || digits > 20)
        numberFrom(token);
}

OnDemandText::OnDemandText(const QByteArray &bytes) : m_bytes(bytes)
{
    std::string_view text(m_bytes.constData(), static_cast<std::size_t>(m_bytes.size()));
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    // nlohmann's lexer takes a NUL byte for the end of the input (inside a string it is refused
    // either way, as an unescaped control character there, as an open string here).
    text = text.substr(0, text.find('\0'));
    // Read in place when the allocation has room behind the bytes (the file system seam leaves
    // some); otherwise a padded copy, which for a large file costs as much as reading it.
    const std::size_t spare = static_cast<std::size_t>(m_bytes.data_ptr().freeSpaceAtEnd());
    const std::size_t behind = static_cast<std::size_t>(m_bytes.size()) -
                               static_cast<std::size_t>(text.data() - m_bytes.constData()) -
                               text.size();
    if (spare + behind < simdjson::SIMDJSON_PADDING) {
        m_bytes = QByteArray(static_cast<qsizetype>(text.size() + simdjson::SIMDJSON_PADDING),
                             Qt::Uninitialized);
        std::memcpy(m_bytes.data(), text.data(), text.size());
        std::memset(m_bytes.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        text = std::string_view(m_bytes.constData(), text.size());
    }
    m_data = text.data();
    m_size = text.size();
    m_capacity = m_size + simdjson::SIMDJSON_PADDING;
}

bool OnDemandText::opensContainer() const
{
    std::size_t i = 0;
    while (i < m_size && isWhiteSpace(m_data[i]))
        ++i;
    return i < m_size && (m_data[i] == '{' || m_data[i] == '[');
}

#include "core/json_on_demand_kernel.inc"

std::optional<Json> parseOnDemand(const QByteArray &bytes)
{
    const OnDemandText text(bytes);
    // A lone scalar at the top is a small or refused file; nlohmann decides it exactly as before.
    if (!text.opensContainer())
        return parse(bytes);
    try {
        od::parser parser;
        od::document document = parser.iterate(viewOf(text));
        Json value = readValue(document.get_value().value(), 1);
        requireEnd(document);
        return value;
    } catch (const NotJson &) {
        return std::nullopt;
    } catch (const simdjson::simdjson_error &) {
        return std::nullopt;
    }
}

std::optional<Json> parseObjectOnDemand(const QByteArray &bytes)
{
    auto value = parseOnDemand(bytes);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

} // namespace orvo::json
