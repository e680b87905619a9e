#pragma once

// The stat fields of an attribute record.

#include <sys/types.h>

#include <cstdint>
#include <ctime>

struct SpDir_AttrFieldsNoModeNoType {
  uid_t st_uid = 0;
  gid_t st_gid = 0;
  timespec st_atim{};
  timespec st_mtim{};
  timespec st_ctim{};
};

struct SpDir_AttrFieldsModeNoType : SpDir_AttrFieldsNoModeNoType {
  // The permission bits of a mode: rwx for user, group and others, set-uid,
  // set-gid, sticky.
  static constexpr mode_t S_ACCESSBITS = 0xFFF;
  // A mode of all bits set crosses assignment whole.
  static constexpr mode_t WHOLE_MODE = 0xFFFFFFFF;

  SpDir_AttrFieldsModeNoType() = default;
  SpDir_AttrFieldsModeNoType(const SpDir_AttrFieldsModeNoType&) = default;

  // Copies owner, group and times, but only the permission bits of the mode:
  // the destination keeps its file type.
  SpDir_AttrFieldsModeNoType& operator=(const SpDir_AttrFieldsModeNoType& other) {
    SpDir_AttrFieldsNoModeNoType::operator=(other);
    if (other.st_mode == WHOLE_MODE) {
      st_mode = other.st_mode;
    } else {
      st_mode = (st_mode & ~S_ACCESSBITS) | (other.st_mode & S_ACCESSBITS);
    }
    return *this;
  }

  mode_t st_mode = 0;
};

using SpDir_AttrFields = SpDir_AttrFieldsModeNoType;
