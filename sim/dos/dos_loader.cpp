// SPDX-License-Identifier: GPL-2.0-or-later
// The loader: an EXE read as DOS reads it, and the PC's memory as DOS
// leaves it for the program.
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/dos/pc.h"

namespace sim::dos {

namespace {

void poke16(Pc &pc, std::uint32_t at, std::uint16_t v)
{
    std::uint8_t b[2] = {std::uint8_t(v & 0xFF), std::uint8_t(v >> 8)};
    pc.write(at, b, 2);
}

}  // namespace

std::string dos_name(const std::string &path)
{
    std::string base = path.substr(path.find_last_of('/') + 1);
    for (char &c : base)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return "C:\\" + base;
}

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

std::string build_pc(Pc &pc, const std::array<std::uint16_t, 4> &bios_ports, const std::string &dos_path,
                     std::string tail)
{
    if (uc_err err = uc_open(UC_ARCH_X86, UC_MODE_16, &pc.uc); err != UC_ERR_OK)
        return uc_failure("uc_open", err);
    if (!pc.uc_ok(uc_mem_map(pc.uc, 0, kMemory, UC_PROT_ALL), "uc_mem_map"))
        return pc.calls.failure();

    // Every vector leads to a handler "int n; retf 2": the interrupt reaches
    // the PC's own services, and the flags they set reach the caller, as
    // they do from DOS, also when a program calls through the vector table.
    for (unsigned n = 0; n < 256; n++) {
        const std::uint8_t stub[5] = {0xCD, std::uint8_t(n), 0xCA, 0x02, 0x00};
        pc.write(kStubSeg * 16u + n * 8, stub, sizeof stub);
        poke16(pc, n * 4, std::uint16_t(n * 8));
        poke16(pc, n * 4 + 2, kStubSeg);
    }
    for (int i = 0; i < 4; i++)
        poke16(pc, kBiosPrinterPorts + 2 * i, bios_ports[std::size_t(i)]);
    poke16(pc, kBiosMemorySize, std::uint16_t(pc.top / 64));

    // The environment, then the count of strings after it and the program.
    std::string env = std::string("COMSPEC=C:\\COMMAND.COM") + '\0' + "PATH=C:\\" + '\0' + '\0';
    env += std::string("\1\0", 2) + dos_path + '\0';
    pc.write(kEnvSeg * 16u, env.data(), env.size());

    std::uint32_t psp = kPspSeg * 16u;
    const std::uint8_t int20[2] = {0xCD, 0x20};
    pc.write(psp, int20, 2);
    poke16(pc, psp + 2, pc.top);
    poke16(pc, psp + 0x2C, kEnvSeg);
    std::uint8_t len = std::uint8_t(tail.size());
    pc.write(psp + 0x80, &len, 1);
    tail += '\r';
    pc.write(psp + 0x81, tail.data(), tail.size());
    return pc.calls.failure();
}

std::string load_exe(Pc &pc, const Exe &exe, std::uint16_t load)
{
    pc.write(load * 16u, exe.file.data() + exe.image_at, exe.image_size);
    for (std::size_t i = 0; i < exe.h.relocations; i++) {
        mz::Relocation r;
        std::memcpy(&r, exe.file.data() + exe.h.relocation_table + i * sizeof r, sizeof r);
        std::uint32_t at = (std::uint32_t(r.segment) + load) * 16u + r.offset;
        std::uint16_t v = 0;
        pc.read(at, &v, 2);
        poke16(pc, at, std::uint16_t(v + load));
    }
    pc.set(UC_X86_REG_DS, kPspSeg);
    pc.set(UC_X86_REG_ES, kPspSeg);
    pc.set(UC_X86_REG_SS, std::uint16_t(load + exe.h.ss));
    pc.set(UC_X86_REG_SP, exe.h.sp);
    pc.set(UC_X86_REG_CS, std::uint16_t(load + exe.h.cs));
    pc.set(UC_X86_REG_IP, exe.h.ip);
    pc.set(UC_X86_REG_AX, 0);
    return pc.calls.failure();
}

}  // namespace sim::dos
