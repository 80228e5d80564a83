// The game's server status protocol as pure functions: VarInts, packets, the handshake, the
// server address taken from a list entry, the incremental read of the status reply and the
// reading of the status text. No sockets here.
//
// Every length that comes from a server passes through `read_length`, which caps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace telvar::servers {

constexpr int32_t kStatusProtocolVersion = 765;
constexpr uint16_t kDefaultGamePort = 25565;

// VarInt bytes of the value taken as an unsigned 32-bit number (negative values take 5 bytes).
std::string write_varint(int32_t value);

// The VarInt at `pos`, which moves past it. Errors: "eksik varint verisi" (the data ends first),
// "varint boyutu cok buyuk" (a fifth byte with its high bit set and more data after it).
Result<int32_t> read_varint(std::string_view data, size_t& pos);
// A VarInt-length-prefixed text, decoded as UTF-8 with invalid sequences replaced. Errors: those
// of the length, and "eksik string verisi" (a negative length, or one past the end).
Result<std::string> read_varint_string(std::string_view data, size_t& pos);

// A packet: VarInt length of what follows, VarInt id, data.
std::string build_packet(int32_t id, std::string_view data);

// Where a list entry's `ip` points: the trimmed text split at ":", the first part as host, a
// second part of an optional "+" and digits up to 65535 as port (else 25565).
struct StatusAddress {
  std::string host;
  uint16_t port = kDefaultGamePort;
  std::string text() const;  // "host:port"
};
StatusAddress status_address(std::string_view ip);

// The handshake (protocol 765, host, port, next state status) and the status request (01 00).
std::string handshake_packet(const StatusAddress& address);
std::string status_request_packet();

// One parse of the reply bytes received so far, from their start.
enum class ReplyState {
  NeedMore,  // incomplete (or a packet that is not the status reply): read on
  Complete,  // `text` holds the status text
  Refused,   // a VarInt over five bytes, or a negative or too large length: the query fails
};
struct ReplyParse {
  ReplyState state = ReplyState::NeedMore;
  std::string text;
};
// `max_length`: the largest packet or text length accepted.
ReplyParse parse_status_reply(std::string_view buffer, uint32_t max_length);
// The most reply bytes worth holding for `max_length`: three VarInts of five bytes and the text.
size_t max_reply_buffer(uint32_t max_length);

// What a status text says: players "{online}/{max}" (signed 64-bit, anything else as 0) and the
// version name, when the text is JSON.
struct StatusReading {
  bool valid_json = false;
  std::string players;
  std::optional<std::string> version;
};
StatusReading read_status_text(std::string_view text);

}  // namespace telvar::servers
