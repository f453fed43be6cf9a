// SPDX-License-Identifier: GPL-2.0-or-later
// A seccomp filter that answers the port-permission calls (ioperm, iopl)
// itself, so that the kernel never grants a port.
#pragma once

#include <cstdio>

namespace sim {

enum class PortAnswer {
    Grant,   // success, granting nothing
    Refuse,  // EPERM
    Ask,     // a supervisor answers each call through the returned listener
};

// Makes ioperm and iopl of this process and of every program it executes
// return what `answer` says; an ioperm range past port FFFF gets EINVAL, as
// from the kernel. no_new_privs is set too when asked for, or when the
// kernel requires it (no root). Returns 0, or for Ask the listener's file
// descriptor; -1 on failure.
int install_ioperm_filter(PortAnswer answer, bool no_new_privs);

// Answers the port-permission calls that reach `listener` as the kernel
// would, success for a caller with CAP_SYS_RAWIO in its effective set
// (root, or a program given the capability) and EPERM for any other, until
// the process `child` ends. Each answer is written as a line to `log` when
// it is set. Returns the child's exit status, or 128 + the signal that
// ended it.
int answer_as_kernel(int listener, int child, std::FILE *log);

}  // namespace sim
