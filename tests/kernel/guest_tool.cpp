// SPDX-License-Identifier: GPL-2.0-or-later
// What the guest of the kernel tests needs beyond busybox, linked
// statically so that it runs there on its own:
//
//   guest_tool seize PID
//       prints 0 when this process may take PID with PTRACE_SEIZE, else
//       the errno that refused it (seizing does not stop the process, and
//       this process's end lets it go again);
//   guest_tool userns IOPORTS PROGRAM ARG...
//       runs PROGRAM in a user namespace of its own, which maps the caller's
//       user and group to themselves, with the file IOPORTS bound over
//       /proc/ioports in a mount namespace of its own.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "guest_tool: %s: %s\n", what, std::strerror(errno));
    return 125;
}

bool write_file(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0)
        close(fd);
    return ok;
}

int seize(const char *pid)
{
    long r = ptrace(PTRACE_SEIZE, pid_t(std::atol(pid)), nullptr, nullptr);
    std::printf("%d\n", r == 0 ? 0 : errno);
    return 0;
}

int userns(const char *ioports, char **argv)
{
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return fail("unshare");
    if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", uid + " " + uid + " 1") ||
        !write_file("/proc/self/gid_map", gid + " " + gid + " 1"))
        return fail("id maps");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(ioports, "/proc/ioports", nullptr, MS_BIND, nullptr) != 0)
        return fail("bind mount");
    execv(argv[0], argv);
    return fail(argv[0]);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "seize") == 0)
        return seize(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "userns") == 0)
        return userns(argv[2], argv + 3);
    std::fprintf(stderr, "usage: guest_tool seize PID | userns IOPORTS PROGRAM ARG...\n");
    return 2;
}
