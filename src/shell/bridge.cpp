/*
 * Carries calls from the page to the command handlers, and replies and events back. A message goes
 * through handle_message(), parse_message() and route(), which picks the router or
 * handle_plugin(); the answer returns through a Resolver into the queue that drain() empties on
 * the main thread. post() is the way into that queue from other threads, and its mutex guards the
 * queue and the scheduling flag alone. The listener table has no lock and belongs to the main
 * thread. Since resolvers and worker tasks hold a reference to the Bridge, it must outlive them.
 */
#include "shell/bridge.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "platform/console.hpp"
#include "platform/runtime.hpp"

namespace quenvart::shell {

namespace fs = std::filesystem;

std::string too_large_text(std::size_t bytes) {
  return fmt::format("message too large: {} bytes, more than the {} MiB that a command call may carry", bytes,
                     kMaxMessageBytes >> 20);
}

// Failures come back in `error` with `ok` still false; `ok` is set as the last step, after the
// checks have passed. A ReadError from the parser is turned into such a text as well.
ParsedMessage parse_message(std::string_view text) {
  ParsedMessage m;
  if (text.size() > kMaxMessageBytes) {
    m.error = too_large_text(text.size());
    return m;
  }
  // The page's text is outside input: parse it with the nesting limit, so a
  // hostile document cannot exhaust the stack when it is copied or written.
  json doc;
  try {
    doc = record::parse_json(text);
  } catch (const record::ReadError& e) {
    m.error = fmt::format("{} ({})", kMalformedMessage, e.what());
    return m;
  }
  if (!doc.is_object()) {
    m.error = kMalformedMessage;
    return m;
  }
  // The name is checked before the arguments because the rejection of bad arguments quotes it.
  auto cmd = doc.find("cmd");
  if (cmd == doc.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    m.error = "malformed message: `cmd` must be a non-empty command name";
    return m;
  }
  // Stays an empty object when `args` is absent or null, so handlers can look up names without
  // testing the type first.
  json args = json::object();
  if (auto a = doc.find("args"); a != doc.end() && !a->is_null()) {
    if (!a->is_object()) {
      m.error = fmt::format("malformed message: the arguments of command {} must be an object",
                            cmd->get<std::string>());
      return m;
    }
    args = std::move(*a);
  }
  m.ok = true;
  m.cmd = cmd->get<std::string>();
  m.args = std::move(args);
  return m;
}

std::string reply_text(const Reply& reply) {
  std::string out;
  if (reply.ok) {
    out = "{\"ok\":true,\"value\":";
    // A ready text is spliced in unescaped, so it must already be valid JSON. A plain value is
    // serialized here, and an error text is written as a JSON string.
    if (reply.value_text) {
      out.reserve(out.size() + reply.value_text->size() + 1);
      out += *reply.value_text;
    } else {
      record::text::append_json(out, reply.value);
    }
  } else {
    out = "{\"ok\":false,\"error\":";
    record::text::append_string(out, reply.error);
  }
  out += '}';
  return out;
}

std::string reply_text(Reply&& reply) {
  // as_const selects the copying overload; without it the call would pick a fitting overload by
  // value category alone and be easy to turn into endless recursion.
  if (!reply.ok || !reply.value_text) return reply_text(std::as_const(reply));
  // The envelope goes around the text in its own room (a text handler's
  // reply keeps some to spare), without a second text of the same length.
  static constexpr std::string_view kHead = "{\"ok\":true,\"value\":";
  std::string out = std::move(*reply.value_text);
  // Room for head, text and closing brace is taken before the insert, so the string grows at most
  // once: 19 + n + 1 characters for a text of n.
  out.reserve(kHead.size() + out.size() + 1);
  out.insert(0, kHead);
  out += '}';
  return out;
}

std::string origin_of(const std::string& url) {
  auto sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  std::string origin = url.substr(0, end);
  std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
  // A URL with credentials ("scheme://user@host") is never our origin.
  if (origin.find('@') != std::string::npos) return {};
  return origin;
}

bool is_web_url(const std::string& url) {
  std::string o = origin_of(url);
  return (o.rfind("http://", 0) == 0 || o.rfind("https://", 0) == 0) && o.size() > 8;
}

// The character is taken as unsigned because isalnum is undefined for negative values, which bytes
// of UTF-8 text can be.
bool valid_event_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::string invalid_event_text(const std::string& name) {
  return fmt::format("invalid event name `{}`: use letters, digits, '-', '/', ':' and '_'", name);
}

std::string not_available_text(const std::string& key) {
  return fmt::format("{} is not available in this application", key);
}

DialogOptions read_dialog_options(const CommandCall& call) {
  json options = call.arg<json>("options");
  if (!options.is_object())
    throw ArgumentError(fmt::format("invalid args `options` for command `{}`: invalid type: {}, expected an object",
                                    call.command(), options.type_name()));
  // Absent and null both read as nullopt; a value of another type is an error rather than false.
  auto flag = [&](const char* name) -> std::optional<bool> {
    auto it = options.find(name);
    if (it == options.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean())
      throw ArgumentError(fmt::format("invalid args `options` for command `{}`: `{}` must be a boolean",
                                      call.command(), name));
    return it->get<bool>();
  };
  // An empty optional differs from true, so leaving `directory` out is refused too. For `multiple`
  // below, an empty optional does not equal true, so leaving it out is accepted.
  if (flag("directory") != true)
    throw CommandError(fmt::format("{} picks folders only here: options.directory must be true", call.command()));
  if (flag("multiple") == true)
    throw CommandError(fmt::format("{} picks one folder only here: options.multiple must be false", call.command()));
  DialogOptions o;
  for (const char* name : {"title", "defaultPath"}) {
    auto it = options.find(name);
    if (it == options.end() || it->is_null()) continue;
    if (!it->is_string())
      throw ArgumentError(fmt::format("invalid args `options` for command `{}`: `{}` must be a string",
                                      call.command(), name));
    // Compared as std::string, since == on two char pointers would compare addresses.
    if (std::string(name) == "title")
      o.title = it->get<std::string>();
    else
      o.default_path = it->get<std::string>();
  }
  return o;
}

fs::path unique_download_path(const fs::path& dir, const std::string& suggested) {
  // Only the last component of the suggestion counts, so it cannot lead out of `dir`: "../x/b.txt"
  // becomes "b.txt".
  fs::path name = fs::path(suggested).filename();
  std::string n = name.string();
  if (n.empty() || n == "." || n == "..") n = "download";
  fs::path candidate = dir / n;
  // The counter goes before the last extension: a taken "a.tar.gz" becomes "a.tar (1).gz".
  fs::path stem = fs::path(n).stem(), ext = fs::path(n).extension();
  for (int i = 1; fs::exists(candidate) && i < 10000; ++i)
    candidate = dir / (stem.string() + " (" + std::to_string(i) + ")" + ext.string());
  return candidate;
}

// ---- the bridge ----

Bridge::Bridge(BridgeHost& host, const Authority& authority, std::unique_ptr<Router> router, SharedState state,
               BridgeOptions options)
    : host_(host),
      authority_(authority),
      router_(std::move(router)),
      state_(std::move(state)),
      options_(std::move(options)),
      app_(*this) {}

void Bridge::post(QueueItem item) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
    // Only the post that finds no drain pending asks for one; a burst of posts leads to a single
    // request.
    if (!drain_scheduled_) drain_scheduled_ = schedule = true;
  }
  // Called after the lock is released, because drain() takes the same mutex.
  if (schedule) host_.schedule_drain();
}

void Bridge::drain() {
  std::deque<QueueItem> items;
  {
    std::lock_guard lock(mutex_);
    // The queue is taken and the flag cleared under one lock. An item posted after that, even by a
    // task running below, finds the flag down and schedules its own drain, so none is stranded.
    items.swap(queue_);
    drain_scheduled_ = false;
  }
  // The events that follow one another in the queue reach the page in one
  // script: a run's progress comes in bursts, and one hand-off for a burst
  // lets the page take it in one go. Each callback still gets its own call,
  // in order, and a throwing one does not keep the next from running.
  std::string script;
  std::size_t calls = 0;
  // Sends the collected callbacks. It runs before a reply or a task so that events queued earlier
  // reach the page first.
  auto hand_over = [&] {
    if (script.empty()) return;
    host_.evaluate_script(script);
    script.clear();
    calls = 0;
  };
  bool ready = false;
  for (auto it = items.begin(); it != items.end(); ++it) {
    auto& item = *it;
    if (auto* r = std::get_if<ReplyItem>(&item)) {
      hand_over();
      // The host is asked at the first reply, and a yes holds for the rest of this drain.
      if (!ready && !(ready = host_.ready_to_reply())) {
        // The host calls for the next drain once it can reply; what is left
        // goes back to the front of the queue, in order.
        std::lock_guard lock(mutex_);
        // Items posted meanwhile stay behind the returned ones. With event A, reply R, event B
        // queued and the host not ready, A has been sent, and R and B wait at the front.
        queue_.insert(queue_.begin(), std::make_move_iterator(it), std::make_move_iterator(items.end()));
        return;
      }
      r->pending->sink(std::move(r->text));
      continue;
    }
    if (auto* t = std::get_if<TaskItem>(&item)) {
      hand_over();
      try {
        t->run();
      } catch (const std::exception& e) {
        platform::console::eprint("main-loop task failed: {}\n", e.what());
      }
      continue;
    }
    const auto& e = std::get<EventItem>(item);
    // Listeners are matched at delivery, not at emit(): one that is registered while an event
    // still waits in the queue receives it.
    for (const auto& [id, l] : listeners_) {
      if (l.event != e.event) continue;
      json message = {{"event", e.event}, {"id", id}, {"payload", e.payload}};
      script += "try{window.__quenvartCallback&&window.__quenvartCallback(";
      script += std::to_string(l.handler);
      script += ", ";
      // Non-ASCII characters are written as escapes, and invalid UTF-8 is replaced instead of
      // making dump() throw, so one bad payload does not break the script.
      script += message.dump(-1, ' ', true, json::error_handler_t::replace);
      script += ")}catch(e){console.error(e)}\n";
      // Counts callbacks, not events, since one event may have several listeners: 150 callbacks go
      // out as 64, 64 and 22.
      if (++calls >= kEventsPerScript) hand_over();
    }
  }
  hand_over();
}

void Bridge::emit(const std::string& event, const json& payload) { post(EventItem{event, payload}); }

// The id counter is not reset, so a late unlisten from the old document cannot remove a listener
// of the new one.
void Bridge::drop_listeners() { listeners_.clear(); }

void Bridge::Answer::send(Reply reply) {
  // The atomic exchange lets one caller through when answers race on several threads; later ones
  // are dropped.
  if (pending->answered.exchange(true)) return;
  bridge.post(ReplyItem{pending, reply_text(std::move(reply))});
}

// After an answer this send() does nothing. Exceptions are swallowed because one leaving a
// destructor would end the program.
Bridge::Answer::~Answer() {
  try {
    send(reject(kUnanswered));
  } catch (...) {
  }
}

Resolver Bridge::resolver(ReplySink sink) {
  auto pending = std::make_shared<Pending>();
  pending->sink = std::move(sink);
  // Copies of the resolver share one Answer, so its destructor, and with it the fallback reply,
  // runs when the last copy goes.
  auto answer = std::make_shared<Answer>(*this, std::move(pending));
  return [answer](Reply reply) { answer->send(std::move(reply)); };
}

void Bridge::handle_message(const PageMessage& message, ReplySink reply) {
  Resolver resolve = resolver(std::move(reply));
  try {
    // Only the page of our own origin in the main frame may call: no frame
    // but the main one holds a document of its own (the window refuses
    // srcdoc, blob: and every other document in a frame), and the main
    // frame must be ours when the message arrives.
    if (options_.origin.empty() || origin_of(host_.current_uri()) != options_.origin) {
      resolve(reject("messages are taken only from the application's own page"));
      return;
    }
    if (!message.is_string) {
      resolve(reject(kMalformedMessage));
      return;
    }
    // A cheap bound before the text is fetched. parse_message() checks the real byte count again:
    // 40 Mi units of three-byte characters pass here and fail there at 120 MiB.
    if (message.utf16_length > static_cast<double>(kMaxMessageBytes)) {
      resolve(reject(too_large_text(static_cast<std::size_t>(message.utf16_length))));
      return;
    }
    MessageText text = message.text ? message.text() : MessageText();
    if (text.bytes.size() <= kReadOnMainLoopBytes) {
      route(parse_message(text.bytes), resolve);
      return;
    }
    // A large message is read on a worker, from the page's own buffer;
    // routing comes back to the main loop, where the synchronous commands run.
    platform::TaskRuntime::get().spawn([this, text = std::move(text), resolve] {
      // Held by pointer so that copies of the task share one message, and so that the const lambda
      // below can still move it out.
      auto parsed = std::make_shared<ParsedMessage>(parse_message(text.bytes));
      post(TaskItem{[this, parsed, resolve] { route(std::move(*parsed), resolve); }});
    });
  } catch (const std::exception& e) {
    // Never let a fault in one call take the window down; the call is still
    // answered.
    platform::console::eprint("command call failed in the shell: {}\n", e.what());
    resolve(reject(e.what()));
  } catch (...) {
    resolve(reject("command call failed in the shell"));
  }
}

void Bridge::route(ParsedMessage parsed, const Resolver& resolve) {
  if (!parsed.ok) {
    resolve(reject(parsed.error));
    return;
  }
  try {
    if (parsed.cmd.rfind("plugin:", 0) == 0) {
      handle_plugin(parsed.cmd, std::move(parsed.args), resolve);
      return;
    }
    // A false result means that no handler has the name; the rejection is then sent here.
    if (!router_->dispatch(app_, parsed.cmd, std::move(parsed.args), resolve))
      resolve(reject(Router::not_found_text(parsed.cmd)));
  } catch (const std::exception& e) {
    resolve(reject(e.what()));
  }
}

// A branch that serves its command returns; what falls through ends in the not-available reply.
// Errors thrown by argument reading become rejections.
void Bridge::handle_plugin(const std::string& key, json args, const Resolver& resolve) {
  CommandCall call(key, std::move(args), app_, state_);
  try {
    // Handled before the capability check, so it needs no grant. The event is queued ahead of the
    // reply and reaches the page first.
    if (options_.automation && key == "plugin:automation|emit") {
      app_.emit(call.arg<std::string>("event"), call.arg<json>("payload"));
      resolve(ok(nullptr));
      return;
    }
    // The call counts as local because handle_message() has already turned other origins away.
    if (auto refusal = authority_.check_command(key, "main", true)) {
      resolve(reject(*refusal));
      return;
    }
    if (key == "plugin:event|listen") {
      std::string event = call.arg<std::string>("event");
      auto handler = call.arg<std::uint64_t>("handler");
      if (!valid_event_name(event)) throw CommandError(invalid_event_text(event));
      std::uint64_t id = next_listener_id_++;
      listeners_[id] = Listener{event, handler};
      resolve(ok(id));
      return;
    }
    if (key == "plugin:event|unlisten") {
      std::string event = call.arg<std::string>("event");
      auto id = call.arg<std::uint64_t>("eventId");
      auto it = listeners_.find(id);
      // Id and event name must both match. A mismatch or a repeated call changes nothing and is
      // still answered with null.
      if (it != listeners_.end() && it->second.event == event) listeners_.erase(it);
      resolve(ok(nullptr));
      return;
    }
    if (key == "plugin:dialog|open") {
      DialogOptions o = read_dialog_options(call);
      // The callback keeps the resolver alive while the picker is open; if it is destroyed
      // uncalled, the call is answered with kUnanswered.
      host_.pick_folder(o, [resolve](std::optional<std::string> folder) {
        resolve(ok(folder ? json(*folder) : json(nullptr)));
      });
      return;
    }
    if (key.rfind("plugin:fs|", 0) == 0) {
      for (const char* name : {"path", "fromPath", "toPath", "oldPath", "newPath"}) {
        const json& a = call.args();
        // contains() must come first: operator[] on a const object requires that the key exists.
        if (!a.is_object() || !a.contains(name) || !a[name].is_string()) continue;
        std::string p = a[name].get<std::string>();
        if (!authority_.fs_path_allowed(p, default_path_variables())) throw CommandError("forbidden path: " + p);
      }
    }
    if (key == "plugin:opener|open_url") {
      std::string url = call.arg<std::string>("url");
      if (!authority_.opener_url_allowed(url)) throw CommandError("Not allowed to open url " + url);
    }
    resolve(reject(not_available_text(key)));
  } catch (const std::exception& e) {
    resolve(reject(e.what()));
  }
}

}  // namespace quenvart::shell
