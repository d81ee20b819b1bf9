// The column of a position in a script's text, counted in UTF-8 characters
// from 1, for positions asked about mostly in the order of the text: one on
// the same line as the one before is counted on from it.
#pragma once

namespace luac50 {

class Columns {
 public:
  explicit Columns(const char* text_begin)
      : begin_(text_begin), last_(text_begin), line_start_(text_begin) {}
  int Of(const char* at);
  // The column of `at`, on the line that begins at `line_start`.
  int From(const char* line_start, const char* at) const;
  // The offset of the first character of the line of the character asked last.
  int LineAt() const { return static_cast<int>(line_start_ - begin_); }

 private:
  const char* begin_;
  const char* last_;  // the character asked last, of column column_
  const char* line_start_;  // of its line
  int column_ = 1;
};

}  // namespace luac50
