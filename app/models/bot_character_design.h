#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>

// The character drawn for a bot, derived from its id alone, so a bot looks the same on every
// screen, run and machine whatever its name or colour.
//   const BotCharacterDesign design = BotCharacterDesign::fromBot(*bot);
namespace orvo {

struct Bot;

struct BotCharacterDesign {
    int body = 0;    // 0 to 5
    int palette = 0; // 0 to 5
    int face = 0;    // 0 to 2

    // 32-bit FNV-1a of the text's UTF-8 bytes.
    static std::uint32_t stableHash(const QString &text);
    static BotCharacterDesign fromId(const QString &botId);
    static BotCharacterDesign fromBot(const Bot &bot);

    bool operator==(const BotCharacterDesign &other) const = default;
};

inline size_t qHash(const BotCharacterDesign &design, size_t seed = 0)
{
    return qHashMulti(seed, design.body, design.palette, design.face);
}

} // namespace orvo
