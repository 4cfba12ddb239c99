// SSD1306 model: framing, command set, display RAM and the glass.
#include "board/ssd1306.h"

namespace board {

namespace {

// Parameter bytes that follow a command opcode.
constexpr int param_count(std::uint8_t opcode) {
  switch (opcode) {
    case 0x20: case 0x23: case 0x81: case 0x8D: case 0xA8: case 0xD3:
    case 0xD5: case 0xD6: case 0xD9: case 0xDA: case 0xDB:
      return 1;
    case 0x21: case 0x22: case 0xA3:
      return 2;
    case 0x29: case 0x2A:
      return 5;
    case 0x26: case 0x27:
      return 6;
    default:
      return 0;
  }
}
static_assert(param_count(0x81) == 1 && param_count(0x26) == 6 && param_count(0xAF) == 0);

// Lit brightness: an OLED stays visible at contrast 0.
constexpr std::uint8_t lit_level(std::uint8_t contrast) {
  return static_cast<std::uint8_t>(64 + contrast * 191 / 255);
}
static_assert(lit_level(0) == 64 && lit_level(255) == 255);

}  // namespace

void Ssd1306::power_on_reset() {
  reg_ = Registers{};
  ram_.fill(0);
  page_mode_column_ = 0;
  expect_control_ = true;
  continuation_ = false;
  data_mode_ = false;
  pending_ = 0;
  params_wanted_ = params_have_ = 0;
  changed_ = false;
  commands_ = unknown_ = data_bytes_ = 0;
  ++generation_;
}

void Ssd1306::start() {
  expect_control_ = true;
  continuation_ = false;
}

bool Ssd1306::write(std::uint8_t byte) {
  if (expect_control_) {
    continuation_ = (byte & 0x80) != 0;  // Co
    data_mode_ = (byte & 0x40) != 0;     // D/C#
    expect_control_ = false;
    return true;
  }
  if (data_mode_) {
    data(byte);
  } else {
    command(byte);
  }
  if (continuation_) expect_control_ = true;
  return true;
}

void Ssd1306::stop() {
  expect_control_ = true;
  if (changed_) {
    changed_ = false;
    ++generation_;
    if (observer_) observer_(clock_ ? clock_() : 0);
  }
}

void Ssd1306::command(std::uint8_t byte) {
  ++commands_;
  if (params_wanted_ > 0) {
    params_[static_cast<std::size_t>(params_have_++)] = byte;
    if (params_have_ == params_wanted_) {
      params_wanted_ = 0;
      execute(pending_, params_.data());
    }
    return;
  }
  const int wanted = param_count(byte);
  if (wanted > 0) {
    pending_ = byte;
    params_wanted_ = wanted;
    params_have_ = 0;
    return;
  }
  execute(byte, nullptr);
}

void Ssd1306::execute(std::uint8_t op, const std::uint8_t* p) {
  Registers& r = reg_;
  const Registers before = r;
  // 00-1F and B0-B7 are page-mode commands; here they move the RAM pointer
  // in every mode, so a page-by-page refresh lands in place whatever mode
  // is set.
  if (op <= 0x0F) {  // lower column nibble
    r.column = static_cast<std::uint8_t>((r.column & 0x70) | op);
    page_mode_column_ = static_cast<std::uint8_t>((page_mode_column_ & 0x70) | op);
  } else if (op <= 0x17) {  // higher column nibble
    r.column = static_cast<std::uint8_t>((r.column & 0x0F) | ((op & 0x07) << 4));
    page_mode_column_ = static_cast<std::uint8_t>((page_mode_column_ & 0x0F) | ((op & 0x07) << 4));
  } else if (op >= 0x40 && op <= 0x7F) {
    r.start_line = op & 0x3F;
  } else if (op >= 0xB0 && op <= 0xB7) {
    r.page = op & 0x07;
  } else {
    switch (op) {
      case 0x20:
        if ((p[0] & 0x03) != 0x03) r.addressing = static_cast<Addressing>(p[0] & 0x03);
        break;
      case 0x21:
        r.column_start = p[0] & 0x7F;
        r.column_end = p[1] & 0x7F;
        r.column = r.column_start;
        break;
      case 0x22:
        r.page_start = p[0] & 0x07;
        r.page_end = p[1] & 0x07;
        r.page = r.page_start;
        break;
      case 0x81: r.contrast = p[0]; break;
      case 0x8D: r.charge_pump = (p[0] & 0x04) != 0; break;
      case 0xA0: r.segment_remap = false; break;
      case 0xA1: r.segment_remap = true; break;
      case 0xA4: r.entire_on = false; break;
      case 0xA5: r.entire_on = true; break;
      case 0xA6: r.inverse = false; break;
      case 0xA7: r.inverse = true; break;
      case 0xA8:
        if ((p[0] & 0x3F) >= 15) r.multiplex = static_cast<std::uint8_t>((p[0] & 0x3F) + 1);  // 0..14 invalid
        break;
      case 0xAE: r.display_on = false; break;
      case 0xAF: r.display_on = true; break;
      case 0xC0: r.com_remap = false; break;
      case 0xC8: r.com_remap = true; break;
      case 0xD3: r.offset = p[0] & 0x3F; break;
      case 0xD5: r.clock = p[0]; break;
      case 0xD9: r.precharge = p[0]; break;
      case 0xDA:
        r.com_alternative = (p[0] & 0x10) != 0;
        r.com_lr_remap = (p[0] & 0x20) != 0;
        break;
      case 0xDB: r.vcomh = p[0]; break;
      // Scrolling set-up and fade/zoom: taken with their parameters; the
      // glass shows the RAM unscrolled.
      case 0x26: case 0x27: case 0x29: case 0x2A: case 0xA3: case 0x23: case 0xD6:
        break;
      case 0x2E: r.scrolling = false; break;
      case 0x2F: r.scrolling = true; break;
      case 0xE3: break;  // NOP
      default: ++unknown_; break;
    }
  }
  // Pointer moves alone do not change the picture.
  Registers visible = r;
  visible.column = before.column;
  visible.page = before.page;
  visible.column_start = before.column_start;
  visible.column_end = before.column_end;
  visible.page_start = before.page_start;
  visible.page_end = before.page_end;
  visible.addressing = before.addressing;
  if (!(visible == before)) touched();
}

void Ssd1306::data(std::uint8_t byte) {
  ++data_bytes_;
  std::uint8_t& cell = ram_[static_cast<std::size_t>(reg_.page * kColumns + reg_.column)];
  if (cell != byte) {
    cell = byte;
    touched();
  }
  advance_pointer();
}

void Ssd1306::advance_pointer() {
  Registers& r = reg_;
  switch (r.addressing) {
    case Addressing::Page:
      // Stays in its page; wraps to the column the 00-1F commands set.
      r.column = r.column >= 127 ? page_mode_column_ : static_cast<std::uint8_t>(r.column + 1);
      break;
    case Addressing::Horizontal:
      if (r.column == r.column_end || r.column >= 127) {
        r.column = r.column_start;
        r.page = (r.page == r.page_end || r.page >= 7) ? r.page_start : static_cast<std::uint8_t>(r.page + 1);
      } else {
        ++r.column;
      }
      break;
    case Addressing::Vertical:
      if (r.page == r.page_end || r.page >= 7) {
        r.page = r.page_start;
        r.column = (r.column == r.column_end || r.column >= 127) ? r.column_start
                                                                  : static_cast<std::uint8_t>(r.column + 1);
      } else {
        ++r.page;
      }
      break;
  }
}

Glass Ssd1306::glass() const {
  Glass g;
  const Registers& r = reg_;
  if (!r.display_on || !r.charge_pump) return g;
  const std::uint8_t level = lit_level(r.contrast);
  const int n = r.multiplex;

  // Which mux row (0..N-1) drives each panel row; -1 where none does.
  std::array<int, Glass::kHeight> row_of_panel;
  row_of_panel.fill(-1);
  for (int k = 0; k < n; ++k) {
    const int logical = (k - r.offset + 64) % 64;  // the offset pulls COM[offset] up to COM0
    const int com = r.com_remap ? ((n - 1 - logical) % 64 + 64) % 64 : logical;
    // The module's rows take their COM lines alternately from the two
    // sides of the die; DA chooses which COM each pin carries.
    int side = r.com_alternative ? com % 2 : com / 32;
    const int index = r.com_alternative ? com / 2 : com % 32;
    if (r.com_lr_remap) side ^= 1;
    row_of_panel[static_cast<std::size_t>(2 * index + side)] = k;
  }

  for (int y = 0; y < Glass::kHeight; ++y) {
    // Mounted upside down relative to the die: panel row 63 is the top.
    const int k = row_of_panel[static_cast<std::size_t>(Glass::kHeight - 1 - y)];
    if (k < 0) continue;
    const int ram_row = (r.start_line + k) % 64;
    for (int x = 0; x < Glass::kWidth; ++x) {
      const int segment = Glass::kWidth - 1 - x;  // and SEG127 is the left edge
      const int column = r.segment_remap ? 127 - segment : segment;
      bool on = r.entire_on || (ram_bit(column, ram_row) != r.inverse);
      if (on) g.level[static_cast<std::size_t>(y * Glass::kWidth + x)] = level;
    }
  }
  return g;
}

}  // namespace board
