// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/report.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

const char *const kCommand = "GD6R\1";

}  // namespace

std::string hex(std::uint32_t v, int digits)
{
    char s[16];
    std::snprintf(s, sizeof s, "%0*X", digits, v);
    return s;
}

std::string not_a_register(bool write, std::uint32_t port, std::uint32_t base)
{
    return std::string("the program ") + (write ? "wrote" : "read") + " port " + hex(port, 4) +
           ", not one of the unit's registers " + hex(base, 4) + " to " + hex(base + 2, 4);
}

bool any_access(const v64::Record &rec)
{
    for (unsigned r = 0; r < v64::kRegisters; r++)
        if (rec.read_count[r] != 0 || rec.write_count[r] != 0)
            return true;
    return false;
}

std::string describe(const v64::Record &rec, std::uint32_t base)
{
    constexpr std::size_t kStrayShown = 10;
    std::string out;
    auto line = [&out](const std::string &s) { out += "v64sim: " + s + "\n"; };

    line("Doctor V64 at " + hex(base, 4) + ": handshake " +
         (rec.connected ? "completed" : "not completed"));
    auto h = rec.header();
    if (!h) {
        line("header: " + std::to_string(rec.taken.size()) + " of " + std::to_string(v64::kHeaderSize) +
             " bytes received");
    } else {
        std::string cmd;
        for (auto b : h->command)
            cmd += hex(b, 2) + " ";
        bool ok = std::equal(h->command.begin(), h->command.end(), kCommand);
        line("header: command " + cmd + (ok ? "(GD6R 1)" : "(not GD6R 1)") +
             ", length " + std::to_string(h->length) + ", name \"" + h->name + "\"");
        std::uint64_t got = rec.data().size();
        std::string match = got == h->length ? "as announced"
                          : std::to_string(h->length - got) + " fewer than announced";
        line("received " + std::to_string(got) + " image bytes, " + match);
        if (std::uint64_t beyond = rec.excess())
            line("received " + std::to_string(beyond) + " bytes beyond the announced length");
    }
    line("reads: data " + std::to_string(rec.read_count[0]) + ", status " +
         std::to_string(rec.read_count[1]) + ", control " + std::to_string(rec.read_count[2]) +
         "; writes: data " + std::to_string(rec.write_count[0]) + ", status " +
         std::to_string(rec.write_count[1]) + ", control " + std::to_string(rec.write_count[2]));
    if (!rec.taken.empty()) {
        char s[96];
        std::snprintf(s, sizeof s, "per byte: %.2f control reads, %.2f writes",
                      double(rec.transfer_reads) / double(rec.taken.size()),
                      double(rec.transfer_writes) / double(rec.taken.size()));
        line(s);
    }
    for (std::size_t i = 0; i < rec.stray.size() && i < kStrayShown; i++) {
        const auto &a = rec.stray[i];
        line(std::string("unexpected ") + (a.write ? "write of " + hex(a.value, 2) + " to " : "read of ") +
             hex(a.addr, 4));
    }
    if (rec.stray.size() > kStrayShown)
        line("and " + std::to_string(rec.stray.size() - kStrayShown) + " more unexpected accesses");
    return out;
}

}  // namespace sim
