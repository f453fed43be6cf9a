// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: what each form of argument does, seen through whole
// runs against an absent unit (the run then ends at the handshake, after
// the port, format and size lines have shown what was read).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

const std::string kUsage = text::usage("romferry");
const std::string kNoUnit = text::no_unit("romferry");
const std::string kNoPort = text::no_port("romferry");
const std::string kOriginal = text::original("game.rom");
const std::string kV64 = text::v64("game.rom");
const std::string kFileSize = "    1000 bytes (0.0 Mbit) will be transmitted.\n";

struct Case {
    const char *name;
    std::vector<std::string> args;  // after the program name
    std::string out;                // after the banner
    std::string err;
    int status;
};

// A run that read its command line and went on to an absent unit.
Case accepted(const char *name, std::vector<std::string> args, const std::string &port,
              const std::string &format_line, const std::string &size_line)
{
    return {name, std::move(args),
            text::port(port) + format_line + size_line, kNoUnit, 1};
}

// A run whose -l number the header cannot announce: refused after the
// format line, before the handshake.
Case refused(const char *name, std::vector<std::string> args, const std::string &err)
{
    return {name, std::move(args), text::port("0378") + kOriginal, err, 1};
}

Case usage(const char *name, std::vector<std::string> args)
{
    return {name, std::move(args), "", kUsage, 2};
}

void check(const Case &c)
{
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"romferry"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    harness::Options opt;
    opt.faults.absent = true;
    auto r = harness::run_in_folder(
        {{"game.rom", harness::original_image(1000)}, {"other.rom", harness::original_image(1000)}},
        argv, opt);
    EXPECT_EQ(r.out, text::kBanner + c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 1 || c.err != kNoUnit) {
        EXPECT_TRUE(r.unit.write_log.empty()) << "the port was touched";
    }
}

TEST(CommandLine, Outcomes)
{
    const std::string pad32767(32767, '0'), pad32768(32768, '0');
    const Case cases[] = {
        usage("no arguments", {}),
        usage("only options", {"-p378", "-o"}),
        usage("two file names", {"-p378", "game.rom", "other.rom"}),
        usage("a lone dash", {"-p378", "-", "game.rom"}),
        usage("an unknown letter", {"-p378", "-x", "game.rom"}),
        usage("-o with text after the letter", {"-p378", "-ox", "game.rom"}),
        usage("-s with text after the letter", {"-p378", "-s1", "game.rom"}),
        usage("-p alone", {"-p", "game.rom"}),
        usage("-p with text after the number", {"-p378h", "game.rom"}),
        usage("-p with no number", {"-pzz", "game.rom"}),
        usage("-p with only white space", {"-p ", "game.rom"}),
        usage("-l with text after M", {"-p378", "-l64Mx", "game.rom"}),
        usage("-l with no number", {"-p378", "-lx", "game.rom"}),
        usage("-p over 32768 characters from its letter", {"-p" + pad32768.substr(1) + "1", "game.rom"}),
        usage("-l over 32768 characters from its letter", {"-p378", "-l" + pad32768, "game.rom"}),
        usage("a bad option after the file", {"game.rom", "-p378", "-q"}),

        accepted("-p in hexadecimal", {"-p378", "game.rom"}, "0378", kOriginal, kFileSize),
        accepted("-p with a 0x prefix", {"-p0x3BC", "game.rom"}, "03BC", kOriginal, kFileSize),
        accepted("-p with white space around", {"-p 278\t", "game.rom"}, "0278", kOriginal, kFileSize),
        accepted("-p negative wraps around", {"-p-1", "game.rom"}, "FFFFFFFF", kOriginal, kFileSize),
        accepted("-p of exactly 32768 characters from its letter",
                 {"-p" + pad32767.substr(3) + "378", "game.rom"}, "0378", kOriginal, kFileSize),
        accepted("a later -p wins", {"-p278", "-p378", "game.rom"}, "0378", kOriginal, kFileSize),
        accepted("options after the file", {"game.rom", "-s", "-p378"}, "0378", kV64, kFileSize),
        accepted("-s then -o ends original", {"-s", "-o", "-p378", "game.rom"}, "0378", kOriginal,
                 kFileSize),
        accepted("-o then -s ends V64", {"-o", "-s", "-p378", "game.rom"}, "0378", kV64, kFileSize),
        accepted("-l bytes", {"-p378", "-l1048576", "game.rom"}, "0378", kOriginal,
                 " 1048576 bytes (8.0 Mbit) will be transmitted.\n"),
        accepted("-l bytes with white space", {"-p378", "-l 4096 ", "game.rom"}, "0378", kOriginal,
                 "    4096 bytes (0.3 Mbit) will be transmitted.\n"),
        accepted("-l Mbit", {"-p378", "-l64M", "game.rom"}, "0378", kOriginal,
                 " 8388608 bytes (64.0 Mbit) will be transmitted.\n"),
        accepted("-l Mbit with white space after M", {"-p378", "-l64M ", "game.rom"}, "0378", kOriginal,
                 " 8388608 bytes (64.0 Mbit) will be transmitted.\n"),
        accepted("-l any other text is Mbit", {"-p378", "-l64k", "game.rom"}, "0378", kOriginal,
                 " 8388608 bytes (64.0 Mbit) will be transmitted.\n"),
        accepted("-l a space then M is Mbit", {"-p378", "-l2 M", "game.rom"}, "0378", kOriginal,
                 "  262144 bytes (2.0 Mbit) will be transmitted.\n"),
        accepted("-l the largest Mbit", {"-p378", "-l16383M", "game.rom"}, "0378", kOriginal,
                 "2147352576 bytes (16383.0 Mbit) will be transmitted.\n"),
        accepted("-l zero Mbit", {"-p378", "-l0M", "game.rom"}, "0378", kOriginal,
                 "       0 bytes (0.0 Mbit) will be transmitted.\n"),
        accepted("-l bytes past 32 bits saturate", {"-p378", "-l99999999999", "game.rom"}, "0378", kOriginal,
                 "2147483647 bytes (16383.99 Mbit) will be transmitted.\n"),
        accepted("-l alone rounds up", {"-p378", "-l", "game.rom"}, "0378", kOriginal,
                 " 8388608 bytes (64.0 Mbit) will be transmitted.\n"),
        refused("-l negative", {"-p378", "-l-5", "game.rom"}, text::length_negative("romferry", "-5")),
        refused("-l-1 is a negative length", {"-p378", "-l-1", "game.rom"},
                text::length_negative("romferry", "-1")),
        refused("-l-2 is a negative length", {"-p378", "-l-2", "game.rom"},
                text::length_negative("romferry", "-2")),
        refused("-l negative past 32 bits", {"-p378", "-l-99999999999", "game.rom"},
                text::length_negative("romferry", "-2147483648")),
        refused("-l negative Mbit", {"-p378", "-l-1M", "game.rom"}, text::length_negative("romferry", "-1M")),
        refused("-l Mbit past the largest length", {"-p378", "-l16384M", "game.rom"},
                text::length_too_large("romferry", "16384M")),
        refused("-l Mbit that would wrap to 0", {"-p378", "-l32768M", "game.rom"},
                text::length_too_large("romferry", "32768M")),
        refused("-l Mbit past 32 bits", {"-p378", "-l99999999999M", "game.rom"},
                text::length_too_large("romferry", "2147483647M")),
        accepted("a later -l wins", {"-p378", "-l5", "-l0", "game.rom"}, "0378", kOriginal,
                 "       0 bytes (0.0 Mbit) will be transmitted.\n"),
        accepted("-l of exactly 32768 characters from its letter",
                 {"-p378", "-l" + pad32767.substr(4) + "1000", "game.rom"}, "0378", kOriginal, kFileSize),

        {"no -p", {"game.rom"}, "", kNoPort, 1},
        {"-p0 is no port", {"-p0", "game.rom"}, "", kNoPort, 1},
        {"a missing file", {"-p378", "nope.rom"}, text::port("0378"), text::cannot_open("romferry", "nope.rom"), 1},
        {"an empty file name", {"-p378", ""}, text::port("0378"), text::cannot_open("romferry", ""), 1},
    };
    for (const auto &c : cases)
        check(c);
}

}  // namespace
