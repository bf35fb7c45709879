/*
 * Flattens a parsed value into one array of nodes and one string arena, by a depth-first walk that
 * appends each container's node before its children. The walk runs over the DOM alone or, when the
 * document holds wide integers, goes by each value's text and hands the leaves back to the DOM
 * walk. Both forms share nodes_ and arena_ and only append to them, apart from filling in a
 * container's size once its children are counted.
 */
#include "common/json/json_tree.hpp"

namespace kl {

std::shared_ptr<const JsonTree> JsonTree::build(const JsonValue& value) {
    auto tree = std::make_shared<JsonTree>();
    if (value.wideIntegers) {
        tree->addByText(value);
    } else {
        tree->addElement(value.element);
    }
    return tree;
}

void JsonTree::addString(std::string_view text) {
    // The offset is the arena's size before the append, so the node has to be pushed first: adding
    // "ab" and then "cde" to an empty arena gives offsets 0 and 2.
    nodes_.push_back(Node{.offset = static_cast<std::uint32_t>(arena_.size()),
                          .size = static_cast<std::uint32_t>(text.size()),
                          .kind = Kind::string});
    arena_.append(text);
}

// The fast path, from simdjson's DOM, for documents whose integers all fit 64 bits.
void JsonTree::addElement(simdjson::dom::element element) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
    case Type::BOOL: nodes_.push_back(Node{.kind = Kind::boolean, .boolean = element.get_bool().value_unsafe()}); return;
    // Integers above 2^53 may round here: 9007199254740993 becomes 9007199254740992.
    case Type::INT64:
    case Type::UINT64:
    case Type::DOUBLE: nodes_.push_back(Node{.number = element.get_double().value_unsafe(), .kind = Kind::number}); return;
    case Type::STRING: addString(element.get_string().value_unsafe()); return;
    case Type::ARRAY: {
        const simdjson::dom::array items = element.get_array().value_unsafe();
        // An index, not a reference: adding the children can reallocate nodes_.
        const std::size_t at = nodes_.size();
        nodes_.push_back(Node{.kind = Kind::array});
        std::uint32_t count = 0;
        for (simdjson::dom::element item : items) {
            addElement(item);
            ++count;
        }
        nodes_[at].size = count;
        return;
    }
    case Type::OBJECT: {
        const simdjson::dom::object members = element.get_object().value_unsafe();
        const std::size_t at = nodes_.size();
        nodes_.push_back(Node{.kind = Kind::object});
        std::uint32_t count = 0;
        for (simdjson::dom::key_value_pair member : members) {
            addString(member.key);
            addElement(member.value);
            ++count;
        }
        // Counts members, not nodes: {"a":1,"a":2} gets size 2 but takes five nodes.
        nodes_[at].size = count;
        return;
    }
    case Type::NULL_VALUE: break;
    }
    nodes_.push_back(Node{});
}

// The slow path for documents holding integers beyond 64 bits: those stand in the DOM as null
// placeholders, so the walk goes by each value's text to give them their nearest double.
void JsonTree::addByText(const JsonValue& value) {
    // Has to be tested first: the DOM sees the placeholder as a null, so the last branch would
    // store a null node.
    if (value.isWideInteger()) {
        nodes_.push_back(Node{.number = wideIntegerValue(value.text), .kind = Kind::number});
    } else if (value.isArray()) {
        const std::size_t at = nodes_.size();
        nodes_.push_back(Node{.kind = Kind::array});
        std::uint32_t count = 0;
        for (const JsonValue item : JsonElements(value)) {
            addByText(item);
            ++count;
        }
        nodes_[at].size = count;
    } else if (value.isObject()) {
        const std::size_t at = nodes_.size();
        nodes_.push_back(Node{.kind = Kind::object});
        std::uint32_t count = 0;
        for (const JsonMember member : JsonMembers(value)) {
            addString(member.key);
            addByText(member.value);
            ++count;
        }
        nodes_[at].size = count;
    } else {
        addElement(value.element);
    }
}

}  // namespace kl
