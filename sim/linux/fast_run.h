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
//     user segments, not single-stepping, not checking alignment). Else
//     the stretch is declined and the traced run answers the instruction.
//  3. Learn: the instruction's address joins those whose access a stretch
//     answers: the in or out that follows reaching one of them is armed.
//  4. Load: the memory mirror (mirror.h) makes the pages it holds the
//     process's again, and the machine takes its registers, flags,
//     segments and x87/SSE state, to enter it at its privilege level 3.
//  5. Run: the program runs in the emulator, each page brought in with its
//     rights as the program first touches it, up to its next system call
//     (int 0x80, or a call into the vDSO, which is left out), or up to
//     whatever takes the stretch back.
//  6. Verdict: a stretch that stopped where its system call begins, with no
//     flag set that the emulator does not honour, is carried back; any
//     other is taken back.
//  7. Carry back: the general registers and the instruction pointer, the
//     flags a program can change (arithmetic, direction, ID), the segment
//     selectors, the x87 control, status and tag words and stack, MXCSR
//     and the XMM registers, and every page the stretch wrote; not the x87
//     last-instruction and operand pointers. The process then makes its
//     system call itself, as it would have.
//     Or take back: the unit's state as it was before the stretch, the
//     process untouched. The process then runs natively, one stop per port
//     instruction (the replay), up to its next system call or up to a port
//     instruction not seen before, where the next stretch begins.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "sim/doctor_v64/v64unit.h"

namespace sim {

class FastPath {
public:
    explicit FastPath(v64::Unit &unit);
    ~FastPath();
    FastPath(const FastPath &) = delete;
    FastPath &operator=(const FastPath &) = delete;

    enum class Result {
        Ran,        // the stretch ran; the process stands at its system call
        Declined,   // no stretch began: answer this instruction the traced way
        TakenBack,  // the stretch was taken back whole: answer it the traced way
        Failed,     // the process could not be read or written: see error
    };
    // At a stop of the process `pid` on a trapped instruction.
    Result at_trap(pid_t pid, std::string &error);

    // Whether the process must stop at its next system call, where the
    // replay after a stretch taken back ends: at_system_call().
    bool stops_at_system_calls() const { return replaying_; }
    void at_system_call() { replaying_ = false; }

    struct Stats {
        std::uint64_t stretches = 0, taken_back = 0, pages_fetched = 0, accesses = 0;
    };
    const Stats &stats() const { return stats_; }
    // What --stretch-log writes: the counts of stats().
    std::string log() const;

private:
    class Engine;  // the emulator with its hooks and the process's mirror

    std::unique_ptr<Engine> engine_;
    v64::Unit &unit_;
    bool replaying_ = false;
    Stats stats_;
};

}  // namespace sim
