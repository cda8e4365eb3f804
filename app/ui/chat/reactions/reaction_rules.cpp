/*
 * Holds the emoji on offer, works out where a popup opens and sorts the failures of a pick. The
 * quick row is cut from the front of the palette, so the two cannot drift apart. Failures arrive
 * as exception pointers and are rethrown locally to learn their type; none of them leaves these
 * functions.
 */
#include "ui/chat/reactions/reaction_rules.h"

#include "services/control_plane/gateway/control_plane_exception.h"

namespace orvo {

const QStringList &chatReactionPalette()
{
    // Two source lines of four make one grid row of eight. Moving an entry into or out of the
    // first six also changes the quick row.
    static const QStringList palette = {
        // clang-format off
        QStringLiteral("👍"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("😂"), QStringLiteral("😮"),
        QStringLiteral("😢"), QStringLiteral("🙏"), QStringLiteral("👎"), QStringLiteral("🔥"),
        QStringLiteral("🎉"), QStringLiteral("👏"), QStringLiteral("💯"), QStringLiteral("✅"),
        QStringLiteral("❌"), QStringLiteral("\u26A0\uFE0F"), QStringLiteral("👀"), QStringLiteral("🤔"),
        QStringLiteral("😊"), QStringLiteral("😍"), QStringLiteral("😅"), QStringLiteral("🙌"),
        QStringLiteral("💪"), QStringLiteral("🤝"), QStringLiteral("👌"), QStringLiteral("✨"),
        QStringLiteral("🚀"), QStringLiteral("💡"), QStringLiteral("📌"), QStringLiteral("📎"),
        QStringLiteral("📅"), QStringLiteral("⏰"), QStringLiteral("📝"), QStringLiteral("📊"),
        QStringLiteral("😎"), QStringLiteral("🥳"), QStringLiteral("😴"), QStringLiteral("🤯"),
        QStringLiteral("😬"), QStringLiteral("🙃"), QStringLiteral("😇"), QStringLiteral("🤷"),
        QStringLiteral("☕"), QStringLiteral("🍕"), QStringLiteral("🎯"), QStringLiteral("🏁"),
        QStringLiteral("🔒"), QStringLiteral("🐛"), QStringLiteral("⭐"), QStringLiteral("💬"),
        // clang-format on
    };
    return palette;
}

const QStringList &quickChatReactions()
{
    static const QStringList quick = chatReactionPalette().mid(0, 6);
    return quick;
}

ChatMenuPosition chatMenuPosition(QPoint point, QSize overlay)
{
    // Nothing is clamped: (300, 200) in an 800 by 600 overlay gives 500 to the right and 400
    // below, and a point beyond an edge gives a negative distance.
    return {point.x(), point.y(), overlay.width() - point.x(), overlay.height() - point.y()};
}

bool isReactionNotAllowed(const std::exception_ptr &error)
{
    // Rethrowing a null pointer is undefined behaviour, so it has to be ruled out first.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const ControlPlaneException &exception) {
        // The argument is now the exception itself, so this calls the other overload and does not
        // recurse.
        return isReactionNotAllowed(exception);
    } catch (...) {
        return false;
    }
}

bool isReactionNotAllowed(const ControlPlaneException &error)
{
    return error.code() == QLatin1String("reaction_not_allowed");
}

QString reactionPickErrorText(const std::exception_ptr &error)
{
    const QString fallback = QStringLiteral("Orvo couldn\u2019t change the reaction.");
    // Without an exception to read, the fixed sentence is still shown.
    if (!error)
        return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const ControlPlaneException &exception) {
        return exception.message();
    } catch (const UserFacingError &exception) {
        // Only our own errors carry a sentence meant for the user; anything else is a fault whose
        // text would mean nothing to them.
        return exception.message().isEmpty() ? fallback : exception.message();
    } catch (...) {
        return fallback;
    }
}

} // namespace orvo
