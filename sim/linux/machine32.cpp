// SPDX-License-Identifier: GPL-2.0-or-later
// The machine for a 32-bit Linux process: a protected-mode processor with
// the descriptor table and privilege levels that the process's code sees
// under its kernel, as far as that code can tell.
//
// The program runs at privilege level 3 and I/O privilege level 3, with the
// machine's own tables out of its reach, as in the 64-bit machine
// (machine.h). Its user code and data segments and its thread-local
// storage entries keep the kernel's selectors, so the program sees its own.
#include "sim/linux/machine.h"

#include <asm/ldt.h>
#include <sys/ptrace.h>

#include <cstring>
#include <utility>

#include "sim/linux/machine_parts.h"
#include "sim/x86.h"

namespace sim {

namespace {

using namespace x86;

// The emulator's own tables sit on a page of the last 8 KiB of the address
// space, which no 32-bit process can map: the descriptor table, and the
// stub that enters the program's privilege level with the frame it enters
// from.
constexpr std::uint32_t kTables = 0xFFFFE000;
constexpr std::uint32_t kGdt = kTables;            // kGdtEntries descriptors
constexpr std::uint32_t kStub = kTables + 0x800;   // iretd; hlt
constexpr std::uint32_t kFrame = kTables + 0xF00;  // what the iretd takes
constexpr unsigned kGdtEntries = 16;
constexpr unsigned kDescriptorSize = 8;

// The descriptor table's entries: the emulator's own, at privilege level 0,
// then the kernel's user segments and thread-local storage entries, at the
// program's privilege level 3.
constexpr unsigned kKernelLevel = 0, kUserLevel = 3;
constexpr std::uint16_t kKernelCode = selector(1, kKernelLevel), kKernelData = selector(2, kKernelLevel);
constexpr std::uint16_t kUserCode = selector(4, kUserLevel);  // the kernel's __USER32_CS
constexpr std::uint16_t kUserData = selector(5, kUserLevel);  // and __USER_DS
constexpr unsigned kTlsFirst = 12, kTlsCount = 3;    // GDT_ENTRY_TLS_MIN, GDT_ENTRY_TLS_ENTRIES

// The flags the program itself can change and see; the rest (IOPL, IF, VM
// and the like) stay the kernel's. The emulator does not check alignment:
// with EFLAGS_AC set, the program runs traced.
constexpr std::uint32_t kUserFlags = EFLAGS_CF | EFLAGS_PF | EFLAGS_AF | EFLAGS_ZF | EFLAGS_SF | EFLAGS_DF |
                                     EFLAGS_OF | EFLAGS_NT | EFLAGS_ID;
// The flags the program is entered with beside its own: interrupts on, and
// the I/O privilege level 3 (machine.h).
constexpr std::uint32_t kEntryFlags = EFLAGS_IF | EFLAGS_FIXED | EFLAGS_IOPL;

// A segment descriptor from its base, its 20-bit limit and its attribute
// bits (DESC_*).
std::uint64_t descriptor(std::uint32_t base, std::uint32_t limit, std::uint32_t attributes)
{
    std::uint32_t lo = (limit & 0xFFFF) | (base & 0xFFFF) << 16;
    std::uint32_t hi = ((base >> 16) & 0xFF) | attributes | (limit & 0xF0000) | (base & 0xFF000000);
    return lo | std::uint64_t(hi) << 32;
}

// A flat 4 GiB segment (the largest limit, counted in pages) at privilege
// level `dpl`, accessed already, so that the processor never writes the
// table.
std::uint64_t flat(bool code, unsigned dpl)
{
    std::uint32_t type = code ? DESC_CS | DESC_R | DESC_A : DESC_W | DESC_A;
    return descriptor(0, 0xFFFFF, type | DESC_S | dpl << DESC_DPL_SHIFT | DESC_P | DESC_B | DESC_G);
}

// A thread-local storage entry as the kernel builds it from set_thread_area.
std::uint64_t tls_descriptor(const user_desc &d)
{
    if (d.base_addr == 0 && d.limit == 0 && d.read_exec_only && d.seg_not_present)
        return 0;  // an empty entry
    // The kernel's `contents`: 0 data, 1 expand-down data, 2 code.
    std::uint32_t type = DESC_A | (d.read_exec_only ? 0 : DESC_W) | (d.contents & 1 ? DESC_E : 0) |
                         (d.contents & 2 ? DESC_CS : 0);
    return descriptor(d.base_addr, d.limit,
                      type | DESC_S | kUserLevel << DESC_DPL_SHIFT | (d.seg_not_present ? 0 : DESC_P) |
                          (d.useable ? DESC_AVL : 0) | (d.seg_32bit ? DESC_B : 0) |
                          (d.limit_in_pages ? DESC_G : 0));
}

// Whether `sel` is one of the program's own data selectors: the kernel's
// user data segment or a thread-local storage entry.
bool user_selector(std::uint64_t sel, bool null_ok)
{
    if (sel == 0)
        return null_ok;
    std::uint64_t index = sel >> SEL_INDEX_SHIFT;
    return sel == kUserData ||
           ((sel & (SEL_TI | SEL_RPL)) == kUserLevel && index >= kTlsFirst && index < kTlsFirst + kTlsCount);
}

// The registers carried into the emulator as they are, and back.
const std::pair<int, RegField> kGeneral[] = {
    {UC_X86_REG_EAX, &user_regs_struct::rax}, {UC_X86_REG_EBX, &user_regs_struct::rbx},
    {UC_X86_REG_ECX, &user_regs_struct::rcx}, {UC_X86_REG_EDX, &user_regs_struct::rdx},
    {UC_X86_REG_ESI, &user_regs_struct::rsi}, {UC_X86_REG_EDI, &user_regs_struct::rdi},
    {UC_X86_REG_EBP, &user_regs_struct::rbp}};
const std::pair<int, RegField> kEntered[] = {
    {UC_X86_REG_ESP, &user_regs_struct::rsp}, {UC_X86_REG_SS, &user_regs_struct::ss},
    {UC_X86_REG_CS, &user_regs_struct::cs}};

class Machine32 final : public TablesMachine {
public:
    explicit Machine32(uc_engine *uc) : TablesMachine(uc, kTables) {}

    bool set_up();

    std::uint64_t address_space() const override { return std::uint64_t(1) << 32; }
    unsigned xmm_registers() const override { return 8; }  // XMM0 to XMM7 outside 64-bit mode
    bool can_run(const user_regs_struct &regs) const override;
    std::optional<TakeBack> load(pid_t pid, const user_regs_struct &regs) override;
    uc_err run() override { return uc_emu_start(uc_, kStub, kStub + 1, 0, 0); }
    InstructionForm form(const std::uint8_t *code, std::size_t size) const override
    {
        return decode_form32(code, size, segments_);
    }
    std::uint64_t pc() override { return reg(UC_X86_REG_EIP); }
    std::optional<std::uint64_t> system_call(std::uint32_t intno) override;
    bool alignment_checked() override { return reg(UC_X86_REG_EFLAGS) & EFLAGS_AC; }
    user_regs_struct carried(const user_regs_struct &regs, std::uint64_t resume) override;

private:
    std::uint32_t reg(int r) { return read<std::uint32_t>(r); }

    // Whether the descriptor behind `sel` in the table spans the whole
    // address space, present, for reading and writing.
    bool flat_data(std::uint64_t sel);

    Segments segments_;
};

bool Machine32::set_up()
{
    if (!map_tables())
        return false;

    static_assert(sizeof(std::uint64_t) == kDescriptorSize);
    std::uint64_t gdt[kGdtEntries] = {};
    gdt[kKernelCode >> SEL_INDEX_SHIFT] = flat(true, kKernelLevel);
    gdt[kKernelData >> SEL_INDEX_SHIFT] = flat(false, kKernelLevel);
    gdt[kUserCode >> SEL_INDEX_SHIFT] = flat(true, kUserLevel);
    gdt[kUserData >> SEL_INDEX_SHIFT] = flat(false, kUserLevel);
    std::memcpy(table(kGdt), gdt, sizeof gdt);
    const std::uint8_t stub[2] = {OPCODE_IRET, OPCODE_HLT};
    std::memcpy(table(kStub), stub, sizeof stub);

    // The tables loaded, at privilege level 0: the state each stretch
    // starts from.
    uc_x86_mmr gdtr = {0, kGdt, kGdtEntries * kDescriptorSize - 1, 0};
    return set(UC_X86_REG_GDTR, gdtr) && set(UC_X86_REG_SS, std::uint32_t(kKernelData)) && set(UC_X86_REG_CS, std::uint32_t(kKernelCode)) &&
           save_kernel();
}

// The stack, DS and ES on the kernel's flat user data segment, which the
// emulator's unchecked limits match; FS and GS on any of the program's own.
bool Machine32::can_run(const user_regs_struct &regs) const
{
    return regs.cs == kUserCode && regs.ss == kUserData && regs.ds == kUserData && regs.es == kUserData &&
           user_selector(regs.fs, true) && user_selector(regs.gs, true) && !(regs.eflags & (EFLAGS_TF | EFLAGS_AC));
}

bool Machine32::flat_data(std::uint64_t sel)
{
    if (sel == 0)
        return false;
    std::uint64_t d = 0;
    std::memcpy(&d, table(kGdt) + kDescriptorSize * (sel >> SEL_INDEX_SHIFT), kDescriptorSize);
    std::uint32_t hi = std::uint32_t(d >> 32);
    std::uint32_t limit = (std::uint32_t(d) & 0xFFFF) | (hi & 0xF0000);
    std::uint32_t need = DESC_P | DESC_S | DESC_W | DESC_G;
    return (hi & (need | DESC_CS | DESC_E)) == need && limit == 0xFFFFF;
}

std::optional<TakeBack> Machine32::load(pid_t pid, const user_regs_struct &regs)
{
    // The thread-local storage entries, as the kernel has them now.
    for (unsigned i = 0; i < kTlsCount; i++) {
        user_desc d;
        std::memset(&d, 0, sizeof d);
        d.entry_number = kTlsFirst + i;
        if (ptrace(PTRACE_GET_THREAD_AREA, pid, reinterpret_cast<void *>(std::uintptr_t(kTlsFirst + i)), &d) != 0)
            return TakeBack::Unreadable;
        std::uint64_t desc = tls_descriptor(d);
        std::memcpy(table(kGdt) + kDescriptorSize * (kTlsFirst + i), &desc, kDescriptorSize);
    }

    segments_.fs_flat = flat_data(regs.fs);
    segments_.gs_flat = flat_data(regs.gs);

    if (auto why = load_registers<std::uint32_t>(pid, regs, kGeneral); why || calls_.failed())
        return why;
    // iretd into the program at its privilege level, its stack and its
    // flags.
    std::uint32_t frame[5] = {std::uint32_t(regs.rip), kUserCode,
                              (std::uint32_t(regs.eflags) & kUserFlags) | kEntryFlags, std::uint32_t(regs.rsp),
                              std::uint32_t(regs.ss)};
    std::memcpy(table(kFrame), frame, sizeof frame);
    set(UC_X86_REG_ESP, kFrame);
    return std::nullopt;
}

// int 0x80 is a system call; every other interrupt or exception is the
// processor's to deliver natively.
std::optional<std::uint64_t> Machine32::system_call(std::uint32_t intno)
{
    return int80_before(*this, intno, reg(UC_X86_REG_EIP));
}

user_regs_struct Machine32::carried(const user_regs_struct &regs, std::uint64_t resume)
{
    return carried_registers(regs, resume, reg(UC_X86_REG_EFLAGS), kUserFlags, [this](int r) { return reg(r); },
                             kGeneral, kDataSegments, kEntered);
}

}  // namespace

std::unique_ptr<Machine> open_machine32(std::string &error)
{
    return open_machine<Machine32>(UC_MODE_32, error);
}

}  // namespace sim
