// SPDX-License-Identifier: GPL-2.0-or-later
// Which ports a user other than root may name: the standard bases, and the
// parallel ports the system lists.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "port/linux/parport.h"

namespace {

TEST(Parport, StandardAndListedBasesOnly)
{
    harness::TempDir dir;
    const std::string sys = dir.path() + "/parport";
    ASSERT_EQ(mkdir(sys.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((sys + "/parport0").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((sys + "/default").c_str(), 0700), 0);
    auto text = [](const std::string &s) { return harness::Bytes(s.begin(), s.end()); };
    dir.put("parport/parport0/base-addr", text("49152\t50176\n"));  // C000
    dir.put("parport/default/spintime", text("500\n"));
    dir.put("ioports", text("0000-0cf7 : PCI Bus 0000:00\n"
                            "  0060-0060 : keyboard\n"
                            "  d000-d007 : parport1\n"
                            "  e000-e007 : serial\n"));
    const std::string io = dir.path() + "/ioports";
    const std::string none = dir.path() + "/missing";
    struct Case {
        unsigned base;
        const char *sysdir;
        const char *ioports;
        int listed;
    };
    const Case cases[] = {
        {0x378, none.c_str(), none.c_str(), 1},
        {0x278, none.c_str(), none.c_str(), 1},
        {0x3BC, none.c_str(), none.c_str(), 1},
        {0x37A, none.c_str(), none.c_str(), 0},
        {0x60, sys.c_str(), io.c_str(), 0},
        {0x80, sys.c_str(), io.c_str(), 0},
        {0xC000, sys.c_str(), io.c_str(), 1},   // named by base-addr
        {0xC001, sys.c_str(), io.c_str(), 0},
        {0xD000, sys.c_str(), io.c_str(), 1},   // a parport range
        {0xD005, sys.c_str(), io.c_str(), 1},   // its last three registers
        {0xD006, sys.c_str(), io.c_str(), 0},   // reaching past it
        {0xE000, sys.c_str(), io.c_str(), 0},   // a serial port
        {0xFFFFFFFF, sys.c_str(), io.c_str(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parport_listed(c.base, c.sysdir, c.ioports), c.listed) << std::hex << c.base;
}

}  // namespace
