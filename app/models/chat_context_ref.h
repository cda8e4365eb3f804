#pragma once

#include "core/json_fwd.h"

#include <QString>

#include <optional>

// What a prompt is about: the bot's computer that the user is watching, or one file. The file form
// travels to the server and back, so writing drops whatever is not valid and reading accepts only
// exactly valid forms.
namespace orvo {

enum class ChatContextKind { computer, file };

struct ChatContextRef {
    ChatContextKind kind = ChatContextKind::computer;
    std::optional<QString> name;  // a file's display name as its maker gave it (see safeName)
    std::optional<QString> scope; // "workspace" or "shared"
    std::optional<QString> path;  // relative to the scope

    static const ChatContextRef &computer();
    static ChatContextRef file(QString name, std::optional<QString> scope = std::nullopt,
                               std::optional<QString> path = std::nullopt);

    // The name without control or direction characters, trimmed, at most 255 units; "file" when
    // nothing is left.
    QString safeName() const;
    QString label() const;

    Json toJson() const;
    static std::optional<ChatContextRef> fromJson(const Json &value);

    bool operator==(const ChatContextRef &other) const = default;
};

// A relative path of 1 to 1024 units without backslash, control, direction or lone surrogate
// characters, and without empty, "." or ".." segments.
bool isValidChatContextPath(const Json &value);
bool isValidChatContextPath(const QString &path);

} // namespace orvo
