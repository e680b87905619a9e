#pragma once

// The host descriptors that the daemon holds for a user beyond one request
// (open files, open folders), counted per uid against a share of the
// daemon's limit on open descriptors, so that one user cannot take all of
// them and make every other user's opens fail. A user at the share has
// further opens refused with EMFILE, alone. Root is neither refused nor
// counted: it could raise the daemon's limit anyway.

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <unordered_map>

class UserDescriptorShare {
 public:
  explicit UserDescriptorShare(size_t perUser);
  UserDescriptorShare(const UserDescriptorShare&) = delete;
  UserDescriptorShare& operator=(const UserDescriptorShare&) = delete;

  // The daemon's share, set at start before any request is served.
  static UserDescriptorShare& Instance();

  void SetPerUser(size_t most);

  // Takes one descriptor of the uid's share before opening one for it, so
  // that a refused open has done nothing on the host (no file made or
  // truncated): false, with nothing taken, when the uid holds its share.
  bool Take(uid_t uid);
  // Gives back what Take took, when the open failed.
  void GiveBack(uid_t uid);
  // The descriptor opened with what Take took, counted until Forget.
  void Hold(int descriptor, uid_t uid);
  // Gives back the descriptor's part of its user's share: called before it
  // is closed, while its number cannot be handed out to another open.
  void Forget(int descriptor);
  size_t HeldBy(uid_t uid) const;

 private:
  // With the mutex held; a user without descriptors has no entry.
  void DropOne(uid_t uid);

  mutable std::mutex mutex;
  size_t perUser;
  std::unordered_map<uid_t, size_t> held;
  std::unordered_map<int, uid_t> holders;
};

// One descriptor of the requester's share, taken for an open in progress:
// given back when it goes, unless the descriptor opened was kept.
class RequesterDescriptor {
 public:
  RequesterDescriptor();
  ~RequesterDescriptor();
  RequesterDescriptor(const RequesterDescriptor&) = delete;
  RequesterDescriptor& operator=(const RequesterDescriptor&) = delete;

  // The requester holds its whole share: the open must fail with EMFILE.
  bool refused() const { return refused_; }
  // Counts the descriptor opened against the share until it is closed with
  // CloseHeldDescriptor.
  void Keep(int descriptor);

 private:
  // Nothing for a thread without request and for root, who are not counted.
  bool counted = false;
  uid_t uid = 0;
  bool refused_ = false;
};

// Closes a descriptor held for a user, giving its part of the share back.
int CloseHeldDescriptor(int descriptor);
