// SPDX-License-Identifier: GPL-2.0-or-later
// The fast path of a traced run: from a trapped port instruction of the
// program up to its next system call, its own machine code runs in an
// emulator that answers every port access from the unit model, and what the
// program can see of that run is then carried back into its process: the
// general registers and the instruction pointer, the flags a program can
// change (arithmetic, direction, ID), the segment
// selectors with the thread-local storage entries behind them, the x87
// control, status and tag words and stack, MXCSR and XMM0 to XMM7, and every
// page the stretch wrote. Not carried: the x87 last-instruction and operand
// pointers. The process's memory is brought in page by page with its own
// rights; the vDSO is left out, so that a call into it ends the stretch.
//
// The emulated processor runs the program at privilege level 3 with I/O
// privilege level 0, so that cli, sti and hlt fault as they do natively,
// and a port bitmap that lets the unit's three registers through. An in or
// out is answered only when it is a byte-wide in or out of one of those
// registers, at an address where the process trapped before; anything else
// (another port among them) takes the stretch back. The emulator does not
// check alignment: a program that sets the alignment-check flag runs
// traced. Nor does it see other processes' writes to shared memory: a page
// of a shared mapping is not brought in, and a stretch that touches one is
// taken back.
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
        Carried,  // the stretch ran; the process stands at its system call
        Slow,     // nothing changed: answer this instruction the traced way
        Failed,   // the process could not be read or written: see error
    };
    // At a stop of the 32-bit process `pid` on a trapped instruction. A
    // stretch that cannot be finished exactly as the processor would (an
    // access the unit does not answer, a fault, anything the emulator does
    // not take) is taken back whole, the unit's state with it, and the
    // process then runs natively, one stop per port instruction, up to its
    // next system call or a port instruction not seen before, where the
    // next stretch begins: see replaying().
    Result at_trap(pid_t pid, std::string &error);

    // Whether a stretch was taken back and the process must stop at its
    // next system call, where syscall_reached() ends the replay.
    bool replaying() const { return replaying_; }
    void syscall_reached() { replaying_ = false; }

    struct Stats {
        std::uint64_t stretches = 0, taken_back = 0, pages_fetched = 0, accesses = 0;
    };
    const Stats &stats() const { return stats_; }

    class Engine;

private:
    std::unique_ptr<Engine> engine_;
    v64::Unit &unit_;
    bool replaying_ = false;
    Stats stats_;
};

}  // namespace sim
