// SPDX-License-Identifier: GPL-2.0-or-later
// ioperm_stub [--user ID [--no-setuid-fixup] [--ambient]] [--calls FILE] {grant|refuse|kernel} PROGRAM ARGV0
//             [ARGS...]
//
// Runs PROGRAM, under the name ARGV0, with the port-permission calls
// (ioperm, iopl) answered by a seccomp filter instead of the kernel: "grant"
// makes them return success, "refuse" fail with EPERM, and "kernel" answers
// as the kernel would, success only for a caller with CAP_SYS_RAWIO (root,
// or a program with that file capability). None of them grants anything,
// so no port of the machine ever becomes reachable: tests never depend on,
// or touch, real port hardware.
//
// With --user (run as root) PROGRAM runs with that number as its user and
// group id and no other group; the filter, installed with root's
// privileges, stays across the exec of a set-user-id PROGRAM, which then
// runs with root's rights as it would when installed so. --no-setuid-fixup
// sets SECBIT_NO_SETUID_FIXUP first, as a privileged parent may, so that a
// change of ids leaves the capabilities where they are, in the launcher
// and in PROGRAM. --ambient keeps CAP_SYS_RAWIO alone across the change of
// ids and raises it into the ambient set, so that PROGRAM, installed with
// no privilege, starts with it. With --calls, "kernel" writes a line to
// FILE for every call it answers.
#include <errno.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ioperm_filter.h"
#include "outcome.h"
#include "port_supervisor.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ioperm_stub [--user ID [--no-setuid-fixup] [--ambient]] [--calls FILE] "
                         "{grant|refuse|kernel} PROGRAM ARGV0 [ARGS...]\n");
    return sim::kSimError;
}

// Whether the change of ids keeps every capability (SECBIT_NO_SETUID_FIXUP),
// which PROGRAM then inherits with the bit.
bool no_setuid_fixup = false;
// Whether PROGRAM gets CAP_SYS_RAWIO as an ambient capability.
bool ambient = false;

// Leaves CAP_SYS_RAWIO alone permitted and inheritable, and raises it into
// the ambient set, which PROGRAM then starts with.
bool raise_ambient()
{
    struct __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    data[CAP_TO_INDEX(CAP_SYS_RAWIO)].permitted = CAP_TO_MASK(CAP_SYS_RAWIO);
    data[CAP_TO_INDEX(CAP_SYS_RAWIO)].inheritable = CAP_TO_MASK(CAP_SYS_RAWIO);
    return syscall(SYS_capset, &head, data) == 0 &&
           prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_RAWIO, 0, 0) == 0;
}

bool become(const char *id)
{
    char *end = nullptr;
    unsigned long n = std::strtoul(id, &end, 10);
    if (*id == '\0' || *end != '\0' || n == 0 || n > 0xFFFFFFFEul) {
        std::fprintf(stderr, "ioperm_stub: not a user id other than root's: %s\n", id);
        return false;
    }
    if (no_setuid_fixup && prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP, 0, 0, 0) != 0) {
        std::perror("ioperm_stub: cannot keep the capabilities across the change of ids");
        return false;
    }
    if (ambient && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
        std::perror("ioperm_stub: cannot keep CAP_SYS_RAWIO across the change of ids");
        return false;
    }
    if (setgroups(0, nullptr) != 0 || setresgid(gid_t(n), gid_t(n), gid_t(n)) != 0 ||
        setresuid(uid_t(n), uid_t(n), uid_t(n)) != 0) {
        std::perror("ioperm_stub: cannot become the user");
        return false;
    }
    if (ambient && !raise_ambient()) {
        std::perror("ioperm_stub: cannot raise CAP_SYS_RAWIO into the ambient set");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int i = 1;
    const char *user = nullptr;
    const char *calls = nullptr;
    while (i + 1 < argc && argv[i][0] == '-') {
        if (std::strcmp(argv[i], "--no-setuid-fixup") == 0) {
            no_setuid_fixup = true;
            i += 1;
        } else if (std::strcmp(argv[i], "--ambient") == 0) {
            ambient = true;
            i += 1;
        } else if (std::strcmp(argv[i], "--user") == 0) {
            user = argv[i + 1];
            i += 2;
        } else if (std::strcmp(argv[i], "--calls") == 0) {
            calls = argv[i + 1];
            i += 2;
        } else {
            return usage();
        }
    }
    if (argc - i < 3 || (ambient && !user))
        return usage();
    std::string mode = argv[i];
    const char *program = argv[i + 1];
    char **args = argv + i + 2;
    const bool no_new_privs = user == nullptr && geteuid() != 0;

    if (mode == "grant" || mode == "refuse") {
        if (sim::install_ioperm_filter(mode == "grant" ? sim::PortAnswer::Grant : sim::PortAnswer::Refuse,
                                       no_new_privs) != 0) {
            std::perror("ioperm_stub: seccomp");
            return sim::kSimError;
        }
        if (user && !become(user))
            return sim::kSimError;
        execv(program, args);
        std::fprintf(stderr, "ioperm_stub: %s: %s\n", program, std::strerror(errno));
        return sim::kCannotRun;
    }
    if (mode != "kernel")
        return usage();
    int listener = supervisor::install_asking_filter(no_new_privs);
    if (listener < 0) {
        std::perror("ioperm_stub: seccomp");
        return sim::kSimError;
    }
    // The supervisor stays root and answers; the child becomes PROGRAM.
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("ioperm_stub: fork");
        return sim::kSimError;
    }
    if (pid == 0) {
        close(listener);
        if (user && !become(user))
            _exit(sim::kSimError);
        execv(program, args);
        std::fprintf(stderr, "ioperm_stub: %s: %s\n", program, std::strerror(errno));
        _exit(sim::kCannotRun);
    }
    std::FILE *log = calls ? std::fopen(calls, "w") : nullptr;
    int status = supervisor::answer_as_kernel(listener, pid, log);
    if (log)
        std::fclose(log);
    return status;
}
