// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a Linux program with its port instructions answered by a unit model.
#pragma once

#include <string>
#include <vector>

#include "sim/doctor_v64/v64unit.h"
#include "sim/linux/fast_run.h"
#include "sim/outcome.h"

namespace sim {

// Runs path with argv under ptrace. Its ioperm and iopl calls return
// success (or EPERM when refuse is set) without the kernel granting
// anything, so each port instruction faults; the fault is decoded, answered
// from `unit`, and the program resumed past the instruction. With `fast`
// (for the same unit), such a stop runs the program's code from there to
// its next system call in an emulator instead. When asked to count
// instructions (with no `fast`), the program runs one instruction at a time
// from its exec on; its peak resident size is read at its exit stop.
Outcome run_traced(const std::string &path, const std::vector<std::string> &argv,
                   v64::Unit &unit, bool refuse, FastPath *fast, const Measures &measure = {});

}  // namespace sim
