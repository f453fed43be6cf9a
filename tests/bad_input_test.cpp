// SPDX-License-Identifier: GPL-2.0-or-later
// Bad input through the whole built program, under v64sim: each gives its
// message and status, and the unit never receives a byte that the header
// did not announce.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Bytes;

const std::string kName = ROMFERRY_BIN;
std::string unknown(const std::string &path) { return text::unknown(kName, path); }
std::string cannot_open(const std::string &path) { return text::cannot_open(kName, path); }
const std::string kUsage = text::usage(kName);

// Makes `name` a sparse file of `size` bytes.
std::function<void(const std::string &)> sparse(const char *name, long long size)
{
    return [name, size](const std::string &d) { ASSERT_EQ(truncate64((d + "/" + name).c_str(), size), 0); };
}

struct Outcome {
    std::string err;
    int status;
    Bytes received;
};

// A user other than root may name only a parallel port of the machine.
Outcome refused_to_a_user(const std::string &hex) { return {text::not_parallel(hex), 1, {}}; }

struct Case {
    const char *name;
    std::vector<std::string> sim;
    std::vector<std::string> args;
    harness::Files files;
    std::function<void(const std::string &)> prepare;
    std::string err;  // err, status and received: root's, when as_user is set
    int status;
    Bytes received;
    std::optional<Outcome> as_user = std::nullopt;  // a user other than root gets this instead
};

TEST(BadInput, ThroughTheWholeProgram)
{
    const Bytes image = harness::original_image(3000);
    const Bytes v64 = harness::v64_order(image);
    const std::string long_path = [] {
        std::string p;
        while (p.size() < 5000)
            p += "deeper/";
        return p + "game.z64";
    }();
    const std::string spaced = "my game.z64", foreign = "g\xc3\xa4me\xff.z64";
    const std::string timeout = text::timeout(kName);
    // Root is refused a range past the port space by the kernel itself.
    const std::string kInvalid = "Invalid argument";
    std::optional<harness::FifoWriter> writer;
    const Case cases[] = {
        {"an empty file", {}, {"-p378", "e.z64"}, {{"e.z64", {}}}, {}, unknown("e.z64"), 1, {}},
        {"a one-byte file", {}, {"-p378", "e.z64"}, {{"e.z64", {0x80}}}, {}, unknown("e.z64"), 1, {}},
        {"a three-byte file", {}, {"-p378", "e.z64"}, {{"e.z64", {0x80, 0x37, 0x12}}}, {}, unknown("e.z64"), 1, {}},
        {"a three-byte file forced", {}, {"-p378", "-o", "e.z64"}, {{"e.z64", {0x80, 0x37, 0x12}}}, {}, "", 0,
         {0x37, 0x80, 0x00}},
        {"a folder", {}, {"-p378", "roms"}, {}, [](const std::string &d) { mkdir((d + "/roms").c_str(), 0700); },
         cannot_open("roms"), 1, {}},
        {"a FIFO", {}, {"-p378", "pipe.z64"}, {},
         [&writer](const std::string &d) { writer.emplace(d + "/pipe.z64", Bytes{0x80, 0x37, 0x12, 0x40}); },
         text::no_size(kName, "pipe.z64"), 1, {}},
        {"/dev/zero", {}, {"-p378", "/dev/zero"}, {}, {}, unknown("/dev/zero"), 1, {}},
        {"/dev/zero forced, with a length", {}, {"-p378", "-s", "-l100", "/dev/zero"}, {}, {}, "", 0, Bytes(100, 0)},
        {"a file over 2 GiB", {}, {"-p378", "huge.z64"}, {{"huge.z64", image}}, sparse("huge.z64", 3LL << 30),
         text::too_large(kName, "huge.z64"), 1, {}},
        {"a size that rounds past the largest length", {}, {"-p378", "-l", "big.z64"}, {{"big.z64", image}},
         sparse("big.z64", 0x7F800001LL),
         text::round_too_large(kName, "big.z64"), 1, {}},
        {"the largest size that rounds", {"--stop-after", "20"}, {"-p378", "-l", "big.z64"}, {{"big.z64", image}},
         sparse("big.z64", 0x7F800000LL), timeout, 1, {}},
        {"a file whose size is told as 0", {}, {"-p378", "-s", "-l16", "/proc/self/comm"}, {}, {}, "", 0,
         Bytes(16, 0)},
        {"a name with spaces", {}, {"-p378", spaced}, {{spaced, image}}, {}, "", 0, v64},
        {"a name with non-ASCII bytes", {}, {"-p378", foreign}, {{foreign, image}}, {}, "", 0,
         v64},
        {"a path of 5000 characters", {}, {"-p378", long_path}, {}, {}, cannot_open(long_path), 1, {}},
        {"-l of 32768 characters", {}, {"-p378", "-l" + std::string(32763, ' ') + "3000", "g.z64"},
         {{"g.z64", image}}, {}, "", 0, v64},
        {"-l of 32769 characters", {}, {"-p378", "-l" + std::string(32764, ' ') + "3000", "g.z64"},
         {{"g.z64", image}}, {}, kUsage, 2, {}},
        {"a lone dash", {}, {"-p378", "-", "g.z64"}, {{"g.z64", image}}, {}, kUsage, 2, {}},
        {"options after the file", {}, {"g.z64", "-l100", "-p378"}, {{"g.z64", image}}, {}, "", 0,
         Bytes(v64.begin(), v64.begin() + 100)},
        {"a huge length", {"--stop-after", "3100"}, {"-p378", "-l99999999999", "g.z64"}, {{"g.z64", image}}, {},
         timeout, 1, [&v64] {
             Bytes b = v64;
             b.resize(3080, 0);
             return b;
         }()},
        {"a negative length", {}, {"-p378", "-l-100", "g.z64"}, {{"g.z64", image}}, {},
         text::length_negative(kName, "-100"), 1, {}},
        {"a length in Mbit past the largest", {}, {"-p378", "-l32768M", "g.z64"}, {{"g.z64", image}}, {},
         text::length_too_large(kName, "32768M"), 1, {}},
        {"a huge port", {}, {"-p12345678", "g.z64"}, {{"g.z64", image}}, {}, text::no_rights("12345678", kInvalid),
         1, {}, refused_to_a_user("12345678")},
        {"a port past 32 bits", {}, {"-p123456789", "g.z64"}, {{"g.z64", image}}, {},
         text::no_rights("ffffffff", kInvalid), 1, {}, refused_to_a_user("ffffffff")},
        {"a negative port", {}, {"-p-1", "g.z64"}, {{"g.z64", image}}, {}, text::no_rights("ffffffff", kInvalid), 1,
         {}, refused_to_a_user("ffffffff")},
        {"a port that is no parallel port, which root may name", {"--port", "80"}, {"-p80", "g.z64"},
         {{"g.z64", image}}, {}, "", 0, v64, refused_to_a_user("0080")},
    };
    const bool root = getuid() == 0;
    for (const char *build : harness::kLinuxBuilds) {
        for (const auto &c : cases) {
            const bool as_user = c.as_user && !root;
            SCOPED_TRACE(std::string(build) + ": " + c.name + (as_user ? ", run by a user other than root" : ""));
            const Outcome want = as_user ? *c.as_user : Outcome{c.err, c.status, c.received};
            auto r = harness::simulate(c.sim, build, c.args, c.files, c.prepare);
            writer.reset();
            EXPECT_EQ(r.o.err, harness::named(want.err, build));
            EXPECT_EQ(r.o.status, want.status);
            EXPECT_TRUE(r.received == want.received) << r.received.size() << " bytes received";
            EXPECT_EQ(r.report.find("beyond the announced length"), std::string::npos) << r.report;
            EXPECT_EQ(r.report.find("unexpected"), std::string::npos) << r.report;
        }
    }
}

}  // namespace
