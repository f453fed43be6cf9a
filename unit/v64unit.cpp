#include "v64unit.h"

#include <cstdio>
#include <iterator>

namespace v64 {

namespace {

constexpr std::uint8_t kStrobe = 0x01;
constexpr unsigned kAckBit = 1;
constexpr unsigned kReadyBit = 3;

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

std::optional<Header> Record::header() const
{
    if (taken.size() < kHeaderSize)
        return std::nullopt;
    Header h;
    h.command.assign(taken.begin(), taken.begin() + 5);
    h.length = std::uint32_t(taken[5]) | std::uint32_t(taken[6]) << 8 |
               std::uint32_t(taken[7]) << 16 | std::uint32_t(taken[8]) << 24;
    h.name.assign(taken.begin() + 9, taken.begin() + kHeaderSize);
    return h;
}

std::vector<std::uint8_t> Record::data() const
{
    auto h = header();
    if (!h)
        return {};
    std::uint64_t n = std::min<std::uint64_t>(h->length, taken.size() - kHeaderSize);
    return {taken.begin() + kHeaderSize, taken.begin() + kHeaderSize + std::ptrdiff_t(n)};
}

std::uint64_t Record::excess() const
{
    auto h = header();
    if (!h)
        return 0;
    std::uint64_t body = taken.size() - kHeaderSize;
    return body > h->length ? body - h->length : 0;
}

Unit::Unit(std::uint32_t base, Faults faults) : base_(base), faults_(std::move(faults)) {}

void Unit::answer(unsigned bit, bool level, unsigned delay)
{
    settle_now();
    pending_ = Pending{bit, level, delay};
}

void Unit::settle_now()
{
    if (!pending_)
        return;
    (pending_->bit == kAckBit ? ack_ : ready_) = pending_->level;
    pending_.reset();
}

void Unit::control(std::uint8_t value)
{
    auto step_delay = [this](unsigned step) {
        auto it = faults_.late_step.find(step);
        return it != faults_.late_step.end() ? it->second : faults_.late;
    };
    bool flipped = ((value ^ host_control_) & kStrobe) != 0;
    host_control_ = value;
    if (faults_.absent)
        return;
    switch (state_) {
    case State::Reset:
        if (value == 0x04 && data_ == 0x00) {
            answer(kReadyBit, false, step_delay(1));
            state_ = State::WaitAA;
        }
        break;
    case State::WaitAA:
        if (value == 0x00 && data_ == 0xAA) {
            answer(kReadyBit, true, step_delay(2));
            state_ = State::EndAA;
        }
        break;
    case State::EndAA:
        if (value == 0x04) {
            answer(kReadyBit, false, step_delay(3));
            state_ = State::Wait55;
        }
        break;
    case State::Wait55:
        if (value == 0x00 && data_ == 0x55) {
            answer(kReadyBit, true, step_delay(4));
            state_ = State::End55;
        }
        break;
    case State::End55:
        if (value == 0x04) {
            answer(kReadyBit, false, step_delay(5));
            state_ = State::Transfer;
            rec_.connected = true;
        }
        break;
    case State::Transfer: {
        if (!flipped) {
            rec_.stray.push_back({true, base_ + 2, value});
            break;
        }
        std::uint64_t index = rec_.taken.size();
        if (faults_.stop_after && index >= *faults_.stop_after)
            break;
        rec_.taken.push_back(data_);
        auto it = faults_.late_byte.find(index);
        answer(kAckBit, (value & kStrobe) != 0,
               it != faults_.late_byte.end() ? it->second : faults_.late);
        break;
    }
    }
}

void Unit::write(std::uint32_t addr, std::uint8_t value)
{
    if (keep_writes_)
        rec_.writes.push_back({addr, value});
    if (state_ == State::Transfer)
        rec_.transfer_writes++;
    if (addr == base_) {
        rec_.write_count[0]++;
        data_ = value;
    } else if (addr == base_ + 2) {
        rec_.write_count[2]++;
        control(value);
    } else {
        if (addr == base_ + 1)
            rec_.write_count[1]++;
        rec_.stray.push_back({true, addr, value});
    }
}

std::uint8_t Unit::read(std::uint32_t addr)
{
    if (addr != base_ + 2) {
        if (addr == base_ || addr == base_ + 1)
            rec_.reads[addr - base_]++;
        rec_.stray.push_back({false, addr, 0xFF});
        return 0xFF;
    }
    rec_.reads[2]++;
    // Until its last answer shows, a read is still the handshake's.
    if (state_ == State::Transfer && !(pending_ && pending_->bit == kReadyBit))
        rec_.transfer_reads++;
    if (pending_) {
        if (pending_->reads_left == 0)
            settle_now();
        else
            pending_->reads_left--;
    }
    return std::uint8_t((host_control_ & ~0x0A) | (ack_ ? 0x02 : 0) | (ready_ ? 0x08 : 0));
}

Unit::Mark Unit::mark() const
{
    Mark m;
    m.counts.connected = rec_.connected;
    std::copy(std::begin(rec_.reads), std::end(rec_.reads), m.counts.reads);
    std::copy(std::begin(rec_.write_count), std::end(rec_.write_count), m.counts.write_count);
    m.counts.transfer_reads = rec_.transfer_reads;
    m.counts.transfer_writes = rec_.transfer_writes;
    m.taken = rec_.taken.size();
    m.writes = rec_.writes.size();
    m.stray = rec_.stray.size();
    m.state = state_;
    m.data = data_;
    m.host_control = host_control_;
    m.ready = ready_;
    m.ack = ack_;
    m.pending = pending_;
    return m;
}

void Unit::rewind(const Mark &m)
{
    Record r = m.counts;
    r.taken.swap(rec_.taken);
    r.writes.swap(rec_.writes);
    r.stray.swap(rec_.stray);
    r.taken.resize(m.taken);
    r.writes.resize(m.writes);
    r.stray.resize(m.stray);
    rec_ = std::move(r);
    state_ = m.state;
    data_ = m.data;
    host_control_ = m.host_control;
    ready_ = m.ready;
    ack_ = m.ack;
    pending_ = m.pending;
}

std::string describe(const Record &rec, std::uint32_t base)
{
    constexpr std::size_t kStrayShown = 10;
    std::string out;
    auto line = [&out](const std::string &s) { out += "v64sim: " + s + "\n"; };

    line("Doctor V64 at " + hex(base, 4) + ": handshake " +
         (rec.connected ? "completed" : "not completed"));
    auto h = rec.header();
    if (!h) {
        line("header: " + std::to_string(rec.taken.size()) + " of 20 bytes received");
    } else {
        std::string cmd;
        for (auto b : h->command)
            cmd += hex(b, 2) + " ";
        bool ok = std::equal(h->command.begin(), h->command.end(), kCommand);
        line("header: command " + cmd + (ok ? "(GD6R 1)" : "(not GD6R 1)") +
             ", length " + std::to_string(h->length) + ", name \"" + h->name + "\"");
        std::uint64_t body = rec.taken.size() - kHeaderSize;
        std::uint64_t got = rec.data().size();
        std::string match = got == h->length ? "as announced"
                          : std::to_string(h->length - got) + " fewer than announced";
        line("received " + std::to_string(got) + " image bytes, " + match);
        if (body > got)
            line("received " + std::to_string(body - got) + " bytes beyond the announced length");
    }
    line("reads: data " + std::to_string(rec.reads[0]) + ", status " +
         std::to_string(rec.reads[1]) + ", control " + std::to_string(rec.reads[2]) +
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

}  // namespace v64
