/*
 * Holds the dashboard's fixed words as `string_view` constants with static storage, so views and
 * tutorial runs can hold them without copying. Some also appear spelled out in the tutorial
 * paragraphs, which must be kept in step by hand.
 */
#pragma once

// The dashboard's own words, in one table. The two texts that name a key say
// Ctrl, the key this desktop's shortcuts use.

#include <array>
#include <string_view>

namespace app::dashboard::texts {

inline constexpr std::string_view kTitle = "Lumivale";
inline constexpr std::string_view kSettings = "Settings";
inline constexpr std::string_view kOrchard = "Orchard";
inline constexpr std::string_view kHideFromScreenshots = "Hide trees from screenshots (12s)";
inline constexpr std::string_view kInteractiveMode = "Interactive mode (Ctrl+I)";
inline constexpr std::string_view kDoubleClickTree = "Double-click tree";
inline constexpr std::string_view kWateringCan = "Watering Can";
inline constexpr std::string_view kHairDryer = "Hair Dryer";
// Ends in a single ellipsis character, not three dots.
inline constexpr std::string_view kHooksChecking = "Claude hooks: checking…";
inline constexpr std::string_view kConversations = "Conversations";
inline constexpr std::string_view kShowingPinnedPlusLast = "Showing Pinned trees, plus last";
// Has the same shape as the counter text that `counter_row` formats, "{} visible / {} max".
inline constexpr std::string_view kCounterPlaceholder = "3 visible / 12 max";
// The Unicode minus sign, not an ASCII hyphen; the tutorial's "+ −" paragraph uses the same
// character.
inline constexpr std::string_view kMinus = "\u2212";
inline constexpr std::string_view kPlus = "+";
inline constexpr std::string_view kDecreaseName = "Fewer trees on screen";
inline constexpr std::string_view kIncreaseName = "More trees on screen";
inline constexpr std::string_view kApply = "Apply";
inline constexpr std::string_view kLoadMore = "Load More";
inline constexpr std::string_view kHidden = "hidden";
inline constexpr std::string_view kOnScreen = "On screen";
inline constexpr std::string_view kClose = "Close";
inline constexpr std::string_view kReopenTutorial =
    "You can reopen via File \u2192 Show Tutorial (Ctrl+T)";
// Ends at "at" with no address. `tutorial_help_line` only offers this line when a community
// address exists.
inline constexpr std::string_view kHelpLine = "Enjoy! If you need help, contact me on Discord at";
// Five unit names, from smallest to largest.
inline constexpr std::array<std::string_view, 5> kUnitNames{"minutes", "hours", "days", "weeks",
                                                            "months"};

}  // namespace app::dashboard::texts
