// SPDX-License-Identifier: GPL-2.0-or-later
// Process plumbing that v64sim and the tests share: how a child ended, and
// an argument list in the form exec takes it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern "C" char **environ;

namespace sim {

// How a process ended: its exit status, or the signal that ended it.
struct Ending {
    int code = 0;    // the exit status, when no signal ended it
    int signal = 0;  // the signal that ended it, or 0
    // As a shell reports it: the exit status, or 128 + the signal.
    int shell_status() const { return signal != 0 ? 128 + signal : code; }
};

// The ending of a process whose waitpid status is `st` (exited or killed).
inline Ending ending(int st)
{
    Ending e;
    if (WIFSIGNALED(st))
        e.signal = WTERMSIG(st);
    else
        e.code = WEXITSTATUS(st);
    return e;
}

// Waits until `pid` has ended, through interrupted waits. False when it
// cannot be waited for.
inline bool wait_for(pid_t pid, Ending &e)
{
    int st = 0;
    for (;;) {
        if (waitpid(pid, &st, 0) == pid) {
            e = ending(st);
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

// An argument list as exec takes it: pointers into its own copy of the
// strings, ended by a null pointer.
class ExecArgs {
public:
    explicit ExecArgs(std::vector<std::string> args) : args_(std::move(args))
    {
        for (auto &a : args_)
            ptrs_.push_back(a.data());
        ptrs_.push_back(nullptr);
    }
    ExecArgs(const ExecArgs &) = delete;
    ExecArgs &operator=(const ExecArgs &) = delete;

    int argc() const { return int(args_.size()); }
    char **argv() { return ptrs_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<char *> ptrs_;
};

// Starts `path` with argv (argv[0] as given) in `cwd`, with standard input
// from /dev/null and standard output and error going to the files `out`
// and `err`, and returns at once: the process id, or -1.
inline pid_t start(const std::string &path, const std::vector<std::string> &argv, const std::string &cwd,
                   const std::string &out, const std::string &err)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    ExecArgs args(argv);
    pid_t pid;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, args.argv(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

}  // namespace sim
