// SPDX-License-Identifier: GPL-2.0-or-later
// v64sim's measuring: the instructions a program executes, traced or in
// the emulated PC, and the clock estimate of a DOS program's instructions.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/dos/clocks.h"
#include "harness.h"
#include "mz.h"

namespace {

using harness::Bytes;

// The number after `label` in v64sim's report; -1 when it is not there.
double reported(const std::string &report, const std::string &label)
{
    std::size_t at = report.find(label);
    return at == std::string::npos ? -1 : std::stod(report.substr(at + label.size()));
}

TEST(Count, EveryInstructionOfALinuxProgramOnceTheExitCallIncluded)
{
    if (!RF_I386)
        GTEST_SKIP() << harness::kNoI386Build << " (the probe is 32-bit code)";
    auto o = harness::spawn(V64SIM, {"v64sim", "--count-instructions", "--", COUNT_PROBE}, "/");
    EXPECT_EQ(o.status, 0) << o.err;
    // mov; 100 rounds of dec and jnz; mov; in (answered by the unit); mov;
    // xor; int 0x80.
    EXPECT_EQ(reported(o.err, "instructions executed: "), 1 + 200 + 1 + 1 + 3) << o.err;
    EXPECT_NE(o.err.find("reads: data 0, status 0, control 1;"), std::string::npos) << o.err;
}

TEST(Count, EveryInstructionOfADosProgramWithItsClocks)
{
    const Bytes code = {
        0xB9, 0x64, 0x00,  // mov cx, 100
        0x49,              // dec cx
        0x75, 0xFD,        // jnz back to dec: taken 99 times
        0xB8, 0x00, 0x4C,  // mov ax, 4C00h
        0xCD, 0x21,        // int 21h: the end
    };
    harness::TempDir dir;
    dir.put("PROBE.EXE", mz::wrap_flat(code));
    auto o = harness::spawn(V64SIM, {"v64sim", "--count-instructions", "--", "PROBE.EXE"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(reported(o.err, "instructions executed: "), 1 + 200 + 2) << o.err;
    // Each figure: the two movs, 100 decs, 100 jnz at their fall-through
    // cost, 99 of them taken at the extra cost of a taken jump, the int.
    EXPECT_EQ(reported(o.err, "estimated clocks: 8086 "), 4 + 4 + 100 * 2 + 100 * 4 + 99 * 12 + 51);
    EXPECT_EQ(reported(o.err, ", 80186 "), 4 + 4 + 100 * 3 + 100 * 4 + 99 * 9 + 47);
    EXPECT_EQ(reported(o.err, ", 386 "), 2 + 2 + 100 * 2 + 100 * 3 + 99 * 6 + 37);
    EXPECT_EQ(o.err.find("not in the clock table"), std::string::npos) << o.err;
}

TEST(Count, ClockTableDecodesOperandsPrefixesAndGroups)
{
    struct Case {
        const char *name;
        Bytes code;
        bool known;
        sim::Clocks run, transfer;
    };
    const Case cases[] = {
        {"register to register", {0x8B, 0xC3}, true, {2, 2, 2}, {0, 0, 0}},
        {"memory with base, index and displacement", {0x8B, 0x40, 0x04}, true, {8 + 11, 9, 4}, {0, 0, 0}},
        {"memory with a segment override", {0x26, 0x8B, 0x07}, true, {8 + 5 + 2, 9, 4}, {0, 0, 0}},
        {"a displacement alone", {0x89, 0x1E, 0x34, 0x12}, true, {9 + 6, 12, 2}, {0, 0, 0}},
        {"compare does not write memory", {0x39, 0x07}, true, {9 + 5, 10, 5}, {0, 0, 0}},
        {"a group by its reg field: mul bx", {0xF7, 0xE3}, true, {126, 36, 17}, {0, 0, 0}},
        {"a call through memory", {0xFF, 0x16, 0x34, 0x12}, true, {21 + 6, 19, 12}, {0, 0, 0}},
        {"a repeated store pays its start once", {0xF3, 0xAA}, true, {9 + 10, 6 + 9, 5 + 5}, {-9, -6, -5}},
        {"a store once", {0xAA}, true, {11, 10, 4}, {0, 0, 0}},
        {"a conditional jump", {0x74, 0x02}, true, {4, 4, 3}, {12, 9, 6}},
        {"an 80186 instruction is not 8086 code", {0x60}, false, {0, 0, 0}, {0, 0, 0}},
        {"a 386 two-byte opcode", {0x0F, 0xB6, 0xC0}, false, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes code = c.code;
        code.resize(sim::x86::MAX_INSTRUCTION_LENGTH + 1, 0x90);
        sim::Timing t = sim::timing(code.data());
        EXPECT_EQ(t.known, c.known);
        EXPECT_EQ(t.run, c.run);
        EXPECT_EQ(t.transfer, c.transfer);
    }
}

TEST(Count, CountingLeavesTheRunAsItIs)
{
    const Bytes image = harness::original_image(96);
    std::vector<const char *> programs;
#ifndef RF_SANITIZED
    // The sanitizers' start-up alone is some hundred million instructions,
    // each a stop when single-stepped: the normal build checks both
    // Linux builds.
    for (const char *build : harness::kLinuxBuilds)
        programs.push_back(build);
#endif
    if (RF_DOS)
        programs.push_back(ROMFERRY_EXE);
    if (programs.empty())
        GTEST_SKIP() << "a sanitized build counts ROMFERRY.EXE only: " << harness::kNoDosBuild;
    for (const char *program : programs) {
        SCOPED_TRACE(program);
        auto plain = harness::simulate({}, program, {"-p378", "game.rom"}, {{"game.rom", image}});
        auto counted = harness::simulate({"--count-instructions"}, program, {"-p378", "game.rom"},
                                         {{"game.rom", image}});
        EXPECT_EQ(counted.o.status, 0);
        EXPECT_EQ(counted.o.out, plain.o.out);
        EXPECT_EQ(counted.received, plain.received);
        EXPECT_EQ(counted.report.substr(0, plain.report.size()), plain.report);
        EXPECT_GT(reported(counted.report, "instructions executed: "), 96 * 4);
    }
}

TEST(Count, PeakResidentSizeOfATracedProgram)
{
    if (!RF_I386)
        GTEST_SKIP() << harness::kNoI386Build << " (the probe is 32-bit code)";
    auto o = harness::spawn(V64SIM, {"v64sim", "--peak-resident", "--", COUNT_PROBE}, "/");
    EXPECT_EQ(o.status, 0);
    // A static program of a few instructions: a page or two, and a stack.
    double kb = reported(o.err, "peak resident size: ");
    EXPECT_GT(kb, 0) << o.err;
    EXPECT_LT(kb, 1024) << o.err;
}

}  // namespace
