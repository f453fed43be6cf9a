// SPDX-License-Identifier: GPL-2.0-or-later
// Why an emulated stretch was taken back: one cause per way a stretch can
// part from what the processor would have done; and why one ended early.
// fast_run.h tells where each is decided.
#pragma once

#include <cstddef>

namespace sim {

enum class TakeBack {
    None,                // not taken back
    Fault,               // an exception the processor delivers: a fault of the program's own
    UnknownInstruction,  // an instruction the emulator does not know
    PortForm,            // a word-wide or string form of in or out
    ForeignPort,         // a port that is not one of the unit's registers
    SharedPage,          // a page of a shared mapping, which others may write meanwhile
    VdsoPage,            // the vDSO's code or data read as memory
    AlignmentCheck,      // the alignment-check flag, which the emulator does not check
    EmulatorRefused,     // a segment selector of the program's that the emulator will not load
    Unreadable,          // the process's memory, thread area or x87 state could not be read
    StoppedElsewhere,    // the emulator stopped where no system call begins
    ProtectionKey,       // a mapping under a protection key, which the emulator does not check
    SharedMemory,        // the process's memory is shared with another process, which runs meanwhile
    // Why a stretch ended early, carried back up to an instruction, from
    // which the process runs natively:
    InstructionForm,     // an instruction form a stretch does not run (insn_forms.h)
    Bound,               // the stretch ran its most blocks
};
inline constexpr std::size_t kTakeBackCauses = std::size_t(TakeBack::Bound) + 1;

// The cause in a few words, as --stretch-log prints it.
const char *words(TakeBack cause);

}  // namespace sim
