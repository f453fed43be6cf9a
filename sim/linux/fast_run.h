// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated stretches of a traced run: from a trapped port instruction
// of the program up to its next system call, its own machine code runs in
// an emulator that answers every port access from the unit model, and what
// the program can see of that run is then carried back into its process.
//
// A stretch, step by step (fast_run.cpp):
//  1. Trap: the process stops on a port instruction, for want of the
//     permission its filtered ioperm call never got; ptrace_run.cpp hands
//     the stop to at_trap.
//  2. Checks: the instruction is a byte-wide in or out of one of the unit's
//     registers (port_instruction.h), the process has a single thread, and
//     the machine takes its state (machine.h: its mode, its kernel's own
//     user segments, the stack, DS and ES on the flat user data segment,
//     not single-stepping, not checking alignment). Else the stretch is
//     declined and the traced run answers the instruction.
//  3. Replay: after a stretch taken back, the process runs traced up to its
//     next system call (the replay), and no stretch begins meanwhile.
//  4. Load: the memory mirror (mirror.h) makes the pages it holds the
//     process's again, and the machine takes its registers, flags,
//     segments and x87/SSE state, to enter it at its privilege level 3.
//  5. Run: the program runs in the emulator, each page brought in with its
//     rights as the program first touches it, up to its next system call
//     (int 0x80, or a call into the vDSO, which is left out; a 64-bit
//     program's syscall instruction is a form a stretch does not run), or up to
//     whatever takes the stretch back. Every in and out there is one of the
//     byte-wide forms, and answered when its port is one of the unit's
//     registers. Each block is looked at before it
//     runs (on_block): one that holds an instruction form a stretch does
//     not run (insn_forms.h), or code on a page the program may write,
//     ends the stretch early, at the block's start; so does the stretch's
//     bound, a number of blocks, so that a program waiting in a loop for
//     its signal handler gets its signal natively.
//  6. Verdict: a stretch that stopped where its system call begins or
//     where it ended early, with no flag set that the emulator does not
//     honour, is carried back; any other is taken back.
//  7. Carry back: the general registers and the instruction pointer, the
//     flags a program can change (arithmetic, direction, NT, ID), the segment
//     selectors, the x87 control, status and tag words and stack, MXCSR
//     and the XMM registers, and every page the stretch wrote; not the x87
//     last-instruction and operand pointers. The process then makes its
//     system call itself, as it would have, or runs natively from where
//     the stretch ended early.
//     Or take back: the unit's state as it was before the stretch, the
//     process untouched. The process then runs natively, one stop per port
//     instruction (the replay), up to its next system call, after which the
//     next stretch may begin.
//
// Why a stretch is taken back (take_back.h), and where that is decided:
//
//   cause               decided in            when
//   Fault               on_interrupt          an exception of a form a stretch runs: a
//                                             division by zero, a stack fault, ...
//                       MemoryMirror::fetch   an address not mapped, or not for reading
//                       verdict               unicorn's own protection or alignment fault
//                                             (the 64-bit machine's own tables included)
//   UnknownInstruction  verdict               unicorn's UC_ERR_INSN_INVALID
//   PortForm            access_allowed        a word-wide in or out (none passes on_block)
//   ForeignPort         access_allowed        a port other than the unit's registers
//   SharedPage          MemoryMirror::fetch   a page of a shared mapping
//   VdsoPage            MemoryMirror::fetch   the vDSO's code or data read as memory
//   AlignmentCheck      verdict               EFLAGS_AC set when the stretch ends
//   EmulatorRefused     Machine::load         a segment the emulator will not load
//   Unreadable          Machine::load,        the thread area, x87 state or a page of
//                       MemoryMirror::fetch   the process could not be read
//   StoppedElsewhere    verdict               the emulator stopped, but not where a
//                                             system call begins or where the stretch
//                                             ended early
//   ProtectionKey       MemoryMirror::refresh a mapping under a protection key other
//                                             than 0, or a PKRU that bars key 0
//   InstructionForm     on_block              the stretch's first block holds a form a
//                                             stretch does not run
//   SharedMemory        FastPath::at_trap     the process shares its memory with another
//                                             process (set_memory_shared, ptrace_run.cpp)
//
// Why a stretch ended early, carried back (Stats::ended_for):
//
//   InstructionForm     on_block              a later block holds a form a stretch does
//                                             not run, or code on a writable page
//   Bound               on_block              the stretch ran kStretchBlocks blocks
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/doctor_v64/v64unit.h"
#include "sim/linux/port_instruction.h"
#include "sim/linux/take_back.h"

namespace sim {

class FastPath {
public:
    struct Stats;
    // The stretches of one process, counted in `stats`, which the
    // stretches of every process of the run share: for a 32-bit image, or
    // with `sixty_four` for a 64-bit one.
    FastPath(v64::Unit &unit, Stats &stats, bool sixty_four);
    ~FastPath();
    FastPath(const FastPath &) = delete;
    FastPath &operator=(const FastPath &) = delete;

    enum class Result {
        Ran,        // the stretch ran; the process stands at its system call
        Declined,   // no stretch began: answer this instruction the traced way
        TakenBack,  // the stretch was taken back whole: answer it the traced way
        Failed,     // the process could not be read or written, or a unicorn
                    // call failed: see error, which ends the run
    };
    // At a stop of the process `pid` on a trapped instruction.
    Result at_trap(pid_t pid, std::string &error);

    // Whether the process must stop at its next system call, where the
    // replay after a stretch taken back ends: at_system_call().
    bool stops_at_system_calls() const { return replaying_; }
    void at_system_call() { replaying_ = false; }

    // Whether the process shares its memory with another process of the
    // run (clone with CLONE_VM, not a thread of its own): a stretch runs
    // on its own copy of the memory, and carrying that back would undo
    // what the other wrote meanwhile, so each is taken back before it runs.
    void set_memory_shared(bool shared) { memory_shared_ = shared; }

    struct Stats {
        std::uint64_t stretches = 0, taken_back = 0, pages_fetched = 0, accesses = 0;
        std::array<std::uint64_t, kTakeBackCauses> taken_back_for{};  // by TakeBack
        // Stretches carried back that ended before an instruction short of
        // a system call, and why (InstructionForm, Bound).
        std::uint64_t ended_early = 0;
        std::array<std::uint64_t, kTakeBackCauses> ended_for{};
    };
    const Stats &stats() const { return stats_; }
    // What --stretch-log writes: the counts of `stats`, and a line of the
    // causes of the stretches taken back and one of those ended early,
    // when there were any.
    static std::string log(const Stats &stats);

private:
    class Engine;  // the emulator with its hooks and the process's mirror

    std::unique_ptr<Engine> engine_;
    v64::Unit &unit_;
    bool replaying_ = false;
    bool memory_shared_ = false;
    bool sixty_four_;  // the machine: a 64-bit one, else a 32-bit one
    Stats &stats_;
};

}  // namespace sim
