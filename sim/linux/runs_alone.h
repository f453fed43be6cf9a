// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a traced process runs alone on its memory, as an emulated
// stretch (fast_run.h) needs: the stretch runs on its own copy of the
// memory, and carries back only what it wrote.
#pragma once

#include <sys/types.h>

namespace sim {

// Whether the process `pid` has a single thread and shares its memory
// with no other process (one made by clone with CLONE_VM, not a thread):
// another thread or process would write the memory natively while the
// stretch runs on its copy, and the write-back would undo its writes.
bool runs_alone(pid_t pid);

}  // namespace sim
