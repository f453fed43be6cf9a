// SPDX-License-Identifier: GPL-2.0-or-later
// v64sim's report as one JSON object, for scripts (--report-format json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/doctor_v64/v64unit.h"
#include "sim/linux/fast_run.h"
#include "sim/outcome.h"

namespace sim {

// What a run's JSON report tells besides the unit's record.
struct RunFacts {
    std::uint32_t base = 0x378;       // the unit's port
    const Outcome *outcome = nullptr;
    int status = 0;                   // v64sim's exit status
    Measures measure;                 // what was measured, as asked
    bool dos = false;                 // a DOS program: clocks come with the count
    std::optional<FastPath::Stats> stretches;  // with --stretch-log
};

// The report of `rec` and `run` as one JSON object on one line.
std::string json_report(const v64::Record &rec, const RunFacts &run);

// `text` as a JSON string: UTF-8 as it is, a quote, a backslash and every
// control character escaped, and a byte that is not part of UTF-8 as
// U+FFFD.
std::string json_string(const std::string &text);

}  // namespace sim
