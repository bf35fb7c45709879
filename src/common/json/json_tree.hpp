#pragma once
// A parsed JSON value in a compact, read-only form that outlives its parser: the nodes in
// document order (an array's elements follow it, an object's members follow it as key and
// value), every string in one arena. Built once, on the thread that parsed the document, and
// then read by any number of threads, each of which builds its own values from it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json_reader.hpp"

namespace kl {

class JsonTree {
public:
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
    struct Node {
        double number = 0;         // number
        std::uint32_t offset = 0;  // string: where its bytes start in the arena
        std::uint32_t size = 0;    // string: its length; array: elements; object: members
        Kind kind = Kind::null;
        bool boolean = false;
    };

    // The value and everything in it. Numbers become doubles, integers beyond 64 bits their
    // nearest one; object members keep their order and duplicates. `value` must come from a
    // document that is still valid.
    static std::shared_ptr<const JsonTree> build(const JsonValue& value);

    const std::vector<Node>& nodes() const { return nodes_; }
    std::string_view text(const Node& node) const { return std::string_view(arena_).substr(node.offset, node.size); }

private:
    void addElement(simdjson::dom::element element);
    void addByText(const JsonValue& value);
    void addString(std::string_view text);

    std::vector<Node> nodes_;
    std::string arena_;
};

}  // namespace kl
