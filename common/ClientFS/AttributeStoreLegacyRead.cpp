/*
 * Reads sidefile records through the codec with this store's folders. ParseAttributes and
 * ReadFolded pass null trace and error sinks. PrintAttributes runs the same ParseRecords with
 * local sinks and prints what they gathered, and ParseSymlinks maps its flag to the codec's YES or
 * NO.
 */
#include <cstdio>
#include <sstream>

#include "ClientFS/AttributeCodecLinkRecords.h"
#include "ClientFS/AttributeCodecParseTrace.h"
#include "ClientFS/AttributeCodecReadPath.h"
#include "ClientFS/AttributeStoreLegacy.h"
#include "utils/io/Print.h"

AttributeStore::AttributeMap LegacySidefileStore::ParseAttributes(
    const IParseUri& uri_parser, const TransportRecordList& attribute_records,
    const TransportRecordList& objects, std::map<std::string, std::string>& acls,
    TransportRecordList& symlinks, const CloudUri& listed) const {
  // Passes the listed URI as text and no trace or error sink, so nothing is recorded about how the
  // records read.
  return AttributeCodec::ParseRecords(uri_parser, attribute_records, objects, acls, symlinks,
                                      listed.str(), nullptr, nullptr, folders_);
}

AttributeCodec::FoldedRecords LegacySidefileStore::ReadFolded(
    const IParseUri& uri_parser, const TransportRecordList& attribute_records,
    const TransportRecordList& objects, std::map<std::string, std::string>& acls,
    const CloudUri& listed) const {
  return AttributeCodec::ReadFoldedRecords(uri_parser, attribute_records, objects, acls,
                                           listed.str(), nullptr, nullptr, folders_);
}

void LegacySidefileStore::PrintAttributes(const IParseUri& uri_parser,
                                          const TransportRecordList& attribute_records,
                                          const TransportRecordList& objects,
                                          const std::string& directory) const {
  // The ACLs and links collected here are never used; only the trace and the errors are printed.
  std::map<std::string, std::string> acls;
  TransportRecordList symlinks;
  AttributeCodec::ParseTraceMap trace;
  AttributeCodec::TraceErrors errors;
  AttributeCodec::ParseRecords(uri_parser, attribute_records, objects, acls, symlinks, directory,
                               &trace, &errors, folders_);

  // The records count is objects.size(), the plain objects, shown beside the count of sidefile
  // records.
  tamo::println(stdout, "posix_mappings:\n  directory: {}\n  records: {}\n  attribute_records: {}",
                directory, objects.size(), attribute_records.size());
  if (!trace.empty()) {
    tamo::println(stdout, "  objects:");
    // Each traced object prints its own text, in the map's key order.
    for (const auto& [hash, object] : trace) {
      std::ostringstream text;
      object.trace(text);
      tamo::println(stdout, "{}", text.str());
    }
  }
  if (!errors.empty()) {
    tamo::println(stdout, "ERRORS: {}", errors.size());
    for (const auto& [name, message] : errors) {
      // Each line gives the message before the name, and both pass through sanitize before
      // printing.
      std::fprintf(stdout, "  - \"%s : %s\"\n", AttributeCodec::sanitize(message).c_str(),
                   AttributeCodec::sanitize(name).c_str());
    }
  }
}

bool LegacySidefileStore::ParseSymlinks(const TransportRecordList& records,
                                        TransportRecordList& symlinks, const CloudUri& listed,
                                        bool selective) const {
  return AttributeCodec::ParseSymLinkRecords(records, symlinks,
                                             selective ? AttributeCodec::YES : AttributeCodec::NO,
                                             nullptr, listed.str(), folders_);
}
