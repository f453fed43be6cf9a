// A seccomp filter that answers the port-permission calls (ioperm, iopl)
// itself, so that the kernel never grants a port.
#pragma once

namespace sim {

// Makes ioperm and iopl of this process and of every program it executes
// return `error` (0: success, granting nothing). no_new_privs is set too when
// asked for, or when the kernel requires it (no root). Returns 0 or -1.
int install_ioperm_filter(int error, bool no_new_privs);

}  // namespace sim
