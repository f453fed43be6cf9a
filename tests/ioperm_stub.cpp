// ioperm_stub {grant|refuse} PROGRAM ARGV0 [ARGS...]
//
// Runs PROGRAM, under the name ARGV0, with the port-permission calls (ioperm, iopl) answered by a
// seccomp filter instead of the kernel: "grant" makes them return success
// while granting nothing, "refuse" makes them fail with EPERM. Either way no
// port of the machine becomes reachable, so tests never depend on, or
// touch, real port hardware.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// i386 and x86_64 system call numbers of ioperm and iopl.
constexpr unsigned kI386Ioperm = 101, kI386Iopl = 110;
constexpr unsigned kX64Ioperm = 173, kX64Iopl = 172;

int install(unsigned action)
{
    struct sock_filter f[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Ioperm, 7, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Iopl, 6, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kX64Ioperm, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kX64Iopl, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, action),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof f / sizeof f[0]), f};
    // Without root the kernel wants no_new_privs, which also keeps a
    // set-user-id PROGRAM from gaining root: what an unprivileged run gets.
    if (geteuid() != 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || (std::strcmp(argv[1], "grant") != 0 && std::strcmp(argv[1], "refuse") != 0)) {
        std::fprintf(stderr, "usage: ioperm_stub {grant|refuse} PROGRAM ARGV0 [ARGS...]\n");
        return 125;
    }
    unsigned action = std::strcmp(argv[1], "grant") == 0 ? SECCOMP_RET_ERRNO | 0
                                                         : SECCOMP_RET_ERRNO | EPERM;
    if (install(action) != 0) {
        std::perror("ioperm_stub: seccomp");
        return 125;
    }
    execv(argv[2], argv + 3);
    std::fprintf(stderr, "ioperm_stub: %s: %s\n", argv[2], std::strerror(errno));
    return 126;
}
