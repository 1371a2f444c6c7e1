/*
 * Reads the JSON file again on every scan and makes one DiskEntry per object that has a text
 * "BSDName". A missing or unparsable file, or a root that is not an array, gives no disks; other
 * items are skipped.
 */
#include "platform/diskarbitration/JsonDiskSource.h"

#include <json/json.h>

#include <fstream>
#include <sstream>

#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/DiskNames.h"

namespace zk {
namespace {

std::optional<PlistValue> FromJson(const Json::Value& v) {
  if (v.isBool()) return PlistValue::Boolean(v.asBool());
  // A number above the int64 range only fits unsigned, so it stays Unsigned: 5 becomes Integer,
  // 2^63 becomes Unsigned. Integers are tested before isDouble. Arrays, objects and null give
  // nullopt and are left out of the description.
  if (v.isUInt64() && !v.isInt64()) return PlistValue::Unsigned(v.asUInt64());
  if (v.isInt64()) return PlistValue::Integer(v.asInt64());
  if (v.isDouble()) return PlistValue::Real(v.asDouble());
  if (v.isString()) return PlistValue::String(v.asString());
  return std::nullopt;
}

}  // namespace

std::vector<DiskEntry> JsonDiskSource::Scan() {
  std::vector<DiskEntry> out;
  std::ifstream in(path_);
  if (!in) return out;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isArray()) return out;
  // This is the folder relative images are resolved against: "disks.json" gives ".",
  // "t/disks.json" gives "t", and "/disks.json" gives "", so "a.img" becomes "/a.img".
  const std::string folder = path_.find('/') == std::string::npos ? "." : path_.substr(0, path_.find_last_of('/'));
  for (const auto& item : root) {
    if (!item.isObject() || !item["BSDName"].isString()) continue;
    DiskEntry e;
    e.bsdName = item["BSDName"].asString();
    e.wholeBsdName = item["WholeBSDName"].isString() ? item["WholeBSDName"].asString()
                                                     : DiskNames::WholePart(e.bsdName);
    if (e.wholeBsdName.empty()) e.wholeBsdName = e.bsdName;
    e.description = PlistValue::Dictionary();
    const Json::Value& d = item["Description"];
    if (d.isObject()) {
      for (const auto& key : d.getMemberNames())
        if (auto v = FromJson(d[key])) e.description.set(key, *v);
    }
    // An explicit "DAMediaBSDName" in "Description" wins.
    if (!e.description.get(kDADiskDescriptionMediaBSDNameKey))
      e.description.set(kDADiskDescriptionMediaBSDNameKey, PlistValue::String(e.bsdName));
    if (item["MountPoint"].isString()) {
      e.mountPoint = item["MountPoint"].asString();
      // "MountPoint" overrides any "DAVolumePath" given in "Description".
      e.description.set(kDADiskDescriptionVolumePathKey, PlistValue::String(e.mountPoint));
    }
    if (item["Image"].isString()) {
      std::string image = item["Image"].asString();
      if (!image.empty() && image[0] != '/') image = folder + "/" + image;
      e.raw.path = image;
      // Values that are not unsigned integers become 0; a length of 0 reads to the end of the
      // image.
      e.raw.offset = item["Offset"].isUInt64() ? item["Offset"].asUInt64() : 0;
      e.raw.length = item["Length"].isUInt64() ? item["Length"].asUInt64() : 0;
    }
    // Without "Image" the raw path stays empty, but the refusal flag is still taken.
    e.raw.rawRefused = item["RawRefused"].isBool() && item["RawRefused"].asBool();
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace zk
