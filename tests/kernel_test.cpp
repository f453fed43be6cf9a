// SPDX-License-Identifier: GPL-2.0-or-later
// romferry's privileged path on a real kernel: Debian's Linux 6.1, booted
// under QEMU's emulator with an ISA parallel port at 0378, and a guest of
// busybox that installs each Linux build set-user-id root, with the port's
// capability and plain, and runs it as root and as a user (tests/kernel/).
//
// KernelBoot.BootsBothGuests (ctest's fixture for the rest) builds the
// guest and boots it twice: once as it is, once locked down (lockdown=
// integrity); each boot's console is kept in BUILD_DIR/kernel. Each row
// below is then one test that reads its lines there: what the program
// printed and its status, and for a run that waits on a FIFO, its ids,
// capabilities, dumpability and traceability as seen from outside; for a
// run under strace, its privileged calls in order.
//
// QEMU's port is a printer that no unit answers, so a granted run ends at
// the handshake: that it gets there is the proof that the kernel granted
// the three registers and the port instructions ran.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// Where the kernel is cached and the consoles are kept.
const std::string kDir = BUILD_DIR "/kernel";
// Why the boot skipped, for the rows to skip likewise.
const std::string kSkipped = kDir + "/skipped";
// The user the guest's rows run as, and its group.
const std::string kUser = "1000";
// How long one boot may take, under a machine busy with other tests.
constexpr auto kBootLimit = std::chrono::seconds(200);

// A build of romferry in the guest: the folder it is in there, and the
// build's path here.
struct Build {
    std::string name, path;
};

// KERNEL_BUILDS is "x86_64=PATH,i386=PATH", without i386 when the i386
// build is off.
std::vector<Build> builds()
{
    std::vector<Build> v;
    std::istringstream in(KERNEL_BUILDS);
    for (std::string item; std::getline(in, item, ',');)
        v.push_back({item.substr(0, item.find('=')), item.substr(item.find('=') + 1)});
    return v;
}

// One row: a run in the guest, started as `how` says (tests/kernel/launch),
// and what it must print and end with.
struct Row {
    std::string name;     // the test's, and the row's on the console
    std::string kind;     // run, watch or trace (tests/kernel/init)
    std::string how;      // root, user, ambient, userns
    std::string program;  // in the guest's /tmp/rf
    std::vector<std::string> args;
    std::string out, err;
    int status;
    // watch: whether the program started with a right beyond the user's,
    // so that it must be kept from the user's other processes.
    bool privileged = false;
};

struct Boot {
    const char *name;      // the console's file, and the rows' file in the guest
    const char *command;   // the kernel's command line beyond the console
    const char *lockdown;  // the lockdown it is in, as securityfs marks it
};
const Boot kNormal = {"normal", "", "[none]"};
const Boot kLockdown = {"lockdown", " lockdown=integrity", "[integrity]"};

const std::string kGame = "game.z64";  // an image that gets as far as the handshake
const std::string kGameLines = text::original(kGame) + "    3000 bytes (0.2 Mbit) will be transmitted.\n";

// The three kinds of start that hold the port's right: the set-user-id
// copy and the capability's copy started by the user, and the plain copy
// started with the capability in the ambient set.
struct Start {
    const char *copy, *how;
};
const Start kStarts[] = {{"suid", "user"}, {"caps", "user"}, {"plain", "ambient"}};

std::string program(const Build &b, const std::string &copy) { return b.name + "/romferry-" + copy; }

std::vector<Row> normal_rows()
{
    const std::string banner = text::kBanner;
    std::vector<Row> rows;
    for (const Build &b : builds()) {
        for (const Start &s : kStarts) {
            const std::string p = program(b, s.copy);
            const std::string id = b.name + "_" + s.copy + "_" + s.how;
            rows.push_back({id + "_port378", "run", s.how, p, {"-p378", kGame},
                            banner + text::port("0378") + kGameLines, text::no_unit(p), 1});
            rows.push_back({id + "_port2E8", "run", s.how, p, {"-p2E8", kGame}, banner, text::not_parallel("02e8"), 1});
            rows.push_back({id + "_gives_rights_up", "watch", s.how, p, {"-p378", "wait.rom"},
                            banner + text::port("0378"), text::unknown(p, "wait.rom"), 1, true});
            rows.push_back({id + "_calls", "trace", s.how, p, {"-p378", "garbage.rom"}, banner + text::port("0378"),
                            text::unknown(p, "garbage.rom"), 1});
        }
        // Root may name any port.
        for (const char *copy : {"suid", "caps", "plain"}) {
            const std::string p = program(b, copy);
            rows.push_back({b.name + "_" + copy + "_root_port2E8", "run", "root", p, {"-p2E8", kGame},
                            banner + text::port("02E8") + kGameLines, text::no_unit(p), 1});
        }
        const std::string plain = program(b, "plain");
        rows.push_back({b.name + "_plain_user_port378", "run", "user", plain, {"-p378", kGame}, banner,
                        text::no_rights("0378"), 1});
        // /rf/ioports lists 02E8 as parport9: the program's list takes it,
        // and the kernel refuses a capability held in a namespace only.
        for (const char *copy : {"suid", "caps"}) {
            const std::string p = program(b, copy);
            rows.push_back({b.name + "_" + copy + "_userns_port2E8", "run", "userns", p, {"-p2E8", kGame}, banner,
                            text::no_rights("02e8"), 1});
        }
    }
    // The same checks on a process of the user's own: what they see when
    // nothing is kept from the user.
    rows.push_back({"user_cat_waits", "watch", "user", "/bin/cat", {"wait.rom"}, "garbage!", "", 0, false});
    return rows;
}

// Locked down, the kernel refuses the port even to root: a process that
// was root at the refusal says so.
std::vector<Row> lockdown_rows()
{
    const std::string banner = text::kBanner;
    const std::string even_root = text::no_rights("0378", "Operation not permitted");
    std::vector<Row> rows;
    for (const Build &b : builds()) {
        rows.push_back({b.name + "_suid_user_locked_down", "run", "user", program(b, "suid"), {"-p378", kGame}, banner,
                        even_root, 1});
        rows.push_back({b.name + "_suid_root_locked_down", "run", "root", program(b, "suid"), {"-p378", kGame}, banner,
                        even_root, 1});
        rows.push_back({b.name + "_plain_root_locked_down", "run", "root", program(b, "plain"), {"-p378", kGame},
                        banner, even_root, 1});
        rows.push_back({b.name + "_caps_user_locked_down", "run", "user", program(b, "caps"), {"-p378", kGame}, banner,
                        text::no_rights("0378"), 1});
        rows.push_back({b.name + "_plain_ambient_locked_down", "run", "ambient", program(b, "plain"),
                        {"-p378", kGame}, banner, text::no_rights("0378"), 1});
    }
    return rows;
}

// The rows' file for the guest's /init.
std::string rows_file(const std::vector<Row> &rows)
{
    std::string s;
    for (const Row &r : rows) {
        s += r.kind + " " + r.name + " " + r.how + " " + r.program;
        for (const std::string &a : r.args)
            s += " " + a;
        s += "\n";
    }
    return s;
}

std::string on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream in(path ? path : "");
    for (std::string dir; std::getline(in, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
    return "";
}

void put_text(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// A QEMU boot of the guest, its console going to `console`.
struct Qemu {
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
    double seconds = 0;
    bool timed_out = false;
    sim::Ending ending;
};

Qemu boot(const std::string &qemu, const std::string &guest, const Boot &b, const std::string &console)
{
    const std::string linux = kDir + "/linux";
    std::vector<std::string> argv = {"qemu-system-x86_64", "-accel", "tcg", "-cpu", "max", "-smp", "1", "-m", "512M",
                                     "-nodefaults", "-display", "none", "-nic", "none", "-no-reboot",
                                     "-serial", "file:" + console, "-chardev", "null,id=printer",
                                     "-device", "isa-parallel,chardev=printer", "-kernel", linux + "/vmlinuz",
                                     "-initrd", guest + "/initrd",
                                     "-append", std::string("console=ttyS0 panic=-1 quiet rows=") + b.name + b.command};
    Qemu q;
    q.started = std::chrono::steady_clock::now();
    q.pid = harness::start(qemu, argv, guest, guest + "/" + b.name + ".out", guest + "/" + b.name + ".err");
    return q;
}

// Waits for both boots, each until its limit; QEMU is ended by its own
// process id when it passes it.
void wait_for(std::vector<Qemu *> boots)
{
    while (!boots.empty()) {
        for (auto it = boots.begin(); it != boots.end();) {
            Qemu &q = **it;
            int st = 0;
            const auto now = std::chrono::steady_clock::now();
            if (waitpid(q.pid, &st, WNOHANG) == q.pid) {
                q.ending = sim::ending(st);
                q.seconds = std::chrono::duration<double>(now - q.started).count();
                it = boots.erase(it);
                continue;
            }
            if (now - q.started > kBootLimit) {
                kill(q.pid, SIGKILL);
                q.timed_out = true;
            }
            ++it;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The guest: busybox and the tools (tests/kernel/guest), the scripts, the
// programs and their files, the modules and both boots' rows.
void make_guest(const std::string &guest)
{
    const fs::path root = guest + "/root";
    const fs::path rf = root / "rf";
    fs::create_directories(rf);
    fs::copy_file(SOURCE_DIR "/tests/kernel/init", root / "init");
    fs::copy_file(SOURCE_DIR "/tests/kernel/launch", rf / "launch");
    fs::copy_file(GUEST_TOOL, rf / "guest_tool");
    for (const char *module : {"parport.ko", "parport_pc.ko"})
        fs::copy_file(kDir + "/linux/" + module, rf / module);
    for (const Build &b : builds()) {
        fs::create_directories(rf / b.name);
        fs::copy_file(b.path, rf / b.name / "romferry");
    }
    harness::put(rf, kGame, harness::original_image(3000));
    harness::put(rf, "garbage.rom", harness::Bytes(64, 0x5A));
    put_text(rf / "ioports", "0000-0cf7 : PCI Bus 0000:00\n  02e8-02ea : parport9\n  0378-037a : parport0\n");
    put_text(rf / "rows.normal", rows_file(normal_rows()));
    put_text(rf / "rows.lockdown", rows_file(lockdown_rows()));
    auto o = harness::spawn(SOURCE_DIR "/tests/kernel/guest", {"guest", "initrd", root, guest + "/initrd"}, guest);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
}

// What the guest printed of each row: row, then key, then value.
using Console = std::map<std::string, std::map<std::string, std::string>>;

Console parse(const std::string &log)
{
    Console c;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("@@ ", 0) != 0)
            continue;
        std::istringstream f(line.substr(3));
        std::string row, key, value;
        f >> row >> key;
        std::getline(f >> std::ws, value);
        c[row][key] = value;
    }
    return c;
}

TEST(KernelBoot, BootsBothGuests)
{
    fs::create_directories(kDir);
    for (const char *old : {"skipped", "normal.log", "lockdown.log"})
        std::remove((kDir + "/" + old).c_str());
    const std::string qemu = on_path("qemu-system-x86_64");
    if (qemu.empty()) {
        put_text(kSkipped, "no qemu-system-x86_64 on the path (tools/install-deps installs qemu-system-x86)");
        GTEST_SKIP() << harness::slurp(kSkipped);
    }
    auto kernel = harness::spawn(SOURCE_DIR "/tests/kernel/guest", {"guest", "kernel", kDir + "/linux"}, kDir);
    if (kernel.status == 77) {
        put_text(kSkipped, "Debian's kernel cannot be had: " + kernel.out);
        GTEST_SKIP() << harness::slurp(kSkipped);
    }
    ASSERT_EQ(kernel.status, 0) << kernel.out << kernel.err;

    harness::TempDir guest;
    ASSERT_NO_FATAL_FAILURE(make_guest(guest.path()));
    Qemu normal = boot(qemu, guest.path(), kNormal, kDir + "/normal.log");
    Qemu lockdown = boot(qemu, guest.path(), kLockdown, kDir + "/lockdown.log");
    ASSERT_GT(normal.pid, 0);
    ASSERT_GT(lockdown.pid, 0);
    wait_for({&normal, &lockdown});

    for (const auto &[b, q] : {std::pair(kNormal, &normal), std::pair(kLockdown, &lockdown)}) {
        SCOPED_TRACE(b.name);
        const std::string console = harness::slurp(kDir + "/" + b.name + ".log");
        std::string package = harness::slurp(kDir + "/linux/package");
        package.erase(package.find_last_not_of('\n') + 1);
        std::printf("%s boot of %s: %.1f s\n", b.name, package.c_str(), q->seconds);
        EXPECT_FALSE(q->timed_out) << "still running after " << kBootLimit.count() << " s:\n" << console;
        EXPECT_EQ(console.find("Kernel panic"), std::string::npos) << console;
        EXPECT_NE(console.find("\n@@ end\r\n"), std::string::npos) << "no closing line:\n"
                                                                   << console
                                                                   << harness::slurp(guest.path() + "/" + b.name +
                                                                                     ".err");
        EXPECT_EQ(q->ending.shell_status(), 0) << harness::slurp(guest.path() + "/" + b.name + ".err");
        // The kernel as the rows need it: parport_pc found the port, and
        // the lockdown is the boot's.
        auto guest_line = parse(console)["guest"];
        EXPECT_NE(guest_line["ioports"].find("0378-037a : parport0"), std::string::npos) << guest_line["ioports"];
        EXPECT_NE(guest_line["lockdown"].find(b.lockdown), std::string::npos) << guest_line["lockdown"];
    }
}

std::string unhex(const std::string &hex)
{
    std::string s;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        s += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return s;
}

// Runs of blanks as one space.
std::string squeezed(const std::string &s)
{
    std::istringstream in(s);
    std::string out, word;
    while (in >> word)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// The program's own calls in strace's record `trace`, after the exec of
// `program`: the privileged ones, and the image's open. The 32-bit names
// lose their 32, and the open its O_LARGEFILE, so that both builds read
// alike.
std::vector<std::string> calls(const std::string &trace, const std::string &program)
{
    std::vector<std::string> v;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        line = squeezed(line.substr(line.find(' ') + 1));  // no process id
        if (line.rfind("execve(\"" + program + "\"", 0) == 0) {
            v.clear();
            continue;
        }
        std::size_t paren = line.find('(');
        std::string name = line.substr(0, paren);
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "32") == 0)
            line.erase(paren - 2, 2);
        for (std::size_t at; (at = line.find("|O_LARGEFILE")) != std::string::npos;)
            line.erase(at, 12);
        if (name != "execve" && (name != "openat" || line.find("\"garbage.rom\"") != std::string::npos))
            v.push_back(line);
    }
    return v;
}

struct Param {
    Boot boot;
    Row row;
};

// A failure names the row, not the parameter's bytes.
void PrintTo(const Param &p, std::ostream *os) { *os << p.row.name; }

class GuestRow : public ::testing::TestWithParam<Param> {};

TEST_P(GuestRow, AsExpected)
{
    const Boot &b = GetParam().boot;
    const Row &r = GetParam().row;
    if (access(kSkipped.c_str(), F_OK) == 0)
        GTEST_SKIP() << harness::slurp(kSkipped);
    const std::string log = harness::slurp(kDir + "/" + b.name + ".log");
    ASSERT_FALSE(log.empty()) << "no console in " << kDir << ": KernelBoot.BootsBothGuests has not run";
    Console console = parse(log);
    ASSERT_TRUE(console.count(r.name)) << "the guest printed nothing of this row:\n" << log;
    auto &got = console[r.name];
    EXPECT_EQ(unhex(got["out"]), r.out);
    EXPECT_EQ(unhex(got["err"]), r.err);
    EXPECT_EQ(got["status"], std::to_string(r.status));
    if (r.kind == "watch") {
        ASSERT_EQ(got["waited"], "yes") << "it never waited on the FIFO:\n" << unhex(got["err"]);
        // Real, effective, saved and file-system ids, all the user's.
        const std::string ids = kUser + " " + kUser + " " + kUser + " " + kUser;
        EXPECT_EQ(squeezed(got["Uid:"]), ids);
        EXPECT_EQ(squeezed(got["Gid:"]), ids);
        EXPECT_EQ(squeezed(got["Groups:"]), kUser);
        for (const char *set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"})
            EXPECT_EQ(got[set], "0000000000000000") << set;
        // Not dumpable: its files in /proc are root's, its environment is
        // not the user's to read, and no other process of the user may
        // trace it and drive the port.
        EXPECT_EQ(got["status-owner"], r.privileged ? "0" : kUser);
        EXPECT_EQ(got["environ"], r.privileged ? "unreadable" : "readable");
        EXPECT_EQ(got["seize"], std::to_string(r.privileged ? EPERM : 0));
    }
    if (r.kind == "trace") {
        const std::string u = kUser + ", " + kUser + ", " + kUser;
        const std::vector<std::string> order = {
            "ioperm(0x378, 0x3, 1) = 0",
            "setresgid(" + u + ") = 0",
            "setresuid(" + u + ") = 0",
            "prctl(PR_SET_DUMPABLE, SUID_DUMP_DISABLE) = 0",
            "capset({version=_LINUX_CAPABILITY_VERSION_3, pid=0}, {effective=0, permitted=0, inheritable=0}) = 0",
            "setuid(0) = -1 EPERM (Operation not permitted)",
            "setresuid(-1, 0, -1) = -1 EPERM (Operation not permitted)",
            "openat(AT_FDCWD, \"garbage.rom\", O_RDONLY) = 3",
        };
        const std::string trace = unhex(got["trace"]);
        EXPECT_EQ(calls(trace, r.program), order) << trace;
    }
}

std::vector<Param> params(const Boot &b, const std::vector<Row> &rows)
{
    std::vector<Param> v;
    for (const Row &r : rows)
        v.push_back({b, r});
    return v;
}

std::string param_name(const ::testing::TestParamInfo<Param> &i) { return i.param.row.name; }

INSTANTIATE_TEST_SUITE_P(Normal, GuestRow, ::testing::ValuesIn(params(kNormal, normal_rows())), param_name);
INSTANTIATE_TEST_SUITE_P(LockedDown, GuestRow, ::testing::ValuesIn(params(kLockdown, lockdown_rows())), param_name);

}  // namespace
