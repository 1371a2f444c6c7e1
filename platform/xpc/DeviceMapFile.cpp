#include "platform/xpc/DeviceMapFile.h"

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zk::xpc {

bool WriteDeviceMapFile(const std::string& path, const DeviceMap& map) {
  Json::Value root(Json::objectValue);
  for (const auto& [name, src] : map) {
    Json::Value e(Json::objectValue);
    e["path"] = src.path;
    e["offset"] = Json::UInt64(src.offset);
    e["length"] = Json::UInt64(src.length);
    e["blockSize"] = Json::UInt(src.blockSize);
    root[name] = e;
  }
  Json::StreamWriterBuilder b;
  const std::string text = Json::writeString(b, root);
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool ReadDeviceMapFile(const std::string& path, DeviceMap* map) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  Json::CharReaderBuilder b;
  Json::Value root;
  std::string errors;
  std::istringstream is(ss.str());
  if (!Json::parseFromStream(b, is, &root, &errors) || !root.isObject()) return false;
  map->clear();
  for (const std::string& name : root.getMemberNames()) {
    const Json::Value& e = root[name];
    if (!e.isObject() || !e["path"].isString() || e["path"].asString().empty()) continue;
    zk::RawSource src;
    src.path = e["path"].asString();
    if (e["offset"].isIntegral()) src.offset = e["offset"].asUInt64();
    if (e["length"].isIntegral()) src.length = e["length"].asUInt64();
    if (e["blockSize"].isIntegral()) src.blockSize = e["blockSize"].asUInt();
    (*map)[name] = src;
  }
  return true;
}

}  // namespace zk::xpc
