// SPDX-License-Identifier: GPL-2.0-or-later
// DOS's services behind int 21h, as far as a program that reads a file and
// writes to the console needs them: drive C: is the host's current folder.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "sim/dos/pc.h"

namespace sim::dos {

namespace {

// DOS error codes.
constexpr std::uint16_t kBadFunction = 1, kNoFile = 2, kNoPath = 3, kNoHandles = 4,
                        kDenied = 5, kBadHandle = 6, kNoMemory = 8;

// The host file that a DOS path names on drive C: (the current folder),
// each name matched without regard to case; "" when there is none.
std::string host_path(const std::string &dos, std::uint16_t &error)
{
    std::string p = dos;
    // A failure means "no path" unless the search below misses only the last name.
    error = kNoPath;
    if (p.size() >= 2 && p[1] == ':') {
        if (p[0] != 'C' && p[0] != 'c')
            return "";
        p = p.substr(2);
    }
    std::vector<std::string> parts;
    std::string part;
    // The added separator closes the last name. "C:\SUB\..\DATA.TXT" becomes the single part
    // DATA.TXT; a ".." with nothing before it is dropped, as at the root.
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
        // The first match without regard to case is kept until an exact one replaces it, so with
        // Data.txt and DATA.TXT side by side, asking for DATA.TXT finds the latter whatever the
        // folder's order.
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
    // Only the low three bits give the access mode; the sharing bits above them are ignored.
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
    // A folder can be opened read-only on the host, so the file type has to be checked as well.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return pc.fail(kDenied);
    }
    // Takes the lowest free handle from 5 up, since DOS gives 0 to 4 to the standard devices. The
    // limit of 19 allows 15 open files.
    std::uint16_t h = 5;
    while (pc.files.count(h))
        h++;
    if (h > 19) {
        close(fd);
        return pc.fail(kNoHandles);
    }
    // The map now owns the descriptor: dos_close closes it, or the Pc's destructor does at the
    // end.
    pc.files[h] = fd;
    pc.set(UC_X86_REG_AX, h);
    pc.succeed();
}

void dos_read(Pc &pc)
{
    std::uint16_t h = pc.reg(UC_X86_REG_BX), n = pc.reg(UC_X86_REG_CX);
    std::uint32_t at = pc.linear(UC_X86_REG_DS, pc.reg(UC_X86_REG_DX));
    if (h == 0) {  // standard input: nothing to read
        pc.set(UC_X86_REG_AX, 0);
        return pc.succeed();
    }
    auto f = pc.files.find(h);
    if (f == pc.files.end())
        return pc.fail(kBadHandle);
    std::vector<char> buf(n);
    ssize_t got = read(f->second, buf.data(), n);
    if (got < 0)
        return pc.fail(kDenied);
    // A failed copy has already halted the PC and recorded the error, so the program gets no DOS
    // answer.
    if (!pc.write(at, buf.data(), std::size_t(got)))
        return;
    pc.set(UC_X86_REG_AX, std::uint16_t(got));
    pc.succeed();
}

void dos_write(Pc &pc)
{
    std::uint16_t h = pc.reg(UC_X86_REG_BX), n = pc.reg(UC_X86_REG_CX);
    std::uint32_t at = pc.linear(UC_X86_REG_DS, pc.reg(UC_X86_REG_DX));
    // Files are opened for reading only, so a write to an open one is denied; other handles, 0
    // included, are bad.
    if (h != 1 && h != 2)
        return pc.fail(pc.files.count(h) ? kDenied : kBadHandle);
    std::vector<char> buf(n);
    if (!pc.read(at, buf.data(), n))
        return;
    // The write below bypasses stdio, so text still buffered there must go out first to keep the
    // order. Handles 1 and 2 equal the host's descriptors.
    std::fflush(h == 1 ? stdout : stderr);
    for (std::size_t done = 0; done < n;) {
        ssize_t w = write(h, buf.data() + done, n - done);
        if (w <= 0)
            break;
        done += std::size_t(w);
    }
    pc.set(UC_X86_REG_AX, n);
    pc.succeed();
}

void dos_seek(Pc &pc)
{
    std::uint16_t h = pc.reg(UC_X86_REG_BX);
    std::uint8_t how = std::uint8_t(pc.reg(UC_X86_REG_AX) & 0xFF);
    // CX:DX is a signed 32-bit offset: FFFFh:FFFCh is -4, which with AL = 2 means four bytes
    // before the end.
    std::int32_t off = std::int32_t(std::uint32_t(pc.reg(UC_X86_REG_CX)) << 16 | pc.reg(UC_X86_REG_DX));
    if (how > 2)
        return pc.fail(kBadFunction);
    off_t pos = 0;
    // Handles 0 to 2 are not moved and report position 0.
    if (h > 2) {
        auto f = pc.files.find(h);
        if (f == pc.files.end())
            return pc.fail(kBadHandle);
        pos = lseek(f->second, off, how == 0 ? SEEK_SET : how == 1 ? SEEK_CUR : SEEK_END);
        if (pos < 0)
            return pc.fail(kBadFunction);
    }
    // The new position goes back in DX:AX: 12345h gives DX = 1 and AX = 2345h.
    pc.set(UC_X86_REG_AX, std::uint16_t(pos & 0xFFFF));
    pc.set(UC_X86_REG_DX, std::uint16_t((pos >> 16) & 0xFFFF));
    pc.succeed();
}

void dos_close(Pc &pc)
{
    std::uint16_t h = pc.reg(UC_X86_REG_BX);
    auto f = pc.files.find(h);
    // Closing a handle from 0 to 4 succeeds without doing anything; the host's own streams stay
    // open.
    if (f != pc.files.end()) {
        close(f->second);
        pc.files.erase(f);
    } else if (h > 4) {
        return pc.fail(kBadHandle);
    }
    pc.succeed();
}

void dos_ioctl(Pc &pc)
{
    std::uint16_t ax = pc.reg(UC_X86_REG_AX), h = pc.reg(UC_X86_REG_BX);
    if ((ax & 0xFF) != 0) {
        pc.stop("int 21h AX=" + hex(ax, 4) + "h (IOCTL) is not simulated");
        return;
    }
    // Bit 7 tells a program device from file: it is set in 80D3h and clear in 0002h, whose low
    // bits give drive 2, C:.
    if (h <= 2)
        pc.set(UC_X86_REG_DX, 0x80D3);  // the console: a character device
    else if (pc.files.count(h))
        pc.set(UC_X86_REG_DX, 0x0002);  // a file on drive C:
    else
        return pc.fail(kBadHandle);
    pc.succeed();
}

void dos_resize(Pc &pc)
{
    std::uint16_t seg = pc.reg(UC_X86_REG_ES), want = pc.reg(UC_X86_REG_BX);
    // In paragraphs, counted from the PSP: with 640 KiB, A000h - 1000h = 9000h.
    std::uint16_t most = std::uint16_t(pc.top - kPspSeg);
    if (seg != kPspSeg) {
        pc.stop("int 21h AH=4Ah for memory block " + hex(seg, 4) + " (not the program's) is not simulated");
        return;
    }
    if (want > most) {
        // A refused request reports the largest possible size in BX, so a program can ask for
        // FFFFh to learn it. A granted size is not recorded.
        pc.set(UC_X86_REG_BX, most);
        return pc.fail(kNoMemory);
    }
    pc.succeed();
}

}  // namespace

// Dispatches on AH. The file and memory services answer through the carry flag; the cases handled
// inline leave it as it was.
void int21(Pc &pc)
{
    std::uint16_t ax = pc.reg(UC_X86_REG_AX);
    switch (ax >> 8) {
    case 0x19: pc.set(UC_X86_REG_AX, (ax & 0xFF00) | 2); break;  // current drive: C:
    case 0x25: {  // set interrupt vector AL to DS:DX
        // A vector is stored offset first, at four times its number.
        std::uint16_t v[2] = {pc.reg(UC_X86_REG_DX), pc.reg(UC_X86_REG_DS)};
        pc.write((ax & 0xFF) * 4u, v, sizeof v);
        break;
    }
    // The major version is in AL and the minor in AH, so this reports DOS 5.0.
    case 0x30: pc.set(UC_X86_REG_AX, 0x0005); pc.set(UC_X86_REG_BX, 0); pc.set(UC_X86_REG_CX, 0); break;
    case 0x35: {  // get interrupt vector AL into ES:BX
        // A vector the program has not changed still names its stub: 21h gives F000:0108.
        std::uint16_t v[2] = {0, 0};
        pc.read((ax & 0xFF) * 4u, v, sizeof v);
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
        // run() takes the status as the exit code only when `exited` is set; a halt alone would
        // count as stopping without DOS.
        pc.exited = true;
        pc.status = ax & 0xFF;
        pc.halt();
        break;
    default:
        pc.stop("int 21h function AH=" + hex(ax >> 8, 2) + "h is not simulated");
    }
}

}  // namespace sim::dos
