// SPDX-License-Identifier: GPL-2.0-or-later
// stretch_diff V64SIM CC FIRST COUNT [-m64]: the differential check of
// v64sim's emulated stretches. For each seed from FIRST on, COUNT of them,
// it generates a small 32-bit program (with -m64, a 64-bit one, run in the
// 64-bit machine, whose constructs are the same 32-bit register code but
// for the stack, the indirect call, and a system call by the syscall
// instruction besides int 0x80; there an address of the last 8 KiB,
// sign-extended, is one of the 64-bit machine's tables) that mixes the unit's port accesses
// with integer, memory, string, x87 and SSE, segment, self-modifying,
// system-call and signal constructs, protection keys and accesses to the
// last 8 KiB of the address space, builds it with CC, and runs it under
// v64sim twice: with its emulated stretches and with --trace-every-access.
// The standard output (the program's registers and memory at its end),
// the standard error (v64sim's report) and the exit status must be the
// same. A difference prints the seed, the program and both runs, and the
// exit status is 1.
//
// The programs keep to what both runs must agree on: no flag the
// processor manuals leave undefined reaches a result, and no signal comes
// from outside.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Run {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Run run(const std::vector<std::string> &argv, const std::string &dir)
{
    Run r;
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        if (!freopen((dir + "/out").c_str(), "w", stdout) || !freopen((dir + "/err").c_str(), "w", stderr))
            _exit(126);
        execv(a[0], a.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(dir + "/out");
    r.err = slurp(dir + "/err");
    return r;
}

// One construct of a program, chosen by `g`. Each keeps the stack as it
// found it; EBX, ESI and EBP carry values to the end, EDI, ECX, EDX and
// EAX are scratch.
std::string hex(std::uint32_t v)
{
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

std::string construct(std::mt19937 &g, bool m64)
{
    auto n = [&](unsigned below) { return std::to_string(g() % below); };
    std::ostringstream s;
    switch (g() % 18) {
    case 0: case 1:  // the unit's data register, written
        s << "movw $0x378, %dx\n movl %ebx, %eax\n outb %al, %dx\n";
        break;
    case 2: case 3:  // its control register, read
        s << "movw $0x37A, %dx\n inb %dx, %al\n movzbl %al, %eax\n addl %eax, %esi\n";
        break;
    case 4:
        s << "addl $" << n(100000) << ", %ebx\n adcl %ebx, %esi\n imull $" << n(1000) << ", %esi, %ebp\n";
        break;
    case 5:
        s << "roll $" << 1 + g() % 31 << ", %ebx\n xorl %ebx, %ebp\n subl %esi, %ebx\n setc %al\n"
             " movzbl %al, %eax\n addl %eax, %ebp\n";
        break;
    case 6:
        s << "movl %ebx, buf+" << 4 * (g() % 60) << "\n addl buf+" << 4 * (g() % 60) << ", %esi\n";
        break;
    case 7:  // a string store, either way
        s << (g() % 2 ? "std\n leal buf+200, %edi\n" : "cld\n leal buf+8, %edi\n") << " movl $" << 1 + g() % 40
          << ", %ecx\n movl %esi, %eax\n rep stosb\n cld\n";
        break;
    case 8:
        s << "leal buf, %esi\n leal buf+120, %edi\n movl $" << 1 + g() % 30
          << ", %ecx\n rep movsb\n movl buf+124, %esi\n";
        break;
    case 9:  // x87 and SSE, the results into memory
        s << "fildl buf+" << 4 * (g() % 60) << "\n fsin\n fstpl buf+" << 8 * (g() % 25)
          << "\n cvtsi2sd %ebx, %xmm1\n sqrtsd %xmm1, %xmm1\n movsd %xmm1, buf+" << 8 * (g() % 25) << "\n";
        break;
    case 10:  // segments
        s << "movw %ds, %ax\n movw %ax, %es\n movw %es, %ax\n movzwl %ax, %eax\n addl %eax, %ebp\n";
        break;
    case 11:  // code written and run on a page of its own
        s << "movl page, %edi\n movb $0xB0, (%edi)\n movb $" << n(256) << ", 1(%edi)\n movb $0xC3, 2(%edi)\n"
          << (m64 ? " call *%rdi\n" : " call *%edi\n") << " movzbl %al, %eax\n addl %eax, %ebx\n";
        break;
    case 12:  // a system call: getuid, by int 0x80 or the syscall instruction
        if (m64 && g() % 2)
            s << "movl $102, %eax\n syscall\n addl %eax, %ebp\n";
        else
            s << "movl $24, %eax\n int $0x80\n addl %eax, %ebp\n";
        break;
    case 13:  // cmpxchg8b after mul, sahf's flags before it and a block ended on them, then flags read
        s << "movb $" << n(256) << ", %ah\n sahf\n jmp 1f\n1:\n movl %ebx, %ecx\n movl $" << g()
          << ", %eax\n mull %ebx\n cmpxchg8b buf+16\n pushf\n" << (m64 ? " popq %rax\n" : " popl %eax\n")
          << " andl $0x400, %eax\n addl %eax, %ebp\n";
        break;
    case 14:  // cpuid's highest leaf
        s << "xorl %eax, %eax\n cpuid\n addl %eax, %ebp\n";
        break;
    case 15:  // a protection key on the second page, which bars it or not, then an access there
        s << (m64 ? "pushq %rbx\n pushq %rsi\n" : "pushl %ebx\n pushl %esi\n")
          << " movl $381, %eax\n xorl %ebx, %ebx\n movl $" << n(3)
          << ", %ecx\n int $0x80\n movl %eax, %esi\n movl $380, %eax\n movl page2, %ebx\n movl $4096, %ecx\n"
             " movl $3, %edx\n int $0x80\n"
          << (m64 ? " popq %rsi\n popq %rbx\n" : " popl %esi\n popl %ebx\n")
          << " movw $0x378, %dx\n movl %ebx, %eax\n outb %al, %dx\n movl page2, %edi\n"
          << (g() % 2 ? " movl %ebx, (%edi)\n" : " addl (%edi), %esi\n");
        break;
    case 16:  // now and then, an access to the last 8 KiB, which the kernel keeps (SIGSEGV)
        if (g() % 4 == 0) {
            bool store = g() % 2;
            // In 64-bit code the address is sign-extended: the top of the
            // kernel's half, where the 64-bit machine's own tables sit.
            std::uint32_t at = 0xFFFFE000u + 4 * (g() % 2048);
            std::string address = m64 ? std::to_string(std::int32_t(at)) : "0x" + hex(at);
            s << (store ? "movl %ebx, " : "movl ") << address << (store ? "\n" : ", %eax\n");
        }
        break;
    default:  // a loop of port accesses
        s << "movl $" << 1 + g() % 200 << ", %ecx\n1:\n movw $0x378, %dx\n movl %ecx, %eax\n outb %al, %dx\n"
             " movw $0x37A, %dx\n inb %dx, %al\n loop 1b\n";
        break;
    }
    return s.str();
}

std::string program(unsigned seed, bool m64)
{
    std::mt19937 g(seed);
    std::ostringstream s;
    s << ".data\n.align 16\nbuf: .fill 256, 1, 0x5A\npage: .long 0\npage2: .long 0\n.text\n.globl _start\n_start:\n"
         // mmap2(0, 4096, RWX, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) for the code written at run time, and
         // again for the page a protection key may bar
         " movl $192, %eax\n xorl %ebx, %ebx\n movl $4096, %ecx\n movl $7, %edx\n movl $0x22, %esi\n"
         " movl $-1, %edi\n xorl %ebp, %ebp\n int $0x80\n movl %eax, page\n"
         " movl $192, %eax\n xorl %ebx, %ebx\n movl $4096, %ecx\n movl $3, %edx\n movl $0x22, %esi\n"
         " movl $-1, %edi\n xorl %ebp, %ebp\n int $0x80\n movl %eax, page2\n"
         " movl $" << g() << ", %ebx\n movl $" << g() << ", %esi\n xorl %ebp, %ebp\n";
    unsigned count = 4 + g() % 24;
    for (unsigned i = 0; i < count; i++)
        s << construct(g, m64);
    // The end: the carried values and the buffer written out, then exit 0.
    s << " movl %ebx, buf\n movl %esi, buf+4\n movl %ebp, buf+8\n"
         " movl $4, %eax\n movl $1, %ebx\n leal buf, %ecx\n movl $256, %edx\n int $0x80\n"
         " movl $1, %eax\n xorl %ebx, %ebx\n int $0x80\n";
    return s.str();
}

}  // namespace

int main(int argc, char **argv)
{
    const bool m64 = argc == 6 && std::string(argv[5]) == "-m64";
    if (argc != 5 && !m64) {
        std::fprintf(stderr, "usage: stretch_diff V64SIM CC FIRST COUNT [-m64]\n");
        return 2;
    }
    std::string v64sim = argv[1], cc = argv[2];
    unsigned first = unsigned(std::strtoul(argv[3], nullptr, 10));
    unsigned count = unsigned(std::strtoul(argv[4], nullptr, 10));
    char tmpl[] = "/tmp/stretch-diff-XXXXXX";
    if (!mkdtemp(tmpl))
        return 2;
    std::string dir = tmpl;
    int failed = 0;
    for (unsigned seed = first; seed < first + count; seed++) {
        std::string text = program(seed, m64);
        std::ofstream(dir + "/p.S") << text;
        Run built = run({"/bin/sh", "-c", cc + (m64 ? " -m64" : " -m32") + " -nostdlib -static -o " + dir +
                                              "/p " + dir + "/p.S"},
                        dir);
        if (built.status != 0) {
            std::fprintf(stderr, "seed %u: cannot build the program:\n%s", seed, built.err.c_str());
            failed = 1;
            break;
        }
        Run fast = run({v64sim, "--", dir + "/p"}, dir);
        Run traced = run({v64sim, "--trace-every-access", "--", dir + "/p"}, dir);
        if (fast.status != traced.status || fast.out != traced.out || fast.err != traced.err) {
            std::fprintf(stderr, "seed %u: the two runs differ\n%s\nstretches: status %d\n%s\ntraced: status %d\n%s\n",
                         seed, text.c_str(), fast.status, fast.err.c_str(), traced.status, traced.err.c_str());
            failed = 1;
        }
    }
    if (std::getenv("STRETCH_DIFF_KEEP") == nullptr && std::system(("rm -rf " + dir).c_str()) != 0)
        return 2;
    if (!failed)
        std::printf("stretch_diff: %u %s programs, both runs alike\n", count, m64 ? "64-bit" : "32-bit");
    return failed;
}
