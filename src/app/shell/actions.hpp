#pragma once

// Every action the application delegate answers, as one table: the id the
// code uses and the selector-style name that menus, controls, timers and
// traces print. Menu items, context-menu items and controls name an id; the
// delegate binds each id to the body that the part of the shell owning it
// registers. An id without a body does nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace app {

enum class ActionId : std::uint8_t {
  // Life cycle, windows, appearance.
  ApplicationDidFinishLaunching,
  ApplicationShouldHandleReopen,
  ApplicationShouldTerminateAfterLastWindowClosed,
  ApplicationWillTerminate,
  ApplicationDidBecomeActive,
  ActiveSpaceDidChange,
  YieldStrandedActivationDeferred,
  SystemThemeChanged,
  WindowWillClose,
  WindowDidResize,
  WindowDidEndLiveResize,
  Noop,
  // Menu and shell commands.
  RefreshNow,
  ToggleInteractableTrees,
  ToggleAlignTreesWithBottomOfWindow,
  ToggleHideTreesInScreenCapture,
  TreeScaleChanged,
  ArrangeDistanceChanged,
  ControlTextDidChange,
  // Frame tick.
  Tick,
  RefreshWateringParticleViews,
  // Placement, pointer tools, visibility.
  OrganizeVisibleTrees,
  PointerToolChanged,
  IncreaseVisibleTreeCount,
  DecreaseVisibleTreeCount,
  HideConversation,
  PinConversation,
  UnpinConversation,
  ShowAndPinConversation,
  UnhideConversation,
  // Dashboard, tutorial, conversation list.
  OpenDashboard,
  InstallClaudeHooks,
  UninstallClaudeHooks,
  ToggleTutorial,
  OpenDiscordInvite,
  LoadMoreConversations,
  // Settings.
  OpenPreferences,
  ToggleShowConversationStatusOnHover,
  ToggleShowProjectColumn,
  ToggleShowHoverPopupStatusLine,
  ToggleShowHoverPopupAgeHeightLine,
  ToggleShowHoverPopupStatsLine,
  AutoIncludeValueChanged,
  AutoIncludeUnitChanged,
  ApplyVisibilitySettings,
  ClaudeProjectsPollIntervalChanged,
  // Menu state, About, maintenance.
  ShowAboutPanel,
  ClearHiddenPinnedFlags,
  ClearLocalStorageState,
  MenuNeedsUpdate,
  MenuWillOpen,
  // Orchard of saved trees.
  OpenSavedOrchard,
  SaveToOrchard,
  SavedOrchardToggleTutorial,
  SavedOrchardBackgroundChanged,
  SavedOrchardScrolled,
  SavedOrchardRename,
  SavedOrchardSeasonLeafs,
  SavedOrchardSeasonFlowers,
  SavedOrchardSeasonOranges,
  SavedOrchardAllLeafs,
  SavedOrchardAllFlowers,
  SavedOrchardAllOranges,
  SavedOrchardReorderLeft,
  SavedOrchardReorderRight,
  SavedOrchardDelete,
  // Debug preview, report, click targets.
  ToggleDebugMode,
  DebugPreviewAddToolCall,
  DebugPreviewAddEditCall,
  DebugPreviewAddBlockedCall,
  DebugPreviewStateChanged,
  DebugPreviewTokenRateChanged,
  DebugPreviewCompact,
  DebugPreviewAddTree,
  DebugPreviewRemoveTree,
  DebugCopyFocusedReport,
  DebugClickTargetsToggled,
  SelectDebugPreview,
  // Snapshot export.
  ExportVisibleSnapshots,
  ExportSnapshot,
  // Debug tuning.
  DebugTuningSliderChanged,
  DebugTuningToggleChanged,
  DebugTuningResetControl,
  ToggleDebugTuningAccordion,
  ResetTuningDefaults,
  ReloadTuningFromFile,
  SaveTuningToFile,
  RestoreTuningFile,
  // The window system's own actions, answered by the Qt layer.
  PerformClose,
  Terminate,
  Cut,
  Copy,
  Paste,
  SelectAll,
};

inline constexpr std::size_t kDelegateMethodCount = 88;
inline constexpr std::size_t kActionCount = static_cast<std::size_t>(ActionId::SelectAll) + 1;

// "refreshNow:", "applicationShouldHandleReopen:hasVisibleWindows:", ...
std::string_view action_name(ActionId id);
// The id of a name; none for a name not in the table.
std::optional<ActionId> action_from_name(std::string_view name);
// Whether the delegate answers it (the last six are the window system's).
inline bool is_delegate_method(ActionId id) {
  return static_cast<std::size_t>(id) < kDelegateMethodCount;
}

}  // namespace app
