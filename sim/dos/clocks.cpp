// SPDX-License-Identifier: GPL-2.0-or-later
// The clock table: Intel's published per-instruction timings for real
// mode, as printed in the iAPX 86/88 User's Manual (8086), the 80186 data
// sheet and the 80386 Programmer's Reference Manual, in the collected form
// of the "Intel 8086 family" instruction tables (INTEL.DOC, HelpPC).
//
// The figures are best cases with a full prefetch queue and no wait
// states. Where the book gives a range (multiply, divide) the middle is
// taken; a shift by CL is taken as a shift by one; the 386's "+m" after a
// transfer of control (the components of the next instruction) is taken as
// 2; a word at an odd address costs nothing extra. The 8086 adds the
// effective-address time (5 to 12 clocks, 2 more with a segment override)
// to each memory form, as its table says; the 80186 and the 386 include it.
// Instructions that the 8086 lacks are not in the table: they show as
// unknown.
#include "sim/dos/clocks.h"

namespace sim {

namespace {

// Clocks on the 8086, the 80186 and the 386.
struct C {
    double i86, i186, i386;
};

// A ModR/M instruction: its register form and its memory form (the 8086's
// figure before the effective address).
struct Forms {
    C reg, mem;
};

Clocks clocks(C c) { return {c.i86, c.i186, c.i386}; }

// The 8086's effective-address time of the memory operand that `modrm`
// names; 0 for a register operand.
double ea_8086(std::uint8_t modrm)
{
    unsigned mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3)
        return 0;
    if (mod == 0 && rm == 6)
        return 6;  // a displacement alone
    static const double base_index[8] = {7, 8, 8, 7, 5, 5, 5, 5};  // no displacement
    static const double with_disp[8] = {11, 12, 12, 11, 9, 9, 9, 9};
    return mod == 0 ? base_index[rm] : with_disp[rm];
}

class Decoder {
public:
    explicit Decoder(const std::uint8_t *code) : code_(code)
    {
        for (;; at_++) {
            std::uint8_t b = code_[at_];
            if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E)
                segment_ = true;
            else if (b == 0xF2 || b == 0xF3)
                rep_ = true;
            else if (b != 0xF0)  // lock costs nothing here
                break;
            if (at_ + 1 >= x86::MAX_INSTRUCTION_LENGTH)
                break;
        }
        op_ = code_[at_];
    }

    std::uint8_t op() const { return op_; }
    std::uint8_t modrm() const { return code_[at_ + 1]; }
    unsigned reg_field() const { return (modrm() >> 3) & 7; }
    bool memory() const { return (modrm() >> 6) != 3; }
    bool rep() const { return rep_; }

    // The timing of a ModR/M instruction with these forms.
    Timing with(const Forms &f) const
    {
        Timing t;
        t.known = true;
        if (!memory()) {
            t.run = clocks(f.reg);
        } else {
            t.run = clocks(f.mem);
            t.run[0] += ea_8086(modrm()) + (segment_ ? 2 : 0);
        }
        return t;
    }

private:
    const std::uint8_t *code_;
    std::size_t at_ = 0;
    bool segment_ = false, rep_ = false;
    std::uint8_t op_ = 0;
};

Timing plain(C c)
{
    Timing t;
    t.known = true;
    t.run = clocks(c);
    return t;
}

// A conditional transfer: its clocks when it falls through, and when taken.
Timing branch(C not_taken, C taken)
{
    Timing t = plain(not_taken);
    t.transfer = {taken.i86 - not_taken.i86, taken.i186 - not_taken.i186, taken.i386 - not_taken.i386};
    return t;
}

// A string instruction: once, or repeated (each repetition shows as a run
// that passes control back to itself; the start-up is paid once).
Timing string_op(const Decoder &d, C once, C start, C each)
{
    if (!d.rep())
        return plain(once);
    Timing t = plain({start.i86 + each.i86, start.i186 + each.i186, start.i386 + each.i386});
    t.transfer = {-start.i86, -start.i186, -start.i386};
    return t;
}

// Multiply and divide (F6/F7 /4 to /7), byte or word.
Timing muldiv(const Decoder &d, bool word)
{
    static const C byte_form[4] = {{74, 27, 12}, {89, 27, 12}, {85, 29, 14}, {107, 48, 19}};
    static const C word_form[4] = {{126, 36, 17}, {141, 36, 17}, {153, 38, 22}, {175, 57, 27}};
    C r = (word ? word_form : byte_form)[d.reg_field() - 4];
    return d.with({r, {r.i86 + 6, r.i186 + 6, r.i386 + 3}});
}

}  // namespace

Timing timing(const std::uint8_t *code)
{
    Decoder d(code);
    std::uint8_t op = d.op();
    if (op < 0x40) {
        unsigned kind = op & 7;
        bool compare = (op >> 3) == 7;
        switch (kind) {
        case 0: case 1:  // r/m, reg
            return d.with({{3, 3, 2}, compare ? C{9, 10, 5} : C{16, 10, 7}});
        case 2: case 3:  // reg, r/m
            return d.with({{3, 3, 2}, {9, 10, 6}});
        case 4: case 5:  // accumulator, immediate
            return plain({4, 3, 2});
        default:
            break;
        }
        switch (op) {
        case 0x06: case 0x0E: case 0x16: case 0x1E: return plain({10, 9, 2});  // push sreg
        case 0x07: case 0x17: case 0x1F: return plain({8, 8, 7});              // pop sreg
        case 0x27: case 0x2F: return plain({4, 4, 4});                          // daa, das
        case 0x37: case 0x3F: return plain({8, 8, 4});                          // aaa, aas
        default: return {};
        }
    }
    if (op < 0x50)
        return plain({2, 3, 2});  // inc, dec reg16
    if (op < 0x58)
        return plain({11, 10, 2});  // push reg16
    if (op < 0x60)
        return plain({8, 10, 4});  // pop reg16
    if (op >= 0x70 && op < 0x80)
        return branch({4, 4, 3}, {16, 13, 9});  // jcc
    if (op >= 0x91 && op < 0x98)
        return plain({3, 3, 3});  // xchg ax, reg16
    if (op >= 0xB0 && op < 0xB8)
        return plain({4, 3, 2});  // mov reg8, imm
    if (op >= 0xB8 && op < 0xC0)
        return plain({4, 4, 2});  // mov reg16, imm
    if (op >= 0xF8 && op < 0xFE)
        return plain({2, 2, 2});  // clc, stc, cli, sti, cld, std
    switch (op) {
    case 0x80: case 0x81: case 0x82: case 0x83:  // arithmetic with an immediate
        return d.with({{4, 4, 2}, d.reg_field() == 7 ? C{10, 10, 5} : C{17, 16, 7}});
    case 0x84: case 0x85: return d.with({{3, 3, 2}, {9, 10, 5}});    // test
    case 0x86: case 0x87: return d.with({{4, 4, 3}, {17, 17, 5}});   // xchg
    case 0x88: case 0x89: return d.with({{2, 2, 2}, {9, 12, 2}});    // mov r/m, reg
    case 0x8A: case 0x8B: return d.with({{2, 2, 2}, {8, 9, 4}});     // mov reg, r/m
    case 0x8C: return d.with({{2, 2, 2}, {9, 11, 2}});               // mov r/m, sreg
    case 0x8D: return d.with({{2, 6, 2}, {2, 6, 2}});                // lea
    case 0x8E: return d.with({{2, 2, 2}, {8, 9, 5}});                // mov sreg, r/m
    case 0x8F: return d.with({{8, 10, 4}, {17, 20, 5}});             // pop r/m
    case 0x90: return plain({3, 3, 3});                               // nop
    case 0x98: return plain({2, 2, 3});                               // cbw
    case 0x99: return plain({5, 4, 2});                               // cwd
    case 0x9A: return plain({28, 23, 19});                            // call far
    case 0x9C: return plain({10, 9, 4});                              // pushf
    case 0x9D: return plain({8, 8, 5});                               // popf
    case 0x9E: return plain({4, 3, 3});                               // sahf
    case 0x9F: return plain({4, 2, 2});                               // lahf
    case 0xA0: case 0xA1: return plain({10, 8, 4});                   // mov acc, mem
    case 0xA2: case 0xA3: return plain({10, 9, 2});                   // mov mem, acc
    case 0xA4: case 0xA5: return string_op(d, {18, 9, 7}, {9, 8, 7}, {17, 8, 4});      // movs
    case 0xA6: case 0xA7: return string_op(d, {22, 22, 10}, {9, 5, 5}, {22, 22, 9});   // cmps
    case 0xA8: case 0xA9: return plain({4, 4, 2});                                      // test acc, imm
    case 0xAA: case 0xAB: return string_op(d, {11, 10, 4}, {9, 6, 5}, {10, 9, 5});     // stos
    case 0xAC: case 0xAD: return string_op(d, {12, 10, 5}, {9, 6, 5}, {13, 11, 6});    // lods
    case 0xAE: case 0xAF: return string_op(d, {15, 15, 7}, {9, 5, 5}, {15, 15, 8});    // scas
    case 0xC2: return plain({12, 18, 12});                            // ret near, imm
    case 0xC3: return plain({8, 16, 12});                             // ret near
    case 0xC4: case 0xC5: return d.with({{16, 18, 7}, {16, 18, 7}});  // les, lds
    case 0xC6: case 0xC7: return d.with({{4, 4, 2}, {10, 13, 2}});    // mov r/m, imm
    case 0xCA: return plain({17, 25, 20});                            // ret far, imm
    case 0xCB: return plain({18, 22, 20});                            // ret far
    case 0xCC: return plain({52, 45, 33});                            // int 3
    case 0xCD: return plain({51, 47, 37});                            // int n
    case 0xCF: return plain({24, 28, 22});                            // iret
    case 0xD0: case 0xD1: return d.with({{2, 2, 3}, {15, 15, 7}});    // shift by 1
    case 0xD2: case 0xD3: return d.with({{12, 6, 3}, {24, 18, 7}});   // shift by CL
    case 0xD4: return plain({83, 19, 17});                            // aam
    case 0xD5: return plain({60, 15, 19});                            // aad
    case 0xD7: return plain({11, 11, 5});                             // xlat
    case 0xE0: return branch({5, 6, 11}, {19, 16, 13});               // loopnz
    case 0xE1: return branch({6, 6, 11}, {18, 16, 13});               // loopz
    case 0xE2: return branch({5, 6, 11}, {17, 16, 13});               // loop
    case 0xE3: return branch({6, 5, 5}, {18, 16, 11});                // jcxz
    case 0xE4: case 0xE5: return plain({10, 10, 12});                 // in acc, imm8
    case 0xE6: case 0xE7: return plain({10, 9, 10});                  // out imm8, acc
    case 0xE8: return plain({19, 15, 9});                             // call near
    case 0xE9: case 0xEB: return plain({15, 14, 9});                  // jmp near, short
    case 0xEA: return plain({15, 14, 14});                            // jmp far
    case 0xEC: case 0xED: return plain({8, 8, 13});                   // in acc, dx
    case 0xEE: case 0xEF: return plain({8, 7, 11});                   // out dx, acc
    case 0xF4: return plain({2, 2, 5});                               // hlt
    case 0xF5: return plain({2, 2, 2});                               // cmc
    case 0xF6: case 0xF7:
        switch (d.reg_field()) {
        case 0: return d.with({{5, 4, 2}, {11, 10, 5}});   // test r/m, imm
        case 1: return {};
        case 2: case 3: return d.with({{3, 3, 2}, {16, 16, 6}});  // not, neg
        default: return muldiv(d, op == 0xF7);
        }
    case 0xFE: case 0xFF:
        switch (d.reg_field()) {
        case 0: case 1: return d.with({{3, 3, 2}, {15, 15, 6}});  // inc, dec
        default: break;
        }
        if (op == 0xFE)
            return {};
        switch (d.reg_field()) {
        case 2: return d.with({{16, 13, 9}, {21, 19, 12}});   // call near r/m
        case 3: return d.memory() ? d.with({{0, 0, 0}, {37, 38, 24}}) : Timing{};  // call far m
        case 4: return d.with({{11, 11, 9}, {18, 17, 12}});   // jmp near r/m
        case 5: return d.memory() ? d.with({{0, 0, 0}, {24, 26, 19}}) : Timing{};  // jmp far m
        case 6: return d.with({{11, 10, 2}, {16, 16, 5}});    // push r/m
        default: return {};
        }
    default:
        return {};
    }
}

}  // namespace sim
