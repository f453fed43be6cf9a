// SPDX-License-Identifier: GPL-2.0-or-later
// The header of an MZ executable, as DOS reads it before it loads an EXE:
// one layout for the tool that writes it and the emulated PC that loads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mz {

// Every field is a little-endian 16-bit word, in this order.
struct Header {
    std::uint16_t signature;          // 'M', 'Z'
    std::uint16_t last_page_bytes;    // bytes used in the last 512-byte page, 0 for all
    std::uint16_t pages;              // 512-byte pages of the file, header included
    std::uint16_t relocations;        // entries in the relocation table
    std::uint16_t header_paragraphs;  // the header's size, relocations included
    std::uint16_t min_paragraphs;     // memory the program needs past its image
    std::uint16_t max_paragraphs;     // memory it would take past its image
    std::uint16_t ss;                 // stack segment, relative to the load segment
    std::uint16_t sp;                 // stack pointer
    std::uint16_t checksum;           // unused by DOS
    std::uint16_t ip;                 // entry point offset
    std::uint16_t cs;                 // entry point segment, relative to the load segment
    std::uint16_t relocation_table;   // file offset of the relocation table
    std::uint16_t overlay;            // 0 for the main program
};
static_assert(sizeof(Header) == 28, "an MZ header's fixed part is 28 bytes");

inline constexpr std::uint16_t kSignature = 'M' | 'Z' << 8;

// One entry of the relocation table: a word in the image, at segment:offset
// from the load segment, to which DOS adds the load segment.
struct Relocation {
    std::uint16_t offset;
    std::uint16_t segment;
};

// The bytes of the file that the header describes (the header included).
inline std::size_t file_size(const Header &h)
{
    return std::size_t(h.pages) * 512 - (h.last_page_bytes ? 512 - h.last_page_bytes : 0);
}

// The flat image that bcc links for DOS (code at offset 0x100 of a segment
// that starts at the PSP) wrapped into an MZ executable that DOS loads as
// an EXE. DOS loads an EXE's image 0x10 paragraphs past the PSP and adds
// that load segment to the header's CS and SS: with both at -0x10 the
// program starts at PSP:0100 with its stack at PSP:FFFE, as the flat image
// expects. It sets up its own data segment and stack from there, within
// 64 KiB past its image, which is what the header asks DOS to have free.
inline constexpr std::size_t kFlatHeaderSize = 32;    // two paragraphs: 28 bytes and no relocations
inline constexpr std::size_t kFlatMaxImage = 0xFF00;  // what fits between 0100 and FFFF

inline std::vector<std::uint8_t> wrap_flat(const std::vector<std::uint8_t> &image)
{
    constexpr std::uint16_t kBehindPsp = 0xFFF0;  // -0x10 paragraphs
    const std::size_t total = kFlatHeaderSize + image.size();
    Header h{};
    h.signature = kSignature;
    h.last_page_bytes = std::uint16_t(total % 512);
    h.pages = std::uint16_t((total + 511) / 512);
    h.relocations = 0;
    h.header_paragraphs = kFlatHeaderSize / 16;
    h.min_paragraphs = 0x1000;  // 64 KiB for data and stack
    h.max_paragraphs = 0xFFFF;
    h.ss = kBehindPsp;
    h.sp = 0xFFFE;
    h.checksum = 0;
    h.ip = 0x0100;
    h.cs = kBehindPsp;
    h.relocation_table = sizeof h;  // empty, right after the fixed part
    h.overlay = 0;
    std::vector<std::uint8_t> file(total, 0);
    std::memcpy(file.data(), &h, sizeof h);
    std::memcpy(file.data() + kFlatHeaderSize, image.data(), image.size());
    return file;
}

// The header at the start of `file` (the build host is little-endian, as
// the format is); false when the file is too short or is not MZ.
inline bool read(const std::vector<std::uint8_t> &file, Header &h)
{
    if (file.size() < sizeof h)
        return false;
    std::memcpy(&h, file.data(), sizeof h);
    return h.signature == kSignature;
}

}  // namespace mz
