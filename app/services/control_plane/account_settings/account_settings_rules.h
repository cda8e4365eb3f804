#pragma once

#include "core/json_fwd.h"

#include <QString>

#include <optional>

// The rules that the account's provider connections and personal model profiles share. Every
// refusal is a ControlPlaneException with only its sentence.
namespace orvo::account_settings {

// True when `value` is a string that is not blank, has at most `maxCodePoints` code points
// (counted untrimmed) and holds no control character.
bool isSettingsText(const Json &value, qsizetype maxCodePoints);

// The trimmed text when it is not empty, has at most 160 UTF-8 bytes and no control character;
// otherwise fails with "The <noun> is invalid.".
QString inputText(const QString &text, const QString &noun);

// The id lower-cased when it is a UUID; otherwise fails with "This provider connection ID is
// invalid.".
QString connectionPath(const QString &connectionId);

// Passes when `value` is an object with "deleted" exactly true and a UUID "id" equal to
// `deletedId` ignoring case; otherwise fails with "The Orvo server returned an invalid <noun>
// deletion result.".
void validateDeleted(const Json &value, const QString &deletedId, const QString &noun);

// "openrouter", "openai", "anthropic" and "deepseek": exactly these, lower case.
bool isSupportedProvider(const QString &provider);
// The id when it is a supported provider; otherwise fails with "Choose a supported AI provider.".
QString provider(const QString &provider);

// A provider API key as typed: 20 to 512 printable ASCII characters without the blank, never
// trimmed; otherwise fails with "The provider API key is invalid." (the key itself is never
// part of a sentence).
QString requiredApiKey(const QString &key);
// None for an empty text; any other text as requiredApiKey.
std::optional<QString> optionalApiKey(const QString &key);

} // namespace orvo::account_settings
