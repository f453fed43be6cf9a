// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/linux/insn_forms.h"

namespace sim {

namespace {

// What follows an opcode, beside its prefixes.
enum Imm : unsigned {
    kNone = 0,
    kImm8 = 1,    // a byte
    kImm16 = 2,   // a word
    kImmZ = 3,    // a word with the operand-size prefix, else a double word
    kImm16_8 = 4, // a word and a byte (enter)
};

struct Cursor {
    const std::uint8_t *code;
    std::size_t size, at = 0;
    bool ok = true;
    std::uint8_t next()
    {
        if (at >= size) {
            ok = false;
            return 0;
        }
        return code[at++];
    }
    void skip(std::size_t n)
    {
        if (size - at < n) {
            ok = false;
            at = size;
        } else {
            at += n;
        }
    }
};

// The ModRM byte and what it brings (SIB, displacement), 32-bit addressing.
struct ModRM {
    unsigned mod = 0, reg = 0, rm = 0;
    bool memory() const { return mod != 3; }
};
ModRM modrm(Cursor &c)
{
    std::uint8_t b = c.next();
    ModRM m{unsigned(b >> 6), unsigned((b >> 3) & 7), unsigned(b & 7)};
    if (m.mod == 3)
        return m;
    unsigned base = m.rm;
    if (m.rm == 4)
        base = c.next() & 7;
    if (m.mod == 1)
        c.skip(1);
    else if (m.mod == 2 || (m.mod == 0 && (m.rm == 5 || (m.rm == 4 && base == 5))))
        c.skip(4);
    return m;
}

void immediate(Cursor &c, unsigned imm, bool opsize16)
{
    switch (imm) {
    case kImm8: c.skip(1); break;
    case kImm16: c.skip(2); break;
    case kImmZ: c.skip(opsize16 ? 2 : 4); break;
    case kImm16_8: c.skip(3); break;
    default: break;
    }
}

// The arithmetic group's opcodes 00 to 3F: xx0-xx3 with ModRM, xx4 with a
// byte, xx5 with a word or double word; xx6, xx7 segment pushes and pops,
// prefixes and decimal adjustments.
bool alu(std::uint8_t op) { return op < 0x40 && (op & 7) < 6; }

// The instruction that starts at `code`, in 32-bit protected mode or, with
// `long_mode`, in 64-bit mode. The two differ where 64-bit mode takes a
// byte for a REX prefix (40 to 4F), drops an instruction (pusha, popa,
// arpl, which becomes movsxd), widens one's operand (mov r64, imm64 and
// the absolute moves A0 to A3, whose address is 8 bytes), ignores the ES,
// CS, SS and DS prefixes, and adds the FS or GS base with no limit to
// check; ModRM and SIB take the same bytes in both.
InstructionForm decode(const std::uint8_t *code, std::size_t size, const Segments &segments, bool long_mode)
{
    Cursor c{code, size};
    bool opsize16 = false, lock = false, cs_prefix = false;
    std::uint8_t op = 0, rex = 0, rep = 0;  // rep: F2 or F3, the last given
    bool runs = true;
    // Prefixes; a REX prefix counts only right before the opcode.
    for (unsigned n = 0;; n++) {
        op = c.next();
        if (!c.ok || n == 14)
            return {};
        if (rex != 0 && (op == 0x66 || op == 0xF0 || op == 0xF2 || op == 0xF3 || op == 0x26 || op == 0x2E ||
                         op == 0x36 || op == 0x3E || op == 0x64 || op == 0x65 || op == 0x67 || (op >> 4) == 4))
            runs = false;  // a REX prefix that a later prefix voids
        if (long_mode && (op >> 4) == 4)
            rex = op;
        else if (op == 0x66)
            opsize16 = true;
        else if (op == 0xF0)
            lock = true;
        else if (op == 0xF2 || op == 0xF3)
            rep = op;
        else if (op == 0x26 || op == 0x36 || op == 0x3E)
            continue;
        else if (op == 0x2E)
            cs_prefix = !long_mode;
        else if (op == 0x64)
            runs = runs && segments.fs_flat;
        else if (op == 0x65)
            runs = runs && segments.gs_flat;
        else if (op == 0x67)
            runs = false;  // another address size: decoded below as the mode's own, so refused
        else
            break;
    }
    const bool rex_w = rex & 8;
    // An in or out with a prefix is a form the traced run does not take
    // (port_instruction.h): it runs only bare.
    const bool bare = c.at == 1;
    // The operand is a word with the operand-size prefix, unless REX.W
    // makes it a quad word.
    const bool word = opsize16 && !rex_w;
    bool lockable = false;  // a form that lock may prefix
    bool string = false;    // a string form that rep may prefix
    bool transfer = false;  // a near jump, call or return: no operand-size prefix
    bool jcc = false;       // a conditional jump, which a CS prefix may hint
    std::uint8_t rep_op = op;

    if (alu(op)) {
        unsigned kind = op & 7;
        if (kind < 4) {
            ModRM m = modrm(c);
            lockable = kind < 2 && (op >> 3) != 7 && m.memory();
        } else {
            immediate(c, kind == 4 ? kImm8 : kImmZ, word);
        }
    } else if (op >= 0x40 && op <= 0x5F) {
        // inc, dec, push, pop of a register
    } else if (op == 0x60 || op == 0x61) {
        runs = runs && !opsize16 && !long_mode;  // pushad, popad
    } else if (op == 0x63 && long_mode) {
        // movsxd (arpl outside 64-bit mode); not its word form, whose
        // memory operand the emulator reads as a double word
        modrm(c);
        runs = runs && !word;
    } else if (op == 0x68 || op == 0x6A) {
        immediate(c, op == 0x68 ? kImmZ : kImm8, word);
    } else if (op == 0x69 || op == 0x6B) {
        modrm(c);
        immediate(c, op == 0x69 ? kImmZ : kImm8, word);
    } else if (op >= 0x70 && op <= 0x7F) {
        c.skip(1);
        transfer = jcc = true;
    } else if (op == 0x80 || op == 0x81 || op == 0x83) {
        ModRM m = modrm(c);
        immediate(c, op == 0x81 ? kImmZ : kImm8, word);
        lockable = m.reg != 7 && m.memory();
    } else if (op >= 0x84 && op <= 0x8B) {
        ModRM m = modrm(c);
        lockable = (op == 0x86 || op == 0x87) && m.memory();
    } else if (op == 0x8C) {
        modrm(c);  // a segment register read
    } else if (op == 0x8D) {
        runs = runs && modrm(c).memory();  // lea
    } else if (op == 0x8F) {
        runs = runs && modrm(c).reg == 0;  // pop r/m
    } else if (op >= 0x90 && op <= 0x99) {
        // xchg with eax, nop, pause (F3 90), cbw/cwde, cwd/cdq
        if (op == 0x90 && rep)
            rep_op = 0xA4;  // pause: a rep that is no repeat
    } else if (op == 0x9E || op == 0x9F) {
        // sahf, lahf; not pushf, which would show the machine's I/O
        // privilege level, not the process's (machine.h)
    } else if (op >= 0xA0 && op <= 0xA3) {
        c.skip(long_mode ? 8 : 4);  // mov to and from an absolute address
    } else if ((op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF)) {
        string = true;
    } else if (op == 0xA8 || op == 0xA9) {
        immediate(c, op == 0xA8 ? kImm8 : kImmZ, word);
    } else if (op >= 0xB0 && op <= 0xBF) {
        if (op >= 0xB8 && rex_w)
            c.skip(8);  // mov r64, imm64
        else
            immediate(c, op < 0xB8 ? kImm8 : kImmZ, word);
    } else if (op == 0xC0 || op == 0xC1 || (op >= 0xD0 && op <= 0xD3)) {
        ModRM m = modrm(c);
        if (op < 0xD0)
            c.skip(1);
        runs = runs && m.reg != 6;
    } else if (op == 0xC2 || op == 0xC3) {
        if (op == 0xC2)
            c.skip(2);
        transfer = true;
    } else if (op == 0xC6 || op == 0xC7) {
        ModRM m = modrm(c);
        immediate(c, op == 0xC6 ? kImm8 : kImmZ, word);
        runs = runs && m.reg == 0;
    } else if (op == 0xC9) {
        runs = runs && !opsize16;  // leave
    } else if (op == 0xCD) {
        runs = runs && c.next() == 0x80;  // int 0x80, the system call
    } else if (op == 0xD7 || op == 0xF5 || op == 0xF8 || op == 0xF9 || op == 0xFC || op == 0xFD) {
        // xlat, cmc, clc, stc, cld, std
    } else if (op >= 0xE0 && op <= 0xE3) {
        c.skip(1);
        transfer = true;  // loop, loopz, loopnz, jecxz
    } else if (op == 0xE4 || op == 0xE6) {
        c.skip(1);
        runs = runs && bare;  // in al, imm8 and out imm8, al
    } else if (op == 0xEC || op == 0xEE) {
        runs = runs && bare;  // in al, dx and out dx, al
    } else if (op == 0xE8 || op == 0xE9) {
        c.skip(4);
        transfer = true;
    } else if (op == 0xEB) {
        c.skip(1);
        transfer = true;
    } else if (op == 0xF6 || op == 0xF7) {
        ModRM m = modrm(c);
        if (m.reg == 0)
            immediate(c, op == 0xF6 ? kImm8 : kImmZ, word);
        runs = runs && m.reg != 1;
        lockable = (m.reg == 2 || m.reg == 3) && m.memory();
    } else if (op == 0xFE) {
        ModRM m = modrm(c);
        runs = runs && m.reg <= 1;
        lockable = m.memory();
    } else if (op == 0xFF) {
        ModRM m = modrm(c);
        // inc, dec, call near, jmp near, push; not the far forms
        runs = runs && (m.reg <= 2 || m.reg == 4 || m.reg == 6);
        lockable = m.reg <= 1 && m.memory();
        transfer = m.reg == 2 || m.reg == 4;
    } else if (op == 0x0F) {
        std::uint8_t op2 = c.next();
        rep_op = 0;  // no rep before a two-byte opcode: F3 0F BC is tzcnt
        if (op2 >= 0x80 && op2 <= 0x8F) {
            c.skip(4);
            transfer = true;
            jcc = true;
        } else if ((op2 >= 0x90 && op2 <= 0x9F) || (op2 >= 0x40 && op2 <= 0x4F)) {
            modrm(c);  // setcc, cmovcc
        } else if (op2 == 0xA3 || op2 == 0xAB || op2 == 0xB3 || op2 == 0xBB) {
            ModRM m = modrm(c);  // bt, bts, btr, btc
            lockable = op2 != 0xA3 && m.memory();
        } else if (op2 == 0xBA) {
            ModRM m = modrm(c);
            c.skip(1);
            runs = runs && m.reg >= 4;
            lockable = m.reg >= 5 && m.memory();
        } else if (op2 == 0xA4 || op2 == 0xAC) {
            modrm(c);  // shld, shrd by an immediate
            c.skip(1);
        } else if (op2 == 0xA5 || op2 == 0xAD || op2 == 0xAF || op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE ||
                   op2 == 0xBF || op2 == 0xBC || op2 == 0xBD) {
            modrm(c);  // shld, shrd by CL, imul, movzx, movsx, bsf, bsr
        } else if (op2 == 0xB0 || op2 == 0xB1 || op2 == 0xC0 || op2 == 0xC1) {
            lockable = modrm(c).memory();  // cmpxchg, xadd
        } else if (op2 >= 0xC8 && op2 <= 0xCF) {
            runs = runs && !opsize16;  // bswap
        } else if (op2 == 0x1E) {
            // endbr64 and endbr32 (F3 0F 1E FA and FB), no-ops with the
            // user's branch tracking off, as Linux leaves it
            std::uint8_t m = c.next();
            runs = runs && rep == 0xF3 && (m == 0xFA || m == 0xFB);
            rep_op = 0xA4;
        } else if (op2 == 0x1F) {
            runs = runs && modrm(c).reg == 0;  // nop r/m
        } else if (op2 == 0x18) {
            ModRM m = modrm(c);  // the prefetch hints
            runs = runs && m.memory() && m.reg <= 3;
        } else {
            return {c.ok ? unsigned(c.at) : 0, false};
        }
    } else {
        runs = false;
    }
    if (!c.ok)
        return {};
    if (lock && !lockable)
        runs = false;
    if (rep && !(rep_op == 0xA4 || string))
        runs = false;
    if (opsize16 && transfer)
        runs = false;
    if (cs_prefix && !jcc)
        runs = false;
    return {unsigned(c.at), runs};
}

}  // namespace

InstructionForm decode_form32(const std::uint8_t *code, std::size_t size, const Segments &segments)
{
    return decode(code, size, segments, false);
}

InstructionForm decode_form64(const std::uint8_t *code, std::size_t size)
{
    return decode(code, size, Segments{true, true}, true);
}

}  // namespace sim
