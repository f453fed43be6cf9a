// SPDX-License-Identifier: GPL-2.0-or-later
// The targets this test program runs the behaviour tables on: RF_TARGETS,
// as its build gives them.
#include "targets.h"

const unsigned targets::kThisProgram = RF_TARGETS;
