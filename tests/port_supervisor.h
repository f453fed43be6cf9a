// SPDX-License-Identifier: GPL-2.0-or-later
// The tests' stand-in for the kernel's port-permission check: the calls
// (ioperm, iopl) of a launched program go to a supervisor, which answers
// them as the kernel would and grants nothing.
#pragma once

#include <cstdio>

namespace supervisor {

// Sends ioperm and iopl of this process and of every program it executes
// (the ones within the port space) to a supervisor, as install_ioperm_filter
// does with its answers. Returns the listener's file descriptor, or -1.
int install_asking_filter(bool no_new_privs);

// Answers the port-permission calls that reach `listener` as the kernel
// would, success for a caller with CAP_SYS_RAWIO in its effective set
// (root, or a program given the capability) in the supervisor's own user
// namespace, and EPERM for any other, until the process `child` ends.
// Each answer is written as a line to `log` when it is set. Returns the
// child's exit status, or 128 + the signal that ended it.
int answer_as_kernel(int listener, int child, std::FILE *log);

}  // namespace supervisor
