// The program that the user starts: it only starts the window program beside it with glibc's
// large-page settings (see process_memory.h). It links neither Qt nor App, so its own start costs
// about a millisecond, where the window program's second start of its own took tens.
#include "process_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace {

constexpr char kWindowProgram[] = "OrvoHost";

std::string besideThisProgram(const char *name)
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return name;
    std::string path(self, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(name) : path.substr(0, slash + 1) + name;
}

} // namespace

int main(int argc, char *argv[])
{
    (void)argc;
    const std::string program = besideThisProgram(kWindowProgram);
    orvo::host::startWithLargePageMemory(program.c_str(), argv);
    std::fprintf(stderr, "Orvo could not start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
