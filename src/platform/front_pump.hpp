// One connection of the loopback front (loopback_front.hpp) and its byte
// pump: what it reads, checks, forwards and writes, and what it waits for
// next. The front's loop owns the connections, accepts them and keeps the
// bounds; it hands each event of a connection's sockets to the connection.
//
// A connection has two channels, one per party: the client's and the
// service's. Each channel holds its socket, the bytes waiting to be written
// to it, whether its peer has finished sending (`ended`, read side shut),
// whether our side has finished writing to it (`shut`, write side shut) and
// the events it is watched for. Bytes read from one channel's socket are
// written to the other's: client bytes as checked requests, service bytes as
// they are. One settle over both channels decides, after every event, what
// is passed on, what closes and what each socket is watched for:
//
//   client ended | service ended | what happens
//   no           | no            | both pumped
//   yes          | no            | service write side shut once its bytes are out
//   any          | yes           | service socket closed; client closed once its bytes are out
//   refused      | —             | refusal written, client write side shut, client drained to its end
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/loopback_front.hpp"

namespace quenvart::platform::front {

using Clock = std::chrono::steady_clock;

// Bytes waiting to be written to one socket.
struct Pending {
  std::string data;
  std::size_t offset = 0;
  std::size_t size() const { return data.size() - offset; }
  bool empty() const { return size() == 0; }
  void append(std::string_view s);
  void consume(std::size_t n);
};

struct Channel {
  int fd = -1;
  Pending out;               // to be written to fd
  bool ended = false;        // the peer has finished sending
  bool shut = false;         // our write side is shut
  bool connected = true;     // the service's socket has its connect done
  std::uint32_t events = 0;  // what fd is watched for
};

// What the pump needs of its front: the front's rules and bounds, its epoll
// set, and what it tells the front back.
struct PumpEnv {
  int epoll = -1;
  std::uint16_t port = 0;       // the front's port, for the rules
  std::uint16_t upstream_port = 0;
  std::string prefix;           // put before every forwarded target
  FrontRules rules;
  FrontLimits limits;
  std::atomic<std::uint64_t>* refused = nullptr;
  Clock::time_point now;        // the time of the current round
  bool freed_any = false;       // in this round, a connection ended, had its answer or was refused
};

// What an epoll event names: one channel of a connection by the
// connection's number (never reused, unlike descriptors).
inline std::uint64_t tag_of(std::uint64_t id, bool service) { return id << 1 | (service ? 1u : 0u); }

class Connection {
 public:
  std::uint64_t id = 0;
  Channel client;
  Channel service;
  int reserved = -1;          // the service's socket, until it is connected
  bool identifying = false;   // its peer's owner is being looked up
  bool forwarded_any = false;  // a request has gone to the service
  std::uint64_t requests = 0;  // how many have
  bool in_flight = false;      // a request has gone to the service and no answer byte has come since
  bool refusing = false;       // a refusal is being written; then close
  std::size_t discarded = 0;   // bytes read and dropped after a refusal
  std::string head;            // a request head being read
  std::uint64_t body_left = 0;
  Clock::time_point last_active;              // the last event on either side
  Clock::time_point refused_until;            // a refused client is closed then
  std::optional<Clock::time_point> head_due;  // the request head under way must have come by then
  // While a request body is under way: when it is too far behind (each byte
  // that comes moves this on by its share of the least rate, never further
  // than the body limit past now), and whether the service holds it up (it
  // takes nothing more: the client is not read, and the clock waits).
  std::optional<Clock::time_point> body_due;
  bool body_held = false;

  // Whether both sockets are closed (the front then forgets it).
  bool closed() const { return client.fd < 0; }

  // An event on one channel's socket: read, write, pass on, settle.
  void on_event(PumpEnv& env, bool service_side, std::uint32_t events);
  // Opens the service's side with the reserved socket (false when it cannot
  // be), then reads what the client has sent already.
  bool open_service(PumpEnv& env);
  void start(PumpEnv& env);
  // The connection hears nothing but `answer`, which it is given a short
  // time to read.
  void refuse_connection(PumpEnv& env, std::string answer);
  // A refused request: refused as the connection when it is the first,
  // else the connection ends (earlier answers cannot be put in order).
  void refuse_request(PumpEnv& env, std::string answer);
  // A body that did not come in time: its head is with the service, which
  // is left; refused as the connection when it is the connection's only
  // request and no byte of an answer has come, else the connection ends.
  void refuse_body(PumpEnv& env, std::string answer);
  // Writes what waits on both sockets.
  void pump(PumpEnv& env);
  void settle(PumpEnv& env);
  void close(PumpEnv& env);

  // When its time runs out, if it can: a refused one at the end of its
  // grace, one whose request head is under way when that head is due, one
  // whose body is under way (and not held up by the service) when that body
  // is due, an idle one (nothing with the service) at the idle limit.
  std::optional<Clock::time_point> deadline(const FrontLimits& limits) const;

 private:
  void read_client(PumpEnv& env);
  void read_service(PumpEnv& env);
  void feed(PumpEnv& env, const char* data, std::size_t n);
  void body_came(PumpEnv& env, std::size_t n);
  void drop_service(PumpEnv& env);
  void watch(PumpEnv& env, Channel& ch, bool service_side, std::uint32_t wanted);
};

}  // namespace quenvart::platform::front
