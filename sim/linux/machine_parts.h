// SPDX-License-Identifier: GPL-2.0-or-later
// What the 32-bit and the 64-bit machine (machine32.cpp, machine64.cpp)
// build alike: their own tables, out of the program's reach while it runs
// (machine.h), the registers loaded and carried back, the test for an
// int 0x80 system call, and the opening of the emulator.
#pragma once

#include <sys/ptrace.h>
#include <sys/user.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "sim/linux/machine.h"
#include "sim/x86.h"

namespace sim {

// A register of the process as ptrace gives it.
using RegField = decltype(user_regs_struct::rax) user_regs_struct::*;
// The data segments' selectors, loaded before the program's privilege
// level is entered; its code and stack segments come with that entry.
inline const std::pair<int, RegField> kDataSegments[] = {
    {UC_X86_REG_DS, &user_regs_struct::ds}, {UC_X86_REG_ES, &user_regs_struct::es},
    {UC_X86_REG_FS, &user_regs_struct::fs}, {UC_X86_REG_GS, &user_regs_struct::gs}};

// The process's x87 and SSE state, in the FXSAVE layout the kernel hands
// out, as the machine carries it in (TablesMachine::load_fpu) and back
// (store_fpu): the control and status words; the tag word, a bit per
// register in use there (abridged), two per register in the emulator, 3
// for an empty one; and the registers the emulator holds in the same form,
// which each_fpu_register moves by `move`: the stack, MXCSR and the
// machine's `xmm` XMM registers. The last instruction's and operand's
// addresses are not carried.
inline std::uint16_t full_tag(std::uint16_t abridged)
{
    std::uint16_t tag = 0;
    for (int i = 7; i >= 0; i--)
        tag = std::uint16_t(tag << 2 | ((abridged >> i) & 1 ? 0 : 3));
    return tag;
}
inline std::uint16_t abridged_tag(std::uint16_t full)
{
    std::uint16_t abridged = 0;
    for (int i = 0; i < 8; i++)
        if (((full >> (2 * i)) & 3) != 3)
            abridged |= std::uint16_t(1u << i);
    return abridged;
}
template <typename Move> void each_fpu_register(user_fpregs_struct &f, unsigned xmm, Move move)
{
    for (int i = 0; i < 8; i++)
        move(UC_X86_REG_ST0 + i, reinterpret_cast<std::uint8_t *>(f.st_space) + 16 * i);
    move(UC_X86_REG_MXCSR, &f.mxcsr);
    for (int i = 0; i < int(xmm); i++)
        move(UC_X86_REG_XMM0 + i, reinterpret_cast<std::uint8_t *>(f.xmm_space) + 16 * i);
}

// At interrupt `intno`, raised with the program at `pc`: where the int 0x80
// that raised it starts, when it is one. The instruction ran: its bytes
// are there to read.
inline std::optional<std::uint64_t> int80_before(Machine &m, std::uint32_t intno, std::uint64_t pc)
{
    if (intno != x86::LINUX_SYSCALL_VECTOR)
        return std::nullopt;
    std::uint8_t code[2] = {0, 0};
    if (!m.calls().ok(uc_mem_read(m.uc(), pc - 2, code, 2), "uc_mem_read") || code[0] != x86::OPCODE_INT ||
        code[1] != x86::LINUX_SYSCALL_VECTOR)
        return std::nullopt;
    return pc - 2;
}

// The process's registers after a stretch: `regs` with each of `tables`'
// registers read back from the machine by `read`, the instruction pointer
// at `resume`, and the flags in `user_flags` the program's.
template <typename Read, typename... Tables>
user_regs_struct carried_registers(const user_regs_struct &regs, std::uint64_t resume, std::uint64_t flags,
                                   std::uint32_t user_flags, Read read, const Tables &...tables)
{
    user_regs_struct out = regs;
    auto carry = [&](const auto &table) {
        for (auto [r, field] : table)
            out.*field = read(r);
    };
    (carry(tables), ...);
    out.rip = resume;
    out.eflags = (regs.eflags & ~std::uint64_t(user_flags)) | (flags & user_flags);
    return out;
}

// A machine whose own tables (the descriptor table, the stub that enters
// the program and its frame) sit on a page at `tables` that no process can
// map, with the state each stretch starts from kept: the tables loaded, at
// privilege level 0.
class TablesMachine : public Machine {
protected:
    TablesMachine(uc_engine *uc, std::uint64_t tables) : Machine(uc), at_(tables) {}
    ~TablesMachine() override
    {
        if (kernel_)
            (void)uc_context_free(kernel_);
        close();
    }

    // Maps the page, all zeros.
    bool map_tables()
    {
        tables_ = aligned_page();
        std::memset(tables_.get(), 0, kPage);
        return show_tables(true);
    }
    // Maps the page into the emulated address space, or takes it out. Out
    // is the one sure way to bar the program from it: a change of a
    // mapping's rights does not reach what the emulator has already cached
    // of its pages, as it has of this one after running the entry stub.
    bool show_tables(bool shown)
    {
        if (shown == shown_)
            return true;
        shown_ = shown;
        if (!shown)
            return calls_.ok(uc_mem_unmap(uc_, at_, kPage), "uc_mem_unmap");
        return calls_.ok(uc_mem_map_ptr(uc_, at_, kPage, UC_PROT_READ | UC_PROT_EXEC, tables_.get()),
                         "uc_mem_map_ptr");
    }
    // The page's bytes at emulated address `addr`.
    std::uint8_t *table(std::uint64_t addr) { return tables_.get() + (addr - at_); }
    bool save_kernel()
    {
        return calls_.ok(uc_context_alloc(uc_, &kernel_), "uc_context_alloc") &&
               calls_.ok(uc_context_save(uc_, kernel_), "uc_context_save");
    }
    bool restore_kernel() { return calls_.ok(uc_context_restore(uc_, kernel_), "uc_context_restore"); }

    // From the state kept at privilege level 0: the process `pid`'s x87
    // and SSE state, its `general` registers and its data segments from
    // `regs`, each as a T. Why the stretch is to be taken back, when it is:
    // Unreadable or EmulatorRefused; else nothing, also when a unicorn
    // call failed (calls()). Unicorn loads the descriptor behind a selector
    // as the processor does, and refuses one that would fault.
    template <typename T, typename General>
    std::optional<TakeBack> load_registers(pid_t pid, const user_regs_struct &regs, const General &general)
    {
        if (!show_tables(true) || !restore_kernel())
            return std::nullopt;
        if (!load_fpu(pid))
            return TakeBack::Unreadable;
        for (auto [r, field] : general)
            if (!set(r, T(regs.*field)))
                return std::nullopt;
        for (auto [r, field] : kDataSegments) {
            T sel = T(regs.*field);
            uc_err err = uc_reg_write(uc_, r, &sel);
            if (err == UC_ERR_EXCEPTION)
                return TakeBack::EmulatorRefused;
            if (!calls_.ok(err, "uc_reg_write"))
                return std::nullopt;
        }
        return std::nullopt;
    }

    // The process `pid`'s x87 and SSE state into the machine; false when
    // it cannot be read.
    bool load_fpu(pid_t pid)
    {
        user_fpregs_struct f;
        if (ptrace(PTRACE_GETFPREGS, pid, nullptr, &f) != 0)
            return false;
        std::uint16_t tag = full_tag(f.ftw);
        auto write = [this](int r, const void *v) { calls_.ok(uc_reg_write(uc_, r, v), "uc_reg_write"); };
        write(UC_X86_REG_FPCW, &f.cwd);
        write(UC_X86_REG_FPSW, &f.swd);
        write(UC_X86_REG_FPTAG, &tag);
        each_fpu_register(f, xmm_registers(), write);
        return true;
    }

public:
    void entered() override { show_tables(false); }
    bool store_fpu(pid_t pid, std::string &error) override
    {
        user_fpregs_struct f;
        if (ptrace(PTRACE_GETFPREGS, pid, nullptr, &f) != 0) {
            error = std::string("cannot read the program's floating-point registers: ") + std::strerror(errno);
            return false;
        }
        std::uint16_t cw = 0, sw = 0, tag = 0;
        auto read = [this](int r, void *v) { calls_.ok(uc_reg_read(uc_, r, v), "uc_reg_read"); };
        read(UC_X86_REG_FPCW, &cw);
        read(UC_X86_REG_FPSW, &sw);
        read(UC_X86_REG_FPTAG, &tag);
        f.cwd = cw;
        f.swd = sw;
        f.ftw = abridged_tag(tag);
        std::memset(f.st_space, 0, sizeof f.st_space);
        each_fpu_register(f, xmm_registers(), read);
        if (calls_.failed()) {
            error = calls_.failure();
            return false;
        }
        if (ptrace(PTRACE_SETFPREGS, pid, nullptr, &f) != 0) {
            error = std::string("cannot set the program's floating-point registers: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

protected:
    template <typename T> T read(int r)
    {
        T v = 0;
        calls_.ok(uc_reg_read(uc_, r, &v), "uc_reg_read");
        return v;
    }
    template <typename T> bool set(int r, const T &v) { return calls_.ok(uc_reg_write(uc_, r, &v), "uc_reg_write"); }

private:
    std::uint64_t at_;
    PageBytes tables_;
    bool shown_ = false;  // the page mapped (show_tables)
    uc_context *kernel_ = nullptr;
};

// The machine M in unicorn's `mode`, set up; null, with `error` naming the
// unicorn call that failed, when it cannot be.
template <typename M> std::unique_ptr<Machine> open_machine(uc_mode mode, std::string &error)
{
    uc_engine *uc = nullptr;
    if (uc_err err = uc_open(UC_ARCH_X86, mode, &uc); err != UC_ERR_OK) {
        error = uc_failure("uc_open", err);
        return nullptr;
    }
    auto m = std::make_unique<M>(uc);
    if (!m->set_up()) {
        error = m->calls().failure();
        return nullptr;
    }
    return m;
}

}  // namespace sim
