// SPDX-License-Identifier: GPL-2.0-or-later
// The built romferry itself: what it links against, its hardening (and
// v64sim's), and its Linux port setup, run with the port-permission calls
// answered by a filter so that no real port can ever be reached.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(Program, BothLinuxBuildsAreX86ProgramsNeedingOnlyTheCLibrary)
{
#ifdef RF_SANITIZED
    GTEST_SKIP() << "a sanitized build links the sanitizers' libraries too";
#endif
    struct Build {
        const char *path;
        unsigned char elf_class;  // ELFCLASS32 or ELFCLASS64
        unsigned machine;         // EM_386 or EM_X86_64
    };
    for (const Build &b : {Build{ROMFERRY_BIN, 1, 3}, Build{ROMFERRY64_BIN, 2, 62}}) {
        SCOPED_TRACE(b.path);
        std::ifstream elf(b.path, std::ios::binary);
        unsigned char h[20] = {};
        elf.read(reinterpret_cast<char *>(h), sizeof h);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(h) + 1, 3), "ELF");
        EXPECT_EQ(h[4], b.elf_class) << "ELF class";
        EXPECT_EQ(unsigned(h[18] | h[19] << 8), b.machine) << "machine";
        EXPECT_EQ(harness::elf_of(b.path).needed, "[libc.so.6]\n");
    }
}

TEST(Program, RomferryAndV64simAreHardened)
{
#ifdef RF_SANITIZED
    GTEST_SKIP() << "the sanitizers take the place of the hardening";
#endif
    for (const char *program : {ROMFERRY_BIN, ROMFERRY64_BIN, V64SIM}) {
        SCOPED_TRACE(program);
        const harness::Elf e = harness::elf_of(program);
        EXPECT_TRUE(e.pie) << "not position-independent";
        EXPECT_TRUE(e.bind_now) << "symbols not bound at start (-z now)";
        EXPECT_TRUE(e.relro) << "no read-only relocations (-z relro)";
        EXPECT_TRUE(e.stack_protector) << "no stack protector";
        EXPECT_FALSE(e.fortified.empty()) << "no fortified C library call";
    }
}

// The x86-64 build's control-flow protection, where the compiler offers
// it: its entry point main, called through the C library, starts with the
// marker of an indirect branch's target. (The ELF note that would mark the
// whole program stays out: the C library's start files carry none.)
TEST(Program, X86_64BuildMarksItsBranchTargets)
{
#ifdef RF_SANITIZED
    GTEST_SKIP() << "the sanitizers take the place of the hardening";
#endif
    if (!RF_CF_PROTECTION)
        GTEST_SKIP() << "the compiler has no -fcf-protection";
    FILE *p = popen("objdump -d --no-show-raw-insn --disassemble=main '" ROMFERRY64_BIN "'", "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof line, p))
        text += line;
    EXPECT_EQ(pclose(p), 0);
    const std::size_t at = text.find("<main>:\n");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string first = text.substr(at + 8, text.find('\n', at + 8) - at - 8);
    EXPECT_NE(first.find("endbr64"), std::string::npos) << first;
}

TEST(Program, LinuxPortSetup)
{
    const std::string banner = text::kBanner;
    struct Case {
        const char *name;
        bool refused;  // run with the permission calls refused
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    const std::string eperm = harness::root_reason("Operation not permitted");
    const Case cases[] = {
        {"no -p, no permission asked", false, {"game.rom"}, banner, text::no_port("romferry"), 1},
        {"permission refused", true, {"-p378", "game.rom"}, banner, text::no_rights("0378", eperm), 1},
        {"permission refused, hex digits in lower case", true, {"-p3BC", "game.rom"}, banner,
         text::no_rights("03bc", eperm), 1},
        {"usage before any port setup", true, {"-p378"}, banner, text::usage("romferry"), 2},
    };
    harness::TempDir dir;
    dir.put("game.rom", harness::original_image(64));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"romferry"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        if (c.refused)
            argv.insert(argv.begin(), {"ioperm_stub", "refuse", ROMFERRY_BIN});
        harness::Output o = harness::spawn(c.refused ? IOPERM_STUB : ROMFERRY_BIN, argv, dir.path());
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
}

TEST(Program, KeepsItsLinesInOrderOnOneStream)
{
    // Standard error joins standard output, as in `romferry ... 2>&1 | less`;
    // v64sim's report goes to a file of its own.
    struct Case {
        const char *name;
        std::string command;  // run by sh with $0 the program, $1 v64sim
        std::string out;
    };
    const std::string prog = ROMFERRY_BIN;
    const Case cases[] = {
        {"no port", "exec \"$0\" game.rom 2>&1", text::kBanner + text::no_port(prog)},
        // The progress line has no newline: unflushed, it would come out
        // after the time-out's lines.
        {"progress, then a time-out", "exec \"$1\" --report report --stop-after 32800 -- \"$0\" -p378 game.rom 2>&1",
         text::kBanner + text::port("0378") + text::original("game.rom") +
             "   40000 bytes (0.30 Mbit) will be transmitted.\n" + harness::progress({32768}) + text::timeout(prog)},
    };
    harness::TempDir dir;
    dir.put("game.rom", harness::original_image(40000));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto o = harness::spawn("/bin/sh", {"sh", "-c", c.command, ROMFERRY_BIN, V64SIM}, dir.path());
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, c.out);
    }
}

TEST(Program, InstallsSetUserIdRootWithTheManuals)
{
    harness::TempDir dir;
    const std::string prefix = dir.path() + "/usr";
    auto o = harness::spawn("/usr/bin/cmake", {"cmake", "--install", BUILD_DIR, "--prefix", prefix}, "/");
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    struct stat st;
    ASSERT_EQ(stat((prefix + "/bin/romferry").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    // Only root can give the file to root; any other user is told what is
    // left to do, in a warning that CMake folds into lines.
    std::istringstream words(o.err);
    std::string warning;
    for (std::string w; words >> w;)
        warning += w + " ";
    const std::string left_to_do = prefix + "/bin/romferry must be owned by root with mode 4755";
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(warning.find(left_to_do), std::string::npos) << o.err;
    } else {
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_NE(warning.find(left_to_do), std::string::npos) << o.err;
    }
    ASSERT_EQ(stat((prefix + "/bin/v64sim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    EXPECT_EQ(stat((prefix + "/share/romferry/ROMFERRY.EXE").c_str(), &st) == 0, bool(RF_DOS));

    EXPECT_EQ(stat((prefix + "/share/bash-completion/completions/v64sim").c_str(), &st), 0);

    for (const char *page : {"romferry.1", "v64sim.1"}) {
        SCOPED_TRACE(page);
        const std::string man = prefix + "/share/man/man1/" + page;
        auto g = harness::spawn("/usr/bin/groff", {"groff", "-man", "-ww", "-z", man}, "/");
        EXPECT_EQ(g.status, 0);
        EXPECT_EQ(g.err, "") << "groff warns";
        if (access("/usr/bin/mandoc", X_OK) == 0) {
            auto m = harness::spawn("/usr/bin/mandoc", {"mandoc", "-Tlint", "-Wstyle", man}, "/");
            EXPECT_EQ(m.status, 0);
            EXPECT_EQ(m.out + m.err, "") << "mandoc warns";
        }
    }
    const std::string man = prefix + "/share/man/man1/romferry.1";
    const std::string text = harness::slurp(man);
    for (const char *must : {"SYNOPSIS", "\\-o", "\\-s", "\\-p378", "\\-p0x378", "\\-l64M", "\\-l64k",
                             "EXIT STATUS", "SET-USER-ID", "v64sim \\-\\-save", "80 37 12 40", "37 80 40 12"})
        EXPECT_NE(text.find(must), std::string::npos) << must;
}

}  // namespace
