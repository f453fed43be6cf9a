// ioperm_stub {grant|refuse} PROGRAM ARGV0 [ARGS...]
//
// Runs PROGRAM, under the name ARGV0, with the port-permission calls (ioperm, iopl) answered by a
// seccomp filter instead of the kernel: "grant" makes them return success
// while granting nothing, "refuse" makes them fail with EPERM. Either way no
// port of the machine becomes reachable, so tests never depend on, or
// touch, real port hardware.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ioperm_filter.h"

int main(int argc, char **argv)
{
    if (argc < 4 || (std::strcmp(argv[1], "grant") != 0 && std::strcmp(argv[1], "refuse") != 0)) {
        std::fprintf(stderr, "usage: ioperm_stub {grant|refuse} PROGRAM ARGV0 [ARGS...]\n");
        return 125;
    }
    // Without root the kernel wants no_new_privs, which also keeps a
    // set-user-id PROGRAM from gaining root: what an unprivileged run gets.
    if (sim::install_ioperm_filter(std::strcmp(argv[1], "grant") == 0 ? 0 : EPERM, false) != 0) {
        std::perror("ioperm_stub: seccomp");
        return 125;
    }
    execv(argv[2], argv + 3);
    std::fprintf(stderr, "ioperm_stub: %s: %s\n", argv[2], std::strerror(errno));
    return 126;
}
