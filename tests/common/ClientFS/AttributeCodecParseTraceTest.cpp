/*
 * Checks the text ParseTraceObject::trace writes: two lines per object (its quoted URI and an
 * "inputs:" header), then for each entry its source type, every attribute field on its own line
 * and the URIs it came from. Strings come out quoted, with the double quote and bytes outside
 * printable ASCII written as \xNN. Trace captures that text so each test compares it whole: a
 * golden layout with unusual values, an object with no entries, and the name printed for each
 * source type number.
 */
#include "ClientFS/AttributeCodecParseTrace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "SidefileTestSupport.h"

namespace AttributeCodec {
namespace {

using sidefile_test::Uri;

// Gathers what trace writes into a string; std::dec is set so numbers expected in decimal print
// that way.
std::string Trace(const ParseTraceObject& object) {
  std::ostringstream out;
  out << std::dec;
  object.trace(out);
  return out.str();
}

TEST(ParseTrace, PrintsTheGoldenLayout) {
  CommonCacheMetadataMap_Attributes attr;
  // The mask prints in lowercase hex with a 0x prefix ("0x5c").
  attr.mask = 0x5C;
  attr.timestamp_nsec = -3;
  // A NUL, a quote, a high byte and DEL sit among printable bytes to show which ones are escaped;
  // the 'A' (0x41) prints as itself.
  attr.record_hash = std::string("\x00\x41\"\\\xc3\x7f", 6);
  attr.acl_hash = "ab\n";
  attr.location_id = 7;
  // The persisted state prints as its number (129 in the expected text), not as a name.
  attr.persisted = CommonCacheMetadataMap_Attributes::LOADED;
  // st_mode prints in octal with a leading 0, so a zero mode reads "00".
  attr.attribs.st_mode = 0100644;
  // The largest uint32_t prints unsigned, 4294967295, not as -1.
  attr.attribs.st_uid = 0xFFFFFFFF;
  attr.attribs.st_gid = 12;
  attr.attribs.st_mtim = {5, 7};
  // Times print as seconds, a dot and nanoseconds without padding: {5, 7} gives "5.7" and {-1,
  // 999999999} gives "-1.999999999".
  attr.attribs.st_ctim = {-1, 999999999};

  ParseTraceObject object;
  object.uri = "dir/caf\xc3\xa9 \"x\"";
  // The first entry has two source URIs, listed under "sources" in the order given; the second has
  // one URI and default attributes, so every field prints zero or empty.
  object.entries.emplace_back(std::vector<CloudUri>{Uri("s3://bk/a\"b"), Uri("s3://bk/c")},
                              ParseTraceEntry::SINGLE_PART, attr);
  object.entries.emplace_back(Uri("s3://bk/m"), ParseTraceEntry::CONSOLIDATED,
                              CommonCacheMetadataMap_Attributes());

  const std::string expected =
      "  - uri: \"dir/caf\\xc3\\xa9 \\x22x\\x22\"\n"
      "    inputs:\n"
      "     - source_type: \"SINGLE_PART\"\n"
      "       attributes:\n"
      "         mask: 0x5c\n"
      "         timestamp_nsec: -3\n"
      "         record_hash: \"\\x00A\\x22\\\\xc3\\x7f\"\n"
      "         acl_hash: \"ab\\x0a\"\n"
      "         default_acl_hash: \"\"\n"
      "         location_id: 7\n"
      "         persisted: 129\n"
      "         cloud_metadata_written: 0\n"
      "         st_mode: 0100644\n"
      "         st_uid: 4294967295\n"
      "         st_gid: 12\n"
      "         st_atim: 0.0\n"
      "         st_mtim: 5.7\n"
      "         st_ctim: -1.999999999\n"
      "         sources:\n"
      "         - \"s3://bk/a\\x22b\"\n"
      "         - \"s3://bk/c\"\n"
      "     - source_type: \"CONSOLIDATED\"\n"
      "       attributes:\n"
      "         mask: 0x0\n"
      "         timestamp_nsec: 0\n"
      "         record_hash: \"\"\n"
      "         acl_hash: \"\"\n"
      "         default_acl_hash: \"\"\n"
      "         location_id: 0\n"
      "         persisted: 0\n"
      "         cloud_metadata_written: 0\n"
      "         st_mode: 00\n"
      "         st_uid: 0\n"
      "         st_gid: 0\n"
      "         st_atim: 0.0\n"
      "         st_mtim: 0.0\n"
      "         st_ctim: 0.0\n"
      "         sources:\n"
      "         - \"s3://bk/m\"\n";
  EXPECT_EQ(Trace(object), expected);
}

TEST(ParseTrace, AnObjectWithoutInputsPrintsItsTwoLines) {
  // With no URI set the object prints "UNMAPPED", and with no entries nothing follows the inputs
  // header.
  EXPECT_EQ(Trace(ParseTraceObject()), "  - uri: \"UNMAPPED\"\n    inputs:\n");
}

TEST(ParseTrace, EveryTypeHasItsNameAndAnUnknownOneNone) {
  // Numbers 0 to 5 map to the six known types; 6 prints nothing after "source_type: ".
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "\"SINGLE\""},
      {1, "\"SINGLE_PART\""},
      {2, "\"PARTIAL\""},
      {3, "\"PARTIAL_PART\""},
      {4, "\"CONSOLIDATED\""},
      {5, "\"CONSOLIDATED_PART\""},
      {6, ""},
  };
  for (const auto& [type, name] : cases) {
    ParseTraceObject object;
    object.entries.emplace_back(Uri("s3://bk/x"), ParseTraceEntry::SourceType(type),
                                CommonCacheMetadataMap_Attributes());
    EXPECT_NE(Trace(object).find("     - source_type: " + name + "\n"), std::string::npos) << type;
  }
}

}  // namespace
}  // namespace AttributeCodec
