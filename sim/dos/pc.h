// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated PC as its three parts share it: the PC itself, which runs
// the program and answers its interrupts and port instructions
// (dos_pc.cpp), DOS's services behind int 21h (dos_services.cpp), and the
// loader, which leaves memory as DOS leaves it for a program
// (dos_loader.cpp).
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "dosbuild/mz.h"
#include "sim/doctor_v64/v64unit.h"
#include "sim/report.h"
#include "sim/uc_calls.h"

namespace sim::dos {

// Where things sit in the emulated PC's first megabyte (segments).
constexpr std::uint16_t kEnvSeg = 0x0800;
constexpr std::uint16_t kPspSeg = 0x1000;
constexpr std::uint32_t kMemory = 0x110000;  // 1 MiB and the high memory area
constexpr std::uint32_t kBiosPrinterPorts = 0x408;
constexpr std::uint32_t kBiosMemorySize = 0x413;  // the base memory in KiB
constexpr std::uint16_t kStubSeg = 0xF000;  // the interrupt handlers' code
constexpr std::size_t kTailMax = 126;

struct Pc {
    uc_engine *uc = nullptr;
    v64::Unit *unit = nullptr;
    std::uint16_t top = 0;  // the segment where conventional memory ends
    std::map<std::uint16_t, int> files;  // DOS handle -> host descriptor
    bool exited = false;
    int status = 0;
    std::string error;  // why the PC stopped the program
    UcCalls calls;      // a unicorn call that failed, which ends the run
    // When counting: the runs of the instruction at each linear address,
    // and how often it passed control elsewhere than to the next one.
    std::vector<std::uint32_t> runs, transfers;
    std::uint64_t last = 0, next = 0;

    Pc() = default;
    Pc(const Pc &) = delete;
    Pc &operator=(const Pc &) = delete;
    ~Pc()
    {
        for (auto &f : files)
            close(f.second);
        if (uc)
            (void)uc_close(uc);  // with no one left to tell of a failure
    }

    // Whether the unicorn call `call` succeeded; a failure stops the PC.
    bool uc_ok(uc_err err, const char *call)
    {
        if (calls.ok(err, call))
            return true;
        halt();
        return false;
    }
    // Stops the emulator after the instruction that runs.
    void halt() { calls.ok(uc_emu_stop(uc), "uc_emu_stop"); }

    std::uint16_t reg(int r)
    {
        std::uint16_t v = 0;
        uc_ok(uc_reg_read(uc, r, &v), "uc_reg_read");
        return v;
    }
    void set(int r, std::uint16_t v) { uc_ok(uc_reg_write(uc, r, &v), "uc_reg_write"); }
    std::uint32_t linear(int seg_reg, std::uint16_t off) { return std::uint32_t(reg(seg_reg)) * 16 + off; }
    bool read(std::uint32_t at, void *to, std::size_t n) { return uc_ok(uc_mem_read(uc, at, to, n), "uc_mem_read"); }
    bool write(std::uint32_t at, const void *from, std::size_t n)
    {
        return uc_ok(uc_mem_write(uc, at, from, n), "uc_mem_write");
    }

    void carry(bool on)
    {
        std::uint32_t f = 0;
        if (uc_ok(uc_reg_read(uc, UC_X86_REG_EFLAGS, &f), "uc_reg_read")) {
            f = on ? (f | 1u) : (f & ~1u);
            uc_ok(uc_reg_write(uc, UC_X86_REG_EFLAGS, &f), "uc_reg_write");
        }
    }
    // A DOS service's answer: success with the carry flag clear, or
    // failure with the carry flag set and the error `code` in AX.
    void succeed() { carry(false); }
    void fail(std::uint16_t code)
    {
        set(UC_X86_REG_AX, code);
        carry(true);
    }
    void stop(const std::string &why)
    {
        if (error.empty())
            error = why + " at " + hex(reg(UC_X86_REG_CS), 4) + ":" + hex(reg(UC_X86_REG_IP), 4);
        halt();
    }
    // The name at `at`; false when it runs past what DOS takes (128 bytes)
    // or past the PC's memory.
    bool asciiz(std::uint32_t at, std::string &s)
    {
        char c;
        s.clear();
        while (s.size() < 128 && uc_mem_read(uc, at + s.size(), &c, 1) == UC_ERR_OK) {
            if (c == '\0')
                return true;
            s += c;
        }
        return false;
    }
};

// The DOS service that int 21h asks for in AH (dos_services.cpp).
void int21(Pc &pc);

// An EXE file as DOS finds it: the header, and where the image lies.
struct Exe {
    std::vector<std::uint8_t> file;
    mz::Header h{};
    std::size_t image_at = 0, image_size = 0;
};

// The loader (dos_loader.cpp).
// Reads the EXE at path; an error text when it is not one that fits the
// PC's memory from segment `load` up to segment `top`.
std::string read_exe(const std::string &path, std::uint16_t load, std::uint16_t top, Exe &exe);
// The DOS name of the program: its file name on drive C:, in upper case.
std::string dos_name(const std::string &path);
// The PC as DOS leaves it for a program: its memory, an interrupt handler
// behind every vector, the BIOS's printer-port table and base memory size,
// the environment (naming the program `dos_path`) and the program segment
// prefix with the command tail.
std::string build_pc(Pc &pc, const std::array<std::uint16_t, 4> &bios_ports, const std::string &dos_path,
                     std::string tail);
// Places the EXE's image at segment `load`, adds `load` to every word its
// relocation table names, and sets the registers as DOS does at the start.
// Like build_pc, it returns an error text: the unicorn call that failed.
std::string load_exe(Pc &pc, const Exe &exe, std::uint16_t load);

}  // namespace sim::dos
