// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/linux/fast_run.h"

#include <dirent.h>
#include <errno.h>
#include <sys/ptrace.h>
#include <sys/user.h>

#include <cstring>
#include <set>

#include <unicorn/unicorn.h>

#include "sim/linux/machine.h"
#include "sim/linux/mirror.h"
#include "sim/linux/port_instruction.h"

namespace sim {

namespace {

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

bool byte_port_instruction(std::uint8_t opcode)
{
    return decode_port_instruction(opcode).kind == PortInstruction::Kind::Byte;
}

}  // namespace

class FastPath::Engine {
public:
    Engine(v64::Unit &unit, FastPath::Stats &stats, std::unique_ptr<Machine> machine)
        : unit_(unit), stats_(stats), machine_(std::move(machine)), memory_(*machine_)
    {
    }
    // The emulator lets go of the process's pages before they are freed.
    ~Engine() { machine_.reset(); }

    bool open(std::string &error);
    Machine &machine() { return *machine_; }
    bool learn(std::uint64_t addr);  // true when not seen before
    FastPath::Result stretch(pid_t pid, const user_regs_struct &regs, std::string &error);

private:
    // How the stretch ended.
    enum class End { Running, SystemCall, TakeBack };

    static bool on_unmapped(uc_engine *, uc_mem_type type, std::uint64_t addr, int, std::int64_t, void *data);
    static void on_port_code(uc_engine *, std::uint64_t addr, std::uint32_t, void *data);
    static std::uint32_t on_in(uc_engine *, std::uint32_t port, int size, void *data);
    static void on_out(uc_engine *, std::uint32_t port, int size, std::uint32_t value, void *data);
    static void on_interrupt(uc_engine *, std::uint32_t intno, void *data);

    bool access_allowed(std::uint32_t port, int size);
    void take_back()
    {
        end_ = End::TakeBack;
        uc_emu_stop(machine_->uc());
    }
    void system_call(std::uint64_t resume_at, std::uint64_t stopped_at)
    {
        end_ = End::SystemCall;
        resume_at_ = resume_at;
        stopped_at_ = stopped_at;
        uc_emu_stop(machine_->uc());
    }
    FastPath::Result carry_back(pid_t pid, const user_regs_struct &regs, std::string &error);

    v64::Unit &unit_;
    FastPath::Stats &stats_;
    std::unique_ptr<Machine> machine_;
    MemoryMirror memory_;
    std::set<std::uint64_t> learnt_;  // the port instructions seen trapped
    End end_ = End::Running;
    std::uint64_t resume_at_ = 0;   // where the process goes on natively
    std::uint64_t stopped_at_ = 0;  // where the emulator must have stopped
    bool armed_ = false;            // for the access of a learnt instruction
    // The page of the last port instruction, while the mirror holds it.
    std::uint64_t code_page_ = 0;
    const std::uint8_t *code_bytes_ = nullptr;
};

bool FastPath::Engine::open(std::string &)
{
    uc_engine *uc = machine_->uc();
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(on_unmapped), this, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void *>(on_in), this, 1, 0, UC_X86_INS_IN);
    uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void *>(on_out), this, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void *>(on_interrupt), this, 1, 0);
    return true;
}

// 3. A port instruction the process trapped on: the one instruction whose
// access the in and out hooks answer next. Any other access (a string or
// word form, an instruction not seen trapped) takes the stretch back.
bool FastPath::Engine::learn(std::uint64_t addr)
{
    if (!learnt_.insert(addr).second)
        return false;
    uc_hook h;
    uc_hook_add(machine_->uc(), &h, UC_HOOK_CODE, reinterpret_cast<void *>(on_port_code), this, addr, addr);
    // The block that starts at the instruction is translated anew, with
    // its hook. One that holds it further in keeps running without the
    // hook, and a stretch through it is taken back: slower, never wrong.
    // Flushing every block would mend that, but unicorn 2.0.1 takes over a
    // second for its first flush, and romferry's loop never needs it.
    uc_ctl_remove_cache(machine_->uc(), addr, addr + 1);
    return true;
}

void FastPath::Engine::on_port_code(uc_engine *, std::uint64_t addr, std::uint32_t, void *data)
{
    auto &e = *static_cast<Engine *>(data);
    std::uint64_t page = addr & ~std::uint64_t(kPage - 1);
    if (page != e.code_page_ || !e.code_bytes_) {
        e.code_page_ = page;
        e.code_bytes_ = e.memory_.bytes(page);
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

// A system call ends the stretch before it; every other interrupt or
// exception is the processor's to deliver natively.
void FastPath::Engine::on_interrupt(uc_engine *, std::uint32_t intno, void *data)
{
    auto &e = *static_cast<Engine *>(data);
    if (e.end_ != End::Running)
        return;
    if (auto at = e.machine_->system_call(intno))
        e.system_call(*at, e.machine_->pc());
    else
        e.take_back();
}

// A page the program touches for the first time in this emulator, brought
// in from its process; a jump into the vDSO is where the stretch ends.
bool FastPath::Engine::on_unmapped(uc_engine *, uc_mem_type type, std::uint64_t addr, int, std::int64_t,
                                   void *data)
{
    auto &e = *static_cast<Engine *>(data);
    if (e.end_ != End::Running)
        return false;
    if (type == UC_MEM_FETCH_UNMAPPED && e.memory_.in_vdso(addr) && e.machine_->pc() == addr) {
        e.system_call(addr, addr);
        return false;
    }
    if (e.memory_.fetch(addr)) {
        e.stats_.pages_fetched++;
        return true;
    }
    e.end_ = End::TakeBack;
    return false;
}

FastPath::Result FastPath::Engine::stretch(pid_t pid, const user_regs_struct &regs, std::string &error)
{
    // 4. Load.
    memory_.refresh(pid);
    code_bytes_ = nullptr;
    if (!machine_->load(pid, regs))
        return FastPath::Result::TakenBack;

    // 5. Run.
    v64::Unit::Mark mark = unit_.mark();
    std::uint64_t accesses = stats_.accesses;
    end_ = End::Running;
    armed_ = false;
    stats_.stretches++;
    uc_err err = machine_->run();
    (void)err;

    // 6. Verdict.
    if (end_ != End::SystemCall || machine_->pc() != stopped_at_ || machine_->alignment_checked()) {
        // Taken back: the unit as it was, the process untouched.
        unit_.rewind(mark);
        stats_.accesses = accesses;
        stats_.taken_back++;
        return FastPath::Result::TakenBack;
    }
    return carry_back(pid, regs, error);
}

// 7. Carried back: registers, flags, segments, x87/SSE and the pages the
// stretch wrote.
FastPath::Result FastPath::Engine::carry_back(pid_t pid, const user_regs_struct &regs, std::string &error)
{
    user_regs_struct out = machine_->carried(regs, resume_at_);
    if (!memory_.write_back(pid, error) || !store_fpu(*machine_, pid, error))
        return FastPath::Result::Failed;
    if (ptrace(PTRACE_SETREGS, pid, nullptr, &out) != 0) {
        error = std::string("cannot set the program's registers: ") + std::strerror(errno);
        return FastPath::Result::Failed;
    }
    return FastPath::Result::Ran;
}

FastPath::FastPath(v64::Unit &unit) : unit_(unit) {}
FastPath::~FastPath() = default;

FastPath::Result FastPath::at_trap(pid_t pid, std::string &error)
{
    // 1. Trap.
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
        return Result::Declined;
    // 2. Checks: a byte-wide in or out of one of the unit's registers, in a
    // process of one thread whose state the machine takes.
    errno = 0;
    long word = ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void *>(regs.rip), nullptr);
    PortInstruction insn = decode_port_instruction(std::uint8_t(word & 0xFF));
    if (errno != 0 || insn.kind != PortInstruction::Kind::Byte ||
        !unit_.is_register(insn.port(std::uint8_t((word >> 8) & 0xFF), regs.rdx)))
        return Result::Declined;
    if (!engine_) {
        auto machine = open_machine32(unit_.base(), 3, error);
        if (!machine)
            return Result::Failed;
        engine_ = std::make_unique<Engine>(unit_, stats_, std::move(machine));
        if (!engine_->open(error))
            return Result::Failed;
    }
    if (!engine_->machine().takes(regs) || !one_thread(pid))
        return Result::Declined;
    // 3. Learn. A port instruction not seen before ends a replay: the
    // stretch that was taken back for it can now begin here.
    if (!engine_->learn(regs.rip) && replaying_)
        return Result::Declined;
    replaying_ = false;
    Result r = engine_->stretch(pid, regs, error);
    if (r == Result::TakenBack)
        replaying_ = true;
    return r;
}

std::string FastPath::log() const
{
    return "stretches " + std::to_string(stats_.stretches) + ", taken back " + std::to_string(stats_.taken_back) +
           ", port accesses " + std::to_string(stats_.accesses) + ", pages " +
           std::to_string(stats_.pages_fetched) + "\n";
}

}  // namespace sim
