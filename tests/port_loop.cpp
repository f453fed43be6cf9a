// SPDX-License-Identifier: GPL-2.0-or-later
// port_loop OP...: a program whose port instructions run in loops with no
// system call between them, for the tests of v64sim's emulated stretches.
//   loop N         N times: out 378 and in 37A, then prints the last byte read
//   crash N        the same loop with a write to an unmapped address after N
//   outsb N        the same loop with a string out (outsb) to 378 after N
//   stray N        the same loop, its own out going to port 80 after N
//   cli N          the same loop with a cli (privileged) after N
//   align N        the same loop, setting the alignment-check flag after N
//                  and then storing to an odd address (a bus error)
//   int80 N        the same loop with a system call by int 0x80 after N, then
//                  prints the last byte read
//   shared N       the same loop with a store to a page of a shared mapping
//                  after N, then prints the last byte read
//   ud2 N          the same loop with an undefined instruction (ud2) after N
//   fpu            twice: x87 and SSE values set, then a port loop that
//                  changes them and ends in a system call by int 0x80, after
//                  which the values are read and printed
//   flags          twice: CF and DF cleared, then a port loop that sets both
//                  and ends in a system call by int 0x80, after which they
//                  are read and printed
//   block          blocks SIGSEGV
//   handler        a SIGSEGV handler of its own, which prints and exits 4
//   fork           forks a child that runs `loop 1`; prints how it ended
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile unsigned char g_byte = 0x55;
volatile int *g_shared = nullptr;

unsigned char loop(unsigned long n, unsigned long stop, int what)
{
    unsigned char v = 0;
    for (unsigned long i = 0; i < n; i++) {
        if (i == stop && what == 1)
            *reinterpret_cast<volatile int *>(std::strtoul("8", nullptr, 10)) = 1;
        if (i == stop && what == 3) {
            int pid = 20;  // getpid
            __asm__ __volatile__("int $0x80" : "+a"(pid) : : "memory");
        }
        if (i == stop && what == 5)
            __asm__ __volatile__("cli");
        if (i == stop && what == 6) {
            static int words[2];
            char *odd = reinterpret_cast<char *>(words) + 1;
            __asm__ __volatile__("pushf\n\torl $0x40000, (%%esp)\n\tpopf\n\tmovl $1, (%0)"
                                 : : "r"(odd) : "memory", "cc");
        }
        if (i == stop && what == 7)
            *g_shared = 1;
        if (i == stop && what == 8)
            __asm__ __volatile__("ud2");
        if (i == stop && what == 2) {
            const volatile unsigned char *p = &g_byte;
            __asm__ __volatile__("outsb" : "+S"(p) : "d"(static_cast<unsigned short>(0x378)));
        }
        unsigned short port = i == stop && what == 4 ? 0x80 : 0x378;
        __asm__ __volatile__("outb %b0, %w1" : : "a"(static_cast<unsigned char>(i)), "d"(port));
        __asm__ __volatile__("inb %w1, %b0" : "=a"(v) : "Nd"(static_cast<unsigned short>(0x37A)));
    }
    return v;
}

// 100 rounds of an out to 378 and an in from 37A, with no system call: the
// body of the rounds below, between what they set and what they read.
#define PORT_ROUNDS                \
    "movl $100, %%ecx\n"           \
    "1:\n\t"                       \
    "movw $0x378, %%dx\n\t"        \
    "outb %%al, %%dx\n\t"          \
    "movw $0x37A, %%dx\n\t"        \
    "inb %%dx, %%al\n\t"           \
    "loop 1b\n\t"

// st(0) = 1.5 and xmm3 = 2.25, set before the loop; inside it, up to its
// system call, they become 2.5 and 4.5; read after it. In the first round
// the stretch that starts at the loop's out is taken back at its in, not
// seen before; the stretch that starts at the in runs emulated to the
// system call, so that the values the round prints are those carried back.
__attribute__((target("sse2"))) void fpu_round()
{
    double x = 1.5, got_x = 0;
    float f = 2.25f, got_f = 0;
    __asm__ __volatile__("fldl %[x]\n\t"
                         "movss %[f], %%xmm3\n\t"
                         PORT_ROUNDS
                         "fld1\n\t"
                         "faddp\n\t"
                         "addss %%xmm3, %%xmm3\n\t"
                         "movl $20, %%eax\n\t"  // getpid
                         "int $0x80\n\t"
                         "fstpl %[gx]\n\t"
                         "movss %%xmm3, %[gf]"
                         : [gx] "=m"(got_x), [gf] "=m"(got_f)
                         : [x] "m"(x), [f] "m"(f)
                         : "eax", "ecx", "edx", "xmm3", "memory", "cc");
    std::printf("fpu %g %g\n", got_x, double(got_f));
}

// CF and DF, clear before the loop; inside it, up to its system call, both
// are set; read after it, and DF cleared again as the C library expects.
// The rounds go as fpu_round's.
void flags_round()
{
    unsigned long flags = 0;
    __asm__ __volatile__("clc\n\t"
                         "cld\n\t"
                         PORT_ROUNDS
                         "stc\n\t"
                         "std\n\t"
                         "movl $20, %%eax\n\t"  // getpid
                         "int $0x80\n\t"
                         "pushf\n\t"
                         "popl %[f]\n\t"
                         "cld"
                         : [f] "=r"(flags)
                         :
                         : "eax", "ecx", "edx", "memory", "cc");
    std::printf("flags CF %lu DF %lu\n", flags & 1, (flags >> 10) & 1);
}

void caught(int)
{
    static const char msg[] = "caught SIGSEGV\n";
    ssize_t n = write(1, msg, sizeof msg - 1);
    (void)n;
    _exit(4);
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *op = argv[i];
        auto count = [&]() { return std::strtoul(argv[++i], nullptr, 10); };
        if (!std::strcmp(op, "loop")) {
            std::printf("loop %02X\n", loop(count(), 0, 0));
        } else if (!std::strcmp(op, "crash")) {
            unsigned long n = count();
            loop(n + 1000, n, 1);
        } else if (!std::strcmp(op, "outsb")) {
            unsigned long n = count();
            loop(n + 1000, n, 2);
        } else if (!std::strcmp(op, "stray") || !std::strcmp(op, "cli") || !std::strcmp(op, "align")) {
            unsigned long n = count();
            loop(n + 1000, n, op[0] == 's' ? 4 : op[0] == 'c' ? 5 : 6);
        } else if (!std::strcmp(op, "shared") || !std::strcmp(op, "ud2")) {
            unsigned long n = count();
            g_shared = static_cast<volatile int *>(
                mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
            std::printf("loop %02X\n", loop(n + 1000, n, op[0] == 's' ? 7 : 8));
        } else if (!std::strcmp(op, "int80")) {
            unsigned long n = count();
            std::printf("loop %02X\n", loop(n + 1000, n, 3));
        } else if (!std::strcmp(op, "fpu")) {
            fpu_round();
            fpu_round();
        } else if (!std::strcmp(op, "flags")) {
            flags_round();
            flags_round();
        } else if (!std::strcmp(op, "block")) {
            sigset_t s;
            sigemptyset(&s);
            sigaddset(&s, SIGSEGV);
            sigprocmask(SIG_BLOCK, &s, nullptr);
        } else if (!std::strcmp(op, "handler")) {
            signal(SIGSEGV, caught);
        } else if (!std::strcmp(op, "fork")) {
            std::fflush(stdout);
            pid_t pid = fork();
            if (pid == 0) {
                loop(1, 0, 0);
                _exit(0);
            }
            int st = 0;
            waitpid(pid, &st, 0);
            std::printf("child %s %d\n", WIFSIGNALED(st) ? "signal" : "exit",
                        WIFSIGNALED(st) ? WTERMSIG(st) : WEXITSTATUS(st));
        }
        std::fflush(stdout);
    }
    return 3;
}
