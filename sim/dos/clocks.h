// SPDX-License-Identifier: GPL-2.0-or-later
// Estimated clocks of 16-bit x86 code on the 8086, the 80186 and the 386,
// from the executed instruction mix of a DOS program (see clocks.cpp for the
// table and where its figures come from).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/outcome.h"
#include "sim/x86.h"

namespace sim {

// The cost of one instruction: its clocks each time it runs, and the clocks
// added (or, for a repeated string instruction, taken away) each time it
// passes control somewhere other than the instruction after it: a jump
// taken, or a string instruction that repeats.
struct Timing {
    bool known = false;
    Clocks run = {0, 0, 0};
    Clocks transfer = {0, 0, 0};
};

// The timing of the instruction whose bytes start at `code` (at least
// x86::MAX_INSTRUCTION_LENGTH of them), as real-mode code.
Timing timing(const std::uint8_t *code);

}  // namespace sim
