// A value or an error: what every platform operation returns, on every system.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace varnel {

enum class ErrorKind {
  kFailed,   ///< it exists, or may, but the operation failed
  kMissing,  ///< the path does not exist (not an error for most callers)
  kBusy,     ///< held by another (a lock)
};

/// What went wrong, in words a user recognises: the path it concerns and why
/// ("Permission denied", "not a regular file"). No routine names.
struct Error {
  ErrorKind kind = ErrorKind::kFailed;
  std::string path;
  std::string reason;
  /// "PATH: reason", or the reason alone when there is no path.
  std::string Text() const { return path.empty() ? reason : path + ": " + reason; }
};

/// The value of an operation that gives nothing back.
struct Ok {};

/// Either a T or an Error. Check ok() (or the bool) before value().
template <class T = Ok>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  /// An error of kind kMissing.
  bool missing() const { return !ok() && error().kind == ErrorKind::kMissing; }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace varnel
