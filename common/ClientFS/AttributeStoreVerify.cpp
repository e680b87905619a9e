#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeStorePlan.h"

namespace {

// A planned object must lie in this directory's own ".qb" folder: anywhere
// else it would change another directory, or the legacy folder.
bool InOwnQbFolder(const ConversionState& state, const std::string& key, const CloudUri& uri) {
  return key.starts_with(state.dir + std::string(AttributeCodec::QB_FOLDER) + "/") &&
         AttributeCodec::InQbFolder(uri.Rest());
}

// The planned objects as listing records, appended to both record lists;
// false, with the error set, at the first key that may not be created.
bool SimulateCreation(ConversionState& state, CloudList::TransportRecordList& written,
                      CloudList::TransportRecordList& qb_written) {
  const TimestampMs now(uint64_t(AttributeCodec::Now().tv_sec) * 1000);
  for (const std::string& key : state.plan.to_create) {
    const std::optional<CloudUri> uri = CloudUri::Parse(state.root.str() + key);
    if (!uri || !InOwnQbFolder(state, key, *uri)) {
      state.plan.error = "a record outside .qb: " + key;
      return false;
    }
    const CloudList::TransportRecordPtr record =
        CloudList::MakeTransport('F', *uri, "", "", 0, now);
    written.push_back(record);
    qb_written.push_back(record);
  }
  return true;
}

}  // namespace

void VerifyPlan(ConversionState& state) {
  SidefileConversion& plan = state.plan;
  // With nothing to create, ".qb" must already read as both folders do; a
  // planned copy of the sync-info object changes no attribute.
  if (plan.to_create.empty()) {
    plan.error = Difference(state.want, state.qb);
    return;
  }
  CloudList::TransportRecordList written = state.own;
  CloudList::TransportRecordList qb_written = state.qb_records;
  if (SimulateCreation(state, written, qb_written)) {
    plan.error = Difference(state.want, ViewThrough(state.stores.both, state.uri_parser,
                                                    *state.dir_uri, state.entries, written));
    if (plan.error.empty()) {
      plan.error = Difference(state.want, ViewThrough(state.stores.qb_store, state.uri_parser,
                                                      *state.dir_uri, state.entries, qb_written));
    }
  }
  if (!plan.error.empty()) {
    plan.error =
        "converting " + state.root.str() + state.dir + " would change what it reads: " + plan.error;
  }
}
