/*
 * Parses JSON text by recursive descent into a tree of Json nodes, and looks members up in it.
 * ReadJson makes a Reader for one call; its Document reads one value, then insists that only
 * blanks follow. The reading methods share the cursor at_, which only moves forward, and return
 * false when something does not fit. A failure thus runs straight up to Document, which joins the
 * first reason with the byte where the cursor stopped.
 */
#include "json_reader.h"

#include <cstdlib>

namespace varnel::testing {

// Of members with the same name, the first wins. A missing key gives a shared static null, which
// has no members either, so lookups can be chained: v["a"]["b"] is null when "a" is absent.
const Json& Json::operator[](const std::string& key) const {
  static const Json kNull;
  for (const auto& [name, value] : members)
    if (name == key) return value;
  return kNull;
}

bool Json::Has(const std::string& key) const {
  for (const auto& member : members)
    if (member.first == key) return true;
  return false;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Document(Json* value, std::string* error) {
    const bool ok =
        Value(value, 0) && (Blanks(), at_ == text_.size() || Fail("text after the value"));
    if (!ok && error) *error = "at byte " + std::to_string(at_) + ": " + error_;
    return ok;
  }

 private:
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  void Blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // substr clips at the end of the text, so a cut-off word such as "tru" just compares unequal.
  // What follows the word is left to the caller: a document "truex" gets through here and fails in
  // Document.
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return Fail("unknown word");
    at_ += word.size();
    return true;
  }

  bool Value(Json* value, int depth) {
    // Bounds the recursion, and with it the stack. The outermost value has depth 0, so 65 nested
    // arrays are read, but a value inside the 65th is refused.
    if (depth > 64) return Fail("nested too deep");
    Blanks();
    if (at_ == text_.size()) return Fail("a value is missing");
    switch (text_[at_]) {
      case '{':
        return Object(value, depth);
      case '[':
        return Array(value, depth);
      case '"':
        value->type = Json::Type::kString;
        return String(&value->string);
      case 't':
        value->type = Json::Type::kBool;
        value->boolean = true;
        return Literal("true");
      case 'f':
        value->type = Json::Type::kBool;
        return Literal("false");
      case 'n':
        value->type = Json::Type::kNull;
        return Literal("null");
      default:
        return Number(value);
    }
  }

  bool Object(Json* value, int depth) {
    value->type = Json::Type::kObject;
    ++at_;
    Blanks();
    // The empty object is settled before the loop. Inside the loop a name is required, so a comma
    // right before '}' is an error.
    if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
    for (;;) {
      Blanks();
      std::string key;
      if (at_ == text_.size() || text_[at_] != '"') return Fail("a member name is missing");
      if (!String(&key)) return false;
      Blanks();
      if (at_ == text_.size() || text_[at_] != ':') return Fail("':' is missing");
      ++at_;
      Json member;
      if (!Value(&member, depth + 1)) return false;
      // Members stay in text order, and repeated names are all kept.
      value->members.emplace_back(std::move(key), std::move(member));
      Blanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
      return Fail("',' or '}' is missing");
    }
  }

  bool Array(Json* value, int depth) {
    value->type = Json::Type::kArray;
    ++at_;
    Blanks();
    if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
    for (;;) {
      Json item;
      if (!Value(&item, depth + 1)) return false;
      value->items.push_back(std::move(item));
      Blanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
      return Fail("',' or ']' is missing");
    }
  }

  bool Number(Json* value) {
    const size_t start = at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    // A leading zero stands alone: for "01" this takes the 0 and leaves the 1, which the caller
    // then refuses.
    if (at_ < text_.size() && text_[at_] == '0')
      ++at_;
    else if (!digits())
      return Fail("not a value");
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return Fail("digits missing after '.'");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return Fail("digits missing in the exponent");
    }
    value->type = Json::Type::kNumber;
    // strtod needs a terminating zero, which a string_view does not promise, hence the copy. A
    // number too large for a double, such as 1e999, becomes infinity and is still accepted.
    value->number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
    return true;
  }

  // Writes `code` as UTF-8 in one to four bytes. U+20AC takes three: 0xE0 | 0x02, 0x80 | 0x02 and
  // 0x80 | 0x2C give E2 82 AC. Surrogates are not checked here; String settles them first.
  static void Append(std::string* out, unsigned long code) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool Hex4(unsigned long* code) {
    if (at_ + 4 > text_.size()) return Fail("\\u needs four hex digits");
    char* end;
    const std::string hex(text_.substr(at_, 4));
    *code = std::strtoul(hex.c_str(), &end, 16);
    if (end != hex.c_str() + 4) return Fail("\\u needs four hex digits");
    at_ += 4;
    return true;
  }

  // The number of bytes of the valid UTF-8 character at at_; 0 when there is none.
  size_t Utf8Length() const {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text_[at_ + i]); };
    const unsigned char lead = byte(0);
    size_t length;
    // The second byte has a narrower range after four lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED the surrogates, and F4 codes above U+10FFFF. So E0 80 80 is refused,
    // because 80 is below A0.
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
      length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
      length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    else
      return 0;
    // The length is compared first, so that no byte past the end is read.
    if (at_ + length > text_.size() || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
      if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
  }

  bool String(std::string* out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ == text_.size()) return Fail("a string does not end");
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') return ++at_, true;
      if (c < 0x20) return Fail("a control character in a string");
      if (c >= 0x80) {
        const size_t length = Utf8Length();
        if (length == 0) return Fail("not UTF-8");
        out->append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        ++at_;
        continue;
      }
      if (++at_ == text_.size()) return Fail("a string does not end");
      const char escape = text_[at_++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out->push_back(escape);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          unsigned long code;
          if (!Hex4(&code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned long low;
            if (text_.substr(at_, 2) != "\\u") return Fail("a lone high surrogate");
            at_ += 2;
            if (!Hex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("a lone high surrogate");
            // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600, which Append writes as four bytes.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return Fail("a lone low surrogate");
          }
          Append(out, code);
          break;
        }
        default:
          return Fail("an unknown escape");
      }
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

// Clears `value` first, so nothing of an earlier tree remains; after a failure it may hold the
// part read so far. `error` may be null, and is left alone on success.
bool ReadJson(std::string_view text, Json* value, std::string* error) {
  *value = Json();
  return Reader(text).Document(value, error);
}

}  // namespace varnel::testing
