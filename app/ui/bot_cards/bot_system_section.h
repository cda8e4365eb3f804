#pragma once

#include "core/instant.h"
#include "models/chat_records.h"
#include "services/control_plane/bot_system/bot_system.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace orvo {

class Clock;
class SessionRequestRegistry;

using BotSystemLoader = std::function<QCoro::Task<std::optional<BotSystem>>(QString botId)>;
using BotSystemReset = std::function<QCoro::Task<>(QString botId)>;

// "0 MB" below 2^30 bytes, else gigabytes with one decimal below 10 ("1.5 GB", "10 GB").
QString systemBytesLabel(std::int64_t bytes);
// "Updated just now", "Updated 5 min ago", "Updated 3 h ago", "Updated 2 days ago".
QString systemUpdatedText(const Instant &updated, const Instant &now);

namespace bot_system_texts {
// "5 Mar 2024" from a base version beginning "20240305T"; none otherwise.
std::optional<QString> versionLabel(const std::optional<QString> &baseVersion);
// Up to 20 names, then " and <n> more".
QString names(const QStringList &list);
QString replayText(const BotSystem &system);
} // namespace bot_system_texts

// The "SYSTEM" card: what the bot installed, the storage it takes, whether its system is up to
// date, and "Reset system…" behind a question, which the end of the session answers no. It loads once when first shown and again only
// after a reset; a loader that answers none hides the card.
class BotSystemSection : public QWidget {
    Q_OBJECT
public:
    BotSystemSection(BotPtr bot, BotSystemLoader load, BotSystemReset reset,
                     std::shared_ptr<SessionRequestRegistry> registry = nullptr,
                     Clock *clock = nullptr, QWidget *parent = nullptr);

    const std::optional<BotSystem> &system() const { return m_system; }
    bool isLoaded() const { return m_loaded; }
    bool isResetting() const { return m_resetting; }
    const std::optional<QString> &error() const { return m_error; }

    QCoro::Task<> load();
    QCoro::Task<> confirmReset();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    void details(QVBoxLayout *column, QWidget *parent);

    BotPtr m_bot;
    BotSystemLoader m_load;
    BotSystemReset m_reset;
    std::shared_ptr<SessionRequestRegistry> m_registry;
    Clock *m_clock;
    std::optional<BotSystem> m_system;
    bool m_loaded = false;
    bool m_resetting = false;
    bool m_started = false;
    std::optional<QString> m_error;
    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_body;
};

} // namespace orvo
