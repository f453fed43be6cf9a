// SPDX-License-Identifier: GPL-2.0-or-later
// The image probe, the transfer length and the size line.
#include <cstdint>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "upload/image.h"

namespace {

using harness::Bytes;

// The size line's Mbit digits as defined: the length times 100 in 64 bits.
void reference_mbit(std::int64_t len, std::int64_t &whole, std::int64_t &hundredths)
{
    // One Mbit is 131072 bytes, hence the shift by 17. For 983040 the whole part is 7 and the
    // hundredths are 750 % 100 = 50. The product needs 64 bits, as it passes 32 bits for lengths
    // above about 21 million.
    whole = len >> 17;
    hundredths = ((len * 100) >> 17) % 100;
}

// The length must fit 32 bits, which the callers ensure. A failed ASSERT leaves only this
// function, so the sweep goes on to the next length.
void expect_mbit(std::int64_t len)
{
    std::int64_t w, h;
    rf_long mw = 0, mh = 0;
    reference_mbit(len, w, h);
    image_mbit(rf_long(len), &mw, &mh);
    ASSERT_EQ(mw, w) << "length " << len;
    ASSERT_EQ(mh, h) << "length " << len;
}

TEST(SizeLine, MbitDigitsMatchThe64BitFormulaOverTheWholeRange)
{
    const std::int64_t lo = INT32_MIN, hi = INT32_MAX;
    // The edges are the ends of the range, zero, and both sides of one Mbit, where the whole part
    // changes. The neighbours are computed in 64 bits, so those beyond the range can be dropped
    // instead of wrapping round.
    for (std::int64_t edge : {lo, lo + 1, -131073LL, -131072LL, -131071LL, -1LL, 0LL, 1LL,
                              131071LL, 131072LL, 131073LL, 8388608LL, 33554432LL, hi - 1, hi})
        for (std::int64_t d = -3; d <= 3; d++)
            if (edge + d >= lo && edge + d <= hi)
                expect_mbit(edge + d);
    // The step is odd, so it shares no factor with 131072 and each length in the sweep leaves a
    // different remainder within a Mbit.
    for (std::int64_t len = lo; len <= hi - 65521; len += 65521)
        expect_mbit(len);
    // The fixed seed makes a failing length come up again on the next run.
    std::mt19937 rng(99);
    std::uniform_int_distribution<std::int64_t> any(lo, hi);
    for (int i = 0; i < 100000; i++)
        expect_mbit(any(rng));
}

struct ProbeCase {
    const char *name;
    Bytes file;
    std::vector<std::string> options;
    std::string expect_out;  // after the port line
    std::string expect_err;
    int status;
};

Bytes starting(std::initializer_list<std::uint8_t> head, std::size_t size)
{
    Bytes b(size, 0x5A);
    // The smaller of the two sizes bounds the copy, so a header longer than the file is cut and
    // not written past its end.
    std::copy(head.begin(), head.begin() + std::min(head.size(), size), b.begin());
    return b;
}

// The error of a run that accepted its image and length and then found no unit. The loop below
// also uses it to tell these cases from the refused ones.
const std::string kNoUnit = text::no_unit("romferry");

TEST(Probe, FormatAndSizeLines)
{
    // The same four header bytes in both orders: the V64 image has the two bytes of each pair
    // swapped.
    const Bytes original = starting({0x80, 0x37, 0x12, 0x40}, 1000);
    const Bytes v64 = starting({0x37, 0x80, 0x40, 0x12}, 1000);
    const std::string orig_line = text::original("game.rom");
    const std::string v64_line = text::v64("game.rom");
    const std::string unknown = text::unknown("romferry", "game.rom");
    // A row's expected output stops at the stage that refuses it: an unknown format prints neither
    // line, a bad length only the format line. The hundredths print unpadded, so 137626 bytes, 1
    // whole and 5 hundredths, show as 1.5 while 983040 show as 7.50. A bare -l rounds the file up
    // to a multiple of 8388608: 8388609 becomes 16777216, an exact multiple stays, and an empty
    // file stays at 0.
    const ProbeCase cases[] = {
        {"original order", original, {}, orig_line + "    1000 bytes (0.0 Mbit) will be transmitted.\n",
         kNoUnit, 1},
        {"V64 order", v64, {}, v64_line + "    1000 bytes (0.0 Mbit) will be transmitted.\n", kNoUnit, 1},
        {"-s forces V64 over original", original, {"-s"},
         v64_line + "    1000 bytes (0.0 Mbit) will be transmitted.\n", kNoUnit, 1},
        {"-o forces original over V64", v64, {"-o"},
         orig_line + "    1000 bytes (0.0 Mbit) will be transmitted.\n", kNoUnit, 1},
        {"word stored least significant first", starting({0x40, 0x12, 0x37, 0x80}, 1000), {}, "",
         unknown, 1},
        {"three-byte file", starting({0x80, 0x37, 0x12}, 3), {}, "", unknown, 1},
        {"empty file", {}, {}, "", unknown, 1},
        {"empty file forced", {}, {"-o"}, orig_line + "       0 bytes (0.0 Mbit) will be transmitted.\n",
         kNoUnit, 1},
        {"64 Mbit", starting({0x80, 0x37, 0x12, 0x40}, 8388608), {},
         orig_line + " 8388608 bytes (64.0 Mbit) will be transmitted.\n", kNoUnit, 1},
        {"seven and a half Mbit", original, {"-l983040"},
         orig_line + "  983040 bytes (7.50 Mbit) will be transmitted.\n", kNoUnit, 1},
        {"hundredths without a leading zero", original, {"-l137626"},
         orig_line + "  137626 bytes (1.5 Mbit) will be transmitted.\n", kNoUnit, 1},
        {"256 Mbit", original, {"-l256M"},
         orig_line + "33554432 bytes (256.0 Mbit) will be transmitted.\n", kNoUnit, 1},
        {"a negative length is refused", original, {"-l-5"}, orig_line,
         text::length_negative("romferry", "-5"), 1},
        {"a length past the largest is refused", original, {"-l16384M"}, orig_line,
         text::length_too_large("romferry", "16384M"), 1},
        {"-l alone, one byte over 64 Mbit", starting({0x80, 0x37, 0x12, 0x40}, 8388609), {"-l"},
         orig_line + "16777216 bytes (128.0 Mbit) will be transmitted.\n", kNoUnit, 1},
        {"-l alone, exactly 128 Mbit", starting({0x80, 0x37, 0x12, 0x40}, 16777216), {"-l"},
         orig_line + "16777216 bytes (128.0 Mbit) will be transmitted.\n", kNoUnit, 1},
        {"-l alone, empty file", {}, {"-l", "-o"},
         orig_line + "       0 bytes (0.0 Mbit) will be transmitted.\n", kNoUnit, 1},
        {"-l alone, a small file", original, {"-l"},
         orig_line + " 8388608 bytes (64.0 Mbit) will be transmitted.\n", kNoUnit, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"romferry", "-p378"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back("game.rom");
        harness::Options opt;
        // With no unit present even an accepted image ends in an error, so every row expects
        // status 1 and no upload takes place.
        opt.faults.absent = true;
        auto r = harness::run_in_folder({{"game.rom", c.file}}, argv, opt);
        EXPECT_EQ(r.out, harness::opening() + c.expect_out);
        EXPECT_EQ(r.err, c.expect_err);
        EXPECT_EQ(r.status, c.status);
        // A refused image or length reaches no register at all.
        if (c.expect_err != kNoUnit) {
            EXPECT_TRUE(r.unit.write_log.empty());
        }
    }
}

TEST(Probe, ImageOfUnknownSizeIsRefusedBeforeTheHandshake)
{
    harness::TempDir dir;
    harness::Options opt;
    opt.cwd = dir.path();
    // Declared outside the block so that the results outlast the writer, which is killed before
    // the checks.
    harness::Run r;
    {
        // The writer must live through the run, as opening the FIFO for reading would otherwise
        // wait for one. Its four bytes are a valid header in original order, so the format is
        // recognised and the run gets as far as asking for the size.
        harness::FifoWriter writer(dir.path() + "/pipe.rom", {0x80, 0x37, 0x12, 0x40});
        r = harness::run({"romferry", "-p378", "pipe.rom"}, opt);
    }
    EXPECT_EQ(r.out, harness::opening() + text::original("pipe.rom"));
    EXPECT_EQ(r.err, text::no_size("romferry", "pipe.rom"));
    EXPECT_EQ(r.status, 1);
    // Nothing was written to a register, so the refusal came before any exchange with the unit.
    EXPECT_TRUE(r.unit.write_log.empty());
}

}  // namespace
