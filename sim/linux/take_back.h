// SPDX-License-Identifier: GPL-2.0-or-later
// How an emulated stretch can end short of its system call: why one is
// taken back, one cause per way a stretch can part from what the processor
// would have done; and why one ended early, carried back. fast_run.h tells
// where each is decided.
#pragma once

#include <cstddef>

namespace sim {

enum class TakeBack {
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
    InstructionForm,     // the first block holds a form a stretch does not run (insn_forms.h)
};
inline constexpr std::size_t kTakeBackCauses = std::size_t(TakeBack::InstructionForm) + 1;

// Why a stretch ended early: carried back up to the start of a block, from
// which the process runs natively.
enum class EndedEarly {
    InstructionForm,  // a later block holds a form a stretch does not run, or code on a writable page
    Bound,            // the stretch ran its most blocks
};
inline constexpr std::size_t kEndedEarlyCauses = std::size_t(EndedEarly::Bound) + 1;

// The cause as --stretch-log names it.
const char *log_name(TakeBack cause);
const char *log_name(EndedEarly cause);

}  // namespace sim
