#ifndef THISTLE_BASE_STATUS_H_
#define THISTLE_BASE_STATUS_H_

#include <string>
#include <utility>

namespace thistle {

// Outcome of an operation that can fail: ok, or an error with a message
// (without the program's name; the driver adds it when it prints).
class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) {
    Status s;
    s.ok_ = false;
    s.message_ = std::move(message);
    return s;
  }
  bool ok() const { return ok_; }
  const std::string& message() const { return message_; }

 private:
  bool ok_ = true;
  std::string message_;
};

}  // namespace thistle

#endif  // THISTLE_BASE_STATUS_H_
