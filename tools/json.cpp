#include "json.h"

#include <stdexcept>

#include "text.h"

namespace tamrix::tool::json {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Value document()
    {
        Value value = read_value(0);
        skip_space();
        if (at_ < text_.size())
            fail("more after the JSON value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string &what) const
    {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < at_ && i < text_.size(); ++i) {
            column = text_[i] == '\n' ? 1 : column + 1;
            line += text_[i] == '\n';
        }
        throw std::runtime_error("JSON line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                                 what);
    }

    void skip_space()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    bool take(std::string_view word)
    {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    void expect(char c)
    {
        skip_space();
        if (at_ >= text_.size() || text_[at_] != c)
            fail(std::string("\"") + c + "\" expected");
        ++at_;
    }

    unsigned hex4()
    {
        if (at_ + 4 > text_.size())
            fail("a \\u escape needs four hexadecimal digits");
        unsigned code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[at_++];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                fail("a \\u escape needs four hexadecimal digits");
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return code;
    }

    std::string read_string()
    {
        expect('"');
        std::string out;
        while (true) {
            if (at_ >= text_.size())
                fail("the string is not closed");
            char c = text_[at_];
            if (c == '"') {
                ++at_;
                break;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                fail("a control character inside a string");
            if (c != '\\') {
                auto decoded = decode_utf8(text_, at_);
                if (!decoded)
                    fail("the string is not UTF-8");
                out.append(text_.substr(at_, decoded->length));
                at_ += decoded->length;
                continue;
            }
            ++at_;
            if (at_ >= text_.size())
                fail("the string is not closed");
            char escape = text_[at_++];
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t code = hex4();
                if (code >= 0xD800 && code < 0xDC00) {
                    if (!take("\\u"))
                        fail("a lone surrogate in a \\u escape");
                    char32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        fail("a lone surrogate in a \\u escape");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    fail("a lone surrogate in a \\u escape");
                }
                append_utf8(out, code);
                break;
            }
            default: fail(std::string("the escape \\") + escape + " is not JSON");
            }
        }
        return out;
    }

    Value read_value(int depth)
    {
        if (depth > 64)
            fail("nested too deep");
        skip_space();
        if (at_ >= text_.size())
            fail("a value expected");
        Value value;
        char c = text_[at_];
        if (c == '{') {
            ++at_;
            value.kind = Value::object;
            skip_space();
            if (take("}"))
                return value;
            do {
                skip_space();
                std::size_t name_at = at_;
                std::string name = read_string();
                // A second member of one name would be read as the first, or
                // the last, depending on the reader: it is refused.
                if (value.member(name)) {
                    at_ = name_at;
                    fail("the member \"" + printable(name) + "\" is given twice in this object");
                }
                expect(':');
                value.members.push_back(Member{std::move(name), read_value(depth + 1)});
                skip_space();
            } while (take(","));
            expect('}');
        } else if (c == '[') {
            ++at_;
            value.kind = Value::array;
            skip_space();
            if (take("]"))
                return value;
            do
                value.items.push_back(read_value(depth + 1));
            while ((skip_space(), take(",")));
            expect(']');
        } else if (c == '"') {
            value.kind = Value::string;
            value.text = read_string();
        } else if (take("true")) {
            value.kind = Value::boolean;
            value.truth = true;
        } else if (take("false")) {
            value.kind = Value::boolean;
        } else if (take("null")) {
            value.kind = Value::null;
        } else {
            std::size_t begin = at_;
            if (text_[at_] == '-')
                ++at_;
            auto digits = [&] {
                std::size_t first = at_;
                while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                    ++at_;
                return at_ - first;
            };
            std::size_t whole = digits();
            if (whole == 0 || (whole > 1 && text_[at_ - whole] == '0'))
                fail("a value expected");
            if (at_ < text_.size() && text_[at_] == '.') {
                ++at_;
                if (digits() == 0)
                    fail("digits expected after the decimal point");
            }
            if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
                ++at_;
                if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                    ++at_;
                if (digits() == 0)
                    fail("digits expected in the exponent");
            }
            value.kind = Value::number;
            value.text = std::string(text_.substr(begin, at_ - begin));
        }
        return value;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

const Value *Value::member(std::string_view name) const
{
    for (const Member &m : members)
        if (m.name == name)
            return &m.value;
    return nullptr;
}

namespace {

// The UTF-16 text after a byte-order mark, in UTF-8.
std::string utf8_from_utf16(std::string_view bytes, bool big_endian)
{
    if (bytes.size() % 2)
        throw std::runtime_error("the JSON is UTF-16 (it starts with a byte-order mark) but has an odd number of "
                                 "bytes");
    auto unit = [&](std::size_t at) {
        auto first = static_cast<unsigned char>(bytes[at]), second = static_cast<unsigned char>(bytes[at + 1]);
        return big_endian ? char32_t(first << 8 | second) : char32_t(second << 8 | first);
    };
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
        char32_t code = unit(at);
        if (code >= 0xD800 && code < 0xDC00 && at + 3 < bytes.size() && unit(at + 2) >= 0xDC00 &&
            unit(at + 2) <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
            at += 2;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            throw std::runtime_error("the JSON is UTF-16 but holds a lone surrogate at byte " + std::to_string(at + 2));
        }
        append_utf8(out, code);
    }
    return out;
}

} // namespace

Value parse(std::string_view text)
{
    // A UTF-8 byte-order mark, which many Windows writers put first
    // (PowerShell 5.1, .NET's UTF-8 encoders), is no part of the text; a
    // UTF-16 one (PowerShell 5.1's ">" and Out-File) says how to read it.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    bool little = text.substr(0, 2) == "\xFF\xFE", big = text.substr(0, 2) == "\xFE\xFF";
    if (little || big) {
        std::string utf8 = utf8_from_utf16(text.substr(2), big);
        return Reader(utf8).document();
    }
    // UTF-16 without its mark has a zero byte beside each ASCII character.
    if (text.size() >= 2 && (text[0] == '\0') != (text[1] == '\0'))
        throw std::runtime_error("the JSON looks like UTF-16 without a byte-order mark: write it in UTF-8, or in "
                                 "UTF-16 with its byte-order mark");
    return Reader(text).document();
}

} // namespace tamrix::tool::json
