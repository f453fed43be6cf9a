// SPDX-License-Identifier: GPL-2.0-or-later
// Bad input on every target that can be given it: files that are no image
// or whose size cannot be had, odd names, a huge length, ports that are no
// parallel port. Each gives its messages and status, and the unit never
// receives a byte that the header did not announce.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "targets.h"

namespace {

using harness::Bytes;
using targets::kAll;
using targets::kLinux;
using targets::kBuiltLinux;
using targets::kProg;

const std::string kPort = text::port("0378");
std::string unknown(const std::string &path) { return text::unknown(kProg, path); }
std::string cannot_open(const std::string &path) { return text::cannot_open(kProg, path); }

// Makes `name` a sparse file of `size` bytes.
std::function<void(const std::string &)> sparse(const char *name, long long size)
{
    return [name, size](const std::string &d) { ASSERT_EQ(truncate64((d + "/" + name).c_str(), size), 0); };
}

// The lines of a whole upload of `size` bytes (one chunk) from the image
// `path` in the original order, after the port line.
std::string uploaded(const std::string &path, const std::string &size_line, long size)
{
    return text::original(path) + size_line + harness::progress({size}) + text::kDone;
}

struct Outcome {
    std::string out;  // after the banner
    std::string err;
    int status;
    Bytes received;
};

// A user other than root may name only a parallel port of the machine.
Outcome refused_to_a_user(const std::string &hex) { return {"", text::not_parallel(hex), 1, {}}; }

struct Case {
    const char *name;
    std::vector<std::string> args;
    harness::Files files;
    std::function<void(const std::string &)> prepare;
    targets::Unit unit;
    std::string out;  // out, err, status and received: root's, when as_user is set
    std::string err;
    int status;
    Bytes received;
    unsigned targets = kAll;
    std::optional<Outcome> as_user = std::nullopt;  // a user other than root gets this instead
};

class BadInput : public targets::OnTarget {};

TEST_P(BadInput, FilesNamesLengthsAndPorts)
{
    const targets::Target &t = GetParam();
    const Bytes image = harness::original_image(3000);
    const Bytes v64 = harness::v64_order(image);
    const std::string size3000 = "    3000 bytes (0.2 Mbit) will be transmitted.\n";
    const std::string long_path = [] {
        std::string p;
        while (p.size() < 5000)
            p += "deeper/";
        return p + "game.z64";
    }();
    const std::string spaced = "my game.z64", foreign = "g\xc3\xa4me\xff.z64";
    const std::string timeout = text::timeout(kProg);
    // Root is refused a range past the port space by the kernel itself.
    const std::string kInvalid = "Invalid argument";
    std::optional<harness::FifoWriter> writer;
    // Linux alone: FIFOs, devices, /proc, files past 2 GiB, and the names
    // that a DOS command line cannot carry (spaces, bytes past ASCII, more
    // than 126 characters); the port rows ask Linux's own port setup, for
    // which the port model in process stands in.
    const Case cases[] = {
        {"an empty file", {"-p378", "e.z64"}, {{"e.z64", {}}}, {}, {}, kPort, unknown("e.z64"), 1, {}},
        {"a one-byte file", {"-p378", "e.z64"}, {{"e.z64", {0x80}}}, {}, {}, kPort, unknown("e.z64"), 1, {}},
        {"a three-byte file", {"-p378", "e.z64"}, {{"e.z64", {0x80, 0x37, 0x12}}}, {}, {}, kPort, unknown("e.z64"),
         1, {}},
        {"a three-byte file forced", {"-p378", "-o", "e.z64"}, {{"e.z64", {0x80, 0x37, 0x12}}}, {}, {},
         kPort + uploaded("e.z64", "       3 bytes (0.0 Mbit) will be transmitted.\n", 3), "", 0,
         {0x37, 0x80, 0x00}},
        {"a folder", {"-p378", "roms"}, {}, [](const std::string &d) { mkdir((d + "/roms").c_str(), 0700); }, {},
         kPort, cannot_open("roms"), 1, {}},
        {"a FIFO", {"-p378", "pipe.z64"}, {},
         [&writer](const std::string &d) { writer.emplace(d + "/pipe.z64", Bytes{0x80, 0x37, 0x12, 0x40}); }, {},
         kPort + text::original("pipe.z64"), text::no_size(kProg, "pipe.z64"), 1, {}, kLinux},
        {"/dev/zero", {"-p378", "/dev/zero"}, {}, {}, {}, kPort, unknown("/dev/zero"), 1, {}, kLinux},
        {"/dev/zero forced, with a length", {"-p378", "-s", "-l100", "/dev/zero"}, {}, {}, {},
         kPort + text::v64("/dev/zero") + "     100 bytes (0.0 Mbit) will be transmitted.\n" +
             harness::progress({100}) + text::kDone,
         "", 0, Bytes(100, 0), kLinux},
        {"a file over 2 GiB", {"-p378", "huge.z64"}, {{"huge.z64", image}}, sparse("huge.z64", 3LL << 30), {},
         kPort + text::original("huge.z64"), text::too_large(kProg, "huge.z64"), 1, {}, kLinux},
        {"a size that rounds past the largest length", {"-p378", "-l", "big.z64"}, {{"big.z64", image}},
         sparse("big.z64", 0x7F800001LL), {}, kPort + text::original("big.z64"),
         text::round_too_large(kProg, "big.z64"), 1, {}, kLinux},
        {"the largest size that rounds", {"-p378", "-l", "big.z64"}, {{"big.z64", image}},
         sparse("big.z64", 0x7F800000LL), targets::stop_after(20),
         kPort + text::original("big.z64") + "2139095040 bytes (16320.0 Mbit) will be transmitted.\n", timeout, 1,
         {}, kLinux},
        {"a file whose size is told as 0", {"-p378", "-s", "-l16", "/proc/self/comm"}, {}, {}, {},
         kPort + text::v64("/proc/self/comm") + "      16 bytes (0.0 Mbit) will be transmitted.\n" +
             harness::progress({16}) + text::kDone,
         "", 0, Bytes(16, 0), kLinux},
        {"a name with spaces", {"-p378", spaced}, {{spaced, image}}, {}, {}, kPort + uploaded(spaced, size3000, 3000),
         "", 0, v64, kLinux},
        {"a name with non-ASCII bytes", {"-p378", foreign}, {{foreign, image}}, {}, {},
         kPort + uploaded(foreign, size3000, 3000), "", 0, v64, kLinux},
        {"a path of 5000 characters", {"-p378", long_path}, {}, {}, {}, kPort, cannot_open(long_path), 1, {},
         kLinux},
        {"the largest length", {"-p378", "-l2147483647", "g.z64"}, {{"g.z64", image}}, {}, targets::stop_after(3100),
         kPort + text::original("g.z64") + "2147483647 bytes (16383.99 Mbit) will be transmitted.\n" +
             harness::progress({3000}),
         timeout, 1, [&v64] {
             Bytes b = v64;
             b.resize(3080, 0);
             return b;
         }()},
        {"a huge port", {"-p12345678", "g.z64"}, {{"g.z64", image}}, {}, {}, "",
         text::no_rights("12345678", kInvalid), 1, {}, kBuiltLinux, refused_to_a_user("12345678")},
        {"a port past 32 bits", {"-p123456789", "g.z64"}, {{"g.z64", image}}, {}, {}, "",
         text::no_rights("ffffffff", kInvalid), 1, {}, kBuiltLinux, refused_to_a_user("ffffffff")},
        {"a negative port", {"-p-1", "g.z64"}, {{"g.z64", image}}, {}, {}, "", text::no_rights("ffffffff", kInvalid),
         1, {}, kBuiltLinux, refused_to_a_user("ffffffff")},
        {"a port that is no parallel port, which root may name", {"-p80", "g.z64"}, {{"g.z64", image}}, {},
         targets::Unit{0x80}, text::port("0080") + uploaded("g.z64", size3000, 3000), "", 0, v64, kBuiltLinux,
         refused_to_a_user("0080")},
    };
    const bool root = getuid() == 0;
    for (const auto &c : cases) {
        if (!targets::runs_on(t, c.targets))
            continue;
        const bool as_user = c.as_user && !root;
        SCOPED_TRACE(std::string(c.name) + (as_user ? ", run by a user other than root" : ""));
        const Outcome want = as_user ? *c.as_user : Outcome{c.out, c.err, c.status, c.received};
        auto r = targets::run(t, {c.args, c.files, c.unit, c.prepare});
        writer.reset();
        EXPECT_EQ(r.out, targets::as_printed_by(t, text::kBanner + want.out));
        EXPECT_EQ(r.err, targets::as_printed_by(t, want.err));
        EXPECT_EQ(r.status, want.status);
        EXPECT_TRUE(r.received == want.received) << r.received.size() << " bytes received";
        EXPECT_EQ(r.report.find("beyond the announced length"), std::string::npos) << r.report;
        EXPECT_EQ(r.report.find("unexpected"), std::string::npos) << r.report;
    }
}

RF_ON_TARGETS(BadInput, kAll);

}  // namespace
