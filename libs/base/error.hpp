#pragma once

// Errors are values: a chain of context texts, outermost first, over one root.
// The root is an I/O error (a kind plus, for OS errors, the system error number)
// or a typed error of a module that callers can inspect with `Error::get<E>()`.

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

namespace qn {

enum class IoKind {
  Other,
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  HostUnreachable,
  NetworkUnreachable,
  NetworkDown,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
};

// The kind an OS error number maps to.
IoKind io_kind_of_errno(int errno_value);
// The generic description of a kind ("timed out", "broken pipe").
std::string_view io_kind_text(IoKind kind);

struct IoError {
  IoKind kind = IoKind::Other;
  int os_code = 0;      // the system error number; 0 when not an OS error
  std::string message;  // custom text; empty for OS errors and bare kinds

  // "Connection refused (os error 111)" for OS errors, the message when given,
  // else the kind's description.
  std::string text() const;
};

namespace detail {
struct ErrorRoot {
  virtual ~ErrorRoot() = default;
  virtual std::string text() const = 0;
  virtual const void* get(const std::type_info& type) const = 0;
};

template <class E>
struct TypedRoot final : ErrorRoot {
  explicit TypedRoot(E v) : value(std::move(v)) {}
  std::string text() const override {
    if constexpr (std::is_same_v<E, IoError>) {
      return value.text();
    } else {
      return fmt::format("{}", value);
    }
  }
  const void* get(const std::type_info& type) const override {
    return type == typeid(E) ? &value : nullptr;
  }
  E value;
};
}  // namespace detail

class Error {
 public:
  // A typed error of a module; E must be formattable with fmt.
  template <class E>
  static Error typed(E value) {
    return Error(std::make_shared<detail::TypedRoot<E>>(std::move(value)));
  }
  static Error io(IoError e) { return typed(std::move(e)); }
  static Error io(IoKind kind, std::string message) {
    return io(IoError{kind, 0, std::move(message)});
  }
  static Error io_kind(IoKind kind) { return io(IoError{kind, 0, {}}); }
  static Error os(int errno_value) {
    return io(IoError{io_kind_of_errno(errno_value), errno_value, {}});
  }
  static Error last_os_error();
  // From an error code (standalone Asio uses std::error_code).
  static Error from_error_code(const std::error_code& ec);

  template <class E>
  const E* get() const {
    return static_cast<const E*>(root_->get(typeid(E)));
  }
  const IoError* io_error() const { return get<IoError>(); }
  // The I/O kind, or Other when the root is not an I/O error.
  IoKind kind() const;

  // Adds a text above everything already in the chain.
  // By value, so `auto&& e = f().context(...)` never dangles.
  Error context(std::string text) && {
    contexts_.push_back(std::move(text));
    return std::move(*this);
  }
  Error& context(std::string text) & {
    contexts_.push_back(std::move(text));
    return *this;
  }
  template <class... A>
  requires(sizeof...(A) > 0) Error context(fmt::format_string<A...> f, A&&... args) && {
    return std::move(*this).context(fmt::format(f, std::forward<A>(args)...));
  }

  // The outermost text.
  std::string message() const;
  // Every text from the outermost inward joined by ": ".
  std::string full() const;
  std::string root_text() const { return root_->text(); }
  // Context texts, outermost first.
  std::vector<std::string> contexts() const;

 private:
  explicit Error(std::shared_ptr<const detail::ErrorRoot> root) : root_(std::move(root)) {}

  std::shared_ptr<const detail::ErrorRoot> root_;
  std::vector<std::string> contexts_;  // innermost first
};

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result(Error e) : Base(std::unexpect, std::move(e)) {}  // NOLINT: implicit on purpose
  Result(const Base& b) : Base(b) {}                      // NOLINT
  Result(Base&& b) : Base(std::move(b)) {}                // NOLINT

  // By value, so QN_TRY(f().context(...)) never holds a dangling reference.
  Result context(std::string text) && {
    if (!this->has_value()) {
      this->error().context(std::move(text));
    }
    return std::move(*this);
  }
  template <class... A>
  requires(sizeof...(A) > 0) Result context(fmt::format_string<A...> f, A&&... args) && {
    if (!this->has_value()) {
      this->error().context(fmt::format(f, std::forward<A>(args)...));
    }
    return std::move(*this);
  }
};

// An I/O error of kind Other carrying a text.
inline Error io_other(std::string text) { return Error::io(IoKind::Other, std::move(text)); }

}  // namespace qn

// Propagates the error of a Result, else yields its value.
#define QN_TRY(...)                                                  \
  ({                                                                 \
    auto&& qn_try_result_ = (__VA_ARGS__);                           \
    if (!qn_try_result_.has_value()) {                               \
      return ::std::unexpected(::std::move(qn_try_result_).error()); \
    }                                                                \
    ::std::move(qn_try_result_).value();                             \
  })

// The same inside a coroutine.
#define QN_CO_TRY(...)                                                  \
  ({                                                                    \
    auto&& qn_try_result_ = (__VA_ARGS__);                              \
    if (!qn_try_result_.has_value()) {                                  \
      co_return ::std::unexpected(::std::move(qn_try_result_).error()); \
    }                                                                   \
    ::std::move(qn_try_result_).value();                                \
  })

// `{}` is the outermost text, `{:#}` the whole chain.
template <>
struct fmt::formatter<qn::Error> {
  bool alternate = false;
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '#') {
      alternate = true;
      ++it;
    }
    return it;
  }
  template <class Ctx>
  auto format(const qn::Error& e, Ctx& ctx) const {
    auto text = alternate ? e.full() : e.message();
    return fmt::format_to(ctx.out(), "{}", text);
  }
};

template <>
struct fmt::formatter<qn::IoError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const qn::IoError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
