#pragma once

#include "models/chat_records.h"

#include <QString>

#include <memory>

namespace orvo::test {

// A stored bot with only the fields a view shows by default.
inline BotPtr namedBot(const QString &id, const QString &name, const QString &description = {})
{
    Bot bot;
    bot.id = id;
    bot.name = name;
    bot.description = description;
    return std::make_shared<const Bot>(bot);
}

} // namespace orvo::test
