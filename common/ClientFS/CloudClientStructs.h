#pragma once

// The parts of a cloud URI, the parser interface that yields them, and the
// settings record of a bucket connection.

#include <cstdint>
#include <string>

#include "utils/io/CloudUri.h"
#include "utils/io/ObjectKey.h"

struct CloudUriParts {
  std::string account;
  std::string bucket;
  // The directory part of the key, ending in '/'; "/" at the top of the bucket.
  std::string prefix;
  // The last component of the key; empty for a directory.
  std::string key;
  std::string provider;
  std::string scheme;

  // Equal when every part matches, an empty scheme standing for the provider.
  bool operator==(const CloudUriParts& other) const;
  ObjectKey Key() const;
  // Throws std::bad_optional_access when neither scheme nor provider makes a URI.
  CloudUri BucketUri() const;
  CloudUri UriOf(const ObjectKey& key) const { return BucketUri().Join(key); }

 private:
  const std::string& SchemeOrProvider() const { return scheme.empty() ? provider : scheme; }
  std::string BucketInScheme(const std::string& scheme) const;
};

class IParseUri {
 public:
  CloudUriParts ParseUri(const CloudUri& uri) const;

 protected:
  // Need not fill `scheme`; ParseUri takes it from the URI.
  virtual CloudUriParts ParseUriText(std::string uri) const = 0;
  virtual ~IParseUri() = default;
};

// The smallest accepted split length and key length of sidefile names.
constexpr int ATTR_MIN_PATH_ELEMENT = 20;
constexpr int ATTR_MIN_PATH = 256;
constexpr int MAX_PATH_DEFAULT = 1024;
constexpr int MAX_PATH_ELEMENT_DEFAULT = 1024;
constexpr int MAX_PATH_DEFAULT_MINIO = 1015;
constexpr int SPLIT_AT_DEFAULT = 250;

enum S3Host : uint32_t {
  STORAGEGRID = 0,
  SCALITY = 1,
  IBM = 2,
  CLOUDIAN = 3,
  VIPR = 4,
  DEFAULT = 5,
  MINIO = 6,
  CLEVERSAFE = 7,
  ACTIVESCALE = 8,
  S3GS = 9,
  STORJ = 10,
  UNDEFINED = 11,
};

struct Credentials {
  enum PosixMode : int {
    Refused = -1,
    Unknown = 0,
    Disabled = 1,
    Enabled = 2,
    GlobalSetting = 3,
    EnabledWithMetadata = 4,
    Permissive = 5,
    PermissiveWithMetadata = 6,
    SidefilesEnforced = 7,
    SidefilesPermissive = 8,
    SidefilesLegacyEnforced = 9,
    SidefilesLegacyPermissive = 10,
    SidefilesMigrationEnforced = 11,
    SidefilesMigrationPermissive = 12,
  };

  // Modes that keep POSIX metadata in sidefiles.
  static bool IsQbPosixMode(PosixMode mode) { return InRange(mode, SidefilesEnforced, 6); }
  static bool WritesLegacyFolder(PosixMode mode) {
    return InRange(mode, SidefilesLegacyEnforced, 2);
  }
  static bool ReadsBothFolders(PosixMode mode) { return InRange(mode, SidefilesLegacyEnforced, 4); }

  std::string access_key;
  std::string secret_key;
  std::string token;
  std::string account;
  std::string endpoint;
  std::string region;
  std::string bucket;
  std::string SAS;
  S3Host host = DEFAULT;
  bool pathstyle = false;
  bool nossl = false;
  bool skipssl = false;
  bool is_anon = false;
  bool use_qzman = false;
  bool no_delete_objects = false;
  bool no_object_tagging = false;
  bool no_object_acl = false;
  bool directory_marker = false;
  bool no_remote_copy = false;
  bool dead_dir_markers = false;
  bool no_parallel_listing = false;
  bool no_background_listing = false;
  bool listing_increased_timeout = false;
  int min_chunk_size_mb = -1;
  int max_chunk_size_mb = -1;
  int chunk_size_mb = -1;
  int chunk_inc_interval = -1;
  PosixMode posix = GlobalSetting;
  PosixMode qb_tag = Unknown;
  bool write_condition = false;
  // Longest encoded path component of a sidefile name.
  int split_at = SPLIT_AT_DEFAULT;
  // Longest key a sidefile name may make.
  int max_path_size = MAX_PATH_DEFAULT_MINIO;
  int max_path_element_size = MAX_PATH_ELEMENT_DEFAULT;

 private:
  // Compared unsigned, so negative modes fall outside every range.
  static bool InRange(PosixMode mode, PosixMode first, unsigned count) {
    return static_cast<unsigned>(mode) - static_cast<unsigned>(first) < count;
  }
};
