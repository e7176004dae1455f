#pragma once

// The client's crash report: an exception nobody caught (or another call of
// std::terminate) is logged, with the thread it happened on, before the process
// ends the way it would have without us.

#include <exception>
#include <string>

namespace quorvanet::logging {

// Puts panic_hook in front of the current terminate handler. Once per process; a
// second call changes nothing.
void install_panic_hook();

// The terminate handler: logs ERROR "panic on thread {}: {}" (and on the main
// thread also "crashed: {}"), flushing after each, then runs the previous handler.
[[noreturn]] void panic_hook();

// "main" on the process's first thread, the name our thread starter gave the
// thread, else "?".
std::string panic_thread_name();
// The demangled type of the exception and its what(), or a note that there is none.
std::string describe_exception(std::exception_ptr exception);

}  // namespace quorvanet::logging
