// SPDX-License-Identifier: GPL-2.0-or-later
// A seccomp filter that answers the port-permission calls (ioperm, iopl)
// itself, so that the kernel never grants a port.
#pragma once

#include <cstdint>

namespace sim {

enum class PortAnswer {
    Grant,   // success, granting nothing
    Refuse,  // EPERM
};

// Makes ioperm and iopl of this process and of every program it executes
// return what `answer` says; an ioperm range past port FFFF gets EINVAL, as
// from the kernel. no_new_privs is set too when asked for, or when the
// kernel requires it (no root). Returns 0, or -1 on failure.
int install_ioperm_filter(PortAnswer answer, bool no_new_privs);

// The same filter with the seccomp `action` (a SECCOMP_RET_ value) for the
// calls within range, loaded with the seccomp `flags`: what the system
// call returns (a listener's file descriptor for
// SECCOMP_FILTER_FLAG_NEW_LISTENER), or -1 on failure.
int install_port_filter(std::uint32_t action, unsigned flags, bool no_new_privs);

}  // namespace sim
