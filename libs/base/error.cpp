/*
 * Sorts system error numbers into IoKind values and renders an error with its contexts as text.
 * Errors made from errno or from a system error code go through Error::os, which picks the kind
 * here and keeps the number, so that IoError::text can later ask the system for its wording.
 * Contexts are stored innermost first, so whatever shows them outermost first walks the vector
 * backwards.
 */
#include "base/error.hpp"

#include <asio/error.hpp>
#include <cerrno>
#include <cstring>

namespace qn {

IoKind io_kind_of_errno(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return IoKind::NotFound;
    case EPERM:
    case EACCES:
      return IoKind::PermissionDenied;
    case ECONNREFUSED:
      return IoKind::ConnectionRefused;
    case ECONNRESET:
      return IoKind::ConnectionReset;
    case ECONNABORTED:
      return IoKind::ConnectionAborted;
    case EHOSTUNREACH:
      return IoKind::HostUnreachable;
    case ENETUNREACH:
      return IoKind::NetworkUnreachable;
    case ENETDOWN:
      return IoKind::NetworkDown;
    case ENOTCONN:
      return IoKind::NotConnected;
    case EADDRINUSE:
      return IoKind::AddrInUse;
    case EADDRNOTAVAIL:
      return IoKind::AddrNotAvailable;
    case EPIPE:
      return IoKind::BrokenPipe;
    case EEXIST:
      return IoKind::AlreadyExists;
    // EWOULDBLOCK has the same value on Linux, where a second case for it would not compile.
    case EAGAIN:
      return IoKind::WouldBlock;
    case EINVAL:
      return IoKind::InvalidInput;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    case EINTR:
      return IoKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoKind::Unsupported;
    case ENOMEM:
      return IoKind::OutOfMemory;
    // A number with no case above, such as EISDIR, loses only its kind: os_code still holds it, so
    // the text stays specific.
    default:
      return IoKind::Other;
  }
}

std::string_view io_kind_text(IoKind kind) {
  switch (kind) {
    case IoKind::Other:
      return "other error";
    case IoKind::NotFound:
      return "entity not found";
    case IoKind::PermissionDenied:
      return "permission denied";
    case IoKind::ConnectionRefused:
      return "connection refused";
    case IoKind::ConnectionReset:
      return "connection reset";
    case IoKind::ConnectionAborted:
      return "connection aborted";
    case IoKind::HostUnreachable:
      return "host unreachable";
    case IoKind::NetworkUnreachable:
      return "network unreachable";
    case IoKind::NetworkDown:
      return "network down";
    case IoKind::NotConnected:
      return "not connected";
    case IoKind::AddrInUse:
      return "address in use";
    case IoKind::AddrNotAvailable:
      return "address not available";
    case IoKind::BrokenPipe:
      return "broken pipe";
    case IoKind::AlreadyExists:
      return "entity already exists";
    case IoKind::WouldBlock:
      return "operation would block";
    case IoKind::InvalidInput:
      return "invalid input parameter";
    case IoKind::InvalidData:
      return "invalid data";
    case IoKind::TimedOut:
      return "timed out";
    case IoKind::WriteZero:
      return "write zero";
    case IoKind::Interrupted:
      return "operation interrupted";
    case IoKind::Unsupported:
      return "unsupported";
    case IoKind::UnexpectedEof:
      return "unexpected end of file";
    case IoKind::OutOfMemory:
      return "out of memory";
  }
  // Reached only by a value that is no enumerator. Leaving out a default label lets the compiler
  // warn when a new kind has no text.
  return "other error";
}

std::string IoError::text() const {
  if (os_code != 0) {
    char buf[256];
    // GNU strerror_r returns the text, which may not be in buf.
    const char* s = strerror_r(os_code, buf, sizeof buf);
    return fmt::format("{} (os error {})", s, os_code);
  }
  if (!message.empty()) {
    return message;
  }
  return std::string(io_kind_text(kind));
}

// Reads errno at the moment of the call, so it must come before any other call that could
// overwrite it.
Error Error::last_os_error() { return os(errno); }

Error Error::from_error_code(const std::error_code& ec) {
  // Asio reports OS errors in a system category of its own.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category() ||
      ec.category() == asio::system_category()) {
    return os(ec.value());
  }
  // Numbers of other categories are not errno values, so only their text is kept.
  // asio::error::eof, for one, has the value 2, which os() would take for ENOENT and report as
  // NotFound.
  return io(IoKind::Other, ec.message());
}

IoKind Error::kind() const {
  const IoError* e = io_error();
  return e != nullptr ? e->kind : IoKind::Other;
}

std::string Error::message() const { return contexts_.empty() ? root_->text() : contexts_.back(); }

// With "open a" added first and "load b" second over a root "timed out", this gives "load b: open
// a: timed out", while message() gives just "load b".
std::string Error::full() const {
  std::string out;
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  out += root_->text();
  return out;
}

std::vector<std::string> Error::contexts() const { return {contexts_.rbegin(), contexts_.rend()}; }

}  // namespace qn
