#pragma once

// The About window's text: the name and version from the build, and four
// credit runs, two of them links to the build-time product page and
// community invite. Its rich text is built here with every run escaped.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/orchard/app_state.hpp"

#ifndef LUMIVALE_VERSION
#define LUMIVALE_VERSION ""
#endif

namespace app::settings {

inline constexpr std::string_view kProductName = "Lumivale";
// The version the build was made as.
inline constexpr std::string_view kProductVersion = LUMIVALE_VERSION;

inline constexpr std::string_view kAboutRunLead = "About: ";
inline constexpr std::string_view kContactRunLead =
    "\nContact the developer for help or feature requests: ";

struct CreditRun {
  std::string text;
  // The address a link run opens; none for plain text.
  std::optional<std::string> link;
};

// "About: ", the product page, the contact line, the invite address. A
// link whose address the build did not give (or that is not https) is left
// out with its lead-in.
std::vector<CreditRun> about_credit_runs(std::optional<std::string_view> product_page,
                                         std::optional<std::string_view> community_invite);

// "&", "<", ">", '"' and "'" as entities.
std::string escape_html(std::string_view text);
// The runs as rich text: links as anchors, line breaks as <br/>.
std::string credits_rich_text(const std::vector<CreditRun>& runs);

// Whether an address the About text may open is one of the two built-in ones.
bool is_credit_link(const std::vector<CreditRun>& runs, std::string_view address);

// "Check for Updates…" on Linux: the sentence that the program does not
// update itself, in the status line.
void report_no_self_update(AppState& state);

}  // namespace app::settings
