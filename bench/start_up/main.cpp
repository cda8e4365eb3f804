// Starts Orvo and a minimal Qt window twenty times each under a fresh Xvfb, with a fresh data
// directory each time, and times from the exec to the window's first map and to its first drawn
// frame. Neither program carries a hook: the X server reports the map (SubstructureNotify on the
// root window) and the first drawing into the window (DAMAGE). A second after the first frame,
// when the window (Orvo's sign-in page) has settled, it reads the process's resident and
// proportional memory from /proc.
//
//   start_up [--runs N] [--program NAME=PATH]...
// Prints each program's medians and their ratio to the minimal window's.
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
    std::string name;
    std::string path;
    std::vector<std::string> environment; // NAME=VALUE added for this program
};

struct Sample {
    double mapMs = 0;
    double frameMs = 0;
    double rssMiB = 0;
    double pssMiB = 0;
};

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "start_up: %s\n", what.c_str());
    std::exit(1);
}

// Xvfb on a display of its choosing, which it writes to a pipe.
struct XServer {
    pid_t pid = 0;
    std::string display;

    XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            fail("pipe");
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd",   fd,          "-screen",
                                         "0",    "1920x1200x24", "-nolisten", "tcp"};
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0)
            fail("cannot start Xvfb");
        close(fds[1]);
        char buffer[32] = {};
        std::string number;
        for (;;) {
            const ssize_t got = read(fds[0], buffer, sizeof buffer - 1);
            if (got <= 0)
                break;
            number.append(buffer, static_cast<size_t>(got));
            if (number.find('\n') != std::string::npos)
                break;
        }
        close(fds[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
            number.pop_back();
        if (number.empty())
            fail("Xvfb reported no display");
        display = ":" + number;
    }
    ~XServer()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// A session bus for both programs, as a desktop session has one: without it, D-Bus clients try
// to start one of their own through X11, which is no part of a start on a desktop.
struct SessionBus {
    pid_t pid = 0;
    std::string address;

    SessionBus()
    {
        if (const char *own = std::getenv("DBUS_SESSION_BUS_ADDRESS"); own && *own) {
            address = own;
            return;
        }
        FILE *daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!daemon)
            return;
        char line[512];
        if (std::fgets(line, sizeof line, daemon))
            address = std::string(line, std::strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, daemon))
            pid = static_cast<pid_t>(std::atoi(line));
        pclose(daemon);
    }
    ~SessionBus()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
    }
};

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Rss and Pss of a live process in MiB, from the kernel's summary of its mappings (the launcher
// replaces itself with the window program, so the spawned process id stays the program's).
void readMemory(pid_t pid, Sample &sample)
{
    FILE *file = std::fopen(("/proc/" + std::to_string(pid) + "/smaps_rollup").c_str(), "r");
    if (!file)
        return;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        long kib = 0;
        if (std::sscanf(line, "Rss: %ld kB", &kib) == 1)
            sample.rssMiB = static_cast<double>(kib) / 1024.0;
        else if (std::sscanf(line, "Pss: %ld kB", &kib) == 1)
            sample.pssMiB = static_cast<double>(kib) / 1024.0;
    }
    std::fclose(file);
}

// One start: spawn, wait for the first map and the first damage of a window that appeared after
// the spawn, then end the program.
std::optional<Sample> startOnce(xcb_connection_t *connection, uint8_t damageEvent,
                                const Program &program, const std::string &display,
                                const std::string &bus)
{
    char dataTemplate[] = "/tmp/orvo-start-up.XXXXXX";
    if (!mkdtemp(dataTemplate))
        fail("mkdtemp");
    const std::string data = dataTemplate;

    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("DISPLAY=", 0) == 0 || text.rfind("XDG_", 0) == 0 ||
            text.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
            text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
            continue;
        environment.push_back(text);
    }
    environment.push_back("DISPLAY=" + display);
    environment.push_back("QT_QPA_PLATFORM=xcb");
    if (!bus.empty())
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    environment.push_back("XDG_DATA_HOME=" + data + "/data");
    environment.push_back("XDG_CONFIG_HOME=" + data + "/config");
    environment.push_back("XDG_CACHE_HOME=" + data + "/cache");
    environment.push_back("XDG_RUNTIME_DIR=" + data + "/runtime");
    for (const std::string &extra : program.environment)
        environment.push_back(extra);
    std::filesystem::create_directories(data + "/runtime");
    std::filesystem::permissions(data + "/runtime", std::filesystem::perms::owner_all);
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program.path;
    char *argv[] = {path.data(), nullptr};

    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        fail("cannot start " + path);

    Sample sample;
    bool mapped = false;
    bool drawn = false;
    std::map<xcb_window_t, xcb_damage_damage_t> damages;
    std::optional<xcb_window_t> window;
    const int fd = xcb_get_file_descriptor(connection);
    while (!drawn && msSince(start) < 30000) {
        xcb_generic_event_t *event = xcb_poll_for_event(connection);
        if (!event) {
            pollfd wait{fd, POLLIN, 0};
            poll(&wait, 1, 50);
            if (xcb_connection_has_error(connection))
                fail("lost the X connection");
            continue;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
            const xcb_damage_damage_t damage = xcb_generate_id(connection);
            xcb_damage_create(connection, damage, created->window,
                              XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            damages[created->window] = damage;
            xcb_flush(connection);
        } else if (type == XCB_MAP_NOTIFY && !mapped) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (damages.count(map->window)) {
                sample.mapMs = msSince(start);
                mapped = true;
                window = map->window;
            }
        } else if (type == damageEvent && mapped) {
            const auto *damage = reinterpret_cast<xcb_damage_notify_event_t *>(event);
            if (window && damage->drawable == *window) {
                sample.frameMs = msSince(start);
                drawn = true;
            }
        }
        std::free(event);
    }
    if (drawn) {
        // Let the first page finish showing (later frames, deferred loads) before the reading.
        const Clock::time_point settle = Clock::now();
        while (msSince(settle) < 1000) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
                std::free(event);
            pollfd wait{fd, POLLIN, 0};
            poll(&wait, 1, 50);
        }
        readMemory(pid, sample);
    }
    kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < 100 && waitpid(pid, &status, WNOHANG) == 0; ++waited)
        usleep(20000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // The damage objects go with their windows.
    xcb_flush(connection);
    std::filesystem::remove_all(data);
    if (!drawn)
        return std::nullopt;
    return sample;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = 20;
    std::vector<Program> programs = {
        {"minimal Qt window", MINIMAL_WINDOW_PROGRAM, {}},
        {"Orvo", ORVO_PROGRAM, {}},
    };
    for (int index = 1; index < argc; ++index) {
        const std::string arg = argv[index];
        if (arg == "--runs" && index + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++index]));
        } else if (arg == "--program" && index + 1 < argc) {
            // NAME=PATH, optionally followed by ,VAR=VALUE entries for its environment.
            std::string option = argv[++index];
            Program program;
            size_t comma = option.find(',');
            const std::string head = option.substr(0, comma);
            const size_t equals = head.find('=');
            if (equals == std::string::npos)
                fail("--program NAME=PATH[,VAR=VALUE...]");
            program.name = head.substr(0, equals);
            program.path = head.substr(equals + 1);
            while (comma != std::string::npos) {
                const size_t next = option.find(',', comma + 1);
                program.environment.push_back(option.substr(comma + 1, next - comma - 1));
                comma = next;
            }
            programs.push_back(program);
        } else {
            fail("usage: start_up [--runs N] [--program NAME=PATH[,VAR=VALUE...]]...");
        }
    }

    XServer server;
    const SessionBus bus;
    xcb_connection_t *connection = nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
        connection = xcb_connect(server.display.c_str(), nullptr);
        if (!xcb_connection_has_error(connection))
            break;
        xcb_disconnect(connection);
        connection = nullptr;
        usleep(20000);
    }
    if (!connection)
        fail("cannot connect to " + server.display);
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!damage || !damage->present)
        fail("the X server has no DAMAGE extension");
    xcb_damage_query_version_reply_t *version = xcb_damage_query_version_reply(
        connection, xcb_damage_query_version(connection, 1, 1), nullptr);
    std::free(version);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    const uint8_t damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;

    std::vector<std::vector<Sample>> samples(programs.size());
    // One warm-up start each (disk cache, font cache), then the programs in turn.
    for (const Program &program : programs)
        startOnce(connection, damageEvent, program, server.display, bus.address);
    for (int run = 0; run < runs; ++run) {
        for (size_t index = 0; index < programs.size(); ++index) {
            if (auto sample = startOnce(connection, damageEvent, programs[index], server.display,
                                        bus.address))
                samples[index].push_back(*sample);
            else
                std::fprintf(stderr, "start_up: %s drew no frame in run %d\n",
                             programs[index].name.c_str(), run + 1);
        }
    }

    const auto medianOf = [](const std::vector<Sample> &taken, double Sample::*field) {
        std::vector<double> values;
        for (const Sample &sample : taken)
            values.push_back(sample.*field);
        return values.empty() ? 0.0 : median(values);
    };
    const auto ratio = [](double value, double baseline) {
        return baseline > 0 ? value / baseline : 0.0;
    };
    const double mapBase = medianOf(samples[0], &Sample::mapMs);
    const double frameBase = medianOf(samples[0], &Sample::frameMs);
    const double rssBase = medianOf(samples[0], &Sample::rssMiB);
    const double pssBase = medianOf(samples[0], &Sample::pssMiB);
    std::printf("%-24s %4s %9s %10s %9s %9s %6s %6s %6s %6s\n", "program", "runs", "map (ms)",
                "frame (ms)", "RSS (MiB)", "PSS (MiB)", "map×", "frame×", "RSS×", "PSS×");
    for (size_t index = 0; index < programs.size(); ++index) {
        const double map = medianOf(samples[index], &Sample::mapMs);
        const double frame = medianOf(samples[index], &Sample::frameMs);
        const double rss = medianOf(samples[index], &Sample::rssMiB);
        const double pss = medianOf(samples[index], &Sample::pssMiB);
        std::printf("%-24s %4zu %9.1f %10.1f %9.1f %9.1f %6.2f %6.2f %6.2f %6.2f\n",
                    programs[index].name.c_str(), samples[index].size(), map, frame, rss, pss,
                    ratio(map, mapBase), ratio(frame, frameBase), ratio(rss, rssBase),
                    ratio(pss, pssBase));
    }
    xcb_disconnect(connection);
    return 0;
}
