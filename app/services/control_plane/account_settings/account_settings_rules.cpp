/*
 * Checks and normalises the values that provider connections and personal profiles have in common.
 * Some functions test input before it is sent and return the form to send; others judge JSON that
 * came back. The predicates answer with a bool, while the rest throw a sentence that can be shown
 * as it is.
 */
#include "services/control_plane/account_settings/account_settings_rules.h"

#include "core/json.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

namespace orvo::account_settings {

bool isSettingsText(const Json &value, qsizetype maxCodePoints)
{
    const auto text = json::stringOrNone(value);
    return text && !text::isBlank(*text) && text::codePointCount(*text) <= maxCodePoints &&
           !text::containsControl(*text);
}

QString inputText(const QString &text, const QString &noun)
{
    const QString trimmed = text::trimmed(text);
    // Measured after trimming and in bytes, so 80 letters "é" (160 bytes) pass and 81 (162 bytes)
    // fail.
    if (trimmed.isEmpty() || text::utf8ByteCount(trimmed) > 160 || text::containsControl(trimmed))
        throw ControlPlaneException(QStringLiteral("The ") + noun + QStringLiteral(" is invalid."));
    return trimmed;
}

QString connectionPath(const QString &connectionId)
{
    if (!isUuid(connectionId))
        throw ControlPlaneException(QStringLiteral("This provider connection ID is invalid."));
    return connectionId.toLower();
}

void validateDeleted(const Json &value, const QString &deletedId, const QString &noun)
{
    const Json &deleted = json::member(value, "deleted");
    const auto id = json::stringOrNone(json::member(value, "id"));
    // The tests run left to right: `deleted` must be known as a boolean before get, and `id` must
    // exist before it is dereferenced.
    if (!value.is_object() || !deleted.is_boolean() || !deleted.get<bool>() || !id ||
        !isUuid(*id) || id->compare(deletedId, Qt::CaseInsensitive) != 0)
        throw ControlPlaneException(QStringLiteral("The Orvo server returned an invalid ") + noun +
                                    QStringLiteral(" deletion result."));
}

bool isSupportedProvider(const QString &provider)
{
    static const QStringList providers = {QStringLiteral("openrouter"), QStringLiteral("openai"),
                                          QStringLiteral("anthropic"), QStringLiteral("deepseek")};
    return providers.contains(provider);
}

// Inside the body the name means the parameter, which hides the function.
QString provider(const QString &provider)
{
    if (!isSupportedProvider(provider))
        throw ControlPlaneException(QStringLiteral("Choose a supported AI provider."));
    return provider;
}

QString requiredApiKey(const QString &key)
{
    bool printable = key.size() >= 20 && key.size() <= 512;
    // The range leaves out the blank (0x20), so a pasted key with a trailing newline or blank is
    // refused, not repaired.
    for (QChar c : key)
        printable = printable && c.unicode() >= 0x21 && c.unicode() <= 0x7E;
    if (!printable)
        throw ControlPlaneException(QStringLiteral("The provider API key is invalid."));
    return key;
}

std::optional<QString> optionalApiKey(const QString &key)
{
    // Only a truly empty text means no key; a single blank goes on to requiredApiKey and fails.
    if (key.isEmpty())
        return std::nullopt;
    return requiredApiKey(key);
}

} // namespace orvo::account_settings
