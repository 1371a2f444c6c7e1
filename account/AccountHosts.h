// The account servers and their signing keys, per edition. Tests never
// change these: they route the names to servers on 127.0.0.1 through the
// test transport, and a hermetic run through its host map.
#pragma once

namespace account_hosts {

// International edition: HTTPS, requests under "/v1.0/".
inline constexpr const char* kInternational = "account.zemvok.com";
inline constexpr const char* kInternationalPrefix = "/v1.0/";
inline constexpr const char* kInternationalKey = "Tq7^mWx2LpR9vKbE";
// Domestic edition: plain HTTP, requests under "/v2.1/".
inline constexpr const char* kDomestic = "account.zemvok.cn";
inline constexpr const char* kDomesticPrefix = "/v2.1/";
inline constexpr const char* kDomesticKey = "@8hYtRq3Nw^pzK5d";

// The web sites of the two editions (login pages, help page).
inline constexpr const char* kDomesticSite = "www.zemvok.cn";
inline constexpr const char* kInternationalSite = "www.zemvok.com";

}  // namespace account_hosts
