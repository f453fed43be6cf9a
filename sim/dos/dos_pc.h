// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a DOS program (an MZ executable) in an emulated 16-bit PC, with its
// port instructions answered by a unit model.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/doctor_v64/v64unit.h"
#include "sim/outcome.h"

namespace sim {

// True when the file at path starts as an MZ executable does.
bool is_mz(const std::string &path);

// Conventional memory: all of it, and the default.
constexpr unsigned kMostMemoryKb = 640;

// Loads path as DOS loads an EXE and runs it: argv[1..] make the command
// tail, the host's current folder is drive C:, standard output and error
// go to the host's, the BIOS data area lists `bios_ports` as the four
// printer ports, and the PC has `memory_kb` KiB of conventional memory
// (more is taken as kMostMemoryKb): the base memory size the BIOS keeps at
// 0040:0013, and where the memory DOS gives the program ends. A DOS
// service, interrupt or instruction the PC does not provide ends the run
// with an error naming it. Asked to count instructions, it counts each one
// the PC executes and estimates their clocks on the 8086, the 80186 and
// the 386 (clocks.h).
Outcome run_dos(const std::string &path, const std::vector<std::string> &argv, v64::Unit &unit,
                const std::array<std::uint16_t, 4> &bios_ports, unsigned memory_kb,
                const Measures &measure = {});

}  // namespace sim
