// Light and dark looks. Qt has no scheme query here, so a view counts as
// dark when the window colour of its widget's palette is dark.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSObject.h"

inline const std::string NSAppearanceNameAqua = "NSAppearanceNameAqua";
inline const std::string NSAppearanceNameDarkAqua = "NSAppearanceNameDarkAqua";

class NSAppearance : public NSObject {
 public:
  explicit NSAppearance(std::string name) : name_(std::move(name)) {}
  static std::shared_ptr<NSAppearance> appearanceNamed(const std::string& name) {
    return std::make_shared<NSAppearance>(name);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};
