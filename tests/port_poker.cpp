// SPDX-License-Identifier: GPL-2.0-or-later
// port_poker OP...: a program that does port I/O for the simulator's tests.
//   ioperm PORT    ask for ports PORT..PORT+2, print the answer
//   out PORT VAL   out dx, al        in PORT     in al, dx (prints the byte)
//   outi VAL       out 0x42, al      ini         in al, 0x42
//   inw PORT       in ax, dx (word-wide)
//   pid FILE       write the process id to FILE
//   crash          a write to an unmapped address
#include <sys/io.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        } else if (!std::strcmp(op, "crash")) {
            volatile int *p = reinterpret_cast<volatile int *>(std::strtoul("8", nullptr, 10));
            *p = 1;
        }
        std::fflush(stdout);
    }
    return 3;
}
