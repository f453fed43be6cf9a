// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "port_model.h"
#include "process.h"
#include "upload/main.h"

namespace harness {


namespace {

// The child's unit record, written to a file when the child exits.
std::string g_record_path;

template <typename T>
void put_pod(std::string &s, const T &v)
{
    s.append(reinterpret_cast<const char *>(&v), sizeof v);
}

template <typename T>
T get_pod(const std::string &s, std::size_t &at)
{
    T v;
    if (at + sizeof v > s.size())
        throw std::runtime_error("unit record cut short");
    std::memcpy(&v, s.data() + at, sizeof v);
    at += sizeof v;
    return v;
}

std::string encode(const v64::Record &r)
{
    std::string s;
    put_pod(s, std::uint8_t(r.connected));
    put_pod(s, std::uint64_t(r.taken.size()));
    s.append(r.taken.begin(), r.taken.end());
    put_pod(s, std::uint64_t(r.write_log.size()));
    for (const auto &w : r.write_log) {
        put_pod(s, w.addr);
        put_pod(s, w.value);
    }
    for (int i = 0; i < 3; i++) {
        put_pod(s, r.read_count[i]);
        put_pod(s, r.write_count[i]);
    }
    put_pod(s, r.transfer_reads);
    put_pod(s, r.transfer_writes);
    put_pod(s, std::uint64_t(r.stray.size()));
    for (const auto &a : r.stray) {
        put_pod(s, std::uint8_t(a.write));
        put_pod(s, a.addr);
        put_pod(s, a.value);
    }
    return s;
}

v64::Record decode(const std::string &s)
{
    v64::Record r;
    std::size_t at = 0;
    r.connected = get_pod<std::uint8_t>(s, at) != 0;
    auto n = get_pod<std::uint64_t>(s, at);
    if (at + n > s.size())
        throw std::runtime_error("unit record cut short");
    r.taken.assign(s.begin() + std::ptrdiff_t(at), s.begin() + std::ptrdiff_t(at + n));
    at += n;
    n = get_pod<std::uint64_t>(s, at);
    for (std::uint64_t i = 0; i < n; i++) {
        auto addr = get_pod<std::uint32_t>(s, at);
        r.write_log.push_back({addr, get_pod<std::uint8_t>(s, at)});
    }
    for (int i = 0; i < 3; i++) {
        r.read_count[i] = get_pod<std::uint64_t>(s, at);
        r.write_count[i] = get_pod<std::uint64_t>(s, at);
    }
    r.transfer_reads = get_pod<std::uint64_t>(s, at);
    r.transfer_writes = get_pod<std::uint64_t>(s, at);
    n = get_pod<std::uint64_t>(s, at);
    for (std::uint64_t i = 0; i < n; i++) {
        bool w = get_pod<std::uint8_t>(s, at) != 0;
        auto addr = get_pod<std::uint32_t>(s, at);
        r.stray.push_back({w, addr, get_pod<std::uint8_t>(s, at)});
    }
    return r;
}

void dump_record()
{
    if (!port_model::unit)
        return;
    std::ofstream(g_record_path, std::ios::binary) << encode(port_model::unit->record());
}

}  // namespace

Output spawn(const std::string &path, const std::vector<std::string> &argv, const std::string &cwd)
{
    TempDir io;
    std::string out = io.path() + "/out", err = io.path() + "/err";
    Output o;
    pid_t pid = start(path, argv, cwd, out, err);
    if (pid < 0) {
        o.err = path + ": cannot be started";
        return o;
    }
    sim::Ending e;
    if (sim::wait_for(pid, e))
        o.status = e.shell_status();
    o.out = slurp(out);
    o.err = slurp(err);
    return o;
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/romferry-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::put(const std::string &name, const Bytes &bytes) const
{
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

Run run(const std::vector<std::string> &argv, const Options &opt)
{
    TempDir io;
    std::string out = io.path() + "/out", err = io.path() + "/err";
    std::string rec = io.path() + "/unit";

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(120);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(121);
        g_record_path = rec;
        port_model::unit = new v64::Unit(opt.unit_base, opt.faults);
        port_model::on_connect = opt.on_connect;
        std::atexit(dump_record);
        sim::ExecArgs args(argv);
        std::exit(romferry_main(args.argc(), args.argv()));
    }
    Run r;
    sim::Ending e;
    if (sim::wait_for(pid, e))
        r.status = e.shell_status();
    r.out = slurp(out);
    r.err = slurp(err);
    std::string s = slurp(rec);
    if (!s.empty())
        r.unit = decode(s);
    return r;
}

Run run_in_folder(const Files &files, const std::vector<std::string> &argv, Options opt)
{
    TempDir dir;
    for (const auto &f : files)
        dir.put(f.first, f.second);
    opt.cwd = dir.path();
    return run(argv, opt);
}

std::string root_reason(const std::string &reason)
{
    return geteuid() == 0 ? reason : std::string();
}

std::string opening(const std::string &port)
{
    return text::kBanner + text::port(port);
}

std::string progress(std::initializer_list<long> totals)
{
    std::string s;
    char line[32];
    for (long t : totals) {
        std::snprintf(line, sizeof line, "\r%8ld Bytes sent.", t);
        s += line;
    }
    return s;
}

SimRun simulate(const std::vector<std::string> &sim, const std::string &program,
                const std::vector<std::string> &args, const Files &files,
                const std::function<void(const std::string &)> &prepare)
{
    TempDir dir;
    for (const auto &f : files)
        dir.put(f.first, f.second);
    if (prepare)
        prepare(dir.path());
    std::vector<std::string> argv = {"v64sim", "--save", dir.path() + "/received", "--report",
                                     dir.path() + "/report"};
    argv.insert(argv.end(), sim.begin(), sim.end());
    argv.push_back("--");
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    SimRun r;
    r.o = spawn(V64SIM, argv, dir.path());
    r.report = slurp(dir.path() + "/report");
    std::string s = slurp(dir.path() + "/received");
    r.received.assign(s.begin(), s.end());
    return r;
}

}  // namespace harness

namespace harness {

namespace {

// The dotted version a is older than b: 2.7 before 2.34.
bool older(const std::string &a, const std::string &b)
{
    std::istringstream x(a), y(b);
    std::string p, q;
    while (true) {
        bool more_a = bool(std::getline(x, p, '.')), more_b = bool(std::getline(y, q, '.'));
        if (!more_a || !more_b)
            return !more_a && more_b;
        if (std::stoul(p) != std::stoul(q))
            return std::stoul(p) < std::stoul(q);
    }
}

// The text after "Name:" on a readelf -h line, or "".
std::string header_field(const std::string &line, const std::string &name)
{
    std::size_t at = line.find(name + ":");
    if (at == std::string::npos)
        return "";
    std::size_t from = line.find_first_not_of(' ', at + name.size() + 1);
    std::size_t to = line.find_last_not_of(" \n");
    return from == std::string::npos ? "" : line.substr(from, to + 1 - from);
}

}  // namespace

Elf elf_of(const std::string &path)
{
    Elf e;
    FILE *p = popen(("readelf -hdlSW --dyn-syms '" + path + "'").c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p)
        return e;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::string l = line;
        if (l.find("(NEEDED)") != std::string::npos && l.find('[') != std::string::npos)
            e.needed += l.substr(l.find('['));
        if (l.find("BIND_NOW") != std::string::npos || l.find("Flags: NOW") != std::string::npos)
            e.bind_now = true;
        if (l.find("GNU_RELRO") != std::string::npos)
            e.relro = true;
        if (l.find(" UND __stack_chk_fail") != std::string::npos)
            e.stack_protector = true;
        std::size_t chk = l.find("_chk@");
        if (e.fortified.empty() && chk != std::string::npos && l.find(" UND __") != std::string::npos &&
            l.find("__stack_chk") == std::string::npos)
            e.fortified = l.substr(l.find(" UND ") + 5, chk + 4 - l.find(" UND ") - 5);
        if (e.elf_class.empty())
            e.elf_class = header_field(l, "Class");
        if (e.machine.empty())
            e.machine = header_field(l, "Machine");
        std::size_t glibc = l.find("@GLIBC_");
        if (glibc != std::string::npos) {
            std::string v = l.substr(glibc + 7, l.find_first_not_of("0123456789.", glibc + 7) - glibc - 7);
            if (!v.empty() && (e.newest_glibc.empty() || older(e.newest_glibc, v)))
                e.newest_glibc = v;
        }
        if (l.find(" .symtab ") != std::string::npos)
            e.symbols = true;
    }
    EXPECT_EQ(pclose(p), 0);
    return e;
}

FifoWriter::FifoWriter(const std::string &path, const Bytes &bytes)
{
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        FILE *w = std::fopen(path.c_str(), "wb");
        if (w) {
            std::fwrite(bytes.data(), 1, bytes.size(), w);
            std::fflush(w);
            pause();
        }
        _exit(0);
    }
    EXPECT_GT(pid_, 0);
}

FifoWriter::~FifoWriter()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace harness
