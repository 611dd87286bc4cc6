// Installing and removing the live hooks in a Claude settings file whose
// "hooks" object holds many event keys of the user's, through the
// installer's own entry points (read, text edit, write, status). The time
// should grow with the file: compare 50,000 keys with 5,000, and a file whose
// keys stand unindented after a long first line with the same file indented.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "temp_folder.hpp"
#include "tracking/claude/hooks/installer.hpp"

namespace {

namespace fs = std::filesystem;
namespace hooks = tracking::claude::hooks;

// Settings with `events` event keys, one line each, each holding one
// command hook of the user's (50,000 of them make 3.7 MB, below the 4 MiB
// the program reads).
std::string settings_with_events(std::int64_t events) {
  std::string text = "{\n  \"model\": \"opus\",\n  \"hooks\": {";
  for (std::int64_t event = 0; event < events; ++event) {
    text += fmt::format(
        "{}\n    \"Event{:06}\": [{{\"hooks\": [{{\"type\": \"command\", "
        "\"command\": \"true\"}}]}}]",
        event == 0 ? "" : ",", event);
  }
  return text + "\n  }\n}\n";
}

// Settings whose first line holds a 2 MiB value and opens "hooks", then
// 20,000 event keys on lines of their own, indented by `indent` spaces
// (about 3.6 MB). Without indentation, nothing on the key lines tells the
// indentation step, and the text's own layout is looked for at every key.
std::string settings_after_a_long_first_line(std::int64_t indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::string text = "{\"notes\": \"" + std::string(std::size_t{2} << 20, 'n') + "\", \"hooks\": {";
  for (int event = 0; event < 20000; ++event) {
    text += fmt::format(
        "{}\n{}\"Event{:06}\": [{{\"hooks\": [{{\"type\": \"command\", \"command\": "
        "\"true\"}}]}}]",
        event == 0 ? "" : ",", pad, event);
  }
  return text + "\n}}\n";
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

hooks::HookInstallTarget target_at(const fs::path& path) {
  hooks::HookInstallTarget target;
  target.enabled = true;
  target.collector_url = "http://127.0.0.1:4600/hooks";
  target.settings_path = path;
  // Neither the machine's "claude" nor its managed settings.
  target.program_search_path = "/nonexistent-folder";
  target.managed_settings_dir = "/nonexistent-folder";
  return target;
}

// Times `operation` on the settings file, written back to `text` before
// each run; `done` tells whether the run did what it should.
template <class Operation, class Done>
void time_on_file(benchmark::State& state, const fs::path& path, const std::string& text,
                  Operation&& operation, Done&& done) {
  for (auto _ : state) {
    state.PauseTiming();
    write_text(path, text);
    state.ResumeTiming();
    if (!done(operation())) {
      state.SkipWithError("the edit failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Times installing into `text`, through the installer's read, edit and write.
void time_install(benchmark::State& state, const std::string& text) {
  const bench_support::TempFolder folder;
  const fs::path path = folder.path / "settings.json";
  const hooks::HookInstallTarget target = target_at(path);
  time_on_file(
      state, path, text, [&] { return hooks::install_user_hooks(target); },
      [](const auto& installed) { return installed.ok() && installed->installed; });
}

void BM_InstallIntoManyEvents(benchmark::State& state) {
  time_install(state, settings_with_events(state.range(0)));
}

void BM_UninstallFromManyEvents(benchmark::State& state) {
  const bench_support::TempFolder folder;
  const fs::path path = folder.path / "settings.json";
  const hooks::HookInstallTarget target = target_at(path);
  write_text(path, settings_with_events(state.range(0)));
  if (!hooks::install_user_hooks(target).ok()) {
    state.SkipWithError("the install failed");
    return;
  }
  time_on_file(
      state, path, read_text(path), [&] { return hooks::uninstall_user_hooks(target); },
      [](const auto& removed) { return removed.ok() && !removed->installed; });
}

// Compare the unindented keys (0) with the indented ones (2): the same work.
void BM_InstallAfterALongFirstLine(benchmark::State& state) {
  time_install(state, settings_after_a_long_first_line(state.range(0)));
}

BENCHMARK(BM_InstallIntoManyEvents)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UninstallFromManyEvents)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallAfterALongFirstLine)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
