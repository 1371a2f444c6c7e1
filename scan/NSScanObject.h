// The scan request that the home window fills while the user picks a disk
// and a scan mode.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scan/ScanMode.h"

class NSDiskModel;

class NSScanObject {
 public:
  // An empty request.
  static std::shared_ptr<NSScanObject> init() { return std::make_shared<NSScanObject>(); }

  std::string ScanFilePath() const { return ScanFilePath_; }
  void setScanFilePath(const std::string& v) { ScanFilePath_ = v; }
  std::shared_ptr<NSDiskModel> ScanDisk() const { return ScanDisk_; }
  void setScanDisk(std::shared_ptr<NSDiskModel> v) { ScanDisk_ = std::move(v); }
  zk::scan::ScanMode ScanMode() const { return ScanMode_; }
  void setScanMode(zk::scan::ScanMode v) { ScanMode_ = v; }
  std::vector<std::string> ScanFileTypeList() const { return ScanFileTypeList_; }
  void setScanFileTypeList(std::vector<std::string> v) { ScanFileTypeList_ = std::move(v); }

 private:
  std::string ScanFilePath_;
  std::shared_ptr<NSDiskModel> ScanDisk_;
  zk::scan::ScanMode ScanMode_ = zk::scan::kDeletedScan;
  std::vector<std::string> ScanFileTypeList_;
};
