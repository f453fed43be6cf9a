// SPDX-License-Identifier: GPL-2.0-or-later
#include "v64unit.h"

#include <algorithm>
#include <iterator>

namespace v64 {

namespace {

constexpr std::uint8_t kStrobe = 0x01;
constexpr unsigned kAckBit = 1;
constexpr unsigned kReadyBit = 3;

}  // namespace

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
            answer(kReadyBit, false, step_delay(0));
            state_ = State::WaitAA;
        }
        break;
    case State::WaitAA:
        if (value == 0x00 && data_ == 0xAA) {
            answer(kReadyBit, true, step_delay(1));
            state_ = State::EndAA;
        }
        break;
    case State::EndAA:
        if (value == 0x04) {
            answer(kReadyBit, false, step_delay(2));
            state_ = State::Wait55;
        }
        break;
    case State::Wait55:
        if (value == 0x00 && data_ == 0x55) {
            answer(kReadyBit, true, step_delay(3));
            state_ = State::End55;
        }
        break;
    case State::End55:
        if (value == 0x04) {
            answer(kReadyBit, false, step_delay(4));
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
    if (keep_write_log_)
        rec_.write_log.push_back({addr, value});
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
            rec_.read_count[addr - base_]++;
        rec_.stray.push_back({false, addr, 0xFF});
        return 0xFF;
    }
    rec_.read_count[2]++;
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
    std::copy(std::begin(rec_.read_count), std::end(rec_.read_count), m.counts.read_count);
    std::copy(std::begin(rec_.write_count), std::end(rec_.write_count), m.counts.write_count);
    m.counts.transfer_reads = rec_.transfer_reads;
    m.counts.transfer_writes = rec_.transfer_writes;
    m.taken = rec_.taken.size();
    m.write_log = rec_.write_log.size();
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
    r.write_log.swap(rec_.write_log);
    r.stray.swap(rec_.stray);
    r.taken.resize(m.taken);
    r.write_log.resize(m.write_log);
    r.stray.resize(m.stray);
    rec_ = std::move(r);
    state_ = m.state;
    data_ = m.data;
    host_control_ = m.host_control;
    ready_ = m.ready;
    ack_ = m.ack;
    pending_ = m.pending;
}

}  // namespace v64
