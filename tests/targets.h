// SPDX-License-Identifier: GPL-2.0-or-later
// The targets that a behaviour's table runs through: the upload command in
// process, with the unit model in place of the port, and the built programs
// under v64sim, romferry's i386 and x86-64 builds and (with the DOS build)
// ROMFERRY.EXE. Every
// target is given the same command line, files and unit, and gives back
// what the program printed, its exit status, the bytes the unit took after
// the header, and v64sim's report of the unit (in process, the same report
// made from the unit model).
//
// A suite runs once per target, each run a test of its own named after
// the target (Stream.Uploads/DosBuild); a row that means something for
// some targets only says which. The unit tests run the tables in process,
// the program tests on the built programs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "sim/doctor_v64/v64unit.h"

namespace targets {

enum Kind : unsigned {
    kInProcess = 1,   // romferry_main, in a child process, against the unit model
    kLinuxBuild = 2,  // romferry under v64sim
    kDosBuild = 4,    // ROMFERRY.EXE under v64sim
    kLinux64Build = 8,  // romferry's x86-64 build under v64sim
};
constexpr unsigned kBuiltLinux = kLinuxBuild | kLinux64Build;  // both Linux programs
constexpr unsigned kLinux = kInProcess | kBuiltLinux;           // the Linux builds' code
constexpr unsigned kAll = kLinux | kDosBuild;

struct Target {
    Kind kind;
    const char *name;  // the last part of its tests' names
    std::string path;  // the program v64sim runs
    std::string prog;  // the program's name in its messages
};

// The targets this test program runs the tables on (tests/targets_here.cpp).
extern const unsigned kThisProgram;

// The targets among `only` that this test program runs; ROMFERRY.EXE only
// with the DOS build.
std::vector<Target> here(unsigned only);

// The target of kind `k`, whether this test program runs its tables or not.
const Target &target(Kind k);

// Whether a row for the targets `only` runs on `t`.
inline bool runs_on(const Target &t, unsigned only) { return (t.kind & only) != 0; }

// A row (with a field `targets`, all of them by default) that means
// something on the targets `only` alone.
template <typename Row>
Row only(unsigned targets, Row row)
{
    row.targets = targets;
    return row;
}

// The program's name in the Linux targets' messages: romferry's path,
// which v64sim starts it under and the runs in process take as argv[0].
inline const std::string kProg = ROMFERRY_BIN;

// A text as `t` prints what romferry prints as `linux_text`: ROMFERRY.EXE
// has its DOS name and ends every line in CR LF.
std::string as_printed_by(const Target &t, const std::string &linux_text);

// v64sim's report of a program that ended without reaching the unit.
inline const std::string kNoAccess = "v64sim: the program made no port access.\n";

// v64sim's line of reads and writes per register for `sent` bytes and
// `waited` control reads beyond two per byte sent. The handshake takes one
// read and one control write per step, and three data writes; each byte
// two reads, one data and one control write.
std::string counts_line(std::uint64_t sent, std::uint64_t waited);

// The unit on the cable: where it sits and how it misbehaves. v64sim's
// options say the same (--port, --absent, --late, --late-byte, --stop-after,
// --push-pull).
struct Unit {
    Unit(std::uint32_t at = 0x378, v64::Faults f = {}) : port(at), faults(std::move(f)) {}
    std::uint32_t port;
    v64::Faults faults;
};
Unit absent(std::uint32_t port = 0x378);
Unit late(unsigned reads);                             // every answer
Unit late_byte(std::uint64_t byte, unsigned reads);   // one byte's acknowledgement
Unit stop_after(std::uint64_t bytes);                 // header included
Unit push_pull();                                     // on a port that reads back its latch

struct Setup {
    std::vector<std::string> args;  // after the program's name
    harness::Files files;           // in the run's own folder
    Unit unit = {};
    std::function<void(const std::string &)> prepare = {};  // more of the folder, before the run
    std::vector<std::string> sim = {};  // v64sim's options beyond the unit's
    std::function<void()> on_connect = {};  // in process only: right after the handshake
};

struct Run {
    std::string out, err;
    int status = -1;           // 128 + signal when killed
    harness::Bytes received;   // every byte the unit took after the header
    std::string report;        // v64sim's report of the unit
};

Run run(const Target &t, const Setup &s);

// The fixture of a suite whose tests run once on each target.
class OnTarget : public ::testing::TestWithParam<Target> {};

std::string name_of(const ::testing::TestParamInfo<Target> &p);
void PrintTo(const Target &t, std::ostream *os);

}  // namespace targets

// Runs the tests of `suite` (an OnTarget) on those targets among `only`
// that this test program runs; a test program may run none of them.
#define RF_ON_TARGETS(suite, only)                                                                          \
    INSTANTIATE_TEST_SUITE_P(, suite, ::testing::ValuesIn(::targets::here(only)), ::targets::name_of); \
    GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(suite)
