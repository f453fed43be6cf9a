// SPDX-License-Identifier: GPL-2.0-or-later
// The x86 instructions that stop a process that holds no I/O permission,
// told apart in this one place for the traced run and for the emulated
// stretches: the byte-wide in and out that the unit model answers, and the
// forms that v64sim does not take.
#pragma once

#include <cstdint>

namespace sim {

struct PortInstruction {
    enum class Kind {
        Other,    // none of them: a fault of the program's own
        Byte,     // in al or out al, by DX or by an immediate port: answered
        Refused,  // a word or string form, a prefix (66, F3), cli, sti or hlt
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

}  // namespace sim
