/*
 * Two maps share one mutex: per uid, how many descriptors it holds, and per held descriptor, the
 * uid it counts for. RequesterDescriptor takes a unit before an open. Keep then moves the unit to
 * the descriptor, or the destructor gives it back. CloseHeldDescriptor returns it at close.
 */
#include "tools/mount/UserDescriptorShare.h"

#include <unistd.h>

#include <limits>

#include "tools/mount/Requester.h"

UserDescriptorShare::UserDescriptorShare(size_t perUser) : perUser(perUser) {}

UserDescriptorShare& UserDescriptorShare::Instance() {
  // Unbounded until start-up sets the share.
  static UserDescriptorShare instance(std::numeric_limits<size_t>::max());
  return instance;
}

void UserDescriptorShare::SetPerUser(size_t most) {
  std::lock_guard lock(mutex);
  perUser = most;
}

bool UserDescriptorShare::Take(uid_t uid) {
  std::lock_guard lock(mutex);
  auto found = held.find(uid);
  // A uid with no entry holds 0; with a share of 3, a Take while 3 are held fails and counts
  // nothing.
  if ((found == held.end() ? 0 : found->second) >= perUser) return false;
  ++held[uid];
  return true;
}

void UserDescriptorShare::GiveBack(uid_t uid) {
  std::lock_guard lock(mutex);
  DropOne(uid);
}

void UserDescriptorShare::DropOne(uid_t uid) {
  auto found = held.find(uid);
  // An entry reaching zero is erased, so `held` lists only uids holding descriptors.
  if (found != held.end() && --found->second == 0) held.erase(found);
}

void UserDescriptorShare::Hold(int descriptor, uid_t uid) {
  std::lock_guard lock(mutex);
  holders.insert_or_assign(descriptor, uid);
}

void UserDescriptorShare::Forget(int descriptor) {
  std::lock_guard lock(mutex);
  auto holder = holders.find(descriptor);
  if (holder == holders.end()) return;
  DropOne(holder->second);
  holders.erase(holder);
}

size_t UserDescriptorShare::HeldBy(uid_t uid) const {
  std::lock_guard lock(mutex);
  auto found = held.find(uid);
  return found == held.end() ? 0 : found->second;
}

RequesterDescriptor::RequesterDescriptor() {
  const std::optional<uid_t> requester = CurrentRequesterUid();
  // Without a current request, or for uid 0, nothing is taken and `refused_` stays false.
  if (!requester || *requester == 0) return;
  uid = *requester;
  counted = UserDescriptorShare::Instance().Take(uid);
  refused_ = !counted;
}

RequesterDescriptor::~RequesterDescriptor() {
  if (counted) UserDescriptorShare::Instance().GiveBack(uid);
}

void RequesterDescriptor::Keep(int descriptor) {
  if (!counted) return;
  UserDescriptorShare::Instance().Hold(descriptor, uid);
  // Clearing `counted` keeps the destructor from giving back the unit the descriptor now owns.
  counted = false;
}

int CloseHeldDescriptor(int descriptor) {
  UserDescriptorShare::Instance().Forget(descriptor);
  return close(descriptor);
}
