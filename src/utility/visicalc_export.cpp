#include "utility/visicalc_export.h"

#include <algorithm>

namespace crate {

namespace {

constexpr std::uint8_t KIND_VALUE = 128;    // kind byte: 128 or more is a value cell
constexpr std::uint8_t LABEL_OVERHEAD = 4;  // a label record holds kind - 4 text bytes
constexpr std::uint8_t FLAG_FORMULA = 0x01;
constexpr std::uint8_t TOKEN_OPERATOR = 0x07;
constexpr std::uint8_t TOKEN_NEGATIVE = 0x40;
constexpr std::uint8_t TOKEN_FUNCTION = 0x20;
constexpr std::uint8_t TOKEN_NUMBER = 0x10;
constexpr std::uint8_t TOKEN_REFERENCE = 0x08;
constexpr std::uint8_t COLUMN_MASK = 0x7F;
constexpr std::uint8_t FUNCTION_MASK = 0x1F;
constexpr std::uint8_t CONSTANT_END = 42;  // a constant's characters are above this
constexpr std::uint8_t NUMBER_END = 58;    // a formula number's characters are below this
constexpr std::size_t FORMULA_SKIP = 9;
constexpr int LETTERS = 26;

enum FunctionCode : std::uint8_t {
  REF_FUNCTION = 10,
  SUM_FUNCTION = 11,
  COUNT_FUNCTION = 12,
  TABLE_FUNCTION = 13,
  MIN_FUNCTION = 14,
  MAX_FUNCTION = 15,
  FUNCTION_COUNT = 16,
};

constexpr std::array<std::string_view, FUNCTION_COUNT> FUNCTION_NAMES{
    "(",      "@RND(", "@SQRT(", "@LN(",  "@EXP(",   "@COS(", "@SIN(", "@TAN(",
    "@ATAN(", "@INT(", "$REF(",  "@SUM(", "@COUNT(", "$TBL(", "@MIN(", "@MAX(",
};

// The read position in the spreadsheet's bytes. Reading past the end gives 0
// and marks the record as cut short; the position stays within the data.
class SheetReader {
 public:
  SheetReader(std::span<const std::uint8_t> data, std::size_t position) : data_(data), position_(position) {}

  std::uint8_t next() {
    if (position_ < data_.size()) return data_[position_++];
    ran_out_ = true;
    return 0;
  }
  void skip(std::size_t count) {
    for (std::size_t i = 0; i < count && !ran_out_; ++i) next();
  }
  bool peek_in(std::uint8_t above, std::uint8_t below) const {
    return position_ < data_.size() && data_[position_] > above && data_[position_] < below;
  }
  bool ran_out() const { return ran_out_; }
  std::size_t position() const { return position_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_;
  bool ran_out_ = false;
};

// Takes a line and throws it away: the dry run that tells whether a record
// lies wholly within the data before any of it is written.
struct DiscardLine {
  void append(char) {}
  void append(std::string_view) {}
};

// The 80-byte line buffer. A line that fits goes out with one write; a longer
// one goes out in full buffers as it grows.
class LineWriter {
 public:
  LineWriter(Files& files, FileHandle file) : files_(files), file_(file) {}

  void append(char c) {
    if (length_ == line_.size()) write_out();
    line_[length_++] = static_cast<std::uint8_t>(c);
  }
  void append(std::string_view text) {
    for (const char c : text) append(c);
  }
  // Ends the line with CR LF and writes it. False when a write was short.
  bool end_line() {
    append('\r');
    append('\n');
    write_out();
    return !failed_;
  }

 private:
  void write_out() {
    if (length_ == 0) return;
    const int written = files_.write(file_, std::span<const std::uint8_t>(line_.data(), length_));
    if (written != static_cast<int>(length_)) failed_ = true;
    length_ = 0;
  }

  Files& files_;
  FileHandle file_;
  std::array<std::uint8_t, VC_LINE_SIZE> line_{};
  std::size_t length_ = 0;
  bool failed_ = false;
};

template <typename Line>
void write_cell_reference(SheetReader& in, Line& out) {
  const std::uint8_t row = in.next();
  const auto column = static_cast<std::uint8_t>(in.next() & COLUMN_MASK);
  std::array<char, 5> name{};
  out.append(std::string_view(name.data(), cell_name(row, column, name)));
}

template <typename Line>
void copy_formula_number(SheetReader& in, Line& out) {
  while (in.peek_in(CONSTANT_END, NUMBER_END)) out.append(static_cast<char>(in.next()));
}

template <typename Line>
void write_ref_arguments(SheetReader& in, Line& out) {
  for (;;) {
    const char c = static_cast<char>(in.next());
    if (in.ran_out()) return;
    out.append(c);
    if (c == ',') break;
  }
  write_cell_reference(in, out);
}

template <typename Line>
void write_range(SheetReader& in, Line& out) {
  write_cell_reference(in, out);
  out.append("...");
  write_cell_reference(in, out);
}

template <typename Line>
void write_table_arguments(SheetReader& in, Line& out) {
  write_cell_reference(in, out);
  out.append(',');
  write_cell_reference(in, out);
  out.append(',');
  write_range(in, out);
}

template <typename Line>
void write_function_token(SheetReader& in, Line& out) {
  const auto code = static_cast<std::uint8_t>(in.next() & FUNCTION_MASK);
  if (in.ran_out() || code >= FUNCTION_COUNT) return;
  out.append(FUNCTION_NAMES[code]);
  switch (code) {
    case REF_FUNCTION: write_ref_arguments(in, out); break;
    case TABLE_FUNCTION: write_table_arguments(in, out); break;
    case SUM_FUNCTION:
    case COUNT_FUNCTION:
    case MIN_FUNCTION:
    case MAX_FUNCTION: write_range(in, out); break;
    default: break;
  }
}

template <typename Line>
void write_formula(SheetReader& in, Line& out) {
  for (;;) {
    const std::uint8_t token = in.next();
    if (in.ran_out() || token == FORMULA_END) return;
    if (token == CLOSING_PARENTHESIS) {
      out.append(')');
      continue;
    }
    const std::uint8_t op = token & TOKEN_OPERATOR;
    if (op >= 2 && op < OPERATOR_CHARS.size()) out.append(OPERATOR_CHARS[op]);
    if (token & TOKEN_NEGATIVE) out.append('-');
    if (token & TOKEN_FUNCTION) {
      write_function_token(in, out);
    } else if (token & TOKEN_NUMBER) {
      copy_formula_number(in, out);
    } else if (token & TOKEN_REFERENCE) {
      write_cell_reference(in, out);
    }
  }
}

template <typename Line>
void write_constant(SheetReader& in, Line& out) {
  in.skip(1);
  for (;;) {
    const std::uint8_t c = in.next();
    if (in.ran_out() || c <= CONSTANT_END) return;
    out.append(static_cast<char>(c));
  }
}

// One cell record from its row byte to its last byte, as one line without
// its CR LF. The reader tells afterwards whether the record was cut short.
template <typename Line>
void convert_cell(SheetReader& in, Line& out) {
  out.append('>');
  write_cell_reference(in, out);
  out.append(':');
  const std::uint8_t kind = in.next();
  if (kind < KIND_VALUE) {
    out.append('"');
    for (int i = LABEL_OVERHEAD; i < kind && !in.ran_out(); ++i) out.append(static_cast<char>(in.next()));
  } else if ((in.next() & FLAG_FORMULA) == 0) {
    write_constant(in, out);
  } else {
    in.skip(FORMULA_SKIP);
    write_formula(in, out);
  }
  in.skip(1);
}

}  // namespace

VcClosingBlock make_closing_block() {
  VcClosingBlock block{};
  std::copy(VC_CLOSING_COMMANDS.begin(), VC_CLOSING_COMMANDS.end(), block.begin());
  return block;
}

std::size_t cell_name(std::uint8_t row, std::uint8_t column, std::array<char, 5>& name) {
  std::size_t length = 0;
  if (column == 0) {
    name[length++] = COLUMN_0_LETTER;
  } else if (column <= LETTERS) {
    name[length++] = static_cast<char>('A' + column - 1);
  } else {
    name[length++] = static_cast<char>('A' + (column - LETTERS - 1) / LETTERS);
    name[length++] = static_cast<char>('A' + (column - LETTERS - 1) % LETTERS);
  }
  if (row >= 100) name[length++] = static_cast<char>('0' + row / 100);
  if (row >= 10) name[length++] = static_cast<char>('0' + row / 10 % 10);
  name[length++] = static_cast<char>('0' + row % 10);
  return length;
}

int export_visicalc(Files& files, FileHandle file, std::span<const std::uint8_t> data) {
  std::size_t position = SHEET_HEADER_SIZE;
  while (position < data.size() && data[position] != END_OF_SHEET) {
    SheetReader trial(data, position);
    DiscardLine discard;
    convert_cell(trial, discard);
    if (trial.ran_out()) break;

    SheetReader in(data, position);
    LineWriter line(files, file);
    convert_cell(in, line);
    if (!line.end_line()) {
      (void)files.close(file);
      return -1;
    }
    position = in.position();
  }
  const VcClosingBlock block = make_closing_block();
  const bool written = files.write(file, block) == static_cast<int>(block.size());
  const bool closed = files.close(file) == 0;
  return written && closed ? 0 : -1;
}

}  // namespace crate
