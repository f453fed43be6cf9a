// SPDX-License-Identifier: GPL-2.0-or-later
// Every tracked source file names its licence on its first line (after a
// #! line), in its own comment syntax; a tracked file of a kind this test
// does not know fails it, so that a new kind is decided on, not missed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

const std::string kId = "SPDX-License-Identifier: GPL-2.0-or-later";

bool ends_with(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool starts_with(const std::string &s, const std::string &start)
{
    return s.compare(0, start.size(), start) == 0;
}

// The licence line a file must carry, "" for a file that is not source, or
// "?" for a kind not known.
std::string expected_line(const std::string &path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    bool c89 = ends_with(path, ".c") || ends_with(path, ".h.in") || ends_with(path, ".S") ||
               (ends_with(path, ".h") && (starts_with(path, "upload/") || starts_with(path, "link/") ||
                                          starts_with(path, "port/")));
    if (c89)
        return "/* " + kId + " */";
    if (ends_with(path, ".cpp") || ends_with(path, ".h"))
        return "// " + kId;
    if (name == "CMakeLists.txt" || ends_with(path, ".cmake") || ends_with(path, ".bash") ||
        starts_with(path, "tools/") || starts_with(path, ".ci/") || path == "debian/rules" ||
        (starts_with(path, "debian/tests/") && path != "debian/tests/control") ||
        (starts_with(path, "tests/kernel/") && !ends_with(path, ".cpp")))  // the guest's shell scripts
        return "# " + kId;
    if (ends_with(path, ".1"))
        return ".\\\" " + kId;
    // Texts and data: the licence itself, documents, package metadata in
    // formats without comments, fuzzing inputs.
    for (const char *other : {"LICENSE", "NEWS", "README.md", ".gitignore"})
        if (path == other)
            return "";
    if (starts_with(path, "doc/") && ends_with(path, ".md"))
        return "";
    if (starts_with(path, "pkg/") || starts_with(path, "debian/") || starts_with(path, "fuzz/corpus/") || starts_with(path, "fuzz/regressions/"))
        return "";
    return "?";
}

TEST(Licence, EveryTrackedSourceFileCarriesItsIdentifier)
{
    harness::Output top = harness::spawn("/usr/bin/git", {"git", "rev-parse", "--show-toplevel"}, SOURCE_DIR);
    if (top.status != 0)
        GTEST_SKIP() << "the sources are not a git checkout";
    harness::Output files = harness::spawn("/usr/bin/git", {"git", "ls-files"}, SOURCE_DIR);
    ASSERT_EQ(files.status, 0) << files.err;
    std::size_t checked = 0;
    std::size_t at = 0;
    for (std::size_t end; (end = files.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string path = files.out.substr(at, end - at);
        const std::string want = expected_line(path);
        EXPECT_NE(want, "?") << path << ": a tracked file of a kind this test does not know";
        if (want.empty() || want == "?")
            continue;
        const std::string text = harness::slurp(SOURCE_DIR "/" + path);
        std::size_t first = starts_with(text, "#!") ? text.find('\n') + 1 : 0;
        EXPECT_EQ(text.substr(first, text.find('\n', first) - first), want) << path;
        checked++;
    }
    EXPECT_GT(checked, 50u) << "git ls-files listed too few source files";
}

}  // namespace
