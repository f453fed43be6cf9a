// SPDX-License-Identifier: GPL-2.0-or-later
#include "dos_pc.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <unicorn/unicorn.h>

#include "clocks.h"
#include "mz.h"
#include "report.h"

namespace sim {



namespace {

// Where things sit in the emulated PC's first megabyte (segments).
constexpr std::uint16_t kEnvSeg = 0x0800;
constexpr std::uint16_t kPspSeg = 0x1000;
constexpr std::uint32_t kMemory = 0x110000;  // 1 MiB and the high memory area
constexpr std::uint32_t kBiosPrinterPorts = 0x408;
constexpr std::uint32_t kBiosMemorySize = 0x413;  // the base memory in KiB
constexpr std::uint16_t kStubSeg = 0xF000;  // the interrupt handlers' code
constexpr std::size_t kTailMax = 126;

// DOS error codes.
constexpr std::uint16_t kBadFunction = 1, kNoFile = 2, kNoPath = 3, kNoHandles = 4,
                        kDenied = 5, kBadHandle = 6, kNoMemory = 8;

struct Pc {
    uc_engine *uc = nullptr;
    v64::Unit *unit = nullptr;
    std::uint16_t top = 0;  // the segment where conventional memory ends
    std::map<std::uint16_t, int> files;  // DOS handle -> host descriptor
    bool exited = false;
    int status = 0;
    std::string error;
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
            uc_close(uc);
    }

    std::uint16_t reg(int r)
    {
        std::uint16_t v = 0;
        uc_reg_read(uc, r, &v);
        return v;
    }
    void set(int r, std::uint16_t v) { uc_reg_write(uc, r, &v); }
    std::uint32_t linear(int seg_reg, std::uint16_t off) { return std::uint32_t(reg(seg_reg)) * 16 + off; }

    void carry(bool on)
    {
        std::uint32_t f = 0;
        uc_reg_read(uc, UC_X86_REG_EFLAGS, &f);
        f = on ? (f | 1u) : (f & ~1u);
        uc_reg_write(uc, UC_X86_REG_EFLAGS, &f);
    }
    void ok() { carry(false); }
    void fail(std::uint16_t code)
    {
        set(UC_X86_REG_AX, code);
        carry(true);
    }
    void stop(const std::string &why)
    {
        if (error.empty())
            error = why + " at " + hex(reg(UC_X86_REG_CS), 4) + ":" + hex(reg(UC_X86_REG_IP), 4);
        uc_emu_stop(uc);
    }
    // The name at `at`; false when it runs past what DOS takes (128 bytes).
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

// The host file that a DOS path names on drive C: (the current folder),
// each name matched without regard to case; "" when there is none.
std::string host_path(const std::string &dos, std::uint16_t &error)
{
    std::string p = dos;
    error = kNoPath;
    if (p.size() >= 2 && p[1] == ':') {
        if (p[0] != 'C' && p[0] != 'c')
            return "";
        p = p.substr(2);
    }
    std::vector<std::string> parts;
    std::string part;
    for (char c : p + "\\") {
        if (c == '\\' || c == '/') {
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (parts.empty())
        return "";
    std::string host = ".";
    for (std::size_t i = 0; i < parts.size(); i++) {
        DIR *d = opendir(host.c_str());
        if (!d)
            return "";
        std::string found;
        while (dirent *e = readdir(d))
            if (strcasecmp(e->d_name, parts[i].c_str()) == 0 && (found.empty() || parts[i] == e->d_name))
                found = e->d_name;
        closedir(d);
        if (found.empty()) {
            error = i + 1 == parts.size() ? kNoFile : kNoPath;
            return "";
        }
        host += "/" + found;
    }
    return host;
}

void dos_open(Pc &pc)
{
    std::uint16_t ax = pc.reg(UC_X86_REG_AX);
    if ((ax & 0x07) != 0) {
        pc.stop("int 21h AH=3Dh with access mode " + hex(ax & 0x07, 2) +
                "h (open for writing) is not simulated");
        return;
    }
    std::string name;
    if (!pc.asciiz(pc.linear(UC_X86_REG_DS, pc.reg(UC_X86_REG_DX)), name))
        return pc.fail(kNoPath);
    std::uint16_t err;
    std::string host = host_path(name, err);
    if (host.empty())
        return pc.fail(err);
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return pc.fail(kDenied);
    }
    std::uint16_t h = 5;
    while (pc.files.count(h))
        h++;
    if (h > 19) {
        close(fd);
        return pc.fail(kNoHandles);
    }
    pc.files[h] = fd;
    pc.set(UC_X86_REG_AX, h);
    pc.ok();
}

void dos_read(Pc &pc)
{
    std::uint16_t h = pc.reg(UC_X86_REG_BX), n = pc.reg(UC_X86_REG_CX);
    std::uint32_t at = pc.linear(UC_X86_REG_DS, pc.reg(UC_X86_REG_DX));
    if (h == 0) {  // standard input: nothing to read
        pc.set(UC_X86_REG_AX, 0);
        return pc.ok();
    }
    auto f = pc.files.find(h);
    if (f == pc.files.end())
        return pc.fail(kBadHandle);
    std::vector<char> buf(n);
    ssize_t got = read(f->second, buf.data(), n);
    if (got < 0)
        return pc.fail(kDenied);
    uc_mem_write(pc.uc, at, buf.data(), std::size_t(got));
    pc.set(UC_X86_REG_AX, std::uint16_t(got));
    pc.ok();
}

void dos_write(Pc &pc)
{
    std::uint16_t h = pc.reg(UC_X86_REG_BX), n = pc.reg(UC_X86_REG_CX);
    std::uint32_t at = pc.linear(UC_X86_REG_DS, pc.reg(UC_X86_REG_DX));
    if (h != 1 && h != 2)
        return pc.fail(pc.files.count(h) ? kDenied : kBadHandle);
    std::vector<char> buf(n);
    uc_mem_read(pc.uc, at, buf.data(), n);
    std::fflush(h == 1 ? stdout : stderr);
    for (std::size_t done = 0; done < n;) {
        ssize_t w = write(h, buf.data() + done, n - done);
        if (w <= 0)
            break;
        done += std::size_t(w);
    }
    pc.set(UC_X86_REG_AX, n);
    pc.ok();
}

void dos_seek(Pc &pc)
{
    std::uint16_t h = pc.reg(UC_X86_REG_BX);
    std::uint8_t how = std::uint8_t(pc.reg(UC_X86_REG_AX) & 0xFF);
    std::int32_t off = std::int32_t(std::uint32_t(pc.reg(UC_X86_REG_CX)) << 16 | pc.reg(UC_X86_REG_DX));
    if (how > 2)
        return pc.fail(kBadFunction);
    off_t pos = 0;
    if (h > 2) {
        auto f = pc.files.find(h);
        if (f == pc.files.end())
            return pc.fail(kBadHandle);
        pos = lseek(f->second, off, how == 0 ? SEEK_SET : how == 1 ? SEEK_CUR : SEEK_END);
        if (pos < 0)
            return pc.fail(kBadFunction);
    }
    pc.set(UC_X86_REG_AX, std::uint16_t(pos & 0xFFFF));
    pc.set(UC_X86_REG_DX, std::uint16_t((pos >> 16) & 0xFFFF));
    pc.ok();
}

void dos_close(Pc &pc)
{
    std::uint16_t h = pc.reg(UC_X86_REG_BX);
    auto f = pc.files.find(h);
    if (f != pc.files.end()) {
        close(f->second);
        pc.files.erase(f);
    } else if (h > 4) {
        return pc.fail(kBadHandle);
    }
    pc.ok();
}

void dos_ioctl(Pc &pc)
{
    std::uint16_t ax = pc.reg(UC_X86_REG_AX), h = pc.reg(UC_X86_REG_BX);
    if ((ax & 0xFF) != 0) {
        pc.stop("int 21h AX=" + hex(ax, 4) + "h (IOCTL) is not simulated");
        return;
    }
    if (h <= 2)
        pc.set(UC_X86_REG_DX, 0x80D3);  // the console: a character device
    else if (pc.files.count(h))
        pc.set(UC_X86_REG_DX, 0x0002);  // a file on drive C:
    else
        return pc.fail(kBadHandle);
    pc.ok();
}

void dos_resize(Pc &pc)
{
    std::uint16_t seg = pc.reg(UC_X86_REG_ES), want = pc.reg(UC_X86_REG_BX);
    std::uint16_t most = std::uint16_t(pc.top - kPspSeg);
    if (seg != kPspSeg) {
        pc.stop("int 21h AH=4Ah for memory block " + hex(seg, 4) + " (not the program's) is not simulated");
        return;
    }
    if (want > most) {
        pc.set(UC_X86_REG_BX, most);
        return pc.fail(kNoMemory);
    }
    pc.ok();
}

void int21(Pc &pc)
{
    std::uint16_t ax = pc.reg(UC_X86_REG_AX);
    switch (ax >> 8) {
    case 0x19: pc.set(UC_X86_REG_AX, (ax & 0xFF00) | 2); break;  // current drive: C:
    case 0x25: {  // set interrupt vector AL to DS:DX
        std::uint16_t v[2] = {pc.reg(UC_X86_REG_DX), pc.reg(UC_X86_REG_DS)};
        uc_mem_write(pc.uc, (ax & 0xFF) * 4u, v, sizeof v);
        break;
    }
    case 0x30: pc.set(UC_X86_REG_AX, 0x0005); pc.set(UC_X86_REG_BX, 0); pc.set(UC_X86_REG_CX, 0); break;
    case 0x35: {  // get interrupt vector AL into ES:BX
        std::uint16_t v[2] = {0, 0};
        uc_mem_read(pc.uc, (ax & 0xFF) * 4u, v, sizeof v);
        pc.set(UC_X86_REG_BX, v[0]);
        pc.set(UC_X86_REG_ES, v[1]);
        break;
    }
    case 0x3D: dos_open(pc); break;
    case 0x3E: dos_close(pc); break;
    case 0x3F: dos_read(pc); break;
    case 0x40: dos_write(pc); break;
    case 0x42: dos_seek(pc); break;
    case 0x44: dos_ioctl(pc); break;
    case 0x4A: dos_resize(pc); break;
    case 0x4C:
        pc.exited = true;
        pc.status = ax & 0xFF;
        uc_emu_stop(pc.uc);
        break;
    default:
        pc.stop("int 21h function AH=" + hex(ax >> 8, 2) + "h is not simulated");
    }
}

void on_interrupt(uc_engine *, std::uint32_t intno, void *data)
{
    Pc &pc = *static_cast<Pc *>(data);
    if (intno == 0x21) {
        int21(pc);
    } else if (intno == 0x20) {
        pc.exited = true;
        pc.status = 0;
        uc_emu_stop(pc.uc);
    } else {
        pc.stop("interrupt " + hex(intno, 2) + "h is not simulated");
    }
}

bool port_ok(Pc &pc, std::uint32_t port, int size, bool write)
{
    if (size != 1) {
        pc.stop(std::string("a ") + std::to_string(size * 8) + "-bit " + (write ? "out" : "in") + " of port " + hex(port, 4) +
                " is not simulated: only byte-wide in and out are answered");
        return false;
    }
    if (!pc.unit->is_register(port)) {
        pc.stop(not_a_register(write, port, pc.unit->base()));
        return false;
    }
    return true;
}

std::uint32_t on_in(uc_engine *, std::uint32_t port, int size, void *data)
{
    Pc &pc = *static_cast<Pc *>(data);
    return port_ok(pc, port, size, false) ? pc.unit->read(port) : 0xFF;
}

void on_out(uc_engine *, std::uint32_t port, int size, std::uint32_t value, void *data)
{
    Pc &pc = *static_cast<Pc *>(data);
    if (port_ok(pc, port, size, true))
        pc.unit->write(port, std::uint8_t(value & 0xFF));
}

// Counts one instruction; the mix is classified once, after the run.
void on_code(uc_engine *, std::uint64_t address, std::uint32_t size, void *data)
{
    Pc &pc = *static_cast<Pc *>(data);
    pc.runs[address]++;
    if (address != pc.next)
        pc.transfers[pc.last]++;
    pc.last = address;
    pc.next = address + size;
}

// The count of the instructions the PC ran and their estimated clocks.
void tally(Pc &pc, Outcome &o)
{
    std::uint8_t code[kLongestInstruction + 1] = {};
    for (std::size_t at = 0; at < pc.runs.size(); at++) {
        if (pc.runs[at] == 0)
            continue;
        o.instructions += pc.runs[at];
        uc_mem_read(pc.uc, at, code, std::min<std::size_t>(sizeof code, kMemory - at));
        Timing t = timing(code);
        if (!t.known)
            o.unclassified += pc.runs[at];
        for (std::size_t c = 0; c < o.clocks.size(); c++)
            o.clocks[c] += t.run[c] * pc.runs[at] + t.transfer[c] * pc.transfers[at];
    }
}

bool on_invalid(uc_engine *uc, void *data)
{
    Pc &pc = *static_cast<Pc *>(data);
    std::uint8_t code[2] = {0, 0};
    uc_mem_read(uc, pc.linear(UC_X86_REG_CS, pc.reg(UC_X86_REG_IP)), code, 2);
    pc.stop("instruction " + hex(code[0], 2) + " " + hex(code[1], 2) + " is not simulated");
    return false;
}

// The DOS name of the program: its file name on drive C:, in upper case.
std::string dos_name(const std::string &path)
{
    std::string base = path.substr(path.find_last_of('/') + 1);
    for (char &c : base)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return "C:\\" + base;
}

// An EXE file as DOS finds it: the header, and where the image lies.
struct Exe {
    std::vector<std::uint8_t> file;
    mz::Header h{};
    std::size_t image_at = 0, image_size = 0;
};

// Reads the EXE at path; an error text when it is not one that fits the
// PC's memory from segment `load` up to segment `top`.
std::string read_exe(const std::string &path, std::uint16_t load, std::uint16_t top, Exe &exe)
{
    std::ifstream in(path, std::ios::binary);
    exe.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!mz::read(exe.file, exe.h))
        return path + ": not an MZ executable";
    const mz::Header &h = exe.h;
    std::size_t size = mz::file_size(h);
    exe.image_at = std::size_t(h.header_paragraphs) * 16;
    if (h.pages == 0 || size > exe.file.size() || exe.image_at > size ||
        h.relocation_table + std::size_t(h.relocations) * sizeof(mz::Relocation) > exe.file.size())
        return path + ": the MZ header does not fit the file";
    exe.image_size = size - exe.image_at;
    if (load + (exe.image_size + 15) / 16 + h.min_paragraphs > top)
        return path + ": needs more memory than the PC's " + std::to_string(top / 64) + " KiB";
    return "";
}

void poke(Pc &pc, std::uint32_t at, const void *p, std::size_t n) { uc_mem_write(pc.uc, at, p, n); }

void poke16(Pc &pc, std::uint32_t at, std::uint16_t v)
{
    std::uint8_t b[2] = {std::uint8_t(v & 0xFF), std::uint8_t(v >> 8)};
    poke(pc, at, b, 2);
}

// The PC as DOS leaves it for a program: its memory, an interrupt handler
// behind every vector, the BIOS's printer-port table and base memory size,
// the environment (naming the program `dos_path`) and the program segment
// prefix with the command tail.
std::string build_pc(Pc &pc, const std::array<std::uint16_t, 4> &bios_ports, const std::string &dos_path,
                     std::string tail)
{
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &pc.uc) != UC_ERR_OK)
        return "cannot start the emulated PC";
    uc_mem_map(pc.uc, 0, kMemory, UC_PROT_ALL);

    // Every vector leads to a handler "int n; retf 2": the interrupt reaches
    // the PC's own services, and the flags they set reach the caller, as
    // they do from DOS, also when a program calls through the vector table.
    for (unsigned n = 0; n < 256; n++) {
        const std::uint8_t stub[5] = {0xCD, std::uint8_t(n), 0xCA, 0x02, 0x00};
        poke(pc, kStubSeg * 16u + n * 8, stub, sizeof stub);
        poke16(pc, n * 4, std::uint16_t(n * 8));
        poke16(pc, n * 4 + 2, kStubSeg);
    }
    for (int i = 0; i < 4; i++)
        poke16(pc, kBiosPrinterPorts + 2 * i, bios_ports[std::size_t(i)]);
    poke16(pc, kBiosMemorySize, std::uint16_t(pc.top / 64));

    // The environment, then the count of strings after it and the program.
    std::string env = std::string("COMSPEC=C:\\COMMAND.COM") + '\0' + "PATH=C:\\" + '\0' + '\0';
    env += std::string("\1\0", 2) + dos_path + '\0';
    poke(pc, kEnvSeg * 16u, env.data(), env.size());

    std::uint32_t psp = kPspSeg * 16u;
    const std::uint8_t int20[2] = {0xCD, 0x20};
    poke(pc, psp, int20, 2);
    poke16(pc, psp + 2, pc.top);
    poke16(pc, psp + 0x2C, kEnvSeg);
    std::uint8_t len = std::uint8_t(tail.size());
    poke(pc, psp + 0x80, &len, 1);
    tail += '\r';
    poke(pc, psp + 0x81, tail.data(), tail.size());
    return "";
}

// Places the EXE's image at segment `load`, adds `load` to every word its
// relocation table names, and sets the registers as DOS does at the start.
void load_exe(Pc &pc, const Exe &exe, std::uint16_t load)
{
    poke(pc, load * 16u, exe.file.data() + exe.image_at, exe.image_size);
    for (std::size_t i = 0; i < exe.h.relocations; i++) {
        mz::Relocation r;
        std::memcpy(&r, exe.file.data() + exe.h.relocation_table + i * sizeof r, sizeof r);
        std::uint32_t at = (std::uint32_t(r.segment) + load) * 16u + r.offset;
        std::uint16_t v = 0;
        uc_mem_read(pc.uc, at, &v, 2);
        poke16(pc, at, std::uint16_t(v + load));
    }
    pc.set(UC_X86_REG_DS, kPspSeg);
    pc.set(UC_X86_REG_ES, kPspSeg);
    pc.set(UC_X86_REG_SS, std::uint16_t(load + exe.h.ss));
    pc.set(UC_X86_REG_SP, exe.h.sp);
    pc.set(UC_X86_REG_CS, std::uint16_t(load + exe.h.cs));
    pc.set(UC_X86_REG_IP, exe.h.ip);
    pc.set(UC_X86_REG_AX, 0);
}

// Runs the loaded program until it ends through DOS or the PC stops it.
Outcome run(Pc &pc, const Measures &measure)
{
    uc_hook h;
    std::uint64_t start = std::uint64_t(pc.reg(UC_X86_REG_CS)) * 16 + pc.reg(UC_X86_REG_IP);
    if (measure.instructions) {
        pc.runs.assign(kMemory, 0);
        pc.transfers.assign(kMemory, 0);
        pc.next = start;
        uc_hook_add(pc.uc, &h, UC_HOOK_CODE, reinterpret_cast<void *>(on_code), &pc, 1, 0);
    }
    uc_hook_add(pc.uc, &h, UC_HOOK_INTR, reinterpret_cast<void *>(on_interrupt), &pc, 1, 0);
    uc_hook_add(pc.uc, &h, UC_HOOK_INSN, reinterpret_cast<void *>(on_in), &pc, 1, 0, UC_X86_INS_IN);
    uc_hook_add(pc.uc, &h, UC_HOOK_INSN, reinterpret_cast<void *>(on_out), &pc, 1, 0, UC_X86_INS_OUT);
    uc_hook_add(pc.uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(on_invalid), &pc, 1, 0);
    uc_err err = uc_emu_start(pc.uc, start, kMemory, 0, 0);
    std::fflush(nullptr);
    Outcome o;
    o.started = true;
    if (!pc.error.empty()) {
        o.error = pc.error;
    } else if (err != UC_ERR_OK) {
        o.error = std::string("the emulated PC stopped: ") + uc_strerror(err) + " at " +
                  hex(pc.reg(UC_X86_REG_CS), 4) + ":" + hex(pc.reg(UC_X86_REG_IP), 4);
    } else if (!pc.exited) {
        o.error = "the program stopped without ending through DOS";
    } else {
        o.ended.code = pc.status;
    }
    if (measure.instructions)
        tally(pc, o);
    return o;
}

}  // namespace

bool is_mz(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    char m[2] = {0, 0};
    f.read(m, 2);
    return f && m[0] == 'M' && m[1] == 'Z';
}

Outcome run_dos(const std::string &path, const std::vector<std::string> &argv, v64::Unit &unit,
                const std::array<std::uint16_t, 4> &bios_ports, unsigned memory_kb, const Measures &measure)
{
    Outcome o;
    constexpr std::uint16_t load = kPspSeg + 0x10;
    const std::uint16_t top = std::uint16_t(std::min(memory_kb, kMostMemoryKb) * 64);
    Exe exe;
    o.error = read_exe(path, load, top, exe);
    if (!o.error.empty())
        return o;
    std::string tail;
    for (std::size_t i = 1; i < argv.size(); i++)
        tail += " " + argv[i];
    if (tail.size() > kTailMax) {
        o.error = "the command line is " + std::to_string(tail.size()) + " characters long; DOS takes " +
                  std::to_string(kTailMax) + " at most";
        return o;
    }
    Pc pc;
    pc.unit = &unit;
    pc.top = top;
    o.error = build_pc(pc, bios_ports, dos_name(path), tail);
    if (o.error.empty()) {
        load_exe(pc, exe, load);
        o = run(pc, measure);
    }
    return o;
}

}  // namespace sim
