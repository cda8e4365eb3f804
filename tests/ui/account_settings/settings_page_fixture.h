/*
 * Gives page tests a live settings page wired to a scripted server. The fixture builds and shows
 * the page, and a test first scripts replies with answer(), then hands over inputs through open()
 * or setInputs(), and settle() spins the event loop until loading and drawing are done. Requests
 * leave through the runRequest callback, which counts the run and passes the operation to a
 * gateway pointed at the fake server. Tests then look up visible widgets by object name and read
 * back the recorded requests. The JSON builders supply the reply bodies.
 */
#pragma once

#include "core/json.h"
#include "models/control_plane_settings.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/voice/voice_sample_player.h"
#include "support/async.h"
#include "support/fake_control_plane.h"
#include "support/fresh_gateway_runner.h"
#include "ui/account_settings/account_settings_page.h"
#include "ui/design/text_controller.h"
#include "ui/design/theme.h"
#include "ui/home/home_tasks.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <memory>

// The settings page against the fake HTTPS control plane: every operation runs on a real gateway
// of its own, as the home's runner does.
namespace orvo::test {

inline const QByteArray kConnectionA = "a1b2c3d4-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
inline const QByteArray kConnectionB = "b2c3d4e5-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
inline const QByteArray kProfileA = "d4e5f6a7-8b9c-4d0e-9f1a-2b3c4d5e6f70";
inline const QByteArray kProfileB = "e5f6a7b8-9c0d-4e1f-8a2b-3c4d5e6f7081";
inline const QByteArray kShared = "3f2a9c1e-8b7d-4e6f-a5c4-1b2d3e4f5a6b";

// The arguments are pasted in without JSON escaping, so a label holding a quote or backslash would
// break the body. The display name stays "Anthropic" whichever provider is passed.
inline QByteArray connectionJson(const QByteArray &id, const char *label, bool enabled = true,
                                 bool keyed = true, const char *provider = "anthropic")
{
    return QByteArray(R"({"id":")") + id + R"(","scope":"personal","provider":")" + provider +
           R"(","provider_name":"Anthropic","label":")" + label + R"(","enabled":)" +
           (enabled ? "true" : "false") + R"(,"api_key_configured":)" + (keyed ? "true" : "false") +
           "}";
}

// default_source follows isDefault: "personal" for a default profile, JSON null otherwise, so the
// two fields cannot contradict each other. The name is inserted unescaped.
inline QByteArray profileJson(const QByteArray &id, const QByteArray &connection, const char *name,
                              bool isDefault = false)
{
    return QByteArray(R"({"id":")") + id + R"(","scope":"personal","name":")" + name +
           R"(","connection_id":")" + connection +
           R"(","connection_label":"Studio","provider":"anthropic","provider_name":"Anthropic","model":"claude-x","enabled":true,"available":true,"is_default":)" +
           (isDefault ? "true" : "false") + R"(,"default_source":)" +
           (isDefault ? R"("personal")" : "null") + "}";
}

inline QByteArray catalogueJson(const QByteArray &id, const char *name, bool enabled, bool available,
                                bool isDefault)
{
    return QByteArray(R"({"id":")") + id + R"(","name":")" + name +
           R"(","provider":"openai","model":"m","enabled":)" + (enabled ? "true" : "false") +
           R"(,"available":)" + (available ? "true" : "false") + R"(,"is_default":)" +
           (isDefault ? "true" : "false") + "}";
}

// A player that only records; it fails when told to.
class RecordingSamplePlayer final : public VoiceSamplePlayer {
public:
    explicit RecordingSamplePlayer(std::shared_ptr<QStringList> played, bool fail)
        : m_played(std::move(played)), m_fail(fail)
    {}
    // The co_return makes this a coroutine, so the exception is stored in the returned task and
    // surfaces where that task is awaited, not at the call itself. A failed play leaves nothing in
    // the list.
    QCoro::Task<> play(QString voiceId, QByteArray) override
    {
        if (m_fail)
            throw std::runtime_error("no audio device");
        m_played->append(voiceId);
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }

private:
    // Shared with the fixture, so a test can still read the list after the page has destroyed the
    // player.
    std::shared_ptr<QStringList> m_played;
    bool m_fail;
};

class SettingsPageTest : public ::testing::Test {
protected:
    SettingsPageTest()
    {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        page = std::make_unique<AccountSettingsPage>();
        page->resize(900, 1400);
        page->show();
    }
    ~SettingsPageTest() override
    {
        // The page goes while the server, counters and other members its callbacks reach through
        // this are still alive. The flush then runs deletions the page left queued, so they do not
        // spill into the next test.
        page.reset();
        flush();
    }

    ControlPlaneSettings settings() const
    {
        return ControlPlaneSettings{server.baseUrl(), QString::fromUtf8(server.caPem())};
    }

    // The callbacks capture this, so the inputs must not outlive the fixture. Tests change single
    // fields of the result before passing it to setInputs().
    AccountSettingsPageInputs inputs(AccountSettingsSection section, bool active = true)
    {
        AccountSettingsPageInputs in;
        in.username = QStringLiteral("demo");
        in.section = section;
        in.active = active;
        // Holds its own reference to the flag, and reads it at call time, so a test can flip
        // *current while a request is under way.
        in.isCurrent = [flag = current] { return *flag; };
        in.runRequest = [this](AccountSettingsOperation operation) {
            // Counted before the failure check, so runs includes the attempts that failRuns turns
            // away.
            ++runs;
            if (failRuns)
                throw std::runtime_error("offline");
            return runOnFreshGateway(settings(), QStringLiteral("token-1"), std::move(operation));
        };
        in.onOpenProfile = [this] { ++profileOpens; };
        in.makeSamplePlayer = [this] {
            return std::make_unique<RecordingSamplePlayer>(played, failPlayer);
        };
        return in;
    }

    // Replies must be scripted before this call, because it waits for the section's loading to
    // finish.
    void open(AccountSettingsSection section)
    {
        page->setInputs(inputs(section));
        settle();
    }

    void answer(const QByteArray &method, const QByteArray &path, const QByteArray &body,
                int status = 200)
    {
        server.reply(method, path, ScriptedReply::json(status, body));
    }

    // Each argument is the inside of a JSON array: objects joined by commas, without brackets. An
    // empty argument therefore gives an empty list.
    void answerProviders(const QByteArray &connections, const QByteArray &profiles,
                         const QByteArray &catalogue)
    {
        answer("GET", "/v1/account/provider-connections",
               R"({"connections":[)" + connections + "]}");
        answer("GET", "/v1/account/model-profiles", R"({"profiles":[)" + profiles + "]}");
        answer("GET", "/v1/model-profiles", R"({"profiles":[)" + catalogue + "]}");
    }

    static void flush()
    {
        QCoreApplication::processEvents();
        // processEvents() does not deliver deferred deletions here, so widgets released with
        // deleteLater() would linger as children and still be found by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Until nothing loads or changes, and the page has drawn what came.
    void settle()
    {
        AccountSettingsPageState *state = page->state();
        processEventsUntil(
            [&] { return !state->loading() && !state->busy() && !page->drawing(); });
        // The flags can clear before queued layout and deletion work has run, and handling one
        // event may post another, hence several short rounds.
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(5);
            flush();
        }
    }

    // Rebuilt sections can leave hidden widgets under the same name, so the first one not hidden
    // within the page wins. A row scrolled out of view still counts as visible. Returns null if
    // there is no match.
    template <typename T = QWidget> T *find(const QString &key) const
    {
        for (T *candidate : page->findChildren<T *>(key))
            if (candidate->isVisibleTo(page.get()))
                return candidate;
        return nullptr;
    }

    // The whole label text must match; a fragment is not enough.
    bool shows(const QString &text) const
    {
        for (QLabel *label : page->findChildren<QLabel *>())
            if (label->isVisibleTo(page.get()) && label->text() == text)
                return true;
        return false;
    }

    // A failed ASSERT leaves this helper but not the test that called it, so later lines of that
    // test still run.
    void click(const QString &key)
    {
        auto *button = find<QAbstractButton>(key);
        ASSERT_TRUE(button) << key.toStdString();
        ASSERT_TRUE(button->isEnabled()) << key.toStdString();
        button->click();
        settle();
    }

    // Everything but GET counts as a change, kept in the order the server recorded it.
    QList<RecordedRequest> changes() const
    {
        QList<RecordedRequest> sent;
        for (const RecordedRequest &request : server.requests())
            if (request.method != "GET")
                sent.append(request);
        return sent;
    }

    FakeControlPlane server;
    std::shared_ptr<bool> current = std::make_shared<bool>(true);
    std::unique_ptr<AccountSettingsPage> page;
    int runs = 0;
    bool failRuns = false;
    int profileOpens = 0;
    std::shared_ptr<QStringList> played = std::make_shared<QStringList>();
    bool failPlayer = false;
};

} // namespace orvo::test
