// v64sim running the built romferry end to end, and v64sim's own handling
// of programs and options. Traced images stay small: every port access of a
// traced run costs a trap.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Bytes;

const std::string kOriginal = "The image 'game.rom' is in original (not swapped) format.\n";
const std::string kV64 = "The image 'game.rom' is in V64 (byte-swapped) format.\n";
// Starts with a newline because the progress line before it has none of its own.
const std::string kDone = "\nFile successfully transmitted!\n";
const std::string kCables = "Please check cables and connection.\n";

// One upload through v64sim. `received` holds the image bytes alone, without the transfer header,
// in the order in which they were sent.
struct Case {
    const char *name;
    std::vector<std::string> sim;   // v64sim's options
    Bytes file;
    std::vector<std::string> args;  // romferry's, before the file name
    std::string out;                // after the banner
    std::string err;
    int status;
    Bytes received;
};

struct SimRun {
    harness::Output o;
    std::string report;
    Bytes received;
};

// Runs `program` under v64sim in a fresh directory that holds `files`, and collects what it
// printed, v64sim's report and the bytes the unit took. The run starts in that directory, so the
// program can be given plain file names.
SimRun simulate(const std::vector<std::string> &sim, const std::string &program,
                const std::vector<std::string> &args, const harness::Files &files)
{
    harness::TempDir dir;
    for (const auto &f : files)
        dir.put(f.first, f.second);
    // Sending the report to a file keeps it out of standard error, which then holds the program's
    // own messages and can be compared exactly.
    std::vector<std::string> argv = {"v64sim", "--save", dir.path() + "/received",
                                     "--report", dir.path() + "/report"};
    // The case's options must stand before the "--": what follows it is the program and its
    // arguments, so -p378 there is romferry's and not v64sim's.
    argv.insert(argv.end(), sim.begin(), sim.end());
    argv.push_back("--");
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    SimRun r;
    r.o = harness::spawn(V64SIM, argv, dir.path());
    // Both files are read while `dir` still exists, since it ends with this function.
    r.report = harness::slurp(dir.path() + "/report");
    std::string s = harness::slurp(dir.path() + "/received");
    r.received.assign(s.begin(), s.end());
    return r;
}

// romferry's messages start with its name as v64sim passes it: its path.
const std::string kName = ROMFERRY_BIN;

TEST(Simulated, UploadsOfTheBuiltProgram)
{
    const Bytes image = harness::original_image(2000);
    // The unit is sent V64 order, so an original file must arrive as `v64`. Forcing the wrong
    // format shows up in the bytes: -s leaves an original file unswapped, and -o swaps a V64 file
    // back to `image`.
    const Bytes v64 = harness::v64_order(image);
    const std::string size = "    2000 bytes (0.1 Mbit) will be transmitted.\n";
    const std::string port = "Using parallel port at 0378.\n";
    Bytes longer = v64;
    // A length past the end of the file is filled up with zeros: 2000 image bytes and then 1000
    // zero bytes. The progress line for that run shows both 2000 and 3000.
    longer.resize(3000, 0);
    const std::string no_unit =
        kName + ": Could not establish communication with the Doctor V64!\n"
        "Verify that the V64 is powered on, ready to receive, and that the cable is ok!\n";
    // --stop-after counts the header too. Stopping after 520 bytes leaves 500 of the image, so 20
    // went to the header, and stopping after 9 ends inside it with no image byte received.
    const Case cases[] = {
        {"original order", {}, image, {"-p378"}, port + kOriginal + size + harness::progress({2000}) + kDone,
         "", 0, v64},
        {"V64 order", {}, v64, {"-p378"}, port + kV64 + size + harness::progress({2000}) + kDone, "", 0, v64},
        {"-s sends an original file as it is", {}, image, {"-p378", "-s"},
         port + kV64 + size + harness::progress({2000}) + kDone, "", 0, image},
        {"-o swaps a V64 file", {}, v64, {"-p378", "-o"},
         port + kOriginal + size + harness::progress({2000}) + kDone, "", 0, image},
        {"-l shorter than the file", {}, image, {"-p378", "-l100"},
         port + kOriginal + "     100 bytes (0.0 Mbit) will be transmitted.\n" + harness::progress({100}) + kDone,
         "", 0, Bytes(v64.begin(), v64.begin() + 100)},
        {"-l longer than the file", {}, image, {"-p378", "-l3000"},
         port + kOriginal + "    3000 bytes (0.2 Mbit) will be transmitted.\n" +
             harness::progress({2000, 3000}) + kDone,
         "", 0, longer},
        {"an empty file with -s", {}, {}, {"-p378", "-s"},
         port + kV64 + "       0 bytes (0.0 Mbit) will be transmitted.\n" + kDone, "", 0, {}},
        {"a unit at another address", {"--port", "278"}, image, {"-p278"},
         "Using parallel port at 0278.\n" + kOriginal + size + harness::progress({2000}) + kDone, "", 0, v64},
        {"an absent unit", {"--absent"}, image, {"-p378"}, port + kOriginal + size, no_unit, 1, {}},
        {"a slow unit", {"--late", "40"}, image, {"-p378", "-l64"},
         port + kOriginal + "      64 bytes (0.0 Mbit) will be transmitted.\n" + harness::progress({64}) + kDone,
         "", 0, Bytes(v64.begin(), v64.begin() + 64)},
        {"a unit that stops in the header", {"--stop-after", "9"}, image, {"-p378"},
         port + kOriginal + size,
         kName + ": Error sending transfer header to the Doctor V64!\n" + kCables, 1, {}},
        {"a unit that stops in the data", {"--stop-after", "520"}, image, {"-p378"},
         port + kOriginal + size,
         "\n" + kName + ": Timeout while transmitting data to the Doctor V64!\n" + kCables, 1,
         Bytes(v64.begin(), v64.begin() + 500)},
        {"permission refused", {"--refuse"}, image, {"-p378"}, "",
         "Could not acquire IO privileges for parallel port at 0378!\n"
         "Make sure that this program is SUID root.\n",
         1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("game.rom");
        auto r = simulate(c.sim, ROMFERRY_BIN, args, {{"game.rom", c.file}});
        EXPECT_EQ(r.o.out, harness::kBanner + c.out);
        EXPECT_EQ(r.o.err, c.err);
        EXPECT_EQ(r.o.status, c.status);
        // Compared inside EXPECT_TRUE so that a failure prints the size received and not the
        // contents of both images.
        EXPECT_TRUE(r.received == c.received) << "received " << r.received.size() << " bytes";
        // v64sim reports a read of the status register as unexpected, so this also checks that an
        // upload gets by without one.
        EXPECT_EQ(r.report.find("unexpected"), std::string::npos) << r.report;
    }
}

TEST(Simulated, ReportTellsWhatTheUnitReceived)
{
    harness::TempDir dir;
    std::string sub = dir.path() + "/roms";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // The subdirectory, the capital letter and the short name all test the header's name: the
    // directory is left out, "Game" is padded to eight characters, and the extension follows
    // without its dot.
    dir.put("roms/Game.z64", harness::original_image(100));
    // Without --report the report goes to standard error, and the exact comparison below also
    // shows that romferry itself wrote nothing there.
    harness::Output o = harness::spawn(V64SIM, {"v64sim", "--", ROMFERRY_BIN, "-p378", "roms/Game.z64"},
                                       dir.path());
    EXPECT_EQ(o.status, 0);
    // At two control reads a byte, the 20 header bytes and 100 image bytes account for 240 of the
    // 245. The per-byte figures leave out the other five, as 245 / 120 would print as 2.04.
    const std::string report =
        "v64sim: Doctor V64 at 0378: handshake completed\n"
        "v64sim: header: command 47 44 36 52 01 (GD6R 1), length 100, name \"Game    z64\"\n"
        "v64sim: received 100 image bytes, as announced\n"
        "v64sim: reads: data 0, status 0, control 245; writes: data 123, status 0, control 125\n"
        "v64sim: per byte: 2.00 control reads, 2.00 writes\n";
    EXPECT_EQ(o.err, report);
}

}  // namespace

namespace {

struct SimCase {
    const char *name;
    std::vector<std::string> argv;  // after "v64sim"
    int status;
    std::string out;                // PROGRAM's standard output, passed through
    std::string err_has;            // a text v64sim's standard error must hold
};

// The status tells who ended the run. The poker's own 3 is passed on, 125 is an error of v64sim,
// 126 and 127 are programs that could not be started, and a program killed by a signal gives 128
// plus its number.
TEST(Simulator, AnswersPortInstructionsAndRefusesWhatItCannotAnswer)
{
    const std::string poker = PORT_POKER;
    harness::TempDir dir;
    // The file exists but cannot be executed, which must give 126 and not the 127 of a missing
    // program.
    const std::string plain = dir.put("plain", {'h', 'i', '\n'});  // no execute bit
    // The immediate forms of in and out hold the port in one byte, so they cannot reach 0378; that
    // row moves the unit to 0040 to bring its registers within range.
    const SimCase cases[] = {
        {"the permission call is answered with success", {"--", poker, "ioperm", "378"}, 3,
         "ioperm 0\n", "handshake not completed"},
        {"or refused", {"--refuse", "--", poker, "ioperm", "378"}, 3, "ioperm -1\n", ""},
        {"in and out by DX reach the unit",
         {"--", poker, "in", "37a", "out", "378", "0", "out", "37a", "4", "in", "37a"}, 3,
         "in 08\nin 04\n", "writes: data 1, status 0, control 1"},
        {"in and out by an immediate port",
         {"--port", "40", "--", poker, "ini", "outi", "4", "ini"}, 3, "in 08\nin 04\n",
         "reads: data 0, status 0, control 2"},
        {"the status register is answered and reported", {"--", poker, "in", "379"}, 3, "in FF\n",
         "unexpected read of 0379"},
        {"a port outside the unit's registers", {"--", poker, "out", "80", "1"}, 125, "",
         "error: the program wrote port 0080, not one of the unit's registers 0378 to 037A"},
        {"a word-wide in", {"--", poker, "inw", "378"}, 125, "",
         "instruction the simulation does not take (66 ED"},
        {"a program that crashes", {"--", poker, "crash"}, 128 + SIGSEGV, "", "ended by signal 11"},
        {"a program that does not exist", {"--", "/nonexistent/program"}, 127, "",
         "v64sim: error: /nonexistent/program: No such file or directory"},
        {"a program that cannot be run", {"--", plain}, 126, "", "Permission denied"},
        {"an option without its value", {"--save"}, 125, "", "v64sim: --save needs a value"},
        {"a port that is not a number", {"--port", "37g", "--", poker}, 125, "", "--port: not a hexadecimal"},
        {"a negative count", {"--late", "-1", "--", poker}, 125, "", "--late: not a decimal"},
        {"an unknown option", {"--fast", "--", poker}, 125, "", "unknown option '--fast'"},
        {"no program", {"--absent"}, 125, "", "no PROGRAM given"},
        {"help", {"--help"}, 0, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"v64sim"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        auto o = harness::spawn(V64SIM, argv, "/");
        EXPECT_EQ(o.status, c.status);
        // Only the start of the help is compared, so its list of options can grow without a change
        // here. The row is found by its name, which has to stay "help".
        if (std::string(c.name) == "help")
            EXPECT_EQ(o.out.rfind("Usage: v64sim [OPTIONS] -- PROGRAM [ARGS...]\n", 0), 0u);
        else
            EXPECT_EQ(o.out, c.out);
        EXPECT_NE(o.err.find(c.err_has), std::string::npos) << o.err;
    }
}

TEST(Simulator, LeavesNoProgramRunningWhenItStopsTheRun)
{
    harness::TempDir dir;
    std::string pidfile = dir.path() + "/pid";
    // The pid command must come before the write to port 80, because that write makes v64sim stop
    // the run.
    auto o = harness::spawn(V64SIM, {"v64sim", "--", PORT_POKER, "pid", pidfile, "out", "80", "1"},
                            dir.path());
    // Fatal, because the pid is only of use if v64sim did stop the run; std::stoi would also throw
    // on a file without a number.
    ASSERT_EQ(o.status, 125);
    pid_t pid = std::stoi(harness::slurp(pidfile));
    // Signal 0 delivers nothing and only asks whether the process exists. A killed process that
    // nobody has waited for still counts as existing, so ESRCH shows that v64sim reaped it too.
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
