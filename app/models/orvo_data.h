#pragma once

#include "core/json_fwd.h"
#include "models/chat_records.h"
#include "models/control_plane_settings.h"

#include <QByteArray>
#include <QList>

namespace orvo {

class Clock;

// The local state of one account: its bots and conversations (most recently active first), and
// the connection in use, which is held in memory only.
struct OrvoData {
    static constexpr int kSchemaVersion = 1;

    QList<BotPtr> bots;
    QList<ConversationPtr> conversations;
    ControlPlaneSettings controlPlaneSettings;

    static OrvoData fromJson(const Json &object);
    static OrvoData fromJson(const Json &object, const Clock &clock);
    Json toJson() const;

    // Two-space indented JSON in UTF-8.
    QByteArray encode() const;
    // Raises FormatError when the text is not JSON and JsonTypeError when it is not an object or a
    // strict field has the wrong type.
    static OrvoData decode(const QByteArray &utf8);
    static OrvoData decode(const QByteArray &utf8, const Clock &clock);
};

} // namespace orvo
