// SPDX-License-Identifier: GPL-2.0-or-later
// The machine for a 64-bit Linux process: a long-mode processor with the
// descriptor table and privilege levels that the process's code sees under
// its kernel, as far as that code can tell.
//
// The program runs at privilege level 3 and I/O privilege level 3, with the
// machine's own tables out of its reach, as in the 32-bit machine
// (machine.h). Its code and stack segments keep the kernel's selectors;
// its thread-local storage is the FS base (and the GS base) the kernel
// holds for it. A stretch runs up to the `syscall` instruction
// (fast_run.cpp), and the process makes its system call natively.
#include "sim/linux/machine.h"

#include <cstring>
#include <utility>

#include "sim/linux/machine_parts.h"
#include "sim/x86.h"

namespace sim {

namespace {

using namespace x86;

// The emulator's own tables sit on a page of the last 8 KiB of the address
// space, in the kernel's half, which no process can map: the descriptor
// table, and the stub that enters the program's privilege level with the
// frame it enters from.
constexpr std::uint64_t kTables = 0xFFFFFFFFFFFFE000ull;
constexpr std::uint64_t kGdt = kTables;            // kGdtEntries descriptors
constexpr std::uint64_t kStub = kTables + 0x800;   // iretq; hlt
constexpr std::uint64_t kFrame = kTables + 0xF00;  // what the iretq takes
constexpr unsigned kGdtEntries = 16;
constexpr unsigned kDescriptorSize = 8;

// The descriptor table's entries: the emulator's own at privilege level 0,
// then the kernel's user segments at the program's privilege level 3.
constexpr unsigned kKernelLevel = 0, kUserLevel = 3;
constexpr std::uint16_t kKernelCode = selector(1, kKernelLevel), kKernelData = selector(2, kKernelLevel);
constexpr std::uint16_t kUserData = selector(5, kUserLevel);  // the kernel's __USER_DS
constexpr std::uint16_t kUserCode = selector(6, kUserLevel);  // and __USER_CS
constexpr std::uint32_t kDescLong = 1u << 21;  // L: a 64-bit code segment
constexpr std::uint8_t kRexW = 0x48;  // before OPCODE_IRET: iretq

// The flags the program itself can change and see; with the alignment
// check set, the program runs traced.
constexpr std::uint32_t kUserFlags =
    EFLAGS_CF | EFLAGS_PF | EFLAGS_AF | EFLAGS_ZF | EFLAGS_SF | EFLAGS_DF | EFLAGS_OF | EFLAGS_ID;
constexpr std::uint32_t kEntryFlags = EFLAGS_IF | EFLAGS_FIXED | EFLAGS_IOPL;

// A code or data segment's descriptor in long mode: base and limit are not
// used, only the type, the privilege level and, for code, the L bit.
std::uint64_t segment(bool code, unsigned dpl)
{
    std::uint32_t type = code ? DESC_CS | DESC_R | DESC_A | kDescLong : DESC_W | DESC_A;
    return std::uint64_t(type | DESC_S | dpl << DESC_DPL_SHIFT | DESC_P) << 32;
}

// Whether `sel` is one of the program's own data selectors: none, or the
// kernel's user data segment.
bool user_selector(std::uint64_t sel) { return sel == 0 || sel == kUserData; }

// The registers carried into the emulator as they are, and back.
const std::pair<int, RegField> kGeneral[] = {
    {UC_X86_REG_RAX, &user_regs_struct::rax}, {UC_X86_REG_RBX, &user_regs_struct::rbx},
    {UC_X86_REG_RCX, &user_regs_struct::rcx}, {UC_X86_REG_RDX, &user_regs_struct::rdx},
    {UC_X86_REG_RSI, &user_regs_struct::rsi}, {UC_X86_REG_RDI, &user_regs_struct::rdi},
    {UC_X86_REG_RBP, &user_regs_struct::rbp}, {UC_X86_REG_R8, &user_regs_struct::r8},
    {UC_X86_REG_R9, &user_regs_struct::r9},   {UC_X86_REG_R10, &user_regs_struct::r10},
    {UC_X86_REG_R11, &user_regs_struct::r11}, {UC_X86_REG_R12, &user_regs_struct::r12},
    {UC_X86_REG_R13, &user_regs_struct::r13}, {UC_X86_REG_R14, &user_regs_struct::r14},
    {UC_X86_REG_R15, &user_regs_struct::r15}};
// The bases of FS and GS, which hold the thread's own, set after the data
// segments' selectors (kDataSegments).
const std::pair<int, RegField> kBases[] = {
    {UC_X86_REG_FS_BASE, &user_regs_struct::fs_base}, {UC_X86_REG_GS_BASE, &user_regs_struct::gs_base}};
const std::pair<int, RegField> kEntered[] = {
    {UC_X86_REG_RSP, &user_regs_struct::rsp}, {UC_X86_REG_SS, &user_regs_struct::ss},
    {UC_X86_REG_CS, &user_regs_struct::cs}};

class Machine64 final : public TablesMachine {
public:
    explicit Machine64(uc_engine *uc) : TablesMachine(uc, kTables) {}

    bool set_up();

    // The user half of the 48-bit address space.
    std::uint64_t address_space() const override { return std::uint64_t(1) << 47; }
    unsigned xmm_registers() const override { return 16; }
    bool can_run(const user_regs_struct &regs) const override;
    std::optional<TakeBack> load(pid_t pid, const user_regs_struct &regs) override;
    uc_err run() override { return uc_emu_start(uc_, kStub, kStub + 2, 0, 0); }
    InstructionForm form(const std::uint8_t *code, std::size_t size) const override
    {
        return decode_form64(code, size);
    }
    std::uint64_t pc() override { return reg(UC_X86_REG_RIP); }
    std::optional<std::uint64_t> system_call(std::uint32_t intno) override;
    bool alignment_checked() override { return reg(UC_X86_REG_RFLAGS) & EFLAGS_AC; }
    user_regs_struct carried(const user_regs_struct &regs, std::uint64_t resume) override;

private:
    std::uint64_t reg(int r) { return read<std::uint64_t>(r); }
};

bool Machine64::set_up()
{
    if (!map_tables())
        return false;

    std::uint64_t gdt[kGdtEntries] = {};
    gdt[kKernelCode >> SEL_INDEX_SHIFT] = segment(true, kKernelLevel);
    gdt[kKernelData >> SEL_INDEX_SHIFT] = segment(false, kKernelLevel);
    gdt[kUserData >> SEL_INDEX_SHIFT] = segment(false, kUserLevel);
    gdt[kUserCode >> SEL_INDEX_SHIFT] = segment(true, kUserLevel);
    std::memcpy(table(kGdt), gdt, sizeof gdt);
    const std::uint8_t stub[3] = {kRexW, OPCODE_IRET, OPCODE_HLT};
    std::memcpy(table(kStub), stub, sizeof stub);

    uc_x86_mmr gdtr = {0, kGdt, kGdtEntries * kDescriptorSize - 1, 0};
    return set(UC_X86_REG_GDTR, gdtr) && set(UC_X86_REG_SS, std::uint64_t(kKernelData)) && set(UC_X86_REG_CS, std::uint64_t(kKernelCode)) &&
           save_kernel();
}

bool Machine64::can_run(const user_regs_struct &regs) const
{
    return regs.cs == kUserCode && regs.ss == kUserData && user_selector(regs.ds) && user_selector(regs.es) &&
           user_selector(regs.fs) && user_selector(regs.gs) && !(regs.eflags & (EFLAGS_TF | EFLAGS_AC));
}

std::optional<TakeBack> Machine64::load(pid_t pid, const user_regs_struct &regs)
{
    if (auto why = load_registers<std::uint64_t>(pid, regs, kGeneral); why || calls_.failed())
        return why;
    // A selector's load sets its base: the thread's own bases after them.
    for (auto [r, field] : kBases)
        set(r, std::uint64_t(regs.*field));
    // iretq into the program at its privilege level, its stack and flags.
    std::uint64_t frame[5] = {regs.rip, kUserCode, (regs.eflags & kUserFlags) | kEntryFlags, regs.rsp, regs.ss};
    std::memcpy(table(kFrame), frame, sizeof frame);
    set(UC_X86_REG_RSP, kFrame);
    return std::nullopt;
}

// int 0x80 from a 64-bit program is a system call (of the 32-bit kind);
// every other interrupt or exception is the processor's to deliver
// natively.
std::optional<std::uint64_t> Machine64::system_call(std::uint32_t intno)
{
    return int80_before(*this, intno, reg(UC_X86_REG_RIP));
}

user_regs_struct Machine64::carried(const user_regs_struct &regs, std::uint64_t resume)
{
    return carried_registers(regs, resume, reg(UC_X86_REG_RFLAGS), kUserFlags, [this](int r) { return reg(r); },
                             kGeneral, kDataSegments, kBases, kEntered);
}

}  // namespace

std::unique_ptr<Machine> open_machine64(std::string &error)
{
    return open_machine<Machine64>(UC_MODE_64, error);
}

}  // namespace sim
