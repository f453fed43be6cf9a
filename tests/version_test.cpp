// SPDX-License-Identifier: GPL-2.0-or-later
// One version everywhere: the build's project version is what v64sim
// --version, the manuals and NEWS show (the packages' in package_test.cpp).
// Every build's banner keeps its fixed text, "ROMFERRY V1.0".
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

const std::string kVersion = PROJECT_VERSION_TEXT;

// The version in a banner's first line "ROMFERRY Vx.y  Uploads ...".
std::string banner_version(const std::string &out)
{
    const std::string head = "ROMFERRY V";
    if (out.compare(0, head.size(), head) != 0)
        return "(no banner: " + out.substr(0, out.find('\n')) + ")";
    return out.substr(head.size(), out.find(' ', head.size()) - head.size());
}

// The fourth field of a manual's .TH line: the source, "romferry x.y".
std::string manual_source(const std::string &path)
{
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.compare(0, 4, ".TH ") != 0)
            continue;
        std::size_t open = line.find('"');
        std::size_t close = line.find('"', open + 1);
        if (open == std::string::npos || close == std::string::npos)
            return "(no quoted source: " + line + ")";
        return line.substr(open + 1, close - open - 1);
    }
    return "(no .TH line in " + path + ")";
}

TEST(Version, ProgramsAndManualsShowTheProjectVersion)
{
    ASSERT_FALSE(kVersion.empty());
    harness::TempDir dir;
    const std::string kBannerVersion = "1.0";
    for (const char *build : harness::kLinuxBuilds) {
        harness::Output linux_run = harness::spawn(V64SIM, {"v64sim", "--", build}, dir.path());
        EXPECT_EQ(linux_run.status, 2) << build;
        EXPECT_EQ(banner_version(linux_run.out), kBannerVersion) << build;
    }

    if (RF_DOS) {
        harness::Output dos_run = harness::spawn(V64SIM, {"v64sim", "--", ROMFERRY_EXE}, dir.path());
        EXPECT_EQ(dos_run.status, 2) << dos_run.err;
        EXPECT_EQ(banner_version(dos_run.out), kBannerVersion) << "ROMFERRY.EXE";
    }

    harness::Output sim = harness::spawn(V64SIM, {"v64sim", "--version"}, dir.path());
    EXPECT_EQ(sim.status, 0);
    EXPECT_EQ(sim.out, "v64sim " + kVersion + "\n");

    EXPECT_EQ(harness::slurp(SOURCE_DIR "/NEWS").substr(0, ("romferry " + kVersion + " ").size()),
              "romferry " + kVersion + " ")
        << "NEWS has no entry for this version";

    for (const char *manual : {"romferry.1", "v64sim.1"})
        EXPECT_EQ(manual_source(std::string(SOURCE_DIR "/doc/") + manual), "romferry " + kVersion)
            << manual;
}

}  // namespace
