// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/linux/ptrace_run.h"

#include "sim/linux/fast_run.h"
#include "sim/linux/ioperm_filter.h"
#include "sim/linux/port_instruction.h"
#include "sim/process.h"
#include "sim/report.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace sim {

namespace {

// Ends the tracee for good and reaps it.
void kill_and_reap(pid_t pid)
{
    kill(pid, SIGKILL);
    Ending e;
    wait_for(pid, e);
}

// The VmHWM line of /proc/PID/status, in kB; 0 when there is none.
std::uint64_t peak_resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The files exec tries for `file`, in order, as execvp does: `file` itself
// when its name holds a '/', else `file` in each folder of PATH, an empty
// one being the current folder.
std::vector<std::string> exec_candidates(const std::string &file)
{
    if (file.find('/') != std::string::npos)
        return {file};
    std::vector<std::string> paths;
    if (file.empty())
        return paths;
    const char *env = std::getenv("PATH");
    const std::string search = env ? env : "/bin:/usr/bin";
    for (std::size_t at = 0;;) {
        std::size_t colon = search.find(':', at);
        std::string dir = search.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        paths.push_back(dir.empty() ? file : dir + "/" + file);
        if (colon == std::string::npos)
            return paths;
        at = colon + 1;
    }
}

// Execs the first of `paths` that the kernel takes, as execvp does, except
// that a file it refuses as no program is not handed to the shell: the
// simulation is for the program itself. Returns only when none could be
// run, with the error to tell: that of a file that is no program, or of
// one that could not be read, or that of a missing one.
int exec_first(const std::vector<std::string> &paths, char **argv)
{
    bool denied = false;
    for (const auto &p : paths) {
        execv(p.c_str(), argv);
        switch (errno) {
        case EACCES:
            denied = true;
            break;
        case ENOENT: case ENOTDIR: case ESTALE: case ENODEV: case ETIMEDOUT:
            break;
        default:
            return errno;
        }
    }
    return denied ? EACCES : ENOENT;
}

enum class Step { Resume, PassSignal, Stop };

// An instruction's address as an error names it: 8 digits for a 32-bit
// program's, 16 for a 64-bit program's beyond 4 GiB.
std::string address_text(std::uint64_t at)
{
    if (at >> 32 == 0)
        return hex(std::uint32_t(at), 8);
    return hex(std::uint32_t(at >> 32), 8) + hex(std::uint32_t(at), 8);
}

// The machine named by an ELF header's first 20 bytes: its class and its
// e_machine (little-endian, as on x86).
ElfMachine machine_of(const unsigned char (&h)[20])
{
    if (std::memcmp(h, "\177ELF", 4) != 0)
        return ElfMachine::Unknown;
    unsigned machine = unsigned(h[18]) | unsigned(h[19]) << 8;
    if (h[4] == 1 && machine == 3)  // ELFCLASS32, EM_386
        return ElfMachine::X86_32;
    if (h[4] == 2 && machine == 62)  // ELFCLASS64, EM_X86_64
        return ElfMachine::X86_64;
    return ElfMachine::Unknown;
}

// Emulates the byte-wide port instruction at the tracee's instruction
// pointer. Anything else is the program's own fault.
Step emulate(pid_t pid, v64::Unit &unit, std::string &error)
{
    struct user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) {
        error = std::string("cannot read the program's registers: ") + std::strerror(errno);
        return Step::Stop;
    }
    std::uint8_t code[kPortInstructionBytes] = {0, 0, 0};
    PortInstruction insn = read_port_instruction(pid, regs.rip, code);
    if (insn.kind == PortInstruction::Kind::Other)
        return Step::PassSignal;  // a fault of the program's own
    if (insn.kind == PortInstruction::Kind::Refused) {
        error = "the program ran an instruction the simulation does not take (" + hex(code[0], 2) + " " +
                hex(code[1], 2) + " at " + address_text(regs.rip) +
                "): only byte-wide in and out are answered";
        return Step::Stop;
    }
    std::uint32_t port = insn.port(code[1], regs.rdx);
    if (!unit.is_register(port)) {
        error = not_a_register(!insn.in, port, unit.base());
        return Step::Stop;
    }
    if (insn.in)
        regs.rax = (regs.rax & ~0xFFull) | unit.read(port);
    else
        unit.write(port, static_cast<std::uint8_t>(regs.rax & 0xFF));
    regs.rip += insn.length;
    // Only the two registers the instruction changes are set: the kernel
    // would refuse the whole set for a selector of the program's that it
    // does not itself hand out, such as one at RPL 0.
    auto set = [&](std::size_t offset, unsigned long long value) {
        return ptrace(PTRACE_POKEUSER, pid, reinterpret_cast<void *>(offset), reinterpret_cast<void *>(value)) == 0;
    };
    if (!set(offsetof(user_regs_struct, rax), regs.rax) || !set(offsetof(user_regs_struct, rip), regs.rip)) {
        error = std::string("cannot set the program's registers: ") + std::strerror(errno);
        return Step::Stop;
    }
    return Step::Resume;
}

// A stop on a port instruction: a stretch from it, when the emulated
// stretches run one, or else the instruction answered the traced way.
Step at_port_instruction(pid_t pid, v64::Unit &unit, FastPath *fast, std::string &error)
{
    switch (fast ? fast->at_trap(pid, error) : FastPath::Result::Declined) {
    case FastPath::Result::Ran:
        return Step::Resume;
    case FastPath::Result::Failed:
        return Step::Stop;
    case FastPath::Result::Declined:
    case FastPath::Result::TakenBack:
        break;
    }
    return emulate(pid, unit, error);
}

}  // namespace

ElfMachine elf_machine(const std::string &path)
{
    for (const auto &p : exec_candidates(path)) {
        std::ifstream f(p, std::ios::binary);
        if (!f)
            continue;
        unsigned char h[20] = {};
        f.read(reinterpret_cast<char *>(h), sizeof h);
        return machine_of(h);
    }
    return ElfMachine::Unknown;
}

Outcome run_traced(const std::string &path, const std::vector<std::string> &argv,
                   v64::Unit &unit, bool refuse, FastPath *fast, const Measures &measure)
{
    Outcome o;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        o.error = std::string("pipe: ") + std::strerror(errno);
        return o;
    }
    ExecArgs args(argv);
    const std::vector<std::string> candidates = exec_candidates(path);

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        o.error = std::string("fork: ") + std::strerror(errno);
        return o;
    }
    if (pid == 0) {
        close(report[0]);
        int err = 0;
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 ||
            sim::drop_port_capability() != 0 ||
            sim::install_ioperm_filter(refuse ? PortAnswer::Refuse : PortAnswer::Grant, true) != 0)
            err = -errno;
        else
            err = exec_first(candidates, args.argv());
        ssize_t n = write(report[1], &err, sizeof err);
        (void)n;
        _exit(kNoProgram);
    }
    close(report[1]);
    int child_err = 0;
    ssize_t got = read(report[0], &child_err, sizeof child_err);
    close(report[0]);
    if (got == sizeof child_err) {
        Ending e;
        wait_for(pid, e);
        if (child_err < 0) {
            o.error = std::string("cannot set up the traced run: ") + std::strerror(-child_err);
        } else {
            o.error = path + ": " + std::strerror(child_err);
            o.error_status = child_err == ENOENT ? kNoProgram : kCannotRun;
        }
        return o;
    }

    int sig = 0;
    // One instruction at a time when counting; to the next system call
    // when the emulated stretches ask for it; else to the next stop.
    auto resume = [&]() {
        return measure.instructions                     ? PTRACE_SINGLESTEP
               : fast && fast->stops_at_system_calls() ? PTRACE_SYSCALL
                                                        : PTRACE_CONT;
    };
    for (;;) {
        int st;
        if (waitpid(pid, &st, 0) < 0) {
            if (errno == EINTR)
                continue;
            o.error = std::string("waitpid: ") + std::strerror(errno);
            return o;
        }
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            o.ended = ending(st);
            // The exit call ran, and never came back to end its step.
            if (measure.instructions && o.started && WIFEXITED(st))
                o.instructions++;
            return o;
        }
        if (!WIFSTOPPED(st))
            continue;
        sig = WSTOPSIG(st);
        if (!o.started && sig == SIGTRAP) {
            // The stop at exec: from here on the tracee dies with v64sim.
            o.started = true;
            long options = PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD |
                           (measure.peak_resident ? PTRACE_O_TRACEEXIT : 0);
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(options));
            sig = 0;
        } else if (sig == (SIGTRAP | 0x80)) {
            if (fast)  // it stops at system calls only when the stretches ask
                fast->at_system_call();
            sig = 0;
        } else if (sig == SIGTRAP && st >> 16 == PTRACE_EVENT_EXIT) {
            o.peak_resident_kb = peak_resident_kb(pid);
            sig = 0;
        } else if (sig == SIGTRAP && measure.instructions) {
            o.instructions++;  // one step done
            sig = 0;
        } else if (sig == SIGSEGV) {
            siginfo_t si;
            bool gp = ptrace(PTRACE_GETSIGINFO, pid, nullptr, &si) == 0 && si.si_code == SI_KERNEL;
            Step step = gp ? at_port_instruction(pid, unit, fast, o.error) : Step::PassSignal;
            if (step == Step::Stop) {
                kill_and_reap(pid);
                return o;
            }
            if (step == Step::Resume) {
                sig = 0;
                o.instructions += measure.instructions;  // the port instruction, emulated
            }
        }
        ptrace(resume(), pid, nullptr,
               reinterpret_cast<void *>(static_cast<long>(sig)));
    }
}

}  // namespace sim
