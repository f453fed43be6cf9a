// SPDX-License-Identifier: GPL-2.0-or-later
// v64sim's words: the report of what the unit received, and the texts of
// the errors that name a port.
#pragma once

#include <cstdint>
#include <string>

#include "sim/doctor_v64/v64unit.h"

namespace sim {

// v in upper-case hexadecimal, at least `digits` digits.
std::string hex(std::uint32_t v, int digits);

// What a host that accessed `port` instead of one of the unit's three
// registers from `base` did wrong, in words.
std::string not_a_register(bool write, std::uint32_t port, std::uint32_t base);

// Whether the program read or wrote any of the unit's registers.
bool any_access(const v64::Record &rec);

// The report of what the unit at `base` received, as v64sim prints it.
std::string describe(const v64::Record &rec, std::uint32_t base);

}  // namespace sim
