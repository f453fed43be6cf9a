// SPDX-License-Identifier: GPL-2.0-or-later
// ROMFERRY.EXE in DOSBox, headless: its banner, errorlevels and messages.
#pragma once

#include <string>

namespace dosbox {

// Runs the DOS program at `exe` in DOSBox through a table of command lines
// with no unit cabled, and checks what each printed and its errorlevel.
void expect_romferry_exe(const std::string &exe);

}  // namespace dosbox
