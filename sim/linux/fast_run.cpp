// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/linux/fast_run.h"

#include "sim/report.h"

#include <asm/ldt.h>
#include <dirent.h>
#include <errno.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <unicorn/unicorn.h>

namespace sim {

namespace {

constexpr std::uint32_t kPage = 0x1000;

// The emulator's own tables sit in the last 8 KiB of the address space,
// which no 32-bit process can map: the task-state segment with the port
// permission bitmap, the descriptor table and the stub that enters the
// program's privilege level.
constexpr std::uint32_t kTables = 0xFFFFE000;
constexpr std::uint32_t kTss = kTables;          // 104 bytes
constexpr std::uint32_t kGdt = kTables + 0x100;  // 16 descriptors
constexpr std::uint32_t kStub = kTables + 0x800; // iretd; hlt
constexpr std::uint32_t kFrame = kTables + 0xF00;
constexpr std::uint32_t kBitmap = kTables + kPage;  // the second page
constexpr unsigned kGdtEntries = 16;

// Descriptor table entries: the kernel's user segments and thread-local
// storage entries keep their selectors, so the program sees its own.
constexpr std::uint16_t kKernelCode = 0x08, kKernelData = 0x10;
constexpr std::uint16_t kUserCode = 0x23, kUserData = 0x2B;
constexpr unsigned kTlsFirst = 12, kTlsCount = 3;

// The flags the program itself can change and see; the rest (IOPL, IF, VM
// and the like) stay the kernel's. The emulator does not check alignment:
// with the alignment-check flag set, the program runs traced.
constexpr std::uint32_t kUserFlags = 0x1 | 0x4 | 0x10 | 0x40 | 0x80 | 0x400 | 0x800 | 0x200000;
constexpr std::uint32_t kTrapFlag = 0x100, kAlignCheck = 0x40000;

std::uint64_t descriptor(std::uint32_t base, std::uint32_t limit, unsigned type, unsigned dpl, bool present,
                         bool big, bool pages, bool avl)
{
    std::uint64_t lo = (limit & 0xFFFF) | (base & 0xFFFF) << 16;
    std::uint64_t hi = ((base >> 16) & 0xFF) | (type & 0x1F) << 8 | (dpl & 3) << 13 | unsigned(present) << 15 |
                       (limit & 0xF0000) | unsigned(avl) << 20 | unsigned(big) << 22 | unsigned(pages) << 23 |
                       (base & 0xFF000000);
    return lo | hi << 32;
}

std::uint64_t flat(bool code, unsigned dpl)
{
    // Accessed already, so that the processor never writes the table.
    return descriptor(0, 0xFFFFF, code ? 0x1B : 0x13, dpl, true, true, true, false);
}

// A thread-local storage entry as the kernel builds it from set_thread_area.
std::uint64_t tls_descriptor(const user_desc &d)
{
    if (d.base_addr == 0 && d.limit == 0 && d.read_exec_only && d.seg_not_present)
        return 0;
    unsigned type = 0x10 | (d.read_exec_only ^ 1u) << 1 | d.contents << 2 | 1;
    return descriptor(d.base_addr, d.limit, type, 3, !d.seg_not_present, d.seg_32bit, d.limit_in_pages,
                      d.useable);
}

bool user_selector(std::uint64_t sel, bool null_ok)
{
    if (sel == 0)
        return null_ok;
    return sel == kUserData || (sel >= kTlsFirst * 8 + 3 && sel < (kTlsFirst + kTlsCount) * 8 && (sel & 7) == 3);
}

struct Region {
    std::uint32_t start, end;
    std::uint32_t prot;  // UC_PROT_*
    bool shared;         // another process may write it meanwhile
    std::string name;
};

std::vector<Region> read_maps(pid_t pid)
{
    std::vector<Region> out;
    std::ifstream f("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(f, line);) {
        unsigned long long a = 0, b = 0;
        char perms[8] = {0};
        int name_at = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %*s %n", &a, &b, perms, &name_at) < 3)
            continue;
        if (b > 0x100000000ull)
            continue;
        Region r{std::uint32_t(a), std::uint32_t(b - 1), 0, perms[3] == 's',
                 name_at > 0 ? line.substr(std::size_t(name_at)) : ""};
        r.prot = (perms[0] == 'r' ? UC_PROT_READ : 0) | (perms[1] == 'w' ? UC_PROT_WRITE : 0) |
                 (perms[2] == 'x' ? UC_PROT_EXEC : 0);
        out.push_back(r);
    }
    return out;
}

// Page-aligned memory that the emulator reads and writes directly.
struct FreePage {
    void operator()(std::uint8_t *p) const { ::operator delete[](p, std::align_val_t(kPage)); }
};
using PageBytes = std::unique_ptr<std::uint8_t[], FreePage>;

PageBytes aligned_page()
{
    return PageBytes(static_cast<std::uint8_t *>(::operator new[](kPage, std::align_val_t(kPage))));
}

// A page of the program's memory as the emulator holds it.
struct Page {
    std::uint32_t prot = 0;
    PageBytes bytes;
    std::vector<std::uint8_t> before;  // as fetched, for a writable page
};

bool read_remote(pid_t pid, std::uint32_t addr, void *to, std::size_t n)
{
    struct iovec local = {to, n};
    struct iovec remote = {reinterpret_cast<void *>(std::uintptr_t(addr)), n};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == ssize_t(n);
}

bool write_remote(pid_t pid, std::uint32_t addr, const void *from, std::size_t n)
{
    struct iovec local = {const_cast<void *>(from), n};
    struct iovec remote = {reinterpret_cast<void *>(std::uintptr_t(addr)), n};
    return process_vm_writev(pid, &local, 1, &remote, 1, 0) == ssize_t(n);
}

bool one_thread(pid_t pid)
{
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d)
        return false;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n == 1;
}

using RegField = decltype(user_regs_struct::rax) user_regs_struct::*;
// The registers carried into the emulator as they are, and back.
const std::pair<int, RegField> kGeneral[] = {
    {UC_X86_REG_EAX, &user_regs_struct::rax}, {UC_X86_REG_EBX, &user_regs_struct::rbx},
    {UC_X86_REG_ECX, &user_regs_struct::rcx}, {UC_X86_REG_EDX, &user_regs_struct::rdx},
    {UC_X86_REG_ESI, &user_regs_struct::rsi}, {UC_X86_REG_EDI, &user_regs_struct::rdi},
    {UC_X86_REG_EBP, &user_regs_struct::rbp}};
// The data segments, loaded before the program's privilege level is
// entered; its code and stack segments come with that entry.
const std::pair<int, RegField> kDataSegments[] = {
    {UC_X86_REG_DS, &user_regs_struct::ds}, {UC_X86_REG_ES, &user_regs_struct::es},
    {UC_X86_REG_FS, &user_regs_struct::fs}, {UC_X86_REG_GS, &user_regs_struct::gs}};
const std::pair<int, RegField> kEntered[] = {
    {UC_X86_REG_ESP, &user_regs_struct::rsp}, {UC_X86_REG_SS, &user_regs_struct::ss},
    {UC_X86_REG_CS, &user_regs_struct::cs}};

bool byte_port_instruction(std::uint8_t op) { return op == 0xE4 || op == 0xE6 || op == 0xEC || op == 0xEE; }

}  // namespace

// How the stretch ended.
enum class End { Running, SystemCall, TakeBack };

class FastPath::Engine {
public:
    Engine(v64::Unit &unit, FastPath::Stats &stats) : unit_(unit), stats_(stats) {}
    ~Engine()
    {
        if (base_)
            uc_context_free(base_);
        if (uc_)
            uc_close(uc_);
    }

    bool open(std::string &error);
    FastPath::Result stretch(pid_t pid, const user_regs_struct &regs, std::string &error);
    bool learn(std::uint32_t addr);  // true when not seen before

private:
    static bool on_unmapped(uc_engine *, uc_mem_type type, std::uint64_t addr, int, std::int64_t, void *data);
    static void on_port_code(uc_engine *, std::uint64_t addr, std::uint32_t, void *data);
    static std::uint32_t on_in(uc_engine *, std::uint32_t port, int size, void *data);
    static void on_out(uc_engine *, std::uint32_t port, int size, std::uint32_t value, void *data);
    static void on_interrupt(uc_engine *, std::uint32_t intno, void *data);

    bool fetch(std::uint32_t page);
    void refresh();
    void take_back() { end_ = End::TakeBack; uc_emu_stop(uc_); }
    bool access_allowed(std::uint32_t port, int size);
    std::uint32_t reg(int r) { std::uint32_t v = 0; uc_reg_read(uc_, r, &v); return v; }
    void set(int r, std::uint32_t v) { uc_reg_write(uc_, r, &v); }
    bool load_fpu(pid_t pid);
    bool store_fpu(pid_t pid, std::string &error);

    v64::Unit &unit_;
    FastPath::Stats &stats_;
    uc_engine *uc_ = nullptr;
    uc_context *base_ = nullptr;  // privilege level 0, tables loaded
    PageBytes tables_[2];
    std::set<std::uint32_t> known_;  // the port instructions seen trapped
    std::map<std::uint32_t, Page> pages_;
    std::vector<Region> maps_;
    std::uint32_t vdso_start_ = 0, vdso_end_ = 0;
    pid_t pid_ = 0;
    End end_ = End::Running;
    std::uint32_t end_at_ = 0;     // where the process goes on natively
    std::uint32_t stopped_at_ = 0; // where the emulator must have stopped
    bool armed_ = false;
    // The page of the last port instruction, while pages_ holds it.
    std::uint32_t code_page_ = 0;
    const std::uint8_t *code_bytes_ = nullptr;
};

bool FastPath::Engine::open(std::string &error)
{
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK) {
        error = "cannot start the emulator";
        return false;
    }
    for (int i = 0; i < 2; i++) {
        tables_[i] = aligned_page();
        std::memset(tables_[i].get(), i == 0 ? 0 : 0xFF, kPage);
        uc_mem_map_ptr(uc_, kTables + std::uint32_t(i) * kPage, kPage, UC_PROT_READ | UC_PROT_EXEC,
                       tables_[i].get());
    }
    std::uint8_t *t = tables_[0].get();
    // The bitmap lets the unit's three registers through, and a port past
    // the task-state segment's limit faults; the in and out hooks refuse
    // every other port.
    std::uint32_t first = unit_.base() / 8;
    std::uint32_t iomap = first <= kPage ? kPage - first : 0;
    for (std::uint32_t p = unit_.base(); p < unit_.base() + 3; p++) {
        std::uint32_t at = iomap + p / 8;
        if (at >= kPage && at < 2 * kPage)
            tables_[1][at - kPage] &= std::uint8_t(~(1u << (p % 8)));
    }
    std::uint16_t io16 = std::uint16_t(iomap);
    std::memcpy(t + 0x66, &io16, 2);
    std::uint64_t gdt[kGdtEntries] = {};
    gdt[kKernelCode / 8] = flat(true, 0);
    gdt[kKernelData / 8] = flat(false, 0);
    gdt[kUserCode / 8] = flat(true, 3);
    gdt[kUserData / 8] = flat(false, 3);
    std::memcpy(t + (kGdt - kTables), gdt, sizeof gdt);
    const std::uint8_t stub[2] = {0xCF, 0xF4};  // iretd; hlt
    std::memcpy(t + (kStub - kTables), stub, sizeof stub);

    uc_x86_mmr gdtr = {0, kGdt, kGdtEntries * 8 - 1, 0};
    uc_x86_mmr tr = {0x30, kTss, 2 * kPage - 1, 0x8900};  // present, 32-bit available TSS
    if (uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr) != UC_ERR_OK || uc_reg_write(uc_, UC_X86_REG_TR, &tr) != UC_ERR_OK) {
        error = "cannot set up the emulator's descriptor tables";
        return false;
    }
    std::uint32_t ss = kKernelData, cs = kKernelCode;
    if (uc_reg_write(uc_, UC_X86_REG_SS, &ss) != UC_ERR_OK || uc_reg_write(uc_, UC_X86_REG_CS, &cs) != UC_ERR_OK) {
        error = "cannot load the emulator's segments";
        return false;
    }
    uc_context_alloc(uc_, &base_);
    uc_context_save(uc_, base_);

    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(on_unmapped), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(on_in), this, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(on_out), this, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(on_interrupt), this, 1, 0);
    return true;
}

// A port instruction the process trapped on before: the one instruction
// whose access the in and out hooks answer next. Any other access (a string
// or word form, an instruction not seen trapped) takes the stretch back.
bool FastPath::Engine::learn(std::uint32_t addr)
{
    if (!known_.insert(addr).second)
        return false;
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(on_port_code), this, addr, addr);
    // The block that starts at the instruction is translated anew, with
    // its hook. One that holds it further in keeps running without the
    // hook, and a stretch through it is taken back: slower, never wrong.
    // Flushing every block would mend that, but unicorn 2.0.1 takes over a
    // second for its first flush, and romferry's loop never needs it.
    uc_ctl_remove_cache(uc_, addr, std::uint64_t(addr) + 1);
    return true;
}

void FastPath::Engine::on_port_code(uc_engine *, std::uint64_t addr, std::uint32_t, void *data)
{
    auto &e = *static_cast<Engine *>(data);
    std::uint32_t page = std::uint32_t(addr) & ~(kPage - 1);
    if (page != e.code_page_ || !e.code_bytes_) {
        auto p = e.pages_.find(page);
        e.code_page_ = page;
        e.code_bytes_ = p != e.pages_.end() ? p->second.bytes.get() : nullptr;
    }
    e.armed_ = e.code_bytes_ && byte_port_instruction(e.code_bytes_[addr & (kPage - 1)]);
}

bool FastPath::Engine::access_allowed(std::uint32_t port, int size)
{
    bool ok = end_ == End::Running && armed_ && size == 1 && unit_.is_register(port);
    armed_ = false;
    if (!ok && end_ == End::Running)
        take_back();
    return ok;
}

std::uint32_t FastPath::Engine::on_in(uc_engine *, std::uint32_t port, int size, void *data)
{
    auto &e = *static_cast<Engine *>(data);
    if (!e.access_allowed(port, size))
        return 0xFF;
    e.stats_.accesses++;
    return e.unit_.read(port);
}

void FastPath::Engine::on_out(uc_engine *, std::uint32_t port, int size, std::uint32_t value, void *data)
{
    auto &e = *static_cast<Engine *>(data);
    if (!e.access_allowed(port, size))
        return;
    e.stats_.accesses++;
    e.unit_.write(port, std::uint8_t(value & 0xFF));
}

// int 0x80 is a system call: the stretch ends before it. Every other
// interrupt or exception is the processor's to deliver natively.
void FastPath::Engine::on_interrupt(uc_engine *uc, std::uint32_t intno, void *data)
{
    auto &e = *static_cast<Engine *>(data);
    if (e.end_ != End::Running)
        return;
    std::uint32_t eip = e.reg(UC_X86_REG_EIP);
    std::uint8_t code[2] = {0, 0};
    if (intno == 0x80 && uc_mem_read(uc, eip - 2, code, 2) == UC_ERR_OK && code[0] == 0xCD && code[1] == 0x80) {
        e.end_ = End::SystemCall;
        e.end_at_ = eip - 2;
        e.stopped_at_ = eip;
        uc_emu_stop(uc);
    } else {
        e.take_back();
    }
}

// A page the program touches for the first time in this emulator, brought
// in from its process; a jump into the vDSO is where the stretch ends.
bool FastPath::Engine::on_unmapped(uc_engine *uc, uc_mem_type type, std::uint64_t addr, int, std::int64_t,
                                   void *data)
{
    auto &e = *static_cast<Engine *>(data);
    if (e.end_ != End::Running)
        return false;
    std::uint32_t a = std::uint32_t(addr);
    if (type == UC_MEM_FETCH_UNMAPPED && a >= e.vdso_start_ && a <= e.vdso_end_ && e.vdso_end_ != 0 &&
        e.reg(UC_X86_REG_EIP) == a) {
        e.end_ = End::SystemCall;
        e.end_at_ = e.stopped_at_ = a;
        uc_emu_stop(uc);
        return false;
    }
    if (e.fetch(a & ~(kPage - 1)))
        return true;
    e.end_ = End::TakeBack;
    return false;
}

bool FastPath::Engine::fetch(std::uint32_t page)
{
    const Region *r = nullptr;
    for (const auto &m : maps_)
        if (page >= m.start && page <= m.end)
            r = &m;
    if (!r || !(r->prot & UC_PROT_READ) || r->shared || r->name == "[vdso]" || r->name == "[vvar]" ||
        pages_.count(page))
        return false;
    Page p;
    p.prot = r->prot;
    p.bytes = aligned_page();
    if (!read_remote(pid_, page, p.bytes.get(), kPage))
        return false;
    if (uc_mem_map_ptr(uc_, page, kPage, p.prot, p.bytes.get()) != UC_ERR_OK)
        return false;
    if (p.prot & UC_PROT_WRITE)
        p.before.assign(p.bytes.get(), p.bytes.get() + kPage);
    pages_.emplace(page, std::move(p));
    stats_.pages_fetched++;
    return true;
}

// The pages held from earlier stretches, made the process's again: it has
// run natively since. A page it no longer has, or has with other rights,
// is dropped; code that changed is translated anew.
void FastPath::Engine::refresh()
{
    code_bytes_ = nullptr;
    std::vector<std::uint8_t> now(kPage);
    for (auto it = pages_.begin(); it != pages_.end();) {
        std::uint32_t page = it->first;
        Page &p = it->second;
        const Region *r = nullptr;
        for (const auto &m : maps_)
            if (page >= m.start && page <= m.end)
                r = &m;
        if (!r || r->prot != p.prot || !read_remote(pid_, page, now.data(), kPage)) {
            uc_mem_unmap(uc_, page, kPage);
            it = pages_.erase(it);
            continue;
        }
        if (std::memcmp(now.data(), p.bytes.get(), kPage) != 0) {
            std::memcpy(p.bytes.get(), now.data(), kPage);
            if (p.prot & UC_PROT_EXEC)
                uc_ctl_remove_cache(uc_, page, std::uint64_t(page) + kPage);
        }
        if (p.prot & UC_PROT_WRITE)
            p.before.assign(p.bytes.get(), p.bytes.get() + kPage);
        ++it;
    }
}

// x87 and SSE state, in the FXSAVE layout the kernel hands out: control,
// status and tag words, the eight stack registers, MXCSR and XMM0 to XMM7.
// The last instruction's and operand's addresses are not carried.
bool FastPath::Engine::load_fpu(pid_t pid)
{
    user_fpregs_struct f;
    if (ptrace(PTRACE_GETFPREGS, pid, nullptr, &f) != 0)
        return false;
    std::uint16_t cw = f.cwd, sw = f.swd, tag = 0;
    for (int i = 7; i >= 0; i--)
        tag = std::uint16_t(tag << 2 | ((f.ftw >> i) & 1 ? 0 : 3));
    uc_reg_write(uc_, UC_X86_REG_FPCW, &cw);
    uc_reg_write(uc_, UC_X86_REG_FPSW, &sw);
    uc_reg_write(uc_, UC_X86_REG_FPTAG, &tag);
    for (int i = 0; i < 8; i++)
        uc_reg_write(uc_, UC_X86_REG_ST0 + i, reinterpret_cast<std::uint8_t *>(f.st_space) + 16 * i);
    uc_reg_write(uc_, UC_X86_REG_MXCSR, &f.mxcsr);
    for (int i = 0; i < 8; i++)
        uc_reg_write(uc_, UC_X86_REG_XMM0 + i, reinterpret_cast<std::uint8_t *>(f.xmm_space) + 16 * i);
    return true;
}

bool FastPath::Engine::store_fpu(pid_t pid, std::string &error)
{
    user_fpregs_struct f;
    if (ptrace(PTRACE_GETFPREGS, pid, nullptr, &f) != 0) {
        error = std::string("cannot read the program's floating-point registers: ") + std::strerror(errno);
        return false;
    }
    std::uint16_t cw = 0, sw = 0, tag = 0;
    uc_reg_read(uc_, UC_X86_REG_FPCW, &cw);
    uc_reg_read(uc_, UC_X86_REG_FPSW, &sw);
    uc_reg_read(uc_, UC_X86_REG_FPTAG, &tag);
    f.cwd = cw;
    f.swd = sw;
    f.ftw = 0;
    for (int i = 0; i < 8; i++)
        if (((tag >> (2 * i)) & 3) != 3)
            f.ftw |= std::uint16_t(1u << i);
    for (int i = 0; i < 8; i++) {
        std::uint8_t *st = reinterpret_cast<std::uint8_t *>(f.st_space) + 16 * i;
        std::memset(st, 0, 16);
        uc_reg_read(uc_, UC_X86_REG_ST0 + i, st);
    }
    uc_reg_read(uc_, UC_X86_REG_MXCSR, &f.mxcsr);
    for (int i = 0; i < 8; i++)
        uc_reg_read(uc_, UC_X86_REG_XMM0 + i, reinterpret_cast<std::uint8_t *>(f.xmm_space) + 16 * i);
    if (ptrace(PTRACE_SETFPREGS, pid, nullptr, &f) != 0) {
        error = std::string("cannot set the program's floating-point registers: ") + std::strerror(errno);
        return false;
    }
    return true;
}

FastPath::Result FastPath::Engine::stretch(pid_t pid, const user_regs_struct &regs, std::string &error)
{
    pid_ = pid;
    maps_ = read_maps(pid);
    vdso_start_ = vdso_end_ = 0;
    for (const auto &m : maps_)
        if (m.name == "[vdso]") {
            vdso_start_ = m.start;
            vdso_end_ = m.end;
        }
    refresh();

    // The thread-local storage entries, as the kernel has them now.
    for (unsigned i = 0; i < kTlsCount; i++) {
        user_desc d;
        std::memset(&d, 0, sizeof d);
        d.entry_number = kTlsFirst + i;
        if (ptrace(PTRACE_GET_THREAD_AREA, pid, reinterpret_cast<void *>(std::uintptr_t(kTlsFirst + i)), &d) != 0)
            return FastPath::Result::Slow;
        std::uint64_t desc = tls_descriptor(d);
        std::memcpy(tables_[0].get() + (kGdt - kTables) + 8 * (kTlsFirst + i), &desc, 8);
    }

    uc_context_restore(uc_, base_);
    if (!load_fpu(pid))
        return FastPath::Result::Slow;
    for (auto [r, field] : kGeneral)
        set(r, std::uint32_t(regs.*field));
    for (auto [r, field] : kDataSegments) {
        std::uint32_t sel = std::uint32_t(regs.*field);
        if (uc_reg_write(uc_, r, &sel) != UC_ERR_OK)
            return FastPath::Result::Slow;
    }
    // iretd into the program at its privilege level, its stack and its
    // flags (the I/O privilege level 0: only the bitmap's ports pass).
    std::uint32_t frame[5] = {std::uint32_t(regs.rip), kUserCode, (std::uint32_t(regs.eflags) & kUserFlags) | 0x202,
                              std::uint32_t(regs.rsp), std::uint32_t(regs.ss)};
    std::memcpy(tables_[0].get() + (kFrame - kTables), frame, sizeof frame);
    set(UC_X86_REG_ESP, kFrame);

    v64::Unit::Mark mark = unit_.mark();
    std::uint64_t accesses = stats_.accesses;
    end_ = End::Running;
    armed_ = false;
    stats_.stretches++;
    uc_err err = uc_emu_start(uc_, kStub, kStub + 1, 0, 0);
    (void)err;
    if (end_ != End::SystemCall || reg(UC_X86_REG_EIP) != stopped_at_ ||
        (reg(UC_X86_REG_EFLAGS) & kAlignCheck)) {
        // Taken back: the unit as it was, the process untouched.
        unit_.rewind(mark);
        stats_.accesses = accesses;
        stats_.taken_back++;
        return FastPath::Result::Slow;
    }

    // Carried back: registers, flags, segments, x87/SSE and the pages the
    // stretch wrote.
    user_regs_struct out = regs;
    auto carry_back = [&](const auto &table) {
        for (auto [r, field] : table)
            out.*field = reg(r);
    };
    carry_back(kGeneral);
    carry_back(kDataSegments);
    carry_back(kEntered);
    out.rip = end_at_;
    out.eflags = (regs.eflags & ~std::uint64_t(kUserFlags)) | (reg(UC_X86_REG_EFLAGS) & kUserFlags);
    for (auto &[page, p] : pages_) {
        if (!(p.prot & UC_PROT_WRITE) || std::memcmp(p.bytes.get(), p.before.data(), kPage) == 0)
            continue;
        if (!write_remote(pid, page, p.bytes.get(), kPage)) {
            error = "cannot write the program's memory at " + hex(page, 8) + ": " + std::strerror(errno);
            return FastPath::Result::Failed;
        }
    }
    if (!store_fpu(pid, error))
        return FastPath::Result::Failed;
    if (ptrace(PTRACE_SETREGS, pid, nullptr, &out) != 0) {
        error = std::string("cannot set the program's registers: ") + std::strerror(errno);
        return FastPath::Result::Failed;
    }
    return FastPath::Result::Carried;
}

FastPath::FastPath(v64::Unit &unit) : unit_(unit) {}
FastPath::~FastPath() = default;

FastPath::Result FastPath::at_trap(pid_t pid, std::string &error)
{
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
        return Result::Slow;
    // Only a byte-wide in or out of one of the unit's registers starts a
    // stretch, and only in a 32-bit process of one thread with the kernel's
    // own segments, not single-stepping and not checking alignment.
    errno = 0;
    long word = ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void *>(regs.rip), nullptr);
    std::uint8_t op = std::uint8_t(word & 0xFF);
    std::uint32_t port = op == 0xE4 || op == 0xE6 ? std::uint32_t((word >> 8) & 0xFF) : std::uint32_t(regs.rdx & 0xFFFF);
    if (errno != 0 || !byte_port_instruction(op) || !unit_.is_register(port) || regs.cs != kUserCode ||
        !user_selector(regs.ss, false) || !user_selector(regs.ds, true) || !user_selector(regs.es, true) ||
        !user_selector(regs.fs, true) || !user_selector(regs.gs, true) ||
        (regs.eflags & (kTrapFlag | kAlignCheck)) || !one_thread(pid))
        return Result::Slow;
    if (!engine_) {
        engine_ = std::make_unique<Engine>(unit_, stats_);
        if (!engine_->open(error))
            return Result::Failed;
    }
    // A port instruction not seen before ends a replay: the stretch that
    // was taken back for it can now begin here.
    if (!engine_->learn(std::uint32_t(regs.rip)) && replaying_)
        return Result::Slow;
    replaying_ = false;
    Result r = engine_->stretch(pid, regs, error);
    if (r == Result::Slow)
        replaying_ = true;
    return r;
}

}  // namespace sim
