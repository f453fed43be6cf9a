// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/linux/ioperm_filter.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace sim {

namespace {

// i386 and x86_64 system call numbers of ioperm and iopl.
constexpr unsigned kI386Ioperm = 101, kI386Iopl = 110;
constexpr unsigned kX64Ioperm = 173, kX64Iopl = 172;
constexpr unsigned kPorts = 0x10000;

constexpr unsigned kArg0 = offsetof(struct seccomp_data, args[0]);  // low half
constexpr unsigned kArg1 = offsetof(struct seccomp_data, args[1]);

// A filter program with jumps to labels, resolved when it is built.
class Program {
public:
    void op(unsigned short code, unsigned k) { f_.push_back(BPF_STMT(code, k)); }
    void jeq(unsigned k, int label) { jump(BPF_JMP | BPF_JEQ | BPF_K, k, label); }
    void jgt(unsigned k, int label) { jump(BPF_JMP | BPF_JGT | BPF_K, k, label); }
    void mark(int label)
    {
        if (labels_.size() <= std::size_t(label))
            labels_.resize(std::size_t(label) + 1);
        labels_[std::size_t(label)] = f_.size();
    }
    std::vector<sock_filter> build()
    {
        for (auto [at, label] : fixups_)
            f_[at].jt = static_cast<unsigned char>(labels_[std::size_t(label)] - at - 1);
        return f_;
    }

private:
    void jump(unsigned short code, unsigned k, int label)
    {
        fixups_.push_back({f_.size(), label});
        f_.push_back(BPF_JUMP(code, k, 0, 0));
    }
    std::vector<sock_filter> f_;
    std::vector<std::size_t> labels_;
    std::vector<std::pair<std::size_t, int>> fixups_;
};

enum { kI386, kX64, kRange, kAnswer, kInvalid };

}  // namespace

int install_ioperm_filter(PortAnswer answer, bool no_new_privs)
{
    const std::uint32_t action = answer == PortAnswer::Refuse ? SECCOMP_RET_ERRNO | EPERM : SECCOMP_RET_ERRNO | 0;
    return install_port_filter(action, 0, no_new_privs) < 0 ? -1 : 0;
}

int install_port_filter(std::uint32_t action, unsigned flags, bool no_new_privs)
{
    Program p;
    p.op(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
    p.jeq(AUDIT_ARCH_X86_64, kX64);
    p.jeq(AUDIT_ARCH_I386, kI386);
    p.op(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    p.mark(kI386);
    p.op(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
    p.jeq(kI386Ioperm, kRange);
    p.jeq(kI386Iopl, kAnswer);
    p.op(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    p.mark(kX64);
    p.op(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
    p.jeq(kX64Ioperm, kRange);
    p.jeq(kX64Iopl, kAnswer);
    p.op(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    // ioperm(from, num, on): the kernel's own range check first.
    p.mark(kRange);
    p.op(BPF_LD | BPF_W | BPF_ABS, kArg1);
    p.jgt(kPorts, kInvalid);
    p.op(BPF_MISC | BPF_TAX, 0);
    p.op(BPF_LD | BPF_W | BPF_ABS, kArg0);
    p.jgt(kPorts, kInvalid);
    p.op(BPF_ALU | BPF_ADD | BPF_X, 0);
    p.jgt(kPorts, kInvalid);
    p.mark(kAnswer);
    p.op(BPF_RET | BPF_K, action);
    p.mark(kInvalid);
    p.op(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL);
    std::vector<sock_filter> f = p.build();

    struct sock_fprog prog = {static_cast<unsigned short>(f.size()), f.data()};
    if ((no_new_privs || geteuid() != 0) && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    long rc = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &prog);
    return rc < 0 ? -1 : int(rc);
}

}  // namespace sim
