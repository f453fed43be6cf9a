// SPDX-License-Identifier: GPL-2.0-or-later
// Whole uploads against a unit that answers: the chunks, the pair swap, the
// zero fill, the progress line, the closing lines and every failure after
// the handshake, with the bytes the unit received.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Bytes;
using harness::original_image;
using harness::progress;
using harness::v64_order;

constexpr long K = 32768;
const std::string kOriginal = text::original("game.rom");
const std::string kV64 = text::v64("game.rom");
const std::string kDone = text::kDone;

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes head(const Bytes &b, std::size_t n)
{
    return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n));
}

struct Case {
    const char *name;
    Bytes file;
    std::vector<std::string> options;
    v64::Faults faults;
    std::string out;     // after the port line
    std::string err;
    int status;
    std::uint32_t announced;
    Bytes received;      // the image bytes after the header
    std::size_t taken;   // every byte the unit took, header included
};

void check(const Case &c, harness::Options opt = {})
{
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"romferry", "-p378"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("game.rom");
    opt.faults = c.faults;
    auto r = harness::run_in_folder({{"game.rom", c.file}}, argv, opt);
    EXPECT_EQ(r.out, harness::opening() + c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    ASSERT_TRUE(r.unit.connected);
    EXPECT_EQ(r.unit.taken.size(), c.taken);
    EXPECT_EQ(r.unit.excess(), 0u);
    EXPECT_TRUE(r.unit.stray.empty());
    if (auto h = r.unit.header()) {
        EXPECT_EQ(h->command, (Bytes{'G', 'D', '6', 'R', 1}));
        EXPECT_EQ(h->length, c.announced);
        EXPECT_EQ(h->name, "game    rom");
        EXPECT_TRUE(r.unit.data() == c.received) << "received bytes differ";
    }
}

TEST(Stream, Uploads)
{
    const Bytes image = original_image(3 * K + 100);
    const Bytes sent = v64_order(image);
    const std::string size = "   98404 bytes (0.75 Mbit) will be transmitted.\n";
    const Bytes v64file = v64_order(original_image(1000));
    Bytes raw_original = original_image(1000);
    const Bytes odd = original_image(K + 3);

    const Case cases[] = {
        {"four chunks, the last one short", image, {}, {},
         kOriginal + size + progress({K, 2 * K, 3 * K, 3 * K + 100}) + kDone, "", 0, 98404, sent,
         20 + 98404},
        {"zero fill up to twice the size", image, {"-l196808"}, {},
         kOriginal + "  196808 bytes (1.50 Mbit) will be transmitted.\n" +
             progress({K, 2 * K, 3 * K, 3 * K + 100, 4 * K + 100, 5 * K + 100, 6 * K + 100,
                       6 * K + 200}) +
             kDone,
         "", 0, 196808, concat(sent, Bytes(98404, 0)), 20 + 196808},
        {"a length shorter than the file", image, {"-l32868"}, {},
         kOriginal + "   32868 bytes (0.25 Mbit) will be transmitted.\n" + progress({K, K + 100}) + kDone,
         "", 0, 32868, head(sent, 32868), 20 + 32868},
        {"-l0 sends the header alone", image, {"-l0"}, {},
         kOriginal + "       0 bytes (0.0 Mbit) will be transmitted.\n" + kDone, "", 0, 0, {}, 20},
        {"an empty file forced to V64", {}, {"-s"}, {},
         kV64 + "       0 bytes (0.0 Mbit) will be transmitted.\n" + kDone, "", 0, 0, {}, 20},
        {"a V64 file goes out as it is", v64file, {}, {},
         kV64 + "    1000 bytes (0.0 Mbit) will be transmitted.\n" + progress({1000}) + kDone, "", 0,
         1000, v64file, 1020},
        {"-s sends an original file unswapped", raw_original, {"-s"}, {},
         kV64 + "    1000 bytes (0.0 Mbit) will be transmitted.\n" + progress({1000}) + kDone, "", 0,
         1000, raw_original, 1020},
        {"an odd last chunk swapped ends on a zero pad, not on stale data", odd, {}, {},
         kOriginal + "   32771 bytes (0.25 Mbit) will be transmitted.\n" + progress({K, K + 3}) + kDone,
         "", 0, 32771, v64_order(odd), 20 + 32771},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(Stream, FailuresAfterTheHandshake)
{
    const Bytes image = original_image(3 * K + 100);
    const std::string size = "   98404 bytes (0.75 Mbit) will be transmitted.\n";
    auto stop = [](std::uint64_t n) {
        v64::Faults f;
        f.stop_after = n;
        return f;
    };
    const Case cases[] = {
        {"unit stops in the header", image, {}, stop(10), kOriginal + size,
         text::header_failed("romferry"), 1, 0, {}, 10},
        {"unit stops in the data", image, {}, stop(20 + 40000), kOriginal + size + progress({K}),
         text::timeout("romferry"), 1, 98404,
         head(v64_order(image), 40000), 20 + 40000},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(Stream, FileThatDeliversLessThanItsSizeFailsTheRun)
{
    const Bytes image = original_image(3 * K + 100);
    Case c = {"file cut to 40000 bytes after the handshake", image, {}, {},
              kOriginal + "   98404 bytes (0.75 Mbit) will be transmitted.\n" + progress({K, 40000}) +
                  text::kShortRead,
              text::missing("romferry", "game.rom", 58404),
              1, 98404, head(v64_order(image), 40000), 20 + 40000};
    harness::Options opt;
    opt.on_connect = [] {
        if (truncate("game.rom", 40000) != 0)
            _exit(99);
    };
    check(c, opt);
}

TEST(Stream, APromptUnitCostsTwoReadsAndTwoWritesPerByte)
{
    auto r = harness::run_in_folder({{"game.rom", original_image(2 * K)}},
                                    {"romferry", "-p378", "game.rom"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.unit.taken.size(), 20u + 2 * K);
    EXPECT_EQ(r.unit.transfer_reads, 2 * r.unit.taken.size());
    EXPECT_EQ(r.unit.transfer_writes, 2 * r.unit.taken.size());
}

}  // namespace
