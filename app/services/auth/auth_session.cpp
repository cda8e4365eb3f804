/*
 * Turns the JSON of a sign-in reply or of a stored session into a checked session value, and turns
 * that value back into JSON. The four factories end in readSession, which checks the token, the
 * expiry and then the account and throws OrvoAuthException at the first fault, so no partly read
 * session gets out. toJson writes the three members that readSession looks up, so a saved session
 * passes the same checks again until its expiry is reached.
 */
#include "services/auth/auth_session.h"

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "models/server_identity.h"
#include "services/auth/auth_errors.h"

#include <cmath>
#include <limits>

namespace orvo {
namespace {

const QString kInvalidSignIn =
    QStringLiteral("The Orvo server returned an invalid sign-in response.");

// The largest expiry an Instant can carry in the records' range, in seconds.
constexpr std::int64_t kMaxExpirySeconds = time::kMaxAbsMillis / 1000;

// Gives -1 for a character that is no digit of the base, on which parseIntegerText refuses the
// whole text. Comparing code units admits ASCII digits alone; 'f' is 15 in hexadecimal and -1 in
// decimal.
int digitValue(QChar c, bool hexadecimal)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (hexadecimal && u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (hexadecimal && u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// An integer text: surrounding white space, an optional sign, and decimal digits or "0x" and
// hexadecimal digits. None when it is anything else or does not fit 64 bits.
std::optional<std::int64_t> parseIntegerText(const QString &raw)
{
    const QString text = text::trimmed(raw);
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    bool hexadecimal = false;
    // The prefix counts only with something after it: a bare "0x" is read as decimal and fails on
    // the 'x'.
    if (text.size() - at > 2 && text[at] == u'0' &&
        (text[at + 1] == u'x' || text[at + 1] == u'X')) {
        hexadecimal = true;
        at += 2;
    }
    if (at >= text.size())
        return std::nullopt;
    const std::uint64_t base = hexadecimal ? 16 : 10;
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const int digit = digitValue(text[at], hexadecimal);
        if (digit < 0)
            return std::nullopt;
        // Tested before the multiplication, because an unsigned overflow would wrap round
        // unnoticed and give a small, wrong number.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            return std::nullopt;
        value = value * base + static_cast<std::uint64_t>(digit);
    }
    // The digits are gathered without their sign because the negative range reaches one further:
    // 9223372036854775808 is accepted with a minus and refused without.
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (value > limit + (negative ? 1 : 0))
        return std::nullopt;
    // That one extra magnitude does not fit a signed 64-bit integer, so it cannot be converted and
    // then negated like the others.
    if (negative)
        return value == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

// "expires_at" of a sign-in reply or stored session as whole seconds; none when invalid.
std::optional<std::int64_t> loginExpirySeconds(const Json &value)
{
    if (value.is_number_integer())
        return json::toInt64(value);
    // The fraction is cut off, so 1700000000.9 becomes 1700000000. Infinity, NaN and values out of
    // range must be refused before the cast, whose result would otherwise be undefined.
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        if (!std::isfinite(truncated) ||
            std::fabs(truncated) > static_cast<double>(kMaxExpirySeconds))
            return std::nullopt;
        return static_cast<std::int64_t>(truncated);
    }
    if (value.is_string())
        return parseIntegerText(json::toQString(value));
    return std::nullopt;
}

OrvoAuthSession readSession(const Json &value, const Clock &clock)
{
    if (!value.is_object())
        throw OrvoAuthException(kInvalidSignIn);
    const Json &token = json::member(value, "access_token");
    if (!token.is_string() || text::isBlank(json::toQString(token)))
        throw OrvoAuthException(kInvalidSignIn);
    const std::optional<std::int64_t> seconds =
        loginExpirySeconds(json::member(value, "expires_at"));
    // Beyond the range of the records the expiry is refused like any other bad value.
    if (!seconds || *seconds <= 0 || *seconds > kMaxExpirySeconds)
        throw OrvoAuthException(kInvalidSignIn);
    // The upper bound checked above keeps this product within time::kMaxAbsMillis, so it cannot
    // overflow.
    const Instant expiresAt = Instant::fromMillis(*seconds * 1000, true);
    if (!expiresAt.isAfter(clock.now()))
        throw OrvoAuthException(QStringLiteral("The sign-in response has already expired."));
    return OrvoAuthSession(json::toQString(token), expiresAt,
                           OrvoUser::fromJson(json::member(value, "user")));
}

} // namespace

OrvoUser OrvoUser::fromJson(const Json &value)
{
    const Json &id = json::member(value, "id");
    const Json &username = json::member(value, "username");
    const Json &role = json::member(value, "role");
    // The type tests stand first because get_ref throws the JSON library's own exception on a
    // value that is not a string, and callers expect OrvoAuthException.
    if (!value.is_object() || !id.is_string() || !username.is_string() || !role.is_string() ||
        !isAccountUuid(json::toQString(id)) || username.get_ref<const std::string &>().empty() ||
        role.get_ref<const std::string &>().empty())
        throw OrvoAuthException(QStringLiteral("The Orvo server returned an invalid account."));
    // Lower-casing the id lets the member-wise comparison treat two spellings of one UUID as the
    // same account.
    return OrvoUser{json::toQString(id).toLower(), json::toQString(username),
                    json::toQString(role)};
}

Json OrvoUser::toJson() const
{
    Json object = Json::object();
    object["id"] = json::fromString(id);
    object["username"] = json::fromString(username);
    object["role"] = json::fromString(role);
    return object;
}

// Checks nothing: the token, expiry and account are taken as given, also through withExpiry and
// withUser. Only the JSON factories validate.
OrvoAuthSession::OrvoAuthSession(QString accessToken, Instant expiresAt, OrvoUser user)
    : m_accessToken(std::move(accessToken)), m_expiresAt(expiresAt.toUtc()), m_user(std::move(user))
{}

OrvoAuthSession OrvoAuthSession::fromLoginJson(const Json &value, const Clock &clock)
{
    return readSession(value, clock);
}

OrvoAuthSession OrvoAuthSession::fromLoginJson(const Json &value)
{
    return readSession(value, Clock::system());
}

// A value that is no object gets its own sentence here; other faults in the stored form carry the
// sentences of a sign-in reply.
OrvoAuthSession OrvoAuthSession::fromStoredJson(const Json &value, const Clock &clock)
{
    if (!value.is_object())
        throw OrvoAuthException(QStringLiteral("The saved sign-in is invalid."));
    return readSession(value, clock);
}

OrvoAuthSession OrvoAuthSession::fromStoredJson(const Json &value)
{
    return fromStoredJson(value, Clock::system());
}

// Dropping the milliseconds can make a session read back expire up to 999 ms earlier and compare
// unequal to the one saved: 1700000000999 ms is written as 1700000000.
Json OrvoAuthSession::toJson() const
{
    Json object = Json::object();
    object["access_token"] = json::fromString(m_accessToken);
    // Whole seconds, the remainder of the milliseconds dropped (towards zero).
    object["expires_at"] = m_expiresAt.millis() / 1000;
    object["user"] = m_user.toJson();
    return object;
}

OrvoAuthSession OrvoAuthSession::withExpiry(Instant expiresAt) const
{
    return OrvoAuthSession(m_accessToken, expiresAt, m_user);
}

OrvoAuthSession OrvoAuthSession::withUser(OrvoUser user) const
{
    return OrvoAuthSession(m_accessToken, m_expiresAt, std::move(user));
}

} // namespace orvo
