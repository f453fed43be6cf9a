// The built romferry itself: what it links against, and its Linux port
// setup, run with the port-permission calls answered by a filter so that no
// real port can ever be reached.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

extern char **environ;

namespace {

struct Output {
    std::string out, err;
    int status = -1;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `path` with argv (argv[0] as given) in `cwd`.
Output spawn(const std::string &path, const std::vector<std::string> &argv, const std::string &cwd)
{
    harness::TempDir io;
    std::string out = io.path() + "/out", err = io.path() + "/err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<std::string> args = argv;
    std::vector<char *> ptrs;
    for (auto &a : args)
        ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    pid_t pid;
    Output o;
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, ptrs.data(), environ) != 0)
        return o;
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    waitpid(pid, &st, 0);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
}

TEST(Program, IsA32BitX86ProgramNeedingOnlyTheCLibrary)
{
    std::ifstream elf(ROMFERRY_BIN, std::ios::binary);
    unsigned char h[20] = {};
    elf.read(reinterpret_cast<char *>(h), sizeof h);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(h) + 1, 3), "ELF");
    EXPECT_EQ(h[4], 1) << "not ELFCLASS32";
    EXPECT_EQ(h[18] | h[19] << 8, 3) << "not EM_386";

    FILE *p = popen("readelf -d " ROMFERRY_BIN, "r");
    ASSERT_NE(p, nullptr);
    std::string needed;
    char line[512];
    while (std::fgets(line, sizeof line, p))
        if (std::strstr(line, "(NEEDED)"))
            needed += std::strstr(line, "[") ? std::strstr(line, "[") : line;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(needed, "[libc.so.6]\n");
}

TEST(Program, LinuxPortSetup)
{
    const std::string banner = harness::kBanner;
    struct Case {
        const char *name;
        bool refused;  // run with the permission calls refused
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    const Case cases[] = {
        {"no -p, no permission asked", false, {"game.rom"}, banner,
         "romferry: Could not detect a parallel port, use commandline to specify one.\n", 1},
        {"permission refused", true, {"-p378", "game.rom"}, banner,
         "Could not acquire IO privileges for parallel port at 0378!\n"
         "Make sure that this program is SUID root.\n",
         1},
        {"permission refused, hex digits in lower case", true, {"-p3BC", "game.rom"}, banner,
         "Could not acquire IO privileges for parallel port at 03bc!\n"
         "Make sure that this program is SUID root.\n",
         1},
        {"usage before any port setup", true, {"-p378"}, banner,
         "Usage: romferry [-o|-s] [-pPort] [-lLength] <File>\n\n"
         "A program to upload Nintendo64 ROM images to the Doctor V64.\n",
         2},
    };
    harness::TempDir dir;
    dir.put("game.rom", harness::original_image(64));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"romferry"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        if (c.refused)
            argv.insert(argv.begin(), {"ioperm_stub", "refuse", ROMFERRY_BIN});
        Output o = spawn(c.refused ? IOPERM_STUB : ROMFERRY_BIN, argv, dir.path());
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
}

}  // namespace
