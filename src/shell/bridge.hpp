// The command-call bridge between the page and the back end, without a
// window: reading the page's messages, the capability check, the plugins,
// the page's event listeners, one reply per call and the FIFO that carries
// replies and events to the page in order. The window that shows the page
// (the GTK/WebKit shell) is its BridgeHost.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app.hpp"
#include "record/record.hpp"
#include "router.hpp"
#include "shell/capability.hpp"

namespace quenvart::shell {

inline constexpr const char* kMalformedMessage =
    "malformed message: expected the JSON text of {\"cmd\": <command name>, \"args\": <object>}";

// The largest message the page may post. The largest calls of the front end
// (scraped data of a run, an imported project) stay far below it; anything
// beyond is refused unread.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
// Messages larger than this are read on a worker thread, so that reading them
// never holds up the window.
inline constexpr std::size_t kReadOnMainLoopBytes = 64u << 10;

// The rejection of a message of `bytes` bytes beyond kMaxMessageBytes.
std::string too_large_text(std::size_t bytes);

struct ParsedMessage {
  bool ok = false;
  std::string cmd;
  json args;          // always an object when ok
  std::string error;  // the rejection text otherwise
};

// Reads `JSON.stringify({cmd, args})`. `args` may be absent or null (no
// arguments); anything else that is not an object is malformed, and so is a
// number that does not fit a double. Time and memory are linear in the
// message's size; a message beyond kMaxMessageBytes is refused unread.
ParsedMessage parse_message(std::string_view text);

// {"ok":true,"value":…} or {"ok":false,"error":"…"}
std::string reply_text(const Reply& reply);
// The same, taking over the value's text (a long reply is not copied).
std::string reply_text(Reply&& reply);
inline Reply ok(json value) { return Reply{true, std::move(value), {}}; }
inline Reply reject(std::string error) { return Reply{false, nullptr, std::move(error)}; }

// "scheme://host[:port]" of a URL, lower-cased; empty when it has none.
std::string origin_of(const std::string& url);
bool is_web_url(const std::string& url);  // http: or https:

// Event names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(const std::string& name);
std::string invalid_event_text(const std::string& name);

std::string not_available_text(const std::string& key);

struct DialogOptions {
  std::string title;
  std::optional<std::string> default_path;
};
// The options of "plugin:dialog|open"; only the folder picker is built, so
// anything else is refused with a clear text (CommandError).
DialogOptions read_dialog_options(const CommandCall& call);

// A free file name for a download in `dir` ("name.ext", then "name (1).ext", ...).
std::filesystem::path unique_download_path(const std::filesystem::path& dir, const std::string& suggested);

// What the bridge needs of the window that shows the page. Every member but
// schedule_drain is called on the main thread only.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // The address of the document in the main frame; empty when there is none.
  virtual std::string current_uri() const = 0;
  // Runs a script in the page.
  virtual void evaluate_script(const std::string& script) = 0;
  // Shows the folder picker; `done` receives the chosen folder, or none when
  // the picker was cancelled.
  virtual void pick_folder(const DialogOptions& options, std::function<void(std::optional<std::string>)> done) = 0;
  // Asks for Bridge::drain() to be called soon on the main thread. Called
  // from any thread.
  virtual void schedule_drain() = 0;
  // Whether a reply can be handed to the page now. When it cannot, the host
  // gets ready and calls schedule_drain() once it is; the replies and events
  // queued meanwhile wait in order.
  virtual bool ready_to_reply() { return true; }
};

// Receives the JSON text of a call's reply, once, on the main thread; the
// sink may keep the text (a long one is handed on, not copied).
using ReplySink = std::function<void(std::string reply_text)>;

// The UTF-8 text of a message and what keeps it alive: the shell hands over
// the page's own buffer, which a worker may read and let go.
struct MessageText {
  MessageText() = default;
  MessageText(std::string text)  // NOLINT: a text the bridge keeps itself
      : owner(std::make_shared<const std::string>(std::move(text))),
        bytes(*std::static_pointer_cast<const std::string>(owner)) {}
  MessageText(std::string_view text, std::shared_ptr<const void> keep) : owner(std::move(keep)), bytes(text) {}
  std::shared_ptr<const void> owner;
  std::string_view bytes;
};

// One message as the page posted it; its text is copied out of the page
// only when the checks before allow it.
struct PageMessage {
  bool is_string = false;
  // The text's length in UTF-16 units (a text beyond kMaxMessageBytes of
  // them is beyond it in UTF-8 as well).
  double utf16_length = 0;
  std::function<MessageText()> text;
};

// At most this many event callbacks go to the page in one script.
inline constexpr std::size_t kEventsPerScript = 64;

// The rejection of a call that ended without answering.
inline constexpr const char* kUnanswered = "the command ended without an answer";

struct BridgeOptions {
  // The origin of the page that may call ("quenvart://localhost").
  std::string origin;
  // Test-only: "plugin:automation|emit" makes the back end emit an event.
  bool automation = false;
};

class Bridge {
 public:
  Bridge(BridgeHost& host, const Authority& authority, std::unique_ptr<Router> router, SharedState state,
         BridgeOptions options);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // One message posted by the page (main thread). The reply goes to `reply`
  // exactly once, through the FIFO, however the call ends: the first answer
  // wins, and a call whose handler drops its resolver unanswered is answered
  // with kUnanswered. Messages larger than kReadOnMainLoopBytes are read on
  // a worker and routed back on the main thread.
  void handle_message(const PageMessage& message, ReplySink reply);

  // Queues an event for the page's listeners of that name. Any thread.
  void emit(const std::string& event, const json& payload);

  // Delivers what the FIFO holds, replies and events in the order they were
  // queued (main thread). Events queued one after another reach the page in
  // one script (at most kEventsPerScript callbacks). When the host is not
  // ready to reply, delivery stops at the first reply and the rest waits for
  // the next drain.
  void drain();

  // The document was replaced or its process ended: its listeners are gone.
  void drop_listeners();
  std::size_t listener_count() const { return listeners_.size(); }

  // The handle the command handlers receive: events go through emit().
  AppHandle& app() { return app_; }

 private:
  struct Pending {
    ReplySink sink;
    std::atomic<bool> answered{false};
  };
  // The one answer of a call; answers kUnanswered when dropped unanswered.
  struct Answer {
    Answer(Bridge& b, std::shared_ptr<Pending> p) : bridge(b), pending(std::move(p)) {}
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer();
    void send(Reply reply);
    Bridge& bridge;
    std::shared_ptr<Pending> pending;
  };
  struct ReplyItem {
    std::shared_ptr<Pending> pending;
    std::string text;
  };
  struct EventItem {
    std::string event;
    json payload;
  };
  // Work for the main thread (routing a message read elsewhere).
  struct TaskItem {
    std::function<void()> run;
  };
  using QueueItem = std::variant<ReplyItem, EventItem, TaskItem>;
  struct Listener {
    std::string event;
    std::uint64_t handler = 0;  // the page's callback id
  };
  class Handle : public AppHandle {
   public:
    explicit Handle(Bridge& bridge) : bridge_(bridge) {}
    void emit(const std::string& event, const json& payload) override { bridge_.emit(event, payload); }

   private:
    Bridge& bridge_;
  };

  void post(QueueItem item);
  Resolver resolver(ReplySink sink);
  void route(ParsedMessage parsed, const Resolver& resolve);
  void handle_plugin(const std::string& key, json args, const Resolver& resolve);

  BridgeHost& host_;
  const Authority& authority_;
  std::unique_ptr<Router> router_;
  SharedState state_;
  BridgeOptions options_;
  Handle app_;

  std::map<std::uint64_t, Listener> listeners_;  // main thread only
  std::uint64_t next_listener_id_ = 1;

  std::mutex mutex_;
  std::deque<QueueItem> queue_;
  bool drain_scheduled_ = false;
};

}  // namespace quenvart::shell
