// SPDX-License-Identifier: GPL-2.0-or-later
// The option scans against the C library's own sscanf, which they stand in
// for: the same count and the same value for the same text, the value as
// the i386 C library's "%x" and "%ld" give it (from "%llx" and "%lld",
// so that a native build checks the same), and whether a decimal number
// lay outside the 32-bit range.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "upload/scan.h"

namespace {

// What the i386 C library's "%x" makes of a number that "%llx" read as
// `wide` (errno ERANGE past 64 bits): a magnitude past 32 bits saturates,
// a negative one wraps around in 32 bits. The same as "%x" itself in the
// i386 build, where unsigned long has 32 bits.
unsigned long long hex32(const std::string &text, unsigned long long wide, bool past64)
{
    const std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
    const bool neg = at != std::string::npos && text[at] == '-';
    const unsigned long long mag = neg ? 0ULL - wide : wide;
    if (past64 || mag > 0xFFFFFFFFULL)
        return 0xFFFFFFFFULL;
    return neg ? (0ULL - mag) & 0xFFFFFFFFULL : mag;
}

void expect_same(const std::string &text)
{
    SCOPED_TRACE("text \"" + text + "\"");
    char scratch[256];

    unsigned long long hx = 0xDEAD;
    rf_ulong mine_hx = 0xDEAD;
    errno = 0;
    int n = std::sscanf(text.c_str(), "%llx%s", &hx, scratch);
    const bool past64 = errno == ERANGE;
    ASSERT_EQ(scan_hex(text.c_str(), &mine_hx), n);
    if (n >= 1) {
        ASSERT_EQ(mine_hx, hex32(text, hx, past64));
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
