// Test helpers for the reader link: a pseudo-terminal that plays the board,
// an owner that records what the port hands over, and a temporary folder.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "SerialPort.h"
#include <sys/resource.h>

namespace linktest {

using namespace std::chrono_literals;

// The board's end of a pseudo-terminal; Path() is the port the tool opens.
class PtyPeer {
public:
    PtyPeer() {
        // The master is opened non-blocking, so Send and Receive wait with poll and never block in
        // read or write. O_NOCTTY keeps the test process from taking the pseudo-terminal as its
        // controlling terminal.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128] = {};
        // grantpt and unlockpt must succeed before the slave side can be opened. ptsname_r then
        // gives the slave path that Path() hands to the tool.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        path_ = name;
    }
    ~PtyPeer() { HangUp(); }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& Path() const { return path_; }
    int Master() const { return master_; }

    // Writes all of `bytes`; throws (failing the test) when the tool stops
    // reading for 10 s, rather than hanging the test.
    void Send(std::string_view bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd out{master_, POLLOUT, 0};
            // A return of 0 means the 10000 ms ran out, and -1 means poll failed. Both end the
            // test with an exception.
            if (::poll(&out, 1, 10000) <= 0) {
                throw std::runtime_error("the port stopped reading");
            }
            const ssize_t put = ::write(master_, bytes.data() + done, bytes.size() - done);
            // EAGAIN can still occur after POLLOUT on a non-blocking descriptor. The loop goes
            // back to poll instead of failing.
            if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (put <= 0) {
                throw std::runtime_error("pty write failed");
            }
            // Partial writes add up here. For example, a 6000-byte send written as 4096 and then
            // 1904 bytes ends after two passes.
            done += static_cast<std::size_t>(put);
        }
    }

    // What the tool writes: reads until `count` bytes came or `timeout` ran out.
    std::string Receive(std::size_t count, std::chrono::milliseconds timeout) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            // The time left is taken again on each pass, so the whole call waits at most
            // `timeout`, not `timeout` per read.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd in{master_, POLLIN, 0};
            // When time runs out, the bytes so far are returned, which may be fewer than `count`.
            // Callers find a short reply by its length.
            if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char buffer[4096];
            // It reads no more than is still wanted. With count 10 and 6 bytes already held, it
            // reads at most 4, and any later bytes stay in the pseudo-terminal for the next call.
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            // End of file or a read error ends the wait early with what has arrived.
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Everything that arrives within `quiet` (for checking that nothing came).
    std::string ReceiveAll(std::chrono::milliseconds quiet) const {
        // The count is so large that only the quiet period stops reading.
        return Receive(static_cast<std::size_t>(-1) / 2, quiet);
    }

    // The board goes away: the master side closes.
    void HangUp() {
        // A second call does nothing, so the destructor can follow an explicit HangUp.
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

private:
    int master_ = -1;
    std::string path_;
};

// Records the port's calls; safe to call from the monitor thread.
class RecordingOwner : public ISerialOwner {
public:
    // Besides the bytes, it counts deliveries and keeps the biggest one, so tests can see how the
    // port split its data. notify_all wakes both WaitFor methods.
    void OnSerialBytes(const char* data, std::size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.append(data, length);
        ++chunks_;
        largestChunk_ = std::max(largestChunk_, length);
        changed_.notify_all();
    }
    void OnPortError(const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(message);
        changed_.notify_all();
    }
    void OnPortLost(const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_.push_back(message);
        changed_.notify_all();
    }

    bool WaitForBytes(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before sleeping and after each wake. Data that is already there
        // returns true at once, and the call returns false only on timeout.
        return changed_.wait_for(lock, timeout, [&] { return bytes_.size() >= count; });
    }
    bool WaitForLost(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !lost_.empty(); });
    }

    std::string Bytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }
    // Takes the bytes received so far (to hand them to a channel).
    std::string TakeBytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        // This leaves bytes_ empty, so a later WaitForBytes counts only new data. chunks_ and
        // largestChunk_ are not reset.
        return std::exchange(bytes_, {});
    }
    std::size_t Chunks() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return chunks_;
    }
    std::size_t LargestChunk() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return largestChunk_;
    }
    std::vector<std::string> Errors() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    std::vector<std::string> Lost() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lost_;
    }

private:
    // It is mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string bytes_;
    std::size_t chunks_ = 0;
    std::size_t largestChunk_ = 0;
    std::vector<std::string> errors_;
    std::vector<std::string> lost_;
};

// Makes a uniquely named folder under the system temporary directory and deletes it, with
// everything in it, when the object goes away.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvlink-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it gets the string's own writable
        // buffer.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // It returns a string so the result can initialise std::string members and be passed to C
    // calls.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
    // Parent folders are created first, so a nested path such as proc/<pid>/comm can be written in
    // one call.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// CPU time of the whole process, user plus system.
inline std::chrono::microseconds ProcessCpu() {
    // Zero-initialised; the getrusage result is not checked.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    // For example, 1 s 250000 µs of user time plus 0 s 500000 µs of system time gives 1750000 µs.
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

}  // namespace linktest
