#include "models/account_file_reader_strings.h"

#include "core/json_on_demand_text.h"

#include <QChar>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvo::account_file {
namespace {

// Every step below writes at most as many UTF-16 units as it reads bytes (an escape or a
// multi-byte sequence reads more than it writes), so output that starts no further along than
// the input never outruns a buffer with one unit per byte.

[[noreturn]] void refuse()
{
    throw json::NotJson{};
}

// The four hex digits of a "\u" escape at `at`.
char16_t hexUnit(const char *at, const char *end)
{
    unsigned unit = 0;
    if (end - at < 4 || std::from_chars(at, at + 4, unit, 16).ptr != at + 4)
        refuse();
    return static_cast<char16_t>(unit);
}

// The escape at `at` (its backslash), as nlohmann's lexer reads it: a surrogate only in a pair.
const char *unescape(const char *at, const char *end, char16_t *&to)
{
    if (end - at < 2)
        refuse();
    char16_t unit = 0;
    switch (at[1]) {
    case '"':
    case '\\':
    case '/':
        unit = static_cast<char16_t>(at[1]);
        break;
    case 'b':
        unit = u'\b';
        break;
    case 'f':
        unit = u'\f';
        break;
    case 'n':
        unit = u'\n';
        break;
    case 'r':
        unit = u'\r';
        break;
    case 't':
        unit = u'\t';
        break;
    case 'u': {
        unit = hexUnit(at + 2, end);
        if (QChar::isLowSurrogate(unit))
            refuse();
        if (!QChar::isHighSurrogate(unit)) {
            *to++ = unit;
            return at + 6;
        }
        if (end - at < 12 || at[6] != '\\' || at[7] != 'u')
            refuse();
        const char16_t low = hexUnit(at + 8, end);
        if (!QChar::isLowSurrogate(low))
            refuse();
        *to++ = unit;
        *to++ = low;
        return at + 12;
    }
    default:
        refuse();
    }
    *to++ = unit;
    return at + 2;
}

// The multi-byte UTF-8 sequence at `at`, already checked; the guards only keep a sequence that
// was not from running past the text.
const char *decodeSequence(const char *at, const char *end, char16_t *&to)
{
    const auto byte = [at](int i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(at[i]));
    };
    const std::uint32_t lead = byte(0);
    const std::ptrdiff_t left = end - at;
    if (lead >= 0xC2 && lead < 0xE0 && left >= 2) {
        *to++ = static_cast<char16_t>((lead & 0x1F) << 6 | (byte(1) & 0x3F));
        return at + 2;
    }
    if (lead >= 0xE0 && lead < 0xF0 && left >= 3) {
        *to++ =
            static_cast<char16_t>((lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F));
        return at + 3;
    }
    if (lead >= 0xF0 && lead < 0xF5 && left >= 4) {
        const char32_t point =
            (lead & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
        *to++ = QChar::highSurrogate(point);
        *to++ = QChar::lowSurrogate(point);
        return at + 4;
    }
    refuse();
}

// One byte that is not plain ASCII, or a backslash, and what it starts.
const char *decodeSpecial(const char *at, const char *end, char16_t *&to)
{
    const auto lead = static_cast<unsigned char>(*at);
    if (lead == '\\')
        return unescape(at, end, to);
    if (lead < 0x80) {
        *to++ = lead;
        return at + 1;
    }
    return decodeSequence(at, end, to);
}

#if defined(__SSE2__)
constexpr std::ptrdiff_t kChunk = 16;

// One bit per byte of the 16 at `at` that plain widening would get wrong: a backslash or any
// byte of a multi-byte sequence.
unsigned specialBytes(__m128i bytes)
{
    const __m128i backslashes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(bytes, backslashes)));
}

void widen(__m128i bytes, char16_t *to)
{
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 8), _mm_unpackhi_epi8(bytes, zero));
}

char16_t *decode(const char *at, const char *end, char16_t *to)
{
    while (at < end) {
        const std::ptrdiff_t left = end - at;
        // May read past the end: the caller's padding.
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        unsigned special = specialBytes(bytes);
        std::ptrdiff_t plain = 0;
        if (left >= kChunk) {
            // Sixteen units fit: the output is no further along than the input.
            widen(bytes, to);
            plain = special == 0 ? kChunk : std::countr_zero(special);
        } else {
            special &= (1u << left) - 1;
            plain = special == 0 ? left : std::countr_zero(special);
            char16_t units[kChunk];
            widen(bytes, units);
            std::memcpy(to, units, static_cast<std::size_t>(plain) * sizeof(char16_t));
        }
        at += plain;
        to += plain;
        if (plain < kChunk && at < end)
            at = decodeSpecial(at, end, to);
    }
    return to;
}
#else
char16_t *decode(const char *at, const char *end, char16_t *to)
{
    while (at < end) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x80 && byte != '\\') {
            *to++ = byte;
            ++at;
        } else {
            at = decodeSpecial(at, end, to);
        }
    }
    return to;
}
#endif

} // namespace

QString textOfRawString(std::string_view raw)
{
    if (raw.empty())
        return QString::fromUtf8(raw.data(), 0);
    const auto size = static_cast<qsizetype>(raw.size());
    QString text(size, Qt::Uninitialized);
    char16_t *start = reinterpret_cast<char16_t *>(text.data());
    const char16_t *end = decode(raw.data(), raw.data() + raw.size(), start);
    if (end - start < size)
        text.truncate(end - start);
    return text;
}

} // namespace orvo::account_file
