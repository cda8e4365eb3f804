/*
 * Cuts body, palette and face out of one hash of the bot's id. Changing the hash, a shift or a
 * modulus would give existing bots another look.
 */
#include "models/bot_character_design.h"

#include "models/chat_records.h"

#include <QByteArray>

namespace orvo {

std::uint32_t BotCharacterDesign::stableHash(const QString &text)
{
    std::uint32_t hash = 2166136261u;
    for (const char byte : text.toUtf8()) {
        // Where char is signed, a byte from 0x80 up would otherwise sign-extend and alter the
        // upper bits.
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= 16777619u;
    }
    return hash;
}

BotCharacterDesign BotCharacterDesign::fromId(const QString &botId)
{
    const std::uint32_t hash = stableHash(botId);
    return {static_cast<int>((hash >> 8) % 6), static_cast<int>((hash >> 2) % 6),
            static_cast<int>((hash >> 18) % 3)};
}

BotCharacterDesign BotCharacterDesign::fromBot(const Bot &bot)
{
    return fromId(bot.id);
}

} // namespace orvo
