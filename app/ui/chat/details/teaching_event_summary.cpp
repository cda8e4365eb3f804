/*
 * Picks a line of text for a recorded event by its "type" string. An event that is not an object,
 * or whose type is unknown or not a string, falls through to "Desktop action".
 */
#include "ui/chat/details/teaching_event_summary.h"

#include "core/json.h"

namespace orvo {

QString teachingEventSummary(const Json &event)
{
    if (!event.is_object())
        return QStringLiteral("Desktop action");
    const Json &type = json::member(event, "type");
    const QString kind = type.is_string() ? json::toQString(type) : QString();
    const bool pressed = json::isTrue(json::member(event, "pressed"));
    if (kind == u"text") {
        const Json &text = json::member(event, "text");
        return QStringLiteral("Typed: ") + (text.is_string() ? json::toQString(text) : QString());
    }
    if (kind == u"key") {
        const Json &key = json::member(event, "key");
        // A null key reads as "key", a string as itself and anything else as its JSON text, so the
        // number 13 with pressed true gives "Pressed 13". The replace handler keeps invalid UTF-8
        // from throwing.
        const QString name =
            key.is_null() ? QStringLiteral("key")
            : key.is_string()
                ? json::toQString(key)
                : QString::fromStdString(key.dump(-1, ' ', false, Json::error_handler_t::replace));
        return (pressed ? QStringLiteral("Pressed ") : QStringLiteral("Released ")) + name;
    }
    if (kind == u"pointer.button")
        return pressed ? QStringLiteral("Clicked mouse button")
                       : QStringLiteral("Released mouse button");
    if (kind == u"pointer.move")
        return QStringLiteral("Moved pointer");
    if (kind == u"pointer.wheel")
        return QStringLiteral("Scrolled page");
    return QStringLiteral("Desktop action");
}

} // namespace orvo
