/*
 * Speaks the gdb remote serial protocol over a loopback TCP socket and turns gdb's packets into
 * register, memory, breakpoint and run calls on the emulator. GdbServer::serve hands one
 * connection at a time to a Session, which alternates between read_packet and handle until a
 * command ends the session or the connection closes. The chip stands still while packets are
 * handled: virtual time advances inside resume, in short slices between which the socket is
 * polled. register_table and target_xml describe the same registers under the same numbers, so a
 * change to one needs the matching change in the other.
 */
#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace emu {

namespace {

constexpr std::size_t kPacketSize = 4096;
// Virtual time run between two looks for a Ctrl-C from gdb.
constexpr Time kSlice = 1'000'000;  // 1 ms
// Signal numbers in the protocol's numbering; a stop reply carries them as two hex digits, so 11
// goes out as 0b.
constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;

// gdb's numbering for an M-profile core with the FPU: r0-r15, xpsr at 25,
// d0-d15 from 26, fpscr after them, then the system registers (msp, psp,
// primask, basepri, faultmask, control). 'g' sends them in this order.
struct RegDef {
  // The number in gdb's 'p' and 'P' packets. It jumps from 15 to 25, so it is no index into the
  // table; find searches for it.
  int number;
  // Unicorn's register id, which the emulator's register calls take.
  int uc;
  // 4 or 8; 8 selects the 64-bit register calls. On the wire a register takes two hex digits per
  // byte.
  unsigned bytes;
};

// The order of the entries is the layout of 'g' and 'G': 17 words, 16 doubles and 7 words make 68
// + 128 + 28 = 224 bytes, or 448 hex digits. The loops rely on Unicorn numbering R0-R12 and D0-D15
// consecutively.
std::vector<RegDef> register_table() {
  std::vector<RegDef> t;
  for (int i = 0; i < 13; ++i) t.push_back({i, UC_ARM_REG_R0 + i, 4});
  t.push_back({13, UC_ARM_REG_SP, 4});
  t.push_back({14, UC_ARM_REG_LR, 4});
  t.push_back({15, UC_ARM_REG_PC, 4});
  t.push_back({25, UC_ARM_REG_XPSR, 4});
  for (int i = 0; i < 16; ++i) t.push_back({26 + i, UC_ARM_REG_D0 + i, 8});
  t.push_back({42, UC_ARM_REG_FPSCR, 4});
  int n = 43;
  // The order of this list hands out the numbers 43 (msp) to 48 (control), which target_xml
  // repeats as literals.
  for (const int uc : {UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK,
                       UC_ARM_REG_CONTROL}) {
    t.push_back({n++, uc, 4});
  }
  return t;
}

// CONTROL as the image sees it: Unicorn's core keeps a bit 3 (ARMv8-M's
// SFPA) set together with FPCA, which an M4 does not have.
constexpr std::uint32_t kControlBits = 7, kFpca = 4, kSfpa = 8;

// The description gdb fetches through qXfer. Without it gdb would assume a default register set,
// and the FPU and system registers in a 'g' reply would not match what it expects.
std::string target_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>arm</architecture>\n<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
  for (int i = 0; i < 13; ++i) x += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" regnum=\"" + std::to_string(i) + "\"/>\n";
  x += "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\" regnum=\"13\"/>\n"
       "<reg name=\"lr\" bitsize=\"32\" regnum=\"14\"/>\n"
       "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\" regnum=\"15\"/>\n"
       "<reg name=\"xpsr\" bitsize=\"32\" regnum=\"25\"/>\n</feature>\n<feature name=\"org.gnu.gdb.arm.vfp\">\n";
  for (int i = 0; i < 16; ++i) {
    x += "<reg name=\"d" + std::to_string(i) + "\" bitsize=\"64\" type=\"ieee_double\" regnum=\"" + std::to_string(26 + i) +
         "\"/>\n";
  }
  x += "<reg name=\"fpscr\" bitsize=\"32\" type=\"int\" group=\"float\" regnum=\"42\"/>\n</feature>\n"
       "<feature name=\"org.gnu.gdb.arm.m-system\">\n"
       "<reg name=\"msp\" bitsize=\"32\" type=\"data_ptr\" group=\"system\" regnum=\"43\"/>\n"
       "<reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\" group=\"system\" regnum=\"44\"/>\n"
       "<reg name=\"primask\" bitsize=\"32\" type=\"int\" group=\"system\" regnum=\"45\"/>\n"
       "<reg name=\"basepri\" bitsize=\"32\" type=\"int\" group=\"system\" regnum=\"46\"/>\n"
       "<reg name=\"faultmask\" bitsize=\"32\" type=\"int\" group=\"system\" regnum=\"47\"/>\n"
       "<reg name=\"control\" bitsize=\"32\" type=\"int\" group=\"system\" regnum=\"48\"/>\n"
       "</feature>\n</target>\n";
  return x;
}

constexpr char kHex[] = "0123456789abcdef";

// High nibble first, in memory order: the bytes 0x08 0xA1 become "08a1".
std::string hex_bytes(const std::uint8_t* p, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += kHex[p[i] >> 4], s += kHex[p[i] & 15];
  return s;
}

// Takes both cases, since hex may arrive in either; -1 marks a character that is no hex digit.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole text must be pairs of hex digits. An odd length or a stray character gives nullopt,
// while an empty text gives an empty vector, so a zero-length write still parses.
std::optional<std::vector<std::uint8_t>> parse_bytes(std::string_view h) {
  if (h.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < h.size(); i += 2) {
    const int a = nibble(h[i]), b = nibble(h[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(a << 4 | b));
  }
  return out;
}

// A hex number of up to 8 digits; advances `s`. -1 when there is none.
std::int64_t parse_number(std::string_view& s) {
  // 64 bits wide, so that ffffffff stays a positive 4294967295 and cannot be mistaken for the -1
  // of "no number".
  std::int64_t v = 0;
  std::size_t i = 0;
  for (; i < s.size() && nibble(s[i]) >= 0 && i < 8; ++i) v = v << 4 | nibble(s[i]);
  if (i == 0) return -1;
  s.remove_prefix(i);
  return v;
}

// Consumes the separator only when it is there, so callers can chain it with parse_number:
// "20000000,4" yields an address, a comma and a length.
bool eat(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

// One gdb connection.
class GdbServer::Session {
 public:
  Session(Emulator& emu, int fd, Time until) : emu_(emu), fd_(fd), until_(until), regs_(register_table()) {}

  // false: the connection closed before gdb said anything (a port probe).
  bool run(Emulator::Result& result) {
    for (;;) {
      const std::optional<std::string> packet = read_packet();
      // The return value tells serve whether this was a gdb session at all; after a mere probe it
      // goes back to accept.
      if (!packet) return spoke_;
      spoke_ = true;
      if (!handle(*packet)) break;
    }
    result = last_;
    return true;
  }

 private:
  // ---- Transport ----

  // A byte, or -1 when the connection closed. With wait false, -2 when none
  // is there yet.
  int byte(bool wait = true) {
    // The socket is read only once the buffer is used up, so bytes that arrived together with an
    // earlier packet are handed out first, even with wait false.
    if (pos_ == buffer_.size()) {
      if (!wait) {
        pollfd p{fd_, POLLIN, 0};
        // A zero timeout makes this a look and not a wait, so the running emulator is not held up.
        if (::poll(&p, 1, 0) <= 0) return -2;
      }
      char b[1024];
      ssize_t n;
      do n = ::recv(fd_, b, sizeof b, 0);
      while (n < 0 && errno == EINTR);
      // Zero is an orderly close and a negative count an error; both end the connection for the
      // caller.
      if (n <= 0) return -1;
      buffer_.assign(b, static_cast<std::size_t>(n));
      pos_ = 0;
    }
    // The cast keeps a data byte of 0xFF at 255; as a signed char it would read as the -1 that
    // means closed.
    return static_cast<unsigned char>(buffer_[pos_++]);
  }

  // The next packet's payload, "\x03" for an interrupt, nullopt when the
  // connection closed.
  std::optional<std::string> read_packet() {
    for (;;) {
      int c = byte();
      if (c < 0) return std::nullopt;
      // gdb sends Ctrl-C as a bare byte outside any packet, with no checksum, so no ack goes back.
      if (c == 0x03) return std::string(1, '\x03');
      if (c != '$') continue;  // acks, noise
      std::string payload;
      unsigned sum = 0;
      while ((c = byte()) >= 0 && c != '#') payload += static_cast<char>(c), sum += static_cast<unsigned>(c);
      const int h = byte(), l = byte();
      if (c < 0 || h < 0 || l < 0) return std::nullopt;
      // The checksum is the sum modulo 256 of the payload as it was sent, escapes included, which
      // is why the unescaping waits until after this test. A mismatch answers "-", and gdb sends
      // the packet again.
      if (nibble(static_cast<char>(h)) * 16 + nibble(static_cast<char>(l)) != static_cast<int>(sum & 0xFF)) {
        send_raw("-");
        continue;
      }
      send_raw("+");
      // Binary data escapes: '}' then the byte xor 0x20.
      std::string out;
      for (std::size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] == '}' && i + 1 < payload.size()) out += static_cast<char>(payload[++i] ^ 0x20);
        else out += payload[i];
      }
      return out;
    }
  }

  // Loops because send may take only part of the text. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a SIGPIPE that would end the program; the error is dropped
  // here and the close shows up at the next read.
  void send_raw(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      const ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  void reply(const std::string& payload) {
    unsigned sum = 0;
    std::string s = "$";
    for (const char c : payload) {
      // These four have a meaning in the framing ('*' starts a run length), so each goes out as
      // '}' and the character xor 0x20: '#' (0x23) becomes '}' and 0x03. The checksum counts the
      // two bytes sent, not the original.
      if (c == '$' || c == '#' || c == '}' || c == '*') {
        s += '}', s += static_cast<char>(c ^ 0x20);
        sum += '}' + static_cast<unsigned char>(c ^ 0x20);
      } else {
        s += c, sum += static_cast<unsigned char>(c);
      }
    }
    // "OK" sums to 0x4F + 0x4B = 0x9A, so the whole packet is $OK#9a.
    s += '#', s += kHex[(sum >> 4) & 15], s += kHex[sum & 15];
    send_raw(s);
  }

  // ---- Commands ----

  // false: the session is over.
  bool handle(const std::string& packet) {
    std::string_view p = packet;
    if (p.empty()) return true;
    const char op = p.front();
    p.remove_prefix(1);
    switch (op) {
      case '\x03': reply(stop_reply(kSigInt)); return true;  // stopped already
      case '?': reply(stop_reply(kSigTrap)); return true;
      case 'g': reply(all_registers()); return true;
      case 'G': reply(write_all_registers(p) ? "OK" : "E01"); return true;
      case 'p': {
        // A missing number parses as -1, which matches no register, so it ends in E01 like an
        // unknown one.
        const RegDef* r = find(static_cast<int>(parse_number(p)));
        reply(r ? register_hex(*r) : "E01");
        return true;
      }
      case 'P': {
        const RegDef* r = find(static_cast<int>(parse_number(p)));
        reply(r && eat(p, '=') && write_register(*r, p) ? "OK" : "E01");
        return true;
      }
      case 'm': {
        const std::int64_t a = parse_number(p);
        const std::int64_t n = eat(p, ',') ? parse_number(p) : -1;
        if (a < 0 || n < 0) return reply("E01"), true;
        // Each byte takes two hex digits, so a read is cut to 2048 bytes, which fill 4096
        // characters. A reply shorter than the request is allowed; gdb asks again for the rest.
        std::vector<std::uint8_t> bytes(std::min<std::size_t>(static_cast<std::size_t>(n), kPacketSize / 2));
        if (!emu_.debug_read(static_cast<std::uint32_t>(a), bytes.data(), bytes.size())) return reply("E01"), true;
        reply(hex_bytes(bytes.data(), bytes.size()));
        return true;
      }
      case 'M': {
        const std::int64_t a = parse_number(p);
        const std::int64_t n = eat(p, ',') ? parse_number(p) : -1;
        const auto bytes = n >= 0 && eat(p, ':') ? parse_bytes(p) : std::nullopt;
        // The stated length must agree with the data, and nothing is written unless the address,
        // length and bytes all parsed.
        const bool ok = a >= 0 && bytes && bytes->size() == static_cast<std::size_t>(n) &&
                        emu_.debug_write(static_cast<std::uint32_t>(a), bytes->data(), bytes->size());
        reply(ok ? "OK" : "E01");
        return true;
      }
      case 'Z':
      case 'z': {
        // Software and hardware breakpoints alike stop the emulator at the
        // address; nothing is written to flash.
        const std::int64_t type = parse_number(p);
        const std::int64_t a = eat(p, ',') ? parse_number(p) : -1;
        // Types above 1 are watchpoints; the empty reply tells gdb that they are not supported.
        if (type != 0 && type != 1) return reply(""), true;
        if (a < 0) return reply("E01"), true;
        if (op == 'Z') emu_.add_breakpoint(static_cast<std::uint32_t>(a));
        else emu_.remove_breakpoint(static_cast<std::uint32_t>(a));
        reply("OK");
        return true;
      }
      case 'C':
      case 'S':  // with a signal, which means nothing to the chip
        parse_number(p);
        // Without ';' no address follows the signal, so the text is emptied and the code below
        // resumes at the current PC.
        if (!eat(p, ';')) p = {};
        [[fallthrough]];
      case 'c':
      case 's': {
        const std::int64_t a = parse_number(p);
        // Bit 0 keeps the core in Thumb state, the only one an M-profile core executes in.
        if (a >= 0) emu_.set_reg(UC_ARM_REG_PC, static_cast<std::uint32_t>(a) | 1u);
        return resume(op == 's' || op == 'S');
      }
      case 'H': reply("OK"); return true;
      case 'T': reply("OK"); return true;  // the one thread is alive
      // A kill expects no reply, unlike the detach below it.
      case 'k': return false;
      case 'D': reply("OK"); return false;
      case 'q': return query(p), true;
      case 'v':
        if (p.starts_with("Kill")) return reply("OK"), false;
        // Without vCont gdb steps ARM code by breakpoints it works out itself,
        // which cannot follow IT blocks or exception returns.
        if (p == "Cont?") return reply("vCont;c;C;s;S"), true;
        if (p.starts_with("Cont;")) {
          // One thread: the first action is the one for it.
          const char action = p.size() > 5 ? p[5] : 'c';
          if (action == 'c' || action == 'C') return resume(false);
          if (action == 's' || action == 'S') return resume(true);
          return reply("E01"), true;
        }
        reply("");
        return true;
      default: reply(""); return true;
    }
  }

  void query(std::string_view q) {
    if (q.starts_with("Supported")) {
      reply("PacketSize=" + std::to_string(kPacketSize) + ";qXfer:features:read+");
    } else if (q.starts_with("Xfer:features:read:target.xml:")) {
      q.remove_prefix(std::strlen("Xfer:features:read:target.xml:"));
      const std::int64_t off = parse_number(q);
      // Offset and length are hex, as in "0,ffb".
      const std::int64_t len = eat(q, ',') ? parse_number(q) : -1;
      static const std::string xml = target_xml();
      if (off < 0 || len < 0) return reply("E01");
      const auto o = static_cast<std::size_t>(off);
      if (o >= xml.size()) return reply("l");
      const std::string part = xml.substr(o, static_cast<std::size_t>(len));
      // "l" marks the last piece and "m" says that more follows; gdb then asks again with a higher
      // offset. An offset at or past the end gets a bare "l".
      reply((o + part.size() >= xml.size() ? "l" : "m") + part);
    } else if (q.starts_with("Xfer:")) {
      reply("E00");
    } else if (q == "Attached") {
      // Says that gdb attached to something already there, so quitting gdb detaches and does not
      // kill.
      reply("1");
    } else if (q == "C") {
      reply("QC1");
    } else if (q == "fThreadInfo") {
      // The chip is shown as a single thread with the id 1, the same id that stop_reply names;
      // sThreadInfo then closes the list.
      reply("m1");
    } else if (q == "sThreadInfo") {
      reply("l");
    } else {
      reply("");
    }
  }

  const RegDef* find(int number) const {
    for (const RegDef& r : regs_) {
      if (r.number == number) return &r;
    }
    return nullptr;
  }

  std::string register_hex(const RegDef& r) const {
    std::uint8_t b[8];
    std::uint64_t v = r.bytes == 8 ? emu_.reg64(r.uc) : emu_.reg(r.uc);
    if (r.uc == UC_ARM_REG_CONTROL) v &= kControlBits;
    // Lowest byte first, the target's byte order: 0x08000101 is sent as 01010008.
    for (unsigned i = 0; i < r.bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return hex_bytes(b, r.bytes);
  }

  std::string all_registers() const {
    std::string s;
    for (const RegDef& r : regs_) s += register_hex(r);
    return s;
  }

  // Looks at the first 2 * bytes digits and ignores what follows, which lets write_all_registers
  // pass the whole remaining text.
  bool write_register(const RegDef& r, std::string_view h) {
    const auto bytes = parse_bytes(h.substr(0, 2 * r.bytes));
    if (!bytes || bytes->size() != r.bytes) return false;
    std::uint64_t v = 0;
    for (unsigned i = 0; i < r.bytes; ++i) v |= std::uint64_t{(*bytes)[i]} << (8 * i);
    if (r.uc == UC_ARM_REG_CONTROL) {
      v &= kControlBits;
      // The reverse of the masking in register_hex: gdb's CONTROL of 4 is written as 12, so that
      // the core's two FPU bits stay in step.
      if (v & kFpca) v |= kSfpa;
    }
    if (r.bytes == 8) emu_.set_reg64(r.uc, v);
    else emu_.set_reg(r.uc, static_cast<std::uint32_t>(v));
    return true;
  }

  bool write_all_registers(std::string_view h) {
    for (const RegDef& r : regs_) {
      if (h.size() < 2 * r.bytes || !write_register(r, h)) return false;
      h.remove_prefix(2 * r.bytes);
    }
    return true;
  }

  // SIGTRAP gives "T05thread:1;".
  std::string stop_reply(int signal) const {
    std::string s = "T";
    s += kHex[signal >> 4], s += kHex[signal & 15];
    return s + "thread:1;";
  }

  // Runs in slices of virtual time, looking for Ctrl-C between them, until
  // a breakpoint, the end of the step, the end of the run or a fault.
  bool resume(bool step) {
    if (faulted_) {
      reply("X0b");  // the chip cannot go on from the fault
      return false;
    }
    emu_.set_stepping(step);
    bool interrupted = false;
    for (;;) {
      // Capped at until_, so the last slice may be shorter than 1 ms and the run does not pass its
      // end.
      last_ = emu_.run_until(std::min(until_, emu_.now() + kSlice));
      // TimeUp comes at the end of each slice too; the clock tells whether the whole run is over.
      if (last_.reason != Emulator::Stop::TimeUp || emu_.now() >= until_) break;
      const int c = byte(false);
      // A closed connection stops the run like a Ctrl-C. With nothing waiting (-2), or on another
      // byte, the next slice starts.
      if (c == 0x03 || c == -1) {
        interrupted = true;
        break;
      }
    }
    emu_.set_stepping(false);
    switch (last_.reason) {
      case Emulator::Stop::Break: reply(stop_reply(kSigTrap)); return true;
      case Emulator::Stop::Fault: {
        // Why, on gdb's console; the state stays there to look at.
        const std::string text = "board_emulator: " + last_.message + "\n";
        reply("O" + hex_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        // Set so that a later continue or step is refused, while registers and memory can still be
        // read.
        faulted_ = true;
        reply(stop_reply(kSigSegv));
        return true;
      }
      case Emulator::Stop::TimeUp:
        if (interrupted) {
          reply(stop_reply(kSigInt));
          return true;
        }
        reply("W00");  // the run's virtual time is over
        return false;
    }
    return false;
  }

  Emulator& emu_;
  int fd_;
  Time until_;
  std::vector<RegDef> regs_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool spoke_ = false, faulted_ = false;
  Emulator::Result last_;
};

// A constructor that throws gets no destructor call, so the failure path closes the socket itself,
// after saving the error text because close may change errno.
GdbServer::GdbServer(Emulator& emulator, int port) : emu_(emulator) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 1) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error("127.0.0.1:" + std::to_string(port) + ": " + why);
  }
}

GdbServer::~GdbServer() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

Emulator::Result GdbServer::serve(Time until) {
  Emulator::Result result;
  result.at = emu_.now();
  for (;;) {
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
    }
    // Packets are small and each waits for an answer; without TCP_NODELAY the kernel could hold
    // them back to merge them, slowing every step.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Session session(emu_, fd, until);
    const bool served = session.run(result);
    ::close(fd);
    if (served) break;
  }
  // gdb may detach while the chip stands at a breakpoint. That is no outcome of a run, so the
  // caller sees an ordinary end, with the time actually reached.
  if (result.reason == Emulator::Stop::Break) result.reason = Emulator::Stop::TimeUp;
  result.at = emu_.now();
  return result;
}

}  // namespace emu
