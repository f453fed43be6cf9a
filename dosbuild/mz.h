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
