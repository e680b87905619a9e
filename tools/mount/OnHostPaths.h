#pragma once

// Wraps an operation so that each of its path arguments reaches it as what it
// stands for on the host: an operation declares a path of the mount as
// `const HostName&` to act on the name in its folder (HostName.h), or as
// `const HostObject&` to act on the file it names (HostObject.h), and
// libfuse's slot takes the same argument as its path. Other arguments (a
// symbolic link's target, an attribute's name) pass as they are.

#include <tuple>
#include <type_traits>

#include "tools/mount/HostName.h"
#include "tools/mount/HostObject.h"

namespace on_host_paths_detail {

template <typename Arg>
constexpr bool kIsPath =
    std::is_same_v<Arg, const HostName&> || std::is_same_v<Arg, const HostObject&>;

// What libfuse passes for the argument, and what the wrapper holds for it.
template <typename Arg>
using Passed = std::conditional_t<kIsPath<Arg>, const char*, Arg>;
template <typename Arg>
using Held = std::conditional_t<kIsPath<Arg>, std::remove_cvref_t<Arg>, Arg>;

template <typename Arg>
int ErrorOf(const Arg& arg) {
  if constexpr (kIsPath<const Arg&>) {
    return arg.error();
  } else {
    return 0;
  }
}

}  // namespace on_host_paths_detail

template <auto Operation>
struct OnHostPaths;

template <typename... Args, int (*Operation)(Args...)>
struct OnHostPaths<Operation> {
  // The names live until the operation returns; a path the requester may
  // not reach fails the request as the host would.
  static int Call(on_host_paths_detail::Passed<Args>... args) {
    namespace detail = on_host_paths_detail;
    const std::tuple<detail::Held<Args>...> held(args...);
    const int error = std::apply(
        [](const auto&... each) {
          int first = 0;
          ((first = first != 0 ? first : detail::ErrorOf(each)), ...);
          return first;
        },
        held);
    if (error != 0) return -error;
    return std::apply(Operation, held);
  }
};
