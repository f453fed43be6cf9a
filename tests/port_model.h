// SPDX-License-Identifier: GPL-2.0-or-later
// The port seam of the tests: the program's register read and write land
// on the unit model installed here, and its port setup grants any port.
#pragma once

#include <functional>

#include "sim/doctor_v64/v64unit.h"

namespace port_model {

// The unit on the port; the program's accesses go to it. Must be set.
extern v64::Unit *unit;
// Called once, right after the unit has completed the handshake.
extern std::function<void()> on_connect;

}  // namespace port_model
