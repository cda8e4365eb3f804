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

// simdjson hands out a number's token with the white space behind it.
std::string_view numberToken(od::value &value)
{
    std::string_view token = value.raw_json_token();
    while (!token.empty() && isWhiteSpace(token.back()))
        token.remove_suffix(1);
    return token;
}

// JSON's number grammar; simdjson checks a number's text only when asked for its value.
bool isNumberText(std::string_view text, bool &integer)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '-')
        ++i;
    if (i == n)
        return false;
    if (text[i] == '0') {
        ++i;
    } else if (isDigit(text[i])) {
        while (i < n && isDigit(text[i]))
            ++i;
    } else {
        return false;
    }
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

// A number as nlohmann's lexer reads it: integers that fit int64 (negative) or uint64 (otherwise)
// stay integers, everything else goes through strtod and must be finite.
Json numberFrom(std::string_view token)
{
    bool integer = false;
    if (!isNumberText(token, integer))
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

void requireNull(od::value &value)
{
    if (!value.is_null())
        throw NotJson{};
}

void enter(int level)
{
    if (level > kMaxDepth)
        throw NotJson{};
}

} // namespace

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

simdjson::padded_string_view OnDemandText::view() const
{
    return simdjson::padded_string_view(m_data, m_size, m_capacity);
}

bool OnDemandText::opensContainer() const
{
    std::size_t i = 0;
    while (i < m_size && isWhiteSpace(m_data[i]))
        ++i;
    return i < m_size && (m_data[i] == '{' || m_data[i] == '[');
}

od::field fieldOf(simdjson::simdjson_result<od::field> entry)
{
    od::field field;
    if (const auto error = std::move(entry).get(field))
        throw simdjson::simdjson_error(error);
    return field;
}

std::string_view keyOf(od::field &field)
{
    return field.unescaped_key().value();
}

Json readValue(od::value value, int level)
{
    switch (value.type().value()) {
    case od::json_type::object: {
        enter(level);
        Json object = Json::object();
        od::object members = value.get_object().value();
        for (auto field : members) {
            od::field member = fieldOf(std::move(field));
            // operator[] as nlohmann's own builder uses it: a repeated key keeps its first place
            // and takes the last value.
            Json &slot = object[std::string(keyOf(member))];
            slot = readValue(member.value(), level + 1);
        }
        return object;
    }
    case od::json_type::array: {
        enter(level);
        Json array = Json::array();
        od::array elements = value.get_array().value();
        for (auto element : elements)
            array.push_back(readValue(element.value(), level + 1));
        return array;
    }
    case od::json_type::string:
        return Json(std::string(value.get_string().value()));
    case od::json_type::number:
        return numberFrom(numberToken(value));
    case od::json_type::boolean:
        return Json(value.get_bool().value());
    case od::json_type::null:
        requireNull(value);
        return Json(nullptr);
    }
    throw NotJson{};
}

void skipValue(od::value value, int level)
{
    switch (value.type().value()) {
    case od::json_type::object: {
        enter(level);
        od::object members = value.get_object().value();
        for (auto field : members) {
            od::field member = fieldOf(std::move(field));
            keyOf(member);
            skipValue(member.value(), level + 1);
        }
        return;
    }
    case od::json_type::array: {
        enter(level);
        od::array elements = value.get_array().value();
        for (auto element : elements)
            skipValue(element.value(), level + 1);
        return;
    }
    case od::json_type::string:
        value.get_string().value();
        return;
    case od::json_type::number:
        numberFrom(numberToken(value));
        return;
    case od::json_type::boolean:
        value.get_bool().value();
        return;
    case od::json_type::null:
        requireNull(value);
        return;
    }
    throw NotJson{};
}

StringRead readStringOrNull(od::value value, int level, std::string_view &text)
{
    switch (value.type().value()) {
    case od::json_type::string:
        text = value.get_string().value();
        return StringRead::string;
    case od::json_type::null:
        requireNull(value);
        return StringRead::null;
    default:
        skipValue(value, level);
        return StringRead::wrong;
    }
}

void requireEnd(od::document &document)
{
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS)
        throw NotJson{};
}

std::optional<Json> parseOnDemand(const QByteArray &bytes)
{
    const OnDemandText text(bytes);
    // A lone scalar at the top is a small or refused file; nlohmann decides it exactly as before.
    if (!text.opensContainer())
        return parse(bytes);
    try {
        od::parser parser;
        od::document document = parser.iterate(text.view());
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
