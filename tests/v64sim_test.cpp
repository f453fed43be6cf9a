// SPDX-License-Identifier: GPL-2.0-or-later
// v64sim's own guarantees: its handling of programs and options, its
// emulated stretches answering as tracing every access does, its report,
// and its end of a run. Traced images stay small: every port access of a
// traced run costs a trap.
#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Bytes;

// What v64sim's run of the Linux build showed and saved, the same whether
// each port instruction stops the program or stretches of its code run
// emulated, and when accesses are expected, some answered in a stretch.
void expect_same_on_both_paths(const std::string &program, const std::vector<std::string> &sim,
                               const std::vector<std::string> &args, const harness::Files &files,
                               bool accesses_expected)
{
    harness::TempDir dir;
    std::vector<std::string> fast = sim;
    fast.insert(fast.end(), {"--stretch-log", dir.path() + "/log"});
    std::vector<std::string> traced = sim;
    traced.push_back("--trace-every-access");
    auto f = harness::simulate(fast, program, args, files);
    auto t = harness::simulate(traced, program, args, files);
    EXPECT_EQ(f.o.out, t.o.out);
    EXPECT_EQ(f.o.err, t.o.err);
    EXPECT_EQ(f.o.status, t.o.status);
    EXPECT_EQ(f.report, t.report);
    EXPECT_TRUE(f.received == t.received) << f.received.size() << " bytes against " << t.received.size();
    std::string log = harness::slurp(dir.path() + "/log");
    if (accesses_expected) {
        EXPECT_EQ(log.find("port accesses 0,"), std::string::npos) << log;
    }
}

TEST(Simulator, EmulatedStretchesAnswerAsTracingEveryAccessDoes)
{
    // Uploads of every kind, from a unit that misbehaves in every way.
    struct Upload {
        const char *name;
        std::vector<std::string> sim;   // v64sim's options
        Bytes file;
        std::vector<std::string> args;  // romferry's, before the file name
    };
    const Bytes image = harness::original_image(2000);
    const Bytes v64 = harness::v64_order(image);
    const Upload uploads[] = {
        {"original order", {}, image, {"-p378"}},
        {"V64 order", {}, v64, {"-p378"}},
        {"-s sends an original file as it is", {}, image, {"-p378", "-s"}},
        {"-o swaps a V64 file", {}, v64, {"-p378", "-o"}},
        {"-l shorter than the file", {}, image, {"-p378", "-l100"}},
        {"-l longer than the file", {}, image, {"-p378", "-l3000"}},
        {"an empty file with -s", {}, {}, {"-p378", "-s"}},
        {"a unit at another address", {"--port", "278"}, image, {"-p278"}},
        {"an absent unit", {"--absent"}, image, {"-p378"}},
        {"a slow unit", {"--late", "40"}, image, {"-p378", "-l64"}},
        {"a unit that stops in the header", {"--stop-after", "9"}, image, {"-p378"}},
        {"a unit that stops in the data", {"--stop-after", "520"}, image, {"-p378"}},
        {"permission refused", {"--refuse"}, image, {"-p378"}},
    };
    for (const char *build : harness::kLinuxBuilds) {
        for (const auto &c : uploads) {
            SCOPED_TRACE(std::string(build) + ": " + c.name);
            std::vector<std::string> args = c.args;
            args.push_back("game.rom");
            const bool in_stretches = c.sim != std::vector<std::string>{"--refuse"};
            expect_same_on_both_paths(build, c.sim, args, {{"game.rom", c.file}}, in_stretches);
        }
    }
}

// Both Linux builds run in emulated stretches, the i386 one in the 32-bit
// machine and the x86-64 one in the 64-bit machine: every access of a
// 300-byte upload but those of the stretches taken back while the port
// instructions are learnt is answered in one, and no stretch is declined.
TEST(Simulator, StretchLogTellsHowEachLinuxBuildRan)
{
    for (const char *build : harness::kLinuxBuilds) {
        SCOPED_TRACE(build);
        harness::TempDir dir;
        auto r = harness::simulate({"--stretch-log", dir.path() + "/log"}, build, {"-p378", "game.z64"},
                                   {{"game.z64", harness::original_image(300)}});
        EXPECT_EQ(r.o.status, 0) << r.o.err;
        EXPECT_NE(r.report.find("received 300 image bytes, as announced"), std::string::npos) << r.report;
        const std::string log = harness::slurp(dir.path() + "/log");
        EXPECT_EQ(log.find("declined"), std::string::npos) << log;
        EXPECT_EQ(log.find("stretches 0,"), std::string::npos) << log;
        EXPECT_EQ(log.find("port accesses 0,"), std::string::npos) << log;
    }
}

TEST(Simulator, ReportTellsWhatTheUnitReceived)
{
    harness::TempDir dir;
    std::string sub = dir.path() + "/roms";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    dir.put("roms/Game.z64", harness::original_image(100));
    harness::Output o = harness::spawn(V64SIM, {"v64sim", "--", ROMFERRY_BIN, "-p378", "roms/Game.z64"},
                                       dir.path());
    EXPECT_EQ(o.status, 0);
    const std::string report =
        "v64sim: Doctor V64 at 0378: handshake completed\n"
        "v64sim: header: command 47 44 36 52 01 (GD6R 1), length 100, name \"Game    z64\"\n"
        "v64sim: received 100 image bytes, as announced\n"
        "v64sim: reads: data 0, status 0, control 245; writes: data 123, status 0, control 125\n"
        "v64sim: per byte: 2.00 control reads, 2.00 writes\n";
    EXPECT_EQ(o.err, report);
}

}  // namespace

namespace {

struct SimCase {
    const char *name;
    std::vector<std::string> argv;  // after "v64sim"
    int status;
    std::string out;                // PROGRAM's standard output, passed through
    std::string err_has;            // a text v64sim's standard error must hold
    bool out_starts = false;        // `out` is only how the output starts
    bool err_whole = false;         // `err_has` is the whole of standard error
};

// v64sim's report of a program that ended without reaching the unit.
const std::string kNoAccess = "v64sim: the program made no port access.\n";

TEST(Simulator, AnswersPortInstructionsAndRefusesWhatItCannotAnswer)
{
    const std::string poker = PORT_POKER;
    harness::TempDir dir;
    const std::string plain = dir.put("plain", {'h', 'i', '\n'});  // no execute bit
    // Executable, but no program: the shell would take it for a script.
    const std::string text = dir.put("text", {'e', 'x', 'i', 't', ' ', '0', '\n'});
    const std::string not_exe = dir.put("NOT.EXE", {'M', 'Z', 0, 0});
    ASSERT_EQ(chmod(text.c_str(), 0700), 0);
    const std::string romferry = ROMFERRY_BIN;
    const SimCase cases[] = {
        {"the permission call is answered with success, and no port accessed", {"--", poker, "ioperm", "378"}, 3,
         "ioperm 0\n", kNoAccess, false, true},
        {"or refused", {"--refuse", "--", poker, "ioperm", "378"}, 3, "ioperm -1\n", kNoAccess, false, true},
        {"romferry finding no port ends before any port access", {"--", romferry, "game.rom"}, 1, text::kBanner,
         text::no_port(romferry) + kNoAccess, false, true},
        {"romferry refused the port ends before any port access", {"--refuse", "--", romferry, "-p378", "game.rom"},
         1, text::kBanner, text::no_rights("0378", harness::root_reason("Operation not permitted")) + kNoAccess, false, true},
        {"in and out by DX reach the unit",
         {"--", poker, "in", "37a", "out", "378", "0", "out", "37a", "4", "in", "37a"}, 3,
         "in 08\nin 04\n", "writes: data 1, status 0, control 1"},
        {"in and out by an immediate port",
         {"--port", "40", "--", poker, "ini", "outi", "4", "ini"}, 3, "in 08\nin 04\n",
         "reads: data 0, status 0, control 2"},
        {"the status register is answered and reported", {"--", poker, "in", "379"}, 3, "in FF\n",
         "unexpected read of 0379"},
        {"a port outside the unit's registers, before any of them", {"--", poker, "out", "80", "1"}, 125, "",
         "v64sim: error: the program wrote port 0080, not one of the unit's registers 0378 to 037A\n", false, true},
        {"a word-wide in", {"--", poker, "inw", "378"}, 125, "",
         "instruction the simulation does not take (66 ED"},
        {"a program that crashes", {"--", poker, "crash"}, 128 + SIGSEGV, "", "ended by signal 11"},
        // A program that cannot be started: its error alone, no report.
        {"a program that does not exist", {"--", "/nonexistent/program"}, 127, "",
         "v64sim: error: /nonexistent/program: No such file or directory\n", false, true},
        {"a program not found on PATH, with a measure asked for",
         {"--peak-resident", "--", "no-such-v64sim-test-program"}, 127, "",
         "v64sim: error: no-such-v64sim-test-program: No such file or directory\n", false, true},
        {"a file that is not executable", {"--", plain}, 126, "", "v64sim: error: " + plain + ": Permission denied\n",
         false, true},
        {"a file that is not a program", {"--", text}, 126, "", "v64sim: error: " + text + ": Exec format error\n",
         false, true},
        {"a file that starts as an EXE but is none", {"--", not_exe}, 125, "",
         "v64sim: error: " + not_exe + ": not an MZ executable\n", false, true},
        {"an option without its value", {"--save"}, 125, "", "v64sim: --save needs a value"},
        {"a port that is not a number", {"--port", "37g", "--", poker}, 125, "", "--port: not a hexadecimal"},
        {"a negative count", {"--late", "-1", "--", poker}, 125, "", "--late: not a decimal"},
        {"an unknown option", {"--fast", "--", poker}, 125, "", "unknown option '--fast'"},
        {"no program", {"--absent"}, 125, "", "no PROGRAM given"},
        {"help", {"--help"}, 0, "Usage: v64sim [OPTIONS] -- PROGRAM [ARGS...]\n", "", true},
        // The emulated PC for DOS programs.
        {"a DOS program ends through DOS", {"--", DOSPOKE_EXE, "none"}, 4, "still running\r\n", kNoAccess, false,
         true},
        {"a BIOS call", {"--", DOSPOKE_EXE, "int10"}, 125, "", "error: interrupt 10h is not simulated"},
        {"a DOS service it lacks", {"--", DOSPOKE_EXE, "ah09"}, 125, "",
         "error: int 21h function AH=09h is not simulated"},
        {"a file opened for writing", {"--", DOSPOKE_EXE, "write"}, 125, "",
         "error: int 21h function AH=3Ch is not simulated"},
        {"a word-wide in under DOS", {"--", DOSPOKE_EXE, "inw"}, 125, "",
         "error: a 16-bit in of port 0378 is not simulated"},
        {"a port outside the unit's registers under DOS", {"--", DOSPOKE_EXE, "stray"}, 125, "",
         "error: the program wrote port 0080, not one of the unit's registers 0378 to 037A"},
        {"an undefined instruction", {"--", DOSPOKE_EXE, "ud"}, 125, "", "error: instruction 0F 0B is not simulated"},
        {"a command line too long for DOS", {"--", DOSPOKE_EXE, std::string(130, 'x')}, 125, "",
         "error: the command line is 131 characters long; DOS takes 126 at most"},
        {"--refuse with a DOS program", {"--refuse", "--", DOSPOKE_EXE}, 125, "", "--refuse is for Linux programs"},
        {"--trace-every-access with a DOS program", {"--trace-every-access", "--", DOSPOKE_EXE}, 125, "",
         "--trace-every-access and --stretch-log are for Linux programs"},
        {"--bios-ports with a Linux program", {"--bios-ports", "378,0,0,0", "--", poker}, 125, "",
         "--bios-ports is for DOS programs"},
        {"--bios-ports with three addresses", {"--bios-ports", "378,0,0", "--", DOSPOKE_EXE}, 125, "",
         "--bios-ports: four addresses are needed"},
        {"--bios-memory with a Linux program", {"--bios-memory", "639", "--", poker}, 125, "",
         "--bios-memory is for DOS programs"},
        {"--bios-memory past conventional memory", {"--bios-memory", "641", "--", DOSPOKE_EXE}, 125, "",
         "--bios-memory: not a decimal number up to 640: '641'"},
        {"a PC with too little memory for the program", {"--bios-memory", "64", "--", DOSPOKE_EXE}, 125, "",
         "needs more memory than the PC's 64 KiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!RF_DOS && std::find(c.argv.begin(), c.argv.end(), DOSPOKE_EXE) != c.argv.end())
            continue;  // the DOS test program is not built
        // A PATH of its own: one the tests inherit may hold a folder this
        // user cannot search, which makes a search fail as "Permission
        // denied".
        std::vector<std::string> argv = {"env", "PATH=/usr/bin:/bin", V64SIM};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        auto o = harness::spawn("/usr/bin/env", argv, "/");
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(c.out_starts ? o.out.substr(0, c.out.size()) : o.out, c.out);
        if (c.err_whole)
            EXPECT_EQ(o.err, c.err_has);
        else
            EXPECT_NE(o.err.find(c.err_has), std::string::npos) << o.err;
    }
}

// The builds of port_loop: i386, through the 32-bit machine, and x86-64,
// through the 64-bit machine.
constexpr unsigned kLoop32 = 1, kLoop64 = 2, kBothLoops = kLoop32 | kLoop64;

TEST(Simulator, EndsFaultsInsideEmulatedStretchesAsTracingEveryAccessDoes)
{
    // Each loop runs in both builds of port_loop, through the 32-bit and
    // the 64-bit machine, but for the rows of one build alone. Each loop
    // runs with no system call in it, so that the fault comes
    // in the middle of an emulated stretch; the stretch is taken back and
    // the program runs traced up to the fault, which ends the run as it
    // ends it when every access is traced, or the stretch ends before it
    // and the program runs it natively. The stretch log names the cause of
    // every stretch taken back, and of every one that ended early, before
    // an instruction form that a stretch does not run or at its bound. An
    // `out` of "*" is the one the traced run prints, which tells the
    // processor. An address in a message is the program's own, and moves
    // from run to run.
    struct LoopCase {
        const char *name;
        std::vector<std::string> argv;  // port_loop's
        int status;
        std::string out;
        std::string err_has;
        const char *taken_back;  // the stretch log's count, if it is known
        std::vector<std::string> causes;  // of the stretches taken back, as the log orders them
        std::vector<std::string> ended = {};  // of those that ended early
        unsigned builds = kBothLoops;           // the port_loop builds it runs on
        // Of those that ended early in port_loop64, when not `ended`: its C
        // library's string functions use SSE and AVX, which end a stretch
        // that goes through printf before its system call.
        std::optional<std::vector<std::string>> ended64 = std::nullopt;
        // Why the case cannot run on this machine, or empty when it can.
        std::string (*unavailable)() = nullptr;
    };
    auto no_keys = []() -> std::string {
        int key = pkey_alloc(0, PKEY_DISABLE_ACCESS);
        if (key < 0)
            return std::string("pkey_alloc fails: ") + std::strerror(errno);
        pkey_free(key);
        return "";
    };
    const std::string report = "v64sim: reads: data 0, status 0, control 5000; writes: data 5000, status 0, control 0\n";
    const std::string segv = "v64sim: the program was ended by signal 11 (Segmentation fault)\n";
    const std::string report6000 =
        "v64sim: reads: data 0, status 0, control 6000; writes: data 6000, status 0, control 0\n";
    const std::string fault = "fault";
    const std::string form = "instruction form not run";
    const std::string refused = "v64sim: error: the program ran an instruction the simulation does not take (";
    const LoopCase cases[] = {
        {"a loop", {"loop", "100000"}, 3, "loop 08\n", "", "taken back 0,", {}, {}, kBothLoops, {{form}}},
        {"a system call by int 0x80 inside the loop", {"int80", "5000"}, 3, "loop 08\n", "", "taken back 0,",
         {}, {}, kBothLoops, {{form}}},
        {"a system call by the syscall instruction inside the loop", {"syscall", "5000"}, 3, "loop 08\n", "",
         "taken back 0,", {}, {form}, kLoop64},
        {"a read of the 64-bit machine's own tables inside the loop", {"tables", "5000"}, 128 + SIGSEGV, "",
         report + segv, nullptr, {fault}, {}, kLoop64},
        {"a crash inside the loop", {"crash", "5000"}, 128 + SIGSEGV, "", report + segv, nullptr, {fault}},
        {"a crash with SIGSEGV blocked", {"block", "crash", "5000"}, 128 + SIGSEGV, "", report + segv, nullptr,
         {fault}},
        {"a crash caught by the program's own handler", {"handler", "crash", "5000"}, 4, "caught SIGSEGV\n",
         report, nullptr, {fault}},
        {"a string out inside the loop", {"outsb", "5000"}, 125, "",
         report + refused + "6E ", nullptr, {},
         {form}},
        {"a port outside the unit's registers inside the loop", {"stray", "5000"}, 125, "",
         report + "v64sim: error: the program wrote port 0080, not one of the unit's registers 0378 to 037A\n",
         nullptr, {"foreign port"}},
        {"a cli inside the loop", {"cli", "5000"}, 125, "",
         report + refused + "FA ", nullptr, {}, {form}},
        {"an undefined instruction inside the loop", {"ud2", "5000"}, 128 + SIGILL, "",
         report + "v64sim: the program was ended by signal 4 (Illegal instruction)\n", nullptr, {}, {form}},
        {"a store to a shared mapping inside the loop", {"shared", "5000"}, 3, "loop 08\n",
         "v64sim: reads: data 0, status 0, control 6000; writes: data 6000, status 0, control 0\n", nullptr,
         {"shared page"}},
        {"x87 and SSE values kept by a stretch that ends before x87 and SSE code", {"fpu"}, 3,
         "fpu 2.5 4.5\nfpu 2.5 4.5\n", "", nullptr, {}, {form}},
        {"CF and DF set inside a stretch", {"flags"}, 3, "flags CF 1 DF 1\nflags CF 1 DF 1\n", "", nullptr,
         {}},
        {"R8 to R15 set and XMM8 to XMM15 kept by a stretch", {"regs64"}, 3,
         "regs64 08 09 10 12 13 14 15 8 9 10 11 12 13 14 15\n"
         "regs64 08 09 10 12 13 14 15 8 9 10 11 12 13 14 15\n",
         "", nullptr, {}, {form}, kLoop64},
        {"an alignment check set inside the loop, then an odd store", {"align", "5000"}, 128 + SIGBUS, "",
         report + "v64sim: the program was ended by signal 7 (Bus error)\n", nullptr, {}, {form}},
        {"port loops whose in shares the block of its out", {"rounds", "8"}, 3, "rounds done\n",
         "v64sim: reads: data 0, status 0, control 800; writes: data 800, status 0, control 0\n", "stretches 8, taken back 0,",
         {}},
        {"a wait for a signal handler's flag inside the loop", {"at", "alarm", "5000"}, 3,
         "alarm caught\nloop 08 DF 0\n", report6000, nullptr, {}, {form, "bound reached"}},
        {"cmpxchg8b after mul inside the loop", {"at", "cmpxchg8b", "5000"}, 3,
         "cmpxchg8b 7 ZF 1 DF 0 movsb -ab-\nloop 08 DF 0\n",
         report6000, nullptr, {}, {form}},
        {"FS loaded with GS's selector inside the loop", {"at", "fs", "5000"}, 3, "fs base of gs\nloop 08 DF 0\n",
         report6000, nullptr, {}, {form}, kLoop32},
        {"a system call by syscall inside the loop", {"at", "syscall", "5000"}, 3, "*", report6000, nullptr,
         {}, {form}, kLoop32},
        {"a store into code that begins with an out", {"at", "smc", "5000"}, 3, "smc 42\nloop 08 DF 0\n", "",
         nullptr, {form}, {}, kBothLoops, {{form}}},
        {"fxsave inside the loop", {"at", "fxsave", "5000"}, 3, "fxsave mxcsr 00001F80\nloop 08 DF 0\n",
         report6000, nullptr, {}, {form}},
        {"ES loaded at RPL 0 inside the loop", {"at", "es", "5000"}, 3, "es 0028\nloop 08 DF 0\n", report6000,
         nullptr, {}, {form}, kLoop32},
        {"ldmxcsr with a reserved bit inside the loop", {"at", "ldmxcsr", "5000"}, 128 + SIGSEGV, "",
         report + segv, nullptr, {}, {form}},
        {"the alignment check set and cleared around an odd load", {"at", "align", "5000"}, 128 + SIGBUS, "",
         report + "v64sim: the program was ended by signal 7 (Bus error)\n", nullptr, {}, {form}},
        {"rdtsc made to fault inside the loop", {"at", "rdtsc", "5000"}, 128 + SIGSEGV, "", report + segv,
         nullptr, {}, {form}},
        {"x87 transcendental instructions inside the loop", {"at", "x87", "5000"}, 3, "*", report6000, nullptr,
         {}, {form}},
        {"cpuid, sgdt and smsw inside the loop", {"at", "system", "5000"}, 3, "*", report6000, nullptr, {},
         {form}},
        {"an out 2 bytes before an unmapped page", {"at", "edge", "5000"}, 3, "edge ran\nloop 08 DF 0\n",
         "v64sim: reads: data 0, status 0, control 6000; writes: data 6001, status 0, control 0\n", nullptr,
         {}, {form}},
        {"a read past the limit of a thread-local segment inside the loop", {"at", "tls", "5000"},
         128 + SIGSEGV, "", report + segv, nullptr, {}, {form}, kLoop32},
        {"a read of the last 8 KiB of the address space inside the loop", {"at", "top", "5000"},
         128 + SIGSEGV, "", report + segv, nullptr, {fault}},
        {"a store to the last 8 KiB of the address space inside the loop", {"at", "topstore", "5000"},
         128 + SIGSEGV, "", report + segv, nullptr, {fault}},
        {"a system call by sysenter inside the loop", {"at", "sysenter", "5000"}, 3, "*", report6000, nullptr,
         {}, {form}, kLoop32},
        {"a store through a read-only thread-local segment inside the loop", {"at", "tlsstore", "5000"},
         128 + SIGSEGV, "", report + segv, nullptr, {}, {form}, kLoop32},
        {"a read of a page under a protection key that bars it inside the loop", {"at", "pkey", "5000"},
         128 + SIGSEGV, "", report + segv, "taken back 1,", {"protection key"}, {}, kBothLoops, std::nullopt,
         no_keys},
        {"an in with an FS prefix inside the loop", {"at", "fsin", "5000"}, 125, "",
         report + refused + "64 EC at ADDRESS): only byte-wide in and out are answered\n", nullptr, {},
         {form}},
        {"a forked child runs untraced", {"fork", "loop", "10"}, 3, "child signal 11\nloop 08\n", "",
         "taken back 0,", {}, {}, kBothLoops, {{form}}},
    };
    // An address of 8 hex digits (a 32-bit program's) or 16 (a 64-bit
    // program's).
    auto without_addresses = [](std::string s) {
        for (std::size_t at = 0; (at = s.find(" at ", at)) != std::string::npos; at += 4)
            for (std::size_t digits : {8, 16})
                if (s.size() > at + 4 + digits && s[at + 4 + digits] == ')')
                    s.replace(at + 4, digits, "ADDRESS");
        return s;
    };
    // A causes line of the log, "taken back: CAUSE N, CAUSE N" or "ended
    // early: ...": the causes, and the sum of their counts.
    auto causes_in = [](const std::string &log, std::vector<std::string> &causes,
                        const std::string &label = "\ntaken back: ") {
        std::uint64_t sum = 0;
        std::size_t at = log.find(label);
        if (at == std::string::npos)
            return sum;
        std::string line = log.substr(at + label.size(), log.find('\n', at + 1) - at - label.size());
        for (std::size_t from = 0; from < line.size();) {
            std::size_t comma = line.find(", ", from);
            std::string one = line.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            std::size_t space = one.rfind(' ');
            causes.push_back(one.substr(0, space));
            sum += std::stoull(one.substr(space + 1));
            from = comma == std::string::npos ? line.size() : comma + 2;
        }
        return sum;
    };
    for (const auto &[build, port_loop] : {std::pair{kLoop32, PORT_LOOP}, std::pair{kLoop64, PORT_LOOP64}})
    for (const auto &c : cases) {
        if (!(c.builds & build) || (build == kLoop32 && !RF_I386))
            continue;  // without the i386 build there is no 32-bit port_loop
        SCOPED_TRACE(std::string(port_loop) + ": " + c.name);
        if (std::string why = c.unavailable ? c.unavailable() : ""; !why.empty()) {
            std::printf("[  SKIPPED ] %s: %s\n", c.name, why.c_str());
            continue;
        }
        harness::TempDir dir;
        std::vector<std::string> fast = {"v64sim", "--stretch-log", dir.path() + "/log", "--", port_loop};
        fast.insert(fast.end(), c.argv.begin(), c.argv.end());
        std::vector<std::string> traced = {"v64sim", "--trace-every-access", "--", port_loop};
        traced.insert(traced.end(), c.argv.begin(), c.argv.end());
        auto f = harness::spawn(V64SIM, fast, dir.path());
        auto t = harness::spawn(V64SIM, traced, dir.path());
        EXPECT_EQ(f.status, c.status);
        if (c.out != "*") {
            EXPECT_EQ(f.out, c.out);
        }
        EXPECT_NE(without_addresses(f.err).find(c.err_has), std::string::npos) << f.err;
        EXPECT_EQ(t.status, f.status);
        EXPECT_EQ(t.out, f.out);
        EXPECT_EQ(without_addresses(t.err), without_addresses(f.err));
        std::string log = harness::slurp(dir.path() + "/log");
        EXPECT_EQ(log.find("stretches 0,"), std::string::npos) << log;
        if (c.taken_back) {
            EXPECT_NE(log.find(c.taken_back), std::string::npos) << log;
        }
        std::vector<std::string> causes;
        std::uint64_t counted = causes_in(log, causes);
        EXPECT_EQ(causes, c.causes) << log;
        EXPECT_NE(log.find(", taken back " + std::to_string(counted) + ","), std::string::npos) << log;
        std::vector<std::string> ended;
        causes_in(log, ended, "\nended early: ");
        EXPECT_EQ(ended, build == kLoop64 && c.ended64 ? *c.ended64 : c.ended) << log;
    }
}

// The 64-bit machine's own tables sit on a kernel page, which a process's
// access faults on natively. A stretch that ended early left the first of
// them cached as readable; a read there in the next stretch was answered.
TEST(Simulator, KeepsTheMachinesOwnTablesFromTheProgramInEveryStretch)
{
    harness::TempDir dir;
    auto f = harness::spawn(V64SIM, {"v64sim", "--stretch-log", dir.path() + "/log", "--", TABLES_PROBE64},
                            dir.path());
    auto t = harness::spawn(V64SIM, {"v64sim", "--trace-every-access", "--", TABLES_PROBE64}, dir.path());
    EXPECT_EQ(t.status, 128 + SIGSEGV);
    EXPECT_EQ(f.status, t.status);
    EXPECT_EQ(f.err, t.err);
    std::string log = harness::slurp(dir.path() + "/log");
    EXPECT_NE(log.find("stretches 2, taken back 1,"), std::string::npos) << log;
    EXPECT_NE(log.find("\ntaken back: fault 1\nended early: instruction form not run 1"), std::string::npos) << log;
}

TEST(Simulator, TellsAnExitStatusAbove128FromASignal)
{
    struct Case {
        const char *name;
        const char *script;
        int status;
        bool signal_line;
    };
    const Case cases[] = {
        {"exit status 129", "exit 129", 129, false},
        {"signal 1", "kill -HUP $$", 129, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto o = harness::spawn(V64SIM, {"v64sim", "--", "/bin/sh", "-c", c.script}, "/");
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.err.find("ended by signal 1 (Hangup)") != std::string::npos, c.signal_line) << o.err;
    }
}

TEST(Simulator, LeavesNoProgramRunningWhenItStopsTheRun)
{
    harness::TempDir dir;
    std::string pidfile = dir.path() + "/pid";
    auto o = harness::spawn(V64SIM, {"v64sim", "--", PORT_POKER, "pid", pidfile, "out", "80", "1"},
                            dir.path());
    ASSERT_EQ(o.status, 125);
    pid_t pid = std::stoi(harness::slurp(pidfile));
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
