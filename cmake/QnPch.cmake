# Precompiled headers: the heavy third-party headers most files include (the
# standard library, fmt, Asio; gtest and gmock in tests) are parsed once per tree
# instead of once per file. One target of each kind builds them; the others reuse it.
option(QN_PCH "Precompile the standard library, fmt, Asio and gtest headers (GCC, Debug)" ON)

set(qn_pch_headers
    <algorithm> <array> <chrono> <cstdint> <expected> <filesystem> <functional> <memory>
    <mutex> <optional> <span> <string> <string_view> <thread> <variant> <vector>
    <fmt/format.h> <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp>
    <asio/experimental/awaitable_operators.hpp> <asio/io_context.hpp> <asio/ip/tcp.hpp>
    <asio/steady_timer.hpp> <asio/this_coro.hpp> <asio/use_awaitable.hpp>)

# qn_pch_<kind>: kind "lib" for product code, "test" for code linking gtest.
function(qn_pch_holder kind)
  set(source ${PROJECT_BINARY_DIR}/qn_pch_${kind}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers' own unit.\n")
  add_library(qn_pch_${kind} OBJECT ${source})
  target_link_libraries(qn_pch_${kind} PRIVATE fmt::fmt qn_asio ${ARGN})
endfunction()

# Debug trees only: there parsing is most of the work, and in an optimised tree GCC
# 12 reports -O2 warnings inside these headers that it keeps quiet without them.
if(QN_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  qn_pch_holder(lib)
  target_precompile_headers(qn_pch_lib PRIVATE ${qn_pch_headers})
  if(QN_BUILD_TESTS)
    qn_pch_holder(test GTest::gtest GTest::gmock)
    target_precompile_headers(qn_pch_test PRIVATE ${qn_pch_headers} <gtest/gtest.h>
                              <gmock/gmock.h>)
  endif()
endif()

# qn_precompiled(<target> lib|test): <target> reuses that kind's headers, when built.
function(qn_precompiled target kind)
  if(TARGET qn_pch_${kind})
    target_precompile_headers(${target} REUSE_FROM qn_pch_${kind})
  endif()
endfunction()
