// SPDX-License-Identifier: GPL-2.0-or-later
// mkexe COM EXE: wraps the flat image that bcc links for DOS (code at
// offset 0x100 of a segment that starts at the PSP) into an MZ executable
// that DOS loads as an EXE (mz::wrap_flat says how).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "mz.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkexe COM EXE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "mkexe: cannot read %s\n", argv[1]);
        return 1;
    }
    if (image.empty() || image.size() > mz::kFlatMaxImage) {
        std::fprintf(stderr, "mkexe: %s: %zu bytes, not a flat image of 1 to %zu bytes\n", argv[1],
                     image.size(), mz::kFlatMaxImage);
        return 1;
    }
    const std::vector<std::uint8_t> exe = mz::wrap_flat(image);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char *>(exe.data()), std::streamsize(exe.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "mkexe: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %zu bytes (%zu of program, a %zu-byte header)\n", argv[2], exe.size(), image.size(),
                mz::kFlatHeaderSize);
    return 0;
}
