// SPDX-License-Identifier: GPL-2.0-or-later
// mkexe COM EXE: wraps the flat image that bcc links for DOS (code at
// offset 0x100 of a segment that starts at the PSP) into an MZ executable
// that DOS loads as an EXE.
//
// DOS loads an EXE's image 0x10 paragraphs past the PSP and adds that load
// segment to the header's CS and SS. With CS and SS at -0x10 the program
// starts at PSP:0100 with its stack at PSP:FFFE, as the flat image expects.
// It sets up its own data segment and stack from there, within 64 KiB past
// its image, which is what the header asks DOS to have free.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "mz.h"

namespace {

constexpr std::size_t kHeaderSize = 32;       // two paragraphs: 28 bytes and no relocations
constexpr std::size_t kMaxImage = 0xFF00;     // what fits between 0100 and FFFF
constexpr std::uint16_t kBehindPsp = 0xFFF0;  // -0x10 paragraphs
constexpr std::uint16_t kDataParagraphs = 0x1000;

}  // namespace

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
    if (image.empty() || image.size() > kMaxImage) {
        std::fprintf(stderr, "mkexe: %s: %zu bytes, not a flat image of 1 to %zu bytes\n", argv[1],
                     image.size(), kMaxImage);
        return 1;
    }
    std::size_t total = kHeaderSize + image.size();
    mz::Header h{};
    h.signature = mz::kSignature;
    h.last_page_bytes = std::uint16_t(total % 512);
    h.pages = std::uint16_t((total + 511) / 512);
    h.relocations = 0;
    h.header_paragraphs = kHeaderSize / 16;
    h.min_paragraphs = kDataParagraphs;
    h.max_paragraphs = 0xFFFF;
    h.ss = kBehindPsp;
    h.sp = 0xFFFE;
    h.checksum = 0;
    h.ip = 0x0100;
    h.cs = kBehindPsp;
    h.relocation_table = sizeof h;  // empty, right after the fixed part
    h.overlay = 0;
    std::vector<std::uint8_t> header(kHeaderSize, 0);
    std::memcpy(header.data(), &h, sizeof h);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char *>(header.data()), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "mkexe: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %zu bytes (%zu of program, a %zu-byte header)\n", argv[2], total, image.size(),
                kHeaderSize);
    return 0;
}
