// SPDX-License-Identifier: GPL-2.0-or-later
// The built romferry itself: what it links against, its hardening (and
// v64sim's), and the order of its lines on one stream.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(Program, IsA32BitX86ProgramNeedingOnlyTheCLibrary)
{
#ifdef RF_SANITIZED
    GTEST_SKIP() << "a sanitized build links the sanitizers' libraries too";
#endif
    std::ifstream elf(ROMFERRY_BIN, std::ios::binary);
    unsigned char h[20] = {};
    elf.read(reinterpret_cast<char *>(h), sizeof h);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(h) + 1, 3), "ELF");
    EXPECT_EQ(h[4], 1) << "not ELFCLASS32";
    EXPECT_EQ(h[18] | h[19] << 8, 3) << "not EM_386";

    EXPECT_EQ(harness::elf_of(ROMFERRY_BIN).needed, "[libc.so.6]\n");
}

TEST(Program, RomferryAndV64simAreHardened)
{
#ifdef RF_SANITIZED
    GTEST_SKIP() << "the sanitizers take the place of the hardening";
#endif
    for (const char *program : {ROMFERRY_BIN, V64SIM}) {
        SCOPED_TRACE(program);
        const harness::Elf e = harness::elf_of(program);
        EXPECT_TRUE(e.bind_now) << "symbols not bound at start (-z now)";
        EXPECT_TRUE(e.relro) << "no read-only relocations (-z relro)";
        EXPECT_TRUE(e.stack_protector) << "no stack protector";
        EXPECT_FALSE(e.fortified.empty()) << "no fortified C library call";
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

}  // namespace
