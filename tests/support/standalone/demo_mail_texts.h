#pragma once

#include "core/json_fwd.h"
#include "demo_service.h"
#include "support/fake_control_plane.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace orvo::test {

// The demo bots' mail threads and text threads: lists by filter, opened threads, marking them
// read (which lowers the unread counts for as long as the service runs) and attachment downloads
// with the bytes of the demo files. The data file's "mail_texts" block holds them, times filled in.
class DemoMailTexts {
public:
    using FileBytes = std::function<QByteArray(const QString &name)>;
    DemoMailTexts(const Json &block, FileBytes fileBytes);
    ~DemoMailTexts();
    DemoMailTexts(const DemoMailTexts &) = delete;
    DemoMailTexts &operator=(const DemoMailTexts &) = delete;

    // Answers /v1/computers/<bot>/mail[/<thread>[/read|/attachments/<id>]] and
    // /v1/computers/<bot>/texts[/<thread>[/read]]; none for any other path. `scripted` is the
    // data file's reply for a list, if one is due: its threads follow the block's.
    std::optional<ScriptedReply> answer(const RecordedRequest &request, const QStringList &parts,
                                        const Json &scripted);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The account's address book: pages of 20 with a cursor, a search over names, companies, emails
// and phones, and creations, updates and deletions checked against each contact's version (a
// stale one is answered 409). Starts from the data file's contacts.
class DemoContacts {
public:
    explicit DemoContacts(const Json &data);
    ~DemoContacts();
    DemoContacts(const DemoContacts &) = delete;
    DemoContacts &operator=(const DemoContacts &) = delete;

    // Answers /v1/contacts and /v1/contacts/<id>; none for any other path.
    std::optional<ScriptedReply> answer(const RecordedRequest &request);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvo::test
