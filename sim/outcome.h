// SPDX-License-Identifier: GPL-2.0-or-later
// What became of a program that v64sim ran, traced or in the emulated PC.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/process.h"

namespace sim {

// v64sim's own exit statuses, beside the program's.
inline constexpr int kSimError = 125;   // v64sim's own error: options, the run
inline constexpr int kCannotRun = 126;  // the program exists but cannot be run
inline constexpr int kNoProgram = 127;  // the program does not exist

// What v64sim measures of a run besides what the unit saw, when asked.
struct Measures {
    bool instructions = false;   // count every instruction the program executes
    bool peak_resident = false;  // the program's peak resident size (a Linux program)
};

// Estimated clocks of the executed instructions on the 8086, the 80186 and
// the 386 (a DOS program: see clocks.h).
using Clocks = std::array<double, 3>;

struct Outcome {
    bool started = false;  // the program ran: exec took it, or the emulated PC began it
    Ending ended;          // how the program ended, when error is empty
    std::string error;     // why it could not start, or why v64sim had to stop it
    int error_status = kSimError;
    // Other processes of the program that v64sim ended as it stopped the run.
    unsigned still_running = 0;

    std::uint64_t instructions = 0;  // instructions executed, when counted
    Clocks clocks = {0, 0, 0};       // their estimated clocks, for a DOS program
    std::uint64_t unclassified = 0;  // instructions the clock table does not know
    std::uint64_t peak_resident_kb = 0;  // the program's VmHWM at its exit, when asked

    // The status v64sim ends with.
    int status() const { return error.empty() ? ended.shell_status() : error_status; }
};

}  // namespace sim
