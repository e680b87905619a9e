/*
 * Writes a ParseTraceObject as indented, YAML-like text: the object's uri, then for each input its
 * source type, every attribute field and the URIs it came from. Each string goes through sanitize
 * before it is put between double quotes, so a value cannot end its own quotes or add lines. The
 * mask is written in hex, the mode in octal with a leading 0, and times as seconds, a dot, then
 * nanoseconds. Each line ends with std::endl, which flushes the stream.
 */
#include "ClientFS/AttributeCodecParseTrace.h"

#include <cstdio>
#include <ctime>
#include <ios>

namespace AttributeCodec {
namespace {

// The names carry their own quotes so they read as strings. A value outside the enum gives an
// empty string.
const char* SourceTypeName(ParseTraceEntry::SourceType type) {
  switch (type) {
    case ParseTraceEntry::SINGLE:
      return "\"SINGLE\"";
    case ParseTraceEntry::SINGLE_PART:
      return "\"SINGLE_PART\"";
    case ParseTraceEntry::PARTIAL:
      return "\"PARTIAL\"";
    case ParseTraceEntry::PARTIAL_PART:
      return "\"PARTIAL_PART\"";
    case ParseTraceEntry::CONSOLIDATED:
      return "\"CONSOLIDATED\"";
    case ParseTraceEntry::CONSOLIDATED_PART:
      return "\"CONSOLIDATED_PART\"";
  }
  return "";
}

void Quoted(std::ostream& ss, const char* label, const std::string& text) {
  ss << label << '"' << sanitize(text) << '"' << std::endl;
}

void Time(std::ostream& ss, const char* label, const timespec& time) {
  // tv_nsec is written as a plain integer, not padded to nine digits, so {5 s, 50 ns} is written
  // "5.50".
  ss << label << time.tv_sec << '.' << time.tv_nsec << std::endl;
}

void TraceEntry(std::ostream& ss, const ParseTraceEntry& entry) {
  const CommonCacheMetadataMap_Attributes& attr = entry.attr;
  ss << "     - source_type: " << SourceTypeName(entry.source_type) << std::endl;
  ss << "       attributes:" << std::endl;
  // The stream keeps its base once it is set, so std::dec restores decimal for every field written
  // after this one.
  ss << "         mask: 0x" << std::hex << unsigned(attr.mask) << std::dec << std::endl;
  ss << "         timestamp_nsec: " << int64_t(attr.timestamp_nsec) << std::endl;
  Quoted(ss, "         record_hash: ", attr.record_hash);
  Quoted(ss, "         acl_hash: ", attr.acl_hash);
  Quoted(ss, "         default_acl_hash: ", attr.default_acl_hash);
  ss << "         location_id: " << attr.location_id << std::endl;
  // The cast makes persisted print as a number, whatever its stored type.
  ss << "         persisted: " << uint32_t(attr.persisted) << std::endl;
  ss << "         cloud_metadata_written: " << (attr.cloud_metadata_written ? 1 : 0) << std::endl;
  // The same save-and-restore of the base as for the mask, here with octal. A mode of 0100644
  // prints as "0100644".
  ss << "         st_mode: 0" << std::oct << uint32_t(attr.attribs.st_mode) << std::dec
     << std::endl;
  ss << "         st_uid: " << uint32_t(attr.attribs.st_uid) << std::endl;
  ss << "         st_gid: " << uint32_t(attr.attribs.st_gid) << std::endl;
  Time(ss, "         st_atim: ", attr.attribs.st_atim);
  Time(ss, "         st_mtim: ", attr.attribs.st_mtim);
  Time(ss, "         st_ctim: ", attr.attribs.st_ctim);
  ss << "         sources:" << std::endl;
  for (const CloudUri& source : entry.sources) Quoted(ss, "         - ", source.str());
}

}  // namespace

std::string sanitize(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII passes through unchanged. Examples: a newline becomes "\x0a", a double quote
    // becomes "\x22" and the byte 0xC3 becomes "\xc3". Five bytes hold the four escape characters
    // plus snprintf's terminator.
    if (byte < 0x20 || byte > 0x7E || byte == '"') {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

void ParseTraceObject::trace(std::ostream& ss) const {
  // The entries are written in the order they are stored. An object never matched with a listed
  // entry shows uri "UNMAPPED".
  Quoted(ss, "  - uri: ", uri);
  ss << "    inputs:" << std::endl;
  for (const ParseTraceEntry& entry : entries) TraceEntry(ss, entry);
}

}  // namespace AttributeCodec
