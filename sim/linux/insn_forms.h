// SPDX-License-Identifier: GPL-2.0-or-later
// The instruction forms that an emulated stretch runs (fast_run.h): those
// the emulator carries out exactly as the processor does, told apart when
// a block is translated. A block that holds any other form ends the
// stretch before that instruction, and the process runs it natively.
//
// Run: the integer moves, arithmetic, logic, shifts and rotates, compares,
// jumps, calls and returns, the stack, lea, setcc, cmov, bit tests and
// scans, xchg, xadd and cmpxchg, the string moves, stores, loads, compares
// and scans with or without rep, int 0x80, endbr32 and endbr64 (no-ops
// with the user's branch tracking off), and the byte-wide in and out by DX
// or by an immediate port with no prefix (as the traced run takes them).
// A lock prefix only on the memory forms of the instructions it may lock.
// In 32-bit code a segment prefix of ES, SS or DS, or of FS or GS when
// that segment covers the whole address space for reading and writing
// (Segments::flat). In 64-bit code any segment prefix (ES, CS, SS and DS
// are ignored there, FS and GS add their base with no limit), and a REX
// prefix right before the opcode; movsxd and the 64-bit immediate and
// absolute moves too.
//
// Not run: x87 and SSE (the emulator computes some in double precision and
// raises none of their exceptions), segment loads, far transfers, iret,
// popf (the trap and alignment-check flags), cpuid, rdtsc, the system
// instructions and those that show the descriptor tables, syscall and
// sysenter, every other interrupt, the word, double-word and string forms
// of in and out, cli, sti and hlt, the address-size prefix, a REX prefix
// that another prefix follows, pushf (the machine's I/O privilege level is
// not the process's: machine.h), the forms 64-bit mode drops
// (pusha, popa, the decimal adjustments, the segment pushes and pops,
// ...), VEX and EVEX, and what is not an instruction at all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Which segments an instruction may name by prefix: FS and GS may be
// limited or read-only, which the emulator does not check.
struct Segments {
    bool fs_flat = false, gs_flat = false;
};

struct InstructionForm {
    unsigned length = 0;  // in bytes; 0 when the bytes run out first
    bool runs = false;    // one of the forms a stretch runs
};

// The 32-bit protected-mode instruction that starts at `code`, `size`
// bytes of it at hand.
InstructionForm decode_form32(const std::uint8_t *code, std::size_t size, const Segments &segments);
// The 64-bit-mode instruction that starts at `code`, `size` bytes of it at
// hand.
InstructionForm decode_form64(const std::uint8_t *code, std::size_t size);

}  // namespace sim
