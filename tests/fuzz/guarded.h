// Caller storage with guards, for the fuzz and thread drivers: a result
// buffer that ends where an unreadable page begins, so that a write (or a
// read) one double past the rows faults at once, and an error text with a
// prefix and a checked sentinel past the room it offers.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

inline constexpr double kResultSentinel = -7777.25;
inline constexpr int kRowsSentinel = -31337;

class GuardedDoubles {
public:
    explicit GuardedDoubles(std::size_t count) : count_(count), capacity_(count)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = count * sizeof(double);
        const std::size_t body = (bytes + page - 1) / page * page;
        map_size_ = body + page;
        void *p = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<unsigned char *>(p);
        if (mprotect(base_ + body, page, PROT_NONE) != 0) std::abort();
        data_ = reinterpret_cast<double *>(base_ + body - bytes);
        for (std::size_t i = 0; i < count_; ++i) data_[i] = kResultSentinel;
    }
    ~GuardedDoubles() { munmap(base_, map_size_); }

    // Reuses the mapping for `count` doubles (at most the size it was made
    // with), again ending at the guard page and filled with the sentinel.
    void place(std::size_t count)
    {
        if (count > capacity_) std::abort();
        data_ = data_ + count_ - count;
        count_ = count;
        for (std::size_t i = 0; i < count_; ++i) data_[i] = kResultSentinel;
    }
    GuardedDoubles(const GuardedDoubles &) = delete;
    GuardedDoubles &operator=(const GuardedDoubles &) = delete;

    double *data() { return data_; }
    const double *data() const { return data_; }
    std::size_t size() const { return count_; }
    bool untouched() const
    {
        for (std::size_t i = 0; i < count_; ++i)
            if (std::memcmp(&data_[i], &kResultSentinel, sizeof(double)) != 0) return false;
        return true;
    }

private:
    unsigned char *base_ = nullptr;
    std::size_t map_size_ = 0;
    double *data_ = nullptr;
    std::size_t count_;
    std::size_t capacity_;
};

// err_text: a prefix the model must keep, room for its messages, then a
// sentinel no model may reach.
class GuardedText {
public:
    static constexpr std::size_t kRoom = 1024;
    static constexpr std::size_t kSentinel = 64;
    static constexpr unsigned char kSentinelByte = 0xA5;

    explicit GuardedText(const char *prefix) : prefix_len_(std::strlen(prefix))
    {
        std::memset(buf_, kSentinelByte, sizeof buf_);
        std::memcpy(buf_, prefix, prefix_len_ + 1);
    }
    char *data() { return buf_; }
    const char *text() const { return buf_; }
    std::size_t prefix_length() const { return prefix_len_; }
    // The sentinel intact and the text terminated inside its room.
    bool intact() const
    {
        for (std::size_t i = prefix_len_ + kRoom; i < sizeof buf_; ++i)
            if (static_cast<unsigned char>(buf_[i]) != kSentinelByte) return false;
        return std::memchr(buf_, '\0', prefix_len_ + kRoom) != nullptr;
    }

private:
    std::size_t prefix_len_;
    char buf_[256 + kRoom + kSentinel];
};
