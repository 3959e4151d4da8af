// Captures what the library prints on standard error (the platform log
// stand-in) or standard output (the settings lookup's messages).
#pragma once

#include <string>
#include <vector>

namespace korvane_test {

class CaptureFd {
  public:
    explicit CaptureFd(int fd);
    ~CaptureFd();
    CaptureFd(const CaptureFd&) = delete;
    CaptureFd& operator=(const CaptureFd&) = delete;

    // Everything written so far.
    std::string text() const;

  private:
    int fd_;
    int saved_ = -1;
    int file_ = -1;
};

// The platform log while it lives: each message text as logged, without
// the logcat prefix.
class LogCapture {
  public:
    LogCapture() : capture_(2) {}
    std::vector<std::string> messages() const;
    // The text of all messages, one after another.
    std::string all() const;
    bool contains(const std::string& message) const;

  private:
    CaptureFd capture_;
};

// A message as the library logs it, from its format (messages.h).
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korvane_test
