/*
 * Builds a directory's conversion state from the bucket and the directory, and supplies small
 * helpers over it. The helpers turn URIs into bucket-relative keys, pick records by listing time,
 * and record the listing times of a few watched keys while the records are separated.
 * WatchListedKey must run before the walk that calls NoteListedKey, and ListedTime reads what that
 * walk recorded.
 */
#include "ClientFS/AttributeStoreConversionState.h"

ConversionState::ConversionState(const IParseUri& uri_parser, const CloudUri& bucket,
                                 const std::string& dir, const Credentials& creds)
    : uri_parser(uri_parser),
      creds(creds),
      dir(dir),
      root(bucket.AsDir()),
      dir_uri(CloudUri::Parse(root.str() + dir)),
      folder(CloudUri::Parse(root.str() + dir + ".qb/")),
      stores(TheConversionStores()) {}

std::optional<std::string_view> ConversionState::key_of(const CloudUri& uri) const {
  // A record listed under another bucket must not be cut at this one's length.
  if (!uri.str().starts_with(root.str())) return std::nullopt;
  return std::string_view(uri.str()).substr(root.str().size());
}

std::string ConversionState::PlannedKey(const CloudUri& uri) const {
  // For a root text R and a uri R + "d/x", the key is "d/x"; a uri that does not start with R
  // keeps its whole text.
  return std::string(key_of(uri).value_or(uri.str()));
}

std::string KeyOf(const CloudUriParts& parts) {
  // A prefix of "/" with key "a" gives "a", and a prefix of "d/" with key "a" gives "d/a".
  if (parts.prefix == "/") return parts.key;
  return parts.prefix + parts.key;
}

CloudList::TransportRecordList FirstAndNewest(const CloudList::TransportRecordList& records,
                                              const CloudList::TransportRecordPtr& newest) {
  // An empty list returns an empty list, because front() on an empty list would be undefined.
  if (records.empty()) return {};
  return {records.front(), newest};
}

const CloudList::TransportRecordPtr& Newer(const CloudList::TransportRecordPtr& a,
                                           const CloudList::TransportRecordPtr& b) {
  if (a == nullptr) return b;
  // On equal times, and when `b` is null, `a` is returned.
  if (b == nullptr || a->GetTimestampMs() >= b->GetTimestampMs()) return a;
  return b;
}

void WatchListedKey(ConversionState& state, const std::string& key) {
  // Both times stay empty until NoteListedKey meets a record with this URI.
  state.listed_keys.push_back({state.root.str() + key, std::nullopt, std::nullopt});
}

void NoteListedKey(ConversionState& state, const CloudList::TransportRecord& record, bool in_qb) {
  for (ConversionState::ListedKey& listed : state.listed_keys) {
    if (record.Uri().str() == listed.uri) {
      (in_qb ? listed.qb : listed.legacy) = record.GetTimestampMs();
    }
  }
}

std::optional<TimestampMs> ListedTime(const ConversionState& state, const std::string& key,
                                      bool in_qb) {
  const std::string uri = state.root.str() + key;
  for (const ConversionState::ListedKey& listed : state.listed_keys) {
    // The first entry with this URI answers, and a missing entry gives an empty result.
    if (listed.uri == uri) return in_qb ? listed.qb : listed.legacy;
  }
  return std::nullopt;
}
