// The web pages the home window and its neighbours open, and the way they
// are opened: the desktop's default browser through xdg-open; when nothing
// can open the address, a sheet says so and shows it.
#pragma once

#include <string>

namespace home_links {

// The product web sites of the two editions.
inline constexpr const char* kInternationalSite = "https://www.zemvok.com";
inline constexpr const char* kDomesticSite = "http://www.zemvok.cn";

inline const char* DomesticSite() { return kDomesticSite; }
inline const char* Site(bool international) { return international ? kInternationalSite : kDomesticSite; }

// Hands the address (or a local path) to the desktop (xdg-open); false when
// no opener is installed or it could not be started. Never waits for the
// browser. Without an opener, or when the opener ends with an error, the
// cannot-open sheet comes up (main queue).
bool OpenURL(const std::string& url);

// The desktop's settings program, when one is registered: the command
// xdg-open finds for the settings scheme, or a known settings program on
// PATH. Empty when there is none.
std::string DesktopSettingsProgram();
bool OpenDesktopSettings();

}  // namespace home_links
