// SPDX-License-Identifier: GPL-2.0-or-later
// The option scans against the C library's own sscanf, which they stand in
// for: the same count and the same value for the same text, the value of a
// decimal scan as a 32-bit long holds it (sscanf's "%lld" saturated to 32
// bits, which is "%ld" itself in the i386 build), and whether the number
// lay outside the 32-bit range.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "upload/scan.h"

namespace {

void expect_same(const std::string &text)
{
    SCOPED_TRACE("text \"" + text + "\"");
    char scratch[256];

    unsigned int hx = 0xDEAD;
    rf_ulong mine_hx = 0xDEAD;
    int n = std::sscanf(text.c_str(), "%x%s", &hx, scratch);
    ASSERT_EQ(scan_hex(text.c_str(), &mine_hx), n);
    if (n >= 1) {
        ASSERT_EQ(mine_hx, hx);
    }

    for (const char *format : {"%lld%s", "%lldM%s"}) {
        SCOPED_TRACE(format);
        long long d = 0xDEAD;
        rf_long mine_d = 0xDEAD;
        int outside = -1;
        n = std::sscanf(text.c_str(), format, &d, scratch);
        const bool mbit = format[4] == 'M';
        ASSERT_EQ(mbit ? scan_dec_mbit(text.c_str(), &mine_d, &outside) : scan_dec(text.c_str(), &mine_d, &outside),
                  n);
        if (n >= 1) {
            ASSERT_EQ(mine_d, std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, d)));
            ASSERT_EQ(outside, d < INT32_MIN || d > INT32_MAX);
        }
    }
}

TEST(Scan, NamedCasesMatchTheCLibrary)
{
    const char *cases[] = {
        "378", "0x378", "0X3bc", "378h", " 378 \t", "", "   ", "-", "+", "-1",
        "-0x10", "0x", "0xg", "0x 1", "00x1", "x1", "ffffffff", "100000000",
        "-100000000", "-ffffffff", "0xFFFFFFFFF", "64", "64M", "64Mx", "64 M",
        "64M ", "64M \t x", "64k", "1M2", "2147483647", "2147483648",
        "-2147483648", "-2147483649", "99999999999999999999", "+-1", "- 1",
        "\v12\f", "12\r\n", "1e3", "\xff" "12", "12\xff",
    };
    for (const char *c : cases)
        expect_same(c);
}

TEST(Scan, GeneratedTextsMatchTheCLibrary)
{
    const std::string alphabet = " \t\n\v+-0019aAfFgxXMmk\x80\xff";
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<std::size_t> len(0, 8), pick(0, alphabet.size() - 1);
    for (int i = 0; i < 200000; i++) {
        std::string s;
        for (std::size_t n = len(rng); n > 0; n--)
            s += alphabet[pick(rng)];
        expect_same(s);
        if (HasFatalFailure())
            return;
    }
}

TEST(Scan, LongNumbersSaturateAsTheCLibraryDoes)
{
    std::mt19937 rng(7);
    const std::string digits = "0123456789abcdefABCDEF";
    std::uniform_int_distribution<std::size_t> len(1, 24), pick(0, digits.size() - 1);
    for (int i = 0; i < 20000; i++) {
        std::string s = (i % 3 == 0) ? "-" : (i % 3 == 1) ? "" : "0x";
        for (std::size_t n = len(rng); n > 0; n--)
            s += digits[pick(rng) % (i % 2 ? 10 : digits.size())];
        if (i % 5 == 0)
            s += "M";
        expect_same(s);
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
