// SPDX-License-Identifier: GPL-2.0-or-later
// The x86 instructions that stop a process that holds no I/O permission,
// told apart in this one place for the traced run and for the emulated
// stretches: the byte-wide in and out that the unit model answers, and the
// forms that v64sim does not take.
#pragma once

#include <errno.h>
#include <sys/ptrace.h>
#include <sys/types.h>

#include <cstdint>

namespace sim {

struct PortInstruction {
    enum class Kind {
        Other,    // none of them: a fault of the program's own
        Byte,     // in al or out al, by DX or by an immediate port: answered
        Refused,  // a word or string form, a prefix (66, F3, a segment's), cli, sti or hlt
    };
    Kind kind = Kind::Other;
    bool in = false;         // a Byte form that reads the port
    bool immediate = false;  // a Byte form whose port is the byte after the opcode, else DX
    unsigned length = 0;     // a Byte form's length in bytes

    // The port a Byte form addresses, `next` being the byte after its opcode.
    std::uint32_t port(std::uint8_t next, std::uint64_t rdx) const
    {
        return immediate ? next : std::uint32_t(rdx & 0xFFFF);
    }
};

// The instruction that starts with `opcode`.
constexpr PortInstruction decode_port_instruction(std::uint8_t opcode)
{
    using K = PortInstruction::Kind;
    switch (opcode) {
    case 0xEC: return {K::Byte, true, false, 1};   // in al, dx
    case 0xEE: return {K::Byte, false, false, 1};  // out dx, al
    case 0xE4: return {K::Byte, true, true, 2};    // in al, imm8
    case 0xE6: return {K::Byte, false, true, 2};   // out imm8, al
    case 0xE5: case 0xE7: case 0xED: case 0xEF:    // in and out of a word or double word
    case 0x6C: case 0x6D: case 0x6E: case 0x6F:    // ins and outs
    case 0x66: case 0xF3:                          // operand size and rep: a wider or repeated form
    case 0xFA: case 0xFB: case 0xF4:               // cli, sti, hlt
        return {K::Refused};
    default:
        return {};
    }
}

// How many bytes of a trapped instruction are read to tell it: a segment
// prefix, the opcode and an immediate port.
inline constexpr unsigned kPortInstructionBytes = 3;

// The instruction whose first `n` bytes are `code`: a segment prefix before
// an in or out is one of the forms v64sim does not take.
constexpr PortInstruction decode_port_instruction(const std::uint8_t *code, unsigned n)
{
    if (n == 0)
        return {};
    switch (code[0]) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
        if (n >= 2 && decode_port_instruction(code[1]).kind != PortInstruction::Kind::Other &&
            code[1] != 0x66 && code[1] != 0xF3 && code[1] != 0xFA && code[1] != 0xFB && code[1] != 0xF4)
            return {PortInstruction::Kind::Refused};
        return {};
    default: {
        PortInstruction insn = decode_port_instruction(code[0]);
        return insn.kind == PortInstruction::Kind::Byte && insn.length > n ? PortInstruction{} : insn;
    }
    }
}

// Reads up to `n` bytes of the stopped process `pid`'s code from `addr`,
// a whole aligned word at a time, so that none past the page that holds
// the last byte is read: how many could be read.
inline unsigned peek_code(pid_t pid, std::uint64_t addr, std::uint8_t *code, unsigned n)
{
    unsigned got = 0;
    while (got < n) {
        std::uint64_t at = addr + got, word_at = at & ~std::uint64_t(sizeof(long) - 1);
        errno = 0;
        long word = ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void *>(std::uintptr_t(word_at)), nullptr);
        if (errno != 0)
            break;
        for (; at < word_at + sizeof(long) && got < n; at++)
            code[got++] = std::uint8_t(std::uint64_t(word) >> (8 * (at - word_at)));
    }
    return got;
}

// The instruction at `addr` of the stopped process `pid`, told from its
// first bytes, which are left in `code`: Other when none can be read.
inline PortInstruction read_port_instruction(pid_t pid, std::uint64_t addr,
                                             std::uint8_t (&code)[kPortInstructionBytes])
{
    return decode_port_instruction(code, peek_code(pid, addr, code, kPortInstructionBytes));
}

}  // namespace sim
