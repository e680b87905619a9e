#pragma once

// The command line: tamo-sidefiles [--split-at N] [--max-path N].

#include <string>

#include "ClientFS/CloudClientStructs.h"

namespace sidefiles {

inline constexpr const char* USAGE =
    "usage: tamo-sidefiles [--split-at N] [--max-path N] < listing";

// Read as atoi would, but a value beyond the range of int is clamped to it.
int ReadOptionValue(const char* text);

// Applies the options to `creds`; returns the message to fail with, or an
// empty text when the command line is good.
std::string ParseOptions(int argc, const char* const* argv, Credentials& creds);

}  // namespace sidefiles
