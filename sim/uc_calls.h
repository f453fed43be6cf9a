// SPDX-License-Identifier: GPL-2.0-or-later
// The check of every unicorn call, in the emulated stretches and in the
// emulated PC alike: a call that fails is v64sim's own error (status 125),
// named with unicorn's own text for it, never a quiet slow run or a wrong
// report.
#pragma once

#include <string>

#include <unicorn/unicorn.h>

namespace sim {

// A failed unicorn call, in words.
inline std::string uc_failure(const char *call, uc_err err)
{
    return std::string("the emulator's ") + call + " failed: " + uc_strerror(err);
}

// Whether uc_emu_start's result `err` tells what the program did: an
// access to memory it could not make, an instruction unicorn does not know,
// an exception; else it is success or a failure of unicorn's own.
inline bool uc_program_fault(uc_err err)
{
    switch (err) {
    case UC_ERR_READ_UNMAPPED: case UC_ERR_WRITE_UNMAPPED: case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_READ_PROT: case UC_ERR_WRITE_PROT: case UC_ERR_FETCH_PROT:
    case UC_ERR_READ_UNALIGNED: case UC_ERR_WRITE_UNALIGNED: case UC_ERR_FETCH_UNALIGNED:
    case UC_ERR_INSN_INVALID: case UC_ERR_EXCEPTION:
        return true;
    default:
        return false;
    }
}

// The first unicorn call that failed, kept for the one who reports it.
class UcCalls {
public:
    // Whether `err`, the result of `call`, is success; a failure is kept
    // unless an earlier one is.
    bool ok(uc_err err, const char *call)
    {
        if (err == UC_ERR_OK)
            return true;
        if (failure_.empty())
            failure_ = uc_failure(call, err);
        return false;
    }
    bool failed() const { return !failure_.empty(); }
    const std::string &failure() const { return failure_; }

private:
    std::string failure_;
};

}  // namespace sim
