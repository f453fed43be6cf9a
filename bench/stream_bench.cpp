// SPDX-License-Identifier: GPL-2.0-or-later
// stream_bench SIZE SWAP: the program's streaming loop in process, over the
// unit model in place of the port: an image of SIZE bytes streamed after a
// handshake, SWAP 1 exchanging each pair on the way (an original-order
// image). Prints the stream's own output, then the bytes per second.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common.h"
#include "link/link.h"
#include "port_model.h"
#include "upload/stream.h"

namespace {

constexpr rf_port kBase = 0x378;

// The streaming as the upload command calls it, the handshake done; what
// became of the stream.
int stream(FILE *f, rf_count swap, rf_long size)
{
    static unsigned char buf[STREAM_CHUNK];
    rf_long missing = 0L;
    return stream_image(f, kBase, swap, size, size, buf, &missing);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: stream_bench SIZE SWAP\n");
        return 2;
    }
    long size = std::strtol(argv[1], nullptr, 10);
    rf_count swap = rf_count(std::strtoul(argv[2], nullptr, 10));
    char path[] = "/tmp/stream_bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || size <= 0) {
        std::perror("stream_bench");
        return 1;
    }
    const common::Bytes image = common::original_image(std::size_t(size));
    bool written = write(fd, image.data(), image.size()) == ssize_t(image.size());
    close(fd);
    FILE *f = std::fopen(path, "rb");
    unlink(path);
    if (!written || !f) {
        std::fprintf(stderr, "stream_bench: cannot write the image\n");
        return 1;
    }

    v64::Unit unit(kBase);
    unit.keep_write_log(false);
    port_model::unit = &unit;
    if (link_handshake(kBase) != 0) {
        std::fprintf(stderr, "stream_bench: the unit model did not answer the handshake\n");
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    int result = stream(f, swap, rf_long(size));
    auto t1 = std::chrono::steady_clock::now();
    std::fclose(f);
    if (result != STREAM_COMPLETE || unit.record().taken.size() != std::size_t(size)) {
        std::fprintf(stderr, "stream_bench: the unit took %zu bytes of %ld\n", unit.record().taken.size(), size);
        return 1;
    }
    double seconds = std::chrono::duration<double>(t1 - t0).count();
    std::printf("\nbytes per second: %.0f\n", double(size) / seconds);
    return 0;
}
