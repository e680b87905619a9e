/*
 * Sets up the daemon's descriptor budget: it raises the soft limit, takes the max_user_descriptors
 * option out of the libfuse arguments, and sets each user's share. ShareDescriptorsAmongUsers
 * reads the limit as it is when called, so without the option it halves the raised limit only if
 * RaiseDescriptorLimit ran first.
 */
#include "tools/mount/DescriptorLimit.h"

#include <fuse_opt.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "tools/mount/UserDescriptorShare.h"

namespace {

// A template that ends in '=' matches the option with any value, and the whole
// "max_user_descriptors=N" reaches the callback under this key.
constexpr std::string_view kUserDescriptorsOption = "max_user_descriptors=";
constexpr int kUserDescriptorsKey = 1;
const fuse_opt kUserDescriptors[] = {
    FUSE_OPT_KEY(kUserDescriptorsOption.data(), kUserDescriptorsKey), FUSE_OPT_END};

// Keeps every other argument; the option's value goes to `most`.
int TakeUserDescriptors(void* most, const char* argument, int key, fuse_args*) {
  // For fuse_opt_parse, 1 keeps the argument for libfuse, 0 drops it and -1 stops the parse with
  // failure.
  if (key != kUserDescriptorsKey) return 1;
  const std::string_view value = std::string_view(argument).substr(kUserDescriptorsOption.size());
  size_t count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  // "=12x" fails because parsing stops at 'x'; "=" fails to parse, and "=0" is refused.
  if (error != std::errc() || end != value.data() + value.size() || count == 0) {
    std::fprintf(stderr, "tamo-mount: %s: the most descriptors a user may hold open must be a "
                 "whole number above 0\n", argument);
    return -1;
  }
  *static_cast<std::optional<size_t>*>(most) = count;
  return 0;
}

}  // namespace

void RaiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

bool TakeUserDescriptorsOption(std::vector<char*>& arguments, std::optional<size_t>& most) {
  // libfuse keeps pointers into the arguments until the process ends.
  static fuse_args remaining = FUSE_ARGS_INIT(0, nullptr);
  // The count leaves out the null pointer at the end of the vector.
  fuse_args args = FUSE_ARGS_INIT(int(arguments.size()) - 1, arguments.data());
  std::optional<size_t> found;
  if (fuse_opt_parse(&args, &found, kUserDescriptors, TakeUserDescriptors) == -1) {
    fuse_opt_free_args(&args);
    return false;
  }
  if (!found) {
    // Left as they were.
    fuse_opt_free_args(&args);
    return true;
  }
  // A copy kept from an earlier call is freed only when a new one replaces it, since the vector
  // then points into the new one.
  fuse_opt_free_args(&remaining);
  remaining = args;
  // The extra element copies the null pointer that ends argv.
  arguments.assign(remaining.argv, remaining.argv + remaining.argc + 1);
  most = found;
  return true;
}

void ShareDescriptorsAmongUsers(std::optional<size_t> most) {
  rlimit limit;
  // A limit of 1,048,576 gives each user 524,288; if getrlimit fails without the option, no share
  // is set.
  if (!most && getrlimit(RLIMIT_NOFILE, &limit) == 0) most = limit.rlim_cur / 2;
  if (most) UserDescriptorShare::Instance().SetPerUser(*most);
}
