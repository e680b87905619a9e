#pragma once

// Wraps an operation so that it runs with the credentials of the request it
// serves (see RequesterCredentials.h).

#include "tools/mount/RequesterCredentials.h"

template <auto Operation>
struct AsRequester;

template <typename... Args, int (*Operation)(Args...)>
struct AsRequester<Operation> {
  static int Call(Args... args) {
    RequesterCredentials credentials;
    if (credentials.error() != 0) return -credentials.error();
    return Operation(args...);
  }
};
