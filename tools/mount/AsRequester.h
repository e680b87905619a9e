#pragma once

// Wraps an operation so that it runs with the credentials of the request it
// serves, or with the daemon's own for one that is no user's request (see
// RequesterCredentials.h).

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

template <auto Operation>
struct AsDaemonItself;

template <typename Result, typename... Args, Result (*Operation)(Args...)>
struct AsDaemonItself<Operation> {
  static Result Call(Args... args) {
    HoldDaemonCredentials();
    return Operation(args...);
  }
};
