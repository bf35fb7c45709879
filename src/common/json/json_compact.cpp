// Validation and compaction of raw JSON values, so that a payload held as text is written into
// a message exactly once, without white space and with the same string escaping as the rest.

#include <vector>

#include "common/json/json_escape.hpp"
#include "common/json/json_writer.hpp"

namespace kl {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks and copies one JSON value in a single pass. run() skips white space and looks at
// `expect_` to decide which token may come next; the token functions append to `out_` and move
// `pos_` forward. Open containers are kept on an explicit stack instead of in recursive calls, so
// deep nesting costs heap memory and not call stack. Output is written as the input is checked, so
// a failure leaves a partial value behind, which appendCompactJson() removes.
class Compactor {
public:
    Compactor(std::string& out, std::string_view in) : out_(out), in_(in) {}

    Status run();

private:
    // The "OrEnd" states for values and keys hold only right after an opening bracket. After a
    // comma the strict state applies, which is why [] passes and [1,] does not.
    enum class Expect { value, valueOrEnd, keyOrEnd, key, colon, commaOrEnd, done };

    Status error(std::string_view what) const;
    bool string();
    bool number();
    bool literal(std::string_view word);
    Status value();
    // With no container open the outermost value is complete, and only white space may follow.
    void afterValue() { expect_ = stack_.empty() ? Expect::done : Expect::commaOrEnd; }
    // The container is popped before the next state is chosen, so that state belongs to the
    // enclosing one: in [[1]] the inner bracket leads to commaOrEnd, the outer one to done.
    void close(char c) {
        stack_.pop_back();
        out_ += c;
        ++pos_;
        afterValue();
    }

    std::string& out_;
    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<char> stack_;  // open containers, '{' or '['
    Expect expect_ = Expect::value;
};

// At the end of the input `what` is dropped, since there is no byte left to point at.
Status Compactor::error(std::string_view what) const {
    if (pos_ >= in_.size()) return failf("invalid JSON value: unexpected end of input");
    return failf("invalid JSON value: {} at offset {}", what, pos_);
}

// Only the word itself is compared. In "truex" the word is accepted and run() then refuses the x,
// because it fits no state that follows a value.
bool Compactor::literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    out_.append(word);
    pos_ += word.size();
    return true;
}

// Follows the JSON number grammar without converting, so the digits reach the output exactly as
// written, whatever their size or precision.
bool Compactor::number() {
    const std::size_t start = pos_;
    const auto digits = [&] {
        const std::size_t from = pos_;
        while (pos_ < in_.size() && isDigit(in_[pos_])) ++pos_;
        return pos_ > from;
    };
    if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
    // A leading zero stands alone. For 01 the number ends after the 0, and run() refuses the 1
    // that follows.
    if (pos_ < in_.size() && in_[pos_] == '0') {
        ++pos_;
    } else if (!digits()) {
        return false;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
        ++pos_;
        if (!digits()) return false;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
        if (!digits()) return false;
    }
    out_.append(in_.substr(start, pos_ - start));
    return true;
}

// Copies a string token, keeping its escapes as written and escaping what the wire rules want.
bool Compactor::string() {
    out_ += '"';
    ++pos_;
    // Start of the bytes that are checked but not yet copied. They are appended in one piece at
    // the closing quote or before a character that needs escaping.
    std::size_t run = pos_;
    while (pos_ < in_.size()) {
        const auto c = static_cast<unsigned char>(in_[pos_]);
        if (c == '"') {
            out_.append(in_.substr(run, pos_ - run));
            out_ += '"';
            ++pos_;
            return true;
        }
        // JSON allows control characters in a string only as escapes.
        if (c < 0x20) return false;
        if (c == '\\') {
            if (pos_ + 1 >= in_.size()) return false;
            const char e = in_[pos_ + 1];
            if (e == 'u') {
                // The escape takes six bytes: the backslash, the u and four hex digits.
                if (pos_ + 6 > in_.size()) return false;
                for (std::size_t k = 2; k < 6; ++k) {
                    if (!isHex(in_[pos_ + k])) return false;
                }
                pos_ += 6;
            } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                       e == 't') {
                pos_ += 2;
            } else {
                return false;
            }
            continue;
        }
        // In a<b the pending "a" is written first, then the escaper handles the < and says how
        // many bytes it used, and a new run begins at b.
        if (c == '<' || c == '>' || c == '&' || c >= 0x80) {
            out_.append(in_.substr(run, pos_ - run));
            pos_ += appendJsonStringContent(out_, in_, pos_);
            run = pos_;
            continue;
        }
        ++pos_;
    }
    return false;
}

// Handles a scalar completely, but only opens a container: its content is left to later rounds of
// run(). The caller makes sure that `pos_` is inside the input.
Status Compactor::value() {
    const char c = in_[pos_];
    bool ok = false;
    switch (c) {
        case '{':
            out_ += '{';
            ++pos_;
            stack_.push_back('{');
            expect_ = Expect::keyOrEnd;
            return {};
        case '[':
            out_ += '[';
            ++pos_;
            stack_.push_back('[');
            expect_ = Expect::valueOrEnd;
            return {};
        case '"': ok = string(); break;
        case 't': ok = literal("true"); break;
        case 'f': ok = literal("false"); break;
        case 'n': ok = literal("null"); break;
        default: ok = (c == '-' || isDigit(c)) && number(); break;
    }
    // The token functions leave `pos_` where they stopped, so for a bad string or number the
    // offset points into the token and not at its start.
    if (!ok) return error("invalid value");
    afterValue();
    return {};
}

// Each round consumes at least one byte or returns, so the loop ends with the input.
Status Compactor::run() {
    while (true) {
        while (pos_ < in_.size() && isSpace(in_[pos_])) ++pos_;
        if (pos_ >= in_.size()) break;
        const char c = in_[pos_];
        switch (expect_) {
            case Expect::valueOrEnd:
                if (c == ']') {
                    close(']');
                    continue;
                }
                [[fallthrough]];
            case Expect::value:
                if (Status s = value(); !s) return s;
                continue;
            case Expect::keyOrEnd:
                if (c == '}') {
                    close('}');
                    continue;
                }
                [[fallthrough]];
            case Expect::key:
                if (c != '"' || !string()) return error("expected a member name");
                expect_ = Expect::colon;
                continue;
            case Expect::colon:
                if (c != ':') return error("expected ':'");
                out_ += ':';
                ++pos_;
                expect_ = Expect::value;
                continue;
            case Expect::commaOrEnd:
                if (c == ',') {
                    out_ += ',';
                    ++pos_;
                    // The stack cannot be empty here, because afterValue() chooses this state only
                    // while a container is open.
                    expect_ = stack_.back() == '{' ? Expect::key : Expect::value;
                } else if (c == (stack_.back() == '{' ? '}' : ']')) {
                    close(c);
                } else {
                    return error("expected ',' or the end of the container");
                }
                continue;
            case Expect::done:
                return error("unexpected data after the value");
        }
    }
    // Reached with empty or blank input, with a container still open, or after a name without its
    // value.
    if (expect_ != Expect::done) return error("incomplete value");
    return {};
}

}  // namespace

// Appends to what `out` already holds. On an error `out` is cut back to its earlier length, so the
// caller never sees half a value.
Status appendCompactJson(std::string& out, std::string_view json) {
    const std::size_t start = out.size();
    if (Status s = Compactor(out, json).run(); !s) {
        out.resize(start);
        return s;
    }
    return {};
}

}  // namespace kl
