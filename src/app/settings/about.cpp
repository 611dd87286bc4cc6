/*
 * Builds the About credits as plain and linked runs, renders them as rich text with every run
 * HTML-escaped, and checks addresses against the runs' links. Because is_credit_link reads the
 * same runs that are rendered, an address counts as a credit link only if it is the link of a
 * rendered run.
 */
#include "app/settings/about.hpp"

#include "app/updater/update_coordinator.hpp"

namespace app::settings {

std::vector<CreditRun> about_credit_runs(std::optional<std::string_view> product_page,
                                         std::optional<std::string_view> community_invite) {
  std::vector<CreditRun> runs;
  if (product_page) {
    runs.push_back({std::string(kAboutRunLead), std::nullopt});
    runs.push_back({std::string(*product_page), std::string(*product_page)});
  }
  if (community_invite) {
    std::string_view lead = kContactRunLead;
    // Without a first line there is nothing to break from.
    if (runs.empty()) lead.remove_prefix(1);
    runs.push_back({std::string(lead), std::nullopt});
    runs.push_back({std::string(*community_invite), std::string(*community_invite)});
  }
  return runs;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string credits_rich_text(const std::vector<CreditRun>& runs) {
  std::string out;
  for (const CreditRun& run : runs) {
    std::string text = escape_html(run.text);
    std::string lines;
    // Escaping happens first and leaves '\n' alone; the <br/> tags are added afterwards so they
    // are not escaped themselves.
    for (char ch : text) {
      if (ch == '\n') {
        lines += "<br/>";
      } else {
        lines += ch;
      }
    }
    if (run.link) {
      out += "<a href=\"" + escape_html(*run.link) + "\">" + lines + "</a>";
    } else {
      out += lines;
    }
  }
  return out;
}

bool is_credit_link(const std::vector<CreditRun>& runs, std::string_view address) {
  for (const CreditRun& run : runs) {
    // Matching is exact, so an address that differs only by a trailing slash is not a credit link.
    if (run.link && *run.link == address) return true;
  }
  return false;
}

void report_no_self_update(AppState& state) {
  state.status_message = std::string(updater::kNoSelfUpdateSentence);
  update_manager_summary(state);
}

}  // namespace app::settings
