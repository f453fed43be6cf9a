// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/linux/runs_alone.h"

#include <dirent.h>
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/kcmp.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace sim {

namespace {

// The threads of the process `pid`, by /proc; none when it cannot be read.
std::vector<pid_t> threads(pid_t pid)
{
    std::vector<pid_t> out;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            out.push_back(pid_t(std::atoi(e->d_name)));
    closedir(d);
    return out;
}

// Whether a process other than `pid` may share its memory, as clone with
// CLONE_VM but not CLONE_THREAD makes one. Such a process is made by one
// that shares the memory, and is its child, or with CLONE_PARENT its
// parent's; an orphan goes to v64sim, its descendants' subreaper
// (ptrace_run.cpp). So each of v64sim's descendants is compared with
// `pid` by kcmp; one that cannot be (but for one that is gone) counts as
// sharing.
bool memory_shared(pid_t pid)
{
    std::vector<pid_t> todo = {getpid()};
    for (std::size_t at = 0; at < todo.size(); at++) {
        pid_t p = todo[at];
        if (p != pid && p != todo[0]) {
            long same = syscall(SYS_kcmp, pid, p, KCMP_VM, 0L, 0L);
            if (same == 0 || (same < 0 && errno != ESRCH))
                return true;
        }
        for (pid_t t : threads(p)) {
            std::ifstream f("/proc/" + std::to_string(p) + "/task/" + std::to_string(t) + "/children");
            for (pid_t c; f >> c;)
                todo.push_back(c);
        }
    }
    return false;
}

}  // namespace

bool runs_alone(pid_t pid) { return threads(pid).size() == 1 && !memory_shared(pid); }

}  // namespace sim
