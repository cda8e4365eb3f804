#include "store_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

// A child process (this test program run again) changes the store over and over and reports every
// completed change over a pipe; the parent kills it with SIGKILL at random moments and checks
// that the store then opens with the last reported change or the one in progress, and nothing
// else.
namespace orvo {
namespace {

constexpr const char *kRootVariable = "ORVO_STORE_CRASH_ROOT";
constexpr int kReportFd = 3;
constexpr int kSlots = 16;
constexpr int kKills = 200;
const QString kConversation = QStringLiteral("crash-chat");

QString slotId(qint64 slot)
{
    return QStringLiteral("m-%1").arg(slot);
}

// Change i (from 1) stores message slot i % kSlots with content i; change 0 creates the chat.
ChatMessage changeMessage(qint64 i)
{
    const qint64 slot = i % kSlots;
    return test::message(slotId(slot), MessageRole::assistant, QString::number(i),
                         test::at(static_cast<int>(slot)));
}

// The change whose result the store holds: -1 before the chat exists, else the newest content. A
// store that is not exactly the state after that change (a mix) gives a failure message.
qint64 completedChange(const AppStore &store, QString *mismatch)
{
    const std::shared_ptr<const OrvoData> data = store.data();
    ConversationPtr chat;
    for (const ConversationPtr &conversation : data->conversations) {
        if (conversation->id == kConversation)
            chat = conversation;
    }
    if (!chat) {
        if (!data->conversations.isEmpty() || !data->bots.isEmpty())
            *mismatch = QStringLiteral("data without the chat");
        return -1;
    }
    qint64 newest = 0;
    for (const ChatMessagePtr &message : chat->messages)
        newest = std::max(newest, message->content.toLongLong());
    QStringList expectedIds;
    for (qint64 slot = 0; slot < kSlots; ++slot) {
        const qint64 latest = newest - ((newest - slot) % kSlots + kSlots) % kSlots;
        if (latest < 1)
            continue;
        const auto found = std::find_if(
            chat->messages.begin(), chat->messages.end(),
            [slot](const ChatMessagePtr &message) { return message->id == slotId(slot); });
        if (found == chat->messages.end() || (*found)->content != QString::number(latest))
            *mismatch = QStringLiteral("slot %1 does not hold change %2").arg(slot).arg(latest);
        expectedIds.append(slotId(slot));
    }
    if (chat->messages.size() != expectedIds.size())
        *mismatch =
            QStringLiteral("%1 messages after change %2").arg(chat->messages.size()).arg(newest);
    QStringList unread = chat->unreadMessageIds;
    unread.sort();
    expectedIds.sort();
    if (unread != expectedIds)
        *mismatch =
            QStringLiteral("unread ids do not match the messages after change %1").arg(newest);
    return newest;
}

constexpr int kControlFd = 4; // parent -> fork server: 'g' or 'b' (bursts) starts one, 'q' ends
constexpr int kEventFd = 5;   // fork server -> parent: "<pid>" after a fork, "x" after reaping it

void report(int fd, const std::string &line)
{
    // One small write is atomic on a pipe, so the reader never sees half a line.
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::_Exit(3);
}

// How many changes a bursting worker asks for at once at most, without waiting in between, as a
// streamed reply does.
constexpr qint64 kMaxBurst = 24;

QCoro::Task<> changeAndReport(std::shared_ptr<AppStore> store, qint64 i,
                              UpsertMessageOptions options)
{
    co_await store->upsertMessage(kConversation, changeMessage(i), {}, std::move(options));
    report(kReportFd, std::to_string(i) + "\n");
}

// Asks for the changes from `first` to `last` at once and waits until each is on the disk; each
// reports when its own caller resumes.
void burstOfChanges(const std::shared_ptr<AppStore> &store, qint64 first, qint64 last,
                    const UpsertMessageOptions &options)
{
    std::vector<QCoro::Task<>> changes;
    for (qint64 i = first; i <= last; ++i)
        changes.push_back(changeAndReport(store, i, options));
    for (QCoro::Task<> &change : changes)
        test::await(std::move(change));
}

// The worker: opens the store and changes it until it is killed, reporting each completed change;
// one at a time, or in bursts of up to kMaxBurst changes.
[[noreturn]] void makeChangesUntilKilled(bool bursts)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto store = test::openStore();
    QString mismatch;
    qint64 done = completedChange(*store, &mismatch);
    if (done < 0) {
        test::await(
            store->syncBotWorkspace(test::bot("crash-bot", "Crash Bot"), kConversation, {}));
        report(kReportFd, "0\n");
        done = 0;
    }
    UpsertMessageOptions unread;
    unread.markUnread = true;
    for (qint64 i = done + 1; i < done + 1'000'000; ++i) {
        if (bursts) {
            const qint64 last = i + (i * 7919) % kMaxBurst;
            burstOfChanges(store, i, last, unread);
            i = last;
            continue;
        }
        test::await(store->upsertMessage(kConversation, changeMessage(i), {}, unread));
        report(kReportFd, std::to_string(i) + "\n");
    }
    std::_Exit(0);
}

int threadCount()
{
    return static_cast<int>(
        QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Started once by AppStoreCrash: a fork server, so that each of the many workers starts in
// milliseconds instead of paying for a whole program start. It forks before it has done any work
// of its own, while the process has one thread only.
TEST(AppStoreCrashChild, DISABLED_ServesWorkersUntilTold)
{
    const QByteArray root = qgetenv(kRootVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "run by AppStoreCrash only";
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    Directories::setRootForTesting(QString::fromLocal8Bit(root));
    ASSERT_EQ(threadCount(), 1) << "forking is safe only without other threads";
    char command = 0;
    while (::read(kControlFd, &command, 1) == 1 && (command == 'g' || command == 'b')) {
        const pid_t worker = ::fork();
        if (worker == 0) {
            ::close(kControlFd);
            ::close(kEventFd);
            makeChangesUntilKilled(command == 'b');
        }
        report(kEventFd, std::to_string(worker) + "\n");
        int status = 0;
        ::waitpid(worker, &status, 0);
        report(kEventFd, WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? "x\n" : "e\n");
    }
}

struct ForkServer {
    pid_t pid = -1;
    int control = -1;
    int events = -1;
    int reports = -1;

    ForkServer() = default;
    ForkServer(ForkServer &&other) noexcept
        : pid(std::exchange(other.pid, -1)), control(std::exchange(other.control, -1)),
          events(std::exchange(other.events, -1)), reports(std::exchange(other.reports, -1))
    {}
    ForkServer(const ForkServer &) = delete;
    ForkServer &operator=(const ForkServer &) = delete;

    // Tells the server to end and gives its exit status. When a test assertion ended the test
    // half-way, the destructor kills it instead (its worker dies with it), so that no process
    // outlives the test.
    int stop(bool graceful = true)
    {
        int status = -1;
        if (control >= 0) {
            if (graceful)
                (void)::write(control, "q", 1);
            ::close(control);
            control = -1;
        }
        if (pid > 0) {
            if (!graceful)
                ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        for (int *fd : {&events, &reports}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        return status;
    }
    ~ForkServer() { stop(false); }
};

ForkServer spawnForkServer(const QString &root)
{
    int control[2], events[2], reports[2];
    if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(events, O_CLOEXEC) != 0 ||
        ::pipe2(reports, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, reports[1], kReportFd);
    posix_spawn_file_actions_adddup2(&actions, control[0], kControlFd);
    posix_spawn_file_actions_adddup2(&actions, events[1], kEventFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> arguments{"/proc/self/exe", "--gtest_filter=AppStoreCrashChild.*",
                                       "--gtest_also_run_disabled_tests"};
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, kRootVariable, std::strlen(kRootVariable)) != 0 &&
            std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0)
            environment.emplace_back(*entry);
    }
    environment.push_back(std::string(kRootVariable) + "=" + root.toStdString());
    // The workers live to be killed, not to report memory errors with allocation stacks: without
    // recording a stack per allocation and filling each new block, a worker writes a small part
    // of the pages it shares with the fork server, and each copied page costs a fault. The
    // checks themselves stay on.
    const char *sanitizerOptions = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") +
                          (sanitizerOptions && *sanitizerOptions
                               ? std::string(sanitizerOptions) + ":"
                               : std::string()) +
                          "malloc_context_size=0:max_malloc_fill_size=0");
    std::vector<char *> argv, envp;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    ForkServer server;
    const int spawned =
        posix_spawn(&server.pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(reports[1]);
    ::close(control[0]);
    ::close(events[1]);
    if (spawned != 0)
        throw std::runtime_error("posix_spawn");
    server.control = control[1];
    server.events = events[0];
    server.reports = reports[0];
    return server;
}

// Reads complete lines until `timeoutMs` passes (0: only what is there already); gives the last.
std::optional<std::string> readLines(int fd, std::string &buffer, int timeoutMs,
                                     bool untilOne = false)
{
    std::optional<std::string> last;
    pollfd waiting{fd, POLLIN, 0};
    while (::poll(&waiting, 1, timeoutMs) > 0) {
        char chunk[512];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(got));
        for (size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1))
            last = buffer.substr(0, end);
        if (untilOne && last)
            break;
        timeoutMs = 0;
    }
    return last;
}

// Kills kKills workers at random moments; after each, the store must open with a state that
// existed: the one after the last reported change, or after one of the `maxAhead` changes that
// were running when the worker died.
void killAtRandomMoments(char command, qint64 maxAhead)
{
    test::ScopedAppDirectories dirs;
    QRandomGenerator random(20240611);
    ForkServer server = spawnForkServer(dirs.root());
    std::string events, reports;
    qint64 verified = -1;
    int killedAmongChanges = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        ASSERT_EQ(::write(server.control, &command, 1), 1);
        const std::optional<std::string> started = readLines(server.events, events, 20000, true);
        ASSERT_TRUE(started && *started != "x" && *started != "e")
            << "the fork server did not start a worker";
        const pid_t worker = static_cast<pid_t>(std::stol(*started));

        qint64 reported = verified;
        // Changes of one burst may report in any order; the highest counts.
        const auto take = [&reported](const std::optional<std::string> &line) {
            if (line)
                reported = std::max(reported, static_cast<qint64>(std::stoll(*line)));
        };
        // Mostly while the worker changes the store; sometimes while it is still opening it.
        const bool early = random.bounded(10) == 0;
        if (!early)
            take(readLines(server.reports, reports, 20000, true));
        ::usleep(static_cast<useconds_t>(random.bounded(early ? 30000 : 20000)));
        ::kill(worker, SIGKILL);
        const std::optional<std::string> ended = readLines(server.events, events, 20000, true);
        ASSERT_EQ(ended, std::optional<std::string>("x")) << "the worker ended on its own";
        // The worker is gone, so everything it reported is in the pipe now.
        take(readLines(server.reports, reports, 0));
        if (reported > verified)
            ++killedAmongChanges;

        std::shared_ptr<AppStore> store;
        ASSERT_NO_THROW(store = test::openStore()) << "kill " << kill;
        QString mismatch;
        const qint64 found = completedChange(*store, &mismatch);
        ASSERT_TRUE(mismatch.isEmpty()) << "kill " << kill << ": " << mismatch.toStdString();
        ASSERT_TRUE(found >= reported && found <= reported + maxAhead)
            << "kill " << kill << ": store holds change " << found << ", last reported "
            << reported;
        store->dispose();
        verified = found;
    }
    const int status = server.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The kills really landed among the changes, not only while opening.
    EXPECT_GT(killedAmongChanges, kKills / 2);
}

TEST(AppStoreCrash, KilledAtRandomMomentsOpensWithTheLastOrTheRunningChange)
{
    killAtRandomMoments('g', 1);
}

TEST(AppStoreCrash, KilledDuringBurstsOpensWithAStateThatExisted)
{
    killAtRandomMoments('b', kMaxBurst);
}

} // namespace
} // namespace orvo
