// SPDX-License-Identifier: GPL-2.0-or-later
// port_poker OP...: a program that does port I/O for the simulator's tests.
//   ioperm PORT    ask for ports PORT..PORT+2, print the answer
//   out PORT VAL   out dx, al        in PORT     in al, dx (prints the byte)
//   outi VAL       out 0x42, al      ini         in al, 0x42
//   inw PORT       in ax, dx (word-wide)
//   pid FILE       write the process id to FILE
//   crash          a write to an unmapped address
//   x32ioperm PORT ask for ports PORT..PORT+2 in the x32 numbering
//   open FILE      open FILE for reading and close it, reading nothing
//   fibmap FILE    ask where FILE's first block is on its disk: a call
//                  the kernel takes from a holder of CAP_SYS_RAWIO only
//   forge FROM TO  overwrite every copy of the string FROM in the parent's
//                  writable memory with TO (as long), through its
//                  /proc/PID/mem, and print how many there were
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A call's result as the ops print it: 0, or -1 and why.
void print_result(const char *what, long rc)
{
    if (rc == 0)
        std::printf("%s 0\n", what);
    else
        std::printf("%s -1 %s\n", what, std::strerror(errno));
}

// The forge op: what a program can do to a parent that lets it.
void forge(const std::string &from, const std::string &to)
{
    const std::string proc = "/proc/" + std::to_string(getppid());
    int mem = open((proc + "/mem").c_str(), O_RDWR);
    if (mem < 0) {
        print_result("forge: open mem", -1);
        return;
    }
    const std::string needle(from.c_str(), from.size() + 1);  // with its terminating NUL
    unsigned copies = 0;
    std::ifstream maps(proc + "/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[1] != 'w')
            continue;
        std::vector<char> buf(end - start);
        if (pread(mem, buf.data(), buf.size(), long(start)) != long(buf.size()))
            continue;
        for (auto at = buf.begin(); (at = std::search(at, buf.end(), needle.begin(), needle.end())) != buf.end();
             at += long(needle.size())) {
            long where = long(start) + (at - buf.begin());
            if (pwrite(mem, to.c_str(), to.size() + 1, where) == long(to.size() + 1))
                copies++;
        }
    }
    close(mem);
    std::printf("forge: %u copies\n", copies);
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *op = argv[i];
        auto arg = [&]() { return static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 16)); };
        if (!std::strcmp(op, "ioperm")) {
            unsigned port = arg();
            std::printf("ioperm %d\n", ioperm(port, 3, 1));
        } else if (!std::strcmp(op, "out")) {
            unsigned short port = static_cast<unsigned short>(arg());
            unsigned char v = static_cast<unsigned char>(arg());
            __asm__ __volatile__("outb %b0, %w1" : : "a"(v), "Nd"(port));
        } else if (!std::strcmp(op, "in")) {
            unsigned short port = static_cast<unsigned short>(arg());
            unsigned char v;
            __asm__ __volatile__("inb %w1, %b0" : "=a"(v) : "d"(port));
            std::printf("in %02X\n", v);
        } else if (!std::strcmp(op, "outi")) {
            unsigned char v = static_cast<unsigned char>(arg());
            __asm__ __volatile__("outb %b0, $0x42" : : "a"(v));
        } else if (!std::strcmp(op, "ini")) {
            unsigned char v;
            __asm__ __volatile__("inb $0x42, %b0" : "=a"(v));
            std::printf("in %02X\n", v);
        } else if (!std::strcmp(op, "inw")) {
            unsigned short port = static_cast<unsigned short>(arg()), v;
            __asm__ __volatile__("inw %w1, %w0" : "=a"(v) : "d"(port));
            std::printf("inw %04X\n", v);
        } else if (!std::strcmp(op, "pid")) {
            FILE *f = std::fopen(argv[++i], "w");
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        } else if (!std::strcmp(op, "x32ioperm")) {
            unsigned port = arg();
            print_result("ioperm", syscall(0x40000000 | SYS_ioperm, port, 3, 1));
        } else if (!std::strcmp(op, "open")) {
            int fd = open(argv[++i], O_RDONLY);
            print_result("open", fd < 0 ? -1 : 0);
            if (fd >= 0)
                close(fd);
        } else if (!std::strcmp(op, "fibmap")) {
            int fd = open(argv[++i], O_RDONLY), block = 0;
            print_result("fibmap", fd < 0 ? -1 : ioctl(fd, FIBMAP, &block));
            if (fd >= 0)
                close(fd);
        } else if (!std::strcmp(op, "forge")) {
            const char *from = argv[++i];
            forge(from, argv[++i]);
        } else if (!std::strcmp(op, "crash")) {
            volatile int *p = reinterpret_cast<volatile int *>(std::strtoul("8", nullptr, 10));
            *p = 1;
        }
        std::fflush(stdout);
    }
    return 3;
}
