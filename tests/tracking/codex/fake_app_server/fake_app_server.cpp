// A stand-in for `codex app-server`, driven by a scenario file that the
// environment variable LUMIVALE_FAKE_APP_SERVER_SCENARIO names:
//
//   {"log": "/tmp/x/wire.log",             every received line, byte for byte
//    "runs": [ {run}, {run}, ... ]}         one per start; the last repeats
//
//   run:    {"start": [action...],          before the first line is read
//            "methods": {"thread/list": [[action...], [action...]]},
//            "default": [action...]}        calls past the list repeat the last;
//                                           a method without entry: "default",
//                                           else {"result": {}}
//   action: {"result": V} | {"error": V} | {"neither": true}
//                                           a reply; "id": X replaces the id
//           {"endless_pages": [V...]}       a list page whose "nextCursor" is
//                                           new on every call
//           {"send": V}                     any value as one line
//           {"flood": N}                    N "turn/started" notifications, each
//                                           for a thread id of its own
//           {"raw": "text"}                 bytes as they stand
//           {"invalid_utf8": true}          a line that is not UTF-8
//           {"huge_line": N}                a line of N bytes
//           {"endless_line": true}          bytes without a line end, for ever
//           {"sleep_ms": N}
//           {"exit": CODE}
//           {"grandchild_ms": N, "pid_file": P}
//                                           a process in a session of its own
//                                           that holds stdout for N ms
//   An empty action list never answers.
//
// The number of starts so far is kept in "<log>.runs", the process id of
// each start in "<log>.pids".

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "base/json/json.hpp"
#include "platform/process.hpp"

namespace {

using base::json::OwnedValue;

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_out(std::string_view bytes) {
  if (!platform::write_all(STDOUT_FILENO, bytes).ok()) std::_Exit(0);
}

void write_line(const OwnedValue& value) {
  auto text = base::json::to_string(value, base::json::Style::Compact);
  if (!text.ok()) std::_Exit(3);
  write_out(*text + "\n");
}

std::size_t next_run_index(const std::string& log_path) {
  const std::string counter = log_path + ".runs";
  std::size_t runs = 0;
  {
    std::ifstream in(counter);
    in >> runs;
  }
  std::ofstream(counter, std::ios::trunc) << runs + 1;
  return runs;
}

const OwnedValue* pick(const OwnedValue::Array& list, std::size_t index) {
  if (list.empty()) return nullptr;
  return &list[std::min(index, list.size() - 1)];
}

void reply(const OwnedValue& action, const OwnedValue& id, std::string_view key) {
  OwnedValue::Object fields;
  if (const OwnedValue* odd = action.find("id")) {
    fields.emplace_back("id", *odd);
  } else {
    fields.emplace_back("id", id);
  }
  fields.emplace_back("jsonrpc", OwnedValue("2.0"));
  if (!key.empty()) fields.emplace_back(std::string(key), *action.find(key));
  write_line(OwnedValue(std::move(fields)));
}

void run_action(const OwnedValue& action, const OwnedValue& id, std::size_t call) {
  if (const OwnedValue* data = action.find("endless_pages")) {
    OwnedValue::Object page{{"data", *data},
                            {"nextCursor", OwnedValue("page-" + std::to_string(call + 1))}};
    return write_line(OwnedValue(OwnedValue::Object{
        {"id", id}, {"jsonrpc", OwnedValue("2.0")}, {"result", OwnedValue(std::move(page))}}));
  }
  if (action.find("result")) return reply(action, id, "result");
  if (action.find("error")) return reply(action, id, "error");
  if (action.find("neither")) return reply(action, id, "");
  if (const OwnedValue* value = action.find("send")) return write_line(*value);
  if (const OwnedValue* count = action.find("flood")) {
    std::string chunk;
    for (std::uint64_t i = 0; i < *count->as_u64(); ++i) {
      chunk += R"({"method":"turn/started","params":{"threadId":"flood-)" + std::to_string(i) +
               R"(","turn":{"id":"turn-)" + std::to_string(i) +
               R"(","items":[],"status":"inProgress"}}})"
               "\n";
      if (chunk.size() > 64 * 1024) write_out(std::exchange(chunk, {}));
    }
    return write_out(chunk);
  }
  if (const OwnedValue* raw = action.find("raw")) return write_out(*raw->as_string());
  if (action.find("invalid_utf8")) return write_out("{\"id\":1,\"note\":\"\xff\xfe\"}\n");
  if (const OwnedValue* size = action.find("huge_line")) {
    return write_out(std::string(*size->as_u64(), 'x') + "\n");
  }
  if (action.find("endless_line")) {
    const std::string chunk(64 * 1024, 'x');
    for (;;) write_out(chunk);
  }
  if (const OwnedValue* pause = action.find("sleep_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*pause->as_u64()));
    return;
  }
  if (const OwnedValue* code = action.find("exit")) std::_Exit(static_cast<int>(*code->as_u64()));
  if (const OwnedValue* hold = action.find("grandchild_ms")) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      std::ofstream(*action.find("pid_file")->as_string()) << ::getpid();
      std::this_thread::sleep_for(std::chrono::milliseconds(*hold->as_u64()));
      std::_Exit(0);
    }
    // Wait until the grandchild has written its id, so the test can find it.
    const std::string pid_file = *action.find("pid_file")->as_string();
    for (int tries = 0; tries < 500 && read_whole(pid_file).empty(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return;
  }
}

void run_actions(const OwnedValue* actions, const OwnedValue& id, std::size_t call = 0) {
  if (actions == nullptr || actions->as_array() == nullptr) return;
  for (const OwnedValue& action : *actions->as_array()) run_action(action, id, call);
}

}  // namespace

int main() {
  const char* scenario_path = std::getenv("LUMIVALE_FAKE_APP_SERVER_SCENARIO");
  if (scenario_path == nullptr) return 2;
  const std::string scenario_text = read_whole(scenario_path);
  base::json::Document document;
  auto root = document.parse(scenario_text);
  if (!root.ok()) return 2;
  const OwnedValue scenario = OwnedValue::from(*root);
  const std::string log_path = *scenario.find("log")->as_string();
  const OwnedValue* runs = scenario.find("runs");
  const OwnedValue empty_run{OwnedValue::Object{}};
  const OwnedValue* run = runs ? pick(*runs->as_array(), next_run_index(log_path)) : nullptr;
  if (run == nullptr) run = &empty_run;
  std::ofstream(log_path + ".pids", std::ios::app) << ::getpid() << '\n';

  run_actions(run->find("start"), OwnedValue());
  const OwnedValue* methods = run->find("methods");
  std::map<std::string, std::size_t> calls;
  std::ofstream log(log_path, std::ios::binary | std::ios::app);
  std::string line;
  while (std::getline(std::cin, line)) {
    log << line << '\n';
    log.flush();
    base::json::Document message_document;
    auto message = message_document.parse(line);
    if (!message.ok()) continue;
    const OwnedValue parsed = OwnedValue::from(*message);
    const OwnedValue* method = parsed.find("method");
    const OwnedValue* id = parsed.find("id");
    if (method == nullptr || method->as_string() == nullptr || id == nullptr) continue;
    const std::size_t call = calls[*method->as_string()]++;
    const OwnedValue* per_call = methods ? methods->find(*method->as_string()) : nullptr;
    if (per_call != nullptr && per_call->as_array() != nullptr) {
      run_actions(pick(*per_call->as_array(), call), *id, call);
    } else if (const OwnedValue* fallback = run->find("default")) {
      run_actions(fallback, *id, call);
    } else {
      write_line(OwnedValue(OwnedValue::Object{{"id", *id},
                                               {"jsonrpc", OwnedValue("2.0")},
                                               {"result", OwnedValue(OwnedValue::Object{})}}));
    }
  }
  return 0;
}
