// SPDX-License-Identifier: GPL-2.0-or-later
// What the tests and the bench share: the test image and a file's whole
// text. Header-only, as the bench builds 64-bit and the tests 32-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace common {

using Bytes = std::vector<std::uint8_t>;

// An image of n bytes: the original-order magic, then a pattern that makes
// every position's byte distinct enough to show a misplaced one.
inline Bytes original_image(std::size_t n)
{
    static const std::uint8_t magic[4] = {0x80, 0x37, 0x12, 0x40};
    Bytes b(n);
    for (std::size_t i = 0; i < n; i++)
        b[i] = i < 4 ? magic[i] : std::uint8_t((i * 131 + (i >> 8) * 7 + 3) & 0xFF);
    return b;
}

// The V64 order of an original-order image: every pair exchanged; an odd
// last byte pairs with a zero pad.
inline Bytes v64_order(const Bytes &original)
{
    Bytes b = original;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        std::swap(b[i], b[i + 1]);
    if (b.size() % 2)
        b.back() = 0;
    return b;
}

// The whole of a file, "" when it cannot be read.
inline std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace common
