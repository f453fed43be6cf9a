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
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr std::size_t kHeaderSize = 32;       // two paragraphs
constexpr std::size_t kMaxImage = 0xFF00;     // what fits between 0100 and FFFF
constexpr std::uint16_t kBehindPsp = 0xFFF0;  // -0x10 paragraphs
constexpr std::uint16_t kDataParagraphs = 0x1000;

void put16(std::vector<std::uint8_t> &h, std::size_t at, std::uint16_t v)
{
    h[at] = std::uint8_t(v & 0xFF);
    h[at + 1] = std::uint8_t(v >> 8);
}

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
    std::vector<std::uint8_t> h(kHeaderSize, 0);
    h[0] = 'M';
    h[1] = 'Z';
    put16(h, 2, std::uint16_t(total % 512));            // bytes in the last page
    put16(h, 4, std::uint16_t((total + 511) / 512));    // pages
    put16(h, 6, 0);                                      // relocations
    put16(h, 8, kHeaderSize / 16);                       // header paragraphs
    put16(h, 10, kDataParagraphs);                       // minimum memory past the image
    put16(h, 12, 0xFFFF);                                // maximum
    put16(h, 14, kBehindPsp);                            // SS
    put16(h, 16, 0xFFFE);                                // SP
    put16(h, 18, 0);                                     // checksum
    put16(h, 20, 0x0100);                                // IP
    put16(h, 22, kBehindPsp);                            // CS
    put16(h, 24, 0x1C);                                  // relocation table
    put16(h, 26, 0);                                     // overlay
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char *>(h.data()), std::streamsize(h.size()));
    out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "mkexe: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %zu bytes (%zu of program, a %zu-byte header)\n", argv[2], total, image.size(),
                kHeaderSize);
    return 0;
}
