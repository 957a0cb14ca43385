// A JSON reader for what the tool takes in (the field list of `write`):
// RFC 8259 values, strings kept in UTF-8, numbers kept as their text so
// that an integer is read exactly.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrix::tool::json {

struct Member;

struct Value {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    bool truth = false;
    std::string text;                                  // a string's UTF-8, a number's digits as written
    std::vector<Value> items;                          // an array's
    std::vector<Member> members;                       // an object's, in their order

    // The member named `name`, or null.
    const Value *member(std::string_view name) const;
};

// One member of an object: a vector may hold this type before it is
// complete, which a pair of a string and a Value is not.
struct Member {
    std::string name;
    Value value;
};

// Reads one JSON text in UTF-8, after a UTF-8 byte-order mark if it has one,
// or in UTF-16 (little or big endian) after its byte-order mark; throws
// std::runtime_error naming the line and column of the first fault (a
// member given twice in an object is one).
Value parse(std::string_view text);

} // namespace tamrix::tool::json
