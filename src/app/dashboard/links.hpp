#pragma once

// The two addresses the dashboard may open, fixed when the program is
// built. Only https addresses count; an empty or other one hides its link.

#include <optional>
#include <string_view>

#ifndef LUMIVALE_COMMUNITY_INVITE_URL
#define LUMIVALE_COMMUNITY_INVITE_URL ""
#endif
#ifndef LUMIVALE_PRODUCT_PAGE_URL
#define LUMIVALE_PRODUCT_PAGE_URL ""
#endif

namespace app::dashboard {

inline std::optional<std::string_view> https_address(std::string_view address) {
  if (!address.starts_with("https://") || address.size() <= 8) return std::nullopt;
  for (char ch : address) {
    // No white space or control characters: the address is opened as given.
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) return std::nullopt;
  }
  return address;
}

inline std::optional<std::string_view> community_invite_address() {
  return https_address(LUMIVALE_COMMUNITY_INVITE_URL);
}
inline std::optional<std::string_view> product_page_address() {
  return https_address(LUMIVALE_PRODUCT_PAGE_URL);
}

}  // namespace app::dashboard
