// SPDX-License-Identifier: GPL-2.0-or-later
// The built romferry itself: what it links against, its hardening (and
// v64sim's), and the order of its lines on one stream.
#include <fstream>
#include <random>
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
        if (!RF_I386 && b.elf_class == 1)
            continue;  // no i386 build: ROMFERRY_BIN is the x86-64 one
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
        if (!RF_I386 && program == std::string(ROMFERRY_BIN))
            continue;  // the x86-64 build, checked next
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

// Option texts for both Linux builds: -l and -p numbers in and out of the
// 32-bit range (where the i386 C library's %ld saturates), with signs,
// white space, a 0x prefix, an M suffix and trailing text.
std::vector<std::string> option_texts()
{
    const char *const numbers[] = {"0", "1", "378", "7FFFFFFF", "2147483647", "2147483648", "4294967295",
                                   "4294967296", "4294967297", "16383", "16384", "32767", "32768", "65533",
                                   "65536", "9223372036854775807", "9223372036854775808",
                                   "18446744073709551615", "18446744073709551616", "99999999999999999999",
                                   "FFFD", "FFFE", "ffffffff", "100000000", "fffffffffffffffe"};
    const char *const spaces[] = {"", " ", "\t", "\n\v "};
    const char *const signs[] = {"", "-", "+", "0x", "-0x"};
    const char *const tails[] = {"", "M", " M", "M ", "Mx", "x", " ", "0", "k"};
    std::vector<std::string> texts = {"-l", "-p", "-l ", "-p ", "-l-", "-p+", "-lM", "-p0x", "-l+-1", "-l- 1"};
    std::mt19937 rng(17);
    for (const char *n : numbers)
        for (int i = 0; i < 4; i++)
            texts.push_back(std::string(i % 2 ? "-l" : "-p") + spaces[rng() % 4] + signs[rng() % 5] + n +
                            tails[rng() % 9]);
    return texts;
}

// Each row runs one share of the texts, so that the shares run side by
// side.
constexpr unsigned kTextShares = 8;
class BothLinuxBuilds : public ::testing::TestWithParam<unsigned> {};

TEST_P(BothLinuxBuilds, ReadEveryOptionTextAlike)
{
    if (!RF_I386)
        GTEST_SKIP() << harness::kNoI386Build;
    const std::vector<std::string> texts = option_texts();
    for (std::size_t i = GetParam(); i < texts.size(); i += kTextShares) {
        const std::string &text = texts[i];
        SCOPED_TRACE("option text \"" + text + "\"");
        // -l texts with the unit's port: the size line shows the length,
        // and the absent unit ends the run at the handshake.
        std::vector<std::string> args = {text, "game.rom"};
        if (text[1] == 'l')
            args.insert(args.begin(), "-p378");
        const harness::Files files = {{"game.rom", harness::original_image(64)}};
        auto i386 = harness::simulate({"--absent"}, ROMFERRY_BIN, args, files);
        auto x64 = harness::simulate({"--absent"}, ROMFERRY64_BIN, args, files);
        EXPECT_EQ(x64.o.out, harness::named(i386.o.out, ROMFERRY64_BIN));
        EXPECT_EQ(x64.o.err, harness::named(i386.o.err, ROMFERRY64_BIN));
        EXPECT_EQ(x64.o.status, i386.o.status);
        EXPECT_EQ(x64.report, i386.report);
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, BothLinuxBuilds, ::testing::Range(0u, kTextShares));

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

}  // namespace
