/*
 * Builds the bytes sent to a game server and decodes what comes back. A query turns a list entry
 * into a `StatusAddress`, sends `handshake_packet` and then `status_request_packet`, and hands the
 * whole buffer to `parse_status_reply` after each read until the state is no longer `NeedMore`.
 * `read_status_text` then reads the completed text. `take_varint` sits under both `read_varint`,
 * which adds error texts, and `read_length`, which adds the cap. No state is kept between calls.
 */
#include "servers/status_protocol.h"

#include <limits>
#include <vector>

#include "util/json.h"
#include "util/text.h"

namespace telvar::servers {
namespace {

// The two failures stay apart because a reply parse reads on after `Incomplete` but gives up on
// `TooLong`.
enum class VarIntRead { Ok, Incomplete, TooLong };

// The one VarInt reader: up to five bytes, low group first; a fifth byte with its high bit set
// is too long once a sixth byte is there to prove it.
VarIntRead take_varint(std::string_view data, size_t& pos, int32_t& out) {
  uint32_t value = 0;
  // Works on a copy, so `pos` and `out` change only when a whole VarInt was read.
  size_t p = pos;
  for (int n = 0; n < 5; ++n) {
    if (p >= data.size()) return VarIntRead::Incomplete;
    auto byte = static_cast<uint8_t>(data[p++]);
    if (n < 4) {
      // Each byte adds seven bits: AC 02 gives 44, then 2 << 7 = 256, together 300.
      value |= static_cast<uint32_t>(byte & 0x7F) << (7 * n);
      if (!(byte & 0x80)) {
        pos = p;
        out = static_cast<int32_t>(value);
        return VarIntRead::Ok;
      }
    } else {
      if (byte & 0x80) return p < data.size() ? VarIntRead::TooLong : VarIntRead::Incomplete;
      // Four bytes have filled 28 bits, so only the low four bits of this one fit; the shift drops
      // the rest. FF FF FF FF 0F reads as -1.
      value |= static_cast<uint32_t>(byte) << 28;
      pos = p;
      out = static_cast<int32_t>(value);
      return VarIntRead::Ok;
    }
  }
  return VarIntRead::Incomplete;  // not reached
}

enum class LengthRead { Ok, Incomplete, Refused };

// A length from the wire: a VarInt of at most five bytes, not negative, not above `cap`.
LengthRead read_length(std::string_view data, size_t& pos, uint32_t cap, uint32_t& out) {
  int32_t v = 0;
  switch (take_varint(data, pos, v)) {
    case VarIntRead::Incomplete: return LengthRead::Incomplete;
    case VarIntRead::TooLong: return LengthRead::Refused;
    case VarIntRead::Ok: break;
  }
  // The sign is tested before the cast, since -1 would turn into 4294967295 and pass a cap that
  // large.
  if (v < 0 || static_cast<uint32_t>(v) > cap) return LengthRead::Refused;
  out = static_cast<uint32_t>(v);
  return LengthRead::Ok;
}

// A port: an optional "+", then one or more digits, at most 65535.
std::optional<uint16_t> parse_port(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so `v` never exceeds 655359 before the test and a long run of
    // digits cannot overflow it.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

// A JSON integer within the signed 64-bit range, else 0.
int64_t integer_or_zero(const Json* v) {
  if (!v) return 0;
  // Unsigned values are left to the next branch, which needs a range test: 9223372036854775808
  // does not fit and gives 0.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
  }
  return 0;
}

}  // namespace

std::string write_varint(int32_t value) {
  // Unsigned, so the shift brings in zeros and the loop also works for negative values. 300 is
  // written as AC 02.
  auto v = static_cast<uint32_t>(value);
  std::string out;
  while (v > 0x7F) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

Result<int32_t> read_varint(std::string_view data, size_t& pos) {
  int32_t v = 0;
  switch (take_varint(data, pos, v)) {
    case VarIntRead::Ok: return v;
    case VarIntRead::Incomplete: return fail("eksik varint verisi");
    case VarIntRead::TooLong: return fail("varint boyutu cok buyuk");
  }
  return fail("eksik varint verisi");
}

Result<std::string> read_varint_string(std::string_view data, size_t& pos) {
  TRY(int32_t len, read_varint(data, pos));
  // A successful `read_varint` leaves `pos` within the data, so the subtraction cannot wrap. On
  // this failure `pos` already stands past the length.
  if (len < 0 || static_cast<size_t>(len) > data.size() - pos) return fail("eksik string verisi");
  std::string text = utf8_lossy(data.substr(pos, static_cast<size_t>(len)));
  pos += static_cast<size_t>(len);
  return text;
}

std::string build_packet(int32_t id, std::string_view data) {
  std::string body = write_varint(id);
  body.append(data);
  // The length counts the id and the data but not itself.
  return write_varint(static_cast<int32_t>(body.size())) + body;
}

std::string StatusAddress::text() const { return host + ":" + std::to_string(port); }

StatusAddress status_address(std::string_view ip) {
  std::vector<std::string> parts = split(trim_unicode(ip), ':');
  StatusAddress a;
  a.host = parts.empty() ? std::string() : parts[0];
  // Parts after the second are ignored, and a port that does not parse leaves the default:
  // "host:99999" gives port 25565.
  if (parts.size() > 1) {
    if (auto port = parse_port(parts[1])) a.port = *port;
  }
  return a;
}

std::string handshake_packet(const StatusAddress& address) {
  std::string data = write_varint(kStatusProtocolVersion);
  data += write_varint(static_cast<int32_t>(address.host.size()));
  data += address.host;
  // The port goes high byte first: 25565 is sent as 63 DD.
  data += static_cast<char>(address.port >> 8);
  data += static_cast<char>(address.port & 0xFF);
  data += write_varint(1);
  return build_packet(0, data);
}

std::string status_request_packet() { return build_packet(0, {}); }

size_t max_reply_buffer(uint32_t max_length) { return static_cast<size_t>(max_length) + 15; }

// Starts over from the first byte on each call, so the caller must keep all bytes received. `r`
// begins as `NeedMore`, which is what the bare returns answer.
ReplyParse parse_status_reply(std::string_view buffer, uint32_t max_length) {
  ReplyParse r;
  size_t pos = 0;
  uint32_t packet_length = 0, text_length = 0;
  // The packet length is only checked: the text counts as soon as its last byte is in.
  switch (read_length(buffer, pos, max_length, packet_length)) {
    case LengthRead::Incomplete: return r;
    case LengthRead::Refused: r.state = ReplyState::Refused; return r;
    case LengthRead::Ok: break;
  }
  int32_t id = 0;
  switch (take_varint(buffer, pos, id)) {
    case VarIntRead::Incomplete: return r;
    case VarIntRead::TooLong: r.state = ReplyState::Refused; return r;
    case VarIntRead::Ok: break;
  }
  // Later bytes cannot change the id, so this stays `NeedMore` until the caller's size cap or
  // deadline ends the query.
  if (id != 0) return r;
  switch (read_length(buffer, pos, max_length, text_length)) {
    case LengthRead::Incomplete: return r;
    case LengthRead::Refused: r.state = ReplyState::Refused; return r;
    case LengthRead::Ok: break;
  }
  // Compared with the bytes left after the three VarInts; anything after the text is ignored.
  if (text_length > buffer.size() - pos) return r;
  r.state = ReplyState::Complete;
  r.text = utf8_lossy(buffer.substr(pos, text_length));
  return r;
}

StatusReading read_status_text(std::string_view text) {
  StatusReading r;
  auto parsed = parse_json(text);
  if (!parsed) return r;
  r.valid_json = true;
  const Json& doc = *parsed;
  const Json* players = doc.is_object() ? json_object(doc, "players") : nullptr;
  // Missing counts read as 0, so JSON without `players` still gives "0/0"; `players` stays empty
  // only when the text is not JSON.
  int64_t online = players ? integer_or_zero(json_member(*players, "online")) : 0;
  int64_t max = players ? integer_or_zero(json_member(*players, "max")) : 0;
  r.players = std::to_string(online) + "/" + std::to_string(max);
  const Json* version = doc.is_object() ? json_object(doc, "version") : nullptr;
  if (version) r.version = json_text(*version, "name");
  return r;
}

}  // namespace telvar::servers
