// SPDX-License-Identifier: GPL-2.0-or-later
// The x86 processor's own numbers that the emulated machines are built
// from (the Linux process's in linux/, the DOS PC in dos/), each under the
// name the processor manual (Intel's Software Developer's Manual, SDM)
// gives the field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim::x86 {

// EFLAGS (SDM vol. 1, 3.4.3).
inline constexpr std::uint32_t EFLAGS_CF = 1u << 0;     // carry
inline constexpr std::uint32_t EFLAGS_FIXED = 1u << 1;  // reserved, always set
inline constexpr std::uint32_t EFLAGS_PF = 1u << 2;     // parity
inline constexpr std::uint32_t EFLAGS_AF = 1u << 4;     // auxiliary carry
inline constexpr std::uint32_t EFLAGS_ZF = 1u << 6;     // zero
inline constexpr std::uint32_t EFLAGS_SF = 1u << 7;     // sign
inline constexpr std::uint32_t EFLAGS_TF = 1u << 8;     // trap: single-step
inline constexpr std::uint32_t EFLAGS_IF = 1u << 9;     // interrupt enable
inline constexpr std::uint32_t EFLAGS_DF = 1u << 10;    // direction
inline constexpr std::uint32_t EFLAGS_OF = 1u << 11;    // overflow
inline constexpr std::uint32_t EFLAGS_IOPL = 3u << 12;  // I/O privilege level
inline constexpr std::uint32_t EFLAGS_NT = 1u << 14;    // nested task
inline constexpr std::uint32_t EFLAGS_AC = 1u << 18;    // alignment check
inline constexpr std::uint32_t EFLAGS_ID = 1u << 21;    // CPUID available

// A segment descriptor's upper double word (SDM vol. 3, 3.4.5): the
// attribute bits, around the base's and the limit's upper bits.
inline constexpr std::uint32_t DESC_A = 1u << 8;    // accessed
inline constexpr std::uint32_t DESC_W = 1u << 9;    // data: writable (code: R, readable)
inline constexpr std::uint32_t DESC_R = DESC_W;
inline constexpr std::uint32_t DESC_E = 1u << 10;   // data: expand-down (code: C, conforming)
inline constexpr std::uint32_t DESC_CS = 1u << 11;  // a code segment
inline constexpr std::uint32_t DESC_S = 1u << 12;   // a code or data segment, not a system one
inline constexpr unsigned DESC_DPL_SHIFT = 13;      // descriptor privilege level, two bits
inline constexpr std::uint32_t DESC_P = 1u << 15;   // present
inline constexpr std::uint32_t DESC_AVL = 1u << 20; // available to system software
inline constexpr std::uint32_t DESC_B = 1u << 22;   // D/B: a 32-bit segment
inline constexpr std::uint32_t DESC_G = 1u << 23;   // granularity: the limit counts pages

// A segment selector (SDM vol. 3, 3.4.2).
inline constexpr unsigned SEL_RPL = 3;          // requested privilege level
inline constexpr unsigned SEL_TI = 4;           // table indicator: the LDT, not the GDT
inline constexpr unsigned SEL_INDEX_SHIFT = 3;  // the descriptor's index above them
constexpr std::uint16_t selector(unsigned index, unsigned rpl)
{
    return std::uint16_t(index << SEL_INDEX_SHIFT | rpl);
}

// The longest instruction, prefixes included (SDM vol. 2, 2.3.11): a
// longer one faults.
inline constexpr std::size_t MAX_INSTRUCTION_LENGTH = 15;

// The opcodes the machine itself places or looks for.
inline constexpr std::uint8_t OPCODE_INT = 0xCD;   // int imm8
inline constexpr std::uint8_t OPCODE_IRET = 0xCF;  // iretd, in a 32-bit segment
inline constexpr std::uint8_t OPCODE_HLT = 0xF4;

// The vector of a 32-bit Linux system call by int.
inline constexpr std::uint8_t LINUX_SYSCALL_VECTOR = 0x80;

}  // namespace sim::x86
