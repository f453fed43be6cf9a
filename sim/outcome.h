// What became of a program that v64sim ran, traced or in the emulated PC.
#pragma once

#include <string>

#include "process.h"

namespace sim {

// v64sim's own exit statuses, beside the program's.
inline constexpr int kSimError = 125;   // v64sim's own error: options, the run
inline constexpr int kCannotRun = 126;  // the program exists but cannot be run
inline constexpr int kNoProgram = 127;  // the program does not exist

struct Outcome {
    Ending ended;       // how the program ended, when error is empty
    std::string error;  // set when v64sim itself had to stop the run
    int error_status = kSimError;

    // The status v64sim ends with.
    int status() const { return error.empty() ? ended.shell_status() : error_status; }
};

}  // namespace sim
