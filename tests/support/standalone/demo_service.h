#pragma once

#include "support/fake_control_plane.h"

#include <QString>

#include <functional>
#include <memory>

namespace orvo::test {

class DemoVoice;

// The demo account's control plane: bots, their computers and workspaces, a history of runs with
// their events, chat feeds with receipts and reactions, and runs that answer a new message with
// scripted events over a few seconds. Everything it says comes from one data file (the format is
// described in README.md beside it); the code only keeps the state a real service would.
//   DemoService service(DemoService::defaultDataFile(), account);
//   server.setHandler(service.handler());
class DemoService {
public:
    // Milliseconds since the epoch; tests may hand in their own clock.
    using Clock = std::function<qint64()>;

    struct Account {
        QString userId;
        QString username;
    };

    // Reads `dataFile`; throws std::runtime_error with a sentence when it cannot be read.
    DemoService(const QString &dataFile, Clock clock = {});
    ~DemoService();
    DemoService(const DemoService &) = delete;
    DemoService &operator=(const DemoService &) = delete;

    // The account the data file describes.
    Account account() const;
    // Answers the routes of the data file and of the chat; none for anything else. Requests are
    // expected to be authorised already.
    FakeControlPlane::Handler handler();

    // The voice calls' sessions, for the media room that serves them.
    DemoVoice &voice() const;

    // The data file that ships with the sources.
    static QString defaultDataFile();
    // The run id of entry `index` (from 0) of a bot's history; the same at every start, so that a
    // client's stored copy of the history keeps matching it.
    static QString historyRunId(const QString &botId, int index);

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace orvo::test
